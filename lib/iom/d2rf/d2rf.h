// The d2rf module family: its functions.
#pragma once

#include <functional>

#include "bus/cmdmod.h"
#include "qub.h"

extern "C" {
// Inside a command-module session: one LO tuned (rx 1 the receiver's, 0 the
// transmitter's), the state restored and the calibration run as asked; the
// transmit attenuation with the state restored.
int d2rf_set_rffreq(module_obj* obj, int rx, int state, int cal, double mhz);
int d2rf_set_tx_attn(module_obj* obj, int attn, int state);
double d2rf_get_freq(QUBSTRUCT* p, int side);
int d2rf_get_opts(QUBSTRUCT* p, int side);
int d2rf_get_attn(QUBSTRUCT* p, int side);
int d2rf_enable(QUBSTRUCT* p, int site, int on);
int d2rf_dreset(QUBSTRUCT* p, int site);
int d2rf_implement(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
}

namespace qor::iom {

// A command-module session on the module of `target`: fn runs on the locked
// object and ends with its own buffer clear. "ERROR: <what>: Command Module
// Lock Failed!!" when the module's lock fails. The object and the card lock
// are given back on every path. 0 done; kNoSession without an object,
// kNoLock when the lock failed.
enum { kNoSession = -1, kNoLock = -2 };
int d2rf_session(QUBSTRUCT* p, int target, const char* what, const std::function<void(module_obj*)>& fn);

} // namespace qor::iom
