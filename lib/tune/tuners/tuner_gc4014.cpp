// GC4014 four-channel down-converter chips of card type 12: one port's
// channel through chip register writes (card command 16) at the chip's
// register address, channel registers on the page register 0xD selects;
// and the register dump.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "device/cardport.h"
#include "hw/commands.h"
#include "hw/memory.h"
#include "hw/tuner_hw.h"
#include "tune/tuners/tuner_chip.h"
#include "tune/tuners/tuners.h"

namespace hw = qor::hw;

namespace {

// Programs one channel of a chip, or the whole chip when no change bit is set, and prints its
// registers. Frequency, decimation and gain are worked out in that order and a change returns
// early; a full call goes on to the common registers, the four channel pages and a start pulse on
// the port's side. The page register is state these accesses share, so the page is selected ahead
// of the channel registers and the card lock is held throughout.
bool opt(const QUBSTRUCT* p, uint32_t bit) { return (p->topts & bit) != 0; }

struct Chip {
  QUBSTRUCT* p;
  uint32_t tadr;
  void wr(uint32_t reg, uint32_t v, int bytes = 1) const {
    qub_acmd(p, hw::kCmdNodeWrite, int32_t(tadr | reg), int32_t(v), bytes);
  }
  uint32_t rd(uint32_t reg, int bytes = 1) const {
    return uint32_t(qub_acmd(p, hw::kCmdNodeRead, int32_t(tadr | reg), 0, bytes));
  }
};

} // namespace

extern "C" {

int qub_tuner_gc4014(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags) {
  using namespace hw;
  if (p == nullptr) return -1;
  if (flags & kTuneRate) return 0;
  const bool quiet = (flags & kTuneQuiet) != 0;
  const int change = flags & (kTuneFreq | kTuneDec | kTuneGain | kTuneLight);
  const int num = port < 0 ? 0 : port;
  const int o = qor::tune::side_ovsr(p, num);
  qor::tune::ovsr_scale(p, o, rate, dec, gain, freq);
  // Must follow the scaling: with the oversampling on the port's side, rate is already divided by
  // o, so the product is about the incoming rate.
  qor::tune::ovsr_check(p, "GC4014", o, rate);

  const int cpc = std::max(1, int(p->cpc));
  // A full programming names the chip itself in the low 16 bits (the port
  // set-up puts the PM, or 4, above it).
  int chip = num & 0xFFFF, ch = 0;
  if (change != 0) {
    chip = port2chip(p, num);
    ch = port2chan(p, num);
    if (chip < 0 || ch < 0) return -1;
  }
  const int u = cpc == 1 ? 0 : (cpc == 2 && ch != 0) ? 1 : ch;
  // The page register also holds these filter bits, so each page write repeats them: with both
  // options set w is 0x70, and channel 2 is selected by 0x76.
  const uint32_t w = (opt(p, kToptNcfir) ? 80u : 64u) + (opt(p, kToptPfir4) ? 0x20u : 0u);
  const int divisor = opt(p, kToptPfir4) ? 4 : 2;
  const Chip c{p, uint32_t(chip2tadr(p, chip, 0))};

  qor::CardLock lock(p);
  if (quiet) {
    c.wr(kG4Bc, 0);
    for (uint32_t m = 0; m < 4; ++m) {
      c.wr(kG4Pm, w | (m + 4));
      c.wr(kG4Cc, 0x80);
    }
    return 0;
  }
  if (std::abs(bits) != 16) {
    std::printf("Err: GC4014 Illegal output format bits\n");
    return -1;
  }
  c.wr(kG4Pm, w | uint32_t(u + 4));
  if ((flags & kTuneFreq) || change == 0) {
    if (!(freq >= -1.0 && freq <= 2.0)) {
      std::printf("Err: Tuner Freq %f out of range [-1,2]\n", freq);
      return -1;
    }
    // The added 2.0 keeps the value positive and drops out of the low 32 bits: 0.5 gives
    // 0x140000000, stored as 0x40000000, and -0.5 gives 0xC0000000.
    uint32_t n = uint32_t(int64_t((freq + 2.0) * 2147483648.0 + 0.499999));
    if (bits < 0) n = 0u - n;
    c.wr(kG4Freq, n, 4);
    if (flags & kTuneFreq) return 0;
  }
  const int lo = std::max(16, 8 * cpc);
  if (dec < lo || dec > 32768) {
    std::printf("Err: Tuner dec=%d out of range [%d-%d]\n", dec, lo, 32768);
    return -2;
  }
  int d4 = 4 * dec / divisor;
  // Rounds down to a whole n: dec 17 with divisor 2 gives 34, cut to 32, so n is 8 and the
  // decimation 16.
  if (d4 % 4 != 0) {
    d4 -= d4 % 4;
    std::printf("Warn: Tuner decimation rounded to %d\n", divisor * d4 / 4);
  }
  const int n = d4 / 4;
  // The shift offsets the n^4 growth and leaves cic above 0.5 and at most 1: n = 8 gives g 44 and
  // cic 1, n = 10 gives 42 and 0.61.
  const int g = std::max(0, int(56.0 - 4.0 * std::log2(double(n))));
  const double cic = std::pow(double(n), 4) * std::pow(2.0, g - 56);
  // A gain change leaves these registers alone but still needs the decimation in use passed in,
  // because the fine gain divides by cic.
  if (!(flags & kTuneGain)) {
    c.wr(kG4Db0, uint32_t(n - 1), 2);
    c.wr(kG4Sc, uint32_t(g % 6) | uint32_t(g / 6) << 4);
  }
  const int q = std::min(59, gain);
  // Coarse steps of 6 dB, the rest in the fine gain: 20 dB with cic 1 gives r = 3 and gw = 80.
  // Past r = 7 the fine gain grows until it is held at 255.
  const int r = std::max(0, std::min(7, q / 6));
  const double gw = std::pow(2.0, (q - 6.0 * r) / 6.0) * 64.0 / cic;
  c.wr(kG4Gain, gw >= 255.0 ? 255u : gw > 0.0 ? uint32_t(gw) : 0u);
  const uint32_t i = uint32_t(r) << 4;
  const bool two = p->type != 11 && (opt(p, kToptTalt1) || u % 2 == 0);
  if (change != 0) {
    c.wr(kG4Cc, i + (two ? 2 : 1));
    return 0;
  }
  const uint32_t dm = uint32_t(bits >= 0) | 0x90 | (opt(p, kToptUfilt) ? 2u : 0u);
  c.wr(kG4Sm, 1);
  c.wr(kG4Dm, dm);
  c.wr(kG4Cg, 0);
  c.wr(kG4Of, 1);
  c.wr(kG4Om, cpc == 1 ? 0 : cpc == 2 ? 4 : 8);
  c.wr(kG4Bc, 64);
  c.wr(kG4Cfc, 85);
  c.wr(kG4Cb0, 0xFFFF, 2);
  c.wr(kG4Tm, 0);
  c.wr(kG4Stat, 0);
  for (int m = 0; m < 4; ++m) {
    c.wr(kG4Pm, w | uint32_t(m + 4));
    c.wr(kG4Pha, 0, 2);
    // Channels from cpc up get bit 7, the bit a quiet call sets on all four; i is at most 0x70, so
    // the sum cannot carry.
    c.wr(kG4Cc, (m < cpc ? i : i + 128) | (two ? 2u : 1u));
    c.wr(kG4Cs, 95);
  }
  c.wr(kG4Sm, 3);
  const int k = 2 - (num & 1);
  const uint32_t at = (p->cbase | kSideCfg) + uint32_t(k);
  // Read first so that the pulse changes bit 2 alone and the side gets its earlier word back
  // afterwards.
  const int32_t word = qub_acmd(p, kCmdRead, int32_t(at), 0, 0);
  qub_acmd(p, kCmdSideStart, k, word | 4, 0);
  c.wr(kG4Dm, 0x80);
  udelay(10000);
  c.wr(kG4Dm, dm);
  qub_acmd(p, kCmdSideStart, k, word, 0);
  c.wr(kG4Sm, 1);
  return 0;
}

int qub_dump_gc4014(QUBSTRUCT* p, int port) {
  using namespace hw;
  if (p == nullptr) return -1;
  const int chip = port2chip(p, port), ch = port2chan(p, port);
  if (chip < 0 || ch < 0) return -1;
  const Chip c{p, uint32_t(chip2tadr(p, chip, 0))};
  qor::CardLock lock(p);
  std::printf("GC4014 Port=%d Chip=%d Channel=%d Parameters:\n", port, chip, ch);
  struct Reg {
    const char* name;
    uint32_t reg;
    int bytes;
  };
  static const Reg kRegs[] = {
      {"GC4014_SM", kG4Sm, 1},     {"GC4014_DM", kG4Dm, 1},   {"GC4014_DB0", kG4Db0, 2},   {"GC4014_SC", kG4Sc, 1},
      {"GC4014_CG", kG4Cg, 1},     {"GC4014_OF", kG4Of, 1},   {"GC4014_OM", kG4Om, 1},     {"GC4014_BC", kG4Bc, 1},
      {"GC4014_CFC", kG4Cfc, 1},   {"GC4014_CB0", kG4Cb0, 2}, {"GC4014_TM", kG4Tm, 1},     {"GC4014_PM", kG4Pm, 1},
      {"GC4014_STAT", kG4Stat, 1}, {"GC4014_CHK", kG4Chk, 1}, {"GC4014_FREQ", kG4Freq, 4}, {"GC4014_PHA", kG4Pha, 2},
      {"GC4014_GAIN", kG4Gain, 1}, {"GC4014_CC", kG4Cc, 1},   {"GC4014_CS", kG4Cs, 1},
  };
  const uint32_t w = (opt(p, kToptNcfir) ? 80u : 64u) + (opt(p, kToptPfir4) ? 0x20u : 0u);
  // The dump writes this register, so the GC4014_PM line shows the page chosen here, not the one
  // selected before the call.
  c.wr(kG4Pm, w | uint32_t(ch + 4));
  for (const Reg& r : kRegs) {
    qor::tune::print_reg(r.name, c.rd(r.reg, r.bytes), r.bytes);
  }
  return 1;
}

} // extern "C"
