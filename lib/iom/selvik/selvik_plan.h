// The selvik JESD204B converter module's pure plans and words: the link
// planner (decimation, lanes, converters, octets, lane rate, clock divider),
// the AD6688 and FPGA JESD core words, the DDC tuning words, the LMX2592
// register image and divider settings, the transceiver PLL choice, the PPS
// offset table and the gain law (no card access).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qor::iom::selvik {

// Decimations searched in this order; the index of the chosen one is the
// decimation index.
inline constexpr std::array<int, 14> selvikx_dec_table = {48, 40, 30, 24, 20, 16, 15, 12, 10, 8, 6, 4, 3, 2};

// PPS base offsets by link-mode code (1..5) and decimation index.
extern const int32_t selvikx_pps_table[5][14];

// The JESD204B link record.
struct Link {
  int dec = 0, L = 0, F = 0, K = 0, M = 0, CS = 0, N = 0, subclass = 0, Np = 0, S = 0, HD = 0, CF = 0;
};

// A link plan.
struct LmfPlan {
  enum Error { kNone, kNoRate, kNoLmf };
  Error error = kNone;
  int index = 0;  // decimation index
  double adc = 0; // ADC rate, MHz
  int L = 0, M = 0, F = 0;
  double lane = 0;        // lane rate, Mbps
  double linkclk = 0;     // link clock, MHz
  int divider = 0;        // clock divider as planned (kept in the state block)
  int lmx_divider = 0;    // the divider the synthesizer is programmed for
  int linksel = 0;        // link-select flag
  bool inexact = false;   // ADCRATE given and the rate cannot be met
  double met = 0;         // the rate met in that case, MHz
  int64_t shown_rate = 0; // the rate the messages name, Hz
  int dec() const { return selvikx_dec_table[std::size_t(index)]; }
  // The record's fields the planner sets (subclass not touched).
  void fill(Link& k) const;
};

// Plans the link for a requested rate (Hz) with ADCRATE (MHz, <= 0 or not
// finite: searched).
LmfPlan plan_lmf(int64_t rate, double adcrate);

// Part 30's SYSREF word: ((32 M / L) / 2 - 1) in both low bytes.
uint32_t sysref_word(int M, int L);

// The JESD core's registers 37, 38 and 48.
uint32_t jesd_reg37(const Link& k);
uint32_t jesd_reg38(const Link& k);
uint32_t jesd_reg48(const Link& k);

// AD6688 words: the chip decimation (0x201), a DDC's control code and input
// mode bits by decimation, the input source bits, the lane-rate code
// (-1 below 1687.5 Mbps, -2 above 15500), the lane power-down mask.
int ad6688_dec_code(int dec);
std::pair<int, int> ad6688_ddc_code(int dec);
int ad6688_source_bits(int source);
int ad6688_rate_code(double lane);
int ad6688_lane_mask(int L);

// A DDC's tuning words for g / fs approximated by m / n: the 48-bit word,
// the modulus parts A and B, and the frequency they give (before inversion
// and offset). The caller has checked fs > 0 and g finite.
struct Ftw {
  int64_t ftw = 0, a = 0, b = 0;
  double actual = 0;
};
Ftw ddc_words(int32_t m, int32_t n, double fs);

// The LMX2592 image: (register, value) pairs in writing order.
using LmxImage = std::vector<std::pair<int, uint16_t>>;
const LmxImage& lmx2592_image();
// The image with the overrides for output power code pwr, charge-pump code
// cp and low bits cplow, and frequency fhz (Hz).
LmxImage lmx2592_program(int pwr, int cp, int cplow, double fhz);
// Register 35 bit 2, register 35 bits 9-12 and register 36 by clock
// divider; false for a divider the synthesizer cannot make.
struct LmxDivider {
  uint16_t r35bit2, r35, r36;
};
bool lmx2592_divider(int divider, LmxDivider& d);

// The transceiver PLL configuration for a clock divider.
int xcvr_pll_config(int divider);

// The PPS base offset for a link-mode code and decimation index; false (and
// 0) outside the table.
bool pps_base(int code, int index, int32_t& base);

// The gain law: the amplifier's gain A (the amplifier receives 26 - A),
// the attenuator T (-1: not written), the gain word, and the message when
// the gain was out of bounds (0: none; 1 below, 2 above).
struct GainPlan {
  int amp = 0, attn = -1, word = 0, warn = 0;
};
GainPlan gain_law(int gain, bool expert);

} // namespace qor::iom::selvik
