// The wideband ADC modules (A2D revisions 15-18; 18 is quenta): their
// public entry points and the object-level functions of the command module
// that carries them out. The module keeps its settings in its 24 state
// registers; every change reads them, sets settings and change flags, and
// hands the object to mod_quenta_set_state, which runs the flagged actions
// in a fixed order and writes the registers back.
//
// Results: 0, or -1 (a session that cannot be opened, a synthesizer that
// did not lock), -3 (a converter calibration that did not end).
#pragma once

#include <cstdint>

#include "bus/cmdmod.h"
#include "qub.h"

extern "C" {

// The getters hold the card lock around their module access: the
// converter clock (MHz), a channel's tuner frequency (MHz), gain (dB) and
// level (dBFS), the module's temperature word.
double rovald_get_rate(QUBSTRUCT* p, int unused);
double rovald_get_freq(QUBSTRUCT* p, int channel);
int rovald_get_gain(QUBSTRUCT* p, int channel);
int rovald_get_adclm(QUBSTRUCT* p, int channel);
int rovald_get_temp(QUBSTRUCT* p, int unused);
// The module-port set-up of channel port 1 or 2: the A2DPORTS value used (2-5).
int rovald_setup(QUBSTRUCT* p, int port, int unused, int bits, int gain, double rate);
// A channel's gain (dB) and tuner frequency (MHz): 0, or the failed state read's result.
int rovald_set_gain(QUBSTRUCT* p, int channel, int gain);
int rovald_set_freq(QUBSTRUCT* p, int channel, double freq);
// Outputs on or off.
int rovald_enable(QUBSTRUCT* p, int port, int enable);
// The hard reset after the module's image, with the pins for A2DPORTS.
int rovald_reset(QUBSTRUCT* p);

int mod_quenta_init(module_obj* obj);
int mod_quenta_get_state(module_obj* obj);
int mod_quenta_set_state(module_obj* obj);
int mod_quenta_setup(module_obj* obj);
int mod_quenta_set_rate(module_obj* obj);
int mod_quenta_set_rfgain(module_obj* obj, int channel);
int mod_quenta_set_rffreq(module_obj* obj, int channel);
// Inside the caller's session.
int mod_quenta_cfg_tuner(module_obj* obj, int channel);
int mod_quenta_enable_output(module_obj* obj);
int mod_quenta_get_adclm(module_obj* obj, int channel, int* out);
int mod_quenta_get_temp(module_obj* obj, int* out);
// Inside the caller's session.
int mod_quenta_reset(module_obj* obj);
int mod_quenta_hhreset(module_obj* obj);
// The attenuator codes of a gain (dB, whole part), in the low 6 bits of each byte.
int mod_quenta_set_gain(uint8_t* first, uint8_t* second, const int32_t* gain);

} // extern "C"
