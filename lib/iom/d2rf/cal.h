// The AD9361 calibrations and the bandwidth change of the RF transceiver
// module, inside an open command-module session; frequencies and
// bandwidths in Hz. All return 0 unless said.
#pragma once

#include "bus/cmdmod.h"

extern "C" {
int bb_rx_analog_filter_cal(module_obj* obj, int half_bw, double bbpll);
int bb_tx_analog_filter_cal(module_obj* obj, int half_bw, double bbpll);
int tia_cal(module_obj* obj, int half_bw);
int bb_tx_filter2_cal(module_obj* obj, int half_bw);
// ADC clock: BBPLL / 2^d, d = register 0x00A bits 0-2.
int adc_setup(module_obj* obj, double bbpll, double adc_clock);
// The bring-up's BB DC then RF DC offset calibrations (the RF DC one
// skipped when the BB DC one fails).
int d2rf_dc_cal(module_obj* obj);
int d2rf_tx_quad_calib(module_obj* obj, int attn, int quad_attn);
}
