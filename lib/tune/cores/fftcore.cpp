// The FFT core of a core port, programmed from an FFT=(...) description:
// size, averaging, overlap, scaling, output flags, cyclic frequency, the
// optional peak picker and polyphase filter, and the data window.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "hw/core_hw.h"
#include "iom/filters.h"
#include "part/filter_design.h"
#include "tune/cores/coreport.h"
#include "tune/cores/corereg.h"
#include "tune/cores/cores.h"
#include "tune/tuners/filter.h"

namespace hw = qor::hw;

namespace {

// FFT output flags by name, bits 0-7.
constexpr const char* kFftFlagNames = "INV,AC,MAG,MAX,EXP,PPF,REAL,PKP";
constexpr int kFftMag = 0x4, kFftMax = 0x8, kFftPpf = 0x20, kFftReal = 0x40, kFftPkp = 0x80;
// Flags of the partner core of a cyclic FFT, and those the main core gains.
constexpr int kFftCycloPartner = 0x10000, kFftCycloMain = 0x120000;
// Largest FFT the cores take.
constexpr int kFftMaxSize = 16384;
// Coefficient-load codes of the polyphase filter (complex and real FFT).
constexpr int kPpfLoadComplex = 0x7032000, kPpfLoadReal = 0x7022000;

int log2i(int n) { return n > 0 ? std::bit_width(unsigned(n)) - 1 : 0; }

void key(QUBSTRUCT* p, int port, int32_t reg, int32_t v) { qor::tune::write_core(p, -port, reg, v); }

bool present(const char* desc, const char* name) {
  const int at = findflagp(name, desc);
  return at >= 0 && desc[at] == '=';
}

// True when item is a known word of a FLAGS list: one of the words every
// mask takes, or the start of one of the comma-separated names.
bool known_flag(std::string_view item, std::string_view names) {
  for (std::string_view w : {"DEFAULT", "DEF", "ALL", "NONE"})
    if (item == w) return true;
  for (size_t pos = 0;;) {
    const size_t comma = names.find(',', pos);
    const std::string_view name =
        names.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    if (name.starts_with(item)) return true;
    if (comma == std::string_view::npos) return false;
    pos = comma + 1;
  }
}

// Checks the names of a FLAGS=(A|B|...) list in desc: false, after a
// message naming the first one that is not a flag name, when one is not.
// A numeric value, a missing flag or a list of known names passes.
bool flag_names_known(const char* desc) {
  char value[QUB_FLAGVAL];
  const int n = findstrflagn("FLAGS", desc, value, sizeof value, 1);
  if (n <= 0 || value[0] != '(') return true;
  std::string_view body(value + 1, size_t(n - 1));
  body = body.substr(0, body.find(')'));
  for (size_t pos = 0; pos <= body.size();) {
    const size_t bar = body.find('|', pos);
    std::string_view item = body.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos);
    pos = bar == std::string_view::npos ? body.size() + 1 : bar + 1;
    if (!item.empty() && (item[0] == '+' || item[0] == '-' || item[0] == '~')) item.remove_prefix(1);
    if (item.empty() || known_flag(item, kFftFlagNames)) continue;
    std::printf("Err: unknown core flag %.*s in FLAGS=%s\n", int(item.size()), item.data(), value);
    return false;
  }
  return true;
}

// An FFT description as read: sizes, overlap, cyclic frequency, the
// designed window, output flags and the polyphase filter file.
struct FftDesc {
  int cx = 0, over = 1, nfft = 0, navg = 1, nmax = 1, flags = 0;
  bool hascyclo = false, haswind = false, hasfppf = false;
  double cyclo = 0.0;
  std::vector<float> w;
  char fppf[QUB_FLAGVAL] = "";
};

// Reads and checks an FFT description, writing nothing: 0, or -1 after a
// message saying what is refused.
int read_fft(const QUBSTRUCT* p, const char* desc, int bits, int rate, int dec, FftDesc& d) {
  d.cx = findintflagdef("CX", desc, (p->mbits & 0x80) ? 1 : 0);
  d.over = findintflagdef("OVER", desc, rate > 1000000000 ? 8 : rate > 500000000 ? 4 : rate > 250000000 ? 2 : 1);
  d.nfft = present(desc, "NFFT") ? findintflagdef("NFFT", desc, -1) : -1;
  if (d.nfft < 1 || d.nfft > kFftMaxSize) {
    std::printf("Err: FFT core needs NFFT of 1 to %d in FFT=%s\n", kFftMaxSize, desc);
    return -1;
  }
  d.navg = findintflagdef("NAVG", desc, dec);
  if (d.navg < 1) {
    std::printf("Err: FFT core needs NAVG of 1 or more in FFT=%s\n", desc);
    return -1;
  }
  d.nmax = findintflagdef("NMAX", desc, std::max(1, dec / d.navg));
  if (d.nmax < 1) d.nmax = 1;
  if (d.over >= 1 && d.navg >= d.over) d.navg /= d.over;
  else if (d.over >= 1 && d.nmax >= d.over) d.nmax /= d.over;
  d.hascyclo = present(desc, "CYCLO");
  if (d.hascyclo) {
    d.cyclo = finddblflagdef("CYCLO", desc, 0.0);
    d.cyclo = rate > 0 ? d.cyclo / (rate / 2.0) : 0.0;
  }
  // The data window, designed before anything is written.
  char wind[QUB_FLAGVAL];
  d.haswind = present(desc, "WIND") && findstrflagn("WIND", desc, wind, sizeof wind, 0) > 0;
  if (d.haswind) {
    d.w.assign(size_t(d.nfft), 0.0f);
    if (firwind_generate(wind, d.w.data(), d.nfft, 1.0) != d.nfft) return -1;
  }
  // Output flags: a FLAGS value that does not parse, or a list holding a
  // name that is not a flag, is refused before anything is written.
  if (!flag_names_known(desc)) return -1;
  int def = d.cx ? kFftMag | kFftMax : kFftReal | kFftMax | kFftMag;
  if (bits <= 0) def &= ~(kFftMag | kFftMax);
  d.flags = findmaskflagdef("FLAGS", desc, kFftFlagNames, def);
  if (d.flags == -1) {
    std::printf("Err: FFT core FLAGS must be a number or (%s names joined by |) in FFT=%s\n", kFftFlagNames, desc);
    return -1;
  }
  // The polyphase filter file: a name leading out of the data folder is
  // refused before anything is written.
  d.hasfppf = present(desc, "FPPF") && findstrflagn("FPPF", desc, d.fppf, sizeof d.fppf, 0) >= 0;
  if (d.hasfppf && !qor::tune::data_file_name("FPPF", d.fppf)) return -1;
  return 0;
}

} // namespace

int qor::tune::fft_description_check(QUBSTRUCT* p, const char* desc, int bits, int rate, int dec) {
  if (p == nullptr || desc == nullptr) return -1;
  FftDesc d;
  return read_fft(p, desc, bits, rate, dec, d);
}

extern "C" {

int setup_fftcore(QUBSTRUCT* p, int port, const char* desc, const char* sig, int bits, int rate, int dec, int gain) {
  (void)sig;
  if (p == nullptr || desc == nullptr) return -1;
  // The core pairs 1-2 and 3-4 of a processor module; port 0 is the
  // handle's own port (1 when it has none), as its keys reach it.
  const int self = port != 0 ? port : (p->pindex > 0 ? p->pindex : 1);
  const int partner = (self & 1) ? self + 1 : self - 1;
  const int mbits = int8_t(p->mbits);
  FftDesc d;
  if (read_fft(p, desc, bits, rate, dec, d) < 0) return -1;
  const int cx = d.cx, over = d.over, nfft = d.nfft, navg = d.navg, nmax = d.nmax;
  const bool hascyclo = d.hascyclo, haswind = d.haswind, hasfppf = d.hasfppf;
  const double cyclo = d.cyclo;
  const std::vector<float>& w = d.w;
  const char* fppf = d.fppf;
  int flags = d.flags;
  p->fftframe = nfft;
  p->fftovlp = over;

  // Scaling.
  const int lg = log2i(nfft);
  const int32_t scale = fftscale(gain / 6 + (cx ? 0 : 1), lg);
  const int32_t outsize = pow2sizem1(cx ? nfft : std::max(1, nfft / 2));

  key(p, port, hw::kCoreDec, pow2sizem1(navg));
  key(p, port, hw::kCoreFrame, pow2sizem1(nfft));
  key(p, port, hw::kCoreOutSize, outsize);
  key(p, port, hw::kCoreNmax, pow2sizem1(nmax));
  key(p, port, hw::kCoreOne, pow2sizem1(1));
  key(p, port, hw::kCoreGain, scale);
  set_fftcore_cyclo(p, port, nfft, over, cyclo);

  // The partner core of a cyclic FFT.
  if (hascyclo) {
    key(p, partner, hw::kCoreCtl, 0);
    key(p, partner, hw::kCoreFrame, pow2sizem1(nfft));
    key(p, partner, hw::kCoreCyclo, 0);
    key(p, partner, hw::kCoreCyclo, 0);
    key(p, partner, hw::kCoreOutSize, outsize);
    key(p, partner, hw::kCoreGain, scale);
    key(p, partner, hw::kCoreFlags, flags | kFftCycloPartner);
    flags |= kFftCycloMain;
  }

  // Take/skip counts of an overlapped FFT.
  if (over > 1) {
    const int t = lg - (std::abs(mbits) == 8 ? 1 : 0) - (cx ? 0 : 1) - 3;
    flags |= t << 8;
    if (over == 2) flags |= (t + 1) << 12;
    else if (over == 4) flags |= (t + 2) << 12;
    else if (over == 8) flags |= (t + 3) << 12;
    if (p->verbose & 1)
      std::printf("FFT using overlap=-%d to match FPGA load capabilites. Take/Skip flags=%08x\n", over, flags);
  }

  // Peak picker behind the FFT.
  if (flags & kFftPkp) {
    const int ntop = findintflagdef("NTOP", desc, 128);
    const int nwin = findintflagdef("NWIN", desc, 8);
    const double thresh = finddblflagdef("THRESH", desc, 2.0);
    char pkp[hw::kCoreDescMax];
    const int n = std::snprintf(pkp, sizeof pkp, "(NAME=MFPP,L:FRAME=%d,L:NTOP=%d,L:WIDTH=%d,F:THRESH=%f,S:FLAGS=TAG)",
                                nfft, ntop - 1, nwin, thresh);
    if (n < 0 || size_t(n) >= sizeof pkp) {
      std::printf("Err: peak picker description too long\n");
      return -1;
    }
    // The picker's table goes to this port's core (minus the port, like
    // the keys above), in the core's peak-picker mode.
    const int32_t keep = p->coremod;
    p->dmaci = -port;
    p->coremod = int32_t(hw::kCoreModePeak);
    const int r = core_setup(p, port, pkp, "MFPP");
    p->coremod = keep;
    if (r < 0) return -1;
  }

  // Polyphase filter coefficients.
  if (hasfppf) {
    flags |= kFftPpf;
    // Core coefficients (the code's kind), not tuner filter taps.
    qor::tune::load_data_file(p, fppf, (cx ? kPpfLoadComplex : kPpfLoadReal) | (port & 0xFF));
  }

  // Data window, alternating in sign (a shift by half the band).
  for (int i = 0; i < nfft; ++i) {
    const double s = (i & 1) ? -1.0 : 1.0;
    const uint32_t v = haswind ? r2lc(18, s * w[size_t(i)]) : r2lc(20, s);
    key(p, port, hw::kCoreWindow, int32_t(v | uint32_t(i)));
    if (haswind && hascyclo) key(p, partner, hw::kCoreWindow, int32_t(v | uint32_t(i)));
  }
  key(p, port, hw::kCoreFlags, flags);
  return nfft;
}

int setupFFTengine(QUBSTRUCT* p, int rate, int nfft, int navg, int nmax, int gain, double cyclo, int flags) {
  if (p == nullptr) return -1;
  char desc[hw::kCoreDescMax];
  const int n = std::snprintf(desc, sizeof desc, "CX=1,NFFT=%d,NAVG=%d,NMAX=%d,CYCLO=%f,WIND=hann,FLAGS=0x%x,", nfft,
                              navg, nmax, cyclo, unsigned(flags));
  if (n < 0 || size_t(n) >= sizeof desc) return -1;
  char sig[5] = {};
  std::memcpy(sig, &p->tsig, 4);
  return setup_fftcore(p, 0, desc, sig, -32, rate, 1, gain);
}

} // extern "C"
