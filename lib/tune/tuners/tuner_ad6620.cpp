// AD6620 down-converter chips of card type 3: NCO, CIC2, CIC5 and RCF
// stages programmed through chip register writes (card command 16) with the
// chip's access mode at 0x3FF, the RCF taps moved from card memory; and the
// register dump.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "device/cardport.h"
#include "hw/commands.h"
#include "hw/memory.h"
#include "hw/tuner_hw.h"
#include "tune/tuners/filter.h"
#include "tune/tuners/tuner_chip.h"
#include "tune/tuners/tuners.h"

namespace hw = qor::hw;

namespace {

// Chip registers.
enum : uint32_t {
  // The enumerators count up from 0x300, so their order is the address map: kFreq is 0x303 and
  // kRsv 0x30D. Inserting or moving one shifts those after it.
  kMcr = 0x300,
  kNcr,
  kNscr,
  kFreq,
  kPoff,
  kScl2,
  kDec2,
  kScl5,
  kDec5,
  kSclo,
  kDeco,
  kFcoff,
  kNtaps,
  kRsv,
};
// Must stay in descending order: the first size that fits is taken, and the position also forms
// part of the default filter's identity.
constexpr int kSizes[] = {255, 127, 63, 31, 15};

void reg(QUBSTRUCT* p, uint32_t r, uint32_t v) { qub_acmd(p, hw::kCmdNodeWrite, int32_t(r), int32_t(v), 4); }
void ioc(QUBSTRUCT* p, int v, int value) { qub_acmd(p, hw::kCmdIocWrite, v, value, 1); }

} // namespace

extern "C" {

// Frequency changes write one register and return early. Other calls work out the stage factors
// and scales, find how many taps fit, load a default filter if needed, and then write the gain,
// the stages or the full register set, depending on the flags.
int qub_tuner_ad6620(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags) {
  using namespace hw;
  if (p == nullptr) return -1;
  const bool quiet = (flags & kTuneQuiet) != 0;
  const bool fchange = (flags & kTuneFreq) != 0, gchange = (flags & kTuneGain) != 0;
  const bool dchange = (flags & (kTuneDec | kTuneRate | kTuneLight)) != 0;
  int o = (port <= 0 || (port & 1)) ? p->ovsr[0] : p->ovsr[1];
  if (port <= 0) port = 3;
  // Without real oversampling, o=1 makes the tap budget below count card clock cycles, whereas o=0
  // counts input samples.
  if (o <= 1 && !quiet) o = rate <= 16000000 ? 1 : 0;
  qor::tune::ovsr_scale(p, o, rate, dec, gain, freq);
  if (rate > 16000000) qor::tune::ovsr_check(p, "AD6620", o, rate);
  if (!(freq >= -1.0 && freq <= 1.0)) {
    std::printf("Err: AD6620 Tuner Freq %f out of range [0-1]\n", freq);
    return -1;
  }
  const uint32_t nco = quiet ? 0x87654321u : uint32_t(int64_t((freq + 2.0) * 2147483648.0 + 0.499999));
  const int v = port | 0x10;
  if (fchange) {
    qor::CardLock lock(p);
    ioc(p, v, 0x30);
    reg(p, kAd6620Mode, 3);
    reg(p, kFreq, nco);
    ioc(p, v, 0x20);
    return 0;
  }
  const uint32_t ncr = (p->topts & kToptDsync) ? 0 : 6;
  const int g = gain + 6005;
  const int rem = g % 6 - 5;
  // Each full 6 of gain lowers the output scale by one: gain 0 gives 4 and gain 10 gives 2. The
  // remainder of -5 to 0 is handed to the tap loader instead.
  const uint32_t sclo = uint32_t(std::max(0, std::min(7, 1004 - g / 6)));
  // A gain change does not refactor the decimation, so it starts from the CIC2 and RCF factors
  // saved by the last call that did.
  int c2 = std::max(1, int(p->pfirdec)), c5 = 1, r = std::max(1, int(p->lastfdec));
  if (!gchange) {
    const int total = get_ad6620_dec(2 * dec, &c2, &c5, &r, nullptr);
    if (total / 2 != dec) std::printf("Warn: Tuner decimation rounded to %d\n", total / 2);
    dec = total / 2;
    p->pfirdec = int8_t(c2);
    p->lastfdec = int8_t(r);
  }
  const int rcf = bits >= 0 ? std::max(1, r / 2) : r;
  const int k = c2 == 1 ? 0 : int(std::log2(double(c2) * c2) + 0.999);
  const uint32_t scl2 = c2 == 1 ? 0u : uint32_t(k - 2);
  // Growth of the CIC5 in bits, rounded up, including what the CIC2 scale left over. With c2=2 and
  // c5=25, log2(25^5) is about 23.2, so 24-5=19.
  const uint32_t scl5 =
      c5 == 1 ? 0u : uint32_t(int(std::log2(std::pow(double(c5), 5) * c2 * c2 / std::pow(2.0, k)) + 0.999) - 5);
  if (p->verbose & 1) std::printf("TUNER %d dec=%d|%d|%d \n", port, c2, c5, rcf);

  // The taps the RCF can run at this rate.
  int d = dec * (bits < 0 ? 2 : 1);
  if (o > 1) d /= o;
  // Also guarantees that rate / d is at least 1, which the tap budget divides by.
  if (d < 1 || rate < d) {
    std::printf("Err: AD6620 Tuner rate=%d Hz below the decimation %d\n", rate, d);
    return -1;
  }
  const double x = o >= 1 ? double(p->cclk) : double(rate);
  // Clock cycles per output sample with a 10% margin, made odd. At rate 20 MHz with o=0 and d=50
  // this is 50/1.1=45, then 44-1=43, and the largest size within 44 is 31.
  int maxtaps = (int(x / double(rate / d) / 1.1) & ~1) - 1;
  int size = 15;
  for (int s : kSizes)
    if (s <= maxtaps + 1) {
      size = s;
      break;
    }
  if (p->verbose & 1) std::printf("Maxtaps = %d UseTaps = %d\n", maxtaps, size);

  qor::CardLock lock(p);
  if (o != ((port & 1) ? p->ovsr[0] : p->ovsr[1]) && o >= 0) qub_tuner_ovsr(p, o, port, 0);
  if (!dchange && !gchange) {
    // A full set-up forgets the loaded default filter; no identity is 0, so the test below reloads
    // it.
    p->lastdeffilt = 0;
    for (int w : {0x0C, (bits >= 0 ? 1 : 0) | 2, 0xC0, 0x80, 0x30}) ioc(p, v, w);
    reg(p, kAd6620Mode, 1);
  }
  auto loaded_taps = [&] {
    const uint32_t w = uint32_t(qub_acmd(p, kCmdRead, int32_t(p->cbase | kAd6620Count), 0, 0));
    return int(((port & 3) == 2 ? w >> 16 : w) & 0xFFFF);
  };
  int taps = loaded_taps(), offset = 0;
  if (!quiet && !(p->topts & kToptUfilt) && !fchange && !gchange) {
    // The last default filter's identity holds its own RCF factor beside its
    // size class: the current factor (lastfdec) has been replaced already.
    const int cls = int(std::find(std::begin(kSizes), std::end(kSizes), size) - std::begin(kSizes)) + 1;
    // The size class takes the low three bits and the RCF power the bits above: rcf=2 with size 31
    // gives 4 | 2<<3 = 20.
    const int ident = cls | (std::countr_zero(unsigned(rcf)) + 1) << 3;
    if (p->lastdeffilt != ident) {
      char name[32];
      std::snprintf(name, sizeof name, "fc_def%dx%d", rcf, size);
      qor::tune::load_data_file(p, name, LOAD_FILTER | (port & 0xFF));
      p->lastdeffilt = int8_t(ident);
      taps = loaded_taps();
    }
  }
  if (!quiet && maxtaps > 0 && taps > maxtaps) {
    // When more taps are loaded than fit, the middle ones are used: 63 loaded with room for 43
    // starts at offset 10.
    offset = (taps - maxtaps) / 2;
    if (p->verbose & 1) std::printf("Maxtaps = %d of %d off=%d at dec=%d\n", maxtaps, taps, offset, dec);
    taps = maxtaps;
  }
  ioc(p, v, 0x30);
  reg(p, kAd6620Mode, 3);
  auto stages = [&] {
    reg(p, kScl2, scl2);
    // The decimation and tap count registers hold the value less one.
    reg(p, kDec2, uint32_t(c2 - 1));
    reg(p, kScl5, scl5);
    reg(p, kDec5, uint32_t(c5 - 1));
    reg(p, kSclo, sclo);
    reg(p, kDeco, uint32_t(rcf - 1));
    reg(p, kFcoff, uint32_t(offset));
    reg(p, kNtaps, uint32_t(std::max(0, taps - 1)));
  };
  if (gchange) {
    reg(p, kSclo, sclo);
    if (taps > 0) qub_fload_ad6620(p, port, taps, rem);
  } else if (dchange) {
    stages();
  } else {
    // The control register is 1 while the others are written and goes to 0 last, except on a quiet
    // call, which leaves it at 1.
    reg(p, kMcr, 1);
    reg(p, kNcr, ncr);
    reg(p, kNscr, 0xFFFFFFFFu);
    reg(p, kFreq, nco);
    reg(p, kPoff, 0);
    stages();
    reg(p, kRsv, 0);
    // The taps need reloading only for a gain that is not a multiple of 6.
    if (rem != 0 && taps > 0) qub_fload_ad6620(p, port, taps, rem);
    if (!quiet) reg(p, kMcr, 0);
  }
  ioc(p, v, 0x20);
  return 0;
}

int qub_dump_ad6620(QUBSTRUCT* p, int port) {
  if (p == nullptr) return -1;
  struct Reg {
    const char* name;
    uint32_t reg;
    bool wide;
  };
  static const Reg kRegs[] = {
      {"AD6620_MCR", kMcr, false},     {"AD6620_NCR", kNcr, false},   {"AD6620_NSCR", kNscr, true},
      {"AD6620_FREQ", kFreq, true},    {"AD6620_POFF", kPoff, false}, {"AD6620_SCL2", kScl2, false},
      {"AD6620_DEC2", kDec2, false},   {"AD6620_SCL5", kScl5, false}, {"AD6620_DEC5", kDec5, false},
      {"AD6620_SCLO", kSclo, false},   {"AD6620_DECO", kDeco, false}, {"AD6620_FCOFF", kFcoff, false},
      {"AD6620_NTAPS", kNtaps, false}, {"AD6620_RSV", kRsv, false},
  };
  const int v = (port & 3) | 0x10;
  qor::CardLock lock(p);
  // Reads need the same access bracket as writes: control value 0x30 and mode 3 first, 0x20
  // afterwards, with the lock held throughout.
  ioc(p, v, 0x30);
  reg(p, hw::kAd6620Mode, 3);
  for (const Reg& r : kRegs) {
    const uint32_t x = uint32_t(qub_acmd(p, hw::kCmdNodeRead, int32_t(r.reg), 0, 4));
    qor::tune::print_reg(r.name, x, r.wide ? 4 : 1);
  }
  ioc(p, v, 0x20);
  return 1;
}

} // extern "C"
