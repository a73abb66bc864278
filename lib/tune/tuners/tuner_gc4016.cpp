// GC4016 quad down-converter chips: the channels of one tuner port
// programmed through chip register writes (card command 16) and reads
// (card command 17) at the chip's register address; channel registers sit
// on pages chosen through the page register. Also the register dump.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bus/pmbus.h"
#include "device/cardport.h"
#include "hw/commands.h"
#include "hw/memory.h"
#include "hw/tuner_hw.h"
#include "tune/tuners/bank.h"
#include "tune/tuners/filter.h"
#include "tune/tuners/tuner_chip.h"
#include "tune/tuners/tuners.h"

namespace hw = qor::hw;

namespace {

// Default filters: the first half of a symmetric set, centre last. The wide
// variants serve one channel per chip.
constexpr int32_t kGcfir[11] = {5, -8, -172, -192, 806, 1493, -1889, -6182, 1085, 21109, 32767};
constexpr int32_t kGcfirw[11] = {47, -102, -1184, -1274, 1487, 3243, -1798, -7760, 15, 20939, 32767};
constexpr int32_t kGpfir[32] = {31,   136,   208,  107,  -123, -181,  69,    277,   46,    -353, -235,
                                358,  483,   -246, -750, -24,  967,   470,   -1046, -1081, 884,  1817,
                                -360, -2608, -689, 3365, 2594, -3992, -6527, 4407,  23277, 32767};
constexpr int32_t kGpfirw[32] = {-32,  -234, 98,    -24,  -74,  165,   -199, 138,   13,   -198, 329,
                                 -323, 149,  145,   -437, 577,  -456,  73,   445,   -867, 955,  -576,
                                 -213, 1138, -1778, 1706, -659, -1331, 3909, -6474, 8360, 32767};

// One GC4016 chip (or a broadcast to several) at register address tadr.
// A card that stops answering ends the sequence: later writes are skipped.
struct Chip {
  QUBSTRUCT* p;
  uint32_t tadr;
  mutable bool dead = false;
  void wr(uint32_t reg, uint32_t value, int bytes = 1) const { cmd(hw::kCmdNodeWrite, reg, value, bytes); }
  uint32_t rd(uint32_t reg, int bytes = 1) const { return cmd(hw::kCmdNodeRead, reg, 0, bytes); }
  uint32_t cmd(int fn, uint32_t reg, uint32_t value, int bytes) const {
    if (dead) return 0;
    const uint32_t a = uint32_t(qub_acmd(p, fn, int32_t(tadr | reg), int32_t(value), bytes));
    if (a == hw::kAnswerTimeout) {
      dead = true;
      std::printf("Err: GC4016 Tuner chip at %08x not answering\n", tadr);
      return 0;
    }
    return a;
  }
  int result(int r) const { return dead ? -1 : r; }
  void page(int n) const { wr(hw::kGcPage, uint32_t(n)); }
  // Taps to consecutive 16-bit tap registers of the current page.
  void taps(const int32_t* t, int n) const {
    for (int i = 0; i < n; ++i) wr(hw::kGcTaps + 2u * uint32_t(i), uint32_t(t[i]) & 0xFFFF, 2);
  }
};

// Which channels of a chip the port uses: all (-1), or the port's share of
// the four (four divided by the ports per chip) from its first.
struct Channels {
  int first = -1, count = hw::kGcChannels;
  bool has(int c) const { return first < 0 || (c >= first && c < first + count); }
};

bool opt(const QUBSTRUCT* p, uint32_t bit) { return (p->topts & bit) != 0; }

// A step's answer when the programming goes on; any other value is the result.
constexpr int kGoOn = INT_MIN;

// One programming of the GC4016 channels of a tuner port: the call's values
// and what the steps work out from them, in the order the steps run.
struct GcCtx : qor::tune::TuneCall {
  // What the call changes.
  bool quiet = false, fchange = false, dchange = false, gchange = false;
  int change = 0;
  int cpc = 0;
  // The port: PM, tuner port number, chip and its channels; a bank port's
  // sub-port and stage.
  int pm = 0, num = 0, chip = 0;
  Channels ch;
  bool bank = false, stages = false, second = false;
  int sub = 0;
  Chip c{nullptr, 0};
  int divisor = 2;
  int ab = 0;
  uint32_t outreg = 0;
  // Decimation: the chip's decimation word and whether it touches a channel.
  int u = 0;
  bool itdec = false;
  uint32_t db0 = 0;
  // Gain: the CIC's shift and coarse gain, the fine gain word.
  int r = 0;
  uint32_t coarse = 0, fgb0 = 0;

  bool affected(int k) const { return !itdec || bank || ch.has(k); }
};

// What the call changes; a rate change needs nothing. The channels per
// chip a GC4016 tuner can run.
int check_call(GcCtx& g) {
  QUBSTRUCT* p = g.p;
  const int flags = g.flags;
  if (p == nullptr) return -1;
  if (flags & hw::kTuneRate) return 0;
  g.quiet = (flags & hw::kTuneQuiet) != 0;
  g.change = flags & (hw::kTuneFreq | hw::kTuneDec | hw::kTuneGain | hw::kTuneLight);
  g.fchange = (flags & hw::kTuneFreq) != 0;
  g.dchange = (flags & (hw::kTuneDec | hw::kTuneLight)) != 0;
  g.gchange = (flags & hw::kTuneGain) != 0;
  g.cpc = p->cpc;
  if (g.cpc != 1 && g.cpc != 2 && g.cpc != 4) {
    std::printf("Err: GC4016 Tuner with %d channels per chip\n", g.cpc);
    return -1;
  }
  return kGoOn;
}

// Port, PM, chip and channels.
int port_and_channels(GcCtx& g) {
  QUBSTRUCT* p = g.p;
  const int port = g.port;
  int& pm = g.pm;
  int& num = g.num;
  int& chip = g.chip;
  Channels& ch = g.ch;
  if (port == -1) {
    pm = p->pmsel;
  } else if (port == -2) {
    pm = 2;
  } else {
    num = port & 0xFFFF;
    pm = (port >> 16) & 0x7FFF;
    if (pm == 4) pm = 0; // the card itself
    if (num > 32) {
      num -= 32;
      pm = 2;
    }
  }
  // A tuner-bank port (PM x 10 + sub-port): its channels on all channels of
  // the sub-port's chip at once (the all-channels mark), or the chip channel
  // of the handle's bank index for a change.
  g.bank = opt(p, hw::kToptBank) && port > 0;
  const int sub = g.sub = num % 10;
  const bool stages = g.stages = p->fttm > 1;
  // A second-stage port: sub-port 4 of a bank, or off the bank a tuner port
  // above 16 (bank ports of PM 2 are 21-24: only sub-port 4 is a second
  // stage there too).
  g.second = stages && (g.bank ? sub == 4 : num > 16);
  if (g.bank) {
    pm = num / 10;
    if (g.change == 0) {
      chip = sub + (stages ? 12 : 8);
    } else {
      const int v = p->mci;
      int q;
      if (sub == 4) {
        q = index2port(p, v);
        if (q >= 0) q += 16;
        g.freq = 0.0;
      } else {
        g.freq += qor::tune::tuner_bank(p).offset;
        q = index2port(p, sub == 3 ? v : sub - 2 + 2 * v);
      }
      // One chip channel a bank channel: a port beyond the tables, or one
      // whose table entry is a group address of several chips, has none.
      if (q >= 1) {
        chip = port2chip(p, q);
        ch.first = port2chan(p, q);
        ch.count = 1;
      }
      if (q < 1 || chip < 1 || chip > p->tchips || ch.first < 0) {
        std::printf("Err: GC4016 TunerBank port=%d has no tuner for bank index=%d\n", port, v);
        return -1;
      }
    }
  } else if (g.change == 0) {
    chip = port < 0 ? 0 : num;
  } else {
    if (port < 0) {
      std::printf("Err: GC4016 Tuner change needs a tuner port, not %d\n", port);
      return -1;
    }
    chip = port2chip(p, num);
    ch.first = port2chan(p, num);
    ch.count = hw::kGcChannels / g.cpc;
    if (chip < 0 || ch.first < 0) return -1;
  }
  return kGoOn;
}

// Oversampling of the port's side (none on a second stage); a bank's stages
// run at its own decimations. Then the rates and the output format checked.
int rates_and_format(GcCtx& g) {
  QUBSTRUCT* p = g.p;
  const int o = g.second ? 1 : qor::tune::side_ovsr(p, g.num);
  if (g.bank && !g.quiet && g.stages) {
    const qor::tune::TunerBank tb = qor::tune::tuner_bank(p);
    g.dec = g.second ? tb.d2 : tb.d1;
  }
  qor::tune::ovsr_scale(p, o, g.rate, g.dec, g.gain, g.freq);
  if (g.rate >= p->tclk)
    std::printf("Err: GC4016 Tuner Input rate=%d Hz not supported with TCLK=%d Hz\n", g.rate, p->tclk);
  qor::tune::ovsr_check(p, "GC4016", o, g.rate);

  const int ab = g.ab = std::abs(g.bits);
  if (ab != 16 && ab != 32) {
    std::printf("Err: GC4016 Illegal output format bits=%d for CPC=%d\n", g.bits, g.cpc);
    return -1;
  }
  if (ab == 32 && !opt(p, hw::kToptItdec) && g.cpc != 1) {
    std::printf("Err: GC4016 32-bit Output mode requires ITDEC or CPC=1\n");
    return -1;
  }
  if (opt(p, hw::kToptResamp) && g.bits >= 0 && !g.quiet) {
    std::printf("Err: GC4016 Port=%d Bits=%d Resampler only supported with complex output data\n", g.port, g.bits);
    return -1;
  }
  return kGoOn;
}

// A quiet call first puts the chip's global, output and resampler
// registers into their rest state.
void quiet_init(const GcCtx& g) {
  const Chip& c = g.c;
  c.wr(hw::kGcGr, 0xF8);
  c.wr(hw::kGcGs, 0);
  c.wr(hw::kGcSync, 0);
  c.wr(hw::kGcCb0, 0xFF);
  c.wr(hw::kGcCb1, 0xFF);
  c.page(hw::kGcOutPage);
  const uint32_t out[][2] = {{0x10, 0x7D}, {0x11, 0}, {0x12, 0x4B}, {0x13, 0}, {0x14, 1}, {0x15, 0}, {0x16, 0}};
  for (const auto& w : out) c.wr(w[0], w[1]);
  c.wr(hw::kGcTag, 0x33221100, 4);
  c.wr(0x1C, 0);
  c.page(hw::kGcResCtlPage);
  const uint32_t res[][2] = {{0x10, 3}, {0x12, 0}, {0x13, 0x15}, {0x14, 0xE4}, {0x15, 0}, {0x16, 0}, {0x17, 0xE4}};
  for (const auto& w : res) c.wr(w[0], w[1]);
  c.wr(g.outreg, 0x1F);
}

// Frequency: the NCO word of each channel, the chip synchronised; a
// frequency change ends here.
int frequency(const GcCtx& g) {
  const Chip& c = g.c;
  if (!(g.freq >= -1.0 && g.freq <= 2.0)) {
    std::printf("Err: Tuner Freq %f out of range [-1,2]\n", g.freq);
    return -1;
  }
  const uint32_t word = uint32_t(int64_t((g.freq + 2.0) * 2147483648.0 + 0.499999));
  for (int k = 0; k < hw::kGcChannels; ++k) {
    if (!g.ch.has(k)) continue;
    c.page(16 * k + hw::kGcNcoPage);
    c.wr(hw::kGcFreq, word, 4);
  }
  if (g.cpc != 4) {
    c.wr(hw::kGcSync, 0xC0);
    udelay(10000);
    c.wr(hw::kGcSync, 0);
  }
  if (g.fchange) return c.result(0);
  return kGoOn;
}

// Decimation: the decimation word of the affected channels, written with
// the channels held while a decimation change takes effect.
int decimation(GcCtx& g) {
  QUBSTRUCT* p = g.p;
  const Chip& c = g.c;
  const int cpc = g.cpc;
  const int lo = 4 * cpc, hi = 2048 * cpc;
  if (g.dec < lo || g.dec > hi) {
    std::printf("Err: Tuner dec=%d out of range [%d-%d]\n", g.dec, lo, hi);
    return -2;
  }
  int u = 4 * g.dec / g.divisor;
  if (u % 4 != 0) {
    u -= u % 4;
    std::printf("Warn: Tuner decimation rounded to %d\n", g.divisor * u / 4);
  }
  g.u = u;
  if (opt(p, hw::kToptResamp)) {
    c.page(hw::kGcResCtlPage);
    p->tnres = int32_t(c.rd(hw::kGcNmult) & 0x3F) + 1;
  } else {
    p->tnres = 7;
  }
  g.itdec = opt(p, hw::kToptItdec);
  g.db0 = uint32_t(u / cpc - 1) | 0x7000;

  if (!g.gchange) {
    uint32_t saved[hw::kGcChannels] = {};
    if (g.dchange) {
      for (int k = 0; k < hw::kGcChannels; ++k) {
        if (!g.affected(k)) continue;
        c.page(16 * k + hw::kGcCtlPage);
        saved[k] = c.rd(hw::kGcDs);
        c.wr(hw::kGcDs, 0x44);
      }
      c.wr(hw::kGcSync, 0xC0);
    }
    for (int k = 0; k < hw::kGcChannels; ++k) {
      if (!g.affected(k)) continue;
      c.page(16 * k + hw::kGcCtlPage);
      c.wr(hw::kGcDb0, g.db0, 2);
    }
    if (g.dchange) {
      udelay(10000);
      c.wr(hw::kGcSync, 0);
      for (int k = 0; k < hw::kGcChannels; ++k) {
        if (!g.affected(k)) continue;
        c.page(16 * k + hw::kGcCtlPage);
        c.wr(hw::kGcDs, saved[k] & 0xFF);
      }
    }
  }
  return kGoOn;
}

// Gain: coarse and fine gain of the CIC, the filter gains taken out. A gain
// change, and a decimation change without interleaved formats, end here.
int cic_gain(GcCtx& g) {
  QUBSTRUCT* p = g.p;
  const Chip& c = g.c;
  const int cpc = g.cpc, gain = g.gain;
  const int d = cpc == 1 ? 2 * g.u : g.u;
  const int r = g.r = d < 3101 ? 4 : 3;
  const int z = std::min(47, std::max(0, int((62 - r) - 5.0 * std::log2(d / 4.0))));
  const int cg = gain > 11 ? std::min(7, (gain - 6) / 6) : 0;
  const uint32_t coarse = g.coarse = uint32_t((z / 6) << 3 | z % 6);
  double a = opt(p, hw::kToptUcfir) ? p->cfirgain : (cpc == 1 ? 0.9154 : 0.989944);
  a *= opt(p, hw::kToptUfilt) ? p->pfirgain : (cpc == 1 ? 0.632 : 1.149429);
  if (opt(p, hw::kToptResamp)) a *= p->resgain;
  // The first stage of a bank of two or more stages: its own filter gain.
  if (g.bank && g.stages && g.sub != 4) a = hw::kGcBankStageGain;
  double fine =
      std::pow(2.0, gain / 6.0) * 1024.0 * (2.0 / a) / (std::pow(2.0, z - 62 + r + cg) * std::pow(d / 4.0, 5));
  // The fine gain register holds 14 bits: larger values are clamped.
  const uint32_t fgb0 = g.fgb0 = !(fine > 0.0) ? 0u : fine >= double(0x3FFF) ? 0x3FFFu : uint32_t(fine);
  for (int k = 0; k < hw::kGcChannels; ++k) {
    if (!g.affected(k)) continue;
    c.page(16 * k + hw::kGcCtlPage);
    c.wr(hw::kGcCsc, coarse | 0x40);
    c.wr(hw::kGcFgb0, fgb0, 2);
    c.wr(hw::kGcCfir, uint32_t(cg << 4) | ((cpc == 1 && g.bits >= 0 && k % 2 == 0) ? 2u : 0u));
    c.wr(hw::kGcCr, uint32_t(r | 8));
  }
  if (g.gchange) return c.result(0);
  if (g.dchange && !opt(p, hw::kToptItcpc) && !opt(p, hw::kToptItfmt)) return c.result(0);
  return kGoOn;
}

// Output form: width, tags and routing of the output stage.
void output_form(const GcCtx& g) {
  QUBSTRUCT* p = g.p;
  const Chip& c = g.c;
  const int cpc = g.cpc, ab = g.ab;
  c.wr(g.outreg, ab == 32 ? 0xE0 : 0x60);
  if (p->isY5) {
    int32_t w = std::abs(int8_t(p->mbits)) == 8 ? 1 : 0;
    qub_wpm(p, g.pm, int32_t(((c.tadr >> 6) & 0xC) | hw::kGcPmWidthWord), &w, 4, 0);
  }
  c.page(hw::kGcOutPage);
  c.wr(0x11, (g.itdec && ab == 16) ? 8 : 0);
  const uint32_t tag = cpc == 1 ? 0u : cpc == 2 ? 0x22002200u : 0x33221100u;
  const uint32_t route = cpc == 1 ? 0u : cpc == 2 ? 0x50u : 0xE4u;
  c.wr(0x14, ab == 32 ? 8 : 1);
  c.wr(hw::kGcTag, tag, 4);
  c.page(hw::kGcResCtlPage);
  c.wr(0x10, uint32_t(cpc - 1));
  c.wr(hw::kGcFsr, ab == 32 ? (g.itdec ? 0x75u : 0x35u) : (g.itdec ? 5u : 0x15u));
  c.wr(0x14, route);
}

// Resampler: the default file when the chip asks for taps, else bypassed.
void resampler(const GcCtx& g) {
  QUBSTRUCT* p = g.p;
  const Chip& c = g.c;
  if (opt(p, hw::kToptResamp) && !g.quiet) {
    if (!opt(p, hw::kToptUrfir) && (c.rd(hw::kGcNmult) & 0x40) != 0) {
      const int nd = qub_getintflagdef(p, "NDELAY", 32);
      const char* name = nd == 64 ? "res_8x64_80" : nd == 16 ? "res_19x16_80" : "res_15x32_80";
      int code = g.port < 0 ? 3 : 2 - (g.num & 1);
      if (g.pm > 0) code += 100 + 10 * g.pm;
      qor::tune::load_data_file(p, name, LOAD_FILTER | (code & 0xFF));
    }
  } else {
    c.wr(hw::kGcNmult, 0x46);
    c.page(hw::kGcRatioPage);
    for (int k = 0; k < hw::kGcChannels; ++k) c.wr(0x10 + 4u * uint32_t(k), 0x4000000, 4);
    bool first = true;
    for (int pg = hw::kGcResTapPage; pg <= hw::kGcResTapLast; pg += 2) {
      c.page(pg);
      for (uint32_t reg : {0x10u, 0x14u, 0x18u, 0x1Cu}) {
        c.wr(reg, first ? 0x400 : 0, 4);
        first = false;
      }
    }
  }
}

// Channel set-up: input and filter modes, phase, default filters, and the
// channel started.
void channel_setup(const GcCtx& g) {
  QUBSTRUCT* p = g.p;
  const Chip& c = g.c;
  const int cpc = g.cpc;
  const bool some = g.change != 0 && (opt(p, hw::kToptItcpc) || opt(p, hw::kToptItfmt)) && !opt(p, hw::kToptItcpc);
  const bool complex = g.bits < 0;
  const int32_t* cfir = cpc == 1 ? kGcfirw : kGcfir;
  const int32_t* pfir = cpc == 1 ? kGpfirw : kGpfir;
  for (int k = 0; k < hw::kGcChannels; ++k) {
    if (some && !g.ch.has(k)) continue;
    c.page(16 * k + hw::kGcCtlPage);
    uint32_t iq = 0, pf = 0;
    if (cpc == 4) {
      c.wr(hw::kGcFs, 0x77);
      iq = complex ? 0 : 6;
      pf = complex ? 0 : 4;
    } else {
      c.wr(hw::kGcFs, 0x47);
      const uint32_t v = (k % 2 == 0) ? 0x30 : 0x50;
      if (complex) {
        iq = v;
        pf = (cpc == 1 && k < 2) ? 2 : v;
      } else if (cpc == 2) {
        iq = (k % 2 == 0) ? (v | 5) : (v | 10);
        pf = (k % 2 == 0) ? 2 : 0;
      } else {
        iq = (k == 1 || k == 2) ? (v | 0xF) : v;
        pf = k < 2 ? 2 : 0;
      }
    }
    c.wr(hw::kGcIq, iq);
    c.wr(hw::kGcPfir, pf);
    c.page(16 * k + hw::kGcNcoPage);
    c.wr(hw::kGcPha, cpc == 4 ? 0u : uint32_t(k & 1) << 14, 2);
    if (!opt(p, hw::kToptUcfir)) {
      c.page(16 * k + hw::kGcCfirPage);
      c.taps(cfir, 8);
      c.page(16 * k + hw::kGcCfirPage + 2);
      c.taps(cfir + 8, 3);
    }
    if (!opt(p, hw::kToptUfilt)) {
      for (int q = 0; q < 4; ++q) {
        c.page(16 * k + hw::kGcPfirPage + 2 * q);
        c.taps(pfir + 8 * q, 8);
      }
    }
    c.page(16 * k + hw::kGcCtlPage);
    c.wr(hw::kGcNs, opt(p, hw::kToptDsync) ? 0x72 : 0x22);
    c.wr(hw::kGcZp, 0x20);
    c.wr(hw::kGcDs, 0x77);
    const uint32_t inp = p->type == 4 ? 0x10 : 0x11;
    if (g.itdec && !g.bank) {
      c.wr(hw::kGcInp, inp);
    } else {
      c.wr(hw::kGcDb0, g.db0, 2);
      c.wr(hw::kGcCsc, g.coarse | 0x40);
      c.wr(hw::kGcInp, inp);
      c.wr(hw::kGcFgb0, g.fgb0, 2);
    }
    c.wr(hw::kGcCr, g.quiet ? 0x8C : uint32_t(g.r | 8));
  }
}

// Start the chip, and on older cards pulse the side's synchronisation.
int start_chip(const GcCtx& g) {
  QUBSTRUCT* p = g.p;
  const Chip& c = g.c;
  c.wr(hw::kGcGr, g.quiet ? 0xF8 : 8);
  if (!p->isY5) {
    const int k = 2 - (g.num & 1);
    const uint32_t at = (p->cbase | hw::kSideCfg) + uint32_t(k);
    const int32_t w = qub_acmd(p, hw::kCmdRead, int32_t(at), 0, 0);
    qub_acmd(p, hw::kCmdSideStart, k, w | 4, 0);
    udelay(10000);
    qub_acmd(p, hw::kCmdSideStart, k, w, 0);
  }
  return c.result(0);
}

} // namespace

extern "C" {

int qub_tuner_gc4016(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags) {
  GcCtx g;
  static_cast<qor::tune::TuneCall&>(g) = {p, port, bits, rate, dec, gain, freq, flags};
  for (auto step : {check_call, port_and_channels})
    if (const int r = step(g); r != kGoOn) return r;
  g.c = Chip{p, uint32_t(chip2tadr(p, g.chip, g.pm))};
  g.divisor = opt(p, hw::kToptPfir4) ? 4 : 2;
  if (const int r = rates_and_format(g); r != kGoOn) return r;

  qor::CardLock lock(p);
  g.outreg = p->type == 4 ? hw::kGcOutRegType4 : hw::kGcOutReg;
  if (g.quiet) quiet_init(g);
  if (g.fchange || g.change == 0)
    if (const int r = frequency(g); r != kGoOn) return r;
  for (auto step : {decimation, cic_gain})
    if (const int r = step(g); r != kGoOn) return r;
  output_form(g);
  resampler(g);
  channel_setup(g);
  return start_chip(g);
}

int qub_dump_gc4016(QUBSTRUCT* p, int port) {
  if (p == nullptr) return -1;
  int num = port, pm = port2pmi(p, &num);
  const int chip = port2chip(p, num), chan = port2chan(p, num);
  if (chip < 0 || chan < 0 || chan >= hw::kGcChannels) return -1;
  const Chip c{p, uint32_t(chip2tadr(p, chip, pm))};
  qor::CardLock lock(p);
  std::printf("GC4016 PM=%d Port=%d Chip=%d Tadr=%08x Channel=%d Parameters:\n", pm, port, chip, c.tadr, chan);
  struct Reg {
    const char* name;
    int page; // -1 global
    uint32_t reg;
    int bytes;
  };
  const int cp = 16 * chan + hw::kGcCtlPage, np = 16 * chan + hw::kGcNcoPage;
  const Reg regs[] = {
      {"GC4016_GR", -1, hw::kGcGr, 1},
      {"GC4016_CHK", -1, hw::kGcChk, 1},
      {"GC4016_GS", -1, hw::kGcGs, 1},
      {"GC4016_CB0", -1, hw::kGcCb0, 2},
      {"GC4016_CR", cp, hw::kGcCr, 1},
      {"GC4016_FS", cp, hw::kGcFs, 1},
      {"GC4016_NS", cp, hw::kGcNs, 1},
      {"GC4016_ZP", cp, hw::kGcZp, 1},
      {"GC4016_DS", cp, hw::kGcDs, 1},
      {"GC4016_DB0", cp, hw::kGcDb0, 2},
      {"GC4016_CSC", cp, hw::kGcCsc, 1},
      {"GC4016_IQ", cp, hw::kGcIq, 1},
      {"GC4016_CFIR", cp, hw::kGcCfir, 1},
      {"GC4016_PFIR", cp, hw::kGcPfir, 1},
      {"GC4016_INP", cp, hw::kGcInp, 1},
      {"GC4016_FGB0", cp, hw::kGcFgb0, 2},
      {"GC4016_PHA", np, hw::kGcPha, 2},
      {"GC4016_FREQ", np, hw::kGcFreq, 4},
      {"GC4016_NMULT", hw::kGcResCtlPage, hw::kGcNmult, 1},
      {"GC4016_FSR", hw::kGcResCtlPage, hw::kGcFsr, 1},
      {"GC4016_RATIO", hw::kGcRatioPage, 0x10 + 4u * uint32_t(chan), 4},
      {"GC4016_TAG", hw::kGcOutPage, hw::kGcTag, 4},
  };
  for (const Reg& r : regs) {
    if (r.page >= 0) c.page(r.page);
    qor::tune::print_reg(r.name, c.rd(r.reg, r.bytes), r.bytes);
  }
  return 1;
}

} // extern "C"
