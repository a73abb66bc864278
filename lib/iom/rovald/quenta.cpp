// The quenta module's object-level functions: each opens its own session
// on the command module (unless it runs inside its caller's), sends its
// part commands and ends with a buffer wait and a release.
#include <cstdint>
#include <cstdio>

#include "hw/cmdmod_hw.h"
#include "hw/quenta_hw.h"
#include "iom/rovald/chips.h"
#include "iom/rovald/rovald.h"

namespace hw = qor::hw;
namespace q = qor::hw::quenta;

namespace {

constexpr int32_t kAll = -1; // the mask that writes every bit
// Bounds the register loads in program_synth; each attempt rewrites the whole register set before
// the status is read again.
constexpr int kLockAttempts = 10;
constexpr int kCalibrationPolls = 100;
constexpr double kReferenceMhz = 10.0;

// The attenuator codes by attenuation in dB: second code * 256 + first, in
// 0.5 dB steps. Entries 0-34 give their index; 35-62 one decibel more
// (entry 35 is 36 dB); 63 gives 63 dB.
constexpr uint16_t kSplit[64] = {
    0x0000, 0x0200, 0x0400, 0x0600, 0x0800, 0x0A00, 0x0C00, 0x0E00, 0x1000, 0x1200, 0x1400, 0x1600, 0x1800,
    0x1A00, 0x1C00, 0x1E00, 0x2000, 0x2002, 0x2004, 0x2006, 0x2008, 0x200A, 0x200C, 0x200E, 0x2010, 0x2012,
    0x2014, 0x2016, 0x2018, 0x201A, 0x201C, 0x201E, 0x2020, 0x2022, 0x2024, 0x2028, 0x202A, 0x202C, 0x202E,
    0x2030, 0x2032, 0x2034, 0x2036, 0x2038, 0x203A, 0x203C, 0x203E, 0x213F, 0x233F, 0x253F, 0x273F, 0x293F,
    0x2B3F, 0x2D3F, 0x2F3F, 0x313F, 0x333F, 0x353F, 0x373F, 0x393F, 0x3B3F, 0x3D3F, 0x3F3F, 0x3F3F,
};

// Shorthand for a part command with the mask defaulted to every bit; callers pass a narrower mask
// to change one field and leave the rest of the register alone.
int ctl(module_obj* o, int part, int sub, int op, int arg, int32_t data, int32_t mask = kAll) {
  return cmdcfg_ctl(o, part, sub, op, arg, data, mask);
}

// One queued answer's data word (0 when none came).
int32_t answer(module_obj* o) {
  int32_t d = 0;
  if (cmdcfg_stat(o, hw::kPartCore, 0, nullptr, nullptr, nullptr, &d) != 0) return 0;
  return d;
}

// Takes the command module for this object. Each successful call must be paired with release or
// close_session on every way out, and a caller that gets -1 must send nothing.
int open_session(module_obj* o) {
  if (getmoduleconfig(o) == 0) return 0;
  std::printf("ERROR: Command Module is Already Locked!!");
  return -1;
}

// Gives the module back and clears the object's key, so the object no longer carries the key of
// the ended session.
void release(module_obj* o) {
  cmdcfg_ctl(o, hw::kPartCore, 0, hw::kOpCore, hw::kCoreRelease, 0, kAll);
  o->key = 0;
}

// The end of every session: a buffer wait and the release.
void close_session(module_obj* o) {
  cmdcfg_bufclr(o);
  release(o);
}

double clock_mhz(const module_obj* o) { return qor::iom::rovald::udb_get(&o->state[q::kRegClock]); }

int freq_reg(int channel) { return channel == 2 ? q::kRegFreq2 : q::kRegFreq1; }

// The two attenuators of a channel from a gain.
void attenuate(module_obj* o, int channel, int32_t gain) {
  // Both codes start at 0 because mod_quenta_set_gain replaces only their low six bits.
  uint8_t first = 0, second = 0;
  mod_quenta_set_gain(&first, &second, &gain);
  // Attenuators 0 and 1 belong to channel 1, 2 and 3 to channel 2; any channel other than 2 is
  // taken as channel 1.
  const int sub = channel == 2 ? 2 : 0;
  ctl(o, q::kPartAttenuator, sub, hw::kOpWriteReg, 0, first, 0x3F);
  ctl(o, q::kPartAttenuator, sub + 1, hw::kOpWriteReg, 0, second, 0x3F);
}

// The synthesizer for the converter clock s MHz: 0, or -1 when there is no
// solution or it did not lock within ten attempts.
int program_synth(module_obj* o, double s) {
  uint32_t image[ADF4350_REGS] = {};
  double rate = s, ref = kReferenceMhz;
  pt_adf4350_rgc_default(image);
  char msg[256] = {};
  int r = pt_adf4350_setrate(image, &rate, &ref, msg, sizeof msg);
  std::fputs(msg, stdout);
  ctl(o, q::kPartSynth, 0, hw::kOpWrite, 0, 0, 0xFFFF);
  cmdcfg_delay(o, 10000);
  ctl(o, q::kPartSynth, 0, hw::kOpWrite, 0, 1);
  bool locked = false;
  for (int attempt = 0; attempt < kLockAttempts && !locked; ++attempt) {
    // Registers go out from the highest down, with register 0 last: on this synthesizer the write
    // of register 0 starts the VCO band selection and brings the buffered settings into effect.
    for (int reg = q::kSynthRegs - 1; reg >= 1; --reg) {
      ctl(o, q::kPartSynth, 0, hw::kOpWriteReg, reg, int32_t(image[reg]));
      cmdcfg_delay(o, 10);
    }
    ctl(o, q::kPartSynth, 0, hw::kOpWriteReg, 0, int32_t(image[0]));
    cmdcfg_delay(o, 10000);
    ctl(o, q::kPartSynth, 0, hw::kOpRead, q::kArgStatus, 0);
    cmdcfg_bufclr(o);
    // Bit 0 of the status word is the lock indication; the buffer clear above sends the read so
    // that its answer can be fetched here.
    locked = (answer(o) & 1) != 0;
  }
  if (!locked) {
    std::printf("WARNING: ROVALD clock synth failed to lock. Check reference.");
    // A missing lock overrides the solver's result. With a lock, r still carries a failure of
    // pt_adf4350_setrate, so both cases reach the caller.
    r = -1;
  }
  return r;
}

void write_adc0(module_obj* o, uint16_t v) { ctl(o, q::kPartAdc, 0, hw::kOpWriteReg, 0, v, 0xFFFF); }

// The converter: reset, configuration for the clock s MHz, the image, and
// the calibration started.
void start_adc(module_obj* o, double s) {
  uint16_t image[qor::part::kAdc12dWords] = {};
  pt_adc12d_rgc_default(image);
  // The reset field goes to 3 and back to 0, with a delay after each, so the configuration below
  // is written to a converter that is out of reset.
  image[0] = uint16_t(u16_setbits(image[0], q::kAdcReset, 3));
  write_adc0(o, image[0]);
  cmdcfg_delay(o, 1000);
  image[0] = uint16_t(u16_setbits(image[0], q::kAdcReset, 0));
  write_adc0(o, image[0]);
  cmdcfg_delay(o, 1000);
  pt_adc12d_cfg(image, &s);
  if (o->state[q::kRegAdcBit12] == 1) image[0] = uint16_t(u16_setbits(image[0], q::kAdcBit12, 1));
  ctl(o, q::kPartAdc, 0, hw::kOpWrite, 0, image[q::kAdcControlWord], 0xFFFF);
  for (int i = 0; i < q::kAdcRegs; ++i) ctl(o, q::kPartAdc, 0, hw::kOpWriteReg, i, image[i], 0xFFFF);
  ctl(o, q::kPartAdc, 0, hw::kOpWriteReg, 4, q::kAdcReg4Bit, q::kAdcReg4Bit);
  // Calibration starts when its bit goes from 0 to 1, so it is cleared first and then set. The
  // mask confines both writes to that bit and keeps the configuration just loaded.
  ctl(o, q::kPartAdc, 0, hw::kOpWriteReg, 0, 0, q::kAdcCal);
  ctl(o, q::kPartAdc, 0, hw::kOpReadReg, 0, 0);
  ctl(o, q::kPartAdc, 0, hw::kOpWriteReg, 0, q::kAdcCal, q::kAdcCal);
  cmdcfg_delay(o, 100);
  ctl(o, q::kPartAdc, 0, hw::kOpReadReg, 0, 0);
  cmdcfg_bufclr(o);
  // Takes the answers of the two register reads above. Left queued, they would be mistaken for the
  // calibration status that mod_quenta_setup polls next.
  answer(o);
  answer(o);
}

// Writes the value to the control part, then 0, with a delay after each. It opens no session of
// its own.
void pulse(module_obj* o, int32_t value) {
  ctl(o, q::kPartControl, 0, hw::kOpWrite, 0, value);
  cmdcfg_delay(o, 10000);
  ctl(o, q::kPartControl, 0, hw::kOpWrite, 0, 0);
  cmdcfg_delay(o, 10000);
}

} // namespace

extern "C" {

int mod_quenta_init(module_obj*) { return 0; }

int mod_quenta_get_state(module_obj* o) {
  if (mod_get_state(o) == 0) return 0;
  std::printf("ERROR: Unable to get module state");
  return -1;
}

// Carries out the changes whose flags are set, set-up first. A failed step does not stop the later
// ones, but the state is written back through mod_set_state only when all of them returned 0.
int mod_quenta_set_state(module_obj* o) {
  if (module_validate_obj(o) != 0) return -1;
  const uint32_t flags = uint32_t(o->state[q::kRegFlags]);
  int r = 0;
  if (flags & q::kFlagSetup) r |= mod_quenta_setup(o);
  if (flags & q::kFlagGain1) r |= mod_quenta_set_rfgain(o, 1);
  if (flags & q::kFlagGain2) r |= mod_quenta_set_rfgain(o, 2);
  if (flags & q::kFlagFreq1) r |= mod_quenta_set_rffreq(o, 1);
  if (flags & q::kFlagFreq2) r |= mod_quenta_set_rffreq(o, 2);
  if (flags & q::kFlagOutputs) r |= mod_quenta_enable_output(o);
  if (r != 0) {
    std::printf("ERROR: SET_STATE failed.");
    return -1;
  }
  return mod_set_state(o);
}

int mod_quenta_setup(module_obj* o) {
  if (open_session(o) != 0) return -1;
  const double s = clock_mhz(o);
  ctl(o, q::kPartPins, 0, hw::kOpWrite, 0, o->state[q::kRegPins]);
  cmdcfg_delay(o, 10000);
  // The three level settings lie in consecutive state registers from kRegLevelB1 and go to
  // registers 1 to 3 of both level parts.
  for (int sub = 0; sub < 2; ++sub)
    for (int arg = 1; arg <= 3; ++arg)
      ctl(o, q::kPartLevel, sub, hw::kOpWriteReg, arg, o->state[q::kRegLevelB1 + arg - 1], 0xFF);
  // All four attenuators stay at full attenuation while the clock and converter come up; the
  // stored gains are applied only once calibration has ended.
  for (int sub = 0; sub < 4; ++sub) ctl(o, q::kPartAttenuator, sub, hw::kOpWriteReg, 0, 63, 0x3F);
  // A synthesizer failure does not end the bring-up: the remaining steps still run and r is
  // returned at the end.
  const int r = program_synth(o, s);
  start_adc(o, s);
  for (int poll = 0; poll < kCalibrationPolls; ++poll) {
    ctl(o, q::kPartAdc, 0, hw::kOpRead, q::kArgStatus, 0, 0xFFFF);
    cmdcfg_bufclr(o);
    // Status bit 0 stays set while the converter calibrates.
    if ((answer(o) & 1) == 0) {
      attenuate(o, 1, o->state[q::kRegGain1]);
      attenuate(o, 2, o->state[q::kRegGain2]);
      // A tuner that refuses its frequency fails the bring-up.
      const int tuned = mod_quenta_cfg_tuner(o, (uint32_t(o->state[q::kRegFlags]) & q::kFlagTuner2) ? 2 : 1);
      close_session(o);
      return tuned < 0 ? -1 : r;
    }
    cmdcfg_delay(o, 10000);
  }
  std::printf("ERROR: ADC Failed to Calibrate Properly");
  // The session goes back too: left open, the module would stay locked
  // against every other host until a later opening swept it.
  close_session(o);
  return -3;
}

int mod_quenta_set_rate(module_obj* o) {
  if (open_session(o) != 0) return -1;
  const int r = program_synth(o, clock_mhz(o));
  close_session(o);
  return r;
}

int mod_quenta_set_rfgain(module_obj* o, int channel) {
  if (open_session(o) != 0) return -1;
  attenuate(o, channel, o->state[channel == 2 ? q::kRegGain2 : q::kRegGain1]);
  close_session(o);
  return 0;
}

int mod_quenta_set_rffreq(module_obj* o, int channel) {
  // Returning 0 before a session is opened lets mod_quenta_set_state go on and store the requested
  // frequency even though no tuner is loaded.
  if (o->state[q::kRegTunerMode] == 0) {
    std::printf("WARNING: Tuners Not Currently Enabled!");
    return 0;
  }
  if (open_session(o) != 0) return -1;
  const int r = mod_quenta_cfg_tuner(o, channel);
  close_session(o);
  return r;
}

// Loads one channel's tuner from the state. It opens no session, so the caller must hold one, as
// mod_quenta_setup and mod_quenta_set_rffreq do.
int mod_quenta_cfg_tuner(module_obj* o, int channel) {
  const int sub = channel == 2 ? 1 : 0;
  double s = clock_mhz(o);
  int32_t image[qor::iom::rovald::kPtfdWords] = {};
  pt_ptfd_rgc_default(image);
  image[q::kTunerMode] = o->state[q::kRegTunerMode];
  int32_t* freq = &o->state[freq_reg(channel)];
  double f = qor::iom::rovald::udb_get(freq);
  // A step count the tuner refuses is no tuning: nothing reaches the tuner,
  // which keeps its table, and the channel keeps its frequency.
  if (o->state[q::kRegTunerMode] != 0) {
    // Tuning replaces f by the nearest multiple of clock/256. At a 1600 MHz clock the step is 6.25
    // MHz, so a request for 152 gives 24.32 steps, rounded to 24, and f becomes 150.
    char msg[256] = {};
    const int tuned = pt_ptfd_tune(image, &s, &f, msg, sizeof msg);
    std::fputs(msg, stdout);
    if (tuned != 0) return -1;
  }
  // Run is cleared before the frequency and table are rewritten and set again only after the last
  // word, so the tuner does not run on a half-loaded table.
  ctl(o, q::kPartTuner, sub, hw::kOpWriteReg, q::kTunerRun, 0);
  int32_t w[2];
  qor::iom::rovald::udb_put(w, f);
  ctl(o, q::kPartTuner, sub, hw::kOpWriteReg, q::kTunerFreq, w[0]);
  ctl(o, q::kPartTuner, sub, hw::kOpWriteReg, q::kTunerFreq + 1, w[1]);
  ctl(o, q::kPartTuner, sub, hw::kOpWriteReg, q::kTunerMode, o->state[q::kRegTunerMode]);
  for (int i = q::kTunerTable; i < q::kTunerWords; ++i) ctl(o, q::kPartTuner, sub, hw::kOpWriteReg, i, image[i]);
  ctl(o, q::kPartTuner, sub, hw::kOpWriteReg, q::kTunerRun, 1);
  // The state takes the frequency achieved, not the one requested, so that is what
  // mod_quenta_set_state stores and rovald_get_freq later reports.
  freq[0] = w[0];
  freq[1] = w[1];
  return 0;
}

int mod_quenta_enable_output(module_obj* o) {
  if (open_session(o) != 0) return -1;
  if (uint32_t(o->state[q::kRegPins]) & q::kPinOutputs) {
    ctl(o, q::kPartControl, 0, hw::kOpWrite, 0, q::kOutputsOn, 0xFFFF);
  } else {
    ctl(o, q::kPartControl, 0, hw::kOpWrite, 0, q::kOutputsOff, 0xFFFF);
    // Switching off also pulses the reset, inside the session opened above.
    mod_quenta_reset(o);
  }
  close_session(o);
  return 0;
}

int mod_quenta_get_adclm(module_obj* o, int channel, int* out) {
  if (open_session(o) != 0) return -1;
  int32_t level = 0;
  // Any other channel reads nothing, and the conversion below is given a level of 0.
  if (channel == 1 || channel == 2) {
    ctl(o, q::kPartLevel, channel - 1, hw::kOpReadReg, 0, 0);
    cmdcfg_bufclr(o);
    level = answer(o);
  }
  cmdcfg_bufclr(o);
  if (out) *out = adclm_to_cf_i32(level);
  release(o);
  return 0;
}

int mod_quenta_get_temp(module_obj* o, int* out) {
  if (open_session(o) != 0) return -1;
  ctl(o, q::kPartTemperature, 0, hw::kOpReadReg, 0, 0);
  cmdcfg_bufclr(o);
  const int32_t t = answer(o);
  if (out) *out = t;
  close_session(o);
  return 0;
}

int mod_quenta_reset(module_obj* o) {
  pulse(o, q::kReset);
  return 0;
}

int mod_quenta_hhreset(module_obj* o) {
  pulse(o, q::kHardReset);
  return 0;
}

// Turns a gain in dB into two six-bit attenuator codes. The attenuation is 28 minus the gain, held
// to 0-63: gain 0 gives index 28.5, cut to 28, entry 0x2018, so 12 dB in the first and 16 dB in
// the second. Gains of 28 and above give no attenuation.
int mod_quenta_set_gain(uint8_t* first, uint8_t* second, const int32_t* gain) {
  if (gain == nullptr) return -1;
  // Gains below -99 skip the calculation and keep this entry, full attenuation, which the clamp
  // already gives from -35 down.
  uint16_t codes = kSplit[63];
  if (*gain >= -99) {
    double index = 28.5 - *gain;
    if (index < 0) index = 0;
    if (index > 63) index = 63;
    codes = kSplit[int(index)];
  }
  if (first) *first = uint8_t(u8_setbits(*first, 0x3F, codes & 0xFF));
  if (second) *second = uint8_t(u8_setbits(*second, 0x3F, codes >> 8));
  return 0;
}

} // extern "C"
