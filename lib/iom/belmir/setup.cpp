// The belmir module's set-up: rate plan, system word, interpolator filter,
// reference, DAC clock, DAC start-up and tuning, level, and the state block.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bus/iomblock.h"
#include "bus/iomparts.h"
#include "bus/iomstate.h"
#include "iom/belmir/belmir.h"
#include "iom/belmir/belmir_plan.h"
#include "iom/belmir/belmir_tables.h"
#include "iom/belmir/parts.h"
#include "iom/keyargs.h"
#include "part/lmx2582.h"

using namespace qor::iom::belmir;

namespace {

constexpr int64_t kRateNoQdrx = 225000000, kRateCapped = 240000000;
constexpr double kGainLimit = 1000, kAttnLimit = 255;
constexpr int kPulseUs = 500, kRefUs = 1000, kPinUs = 10000;
constexpr int kPolyCtl = 0x200E, kPolyLoadReg = 10, kPolyLoadWord = 16;
constexpr int kBankSelect = 256;
constexpr int kTypeBuffered1 = 7, kTypeBuffered2 = 8;
constexpr uint32_t kQdrxRegs = 0xF10;

// System word bits.
constexpr int kSysRsel = 0x1, kSysTsel = 0x2, kSysMtgo = 0x8, kSysCalen = 0x100, kSysTlrs = 0x200, kSysTone = 0x2000,
              kSysQdrx = 0x4000, kSysMtgo2 = 0x8000;

bool flag_on(QUBSTRUCT* p, int port, const char* name) { return iom_getcfgl(p, port, name, 0) > 0; }

// A flag's value limited to +-lim before it becomes an integer.
int limited_flag(QUBSTRUCT* p, int port, const char* name, double def, double lim) {
  // The clamp is done on the double, so a huge or infinite flag value cannot overflow the
  // conversion to int; one that is not a number gives the default.
  const double v = iom_getcfgd(p, port, name, def);
  if (std::isnan(v)) return int(def);
  return int(std::clamp(v, -lim, lim));
}

uint32_t system_word(QUBSTRUCT* p, int port, bool qdrx) {
  uint32_t w = 0;
  if (flag_on(p, port, "RSEL")) w |= kSysRsel;
  if (flag_on(p, port, "TSEL")) w |= kSysTsel;
  // MTGO works in two levels: 1 sets the first bit, 2 or more sets the second as well.
  const int mtgo = iom_getcfgl(p, port, "MTGO", 0);
  if (mtgo > 0) w |= kSysMtgo;
  // The low four bits of TSS go to bits 4 to 7, so 5 becomes 0x50.
  w |= (uint32_t(iom_getcfgl(p, port, "TSS", 0)) & 0xF) << 4;
  if (flag_on(p, port, "CALEN")) w |= kSysCalen;
  if (flag_on(p, port, "TLRS")) w |= kSysTlrs;
  if (flag_on(p, port, "AWGTONE")) w |= kSysTone;
  if (qdrx) w |= kSysQdrx;
  if (mtgo > 1) w |= kSysMtgo2;
  return w;
}

// DACRATE in Hz (0: the planner's choice), within the synthesizer's range.
int64_t dac_rate_flag(QUBSTRUCT* p, int port) {
  // The range is checked in double, before the cast to 64 bits. A flag that is missing, negative
  // or not finite returns 0, which leaves the rate to the planner.
  const double mhz = iom_getcfgd(p, port, "DACRATE", 0);
  if (!std::isfinite(mhz) || mhz <= 0) return 0;
  const double hz = mhz * 1000000;
  if (hz > double(lmx::kDacMax)) {
    // The min keeps the printed rate within int, since this branch also takes values far above the
    // limit.
    std::printf("WARNING: %d Msps is an Invalid DAC Rate, Maximum DAC Rate is %d Msps\n",
                int(std::min(mhz, 2147483647.0)), int(lmx::kDacMax / 1000000));
    return lmx::kDacMax;
  }
  if (hz < double(lmx::kDacMin)) {
    std::printf("WARNING: %d Msps is an Invalid DAC Rate, Minimum DAC Rate is %d Msps\n", int(mhz),
                int(lmx::kDacMin / 1000000));
    return lmx::kDacMin;
  }
  return int64_t(hz);
}

// Sets up a single port, 1 or 2. The state block is filled as the steps go, because the offset,
// tuning and gain functions called below read their rates and settings from it. A refused rate
// plan returns before the first card command.
int setup_one(QUBSTRUCT* p, int port, int rate_in) {
  int32_t* ss = iom_alloc_state(p, port, kStateBytes);
  if (ss == nullptr) return -1;
  // p->qdrx holds one bit per port, so this is 0 or the port's own bit: port 2 gives 2, not 1.
  const uint8_t qdrx = uint8_t(port & p->qdrx);
  set_state_field<uint8_t>(ss, kQdrx, qdrx);
  int64_t rate = rate_in;
  if (!qdrx && rate > kRateNoQdrx) {
    std::printf("WARNING: For Rates > %f MSPS, Enable Flag QDRX.  Setting Rate to %f MSPS\n", kRateNoQdrx * 1e-6,
                kRateCapped * 1e-6);
    // Any rate above the limit becomes the same fixed rate: a request of 230000000 is set to
    // 240000000, as is one of 300000000.
    rate = kRateCapped;
  }

  // Flags.
  const double nco_mhz = iom_getcfgd(p, port, "RFFREQ", 1000);
  int64_t dacrate = dac_rate_flag(p, port);
  const int gain = limited_flag(p, port, "RFGAIN", 0, kGainLimit);
  const int xattn = limited_flag(p, port, "RFATTN", 0, kAttnLimit);
  uint32_t opts = uint32_t(iom_getcfgm(p, port, "RFOPTS", 1, kOptNames));
  // These flags can only add to the RFOPTS bits; a value of 0 does not clear an option named
  // there.
  if (iom_getcfgl(p, port, "PREFX", 0) > 0 || iom_getcfgl(p, port, "RFOPT_XREF", 0) > 0) opts |= kOptXref;
  if (iom_getcfgl(p, port, "RFOPT_MUTE", 0) > 0) opts |= kOptMute;
  const int dacint = iom_getcfgl(p, port, "DACINT", -1);
  const double mtoff = iom_getcfgd(p, port, "MTOFF", kNoOffset);
  // MTGOOFF wins over MTOFF. With neither given, the offset is kNoOffset, and belmir_setmtoff then
  // asks for no delay unless AWGOUTDEL is set.
  const double offset = iom_getcfgd(p, port, "MTGOOFF", mtoff);
  // belmir_setfreq applies the stored gain during tuning, before RFGAIN is used, so it needs a
  // defined value here.
  set_state_field<int32_t>(ss, kRfGain, 0);
  set_state_field<int32_t>(ss, kAttnX, xattn);
  set_state_field<uint32_t>(ss, kRfOpts, opts);

  // Rate plan.
  int64_t samprate = 0, fpgarate = 0;
  // L enters the planner as the DACINT request, -1 when unset, and like F carries the planned
  // interpolation afterwards.
  int L = dacint, F = 0;
  char msg[256] = {};
  const int planned =
      dacrate == 0
          ? belmir_findrate(rate, &dacrate, &samprate, &fpgarate, &L, &F, qdrx != 0, qdrx == 0, msg, sizeof msg)
          : belmir_findrate_fixdac(dacrate, rate, &samprate, &fpgarate, &L, &F, qdrx != 0, qdrx == 0, msg, sizeof msg);
  // The planner's refusal goes to standard error, its warning to standard output.
  std::fputs(msg, planned < 0 ? stderr : stdout);
  if (planned < 0) {
    std::printf("belmir_setup: no rate plan for %lld Hz on port %d\n", static_cast<long long>(rate), port);
    return -1;
  }
  // kSamprate takes the FPGA rate, not samprate: belmir_setmtoff counts its delay at that rate.
  set_state_field<int64_t>(ss, kSamprate, fpgarate);
  set_state_field<int64_t>(ss, kDacrate, dacrate);
  // A positive DACINT holds even if the planner changed L.
  if (dacint > 0) L = dacint;
  const int hbint = iom_getcfgl(p, port, "HBINT", 0);
  // An interpolation without a filter is turned down here because belmir_polyfilt would have no
  // coefficients to load for it.
  if (hbint > 0 && bt::has_polyphase(hbint)) F = hbint;
  else if (hbint > 0) std::printf("belmir_setup: HBINT=%d has no interpolator filter, keeping %d\n", hbint, F);
  set_state_field<int16_t>(ss, kFpgaInterp, int16_t(F));
  set_state_field<int16_t>(ss, kDacInterp, int16_t(L));

  // System word and the module control pulse.
  const uint32_t sys = system_word(p, port, qdrx != 0);
  set_state_field<uint32_t>(ss, kSysreg, sys);
  iom_init(p);
  iom_set_prt_jvm(p, port, 1);
  iom_prt_cmd(p, port, kPartSys, kOpControl, 0, int32_t(sys), kMask8);
  iom_set_prt_jvm(p, port, 0);
  // The pulse is a 5, a wait and a 0; the second wait keeps the next commands clear of its end.
  iom_prt_cmd(p, port, kPartControl, kOpControl, 0, 5, kMask8);
  iom_prt_dly(p, port, kPulseUs);
  iom_prt_cmd(p, port, kPartControl, kOpControl, 0, 0, kMask8);
  iom_prt_dly(p, port, kPulseUs);
  iom_set_prt_jvm(p, port, 1);

  if (p->verbose & QUBV_PROGRESS)
    std::printf("BELMIR port=%d: Rate=%lld DAC Rate=%lld FPGA Rate=%lld DAC Interp=%d FPGA Interp=%d\n", port,
                static_cast<long long>(rate), static_cast<long long>(dacrate), static_cast<long long>(fpgarate), L, F);

  // This has to follow the stores of the FPGA rate, both interpolations and the QDRX byte, which
  // it reads back from ss.
  belmir_setmtoff(p, port, ss, offset);
  if (!qdrx) belmir_polyfilt(p, port, F);

  // Reference.
  const bool xref = (opts & kOptXref) != 0;
  iom_prt_cmd(p, port, kPartRefA, kOpControl, 0, xref ? 0 : 4, kMask8);
  iom_prt_cmd(p, port, kPartRefB, kOpControl, 0, xref ? 3 : 0, kMask8);
  iom_prt_cmd(p, port, kPartRefPulse, kOpControl, 0, 5, kMask8);
  iom_prt_dly(p, port, kRefUs);
  iom_prt_cmd(p, port, kPartRefPulse, kOpControl, 0, 1, kMask8);
  iom_prt_dly(p, port, kRefUs);

  // F * L is the total interpolation, used to show a rate mismatch at the input rate.
  belmir_lmx2582(p, port, dacrate, F * L);

  // DAC start-up.
  const bt::DacCode code = bt::dac_code(L);
  // The product is formed first, in 64 bits. With j = 8, an FPGA rate of 500000000 and a DAC rate
  // of 2000000000, n is 2; dividing first would give 0, and 32 bits could not hold the product.
  const int64_t n = int64_t(code.j) * fpgarate / dacrate;
  belmir_max5868_pin(p, port, kPinsAll, 0);
  for (int pin : {kPinMute, kPinA, kPinB, kPinHold}) belmir_max5868_pin(p, port, pin, 1);
  belmir_max5868_pin(p, port, kPinsAll, 0);
  iom_prt_dly(p, port, kPinUs);
  // The clock-inversion and sync pins come after the last kPinsAll clear, which covers them too
  // and would undo them.
  belmir_max5868_pin(p, port, kPinClkInv, iom_getcfgl(p, port, "DACCLKINV", 0) > 0);
  belmir_max5868_pin(p, port, kPinSync, iom_getcfgl(p, port, "DACSYNCT", 1) > 0);
  iom_prt_cmd(p, port, kPartDac, kOpWrite, 0x100, int32_t(n), kMask16);
  // Register 1 is written in full each time, so each write repeats the interpolation code while
  // the start-up bits 0x8 and 0x4 are dropped in turn.
  iom_prt_cmd(p, port, kPartDac, kOpWrite, 1, code.code | 0xC, kMask16);
  iom_prt_cmd(p, port, kPartDac, kOpWrite, 1, code.code | 0x4, kMask16);
  belmir_max5868_pin(p, port, kPinB, 0);
  iom_prt_cmd(p, port, kPartDac, kOpWrite, 1, code.code, kMask16);
  // A refused frequency ends the set-up before iom_set_state is reached.
  if (belmir_setfreq(p, port, ss, nco_mhz) < 0) {
    std::printf("belmir_setup: RFFREQ=%f MHz refused on port %d\n", nco_mhz, port);
    iom_exec(p, port);
    return -1;
  }
  // The tuning has already set bit 0x1 of this register; as this write covers all 16 bits, it must
  // carry the bit again.
  iom_prt_cmd(p, port, kPartDac, kOpWrite, 1, code.code | 0x1, kMask16);
  belmir_max5868_pin(p, port, kPinHold, 0);

  // Level.
  iom_prt_cmd(p, port, kPartVga, kOpWrite, 2, 32, kMask8);
  // These starting levels are not stored. The gain call that follows writes both parts again and
  // records what it wrote.
  iom_prt_cmd(p, port, kPartAttn, kOpWrite, 0, 48, kMask8);
  belmir_setgain(p, port, gain, kKeyGain, ss);
  // RFATTN is used only with an external converter, so this call goes to the converter and not to
  // the module's attenuator.
  if (p->xstate > 0) belmir_setgain(p, port, xattn, kKeyAttn, ss);
  belmir_adclm(p, port, 1, ss);

  // Reference lock: status bit 0 set when locked.
  iom_prt_cmd(p, port, kPartSys, kOpStatus, 1, 0, kMaskAll);
  int32_t d = 0;
  iom_prt_sts(p, port, kPartSys, nullptr, nullptr, nullptr, &d);
  // A missing lock is only a warning; the set-up carries on and still returns 0.
  if (!(d & 1)) std::printf("Warn: Failed lock to %sternal 10MHz reference on port=%d\n", xref ? "ex" : "in", port);

  if (qdrx == 1) {
    iom_exec(p, port);
    for (int b : {0xA1, 0xA7, 0x10}) iom_wrb(p, port, kQdrxRegs, b);
    iom_exec(p, port);
  }
  iom_set_state(p, port);
  if (p->verbose > 1) belmir_dump_state(p, port, ss);
  return 0;
}

} // namespace

extern "C" {

int belmir_setup(QUBSTRUCT* p, int site, int, int, int rate, int, int) {
  // Site 3 means both ports. Both are set up even if one fails, and the sum is negative if either
  // did. C++ leaves open which of the two calls runs first.
  if (site == 3) return setup_one(p, 1, rate) + setup_one(p, 2, rate);
  if (site != 1 && site != 2) {
    std::printf("belmir_setup: illegal port=%d\n", site);
    return -1;
  }
  return setup_one(p, site, rate);
}

// Loads the filter for interpolation n. The table is looked up before the first command, so an n
// without a filter leaves the loaded coefficients alone.
int belmir_polyfilt(QUBSTRUCT* p, int port, int n) {
  const std::vector<int32_t> table = bt::polyphase_filter(n);
  if (table.empty()) {
    std::printf("belmir_polyfilt: no interpolator filter for interpolation %d\n", n);
    return -1;
  }
  iom_prt_cmd(p, port, kPartPoly, kOpWrite, kPolyLoadReg, kPolyLoadWord, kMaskAll);
  iom_prt_cmd(p, port, kPartPoly, kOpControl, 0, 0, kMaskAll);
  iom_prt_cmd(p, port, kPartPoly, kOpWrite, 0, n, kMaskAll);
  return belmir_coewr(p, port, kPartPoly, table.data(), bt::kPolyTaps, n);
}

int belmir_loadcoefs(QUBSTRUCT* p, int port, int part) {
  for (int bank : {0, 1}) {
    // The bank is selected first, since both banks are written to the same register numbers, 0 to
    // 33.
    iom_prt_cmd(p, port, part, kOpWrite, kBankSelect, bank, kMask16);
    const auto coefs = bt::halfband_bank(bank);
    for (size_t i = 0; i < coefs.size(); ++i) iom_prt_cmd(p, port, part, kOpWrite, int(i), coefs[i], kMask16);
  }
  return 0;
}

// Sends taps x n coefficients, which must be stored tap by tap with n phases each. Every word
// carries its own tap and phase, and the card is reached by one of two routes depending on its
// type.
int belmir_coewr(QUBSTRUCT* p, int port, int part, const int32_t* coefs, int taps, int n) {
  if (coefs == nullptr || taps <= 0 || n <= 0) return -1;
  const double t0 = gettime();
  iom_exec(p, port);
  const bool buffered = p->type == kTypeBuffered1 || p->type == kTypeBuffered2;
  const int32_t data = int32_t(uint32_t(part) * qor::hw::kPartStride);
  const int32_t ctl = data + int32_t(qor::hw::kPartCtl);
  // The direct route holds the lock over the whole load. The matching qub_lock with 4 follows the
  // loop, so a return added in between would leave the lock held.
  if (!buffered) qub_lock(p, 3);
  for (int i = 0; i < taps; ++i)
    for (int j = 0; j < n; ++j) {
      // The word keeps the low 18 bits of the coefficient in bits 8 to 25, the tap from bit 26 and
      // the phase at the bottom: coefficient 1, tap 2, phase 3 gives 0x08000103.
      const int32_t w = int32_t(bt::coef_word(coefs[size_t(i) * size_t(n) + size_t(j)], i, j));
      if (buffered) {
        iom_prt_wr(p, port, part, kPolyCtl, w);
      } else {
        // The data word goes first, then the control word that goes with it.
        qub_jpmemwr(p, port, data, w, 4);
        qub_jpmemwr(p, port, ctl, kPolyCtl, 4);
      }
    }
  if (buffered) iom_prt_flush(p, port, part);
  else qub_lock(p, 4);
  if (p->verbose & QUBV_PROGRESS) std::printf("PolyFilt load ntap=%d interp=%d took=%f\n", taps, n, gettime() - t0);
  return 0;
}

} // extern "C"
