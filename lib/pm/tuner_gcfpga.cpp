// FPGA tuner cores (tuner kind 4): one channel of a core programmed on the
// processor-module bus of its PM (node 0 for the card's own cores). The
// programmer finds the core address of the port, checks the core signature,
// maps oversampling and pre-decimation, loads default or host-designed
// filters and writes the NCO, decimation, gain, ratio and control registers
// in a fixed order under the card lock. Also the register dump.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bus/pmbus.h"
#include "device/cardport.h"
#include "device/interim.h"
#include "hw/tuner_hw.h"
#include "part/filter_design.h"
#include "pm/pm.h"
#include "pm/upcalls.h"

namespace hw = qor::hw;

namespace {

bool opt(const QUBSTRUCT* p, uint32_t bit) { return (p->topts & bit) != 0; }

// Character n (0 first) of the card's FPGA design signature.
char dsig_char(const QUBSTRUCT* p, int n) { return char((uint32_t(p->dsig) >> (8 * n)) & 0xFF); }

// The clock a tuner core runs on: the core's own, else the handle's.
int64_t core_clock(const QUBSTRUCT* p) { return p->ctclk > 0 ? p->ctclk : p->tclk; }

// One tuner core channel (or a broadcast) at core address tadr on bus node
// pm. A card that stops answering ends the sequence: later accesses are
// skipped and the programmer fails.
struct Core {
  QUBSTRUCT* p;
  int pm;
  uint32_t tadr;
  mutable bool dead = false;
  void wr(uint32_t reg, uint32_t v) const { wr_at(tadr | reg, v); }
  void wr_at(uint32_t a, uint32_t v) const {
    if (dead) return;
    qub_wpb(p, pm, int32_t(a), int32_t(v));
    check();
  }
  uint32_t rd(uint32_t reg) const {
    if (dead) return 0;
    const uint32_t v = uint32_t(qub_rpb(p, pm, int32_t(tadr | reg)));
    check();
    return v;
  }
  void check() const {
    if (p->state > 0) return;
    dead = true;
    std::printf("Err: GCFPGA Tuner core at %08x not answering\n", tadr);
  }
};

// Where a port's core sits: PM bus node, core address, chip and channel.
struct Place {
  int pm = 0, chip = 0, chan = 0, num = 0;
  uint32_t tadr = 0;
  bool card = true;  // the card's own cores (not a PM)
};

// The core address of a port outside a tuner bank; false (reported) when
// the port has none.
bool place_of(QUBSTRUCT* p, int port, int idx, Place& at) {
  at.num = port;
  if ((port >> 16) == 4) {
    at.tadr = (idx == 2 ? hw::kCardCoreEven : hw::kCardCoreOdd) | hw::kGfAllChans;
    at.chip = idx;
    at.chan = -1;
    at.num = port & 0xFF;
    return true;
  }
  if (port > 0xFFFF) {
    const int pm = port >> 16;
    const int32_t a = chip2tadr(p, idx, pm);
    if (a == -1) return false;
    at.pm = pm;
    at.card = false;
    at.chip = idx;
    at.chan = -1;
    at.tadr = uint32_t(a) | hw::kGfAllChans;
    at.num = (port & 0xFF) + 32 * (pm - 1);
    return true;
  }
  if (p->pmsel > 0) {
    int n = port;
    const int pm = port2pmi(p, &n);
    const int chip = port2chip(p, n), chan = port2chan(p, n);
    if (pm < 0 || chip < 0 || chan < 0) return false;
    const int32_t a = chip2tadr(p, chip, pm);
    if (a == -1) return false;
    at.pm = pm;
    at.card = false;
    at.chip = chip;
    at.chan = chan;
    at.tadr = uint32_t(a) + (uint32_t(chan) << hw::kGfChanShift);
    return true;
  }
  if (p->tcores34 == 0) {
    int size = 0;
    const int32_t* t = qor::pm::named_table("qub5tadrtbl", &size);
    const int i = port == 3 ? 0 : port;
    if (t == nullptr || i < 0 || i >= size) {
      std::printf("Err: GCFPGA Tuner port=%d has no core on this card\n", port);
      return false;
    }
    at.tadr = uint32_t(t[i]);
    at.chip = i;
    at.chan = 0;
    return true;
  }
  if (port < 1 || port > 64) {
    std::printf("Err: GCFPGA Tuner port=%d has no core on this card\n", port);
    return false;
  }
  at.chip = 2 - (port & 1);
  at.chan = (port - 1) >> 1;
  at.tadr = ((port & 1) ? hw::kCardCoreOdd : hw::kCardCoreEven) + (uint32_t(at.chan) << hw::kGfChanShift);
  return true;
}

// The core address of a tuner-bank channel. Port pm x 10 + k; the bank
// channel index v (the handle's) picks one channel, below 1 the channels of
// the sub-port at once. A change call of sub-port 4 (the second stage)
// tunes every channel to 0; other change calls add the bank's frequency
// offset. Stage is the core (chip) of the PM the channel sits in.
bool bank_place(QUBSTRUCT* p, int port, int idx, bool change, double& freq, Place& at, int& stage) {
  const int k = (port & 0xFF) % 10, pm = (port & 0xFF) / 10;
  int v = p->mci;
  if (change && k == 4) {
    freq = 0.0;
    v = -1;
  } else if (change) {
    freq += qor::pm::tuner_bank(p).offset;
  }
  const bool stages = p->fttm > 1;
  stage = stages ? (k == 4 ? 2 : 1) : idx;
  uint32_t part;
  bool both = false;
  if (v >= 1) {
    if (k == 3 && !stages) {
      part = uint32_t((v - 1) >> 1) << hw::kGfChanShift;
      stage = 2 - (v & 1);
    } else if (k > 2 || !stages) {
      part = uint32_t(v - 1) << hw::kGfChanShift;
    } else {
      part = uint32_t(2 * v + idx - 3) << hw::kGfChanShift;
    }
    // Channel selects from 0x40 up are the broadcast and option codes.
    if ((part >> hw::kGfChanShift) >= hw::kGfChanLimit) {
      std::printf("Err: GCFPGA TunerBank port=%d channel index=%d beyond the core's channels\n", port, v);
      return false;
    }
  } else if (stages && k == 1) {
    part = hw::kGfStage1;
  } else if (stages && k == 2) {
    part = hw::kGfStage2;
  } else {
    part = hw::kGfAllChans;
    // Sub-port 3 of a single-stage bank spreads its channels over both cores.
    both = k == 3 && !stages;
  }
  const int node = pm > 0 ? pm : std::max(0, int(p->pmsel));
  int32_t a = chip2tadr(p, stage, node);
  if (a == -1) return false;
  if (both) {
    const int32_t b = chip2tadr(p, 2, node);
    if (b == -1) return false;
    a = int32_t(uint32_t(a) | uint32_t(b));
  }
  at.pm = node;
  at.card = node == 0;
  at.chip = stage;
  at.chan = v >= 1 ? int(part >> hw::kGfChanShift) : -1;
  at.tadr = part | uint32_t(a);
  at.num = port;
  return true;
}

// Saved handle state of a pre-resampler call, put back on every return.
struct PresampState {
  QUBSTRUCT* p = nullptr;
  uint32_t topts = 0;
  int32_t tkind = 0;
  int8_t pmsel = 0;
  ~PresampState() {
    if (p == nullptr) return;
    p->topts = topts;
    p->tkind = tkind;
    p->pmsel = pmsel;
  }
};

// The default filter files of a decimation.
void default_files(QUBSTRUCT* p, int dec, int U, const char*& cfir, const char*& pfir) {
  if (dec == 1 && p->tco < 4) {
    cfir = "cfir_80f";
    pfir = "pfir_80f";
  } else if (dec < U) {
    cfir = "cfir_80e";
    pfir = "pfir_80e";
  } else if (opt(p, hw::kToptResamp)) {
    cfir = "dfir_25";
    pfir = "pfir_80";
  } else {
    cfir = "cfir_80";
    pfir = "pfir_80";
  }
}

// A Kaiser low-pass of n taps at edge fc (real parts), scaled.
std::vector<float> lowpass(int n, double fc, double att, double scale) {
  std::vector<float> cx(size_t(2 * n), 0.0f), re(size_t(n), 0.0f);
  firkais_generate(1, cx.data(), n, 0, fc, 0.0, 0.0, att);
  for (int i = 0; i < n; ++i) re[size_t(i)] = float(cx[size_t(2 * i)] * scale);
  return re;
}

} // namespace

extern "C" {

int qub_tuner_gcfpga(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags) {
  if (p == nullptr) return -1;
  // 1. Rate changes need nothing; the port's side.
  if (flags & hw::kTuneRate) return 0;
  const int n4t = qub_getintflagdef(p, "N4T", 0);
  if (p->config != nullptr && findflag("ZFSO4", p->config) >= 0) freq += 0.5;
  const int idx = port < 0 ? 1 : 2 - (port & 1);
  if (port < 0) port = 1;

  // 2. A pre-resampler call runs as a plain resampling core of the card.
  PresampState saved;
  int ovsr;
  if (flags == hw::kToptPresamp) {
    saved.topts = p->topts;
    saved.tkind = p->tkind;
    saved.pmsel = p->pmsel;
    saved.p = p;
    p->topts = hw::kToptResamp;
    p->tkind = hw::kTunerCores;
    p->pmsel = 0;
    dec = p->presdec;
    if (dec == 1) gain -= 3;
    ovsr = p->presovs;
    flags = 0;
  } else {
    ovsr = p->ovsr[idx - 1];
  }
  const bool inner = (uint32_t(flags) & hw::kTuneInner) != 0;
  const bool fchange = (flags & hw::kTuneFreq) != 0, dchange = (flags & hw::kTuneDec) != 0,
             gchange = (flags & hw::kTuneGain) != 0, light = (flags & hw::kTuneLight) != 0;

  // 3. The core address.
  const bool bank = opt(p, hw::kToptBank);
  const int sub = (port & 0xFF) % 10;
  const bool change = fchange || dchange || gchange || light;
  Place at;
  int stage = idx;
  if (bank) {
    if (!bank_place(p, port, idx, change, freq, at, stage)) return -1;
    if (p->fttm > 1 && stage == 2) ovsr = 1;
  } else if (!place_of(p, port, idx, at)) {
    return -1;
  }
  // A bank port whose address reaches many channels at once.
  const bool bank_all = bank && at.chan < 0;
  const bool stage2 = bank && p->fttm > 1 && stage == 2;
  const qor::pm::TunerBank tb = bank ? qor::pm::tuner_bank(p) : qor::pm::TunerBank{};
  port = at.num;
  const Core c{p, at.pm, at.tadr};

  // 4. A QT tuner on this side of the card.
  if (p->type == 6 && at.card && dsig_char(p, idx + 1) == hw::kDsigQt)
    return qub_tuner_qtfpga(p, port, bits, rate, dec, gain, freq, flags);

  // 5. Quiet initialisation.
  if (flags & hw::kTuneQuiet) {
    qor::CardLock lock(p);
    c.wr(hw::kGfSys, 0);
    return c.dead ? -1 : 0;
  }

  // 6. Up-converter cores.
  if (p->tsigtx != 0) return qor::pm::duc_tune(p, port, bits, rate, dec, gain, freq, flags);

  // 7. The core signature.
  const uint32_t sig = p->tcsig;
  if (sig == 0) {
    std::printf("Err: No core signature loaded in the FPGA\n");
    return -1;
  }
  if (sig != hw::kSigQtfd && sig != hw::kSigTfdd && sig != hw::kSigNoop) {
    const char s[4] = {char(sig & 0xFF), char(sig >> 8 & 0xFF), char(sig >> 16 & 0xFF), char(sig >> 24)};
    std::printf("Err: Incorrect core signature=%.4s loaded in the FPGA\n", s);
    return -1;
  }

  // 8. Pre-decimation by the QT tuner in front of a QTFD core.
  int u = 1;
  if (port == 1 && sig == hw::kSigQtfd && core_clock(p) < rate) {
    u = 32;
    for (int k = 2; k <= 16; k *= 2) {
      if (rate / k <= core_clock(p)) {
        u = k;
        break;
      }
    }
    if (!change) qub_tuner_qtfpga(p, 2, -16, rate, u / 2, -6, freq, flags);
    if (dec % u != 0) {
      std::printf("Unable to achieve dec=%d, must be multiple of %d\n", dec, u);
      return -1;
    }
    gain += 6;
    rate /= u;
    dec /= u;
  }

  // 9. Parallel paths and oversampling.
  const int nps = std::max(0, int(p->tnps));
  int64_t clock = core_clock(p);
  if (nps > 0) clock *= nps;
  const int f = opt(p, hw::kToptFironly) ? 2 : std::max(1, ovsr);
  if (opt(p, hw::kToptFironly) || f > 1) {
    if (opt(p, hw::kToptPovsr)) {
      rate /= f;
    } else {
      freq /= f;
      dec = int(std::min<int64_t>(int64_t(dec) * f, 1 << 30));
    }
    gain += int(6.0 * std::log2(double(f)) + 0.5);
  }
  if (bank && p->fttm > 1) dec = stage2 ? tb.d2 : tb.d1;
  if (clock < int64_t(rate) * f)
    std::printf("Err: GCFPGA Tuner Oversampling=%d not supported at %d Hz input rate with tclk=%d\n", f, rate * u,
                int(std::min<int64_t>(clock, INT32_MAX)));

  // 10. Sample formats and the frequency.
  const uint32_t topts = saved.p != nullptr ? saved.topts : p->topts;
  int ibits = (topts & hw::kToptPresamp) ? 16 : int(int8_t(p->mbits));
  if (inner) ibits = 16;
  if (u > 1) ibits = -16;
  int obits = bits;
  if (opt(p, hw::kToptSwapBits)) std::swap(ibits, obits);
  const int ab = std::abs(obits);
  if (ab != 8 && ab != 16 && ab != 32) {
    std::printf("Err: GCFPGA Illegal output format bits=%d\n", obits);
    return -1;
  }
  if (!(freq >= -1.0 && freq <= 2.0)) {
    std::printf("Warn: Tuner freq %f out of range [-1,2]. Now set to zero.\n", freq);
    freq = 0.0;
  }

  // 11. Decimation bounds and the filters it asks for.
  const int o = p->tco;
  const int lo = o > 2 ? 1 : o == 2 ? 2 : opt(p, hw::kToptResamp) ? 8 : 4;
  const int mdw = std::clamp(int(p->tmdw), 0, 30);
  const int64_t hi = int64_t(1) << mdw;
  if (dec < lo || dec > hi) {
    std::printf("Err: Tuner dec=%d out of range [%d-%d]\n", dec * u, lo * u,
                int(std::min<int64_t>(int64_t(u) << mdw, INT32_MAX)));
    return -2;
  }
  if (dec > 3 && (dec & 1)) {
    dec &= ~1;
    std::printf("Warn: Tuner decimation rounded to %d\n", dec);
  }
  const int R = dec == 1 ? 1 : dec / 2;
  p->lastfdec = int8_t(std::min(dec, 127));
  int U = nps > 0 ? nps : o > 2 ? 2 : o == 2 ? 4 : 8;
  if (at.card && dsig_char(p, 3) == hw::kDsigNoSplit) U = 1;
  const bool narrow = dec < U || (dec == 1 && o < 4);
  if (!(opt(p, hw::kToptUcfir) && p->cfirmark != 0)) p->cfirmark = int8_t(narrow ? 15 : 31);
  if (!(opt(p, hw::kToptUfilt) && p->lastntaps != 0)) p->lastntaps = narrow ? 31 : 63;

  // The control word.
  uint32_t mode = opt(p, hw::kToptResamp) ? hw::kGfModeResamp : 0;
  if (!opt(p, hw::kToptFironly)) mode |= hw::kGfModeFir;
  if (stage2) mode |= hw::kGfModeStage2;
  if (n4t > 0) mode = hw::kGfModeN4t;
  // The lookup-table mode only with a table to look up: the loader's port
  // code names the module in its tens, and a code that would name another
  // module (or none), or a name outside the data folder, loads nothing.
  char lut[QUB_FLAGVAL] = "";
  const bool has_lut = qub_getstrflag(p, "LUT", lut, 0) >= 0;
  const int lcode = at.card ? port : at.pm * 10 + (port - 1) % 8 + 3;
  const int home = at.card ? 0 : at.pm;
  const bool lut_home = lcode >= 0 && lcode / 10 == home;
  if (has_lut && lut_home && qor::pm::is_data_file_name(lut)) mode |= hw::kGfModeLut;
  uint32_t sys = uint32_t(bits2fmt(ibits)) << hw::kGfInFmtShift |
                 uint32_t(bits2fmt(obits)) << hw::kGfOutFmtShift | mode;

  // 12. Default filter files of a full programming.
  qor::CardLock lock(p);
  const bool full = !(fchange || dchange || gchange);
  const int code = at.card && !bank ? port : 100 + 10 * at.pm + at.chip;
  if (full) {
    c.wr(hw::kGfSys, sys);
    if (light) p->topts &= ~(hw::kToptUfilt | hw::kToptUcfir);
    const uint32_t keep = p->topts;
    if (!light) {
      if (nps == 0) {
        const char *cf = nullptr, *pf = nullptr;
        default_files(p, dec, U, cf, pf);
        if (!opt(p, hw::kToptUcfir)) qor::pm::up::load_filter(p, cf, code);
        if (!opt(p, hw::kToptUfilt)) qor::pm::up::load_filter(p, pf, code);
      }
      if (saved.p != nullptr) {
        for (const char* flag : {"PRECFIR", "PREPFIR", "PRERFIR"}) {
          char name[QUB_FLAGVAL];
          if (qor::pm::flag_filter_name(p, flag, name) > 0) qor::pm::up::load_filter(p, name, code);
        }
      }
    }
    p->topts = keep;
  }

  // 13. The NCO.
  uint32_t phinc = qor::pm::phase_inc(freq);
  if (!light && !dchange && !gchange) {
    if (u > 1) {
      int size = 0;
      const int32_t* t = qor::pm::named_table("qub5tadrtbl", &size);
      if (t != nullptr && size > 2) c.wr_at(uint32_t(t[2]) | hw::kGfFreq, phinc);
      phinc = (phinc & 0xFFFFFF) * uint32_t(u);
    }
    if (nps == 0) {
      c.wr(hw::kGfFreq, phinc);
    } else {
      for (int k = 0; k < nps; ++k) {
        c.wr(hw::kGfFreq + uint32_t(k), uint32_t(nps) * phinc);
        c.wr(hw::kGfPoff + uint32_t(k), uint32_t(k) * phinc);
      }
    }
    if (fchange) return c.dead ? -1 : u / 2;
    c.wr(hw::kGfPoff, 0);
  }

  // 14. Decimation.
  const int n = n4t > 0 ? dec : R;
  const uint32_t decword = uint32_t(dec) << 16 | uint32_t(std::max(0, n - 1));
  c.wr(hw::kGfDec, decword);
  if (bank_all) {
    // The same word to every channel of the bank, one by one (channel
    // selects from 0x40 up are broadcast codes, so the count stops there).
    const int count = std::min<int>(tb.ducs > 0 ? tb.ducs : p->chns, int(hw::kGfChanLimit));
    for (int i = 0; i < count; ++i)
      c.wr_at((at.tadr & hw::kGfWindowMask) | uint32_t(i) << hw::kGfChanShift | hw::kGfDec, decword);
  }

  // 15. Host-designed filters of a core with parallel paths; a light
  // reprogramming of a bank channel keeps the filters it has.
  if (nps > 0 && bank && port <= 0xFFFF && light) {
    const int cfxo = std::clamp(int(p->tcfxo), 0, 3);
    p->cfirmark = int8_t(std::min((4 << (std::clamp(o, 0, 7) + cfxo)) / nps, 127));
    p->lastntaps = dec < 4 ? 16 * dec : 64;
    p->pfirdec = int8_t(dec < 4 ? dec : 2);
  } else if (nps > 0) {
    const int cfxo = std::clamp(int(p->tcfxo), 0, 3);
    const int oc = std::clamp(o, 0, 7);
    double b = p->pfirbw >= 0.0f ? double(p->pfirbw) : 0.88;
    const int m = (4 << (oc + cfxo)) / nps;
    const bool wide = dec <= 3 && m >= 64;
    if (wide && p->pfirbw < 0.0f) b = 0.95;
    const double cfirf = qub_getdblflagdef(p, "CFIRF", wide ? 0.475 : 0.4);
    const std::vector<float> ct = lowpass(m, cfirf, dec == 1 ? 60.0 : 80.0, 1.0);
    if (dchange) c.wr(hw::kGfSys, sys);
    if (!c.dead) setup_fpga_filter(p, port, at.pm, at.tadr | hw::kGfCfir, (oc + cfxo) | nps << 8, 2, -m, ct.data());
    const int pn = dec < 4 ? 16 * dec : 64;
    const int pdec = dec < 4 ? dec : 2;
    const double pfirf = qub_getdblflagdef(p, "PFIRF", dec < 4 ? (dec == 1 ? b : b * 0.85 / dec) : b * 0.5);
    std::vector<float> pt = lowpass(pn, pfirf, 60.0, dec == 1 ? 0.75 : 1.0);
    if (n > 1) applyCICcomp(n, pt.data(), pn);
    if (!c.dead) setup_fpga_filter(p, port, at.pm, at.tadr | hw::kGfPfir, oc, pdec, -pn, pt.data());
    p->lastntaps = pn;
    p->pfirdec = int8_t(pdec);
    p->cfirgain = 1.0;
  }

  // 16. Gain: coarse shift and fine factor around the CIC growth.
  const int g = ibits < 0 ? gain - 6 : gain;
  const int s = int(std::floor(g / 6.0));
  const int w = int(5.0 * std::log2(double(R)) + 0.99);
  const double dgain = std::pow(2.0, s - w) * std::pow(double(R), 5.0);
  int coarse = std::max(0, w - s + 5);
  const double sgain = p->cfirgain * p->pfirgain;
  double fine = std::pow(2.0, g / 6.0) / (sgain * dgain);
  if (fine >= 2.0 && coarse > 0) {
    --coarse;
    fine /= 2.0;
  }
  if (p->verbose & 1)
    std::printf("Port=%d Chan=%d Dec=%d Dgain=%f Sgain=%f Coarse=%d Fine=%f Comp=%08x\n", port, at.chan, dec, dgain,
                sgain, coarse, fine, 0u);
  const double fw = std::isfinite(fine) ? std::clamp(fine * 32768.0, 0.0, 65535.0) : 65535.0;
  c.wr(hw::kGfGain, uint32_t(coarse) << 16 | uint32_t(fw));
  if (dchange || gchange || light) return c.dead ? -1 : u / 2;

  // 17. Ratio, lookup table, oversampling, option word and the run bit.
  c.wr(hw::kGfRatio, uint32_t(p->resreg));
  c.wr(hw::kGfRmon, uint32_t(p->resmn));
  if (has_lut) {
    c.wr(hw::kGfSys, sys | hw::kGfEnable);
    const std::string name = std::string("lut_") + lut;
    bool loaded = false;
    if (!lut_home) {
      std::printf("Err: LUT=%s of tuner port=%d has no lookup-table port on PM %d: nothing loaded\n", lut, port, home);
    } else if (qor::pm::data_file_name("LUT", lut)) {
      loaded = qor::pm::up::load_file(p, name.c_str(), LOAD_LUT | (lcode & 0xFF)) >= 0;
    }
    // A core without its table passes the samples on as they are.
    if (!loaded) sys &= ~hw::kGfModeLut;
    c.wr(hw::kGfSys, sys);
  }
  c.wr(hw::kGfOvsr, uint32_t(f));
  if (!at.card || p->cpc > 1) {
    uint32_t w = 0, addr = (at.tadr & hw::kGfWindowMask) | hw::kGfOptWord;
    if (bank) {
      // Bank channels: 8 (12 for the first stage of a sub-port of its own),
      // the channel count of the stage and the up-converter bit.
      w = (p->fttm > 1 && sub != 3 && !inner) ? hw::kGfOptBankSplit : hw::kGfOptBank;
      const int N = p->fttm < 2 ? tb.n1 / 2 : inner ? tb.n2 : tb.n1;
      w |= uint32_t(std::max(0, N)) << hw::kGfOptChanShift;
      if (tb.ducs > 0) w |= hw::kGfOptDuc;
      addr |= hw::kGfBankOpt;
    }
    const int swap2 = qub_getintflagdef(p, "SWAP2", 0);
    const uint32_t word = uint32_t(qub_getintflagdef(p, "MCOPT", int(swap2 > 0 ? w | hw::kGfOptSwap2 : w)));
    c.wr_at(addr, word);
  }
  const uint32_t run = sys | (((at.card && p->tcores34 == 0) || bank) ? hw::kGfEnable : 0);
  if (p->verbose & 1)
    std::printf("FPGA Tuner port=%d pmi=%d tadr=%08x sysreg=%08x dec=%d ovsr=%d phinc=%08x\n", port, at.pm, at.tadr,
                run, dec, f, phinc);
  c.wr(hw::kGfSys, run);
  return c.dead ? -1 : u / 2;
}

int qub_dump_gcfpga(QUBSTRUCT* p, int port) {
  if (p == nullptr) return -1;
  const int idx = port < 0 ? 1 : 2 - (port & 1);
  Place at;
  if (!place_of(p, port < 0 ? 1 : port, idx, at)) return -1;
  const Core c{p, at.pm, at.tadr};
  qor::CardLock lock(p);
  std::printf("GCFPGA PM=%d Port=%d Chip=%d Tadr=%08x Channel=%d Parameters:\n", at.pm, port, at.chip, at.tadr,
              at.chan);
  struct Reg {
    const char* name;
    uint32_t reg;
    bool inverted;
  };
  static constexpr Reg kRegs[] = {{"GCFPGA_SYS", hw::kGfSys, false},     {"GCFPGA_OVSR", hw::kGfOvsr, false},
                                  {"GCFPGA_FREQ", hw::kGfFreq, true},    {"GCFPGA_DEC", hw::kGfDec, false},
                                  {"GCFPGA_GAIN", hw::kGfGain, false},   {"GCFPGA_RATIO", hw::kGfRatio, false},
                                  {"GCFPGA_RMON", hw::kGfRmon, false},   {"GCFPGA_POFF", hw::kGfPoff, false}};
  for (const Reg& r : kRegs) {
    uint32_t v = c.rd(r.reg);
    if (r.inverted) v = ~v;
    std::printf("%-12s = %08x\n", r.name, v);
  }
  return c.dead ? -1 : 1;
}

} // extern "C"
