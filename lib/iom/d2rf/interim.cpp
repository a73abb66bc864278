// Interims of the d2rf module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/d2rf/cal.h"

extern "C" {

int bb_rx_analog_filter_cal(module_obj*, int, double) { return qor::interim("bb_rx_analog_filter_cal"); }
int bb_tx_analog_filter_cal(module_obj*, int, double) { return qor::interim("bb_tx_analog_filter_cal"); }
int tia_cal(module_obj*, int) { return qor::interim("tia_cal"); }
int bb_tx_filter2_cal(module_obj*, int) { return qor::interim("bb_tx_filter2_cal"); }
int adc_setup(module_obj*, double, double) { return qor::interim("adc_setup"); }
int d2rf_dc_cal(module_obj*) { return qor::interim("d2rf_dc_cal"); }
int d2rf_tx_quad_calib(module_obj*, int, int) { return qor::interim("d2rf_tx_quad_calib"); }

} // extern "C"
