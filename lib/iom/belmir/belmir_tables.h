// The wideband DAC module's fixed tables and small plans (no card access):
// the normalised gain table and its frequency correction, the output-delay
// correction, the DAC interpolation codes, the Nyquist zones and the
// polyphase interpolator filters.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qor::iom::belmir {

// The FPGA interpolations the interpolator has filters for.
std::span<const int> polyphase_interps();
bool has_polyphase(int n);

// Gain table: 64 rows of (attenuation step, VGA).
inline constexpr int kGainRows = 64;
int gain_attn_step(int row);
int gain_vga(int row);

// The row for a requested gain g (dB) at rffreq (MHz): g plus the rounded
// frequency correction, limited to 0-63 (limited: above 63). A gain beyond
// +-1000 dB is taken as that bound; a frequency that is not a number as
// 1500 MHz.
struct GainRow {
  int row = 0;
  bool limited = false;
  double correction = 0;
};
GainRow gain_row(int g, double rffreq_mhz);

// Output-delay correction (samples) by FPGA interpolation; 0 for one
// without a filter.
int delay_correction(int fpga_interp);

// The DAC interpolation's divider value J and its MAX5868 register 1 code.
struct DacCode {
  int j, code;
};
DacCode dac_code(int dac_interp);

// Nyquist zone for an output frequency fo (Hz) at DAC rate s (Hz): 1 below
// or at s/2 (s/2 truncated), 2 up to 3 s/2, else 3; the NCO frequency and
// whether fo lies in the zone's upper half (spectral inversion).
struct Zone {
  int zone = 1;
  double nco = 0;
  bool upper = false;
};
Zone zone(int64_t s, double fo);

// Interpolator filter for FPGA interpolation n: 22 x n coefficients, tap i
// and phase j at i x n + j. n = 1 is a unit impulse (65536 at tap 10). The
// others are this library's own Kaiser low-pass designs of 22 x n taps,
// cut off at the input band edge (half the input rate: an edge 1/n - tw/2
// of the output Nyquist band with a transition tw = 0.35/n), 60 dB stop
// band, scaled to 65536 per phase and rounded. Empty for an n without a
// filter.
inline constexpr int kPolyTaps = 22;
std::vector<int32_t> polyphase_filter(int n);
// The design's parameters, for checks against other designers.
struct PolyDesign {
  double fc, tw, att;
};
PolyDesign polyphase_design(int n);

// The two 34-coefficient half-band banks (bank 0: the L-band tuner
// module's set 0); empty for another bank.
inline constexpr int kHalfbandTaps = 34;
std::span<const int16_t> halfband_bank(int bank);

// The interpolator's load word for coefficient c of tap i, phase j.
inline uint32_t coef_word(int32_t c, int tap, int phase) {
  return ((uint32_t(c) << 8) & 0x3FFFF00u) | (uint32_t(tap) << 26) | uint32_t(phase);
}

} // namespace qor::iom::belmir
