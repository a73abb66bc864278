// The d2rf module family: its functions.
#pragma once

#include <cstdint>
#include <functional>

#include "bus/cmdmod.h"
#include "qub.h"

extern "C" {
// Handle-level (handle, module port first): 0 done, -1 the session failed
// (its message), -2 no object.
int d2rf_dreset(QUBSTRUCT* p, int port);
int d2rf_implement(QUBSTRUCT* p, int port, int dir, int unused1, int rate, int unused2, int unused3);
int d2rf_enable(QUBSTRUCT* p, int port, int on);
int d2rf_set_gain(QUBSTRUCT* p, int port, int word);
double d2rf_get_freq(QUBSTRUCT* p, int port);   // TX LO, Hz
int d2rf_get_attn(QUBSTRUCT* p, int port);      // TX attenuation, dB
int d2rf_get_opts(QUBSTRUCT* p, int port);      // 1 with status bit 2, else 513
double d2rf_get_txrate(QUBSTRUCT* p, int port); // TX sample rate, Hz

// Inside a command-module session.
// One LO tuned (rx 1 the receiver's, 0 the transmitter's), the state
// restored and the calibration run as asked: 0, -1 no lock.
int d2rf_set_rffreq(module_obj* obj, int rx, int state, int cal, double mhz);
int d2rf_set_tx_attn(module_obj* obj, int attn, int state);
int d2rf_set_trx_rate(module_obj* obj, int tx, int state, double fs_mhz);
int d2rf_si5338(module_obj* obj, int prefx, double f2_mhz);
int d2rf_set_state(module_obj* obj, int state);
int d2rf_get_state(module_obj* obj);
int ad9361_tracking(module_obj* obj, int bbdc, int rfdc, int quad);
int set_tx_attn(module_obj* obj, int attn);
int d2rf_vco_init(module_obj* obj, int vco_mhz, int rx);
int rf_synth_cp_cal(module_obj* obj, int rx);
int d2rf_load_gt_gain(module_obj* obj, int band);
int ad9361_load_gm_table(module_obj* obj);
int d2rf_set_rx_gain(module_obj* obj, int g1, int g2, int g3, int g4, int g5);
int d2rf_loadcoefs(module_obj* obj, int part, int sub, int set);
int d2rf_loadprogcoefs(module_obj* obj);
int d2rf_dbgsetup(module_obj* obj, int sub, int a, int b);
int d2rf_bbpll_init(module_obj* obj, double bbpll_hz, double ref_hz);
double d2rf_get_BBPLL(module_obj* obj);

// Calculations.
// The BBPLL for a sample rate: B (Hz), the interpolation exponent q, the
// divider exponent h, the halving flag x, the integer and fractional words.
double bbpll_calc_rate(double rate_hz, int* q, int* h, int* x, uint32_t* integer, uint32_t* frac);
// The RF PLL for an LO: the VCO (Hz), divider code v, integer and fraction.
double rfpll_calc_rate(double lo_hz, double ref_hz, int* v, uint32_t* integer, uint32_t* frac);
uint32_t do_div(uint64_t* n, uint32_t d);
uint32_t int_sqrt(uint32_t x);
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
