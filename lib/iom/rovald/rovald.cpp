// The wideband ADC module's public entry points: each reads the module's
// state registers, changes settings and change flags, and hands them to
// mod_quenta_set_state. The module is always reached on module port 2.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "hw/cmdmod_hw.h"
#include "hw/quenta_hw.h"
#include "iom/rovald/chips.h"
#include "iom/rovald/rovald.h"

namespace hw = qor::hw;
namespace q = qor::hw::quenta;
using qor::iom::rovald::udb_get;
using qor::iom::rovald::udb_put;

namespace {

constexpr int kLockTake = 3, kLockGive = 4;

// A module object for the handle's module (the object is too large for a
// stack frame of its own).
struct Obj {
  std::unique_ptr<module_obj> o = std::make_unique<module_obj>();
  explicit Obj(QUBSTRUCT* p) {
    mod_force_init_obj(o.get());
    o->type_id = 2;
    o->target = MODULE_TARGET_CMD;
    o->port = q::kPort;
    o->p = p;
  }
  module_obj* operator->() const { return o.get(); }
  module_obj* get() const { return o.get(); }
};

// The card lock around a getter's module access.
struct CardLock {
  QUBSTRUCT* p;
  explicit CardLock(QUBSTRUCT* h) : p(h) { qub_lock(p, kLockTake); }
  ~CardLock() { qub_lock(p, kLockGive); }
  CardLock(const CardLock&) = delete;
  CardLock& operator=(const CardLock&) = delete;
};

const char* cfg(const QUBSTRUCT* p) { return p->config ? p->config : ""; }
int flag(const QUBSTRUCT* p, const char* name, int def) { return findintflagdef(name, cfg(p), def); }
bool has(const QUBSTRUCT* p, const char* name) { return findflag(name, cfg(p)) >= 0; }

uint32_t put(uint32_t word, uint32_t bits, bool on) { return on ? word | bits : word & ~bits; }

int a2dports_default(const QUBSTRUCT* p) { return p->qdrx > 0 ? 4 : 2; }

int freq_reg(int channel) { return channel == 2 ? q::kRegFreq2 : q::kRegFreq1; }

// A channel's frequency into its state registers; false with a message
// when they cannot hold it.
bool store_freq(int32_t* st, int channel, double freq) {
  if (udb_put(&st[freq_reg(channel)], freq)) return true;
  std::printf("ROVALD: frequency %f MHz does not fit the state registers, refused\n", freq);
  return false;
}

} // namespace

extern "C" {

int rovald_setup(QUBSTRUCT* p, int port, int, int bits, int gain, double rate) {
  Obj o(p);
  int32_t* st = o->state;
  mod_quenta_get_state(o.get());
  mod_quenta_reset(o.get());
  const double freq = finddblflagdef("RFFREQ", cfg(p), 150.0);
  if (!store_freq(st, port, freq)) return -1;
  const bool complex = bits < 0;
  const int rfdec = flag(p, "RFDEC", complex ? 4 : 0);
  st[q::kRegTunerMode] = rfdec == 4 ? 1 : rfdec == 8 ? 2 : 0;
  const double whole_mhz = std::trunc(rate / 1e6);
  const double h = (complex ? std::abs(bits) / 4 : bits / 8) * whole_mhz;
  if (complex && rfdec != 0) rate *= rfdec;
  uint32_t pins = uint32_t(st[q::kRegPins]);
  int mult = 1;
  uint32_t code = 0, code4 = 0;
  if (rate / 1e6 < 200) {
    mult = 4, code = 3, code4 = 2;
  } else if (rate / 1e6 < 400) {
    mult = 2, code = 1;
  }
  pins = u32_setbits(pins, q::kPinMult, code);
  pins = u32_setbits(pins, q::kPinMult4, code4);
  if (rate > 0) udb_put(&st[q::kRegClock], rate * mult / 1e6);
  st[port == 2 ? q::kRegGain2 : q::kRegGain1] = gain;
  pins = put(pins, q::kPinPrefx, has(p, "PREFX"));
  pins = put(pins, q::kPin16Bit, std::abs(bits) == 16);
  pins = u32_setbits(pins, q::kPinBsel, uint32_t(flag(p, "BSEL", 0)));
  pins = put(pins, q::kPinRsel, flag(p, "RSEL", 0) > 0);
  pins = put(pins, q::kPinPpst, flag(p, "PPST", 0) > 0);
  pins = put(pins, q::kPinLsbp, flag(p, "LSBP", 0) > 0 || (p->tcflags & 4) != 0);
  pins = put(pins, q::kPinPpsp, flag(p, "PPSP", 0) > 0);
  int def = a2dports_default(p);
  if (h > 1000 && p->type == 6) def = 3;
  else if (h > 2000 && p->type > 6) def = 5;
  const int ports = flag(p, "A2DPORTS", def);
  if (ports == 5) {
    pins |= q::kPinPorts5 | q::kPinPpsp;
    pins = put(pins & ~q::kPinPorts3, q::kPinPorts5Ch2, port == 2);
  } else if (ports == 4) {
    pins = (pins & ~(q::kPinPorts5 | q::kPinPorts3 | q::kPinPorts5Ch2)) | q::kPinPpsp;
  } else {
    pins &= ~(q::kPinPorts5 | q::kPinPpsp | q::kPinPorts5Ch2);
    pins = put(pins, q::kPinPorts3, ports == 3);
  }
  if (p->verbose & 1) std::fprintf(stderr, "QUENTA a2dports = %d (pin=0x%x)\n", ports, pins);
  st[q::kRegPins] = int32_t(pins);
  st[q::kRegLevelB1] = flag(p, "ADCLMB1", 9) & 0xFF;
  st[q::kRegLevelB2] = flag(p, "ADCLMB2", 15) & 0xFF;
  st[q::kRegLevelD] = flag(p, "ADCLMD", 10) & 0xFF;
  st[q::kRegFlags] = int32_t(q::kFlagRequest | q::kFlagSetup | (port == 2 ? q::kFlagTuner2 : 0));
  // The bring-up ends by loading this channel's tuner: a frequency it
  // cannot step to at the converter clock refuses the set-up before the
  // bring-up starts.
  const double clock = udb_get(&st[q::kRegClock]);
  if (st[q::kRegTunerMode] != 0 && !qor::part::ptfd_reachable(clock, freq)) {
    std::printf("ROVALD: RFFREQ=%f MHz cannot be tuned at the converter clock of %f MHz, set-up refused\n", freq,
                clock);
    return -1;
  }
  // A bring-up that fails (session held elsewhere, calibration time-out,
  // synthesizer without lock) has said why; the set-up fails with it.
  if (mod_quenta_set_state(o.get()) < 0) return -1;
  return ports;
}

int rovald_reset(QUBSTRUCT* p) {
  Obj o(p);
  if (getmoduleconfig(o.get()) != 0) {
    std::printf("ERROR: Command Module is Already Locked!!");
    return -1;
  }
  mod_quenta_hhreset(o.get());
  const int ports = flag(p, "A2DPORTS", a2dports_default(p));
  uint32_t pins = 0;
  if (ports == 3) pins |= q::kPinPorts3;
  if (ports == 4) pins |= q::kPinPpsp;
  cmdcfg_ctl(o.get(), q::kPartPins, 0, hw::kOpWrite, 0, int32_t(pins), -1);
  cmdcfg_delay(o.get(), 10000);
  cmdcfg_bufclr(o.get());
  cmdcfg_ctl(o.get(), hw::kPartCore, 0, hw::kOpCore, hw::kCoreRelease, 0, -1);
  return 0;
}

int rovald_set_freq(QUBSTRUCT* p, int channel, double freq) {
  Obj o(p);
  const int r = mod_quenta_get_state(o.get());
  if (r < 0) return r;
  if (!store_freq(o->state, channel, freq)) return -1;
  o->state[q::kRegFlags] |= int32_t(channel == 2 ? q::kFlagFreq2 : q::kFlagFreq1);
  // A re-tune the module refuses leaves the state as it was (not written):
  // the previous frequency and tuner table stay.
  return mod_quenta_set_state(o.get()) < 0 ? -1 : 0;
}

int rovald_set_gain(QUBSTRUCT* p, int channel, int gain) {
  Obj o(p);
  const int r = mod_quenta_get_state(o.get());
  if (r < 0) return r;
  o->state[channel == 2 ? q::kRegGain2 : q::kRegGain1] = gain;
  o->state[q::kRegFlags] |= int32_t(channel == 2 ? q::kFlagGain2 : q::kFlagGain1);
  return mod_quenta_set_state(o.get()) < 0 ? -1 : 0;
}

int rovald_enable(QUBSTRUCT* p, int, int enable) {
  Obj o(p);
  mod_quenta_get_state(o.get());
  o->state[q::kRegPins] = int32_t(put(uint32_t(o->state[q::kRegPins]), q::kPinOutputs, enable != 0));
  o->state[q::kRegFlags] = int32_t(q::kFlagRequest | q::kFlagOutputs);
  mod_quenta_set_state(o.get());
  return 0;
}

int rovald_get_gain(QUBSTRUCT* p, int channel) {
  Obj o(p);
  CardLock lock(p);
  mod_quenta_get_state(o.get());
  return o->state[channel == 2 ? q::kRegGain2 : q::kRegGain1];
}

double rovald_get_freq(QUBSTRUCT* p, int channel) {
  Obj o(p);
  CardLock lock(p);
  mod_quenta_get_state(o.get());
  return udb_get(&o->state[freq_reg(channel)]);
}

double rovald_get_rate(QUBSTRUCT* p, int) {
  Obj o(p);
  CardLock lock(p);
  mod_quenta_get_state(o.get());
  return udb_get(&o->state[q::kRegClock]);
}

int rovald_get_adclm(QUBSTRUCT* p, int channel) {
  Obj o(p);
  CardLock lock(p);
  int level = 0;
  mod_quenta_get_adclm(o.get(), channel, &level);
  return level;
}

int rovald_get_temp(QUBSTRUCT* p, int) {
  Obj o(p);
  CardLock lock(p);
  int t = 0;
  mod_quenta_get_temp(o.get(), &t);
  return t;
}

} // extern "C"
