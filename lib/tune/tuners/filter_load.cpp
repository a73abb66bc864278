// Filter loading: one set of taps for one tuner port, checked for the tap
// count and symmetry its target accepts, its DC gain kept for the tuner's
// gain correction, and loaded into the AD6620 RCF, the GC4014 filter pages,
// the GC4016 CFIR, PFIR or resampler memories, or an FPGA tuner core's
// filter program.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/pmbus.h"
#include "device/cardport.h"
#include "device/fwfile.h"
#include "device/handle.h"
#include "hw/commands.h"
#include "hw/firmware_hw.h"
#include "hw/memory.h"
#include "hw/tuner_hw.h"
#include "part/filter_design.h"
#include "tune/cores/cores.h"
#include "tune/tuners/bank.h"
#include "tune/tuners/filter.h"
#include "tune/tuners/tuners.h"

namespace hw = qor::hw;

namespace {

bool opt(const QUBSTRUCT* p, uint32_t bit) { return (p->topts & bit) != 0; }

// Tap element types of qub_loadfc's flags.
constexpr int kTapsInt32 = 0x10000000, kTapsFloat = 0x20000000;

// Taps as the target takes them: int32 (FPGA cores) or int16 (chips),
// where 65536 stands for 1.0 in the float form.
std::vector<int32_t> convert(const void* taps, int n, int flags, bool chip) {
  std::vector<int32_t> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    int64_t v;
    if (flags & kTapsFloat) {
      float f;
      std::memcpy(&f, static_cast<const char*>(taps) + 4 * i, 4);
      const double x = std::nearbyint(double(f) * 65536.0);
      v = std::isfinite(x) ? int64_t(std::clamp(x, -2147483648.0, 2147483647.0)) : 0;
    } else if (flags & kTapsInt32) {
      int32_t w;
      std::memcpy(&w, static_cast<const char*>(taps) + 4 * i, 4);
      v = w;
    } else {
      int16_t s;
      std::memcpy(&s, static_cast<const char*>(taps) + 2 * i, 2);
      v = s;
    }
    out[size_t(i)] = chip ? int32_t(int16_t(uint16_t(v))) : int32_t(v);
  }
  return out;
}

// Half length: pairs t[i], t[n-1-i] differing by at most `tol`.
int half_length(const std::vector<int32_t>& t, int tol) {
  const int n = int(t.size());
  for (int i = 0; i < n / 2; ++i)
    if (std::llabs(int64_t(t[size_t(i)]) - t[size_t(n - 1 - i)]) > tol) return 0;
  return n % 2 ? (n + 1) / 2 : n / 2;
}

int64_t sum(const std::vector<int32_t>& t, int count) {
  int64_t s = 0;
  for (int i = 0; i < count && i < int(t.size()); ++i) s += t[size_t(i)];
  return s;
}

struct Chip {
  QUBSTRUCT* p;
  uint32_t tadr;
  void wr(uint32_t reg, uint32_t v, int bytes = 1) const {
    qub_acmd(p, hw::kCmdNodeWrite, int32_t(tadr | reg), int32_t(v), bytes);
  }
  uint32_t rd(uint32_t reg) const { return uint32_t(qub_acmd(p, hw::kCmdNodeRead, int32_t(tadr | reg), 0, 1)); }
  void page(int n) const { wr(hw::kGcPage, uint32_t(n)); }
  void taps16(const int32_t* t, int n) const {
    for (int i = 0; i < n; ++i) wr(hw::kGcTaps + 2u * uint32_t(i), uint32_t(t[i]) & 0xFFFF, 2);
  }
};

} // namespace

namespace qor::tune {

int fpga_filter_program(int order, int dec, int n, const int32_t* ints, const float* floats, FilterProgram& out) {
  out = FilterProgram{};
  if (n > qor::part::kMaxDesignTaps) {
    std::printf("FPGA filter of %d taps refused: more than %d\n", n, qor::part::kMaxDesignTaps);
    return -1;
  }
  if (dec < 1) {
    std::printf("FPGA filter dec=%d refused: below 1\n", dec);
    return -1;
  }
  if (n < 0 || (n > 0 && ints == nullptr && floats == nullptr)) return -1;
  std::vector<int32_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (floats != nullptr) {
      v[size_t(i)] = int32_t(r2lc(20, double(floats[i])));
    } else {
      // Clipped to what 17 bits hold before the shift, never wrapped.
      const int32_t t = std::clamp(ints[i], -65535, 65535);
      v[size_t(i)] = t * 32768;
    }
  }
  int odd = n % 2;
  const int nps = (order >> 8) > 0 ? order >> 8 : 1;
  if (nps >= 2 && dec % nps != 0)
    std::printf("FPGA filter dec=%d must be a multiple of nps=%d parallel filter build\n", dec, nps);
  const int k0 = order & 0xFF;
  const bool shared = k0 > 1 && nps <= 1;
  bool sym = true, anti = true;
  for (int i = 0; i < n / 2; ++i) {
    const int64_t a = v[size_t(i)], b = v[size_t(n - 1 - i)];
    if (std::llabs(a - b) >= 65537) sym = false;
    if (std::llabs(a + b) >= 65537) anti = false;
  }
  const bool plain = !sym && !anti;
  int a = n;
  if (plain) odd = 0;
  else a = n / 2 + odd;
  int k = k0, tpc;
  int64_t ttaps;
  if (k0 <= 30 && int64_t(a) == (int64_t(dec) << k0) / nps) {
    ttaps = int64_t(1) << k0;
    tpc = dec / nps;
  } else {
    while (k < 30 && (int64_t(1) << k) < dec) ++k;
    while (k < 30 && (int64_t(1) << k) < a) ++k;
    ttaps = int64_t(1) << k;
    tpc = k >= k0 ? 1 << (k - k0) : 1;
  }
  if (tpc < 1 || tpc > 64 || ttaps > qor::part::kMaxDesignTaps) {
    std::printf("FPGA filter of %d taps at dec=%d does not fit the core's sequencer\n", n, dec);
    return -1;
  }
  const int cps = (dec + tpc - 1) / dec;
  const int staps = int((plain ? ttaps / 2 : ttaps) / dec);
  out.tpc = tpc;
  out.ttaps = int(ttaps);
  out.odd = odd;
  out.control = uint32_t(tpc - 1) << 16 | uint32_t(staps) | (plain ? 0xA0000000u : sym ? 0x80000000u : 0x90000000u);
  out.info[0] = order;
  out.info[1] = cps;
  out.info[2] = staps;
  out.info[3] = sym;
  out.info[4] = anti;
  out.info[5] = nps;
  // The sequence of the accumulator passes.
  const int d = std::max(1, dec / nps), g = cps - 1;
  int cadr = tpc - 1, bbase = d - 1, r = (shared ? tpc - 1 : 0) + (odd == 0 ? 1 : 0);
  int run = 0, grp = 0, na = 0, nb = 0;
  const int ns = shared ? 0 : 1;
  for (int i = 0; i < tpc; ++i) {
    const int j = i & g;
    if (j == g) {
      run = grp == 0 ? tpc - d - ns : run + 2;
      if (++grp == d) grp = 0;
    }
    const int radr = r + run, aadr = cadr + na, badr = nb + bbase;
    uint32_t w =
        uint32_t(aadr & 0x3F) | uint32_t(badr & 0x3F) << 6 | uint32_t(cadr & 0x3F) << 12 | uint32_t(radr & 0x3F) << 18;
    if (j == 0) w |= 1u << 24;
    if (j == g) w |= 1u << 25;
    if (i != 0) w |= 1u << 26;
    if (i == tpc - 1) w |= 1u << 27;
    out.sequence.push_back(w);
    out.steps.push_back({aadr, badr, cadr, radr});
    if (j == 0) {
      ++na;
      ++r;
    }
    if (j == g) {
      ++nb;
      --r;
    }
    if (cadr < d) cadr = cadr - d + tpc - 1;
    else cadr -= d;
    if (bbase + d > tpc - 1) bbase = bbase + d - (tpc + 1);
    else bbase += d;
  }
  // Coefficients, highest index first, with their index in the low bits.
  if (!plain) {
    if (odd && a > 0) v[size_t(a - 1)] /= 2;
    for (int i = a - 1; i >= 0; --i) out.coefs.push_back(uint32_t(v[size_t(i)]) | uint32_t(i));
    for (int64_t i = a; i < ttaps; ++i) out.coefs.push_back(0);
    out.result = int(2 * ttaps - odd);
  } else {
    for (int64_t i = n; i < ttaps; ++i) out.coefs.push_back(0);
    for (int i = n - 1; i >= 0; --i) out.coefs.push_back(uint32_t(v[size_t(i)]) | uint32_t(i));
    out.result = int(ttaps);
  }
  return out.result;
}

} // namespace qor::tune

namespace {

// Each sequence word of a filter program with its fields, first to last.
void trace_sequence(const qor::tune::FilterProgram& prog) {
  for (size_t i = 0; i < prog.sequence.size() && i < prog.steps.size(); ++i) {
    const uint32_t w = prog.sequence[i];
    const auto& s = prog.steps[i];
    std::printf("Filter Sequence %d=%08x aadr=%02x badr=%02x cadr=%02x radr=%02x aload=%d bload=%d acc=%d aco=%d\n",
                int(i), w, unsigned(s.aadr), unsigned(s.badr), unsigned(s.cadr), unsigned(s.radr), int(w >> 24 & 1),
                int(w >> 25 & 1), int(w >> 26 & 1), int(w >> 27 & 1));
  }
}

} // namespace

extern "C" {

int setup_fpga_filter(QUBSTRUCT* p, int port, int pmod, uint32_t tadr, int order, int dec, int ntaps,
                      const void* values) {
  if (p == nullptr) return -1;
  qor::tune::FilterProgram prog;
  const int n = std::abs(ntaps);
  const int r = qor::tune::fpga_filter_program(order, dec, n, ntaps > 0 ? static_cast<const int32_t*>(values) : nullptr,
                                             ntaps < 0 ? static_cast<const float*>(values) : nullptr, prog);
  if (r < 0) return -1;
  if (p->verbose & 2)
    std::printf("Filter order=%d dec=%d tpc=%d cps=%d ttaps=%d staps=%d sym=%d odd=%d anti=%d nps=%d\n", order, dec,
                prog.tpc, prog.info[1], prog.ttaps, prog.info[2], prog.info[3], prog.odd, prog.info[4], prog.info[5]);
  if (p->verbose & 2) trace_sequence(prog);
  if (p->type == 6 && pmod == 0 && char((uint32_t(p->dsig) >> (8 * ((port & 1) ? 2 : 3))) & 0xFF) == hw::kDsigQt) {
    // A QT tuner takes the taps alone.
    const bool plain = !prog.info[3] && !prog.info[4];
    const size_t a = size_t(plain ? n : n / 2 + prog.odd);
    const size_t from = plain ? prog.coefs.size() - std::min(a, prog.coefs.size()) : 0;
    for (size_t i = from; i < from + a && i < prog.coefs.size(); ++i)
      qub_wpb(p, 0, int32_t(tadr + 4), int32_t(prog.coefs[i]));
    return n;
  }
  qub_wpb(p, pmod, int32_t(tadr), int32_t(prog.control));
  for (auto it = prog.sequence.rbegin(); it != prog.sequence.rend(); ++it)
    qub_wpb(p, pmod, int32_t(tadr), int32_t(*it));
  for (uint32_t w : prog.coefs) qub_wpb(p, pmod, int32_t(tadr + 4), int32_t(w));
  return r;
}

int qub_fload_ad6620(QUBSTRUCT* p, int port, int ntaps, int gain) {
  if (p == nullptr) return -1;
  if (ntaps < 1 || ntaps > hw::kAd6620MaxTaps) {
    std::printf("Err: AD6620 RCF of %d taps (1-%d)\n", ntaps, hw::kAd6620MaxTaps);
    return -1;
  }
  const uint32_t at = p->cbase | ((port & 1) ? hw::kAd6620Taps1 : hw::kAd6620Taps2);
  const int scale = int(16.0 * std::pow(2.0, gain / 6.0) + 0.5);
  qor::device::CardLock lock(p);
  qub_acmd(p, hw::kCmdNodeWrite, int32_t(hw::kAd6620Mode), 0, 4);
  qub_acmd(p, hw::kCmdTuner, int32_t(at), ntaps, scale);
  qub_acmd(p, hw::kCmdNodeWrite, int32_t(hw::kAd6620Mode), 3, 4);
  qub_acmd(p, hw::kCmdNodeWrite, int32_t(hw::kAd6620Ntaps), ntaps - 1, 4);
  return ntaps;
}

} // extern "C"

namespace {

// A core port's filter: the FIR of the core of channel port % 10 on PM
// port / 10.
int core_port_filter(QUBSTRUCT* p, int port, const void* taps, int n, int flags) {
  int pm = port / 10;
  if (pm == 0) pm = p->pmsel;
  if (pm == 3) pm = 1;
  const int chan = port % 10;
  const uint32_t addr = (chan & 1) ? hw::kTunerWindow1 : hw::kTunerWindow2;
  const std::vector<int32_t> t = convert(taps, n, flags, false);
  const int64_t s = sum(t, n);
  const double held_gain = p->cfirgain;
  p->cfirgain = s == 0 ? 0.5 : std::fabs(double(s)) / 65536.0;
  if (p->verbose & 1)
    std::printf("Loading Filter port=%d pm=%d tadr=%08x ntaps=%d gain=%f\n", port, pm, addr, n, p->cfirgain);
  qor::device::CardLock lock(p);
  const int order = qub_rpb(p, pm, int32_t(addr | hw::kTcoreO));
  const int r = setup_fpga_filter(p, port, pm, addr | hw::kGfPfir, order, std::max(1, int(p->lastfdec)), n, t.data());
  // A program the core cannot hold is refused with nothing written: the
  // gain, FIRONLY and the core's FIR key keep what they held.
  if (r < 0) {
    p->cfirgain = held_gain;
    return -1;
  }
  p->topts |= hw::kToptFironly;
  qub_setcorel(p, port, hw::kCoreFirKey, 0);
  return n;
}

// One tuner filter load: the port, the taps as the target takes them, and
// what the steps find (the tuner's chip and address, the channel-select
// mark, the half length and the resampler's multiplier).
struct FilterLoad {
  QUBSTRUCT* p;
  int port, flags, n;
  std::vector<int32_t> t;
  bool fpga = false, mark = false;
  int pm = 0, chan = 0, chip = 0;
  uint32_t tadr = 0;
  int h = 0, nmult = 0, ndelay = 32;
  // The filter gains the handle held before acceptance set this set's gain.
  double held_gain[3] = {};
};

// The tuner's processor module, chip channel, chip and address; -1 when the
// port has none.
bool locate(FilterLoad& c) {
  QUBSTRUCT* p = c.p;
  int fold = c.port;
  c.pm = port2pmi(p, &fold);
  c.chan = port2chan(p, fold);
  c.chip = port2chip(p, fold);
  if (c.chip < 0 || c.chan < 0) return false;
  c.tadr = uint32_t(chip2tadr(p, c.chip, c.pm));
  // The channel-select mark, a mark of the card itself: with tuner cores in
  // windows 3-4 every load names its channel; otherwise a bank or
  // up-converter channels do. A PM has no mark: its FPGA tuners always name
  // the channel, its chips take the port's own channels.
  if (c.pm <= 0) c.mark = p->tcores34 > 0 || opt(p, hw::kToptBank) || qor::tune::tuner_bank(p).ducs > 0;
  c.h = c.n;
  return true;
}

// FPGA tuners: CFIR, PFIR or resampler by the half length, and its gain.
bool accept_fpga(FilterLoad& c) {
  QUBSTRUCT* p = c.p;
  c.h = half_length(c.t, 2);
  const int64_t s = sum(c.t, c.n);
  const int h = c.h;
  if (h == 8 || h == 11 || h == 15) {
    p->cfirgain = std::fabs(double(s)) / 65536.0;
  } else if (h == 16 || h == 24 || h == 32 || h == 64) {
    p->pfirgain = std::fabs(double(s)) / 65536.0;
  } else if (h == 1024 || h == 10240) {
    p->resgain = 1.0;
  } else {
    std::printf(
        "Filter file taps=%d must be a CFIR=15|21|31, PFIR=31|63|127, or RES=2048|20480 tap symmetric "
        "filter.\n",
        c.n);
    return false;
  }
  return true;
}

// GC4016 chips: CFIR, PFIR or resampler, and the resampler's multiplier
// from NDELAY.
bool accept_gc4016(FilterLoad& c) {
  QUBSTRUCT* p = c.p;
  const int n = c.n;
  const std::vector<int32_t>& t = c.t;
  const int sh = half_length(t, 0);
  if (n == 21 || n == 63) c.h = sh;
  else if (n <= 256) c.h = n;
  else c.h = (n % 2 == 0) ? (sh ? n / 2 : 0) : n;
  const int h = c.h;
  if (h == 32) {
    p->pfirgain = double(2 * sum(t, 32) - t[31]) / 65536.0;
    return true;
  }
  if (h == 11) {
    p->cfirgain = double(2 * sum(t, 11) - t[10]) / 65536.0;
    return true;
  }
  if (h < 128) {
    std::printf("Filter file taps=%d must be a CFIR=21, PFIR=63, or RES>256 tap symmetric filter.\n", n);
    return false;
  }
  const int cpc = std::max(1, int(p->cpc));
  const int nd = qub_getintflagdef(p, "NDELAY", -1);
  if (nd <= 0) {
    if ((2 * h) % 32 != 0) {
      std::printf("The number of RES taps must be an integer multiple of NDELAY.\n");
      return false;
    }
    c.nmult = 2 * h / 32;
  } else {
    c.ndelay = nd;
    if ((2 * h) % nd != 0) {
      std::printf("The number of RES taps must be an integer multiple of NDELAY.\n");
      return false;
    }
    c.nmult = 2 * h / nd;
    if (c.nmult < 6 || (cpc == 1 && c.nmult < 7)) {
      std::printf(
          "NMULT must not be less than 7 for one channel, or less than 6 for two or more channels per "
          "chip.\n");
      return false;
    }
  }
  if (c.nmult >= 64 / cpc) {
    std::printf("NMULT must be less than 64/CPC.\n");
    return false;
  }
  p->resgain = double(sum(t, h) * 64) / (double(c.ndelay) * 32768.0);
  return true;
}

// Acceptance and gains by target.
bool accept(FilterLoad& c) {
  QUBSTRUCT* p = c.p;
  if (p->type == 11 || p->type == 12) {
    if (!((c.n == 63 && half_length(c.t, 0) == 32) || c.n == 32)) {
      std::printf("Filter file must be a 63 tap symmetric filter\n");
      return false;
    }
    return true;
  }
  if (c.fpga) return accept_fpga(c);
  if (p->tkind == hw::kTunerChips4016 && p->type != 2 && p->type != 3) return accept_gc4016(c);
  if (p->type == 3 && c.n > hw::kAd6620MaxTaps) {
    std::printf("Err: AD6620 RCF of %d taps (1-%d)\n", c.n, hw::kAd6620MaxTaps);
    return false;
  }
  return true;
}

// AD6620: two taps a word into the channel's staging area, then the move.
int load_ad6620(FilterLoad& c) {
  QUBSTRUCT* p = c.p;
  const int port = c.port, n = c.n;
  const int words = (n + 1) / 2;
  std::vector<uint32_t> w(size_t(words), 0);
  for (int i = 0; i < n; ++i) w[size_t(i / 2)] |= (uint32_t(c.t[size_t(i)]) & 0xFFFF) << (16 * (i % 2));
  for (int k = 1; k <= 2; ++k) {
    if (!(((port & 3) == 3) || (port & 3) == k)) continue;
    const uint32_t base = p->cbase | (k == 1 ? hw::kAd6620Taps1 : hw::kAd6620Taps2);
    for (int i = 0; i < words; ++i) qub_acmd(p, hw::kCmdWrite, int32_t(base + uint32_t(i)), int32_t(w[size_t(i)]), -1);
  }
  qub_acmd(p, hw::kCmdIocWrite, (port & 3) | 0x10, 0x30, 1);
  qub_fload_ad6620(p, port, n, 0);
  qub_acmd(p, hw::kCmdIocWrite, (port & 3) | 0x10, 0x20, 1);
  const uint32_t at = p->cbase | hw::kAd6620Count;
  uint32_t cnt = uint32_t(qub_acmd(p, hw::kCmdRead, int32_t(at), 0, 0));
  if ((port & 3) == 1 || (port & 3) == 3) cnt = (cnt & 0xFFFF0000u) | uint32_t(n);
  if ((port & 3) == 2 || (port & 3) == 3) cnt = (cnt & 0xFFFFu) | uint32_t(n) << 16;
  qub_acmd(p, hw::kCmdWrite, int32_t(at), int32_t(cnt), -1);
  p->lastntaps = n;
  return n;
}

// GC4014: the taps into pages 8-11 of the chip.
int load_gc4014(FilterLoad& c) {
  const Chip chip{c.p, c.tadr};
  const uint32_t base = (c.flags & 4) ? ((chip.rd(0xD) & 0xF0) | 0x10) : (chip.rd(0xD) & 0xE0);
  for (int pg = 8; pg <= 11; ++pg) {
    chip.wr(0xD, base | uint32_t(pg));
    for (int b = 0; b < 16; ++b) {
      const int i = (pg - 8) * 8 + b / 2;
      const uint32_t tap = i < c.n ? uint32_t(c.t[size_t(i)]) & 0xFFFF : 0;
      chip.wr(0x10 + uint32_t(b), (b % 2) ? tap >> 8 : tap & 0xFF);
    }
  }
  return c.h;
}

// A load refused after acceptance: the handle's filter gains go back to
// what they held, so nothing of the refused set counts as loaded.
int refuse_load(FilterLoad& c) {
  c.p->cfirgain = c.held_gain[0];
  c.p->pfirgain = c.held_gain[1];
  c.p->resgain = c.held_gain[2];
  return -1;
}

// FPGA tuners: the CFIR, the PFIR (decimation PFIR_DEC) or the resampler's
// taps. A filter program the core cannot hold is refused (-1): the CFIR
// mark, the tap count and the option bits keep what they held.
int load_fpga(FilterLoad& c) {
  QUBSTRUCT* p = c.p;
  const int port = c.port, pm = c.pm, n = c.n, h = c.h;
  uint32_t tadr = c.tadr;
  const int o = qub_rpb(p, pm, int32_t(tadr | hw::kTcoreO));
  if (pm > 0 || c.mark) tadr |= port > 100 ? 0x410000u : uint32_t(std::max(0, c.chan)) << 16;
  const int pdec = qub_getintflagdef(p, "PFIR_DEC", -1);
  if (pdec != -1 && pdec < 1) {
    std::printf("Err: PFIR_DEC=%d refused: below 1\n", pdec);
    return refuse_load(c);
  }
  if ((h == 8 || h == 11 || h == 15) && pdec == -1) {
    const int d = (h == 8 && o > 2 && p->lastfdec < 2) ? 1 : 2;
    const int r = setup_fpga_filter(p, port, pm, tadr | 0x28, o, d, n, c.t.data());
    if (r < 0) return refuse_load(c);
    p->topts |= hw::kToptUcfir;
    p->cfirmark = int8_t(std::min(r, 127));
  } else if ((h == 8 && pdec != -1) || h == 16 || h == 24 || h == 32 || h == 64 || h == 128) {
    const int r = setup_fpga_filter(p, port, pm, tadr | 0x30, o, pdec == -1 ? 2 : pdec, n, c.t.data());
    if (r < 0) return refuse_load(c);
    p->topts |= hw::kToptUfilt;
    p->lastntaps = r;
  } else {
    if (p->verbose & 2) std::printf("FPGA filter load port=%d taps=%d pmod=%d tadr=%x\n", port, n, pm, tadr);
    p->topts |= hw::kToptUrfir | hw::kToptResamp;
    qub_wpb(p, pm, int32_t(tadr | 0x38), 0);
    // Each tap is clipped to 16 signed bits before it moves to the high half.
    for (int32_t v : c.t) {
      const int32_t w = std::clamp(v, -32767, 32767);
      qub_wpb(p, pm, int32_t(tadr | 0x3C), int32_t(uint32_t(w) << 16));
    }
    qub_wpb(p, pm, int32_t(tadr | 0x38), 0x10);
  }
  return h;
}

// GC4016: the PFIR or CFIR pages of the port's channels, or the resampler's
// taps and multiplier.
int load_gc4016(FilterLoad& c) {
  QUBSTRUCT* p = c.p;
  const Chip chip{p, c.tadr};
  const std::vector<int32_t>& t = c.t;
  const int h = c.h;
  // The port's channels: four divided by the ports per chip, from its own.
  const int share = hw::kGcChannels / std::max(1, int(p->cpc));
  const int first = c.chan < 0 ? 0 : c.chan;
  for (int k = 0; k < hw::kGcChannels; ++k) {
    if (!c.mark && !(k >= first && k < first + share)) continue;
    if (h == 32) {
      for (int q = 0; q < 4; ++q) {
        chip.page(16 * k + hw::kGcPfirPage + 2 * q);
        chip.taps16(t.data() + 8 * q, 8);
      }
    } else if (h == 11) {
      chip.page(16 * k + hw::kGcCfirPage);
      chip.taps16(t.data(), 8);
      chip.page(16 * k + hw::kGcCfirPage + 2);
      chip.taps16(t.data() + 8, 3);
    }
  }
  if (h == 32) p->topts |= hw::kToptUfilt;
  else if (h == 11) p->topts |= hw::kToptUcfir;
  else {
    p->topts |= hw::kToptUrfir | hw::kToptResamp;
    std::vector<int32_t> res(256, 0);
    for (int i = 0; i < h && i < 256; ++i) res[size_t(i)] = t[size_t(i)];
    for (int pg = hw::kGcResTapPage, i = 0; pg <= hw::kGcResTapLast; pg += 2, i += 8) {
      chip.page(pg);
      chip.taps16(res.data() + i, 8);
    }
    chip.page(hw::kGcResCtlPage);
    chip.wr(hw::kGcNmult, uint32_t(c.nmult - 1));
  }
  return h;
}

} // namespace

extern "C" {

int qub_loadfc(QUBSTRUCT* p, int port, void* taps, int count, int flags) {
  if (p == nullptr) return -1;
  if (port < 0) port = p->pindex;
  if (opt(p, hw::kToptBank) && port < 100) port += 100;
  const int n = count;
  if (n < 0 || n > qor::part::kMaxDesignTaps || (n > 0 && taps == nullptr)) {
    std::printf("Err: filter of %d taps refused\n", n);
    return -1;
  }
  if (p->ptype == hw::kCorePortType && !(opt(p, hw::kToptPresamp) && port < 3))
    return core_port_filter(p, port, taps, n, flags);
  FilterLoad c{p, port, flags, n, {}};
  c.fpga = p->tkind == hw::kTunerCores && p->type != 2 && p->type != 3;
  if (!c.fpga && (flags & kTapsInt32)) std::printf("Filter taps file format=SL only supported on FPGA tuners\n");
  c.t = convert(taps, n, flags, !c.fpga);
  if (n == 0 && (p->type == 11 || p->type == 12)) {
    std::printf("Filter file must be a 63 tap symmetric filter\n");
    return -1;
  }
  if (!locate(c)) return -1;
  c.held_gain[0] = p->cfirgain;
  c.held_gain[1] = p->pfirgain;
  c.held_gain[2] = p->resgain;
  if (!accept(c)) return -1;
  if (p->verbose & 1)
    std::printf("Loading Filter port=%d pm=%d tadr=%08x ntaps=%d gain=%f\n", port, c.pm, c.tadr, n, p->cfirgain);

  qor::device::CardLock lock(p);
  if (p->type == 3) return load_ad6620(c);
  if (p->tkind == hw::kTunerChips4014 && p->type != 2) return load_gc4014(c);
  if (c.fpga) return load_fpga(c);
  if (p->tkind == hw::kTunerChips4016) return load_gc4016(c);
  std::printf("Ntap=%d filters not supported on this card type=%s\n", n, getCardName(p->type));
  return 0;
}

} // extern "C"

// The data files of tuners and cores: filter taps, core coefficients and
// look-up tables, read from the installation and written to their target.
namespace qor::tune {

int load_filter_image(QUBSTRUCT* p, int port, device::fw::Image& im) {
  switch (im.head.format[1]) {
  case 'I': return qub_loadfc(p, port, im.buf.data(), im.bytes / 2, hw::kTapsInt16);
  case 'L': return qub_loadfc(p, port, im.buf.data(), im.bytes / 4, hw::kTapsInt32);
  case 'F': return qub_loadfc(p, port, im.buf.data(), im.bytes / 4, hw::kTapsFloat);
  default:
    std::printf("Unallowable format=%.2s in file=%s for filter tap load\n", im.head.format, im.path.c_str());
    return 0;
  }
}

int load_coef_image(QUBSTRUCT* p, int port, uint32_t flags, device::fw::Image& im) {
  const int option = int(flags >> hw::kLoadOptionShift) & 0xFF;
  const int32_t sub = int32_t(flags >> hw::kLoadSubShift) & 0xFF;
  const int pmi = port / 10, cpi = port % 10;
  const int count = im.bytes / 4;
  const int banks = (option & 2) ? ((option & 4) ? 8 : 4) : 1;
  const int per = std::max(1, count / banks);
  std::vector<int32_t> words(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    float v;
    std::memcpy(&v, im.buf.data() + 4 * i, 4);
    if ((option & 1) && i % 2 == 0) v = -v;
    const int index = (option & 2) ? i % per : i;
    words[size_t(i)] = int32_t(r2lc(hw::kCoefBits, double(v))) | index;
  }
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "Loading COEF of %d taps into pmi=%d cpi=%d addr=%08x\n", count, pmi, cpi, unsigned(sub));
  if (pmi == 5 || pmi == 6) {
    for (int32_t w : words) qub_setcorel(p, port, sub, w);
  } else {
    qub_wpm(p, pmi, int32_t(uint32_t(sub) | core_addr(cpi) | 1), words.data(), count * 4, 1);
  }
  return count;
}

int load_lut_image(QUBSTRUCT* p, int port, device::fw::Image& im) {
  const int pmi = port / 10, k = port % 10;
  int bank = 0, core = k;
  if (k >= 5) {
    bank = (k - 1) / 2 - 1;
    core = k - 2;
  }
  const uint32_t tadr = uint32_t(bank) << 8 | core_addr(core);
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "Loading LUT of %d bytes into port=%d pmi=%d tadr=%08x\n", im.bytes, port, pmi, tadr);
  qub_wpm(p, pmi, int32_t(tadr | hw::kLutData), im.buf.data(), im.bytes, 1);
  qub_wpb(p, pmi, int32_t(tadr | hw::kLutFlags), device::fw::keyword_int(im.head, "FLAGS", -1));
  return im.bytes;
}

int load_data_file(QUBSTRUCT* p, const char* name, int flags) {
  if (!qor::device::good_magic(p)) return qub_badmagic(p);
  if (name == nullptr) {
    std::printf("Err: qub_loadfile without a file name\n");
    return -1;
  }
  const uint32_t f = uint32_t(flags);
  device::fw::Image im;
  if (device::fw::read_image(p, name, f, im) < 0) return -1;
  int port = int(f & 0xFF);
  if (port == hw::kLoadPortAny) port = -1;
  if (port == hw::kLoadPortCheck) return int32_t(im.crc);
  switch (f & hw::kLoadKindMask) {
  case hw::kLoadFilter: return load_filter_image(p, port, im);
  case hw::kLoadCoef: return load_coef_image(p, port, f, im);
  case hw::kLoadLut: return load_lut_image(p, port, im);
  default: std::printf("Unsupported loadfile flags=%08x on file=%s\n", unsigned(flags), im.path.c_str()); return 0;
  }
}

} // namespace qor::tune
