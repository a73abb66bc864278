// Tuner configuration of a handle: which kind of tuners the card or the
// selected processor module carries, how many chips and channels, the tuner
// clock, which tuner tables the handle points at, and the Tuner cfg words
// through which a processor module's tuner cores are published.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bus/pmbus.h"
#include "hw/commands.h"
#include "hw/memory.h"
#include "hw/pm_hw.h"
#include "hw/route_hw.h"
#include "hw/tuner_hw.h"
#include "tune/tuners/tuners.h"

namespace hw = qor::hw;

namespace {

// Works out the tuner set-up of a handle and leaves it in the handle's fields. qub_tuner_config
// picks the tuner kind, chip count, channels, table pointers and clock; for tuner cores it
// confirms the count through get_tcfg, which reads a pair of Tuner cfg words and unpacks them into
// the handle. set_tcfg goes the other way: it reads a core's registers over the PM bus and packs
// them into such a pair. checkTunerConfig runs the configuration, with retries, only while the
// handle has no tuners or channels.
int32_t card_word(QUBSTRUCT* p, uint32_t at) { return qub_acmd(p, hw::kCmdRead, int32_t(at), 0, 0); }
bool answered(int32_t w) { return uint32_t(w) != hw::kAnswerTimeout; }

bool pair_ok(int i, const char* who) {
  if (i >= 0 && i < hw::kTunerCfgPairs) return true;
  std::printf("Err: %s: no Tuner cfg pair %d (0-%d)\n", who, i, hw::kTunerCfgPairs - 1);
  return false;
}

int flag(QUBSTRUCT* p, const char* name, int def) { return qub_getintflagdef(p, name, def); }

} // namespace

extern "C" {

uint32_t get_tcfg(QUBSTRUCT* p, int i) {
  if (!pair_ok(i, "get_tcfg")) return 0;
  // Pair i takes two consecutive words, the signature at 2i and the packed parameters at 2i + 1,
  // so pair 2 starts 4 words above the base.
  const uint32_t at = (p->cbase | hw::kTunerCfg) + 2u * uint32_t(i);
  const int32_t sw = card_word(p, at), cw = card_word(p, at + 1);
  // A timeout of either word returns before the handle is written, so it never holds half a
  // decoded pair.
  if (!answered(sw) || !answered(cw)) return hw::kAnswerTimeout;
  const uint32_t sig = uint32_t(sw), w = uint32_t(cw);
  p->cpc = uint8_t((w >> hw::kTcfgCpcShift) & hw::kTcfgCpcMask);
  p->ctclk = int32_t((w >> hw::kTcfgClockShift) & hw::kTcfgClockMask) * hw::kTcfgMHz;
  p->ctclk = flag(p, "TCLK", p->ctclk);
  // The words of other signatures don't carry these fields, so tco to tcfxo then keep their
  // earlier values.
  if (sig == hw::kSigTfdd) {
    p->tco = int32_t((w >> hw::kTcfgOShift) & hw::kTcfgOMask);
    p->tmdw = int32_t((w >> hw::kTcfgMdwShift) & hw::kTcfgMdwMask);
    p->tnres = int32_t((w >> hw::kTcfgNresShift) & hw::kTcfgNresMask);
    p->tnps = int32_t((w >> hw::kTcfgNpsShift) & hw::kTcfgNpsMask);
    p->tcfxo = int32_t((w >> hw::kTcfgCfxoShift) & hw::kTcfgCfxoMask);
  }
  p->tcsig = sig;
  if (p->verbose & QUBV_DETAIL)
    std::fprintf(stderr, "Tuner cfg i=%d sig=%04x cpc=%d tclk=%d o=%d mdw=%d nres=%d nps=%d cfxo=%d\n", i, sig, p->cpc,
                 p->ctclk, p->tco, p->tmdw, p->tnres, p->tnps, p->tcfxo);
  return sig;
}

uint32_t set_tcfg(QUBSTRUCT* p, int i, int node, uint32_t base) {
  if (!pair_ok(i, "set_tcfg")) return 0;
  // Register offsets are ORed onto the window base, so base must have those bits clear.
  auto reg = [&](uint32_t r) { return uint32_t(qub_rpb(p, node, int32_t(base | r))); };
  const uint32_t sig = reg(hw::kTcoreSig);
  // The channel count register is read only on a core that isMC recognises; any other core counts
  // as one channel.
  const uint32_t cpc = isMC(int32_t(reg(hw::kTcoreMcSig))) ? reg(hw::kTcoreMcChans) : 1u;
  // Values are ORed in unmasked, so each must fit the field that get_tcfg masks out.
  uint32_t w = cpc | reg(hw::kTcoreClock) << hw::kTcfgClockShift;
  if (sig == hw::kSigTfdd)
    w |= reg(hw::kTcoreO) << hw::kTcfgOShift | reg(hw::kTcoreMdw) << hw::kTcfgMdwShift |
         reg(hw::kTcoreNres) << hw::kTcfgNresShift | reg(hw::kTcoreNps) << hw::kTcfgNpsShift |
         reg(hw::kTcoreCfxo) << hw::kTcfgCfxoShift;
  const uint32_t at = (p->cbase | hw::kTunerCfg) + 2u * uint32_t(i);
  qub_acmd(p, hw::kCmdWrite, int32_t(at), int32_t(sig), -1);
  qub_acmd(p, hw::kCmdWrite, int32_t(at + 1), int32_t(w), -1);
  return sig;
}

// Returns the activity result, or -1 for a null handle. A negative activity result still leaves
// the handle with defaults, tables and clock filled in.
int qub_tuner_config(QUBSTRUCT* p) {
  using namespace qor::hw;
  if (p == nullptr) return -1;
  p->tkind = kTunerCores;
  p->tchips = 0;
  p->cpc = 1;
  p->tcores12 = p->tcores34 = 0;
  int act = 0;
  // A negative device number skips this query, and the 0 left in act counts as good below.
  if (p->devno >= 0) act = qub_active(p, 0);
  const bool good = act >= 0;
  const uint32_t want = uint32_t(p->tsig);

  if (p->isY5 && good) {
    // Each window gives 1 when its core carries the wanted signature, so a side counts 0 to 2
    // cores.
    auto count = [&](uint32_t window) { return uint32_t(qub_rpb(p, 0, int32_t(window | kTcoreSig))) == want; };
    p->tcores12 = int8_t(count(kTunerWindow1) + count(kTunerWindow2));
    p->tcores34 = int8_t(count(kTunerWindow3) + count(kTunerWindow4));
    if (p->pmindex > 0) p->tcores34 = 0;
  }

  // Selection 3 is judged by the type of module 1. Values outside 0 to 4 become 0, which keeps the
  // pmtype index within 0 to 3.
  int pm = p->pmsel == 3 ? 1 : p->pmsel;
  if (pm < 0 || pm > 4) pm = 0;
  const bool old_pm = pm > 0 && (p->pmtype[pm - 1] == kPmHestra || p->pmtype[pm - 1] == kPmHestrax);
  if (old_pm) {
    p->tkind = kTunerChips4016;
    p->tchips = kChipsPmOld;
    p->cpc = kCpcChips;
  } else {
    switch (p->type) {
    case 2:
    case 3: p->tkind = kTunerChipsByCard; break;
    case 4:
      p->tkind = kTunerChips4016;
      p->tchips = 2;
      p->cpc = kCpcChips;
      break;
    case 10:
      p->tkind = kTunerChips4016;
      p->tchips = 0;
      p->cpc = kCpcChips;
      break;
    case 12:
      p->tkind = kTunerChips4014;
      p->tchips = (p->topts & kToptTalt1) ? 2 : 1;
      p->cpc = kCpcChips;
      break;
    default:
      if (!good) break;
      if (pm > 0) {
        // Pairs 0 and 1 belong to the card's own two sides, so module 1 reads pair 2. The call
        // also sets cpc from the words, which NBANK then takes as its default.
        if (get_tcfg(p, pm + 1) == want) p->tchips = 2;
      } else if (p->tcores12 > 0) {
        if (get_tcfg(p, 0) == want) p->tchips = uint8_t(p->tcores12);
      } else {
        if (get_tcfg(p, 1) == want) p->tchips = uint8_t(p->tcores34);
      }
      break;
    }
  }

  const int nbank = flag(p, "NBANK", p->cpc);
  p->cpc = uint8_t(nbank);
  // ntuners is fixed before CPC is applied: 2 chips with NBANK 4 and CPC 2 give 8 tuners but 4
  // channels while fttm is 1 or less.
  p->ntuners = p->tchips * nbank;
  if (p->tkind != kTunerCores) {
    const int cpc = flag(p, "CPC", nbank);
    if (cpc != 1 && cpc != 2 && cpc != 4) std::printf("Improper Tuner CPC= setup: %s\n", p->config ? p->config : "");
    p->cpc = uint8_t(cpc);
  }
  if (p->cpc == 1) p->topts &= ~kToptItdec;

  p->fttm = flag(p, "FTTM", p->ptype == kRouteTbank ? 1 : -1);
  int chns;
  if (p->fttm <= 1) {
    chns = p->tchips * p->cpc;
    // A negative fttm with selection 3 doubles both counts, once for each module.
    if (p->pmsel == 3 && p->fttm < 0) {
      chns *= 2;
      p->ntuners *= 2;
    }
  } else {
    const int h = p->tchips / 2;
    // Half the chips feed each factor: 2 chips with cpc and nbank 4 give 4 * 4 = 16 channels, and
    // fttm 3 multiplies by 4 again to 64.
    chns = (h * p->cpc) * (h * nbank);
    if (p->fttm == 3) chns *= h * nbank;
  }

  const bool sddsxd = p->config && std::strstr(p->config, "=SDDSXD") != nullptr;
  const int32_t chip_clock = sddsxd ? kTclkSddsxd : kTclkChips;
  int32_t clock = int32_t(p->cclk);
  if (p->type == 11 || p->type == 3 || p->type == 4) {
    if (p->type == 11) qor::datapath::set_tuner_tables(p, "zavchantbl", "zavchiptbl", "zav2linktbl", "zav2tadrtbl");
    else if (p->type == 3) qor::datapath::set_tuner_tables(p, "qubchantbl", "qubchiptbl", "qublinktbl", "qub3tadrtbl");
    else qor::datapath::set_tuner_tables(p, "zavchantbl", "zavchiptbl", "qublinktbl", "qub4tadrtbl");
    if (p->tkind == kTunerChips4016) clock = chip_clock;
  } else if (p->tkind == kTunerChips4016) {
    qor::datapath::set_tuner_tables(p, "zavchantbl", "zavchiptbl", "zav4linktbl", "zav4tadrtbl");
    p->topts |= kToptItdec;
    clock = chip_clock;
  } else if (p->tkind == kTunerCores) {
    qor::datapath::set_tuner_tables(p, "zavchantbl", "zavchiptbl", "qub5linktbl", "qub5tadrtbl");
    p->topts |= kToptItdec;
  } else if (p->type == 12) {
    if (p->topts & kToptTalt1)
      qor::datapath::set_tuner_tables(p, "tovkchantbl", "tovkchiptbl", "tovk3linktbl", "tovk3tadrtbl");
    else qor::datapath::set_tuner_tables(p, "tovk3chantbl", "tovk3chiptbl", "tovk3linktbl", "tovk3tadrtbl");
  }
  // Flags are applied last, so TCLK and CHNS override everything derived above.
  p->tclk = flag(p, "TCLK", clock);
  p->chns = flag(p, "CHNS", chns);

  p->lastdeffilt = 0;
  p->ovsr[0] = p->ovsr[1] = 0;
  p->cfirgain = p->pfirgain = p->resgain = 1.0;
  p->cfirmark = 0;
  p->lastntaps = 0;
  return act;
}

// A handle that already has tuners or channels returns 0 untouched. One whose counts stay 0 is
// configured again on each call.
int checkTunerConfig(QUBSTRUCT* p) {
  if (p == nullptr) return -1;
  if (p->ntuners > 0 || p->chns > 0) return 0;
  constexpr int kTries = 5;
  int r = -1;
  for (int t = 1; t <= kTries; ++t) {
    r = qub_tuner_config(p);
    if (r >= 0) return r;
    std::printf("Trouble getting tuner Config. Try %d of %d\n", t, kTries);
  }
  return r;
}

} // extern "C"
