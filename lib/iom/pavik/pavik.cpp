// The pavik converter module's driver: its state block, and the module's
// programming through queued module commands (control byte, NCO offset,
// Si5326 clock synthesizer, PGA870 gain amplifier, ADS61B49 converter).
#include "iom/pavik/pavik.h"
#include "iom/modclock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "bus/iomblock.h"
#include "bus/iomstate.h"
#include "hw/iom_hw.h"
#include "hw/modstate.h"
#include "iom/keyargs.h"
#include "part/si5326.h"

using namespace qor::hw::pavik_state;
using qor::iom::set_state_field;
using qor::iom::state_field;
namespace pk = qor::iom::pavik;

namespace {

constexpr int kStateBytes = 32;
constexpr int kComplexByte = 30, kControlByte = 31;

// Module registers (command-block addresses).
constexpr uint32_t kSiReset = 0x100, kPgaReg = 0x300, kControl = 0x400, kNco = 0x404;
constexpr uint32_t kAdc = 0x8200, kSi = 0xC100;
constexpr uint32_t kSiLossOfLock = kSi + 130;
constexpr uint32_t kSiCalReg = 136, kSiCalStart = 0x40;
constexpr uint32_t kSiBypassWord = 0x22; // register 0 with the PLL bypassed

// Control byte bits.
constexpr int kCtlEnable = 0x01, kCtlExtRef = 0x02, kCtlTest = 0x04, kCtlDcmTest = 0x08, kCtlComplex = 0x10,
              kCtlMtgo = 0x20, kCtlOverride = 0x40, kCtlLbTest = 0x80;

constexpr int kSiModuleType = 2048, kSiBandwidth = 7;
constexpr int kSiLockWaitUs = 200000, kSiResetUs = 10000;
constexpr double kRefDefault = 10e6, kRateMin = 1e6, kRateMax = 300e6, kSlowRate = 75e6;
constexpr uint32_t kOffsetDefault = 0x80000000u;
constexpr int kRateOverrideFlag = 0x20000;
constexpr int kGainOff = -100, kGainMin = -11, kGainMax = 20;

int8_t sbyte(const int32_t* st, int off) { return state_field<int8_t>(st, off); }
uint8_t ubyte(const int32_t* st, int off) { return state_field<uint8_t>(st, off); }
void set_byte(int32_t* st, int off, int v) { set_state_field<uint8_t>(st, off, uint8_t(v)); }

// A value kept in a signed state byte: out-of-range values saturate.
int8_t saturate8(int v) {
  return int8_t(std::clamp(v, int(std::numeric_limits<int8_t>::min()), int(std::numeric_limits<int8_t>::max())));
}

// The sample rate the module can run: a whole number of Hz in 1-300 MHz.
double clamp_rate(double r) {
  if (!std::isfinite(r)) return r > 0 ? kRateMax : kRateMin;
  return std::floor(std::clamp(r, kRateMin, kRateMax));
}

bool flag_set(QUBSTRUCT* p, int port, const char* name) { return iom_getcfgb(p, port, name) != 0; }

void wrb(QUBSTRUCT* p, int port, uint32_t reg, int v) { iom_wr(p, port, reg, v & 0xFF, 1); }

// The Si5326's lock check after its calibration start: a read of its
// loss-of-lock register and a wait for 0, run at once. The command block
// has no queueing call for a read that does not run at once, so the three
// words go in here, after a flush that leaves room for them.
int si5326_lock_wait(QUBSTRUCT* p, int port) {
  using namespace qor::hw;
  if (p->iomcmdn > kIomFlushWrite) iom_exec(p, port);
  if (!p->iomcmd || p->iomcmdn < 0 || p->iomcmdn + 3 > kIomCmdWords) return -1;
  p->iomcmd[p->iomcmdn++] = int32_t(kSiLossOfLock << 8 | 1u << 4 | kOpRead);
  p->iomcmd[p->iomcmdn++] = int32_t(uint32_t(kSiLockWaitUs) << 8 | kOpWaitValue);
  p->iomcmd[p->iomcmdn++] = 0;
  return iom_exec(p, port);
}

// The PGA870 at gain g (dB): 0, or -1 for a gain it cannot set (nothing
// queued, the state's gain left alone).
int set_pga(QUBSTRUCT* p, int port, int32_t* st, int g) {
  const bool trace = (p->verbose & QUBV_PROGRESS) != 0;
  if (g < kGainOff + 1) {
    wrb(p, port, kPgaReg, 0);
    set_byte(st, kPga, kGainOff);
    if (trace) std::fprintf(stderr, "PAVIK: Turn PGA870 OFF \n");
    return 0;
  }
  if (g < kGainMin || g > kGainMax) {
    if (trace) std::printf("PAVIK: Invalid gain request %i \n", g);
    return -1;
  }
  const double x = (g + 11.5) * 2;
  const int code = std::clamp(int(x), 0, 63) | 0x80;
  wrb(p, port, kPgaReg, code);
  if (trace) std::printf("PAVIK: PGA870 gain set %i  %f  0x%2.2X \n", g, x, unsigned(code));
  set_byte(st, kPga, g);
  return 0;
}

// The option bit for the converter clock taken from outside (MUXCLK=N,
// MUXCLK=A on site 1, MUXCLK=B on site 2); a letter the site cannot use is
// named.
int outside_clock(QUBSTRUCT* p, int port) {
  char mux[QUB_FLAGVAL] = "";
  if (findstrflagn("MUXCLK", p->config ? p->config : "", mux, sizeof mux, 1) <= 0) return 0;
  switch (mux[0]) {
  case 'N': return pk::kOptXadclk;
  case 'A':
    if (port == 1) return pk::kOptXadclk;
    std::printf("Cannot use MUXCLK=A with PAVIK on Module=2\n");
    return 0;
  case 'B':
    if (port == 2) return pk::kOptXadclk;
    std::printf("Cannot use MUXCLK=B with PAVIK on Module=1\n");
    return 0;
  default: return 0;
  }
}

int32_t* state_of(QUBSTRUCT* p, int port, const char* fn) {
  int32_t* st = (port == 1 || port == 2) ? iom_get_state(p, port) : nullptr;
  if (!st) std::printf("PAVIK: no state block for port=%d in %s\n", port, fn);
  return st;
}

} // namespace

namespace qor::iom::pavik {

uint32_t nco_word(double mf, double samprate) {
  const double q = mf / (-0.25 * samprate);
  if (!std::isfinite(q)) return kOffsetDefault;
  const double f = std::remainder(q, 2.0);
  return uint32_t(int64_t(std::nearbyint(f * 2147483648.0)));
}

} // namespace qor::iom::pavik

extern "C" {

int pavik_setup(QUBSTRUCT* p, int port, int flags) {
  if (port == 3) return pavik_setup(p, 1, flags) + pavik_setup(p, 2, flags);
  if (port != 1 && port != 2) {
    std::printf("PAVIK: Illegal port=%d\n", port);
    return -1;
  }
  iom_init(p);
  const int bits = iom_getcfgl(p, port, "BITS", 0);
  const double rate = iom_getcfgd(p, port, "RATE", 0);
  const int gain = iom_getcfgl(p, port, "GAIN", 0);
  int32_t* st = iom_alloc_state(p, port, kStateBytes);
  if (!st) return -1;

  const bool complex = bits < 0;
  int opts = iom_getcfgm(p, port, "A2DOPTS", 0, pk::kOptNames);
  int refclk = int(kRefDefault);
  uint32_t foffset = kOffsetDefault;
  const double samprate = complex ? 2 * rate : rate;

  const double mf = iom_getcfgd(p, port, "MFREQ", -1);
  if (mf != -1) {
    if (!std::isfinite(mf)) std::printf("PAVIK Warning: MFREQ is no finite number, ignored\n");
    else if (!std::isfinite(mf / (-0.25 * samprate)))
      std::printf("PAVIK Warning: MFREQ at sample rate %f gives no offset, ignored\n", samprate);
    else foffset = pk::nco_word(mf, samprate);
  }
  wrb(p, port, kControl, 0);

  const double prefx = iom_getcfgd(p, port, "PREFX", 0);
  if (!std::isfinite(prefx)) {
    std::printf("PAVIK Warning: PREFX is no finite number, ignored\n");
  } else if (prefx > 0) {
    opts |= pk::kOptXref;
    // The planner refuses references above its input range; a value beyond
    // an int is kept within it so that the refusal, not an overflow, follows.
    if (prefx > 100) refclk = int(std::min(prefx, double(std::numeric_limits<int32_t>::max())));
    else if (prefx >= 2) refclk = int(prefx * 1e6);
  }

  opts |= outside_clock(p, port);

  set_state_field<double>(st, kSamprate, samprate);
  set_state_field<int32_t>(st, kRefclk, refclk);
  set_state_field<uint32_t>(st, kFoffset, foffset);
  set_byte(st, kEnable, 0);
  set_byte(st, kBits, saturate8(bits));
  set_byte(st, kPga, saturate8(gain));
  set_byte(st, kTcxo, 1);
  set_byte(st, kTest, iom_getcfgl(p, port, "A2DTEST", 0));
  set_byte(st, kOpts, opts);
  set_byte(st, kComplexByte, (complex || (flags & kRateOverrideFlag)) ? 1 : 0);

  const int done = pavik_implement(p, port, st);
  if (iom_set_state(p, port) < 0) return -1;
  if (done < 0) {
    std::printf("PAVIK: GAIN=%d refused on port %d (the amplifier takes -11 to 20 dB, or below -99 for off)\n", gain,
                port);
    return -1;
  }
  return 0;
}

int pavik_implement(QUBSTRUCT* p, int port, int32_t* st) {
  set_state_field<double>(st, kSamprate, clamp_rate(state_field<double>(st, kSamprate)));
  int opts = ubyte(st, kOpts);
  if (opts & pk::kOptXadclk) opts &= ~pk::kOptXref;
  set_byte(st, kOpts, opts);
  const bool tcxo = (opts & (pk::kOptXref | pk::kOptXadclk)) == 0;
  set_byte(st, kTcxo, tcxo ? 1 : 0);

  int ctl = 0;
  if (sbyte(st, kBits) < 0) ctl |= kCtlComplex;
  if (flag_set(p, port, "DCMTEST")) ctl |= kCtlDcmTest;
  if (ubyte(st, kTest) != 0) ctl |= kCtlTest;
  if (!tcxo) ctl |= kCtlExtRef;
  if (flag_set(p, port, "MTGO")) ctl |= kCtlMtgo;
  if (ubyte(st, kComplexByte) != 0) ctl |= kCtlOverride;
  if (flag_set(p, port, "LBTEST")) ctl |= kCtlLbTest;

  wrb(p, port, kControl, ctl);
  iom_wr(p, port, kNco, int32_t(state_field<uint32_t>(st, kFoffset)), 4);
  pavik_cfg_clocks(p, port, st);
  const int pga = pavik_cfg_pga(p, port, st);
  pavik_cfg_ads61b49(p, port, st);

  if (ubyte(st, kEnable) != 0) ctl |= kCtlEnable;
  wrb(p, port, kControl, ctl);
  set_byte(st, kControlByte, ctl);
  iom_exec(p, port);
  // Every step runs; a gain the amplifier refused is the result.
  return pga < 0 ? -1 : 0;
}

int pavik_cfg_clocks(QUBSTRUCT* p, int port, int32_t* st) {
  const int opts = ubyte(st, kOpts);
  const bool xadclk = (opts & pk::kOptXadclk) != 0;
  const double rate = state_field<double>(st, kSamprate);

  si5326_regcfg rc{};
  rc.debuglevel = (p->verbose & QUBV_DETAIL) ? 1 : -1;
  rc.fref = double(state_field<int32_t>(st, kRefclk));
  rc.dclk1 = rc.dclk2 = rate;
  rc.dwght1 = rc.dwght2 = 1.0;
  si5326_regcfg_init(&rc, kSiModuleType);
  si5326_regcfg_bwsel(&rc, kSiBandwidth);
  if (xadclk) {
    si5326_regcfg_clkin(&rc, 1);
    si5326_regcfg_clkin(&rc, 4);
  } else {
    si5326_regcfg_clkin(&rc, (opts & pk::kOptXref) ? 1 : 2);
    if (si5326_regcfg_dividers(&rc) != 0) {
      // A rate the planner could not make at all leaves the stored rate.
      const bool made = std::isfinite(rc.fclk2) && rc.fclk2 > 0;
      std::printf("PAVIK Warning: A/D sample rate not possible. Using %f\n", made ? rc.fclk2 : rate);
      if (made) set_state_field<double>(st, kSamprate, rc.fclk2);
    }
  }
  qor::iom::si5326_print_debug(&rc);

  wrb(p, port, kSiReset, 0);
  iom_dly(p, port, kSiResetUs);
  wrb(p, port, kSiReset, 1);

  if (xadclk) {
    wrb(p, port, kSi, kSiBypassWord);
  } else {
    const int n = std::clamp(int(rc.count), 0, int(SI5326_MAX_REGS));
    for (int k = 0; k < n; ++k) {
      const uint32_t r = (rc.regs[k] >> 8) & 0xFF, v = rc.regs[k] & 0xFF;
      wrb(p, port, kSi + r, int(v));
      if (r == kSiCalReg && v == kSiCalStart && si5326_lock_wait(p, port) < 0)
        std::printf("PAVIK Warning: Si5326 synthesizer not locked. Check external clock.\n");
    }
  }

  iom_dly(p, port, kSiResetUs);
  wrb(p, port, kSiReset, 1);
  return 0;
}

int pavik_cfg_pga(QUBSTRUCT* p, int port, int32_t* st) { return set_pga(p, port, st, sbyte(st, kPga)); }

int pavik_cfg_ads61b49(QUBSTRUCT* p, int port, int32_t* st) {
  const bool slow = state_field<double>(st, kSamprate) < kSlowRate;
  const bool dcs = (ubyte(st, kOpts) & pk::kOptDcs) != 0;
  struct Reg {
    uint32_t r;
    int v;
  };
  const Reg regs[] = {
      {0x00, 0x80}, {0x20, slow ? 4 : 0},     {0x3F, 0}, {0x41, 0x80}, {0x44, 0xD8},          {0x50, 4}, {0x51, 0},
      {0x52, 0},    {0x62, ubyte(st, kTest)}, {0x55, 8}, {0x63, 0},    {0x53, dcs ? 0x40 : 0}};
  for (const Reg& g : regs) wrb(p, port, kAdc + g.r, g.v);
  return 0;
}

int pavik_enable(QUBSTRUCT* p, int port, int on) {
  int32_t* st = state_of(p, port, "pavik_enable");
  if (!st) return -1;
  set_byte(st, kEnable, on ? 1 : 0);
  const int ctl = on ? (ubyte(st, kControlByte) | kCtlEnable) : (ubyte(st, kControlByte) & ~kCtlEnable);
  set_byte(st, kControlByte, ctl);
  wrb(p, port, kControl, ctl);
  iom_set_state(p, port);
  return 0;
}

int pavik_setkey(QUBSTRUCT* p, int port, int key, void* value) {
  int32_t* st = state_of(p, port, "pavik_setkey");
  if (!st) return -1;
  int r = -1;
  if (value == nullptr) {
    std::printf("PAVIK: no value for key=%d\n", key);
  } else if (key == KEY_GAIN) {
    int32_t g = 0;
    std::memcpy(&g, value, sizeof g);
    r = set_pga(p, port, st, g) < 0 ? -1 : 4;
  } else if (key == KEY_OPTS) {
    int32_t o = 0;
    std::memcpy(&o, value, sizeof o);
    set_byte(st, kOpts, o);
    if (o & pk::kOptEnable) pavik_implement(p, port, st);
    r = 4;
  }
  iom_set_state(p, port);
  return r;
}

} // extern "C"
