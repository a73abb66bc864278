// The belmir module's chips and settings: the DAC clock synthesizer, the
// DAC's pins and NCO, the Nyquist zone and output path, the gain, the output
// delay and the option word.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "bus/iomparts.h"
#include "bus/iomstate.h"
#include "iom/belmir/belmir.h"
#include "iom/belmir/belmir_tables.h"
#include "iom/belmir/parts.h"
#include "iom/keyargs.h"
#include "part/lmx2582.h"
#include "part/max5868.h"

using namespace qor::iom::belmir;

namespace {

constexpr int kByteMax = 255;
constexpr int kMtgoFlag = 2; // MTGO below this adds one second of samples
// Sample counts that belmir_setmtoff takes off the requested offset. kQdrxDelay applies alone in
// QDRX mode and kDelay goes with the filter correction otherwise; then 12 more come off at a DAC
// interpolation of 12, or 16 more at one below 11.
constexpr int kQdrxDelay = 82, kDelay = 129, kDac12Delay = 12, kDacLowDelay = 16, kDacLowBelow = 11;
constexpr double kNsPerS = 1e9;

// The synthesizer's table: one for the process; the mixing bits live in it.
std::mutex& lmx_lock() {
  // A function-local static is built once, at the first call, even when several threads arrive
  // together.
  static std::mutex m;
  return m;
}
lmx::Table& lmx_table() {
  // Callers hold lmx_lock() while they use this reference. Both users copy the table out under the
  // lock and do their card writes from the copy.
  static lmx::Table t = lmx::base_table();
  return t;
}

// A null config becomes an empty string, so the flag lookups are not handed a null pointer.
const char* cfg(const QUBSTRUCT* p) { return p->config ? p->config : ""; }
bool external_converter(const QUBSTRUCT* p) { return p->xstate > 0; }

void dac_reg(QUBSTRUCT* p, int port, int reg, int value, int mask = kMask16) {
  iom_prt_cmd(p, port, kPartDac, kOpWrite, reg, value, mask);
}

// The mixing bits: set in the process's table, and written with register
// 31 as the synthesizer runs at the DAC rate (its channel-divider bits kept
// when the rate uses the divider; a rate of 0: the table's value).
void write_mix(QUBSTRUCT* p, int port, int m, int64_t dacrate) {
  // The copy keeps the card writes outside the lock and keeps the rate-dependent changes below out
  // of the shared table.
  lmx::Table t;
  {
    std::lock_guard lk(lmx_lock());
    lmx::set_mix(lmx_table(), m);
    t = lmx_table();
  }
  if (dacrate > 0) {
    const lmx::Plan pl = lmx::plan(dacrate);
    if (pl.channel_divider) {
      lmx::apply(pl, t);
      // The bits are set again after apply, so register 31 goes out with the requested mixing
      // whatever the plan put there.
      lmx::set_mix(t, m);
    }
  }
  for (int addr : {46, 31}) {
    // Both addresses have to be in the table, since the pointer from find is used directly.
    const lmx::Reg* r = lmx::find(t, addr);
    iom_prt_cmd(p, port, kPartLmx, kOpWrite, r->addr, r->value, kMask16);
  }
}

} // namespace

extern "C" {

int belmir_lmx2582_mix(QUBSTRUCT* p, int port, int m) {
  const int32_t* st = iom_get_state(p, port);
  // Without a state block the rate is passed as 0, and write_mix then sends the table's own
  // values.
  write_mix(p, port, m, st ? state_field<int64_t>(st, kDacrate) : 0);
  return 0;
}

// Programs the whole synthesizer from a copy of the shared table, so mixing bits set earlier by
// write_mix are carried along. k serves only the mismatch message: set-up passes the total
// interpolation, so with k = 8 a DAC rate of 2000000000 Hz is shown as 250000000 Hz.
int belmir_lmx2582(QUBSTRUCT* p, int port, int64_t dacrate, int k) {
  lmx::Table t;
  {
    std::lock_guard lk(lmx_lock());
    t = lmx_table();
  }
  iom_prt_cmd(p, port, kPartLmx, kOpControl, 0, 1, kMask8);
  const lmx::Plan pl = lmx::plan(dacrate);
  // An out-of-range rate is only reported here; the writes go on with the plan.
  if (pl.limited > 0)
    std::printf("WARNING: %d Msps is an Invalid DAC Rate, Maximum DAC Rate is %d Msps\n", int(dacrate / 1000000),
                int(lmx::kDacMax / 1000000));
  else if (pl.limited < 0)
    std::printf("WARNING: %d Msps is an Invalid DAC Rate, Minimum DAC Rate is %d Msps\n", int(dacrate / 1000000),
                int(lmx::kDacMin / 1000000));
  if (pl.achieved != double(pl.rate)) {
    const double div = k > 0 ? k : 1;
    std::printf("WARNING: RATE Mismatch, Desired = %f Hz, Actual = %f Hz\n", double(pl.rate) / div, pl.achieved / div);
  }
  lmx::apply(pl, t);
  for (const lmx::Reg& r : t) iom_prt_cmd(p, port, kPartLmx, kOpWrite, r.addr, r.value, kMask16);
  return 0;
}

// Drives the pins in mask to one common level. A mask that includes the mute pin also sets or
// clears bit 0x4 of DAC register 0, so pin and register agree.
int belmir_max5868_pin(QUBSTRUCT* p, int site, int mask, int on) {
  iom_prt_cmd(p, site, kPartDac, kOpControl, 0, on ? mask : 0, mask);
  if (mask & kPinMute) dac_reg(p, site, 0, on ? 0x4 : 0, 0x4);
  return 0;
}

// Works in Hz, unlike belmir_setfreq, which takes MHz. Returns the frequency really reached, or -1
// for a refused one; the refusal comes before the first card write, so the old tuning stays in the
// DAC.
double belmir_max5868_tune(QUBSTRUCT* p, int port, int64_t dacrate, int inv, double freq) {
  const qor::part::max5868::Tune t = qor::part::max5868::tune(double(dacrate), freq);
  if (!t.ok) {
    std::printf("belmir_max5868_tune: frequency %f Hz cannot be set at a DAC rate of %lld Hz\n", freq,
                static_cast<long long>(dacrate));
    return -1;
  }
  if (p->verbose & QUBV_DETAIL) {
    std::printf("MAX5868 Tune: Desired Freq = %f, Actual Freq = %f, Srate = %ld\n", freq, t.achieved, long(dacrate));
    std::printf("MAX5868 Tune: fcw_full=%f, fcw=%ld, fcw_rem=%f, nfw=%ld, dfw=%ld\n", t.fcw_full, long(t.fcw), t.rem,
                long(t.nfw), long(t.dfw));
  }
  qor::part::max5868::RegWrite w[qor::part::max5868::kTuneWrites];
  qor::part::max5868::tune_writes(t, w);
  for (const auto& r : w) dac_reg(p, port, r.reg, r.value);
  dac_reg(p, port, 1, 1, 0x1);
  dac_reg(p, port, 0, 0, 0x1);
  dac_reg(p, port, 0x51, inv ? 0x2 : 0, 0x2);
  return t.achieved;
}

// Moves the output to freq (MHz): picks the Nyquist zone, switches the output path, sets the
// synthesizer's mixing bits, tunes the NCO and then applies the gain again. The state block must
// already hold the DAC rate.
int belmir_setfreq(QUBSTRUCT* p, int side, int32_t* state, double freq) {
  if (state == nullptr) {
    std::printf("belmir_setfreq: no state block on port %d\n", side);
    return -1;
  }
  if (!std::isfinite(freq)) {
    std::printf("belmir_setfreq: frequency %f MHz is not a number\n", freq);
    return -1;
  }
  const bool xc = external_converter(p);
  // With an external converter the module is tuned to the frequency the converter call returns,
  // not to the one requested. The stored frequency is therefore the module's own.
  if (xc) freq = doXcvrFunc(p, "FREQ", freq);
  const double fo = freq * 1e6;
  const int64_t s = state_field<int64_t>(state, kDacrate);
  const bt::Zone z = bt::zone(s, fo);
  // The NCO word has 32 bits: it reaches up to half the DAC rate.
  if (!std::isfinite(fo) || !(z.nco >= 0) || !(z.nco < double(s) / 2)) {
    std::printf("belmir_setfreq: %f MHz cannot be reached at a DAC rate of %f MHz\n", freq, double(s) * 1e-6);
    return -1;
  }
  // Inversion starts from the zone's upper half, never in zone 1, and is flipped for an active
  // inverting converter. The XCFINV flag is looked up last, with that result as its default, so it
  // overrides both.
  int inv = z.zone == 1 ? 0 : z.upper ? 1 : 0;
  if (xc && p->xloact && p->xinv) inv = !inv;
  inv = findintflagdef("XCFINV", cfg(p), inv);
  // The kZone byte receives this value and not the zone number: 1 for zone 1, 0 for zones 2 and 3.
  // At a DAC rate of 2 GHz, 900 MHz gives 1 and 1200 MHz gives 0.
  const int mix = z.zone == 1 ? 1 : 0;
  iom_prt_cmd(p, side, kPartPathA, kOpControl, 0, z.zone == 1 ? 0 : 1, kMask8);
  iom_prt_cmd(p, side, kPartPathB, kOpControl, 0, z.zone == 1 ? 1 : 0, kMask8);
  iom_prt_cmd(p, side, kPartPathZone, kOpControl, 0, z.zone == 1 ? 0 : z.zone == 2 ? 1 : 3, kMask8);
  write_mix(p, side, mix, s);
  const double got = belmir_max5868_tune(p, side, s, inv, z.nco);
  if (got < 0) return -1; // refused with its message; nothing stored, no gain for it
  // The frequency has to be stored before the gain call below, because belmir_setgain reads it
  // back for its frequency correction.
  set_state_field<double>(state, kRfFreq, got * 1e-6);
  set_state_field<uint8_t>(state, kZone, uint8_t(mix));
  return belmir_setgain(p, side, state_field<int32_t>(state, kRfGain), kKeyGain, state);
}

// Sets attenuation, VGA or normalised gain, chosen by key. The first two touch one part and leave
// the stored RF gain alone; the gain key writes both parts and remembers the request.
int belmir_setgain(QUBSTRUCT* p, int side, int value, int key, int32_t* state) {
  if (state == nullptr) {
    std::printf("belmir_setgain: no state block on port %d\n", side);
    return -1;
  }
  if (key == kKeyAttn) {
    if (external_converter(p)) {
      // With an external converter the attenuation goes there, and its answer is kept in kAttnX;
      // the module's own attenuator and kAttn stay as they were.
      set_state_field<int32_t>(state, kAttnX, int32_t(doXcvrFunc(p, "ATTN", value)));
      return 0;
    }
    const int a = std::clamp(value, 0, kByteMax);
    set_state_field<uint8_t>(state, kAttn, uint8_t(a));
    iom_prt_cmd(p, side, kPartAttn, kOpWrite, 0, a, kMask8);
    return 0;
  }
  if (key == kKeyVga) {
    const int g = std::clamp(value, 0, kByteMax);
    iom_prt_cmd(p, side, kPartVga, kOpWrite, 2, g, kMask8);
    set_state_field<uint8_t>(state, kVga, uint8_t(g));
    return 0;
  }
  if (key != kKeyGain) {
    std::printf("belmir_setgain: key %d is not a gain key\n", key);
    return -1;
  }
  const bt::GainRow r = bt::gain_row(value, state_field<double>(state, kRfFreq));
  if (r.limited) std::printf("WARNING: Maximum Normalized Gain Reached");
  // The attenuator takes four counts per table step, so a step of 12 is written as 48. BELMIRATTN
  // and BELMIRVGA replace the table's values, and the clamp keeps either within the state block's
  // byte.
  const int attn = std::clamp(findintflagdef("BELMIRATTN", cfg(p), 4 * bt::gain_attn_step(r.row)), 0, kByteMax);
  const int vga = std::clamp(findintflagdef("BELMIRVGA", cfg(p), bt::gain_vga(r.row)), 0, kByteMax);
  iom_prt_cmd(p, side, kPartAttn, kOpWrite, 0, attn, kMask8);
  iom_prt_cmd(p, side, kPartVga, kOpWrite, 2, vga, kMask8);
  set_state_field<uint8_t>(state, kAttn, uint8_t(attn));
  set_state_field<uint8_t>(state, kVga, uint8_t(vga));
  // The requested gain is stored, not the limited one, so a later retune works out the row afresh
  // from the request.
  set_state_field<int32_t>(state, kRfGain, value);
  return 0;
}

// Turns an offset x in ns into the delay register's sample count and stores the offset. It reads
// the FPGA rate, both interpolations and the QDRX byte from the state block, so those must be
// stored first.
int belmir_setmtoff(QUBSTRUCT* p, int side, int32_t* state, double x) {
  if (state == nullptr) {
    std::printf("belmir_setmtoff: no state block on port %d\n", side);
    return -1;
  }
  if (std::isnan(x)) {
    std::printf("belmir_setmtoff: offset is not a number\n");
    return -1;
  }
  // The FPGA rate as a module can run it (a block of other bytes is read as that).
  const int64_t rate = std::clamp<int64_t>(state_field<int64_t>(state, kSamprate), 0, lmx::kDacMax);
  const int fpga = state_field<int16_t>(state, kFpgaInterp), dac = state_field<int16_t>(state, kDacInterp);
  const int outdel = findintflagdef("AWGOUTDEL", cfg(p), -1);
  // Worked in double (an offset of any size stays defined), then limited to
  // what the 32-bit delay register holds.
  double dl = 0, n = 0;
  if (outdel >= 0) {
    // AWGOUTDEL replaces the whole calculation, fixed delays included: 10 at an FPGA interpolation
    // of 4 gives 40 samples.
    dl = double(outdel) * fpga;
  } else if (x != kNoOffset) {
    // For x = 1000 ns at 250000000 Hz, n is 250. With QDRX and a DAC interpolation of 8 this
    // becomes 250 - 82 - 16 = 152, and an MTGO below 2 adds one second, giving 250000152.
    n = std::round(x / kNsPerS * double(rate));
    dl = state_field<uint8_t>(state, kQdrx) ? n - kQdrxDelay : n - kDelay - bt::delay_correction(fpga);
    if (dac == 12) dl -= kDac12Delay;
    else if (dac < kDacLowBelow) dl -= kDacLowDelay;
    if (findintflagdef("MTGO", cfg(p), 0) < kMtgoFlag) dl += double(rate);
  }
  if (std::isnan(dl)) dl = 0; // an endless offset at a rate of 0
  // The clamp comes before the cast because converting an out-of-range double to an integer is
  // undefined.
  const int64_t delay = int64_t(std::clamp(dl, double(INT32_MIN), double(INT32_MAX)));
  if ((p->verbose & QUBV_PROGRESS) && delay != 0 && rate > 0) {
    // The offset reported is taken from n, before the fixed delays and the added second, so it can
    // be compared with x.
    const double actual = (outdel >= 0 ? double(delay) : n) * kNsPerS / double(rate);
    std::printf("Requested MTGO OFFSET=%f ns, Actual MTGO OFFSET=%f ns,  Dly=%d samp\n", x, actual, int(delay));
  }
  iom_prt_cmd(p, side, kPartDelay, kOpWrite, 0, int32_t(delay), kMaskAll);
  // The stored offset is a 32-bit count of ns: larger offsets are kept at its limit.
  set_state_field<int32_t>(state, kMtoff, int32_t(std::clamp(x, double(INT32_MIN), double(INT32_MAX))));
  return 0;
}

int belmir_set_rfopts(QUBSTRUCT* p, int side, int32_t* state, int opts) {
  if (state == nullptr) {
    std::printf("belmir_set_rfopts: no state block on port %d\n", side);
    return -1;
  }
  // A word without the enable bit changes nothing, not even the stored options, and still counts
  // as success.
  if (!(uint32_t(opts) & kOptEnable)) return 0;
  const uint32_t was = state_field<uint32_t>(state, kRfOpts);
  set_state_field<uint32_t>(state, kRfOpts, uint32_t(opts));
  // The exclusive-or picks out a changed mute bit, so the pin is left alone when the mute setting
  // stays the same.
  if ((was ^ uint32_t(opts)) & kOptMute) belmir_max5868_pin(p, side, kPinMute, (uint32_t(opts) & kOptMute) ? 1 : 0);
  return 0;
}

} // extern "C"
