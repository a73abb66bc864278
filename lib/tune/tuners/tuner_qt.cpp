// The fractional resampler of a tuner core or GC4016 chip: its register and
// m/n word from a ratio, and the ratio a running tuner channel has. The QT
// tuner cores, the up-converter channels and the combined TFDD set-up.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bus/pmbus.h"
#include "datapath/dmaaddr.h"
#include "device/cardport.h"
#include "hw/commands.h"
#include "hw/tuner_hw.h"
#include "hw/tunerbank_hw.h"
#include "tune/tuners/bank.h"
#include "tune/tuners/filter.h"
#include "tune/tuners/tuners.h"

namespace hw = qor::hw;

namespace {

bool opt(const QUBSTRUCT* p, uint32_t bit) { return (p->topts & bit) != 0; }

// A PM bus word of node pm.
int32_t rd(QUBSTRUCT* p, int pm, uint32_t a) { return qub_rpb(p, pm, int32_t(a)); }
void wr(QUBSTRUCT* p, int pm, uint32_t a, uint32_t v) { qub_wpb(p, pm, int32_t(a), int32_t(v)); }

// Entry i of a named address table (entry 1 for an index outside it).
uint32_t table_entry(const char* name, int i) {
  int size = 0;
  const int32_t* t = qor::datapath::named_table(name, &size);
  // A missing table, or one with fewer than two entries, gives 0. Past this check index 1 exists,
  // so the fallback below stays inside the table.
  if (t == nullptr || size < 2) return 0;
  if (i < 0 || i >= size) i = 1;
  return uint32_t(t[i]);
}

} // namespace

namespace qor::tune {

// Hands out a copy, so a caller can read a field such as ducs without a null check: with no state
// stored it gets a value-initialised TunerBank. Changes to the copy do not reach the handle;
// tuner_bank_state gives the stored object.
TunerBank tuner_bank(const QUBSTRUCT* p) {
  if (p == nullptr || p->spare == nullptr) return {};
  return *static_cast<const TunerBank*>(p->spare);
}

// Creates the state zeroed on the first call and keeps it in p->spare, so later calls return the
// same object. The result is null for a null handle or when memory runs out. The block comes from
// calloc and has to be released with free.
TunerBank* tuner_bank_state(QUBSTRUCT* p) {
  if (p == nullptr) return nullptr;
  if (p->spare == nullptr) p->spare = std::calloc(1, sizeof(TunerBank));
  if (p->spare == nullptr) std::printf("Err: no memory for the tuner-bank state\n");
  return static_cast<TunerBank*>(p->spare);
}

// Reads the ratio back from the card for DMA channel ch, counted from 1, through the tuner port
// recorded in that channel's block. Anything that cannot be resolved gives -1.0. port2pmi rewrites
// port, so it has to run before the chip and channel are looked up.
double resampler_ratio(QUBSTRUCT* p, int ch) {
  if (p == nullptr || ch < 1 || ch > QUB_MAXDMAC || p->tkind != hw::kTunerCores) return -1.0;
  int port = p->dmac[ch - 1][qor::datapath::Port];
  const int pm = port2pmi(p, &port);
  const int chip = port2chip(p, port);
  const int chan = port2chan(p, port);
  if (chip < 0 || chan < 0) return -1.0;
  const int32_t base = chip2tadr(p, chip, pm);
  if (base == -1) return -1.0;
  const uint32_t tadr = uint32_t(base) | uint32_t(chan & 0xFF) << hw::kTcoreChanShift;
  // The m/n word when the core found an exact fraction, else the register.
  const uint32_t mn = uint32_t(rd(p, pm, tadr | hw::kResMon));
  // The upper half is m and the lower half n, so 0x00030002 reads as 3/2 = 1.5. Both must be
  // non-zero: qub_tuner_ratio writes 0 when it found no fraction, and a zero n cannot be divided
  // by.
  if ((mn >> 16) != 0 && (mn & 0xFFFF) != 0) return double(mn >> 16) / double(mn & 0xFFFF);
  const int32_t reg = rd(p, pm, tadr | hw::kResRatio);
  // The register holds the base divided by the ratio, so dividing the base by it gives the ratio
  // back. Zero or a negative value cannot come from qub_tuner_ratio, which keeps the register
  // within 1 to 2147483647.
  if (reg <= 0) return -1.0;
  return hw::kResBaseCore / reg;
}

} // namespace qor::tune

extern "C" {

// Turns a ratio into the register and m/n word, records them in the handle and writes them to the
// tuners the port selects. Returns the ratio really set, which can differ slightly from the one
// asked for, 0.0 for a kTuneRate call, or -1.0 on refusal.
double qub_tuner_ratio(QUBSTRUCT* p, int port, int flags, double ratio) {
  if (p == nullptr) return -1.0;
  if (flags & hw::kTuneRate) return 0.0;
  const bool pre = opt(p, hw::kToptPresamp);
  const bool fpga = pre || p->tkind == hw::kTunerCores;
  const double base = fpga ? hw::kResBaseCore : hw::kResBaseChip;
  // Written as a negated comparison so that NaN is refused along with zero and negative ratios.
  if (!(ratio > 0.0) || !std::isfinite(ratio)) {
    std::printf("Err: Resampler ratio=%f refused: it must be above 0\n", ratio);
    return -1.0;
  }
  const int predec = pre ? std::max(1, int(p->presdec)) : 1;
  // With the pre-resampler the hardware is set for the ratio times presdec, and the factor is
  // divided out again before returning: a ratio of 1.25 with presdec 2 programs 2.5 and reports
  // 1.25.
  ratio *= predec;
  const double q = base / ratio + 0.5;
  // Adding 0.5 above makes the later cast round to nearest. The range is checked first because
  // converting a double that does not fit an int32_t is undefined; the lower bound also keeps reg
  // from being 0, which is a divisor below.
  if (!(q >= 1.0 && q <= 2147483647.0)) {
    std::printf("Err: Resampler ratio=%f refused: its register %.0f is outside [1-%d]\n", ratio, std::floor(q),
                0x7FFFFFFF);
    return -1.0;
  }
  const int32_t reg = int32_t(q);
  // An exact small fraction m/n, which the core's rate monitor takes.
  int m = 0, n = 0;
  if (fpga && qub_getintflagdef(p, "NORESMON", 0) != 1) {
    // Tries m = 1, 2, 3 and so on until m / ratio is a whole number, so the first hit is the
    // fraction in lowest terms. For 1.5 the quotients are 0.667, 1.333 and 2, giving m/n = 3/2.
    for (int k = 1; k <= hw::kResFractionTries; ++k) {
      const double x = k / ratio;
      const double d = std::floor(x + 0.5);
      // n has to fit the lower 16 bits of the m/n word and must not be 0.
      if (d < 1.0 || d > 0xFFFF) continue;
      if (std::fabs(x - d) < 1e-7) {
        m = k;
        n = int(d);
        break;
      }
    }
  }
  // An exact fraction takes precedence over the rounded register. Without one, m and n stay 0 and
  // so does the recorded word.
  const double actual = n > 0 ? double(m) / n : base / reg;
  p->ratio = actual;
  p->resmn = int32_t(uint32_t(m) << 16 | uint32_t(n));
  p->resreg = reg;
  if (p->verbose & QUBV_PROGRESS)
    std::printf("Resampler Ratio: Port=%d Ratio=%f m/n=%d/%d Reg=%08x Actual=%f\n", port, ratio, m, n, unsigned(reg),
                actual);
  // Ends before any address is worked out or the card is written; the values stay in the handle.
  if (flags & hw::kResRecordOnly) {
    p->ratio = actual / predec;
    return p->ratio;
  }

  // Which tuners: one channel, or all of the port's.
  const bool bank = opt(p, hw::kToptBank);
  // A negative port means all tuners. In bank mode a port below 100 also means all and moves up by
  // 100, so 2 becomes 102. Any other port covers all channels unless kToptItdec asks for
  // individual ones.
  bool all;
  if (port < 0) {
    port = bank ? 100 : 0;
    all = true;
  } else if (bank && port < 100) {
    port += 100;
    all = true;
  } else {
    all = !opt(p, hw::kToptItdec);
  }
  int pm = 0, chan = 0, chip;
  uint32_t addr = 0;
  if (!pre) {
    pm = port2pmi(p, &port);
    chan = port2chan(p, port);
    chip = port2chip(p, port);
    if (chip < 0 || chan < 0) return -1.0;
    const int32_t a = chip2tadr(p, chip, pm);
    if (a == -1) return -1.0;
    addr = uint32_t(a);
  } else {
    // The pre-resampler is chosen by side alone: odd ports give 1 and even ports 2, the index into
    // the address table used below.
    chip = 2 - (port & 1);
  }
  if (fpga && pm <= 0 && p->cpc > 1 && !(bank && p->mci >= 1)) addr |= hw::kTcoreAllChans;

  qor::CardLock lock(p);
  if (!fpga) {
    // GC4016: the ratio page, then each channel of the port (four divided
    // by the ports per chip, from the port's own).
    const int share = hw::kGcChannels / std::max(1, int(p->cpc));
    qub_acmd(p, hw::kCmdNodeWrite, int32_t(addr | hw::kGcPage), int32_t(hw::kGcResRatioPage), 1);
    for (int k = 0; k < hw::kGcChannels; ++k) {
      // With two ports per chip the share is two channels, so a port whose own channel is 2 writes
      // channels 2 and 3.
      if (!all && !(k >= chan && k < chan + share)) continue;
      qub_acmd(p, hw::kCmdNodeWrite, int32_t((addr | hw::kResRatio) + 4u * uint32_t(k)), reg, 4);
    }
  } else {
    if (bank && chip == 3) addr |= hw::kTcoreBank3;
    if (pm > 0) {
      addr |= all ? hw::kTcoreAllChans : uint32_t(chan & 0xFF) << hw::kTcoreChanShift;
    } else if (qor::tune::tuner_bank(p).ducs > 0 && bank && p->mci >= 1) {
      addr |= uint32_t((p->mci - 1) & 0xFF) << hw::kTcoreChanShift;
    }
    // Replaces the whole address, including channel and bank bits added above, so it has to come
    // after them.
    if (pre) addr = table_entry("qub5tadrtbl", chip);
    wr(p, pm, addr | hw::kResRatio, uint32_t(reg));
    // Written even when it is 0; otherwise the fraction of an earlier ratio would remain and
    // resampler_ratio would prefer it to the new register.
    wr(p, pm, addr | hw::kResMon, uint32_t(p->resmn));
  }
  p->ratio = actual / predec;
  return p->ratio;
}

} // extern "C"

namespace {

// The QT tuner's decimation code for a decimation (0 when out of range),
// with the decimation it really takes.
int qt_code(int dec, int* taken) {
  struct Step {
    int from, to, code;
  };
  // Decimations between powers of two round down, and the code is twice the decimation taken: 6
  // takes 4 with code 8. When nothing matches, taken is left untouched.
  constexpr Step steps[] = {{1, 1, 2}, {2, 2, 4}, {3, 2, 4}, {4, 4, 8}, {5, 4, 8}, {6, 4, 8}, {7, 4, 8}, {8, 8, 16}};
  for (const Step& s : steps)
    if (s.from == dec) {
      *taken = s.to;
      return s.code;
    }
  return 0;
}

// One entry of the local-oscillator table, clipped to 16 signed bits.
int32_t lo_part(double v) { return int32_t(std::clamp(std::trunc(v), -32767.0, 32767.0)); }

// The filter file of a QT tuner: the QFIR flag's, else qtfir_<code>; false
// (reported) for a name that leads outside the data folder.
bool qt_filter(QUBSTRUCT* p, int code, char* name) {
  // A result of 1 means the flag's name is already in the buffer, so the default is written only
  // for 0. The buffer must hold QUB_FLAGVAL characters.
  const int r = qor::tune::flag_filter_name(p, "QFIR", name);
  if (r < 0) return false;
  if (r == 0) std::snprintf(name, QUB_FLAGVAL, "qtfir_%d", code);
  return true;
}

void qt_load(QUBSTRUCT* p, int port, const char* name) {
  // The option bits are put back after the load, so nothing it does to topts outlasts this call.
  const uint32_t keep = p->topts;
  qor::tune::load_data_file(p, name, hw::kQtFirLoad | (port & 0xFF));
  p->topts = keep;
}

// The model name of a four-character core signature (blanks and zeros at
// its end dropped).
void sig_name(int32_t sig, char out[5]) {
  // The lowest byte is the first character: 0x20435544 gives "DUC" once the trailing blank is
  // dropped.
  for (int i = 0; i < 4; ++i) out[i] = char(uint32_t(sig) >> (8 * i) & 0xFF);
  out[4] = '\0';
  for (int i = 3; i >= 0 && (out[i] == ' ' || out[i] == '\0'); --i) out[i] = '\0';
}

} // namespace

namespace qor::tune {

// A core already open on the channel only has its gain or frequency key changed, as the flags say;
// rate and decimation are not applied to it. Without one, setup_duc creates and opens it.
int duc_tune(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags) {
  (void)bits;
  if (p == nullptr) return -1;
  const int idx = port < 0 ? 1 : 2 - (port & 1);
  // Odd ports map to core port 1 and even ones to 2, or to 3 and 4 when tcores34 is set.
  const int cport = p->tcores34 != 0 ? idx + 2 : idx;
  // The handle's port becomes the up-converter's core port.
  p->pindex = int8_t(cport);
  const int chan = port > 0 ? port2chan(p, port) : 0;
  if (chan < 0 || chan >= QUB_MAXCORES) {
    std::printf("Err: no up-converter channel for tuner port=%d\n", port);
    return -1;
  }
  ZIDA* core = static_cast<ZIDA*>(p->cores[chan]);
  if (core != nullptr) {
    int r = 0;
    if (flags & hw::kTuneGain) {
      double g = gain;
      r = core_setkey(core, "D:GAIN", &g, 8);
    }
    if (flags & hw::kTuneFreq) r = core_setkey(core, "D:FCNY", &freq, 8);
    return r;
  }
  // The recorded resampler ratio multiplies the decimation: 4 with a ratio of 1.5 gives 6. The 0
  // passed as signature below makes setup_duc use p->tsig.
  const double ratio = p->ratio > 0.0 ? dec * p->ratio : dec;
  return setup_duc(p, cport, chan, rate, gain, 0, ratio, freq);
}

int upconverter_enable(QUBSTRUCT* p, int dmac, int on) {
  if (p == nullptr || dmac < 1 || dmac > QUB_MAXDMAC) return -1;
  if (p->tsigtx == 0 || p->mci >= 1) return 0;
  int port = p->dmac[dmac - 1][qor::datapath::Port];
  const int pm = port2pmi(p, &port);
  const int chip = port2chip(p, port);
  if (chip < 0) return -1;
  const int32_t tadr = chip2tadr(p, chip, pm);
  if (tadr == -1) return -1;
  // Only the top eight address bits are kept, so the lower bits of the tuner address do not mix
  // with the register's offset.
  wr(p, pm, (uint32_t(tadr) & 0xFF000000u) | hw::kDucEnable, on ? 1u : 0u);
  return 0;
}

// Gives 1 or 0 from the lowest control bit, but -1 for a bad handle or side, so a plain non-zero
// test would take an error for running.
int pretuner_running(QUBSTRUCT* p, int side) {
  if (p == nullptr || side < 1 || side > 2) return -1;
  return rd(p, 0, table_entry("qub5tadrtbl", side) | hw::kTcoreCtl) & 1;
}

} // namespace qor::tune

extern "C" {

// Sets up the core in full, or makes the one change the flags name: frequency rewrites the phase
// increment, decimation its code and filter, gain the oscillator table. Arguments are checked
// before the first write, so a refused call leaves the core's registers alone. Refusals return -2
// for the decimation, -3 for an input format that does not fit it and -1 otherwise.
int qub_tuner_qtfpga(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags) {
  if (p == nullptr) return -1;
  if (flags & hw::kTuneRate) return 0;
  auto set = [&](int32_t reg, uint32_t v) { qub_setcorel(p, port, reg, int32_t(v)); };
  if (flags & hw::kTuneQuiet) {
    qor::CardLock lock(p);
    set(hw::kQtCtl, 0);
    return 0;
  }
  if (rate > hw::kQtMaxRate) {
    std::printf("Err: QTFPGA Tuner not supported at %d Hz input rate\n", rate);
    return -1;
  }
  if (bits != 8 && bits != -8 && bits != 16 && bits != -16) {
    std::printf("Err: QTFPGA Illegal output format bits=%d\n", bits);
    return -1;
  }
  if (!(freq >= -1.0 && freq <= 2.0)) {
    std::printf("Err: Tuner Freq %f out of range [-1,2]\n", freq);
    return -1;
  }
  int taken = 0;
  const int code = qt_code(dec, &taken);
  if (code == 0) {
    std::printf("Err: Tuner dec=%d out of range [%d-%d]\n", dec, 1, 8);
    return -2;
  }
  if (taken != dec) std::printf("Warn: Tuner decimation rounded to %d\n", taken);
  const int mbits = int8_t(p->mbits);
  if (taken == 4 && mbits != 8) {
    std::printf("Warn: QTuner dec==8 must use input format MBITS=8. Current MBITS=%d\n", mbits);
    return -3;
  }
  const uint32_t formats = uint32_t(bits2fmt(mbits)) << hw::kFmtInShift | uint32_t(bits2fmt(bits)) << hw::kFmtOutShift;
  const bool fchange = (flags & hw::kTuneFreq) != 0, gchange = (flags & hw::kTuneGain) != 0;
  const bool dchange = (flags & (hw::kTuneDec | hw::kTuneLight)) != 0;
  char name[QUB_FLAGVAL] = {};
  // Frequency and gain changes load no filter, so the name is resolved only for the other calls,
  // and before the lock is taken.
  if (!fchange && !gchange && !qt_filter(p, code, name)) return -1;

  qor::CardLock lock(p);
  uint32_t phinc = qor::tune::phase_inc(freq);
  // Carries bit 23 into bit 24 as a sign: 0x800000 becomes 0x1800000.
  if (phinc & 0x800000u) phinc += 0x1000000u;
  if (fchange) {
    set(hw::kQtPhinc, phinc);
    return 0;
  }
  if (!gchange) {
    if (dchange) {
      set(hw::kQtDec, uint32_t(code - 1));
      qt_load(p, port, name);
      return 0;
    }
    set(hw::kQtCtl, formats);
    set(hw::kQtPhinc, phinc);
    set(hw::kQtDec, uint32_t(code - 1));
    qt_load(p, port, name);
  }
  // The local oscillator's table.
  const double a = std::exp2(gain / 6.0) * 8192.0;
  set(hw::kQtCtl, formats | hw::kQtRun);
  for (int i = 0; i < hw::kQtLoPoints; ++i) {
    const double t = 2.0 * M_PI * i / hw::kQtLoPoints;
    // Sine goes in the upper half and cosine in the lower; the mask keeps a negative cosine from
    // spilling into the sine. The amplitude doubles every 6 of gain: 0 gives 8192, 6 gives 16384,
    // and 12 gives 32768, which is clipped to 32767.
    const uint32_t s = uint32_t(lo_part(a * std::sin(t))), c = uint32_t(lo_part(a * std::cos(t)));
    set(hw::kQtLo, s << 16 | (c & 0xFFFF));
  }
  // A full set-up drops the run bit and sets it again once the table is written; a gain change
  // leaves the core running.
  if (!gchange) {
    set(hw::kQtCtl, formats);
    if (p->verbose & QUBV_PROGRESS) std::printf("FPGA Tuner sysreg=%08x dec=%d phinc=%08x\n", formats, taken, phinc);
    set(hw::kQtCtl, formats | hw::kQtRun);
  }
  return 0;
}

int setup_duc(QUBSTRUCT* p, int port, int chan, int rate, int gain, int32_t sig, double ratio, double fcny) {
  if (p == nullptr) return -1;
  if (chan < 0 || chan >= QUB_MAXCORES) {
    std::printf("Err: up-converter channel=%d out of range [0-%d]\n", chan, QUB_MAXCORES - 1);
    return -1;
  }
  if (sig == 0) sig = p->tsig;
  char name[5];
  sig_name(sig, name);
  if (p->verbose & QUBV_PROGRESS)
    std::printf("DUC csig=%.4s port=%d chan=%d rate=%d ratio=%f gain=%d fcny=%f\n", name, port, chan + 1, rate, ratio,
                gain, fcny);
  // A ratio that is not positive leaves the symbol rate at the input rate.
  if (!(ratio > 0.0) || !std::isfinite(ratio)) ratio = 1.0;
  // The new core is allocated before the old one is closed, so a failed allocation leaves the
  // channel's existing core in place.
  ZIDA* core = core_alloc(name, "QORP", p);
  if (core == nullptr) return -1;
  if (p->cores[chan] != nullptr) core_close(static_cast<ZIDA*>(p->cores[chan]));
  p->cores[chan] = core;
  core_defconfig(core);
  core_config(core, hw::kDucConfigChan, chan + 1);
  // The frequency key is fcny as a fraction of the rate: at 1000000 with fcny 0.25 it is 250000. A
  // ratio of 4 gives a symbol rate of 250000 too. The keys are set before core_open.
  struct {
    const char* key;
    double v;
  } keys[] = {{"D:FS", double(rate)},
              {"D:FSYM", rate / ratio},
              {"D:FREQ", rate * fcny},
              {"D:GAIN", double(gain)},
              {"D:FBWF", 0.85}};
  for (auto& k : keys) core_setkey(core, k.key, &k.v, 8);
  core_open(core);
  return 0;
}

int setupTFDDengine(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, double ratio,
                    int flags) {
  if (p == nullptr) return -1;
  const bool res = opt(p, hw::kToptResamp) && p->tnres > 0;
  if (res)
    qor::tune::load_data_file(p, p->tnres == 10 ? "res_10x2048_100" : "res_8x256_100", LOAD_FILTER | (port & 0xFF));
  // The return value is this set-up's alone; the ratio call after it does not change it.
  const int r = qub_tuner_gcfpga(p, port, bits, rate, dec, gain, freq, flags);
  if (res) qub_tuner_ratio(p, port, flags, ratio);
  std::printf("setupTFDDengine nps=%d order=%d nres=%d pfd=%d\n", p->tnps, p->tco, p->tnres, int(p->pfirdec));
  return r;
}

} // extern "C"
