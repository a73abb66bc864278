// The RF transceiver's calibrations: the baseband filter tunes (receive and
// transmit), the TIA set-up, the transmit secondary filter, the ADC
// configuration computed from the baseband PLL and the ADC clock, the BB DC
// and RF DC offset calibrations, the receive and transmit quadrature
// calibrations, and the bandwidth change that re-runs them.
//
// Every function runs inside an open command-module session on the module
// object: a register write is part 23 op 2 (mask 0xFF); a register read is
// part 23 op 3, its answer taken after a buffer wait. Frequencies and
// bandwidths are in Hz. Results are 0 unless said; a failed calibration is
// reported and never stops the caller.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "bus/cmdmod.h"

extern "C" {

// Filter tunes of half the receive or transmit bandwidth from the baseband
// PLL frequency. The receive tune is -1, with a message, when the chip's
// calibration bit never clears (501 polls).
int bb_rx_analog_filter_cal(module_obj* obj, int half_bw, double bbpll);
int bb_tx_analog_filter_cal(module_obj* obj, int half_bw, double bbpll);
// TIA capacitor and resistor codes for half the receive bandwidth.
int tia_cal(module_obj* obj, int half_bw);
// The transmit secondary filter codes for half the transmit bandwidth.
int bb_tx_filter2_cal(module_obj* obj, int half_bw);
// Registers 0x200-0x227 from the baseband PLL and the ADC clock (BBPLL /
// 2^d, d = register 0x00A bits 0-2). -1 with a message, none of those forty
// registers written, when the ADC clock is below 500 Hz or the filter
// divider, TIA product or RC figure read from the chip cannot give them.
int adc_setup(module_obj* obj, double bbpll, double adc_clock);

// The bring-up's BB DC calibration, then (when it ends) the RF DC
// calibration: 0, or -1 when either never ends.
int d2rf_dc_cal(module_obj* obj);
// The RF DC calibration started (0x016 bit 1) and waited for, as an LO
// change runs it: 0, or -1 with "ERROR: RF VCO FAILED TO LOCK!!".
int d2rf_rfdc_wait(module_obj* obj);

// The receive quadrature calibration: 0 when done, -1 after the last poll.
int d2rf_rx_quad_cal(module_obj* obj);
// Image and DC passes at the current transmit LO, then their results
// forced: attenuation att dB, quadrature attenuation code qa (-1: 2 * att).
int d2rf_tx_quad_calib(module_obj* obj, int att, int qa);
// One transmit quadrature pass (image 1, DC 0) with its retries.
int d2rf_tx_quad_cal2(module_obj* obj, int att, int image, double lo_mhz);
// The transmit quadrature calibration of the bandwidth change.
int d2rf_tx_quad_cal(module_obj* obj, int unused, int thresh1, int thresh2, int nco, int att, double lo_mhz);
int d2rf_tx_quad_cal_force(module_obj* obj, int dc1, int dc2, int im1, int im2);
int d2rf_get_imcal(module_obj* obj, int* w1, int* w2);
int d2rf_get_dccal(module_obj* obj, int* w1, int* w2);

// New bandwidths (Hz): filters, TIA and ADC re-tuned, the quadrature
// calibrations run when quad is set, the state restored.
int d2rf_set_bandwidth(module_obj* obj, int tx_bw, int rx_bw, int state, int quad);

} // extern "C"

namespace qor::iom::d2rf {

// The pure computations behind the calibrations.

// Receive filter tune: divider (registers 0x1F8/0x1F9), whole MHz (0x1FB)
// and the fraction in 128ths (0x1FC).
struct RxFilterCodes {
  uint32_t divider;
  uint32_t mhz;
  uint32_t frac;
};
RxFilterCodes rx_filter_codes(int half_bw, double bbpll);
// Transmit filter tune divider (registers 0x0D6/0x0D7).
uint32_t tx_filter_divider(int half_bw, double bbpll);

// The TIA capacitance from registers 0x1EB, 0x1EC and 0x1E6.
uint32_t tia_cap(uint32_t r1, uint32_t r2, uint32_t r3);
// Registers 0x1DB, 0x1DC (k1), 0x1DD (k2); k1 is never below 0.
struct TiaCodes {
  uint32_t sel;
  uint32_t k1;
  uint32_t k2;
};
TiaCodes tia_codes(int half_bw, uint32_t cap);

// Transmit secondary filter registers 0x0D0, 0x0D1, 0x0D2.
struct TxFilter2Codes {
  uint32_t sel;
  uint32_t scale;
  uint32_t value;
};
TxFilter2Codes tx_filter2_codes(int half_bw);

// What adc_setup reads from the chip: 0x1EB, 0x1EC, 0x1E6, 0x1F8, 0x1F9.
struct AdcReads {
  uint32_t r1, r2, r3, t0, t1;
};
// The forty ADC bytes, or false with the reason in why.
bool adc_bytes(uint64_t bbpll, uint64_t adc_clock, const AdcReads& in, std::array<uint8_t, 40>& out, std::string& why);

// The four filter tunes for half the receive and transmit bandwidths, then
// the ADC from the clock divider in register 0x00A.
void tune_baseband(module_obj* obj, int half_rx, int half_tx, double bbpll);

// The band of a transmit LO (MHz) for the quadrature calibration, and the
// first entry of that band's receive gain table whose second word has 0x20
// in its low six bits (the calibration's gain index).
int quad_band(double lo_mhz);
int quad_gain_index(int band);

} // namespace qor::iom::d2rf
