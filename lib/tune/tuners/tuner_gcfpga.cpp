// FPGA tuner cores (tuner kind 4): one channel of a core programmed on the
// processor-module bus of its PM (node 0 for the card's own cores). The
// programmer finds the core address of the port, checks the core signature,
// maps oversampling and pre-decimation, loads default or host-designed
// filters and writes the NCO, decimation, gain, ratio and control registers
// in a fixed order under the card lock. Also the register dump.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bus/pmbus.h"
#include "device/cardport.h"
#include "hw/tuner_hw.h"
#include "iom/filters.h"
#include "part/filter_design.h"
#include "tune/tuners/bank.h"
#include "tune/tuners/filter.h"
#include "tune/tuners/tuner_chip.h"
#include "tune/tuners/tuners.h"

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
  bool card = true; // the card's own cores (not a PM)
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
    const int32_t* t = qor::datapath::named_table("qub5tadrtbl", &size);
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
    freq += qor::tune::tuner_bank(p).offset;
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

// A step's answer when the programming goes on; any other value is the result.
constexpr int kGoOn = INT_MIN;

// One programming of an FPGA tuner core: the call's values and what the
// steps work out from them, in the order the steps run. A pre-resampler
// call's handle fields come back when the context ends.
struct FpgaCtx : qor::tune::TuneCall {
  int n4t = 0;
  int idx = 1; // the port's side
  PresampState saved;
  int ovsr = 0;
  bool inner = false, fchange = false, dchange = false, gchange = false, light = false;
  // The core address.
  bool bank = false, change = false;
  int sub = 0;
  Place at;
  int stage = 1;
  bool bank_all = false, stage2 = false;
  qor::tune::TunerBank tb{};
  Core core{nullptr, 0, 0};
  uint32_t sig = 0;
  // Pre-decimation, parallel paths and oversampling.
  int u = 1;
  int nps = 0;
  int f = 1;
  // Sample formats, decimation and the control word.
  int ibits = 0, obits = 0;
  int o = 0, R = 1, U = 1;
  char lut[QUB_FLAGVAL] = "";
  bool has_lut = false, lut_home = false;
  int lcode = 0, home = 0;
  uint32_t sys = 0;
  uint32_t phinc = 0;
  int n = 0;

  int result() const { return core.dead ? -1 : u / 2; }
};

// Rate changes need nothing. The port's side; ZFSO4 moves the frequency
// by half the band.
int port_side(FpgaCtx& g) {
  QUBSTRUCT* p = g.p;
  if (p == nullptr) return -1;
  if (g.flags & hw::kTuneRate) return 0;
  g.n4t = qub_getintflagdef(p, "N4T", 0);
  if (p->config != nullptr && findflag("ZFSO4", p->config) >= 0) g.freq += 0.5;
  g.idx = g.port < 0 ? 1 : 2 - (g.port & 1);
  if (g.port < 0) g.port = 1;
  return kGoOn;
}

// A pre-resampler call runs as a plain resampling core of the card.
void presampler(FpgaCtx& g) {
  QUBSTRUCT* p = g.p;
  if (g.flags == hw::kToptPresamp) {
    g.saved.topts = p->topts;
    g.saved.tkind = p->tkind;
    g.saved.pmsel = p->pmsel;
    g.saved.p = p;
    p->topts = hw::kToptResamp;
    p->tkind = hw::kTunerCores;
    p->pmsel = 0;
    g.dec = p->presdec;
    if (g.dec == 1) g.gain -= 3;
    g.ovsr = p->presovs;
    g.flags = 0;
  } else {
    g.ovsr = p->ovsr[g.idx - 1];
  }
  const int flags = g.flags;
  g.inner = (uint32_t(flags) & hw::kTuneInner) != 0;
  g.fchange = (flags & hw::kTuneFreq) != 0;
  g.dchange = (flags & hw::kTuneDec) != 0;
  g.gchange = (flags & hw::kTuneGain) != 0;
  g.light = (flags & hw::kTuneLight) != 0;
}

// The core address: of a bank channel, or of the port.
int core_place(FpgaCtx& g) {
  QUBSTRUCT* p = g.p;
  g.bank = opt(p, hw::kToptBank);
  g.sub = (g.port & 0xFF) % 10;
  g.change = g.fchange || g.dchange || g.gchange || g.light;
  g.stage = g.idx;
  if (g.bank) {
    if (!bank_place(p, g.port, g.idx, g.change, g.freq, g.at, g.stage)) return -1;
    if (p->fttm > 1 && g.stage == 2) g.ovsr = 1;
  } else if (!place_of(p, g.port, g.idx, g.at)) {
    return -1;
  }
  // A bank port whose address reaches many channels at once.
  g.bank_all = g.bank && g.at.chan < 0;
  g.stage2 = g.bank && p->fttm > 1 && g.stage == 2;
  g.tb = g.bank ? qor::tune::tuner_bank(p) : qor::tune::TunerBank{};
  g.port = g.at.num;
  g.core = Core{p, g.at.pm, g.at.tadr};
  return kGoOn;
}

// Quiet initialisation: the core stopped.
int quiet_init(const FpgaCtx& g) {
  qor::device::CardLock lock(g.p);
  g.core.wr(hw::kGfSys, 0);
  return g.core.dead ? -1 : 0;
}

// The core signature the FPGA carries.
int check_signature(FpgaCtx& g) {
  const uint32_t sig = g.sig = g.p->tcsig;
  if (sig == 0) {
    std::printf("Err: No core signature loaded in the FPGA\n");
    return -1;
  }
  if (sig != hw::kSigQtfd && sig != hw::kSigTfdd && sig != hw::kSigNoop) {
    const char s[4] = {char(sig & 0xFF), char(sig >> 8 & 0xFF), char(sig >> 16 & 0xFF), char(sig >> 24)};
    std::printf("Err: Incorrect core signature=%.4s loaded in the FPGA\n", s);
    return -1;
  }
  return kGoOn;
}

// Pre-decimation by the QT tuner in front of a QTFD core.
int qt_predecimation(FpgaCtx& g) {
  QUBSTRUCT* p = g.p;
  if (g.port == 1 && g.sig == hw::kSigQtfd && core_clock(p) < g.rate) {
    int u = 32;
    for (int k = 2; k <= 16; k *= 2) {
      if (g.rate / k <= core_clock(p)) {
        u = k;
        break;
      }
    }
    g.u = u;
    if (!g.change) qub_tuner_qtfpga(p, 2, -16, g.rate, u / 2, -6, g.freq, g.flags);
    if (g.dec % u != 0) {
      std::printf("Unable to achieve dec=%d, must be multiple of %d\n", g.dec, u);
      return -1;
    }
    g.gain += 6;
    g.rate /= u;
    g.dec /= u;
  }
  return kGoOn;
}

// Parallel paths and oversampling.
void paths_and_oversampling(FpgaCtx& g) {
  QUBSTRUCT* p = g.p;
  g.nps = std::max(0, int(p->tnps));
  int64_t clock = core_clock(p);
  if (g.nps > 0) clock *= g.nps;
  const int f = g.f = opt(p, hw::kToptFironly) ? 2 : std::max(1, g.ovsr);
  if (opt(p, hw::kToptFironly) || f > 1) {
    if (opt(p, hw::kToptPovsr)) {
      g.rate /= f;
    } else {
      g.freq /= f;
      g.dec = int(std::min<int64_t>(int64_t(g.dec) * f, 1 << 30));
    }
    g.gain += int(6.0 * std::log2(double(f)) + 0.5);
  }
  if (g.bank && p->fttm > 1) g.dec = g.stage2 ? g.tb.d2 : g.tb.d1;
  if (clock < int64_t(g.rate) * f)
    std::printf("Err: GCFPGA Tuner Oversampling=%d not supported at %d Hz input rate with tclk=%d\n", f, g.rate * g.u,
                int(std::min<int64_t>(clock, INT32_MAX)));
}

// Sample formats and the frequency.
int formats_and_frequency(FpgaCtx& g) {
  QUBSTRUCT* p = g.p;
  const uint32_t topts = g.saved.p != nullptr ? g.saved.topts : p->topts;
  int ibits = (topts & hw::kToptPresamp) ? 16 : int(int8_t(p->mbits));
  if (g.inner) ibits = 16;
  if (g.u > 1) ibits = -16;
  int obits = g.bits;
  if (opt(p, hw::kToptSwapBits)) std::swap(ibits, obits);
  g.ibits = ibits;
  g.obits = obits;
  const int ab = std::abs(obits);
  if (ab != 8 && ab != 16 && ab != 32) {
    std::printf("Err: GCFPGA Illegal output format bits=%d\n", obits);
    return -1;
  }
  if (!(g.freq >= -1.0 && g.freq <= 2.0)) {
    std::printf("Warn: Tuner freq %f out of range [-1,2]. Now set to zero.\n", g.freq);
    g.freq = 0.0;
  }
  return kGoOn;
}

// Decimation bounds and the filters it asks for.
int decimation_bounds(FpgaCtx& g) {
  QUBSTRUCT* p = g.p;
  const int u = g.u;
  const int o = g.o = p->tco;
  const int lo = o > 2 ? 1 : o == 2 ? 2 : opt(p, hw::kToptResamp) ? 8 : 4;
  const int mdw = std::clamp(int(p->tmdw), 0, 30);
  const int64_t hi = int64_t(1) << mdw;
  if (g.dec < lo || g.dec > hi) {
    std::printf("Err: Tuner dec=%d out of range [%d-%d]\n", g.dec * u, lo * u,
                int(std::min<int64_t>(int64_t(u) << mdw, INT32_MAX)));
    return -2;
  }
  if (g.dec > 3 && (g.dec & 1)) {
    g.dec &= ~1;
    std::printf("Warn: Tuner decimation rounded to %d\n", g.dec);
  }
  const int dec = g.dec;
  g.R = dec == 1 ? 1 : dec / 2;
  p->lastfdec = int8_t(std::min(dec, 127));
  g.U = g.nps > 0 ? g.nps : o > 2 ? 2 : o == 2 ? 4 : 8;
  if (g.at.card && dsig_char(p, 3) == hw::kDsigNoSplit) g.U = 1;
  const bool narrow = dec < g.U || (dec == 1 && o < 4);
  if (!(opt(p, hw::kToptUcfir) && p->cfirmark != 0)) p->cfirmark = int8_t(narrow ? 15 : 31);
  if (!(opt(p, hw::kToptUfilt) && p->lastntaps != 0)) p->lastntaps = narrow ? 31 : 63;
  return kGoOn;
}

// The control word.
void control_word(FpgaCtx& g) {
  QUBSTRUCT* p = g.p;
  uint32_t mode = opt(p, hw::kToptResamp) ? hw::kGfModeResamp : 0;
  if (!opt(p, hw::kToptFironly)) mode |= hw::kGfModeFir;
  if (g.stage2) mode |= hw::kGfModeStage2;
  if (g.n4t > 0) mode = hw::kGfModeN4t;
  // The lookup-table mode only with a table to look up: the loader's port
  // code names the module in its tens, and a code that would name another
  // module (or none), or a name outside the data folder, loads nothing.
  g.has_lut = qub_getstrflag(p, "LUT", g.lut, 0) >= 0;
  g.lcode = g.at.card ? g.port : g.at.pm * 10 + (g.port - 1) % 8 + 3;
  g.home = g.at.card ? 0 : g.at.pm;
  g.lut_home = g.lcode >= 0 && g.lcode / 10 == g.home;
  if (g.has_lut && g.lut_home && qor::tune::is_data_file_name(g.lut)) mode |= hw::kGfModeLut;
  g.sys = uint32_t(bits2fmt(g.ibits)) << hw::kGfInFmtShift | uint32_t(bits2fmt(g.obits)) << hw::kGfOutFmtShift | mode;
}

// Default filter files of a full programming.
void default_filters(const FpgaCtx& g) {
  QUBSTRUCT* p = g.p;
  const bool full = !(g.fchange || g.dchange || g.gchange);
  const int code = g.at.card && !g.bank ? g.port : 100 + 10 * g.at.pm + g.at.chip;
  if (full) {
    g.core.wr(hw::kGfSys, g.sys);
    if (g.light) p->topts &= ~(hw::kToptUfilt | hw::kToptUcfir);
    const uint32_t keep = p->topts;
    if (!g.light) {
      if (g.nps == 0) {
        const char *cf = nullptr, *pf = nullptr;
        default_files(p, g.dec, g.U, cf, pf);
        if (!opt(p, hw::kToptUcfir)) qor::tune::load_data_file(p, cf, LOAD_FILTER | (code & 0xFF));
        if (!opt(p, hw::kToptUfilt)) qor::tune::load_data_file(p, pf, LOAD_FILTER | (code & 0xFF));
      }
      if (g.saved.p != nullptr) {
        for (const char* flag : {"PRECFIR", "PREPFIR", "PRERFIR"}) {
          char name[QUB_FLAGVAL];
          if (qor::tune::flag_filter_name(p, flag, name) > 0)
            qor::tune::load_data_file(p, name, LOAD_FILTER | (code & 0xFF));
        }
      }
    }
    p->topts = keep;
  }
}

// The NCO; a frequency change ends here.
int nco(FpgaCtx& g) {
  const Core& c = g.core;
  g.phinc = qor::tune::phase_inc(g.freq);
  if (!g.light && !g.dchange && !g.gchange) {
    if (g.u > 1) {
      int size = 0;
      const int32_t* t = qor::datapath::named_table("qub5tadrtbl", &size);
      if (t != nullptr && size > 2) c.wr_at(uint32_t(t[2]) | hw::kGfFreq, g.phinc);
      g.phinc = (g.phinc & 0xFFFFFF) * uint32_t(g.u);
    }
    const uint32_t phinc = g.phinc;
    if (g.nps == 0) {
      c.wr(hw::kGfFreq, phinc);
    } else {
      for (int k = 0; k < g.nps; ++k) {
        c.wr(hw::kGfFreq + uint32_t(k), uint32_t(g.nps) * phinc);
        c.wr(hw::kGfPoff + uint32_t(k), uint32_t(k) * phinc);
      }
    }
    if (g.fchange) return g.result();
    c.wr(hw::kGfPoff, 0);
  }
  return kGoOn;
}

// Decimation, to the core or to every channel of a bank.
void write_decimation(FpgaCtx& g) {
  QUBSTRUCT* p = g.p;
  const Core& c = g.core;
  g.n = g.n4t > 0 ? g.dec : g.R;
  const uint32_t decword = uint32_t(g.dec) << 16 | uint32_t(std::max(0, g.n - 1));
  c.wr(hw::kGfDec, decword);
  if (g.bank_all) {
    // The same word to every channel of the bank, one by one (channel
    // selects from 0x40 up are broadcast codes, so the count stops there).
    const int count = std::min<int>(g.tb.ducs > 0 ? g.tb.ducs : p->chns, int(hw::kGfChanLimit));
    for (int i = 0; i < count; ++i)
      c.wr_at((g.at.tadr & hw::kGfWindowMask) | uint32_t(i) << hw::kGfChanShift | hw::kGfDec, decword);
  }
}

// Host-designed filters of a core with parallel paths; a light
// reprogramming of a bank channel keeps the filters it has.
void host_filters(const FpgaCtx& g) {
  QUBSTRUCT* p = g.p;
  const Core& c = g.core;
  const int nps = g.nps, dec = g.dec, o = g.o;
  if (nps > 0 && g.bank && g.port <= 0xFFFF && g.light) {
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
    if (g.dchange) c.wr(hw::kGfSys, g.sys);
    if (!c.dead)
      setup_fpga_filter(p, g.port, g.at.pm, g.at.tadr | hw::kGfCfir, (oc + cfxo) | nps << 8, 2, -m, ct.data());
    const int pn = dec < 4 ? 16 * dec : 64;
    const int pdec = dec < 4 ? dec : 2;
    const double pfirf = qub_getdblflagdef(p, "PFIRF", dec < 4 ? (dec == 1 ? b : b * 0.85 / dec) : b * 0.5);
    std::vector<float> pt = lowpass(pn, pfirf, 60.0, dec == 1 ? 0.75 : 1.0);
    if (g.n > 1) applyCICcomp(g.n, pt.data(), pn);
    if (!c.dead) setup_fpga_filter(p, g.port, g.at.pm, g.at.tadr | hw::kGfPfir, oc, pdec, -pn, pt.data());
    p->lastntaps = pn;
    p->pfirdec = int8_t(pdec);
    p->cfirgain = 1.0;
  }
}

// Gain: coarse shift and fine factor around the CIC growth; a decimation,
// gain or light change ends here.
int gain_word(const FpgaCtx& g) {
  QUBSTRUCT* p = g.p;
  const int R = g.R;
  const int gn = g.ibits < 0 ? g.gain - 6 : g.gain;
  const int s = int(std::floor(gn / 6.0));
  const int w = int(5.0 * std::log2(double(R)) + 0.99);
  const double dgain = std::pow(2.0, s - w) * std::pow(double(R), 5.0);
  int coarse = std::max(0, w - s + 5);
  const double sgain = p->cfirgain * p->pfirgain;
  double fine = std::pow(2.0, gn / 6.0) / (sgain * dgain);
  if (fine >= 2.0 && coarse > 0) {
    --coarse;
    fine /= 2.0;
  }
  if (p->verbose & 1)
    std::printf("Port=%d Chan=%d Dec=%d Dgain=%f Sgain=%f Coarse=%d Fine=%f Comp=%08x\n", g.port, g.at.chan, g.dec,
                dgain, sgain, coarse, fine, 0u);
  const double fw = std::isfinite(fine) ? std::clamp(fine * 32768.0, 0.0, 65535.0) : 65535.0;
  g.core.wr(hw::kGfGain, uint32_t(coarse) << 16 | uint32_t(fw));
  if (g.dchange || g.gchange || g.light) return g.result();
  return kGoOn;
}

// Ratio, lookup table, oversampling, option word and the run bit.
int run_core(FpgaCtx& g) {
  QUBSTRUCT* p = g.p;
  const Core& c = g.core;
  const Place& at = g.at;
  c.wr(hw::kGfRatio, uint32_t(p->resreg));
  c.wr(hw::kGfRmon, uint32_t(p->resmn));
  if (g.has_lut) {
    c.wr(hw::kGfSys, g.sys | hw::kGfEnable);
    const std::string name = std::string("lut_") + g.lut;
    bool loaded = false;
    if (!g.lut_home) {
      std::printf("Err: LUT=%s of tuner port=%d has no lookup-table port on PM %d: nothing loaded\n", g.lut, g.port,
                  g.home);
    } else if (qor::tune::data_file_name("LUT", g.lut)) {
      loaded = qor::tune::load_data_file(p, name.c_str(), LOAD_LUT | (g.lcode & 0xFF)) >= 0;
    }
    // A core without its table passes the samples on as they are.
    if (!loaded) g.sys &= ~hw::kGfModeLut;
    c.wr(hw::kGfSys, g.sys);
  }
  c.wr(hw::kGfOvsr, uint32_t(g.f));
  if (!at.card || p->cpc > 1) {
    uint32_t w = 0, addr = (at.tadr & hw::kGfWindowMask) | hw::kGfOptWord;
    if (g.bank) {
      // Bank channels: 8 (12 for the first stage of a sub-port of its own),
      // the channel count of the stage and the up-converter bit.
      w = (p->fttm > 1 && g.sub != 3 && !g.inner) ? hw::kGfOptBankSplit : hw::kGfOptBank;
      const int N = p->fttm < 2 ? g.tb.n1 / 2 : g.inner ? g.tb.n2 : g.tb.n1;
      w |= uint32_t(std::max(0, N)) << hw::kGfOptChanShift;
      if (g.tb.ducs > 0) w |= hw::kGfOptDuc;
      addr |= hw::kGfBankOpt;
    }
    const int swap2 = qub_getintflagdef(p, "SWAP2", 0);
    const uint32_t word = uint32_t(qub_getintflagdef(p, "MCOPT", int(swap2 > 0 ? w | hw::kGfOptSwap2 : w)));
    c.wr_at(addr, word);
  }
  const uint32_t run = g.sys | (((at.card && p->tcores34 == 0) || g.bank) ? hw::kGfEnable : 0);
  if (p->verbose & 1)
    std::printf("FPGA Tuner port=%d pmi=%d tadr=%08x sysreg=%08x dec=%d ovsr=%d phinc=%08x\n", g.port, at.pm, at.tadr,
                run, g.dec, g.f, g.phinc);
  c.wr(hw::kGfSys, run);
  return g.result();
}

} // namespace

extern "C" {

int qub_tuner_gcfpga(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags) {
  FpgaCtx g;
  static_cast<qor::tune::TuneCall&>(g) = {p, port, bits, rate, dec, gain, freq, flags};
  int r;
  if ((r = port_side(g)) != kGoOn) return r;
  presampler(g);
  if ((r = core_place(g)) != kGoOn) return r;
  // A QT tuner on this side of the card.
  if (p->type == 6 && g.at.card && dsig_char(p, g.idx + 1) == hw::kDsigQt)
    return qub_tuner_qtfpga(p, g.port, g.bits, g.rate, g.dec, g.gain, g.freq, g.flags);
  if (g.flags & hw::kTuneQuiet) return quiet_init(g);
  // Up-converter cores.
  if (p->tsigtx != 0) return qor::tune::duc_tune(p, g.port, g.bits, g.rate, g.dec, g.gain, g.freq, g.flags);
  for (auto step : {check_signature, qt_predecimation})
    if ((r = step(g)) != kGoOn) return r;
  paths_and_oversampling(g);
  for (auto step : {formats_and_frequency, decimation_bounds})
    if ((r = step(g)) != kGoOn) return r;
  control_word(g);

  qor::device::CardLock lock(p);
  default_filters(g);
  if ((r = nco(g)) != kGoOn) return r;
  write_decimation(g);
  host_filters(g);
  if ((r = gain_word(g)) != kGoOn) return r;
  return run_core(g);
}

int qub_dump_gcfpga(QUBSTRUCT* p, int port) {
  if (p == nullptr) return -1;
  const int idx = port < 0 ? 1 : 2 - (port & 1);
  Place at;
  if (!place_of(p, port < 0 ? 1 : port, idx, at)) return -1;
  const Core c{p, at.pm, at.tadr};
  qor::device::CardLock lock(p);
  std::printf("GCFPGA PM=%d Port=%d Chip=%d Tadr=%08x Channel=%d Parameters:\n", at.pm, port, at.chip, at.tadr,
              at.chan);
  struct Reg {
    const char* name;
    uint32_t reg;
    bool inverted;
  };
  static constexpr Reg kRegs[] = {{"GCFPGA_SYS", hw::kGfSys, false},   {"GCFPGA_OVSR", hw::kGfOvsr, false},
                                  {"GCFPGA_FREQ", hw::kGfFreq, true},  {"GCFPGA_DEC", hw::kGfDec, false},
                                  {"GCFPGA_GAIN", hw::kGfGain, false}, {"GCFPGA_RATIO", hw::kGfRatio, false},
                                  {"GCFPGA_RMON", hw::kGfRmon, false}, {"GCFPGA_POFF", hw::kGfPoff, false}};
  for (const Reg& r : kRegs) {
    uint32_t v = c.rd(r.reg);
    if (r.inverted) v = ~v;
    std::printf("%-12s = %08x\n", r.name, v);
  }
  return c.dead ? -1 : 1;
}

} // extern "C"
