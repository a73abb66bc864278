// The wideband DAC module's tables, zones and interpolator filters.
#include "iom/belmir/belmir_tables.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "iom/filters.h"
#include "part/filter_design.h"

namespace qor::iom::belmir {

namespace {

// Supplies filter coefficients, gain rows, delay corrections and DAC settings as pure lookups and
// calculations with no shared mutable state. kPoly is the list of supported FPGA interpolations;
// index_of finds a factor's position in it, which also selects the kDelay entry, so both arrays
// must keep the same order.
constexpr std::array<int, 17> kPoly = {1, 2, 3, 4, 8, 10, 12, 16, 20, 32, 48, 50, 64, 72, 84, 96, 128};
constexpr std::array<int, 17> kDelay = {0, 12, 21, 33, 73, 92, 116, 156, 198, 356, 491, 512, 659, 746, 955, 1091, 1331};

constexpr std::array<int16_t, kHalfbandTaps> kHalfband0 = {
    -1,  2,    -3,  5,    -8,  12,   -17, 23,   -31, 41,    -54,  69,    -87,  109,   -135, 165,   -201,
    242, -291, 347, -413, 489, -579, 684, -810, 963, -1153, 1394, -1715, 2168, -2862, 4087, -6902, 20844};
// The same coefficients as kHalfband0 in another order: its even-indexed entries, then its
// odd-indexed ones reversed. A change to one bank has to be made in both.
constexpr std::array<int16_t, kHalfbandTaps> kHalfband1 = {
    -1,    -3,   -8,   -17,  -31, -54, -87, -135, -201, -291, -413, -579, -810, -1153, -1715, -2862, -6902,
    20844, 4087, 2168, 1394, 963, 684, 489, 347,  242,  165,  109,  69,   41,   23,    12,    5,     2};

constexpr int kGainBound = 1000;
constexpr double kGainCentreMhz = 1500, kGainSpanMhz = 950;
constexpr int kImpulseTap = 10, kUnit = 65536;
constexpr double kTransition = 0.35, kStopDb = 60;

int index_of(int n) {
  for (size_t i = 0; i < kPoly.size(); ++i)
    if (kPoly[i] == n) return int(i);
  return -1;
}

} // namespace

std::span<const int> polyphase_interps() { return kPoly; }
bool has_polyphase(int n) { return index_of(n) >= 0; }

std::span<const int16_t> halfband_bank(int bank) {
  if (bank == 0) return kHalfband0;
  if (bank == 1) return kHalfband1;
  return {};
}

// Together with gain_vga this keeps step + vga = 63 - row, so each row lowers exactly one of them
// by 1: the vga up to row 6, the step up to row 37, then the vga again. Row 20 gives 17 and 26.
int gain_attn_step(int row) { return std::min(31, std::max(0, 37 - row)); }
int gain_vga(int row) { return row < 6 ? 32 - row : row <= 37 ? 26 : 63 - row; }

GainRow gain_row(int g, double rffreq_mhz) {
  GainRow r;
  const double f = std::isfinite(rffreq_mhz) ? rffreq_mhz : kGainCentreMhz;
  const double u = (f - kGainCentreMhz) / kGainSpanMhz;
  double c =
      2.6 * std::pow(u, 5) + 3.4 * std::pow(u, 4) - 1.8 * std::pow(u, 3) - 2.5 * u * u - 0.81 * u + 0.0045 * f + 11.25;
  // Written as a negated test so that a NaN from the polynomial becomes 0 too.
  if (!(c > 0)) c = 0;
  c = std::min(c, double(kGainBound));
  r.correction = c;
  // Both terms are bounded by kGainBound, so the sum cannot overflow. At 1500 MHz the correction
  // is 18, so g = 5 asks for row 23.
  const int row = std::clamp(g, -kGainBound, kGainBound) + int(c + 0.5);
  // Flags only the upper end; a row raised to 0 is not reported.
  r.limited = row > kGainRows - 1;
  r.row = std::clamp(row, 0, kGainRows - 1);
  return r;
}

int delay_correction(int fpga_interp) {
  const int i = index_of(fpga_interp);
  return i < 0 ? 0 : kDelay[size_t(i)];
}

DacCode dac_code(int dac_interp) {
  switch (dac_interp) {
  case 5: return {382, 0x90};
  case 6: return {420, 0xA0};
  case 8: return {496, 0xB0};
  case 10: return {673, 0x00};
  case 12: return {764, 0xC0};
  case 16: return {864, 0xD0};
  case 20: return {1137, 0xE0};
  case 24: return {1317, 0xF0};
  // Serves interpolation 4 as well as unlisted values.
  default: return {288, 0x80};
  }
}

// Folds fo around the nearest multiple of s. With s = 4000, fo = 2500 gives zone 2, nco 1500 and
// upper set; fo = 4500 gives zone 2, nco 500 and upper clear.
Zone zone(int64_t s, double fo) {
  const double h = double(s / 2), sd = double(s);
  Zone z;
  if (fo > 3 * h) {
    z.zone = 3;
    z.nco = std::fabs(2 * sd - fo);
    z.upper = fo <= 2 * sd;
  } else if (fo > h) {
    z.zone = 2;
    z.nco = std::fabs(sd - fo);
    z.upper = fo <= sd;
  } else {
    z.nco = fo;
  }
  return z;
}

PolyDesign polyphase_design(int n) {
  const double tw = kTransition / n;
  // Places fc + tw / 2 at 1 / n: for n = 4, tw is 0.0875 and fc 0.20625.
  return {1.0 / n - tw / 2, tw, kStopDb};
}

std::vector<int32_t> polyphase_filter(int n) {
  if (!has_polyphase(n)) return {};
  const int len = kPolyTaps * n;
  std::vector<int32_t> out(size_t(len), 0);
  if (n == 1) {
    out[kImpulseTap] = kUnit;
    return out;
  }
  const PolyDesign d = polyphase_design(n);
  std::vector<float> taps(size_t(2 * len));
  if (firkais_generate(1, taps.data(), len, 0, d.fc, 0, d.tw, d.att) != len) return {};
  // Only every second float is used. The factor n makes up for the taps being shared among n
  // phases, in line with the kUnit impulse of n = 1.
  for (int k = 0; k < len; ++k) out[size_t(k)] = int32_t(std::lround(double(taps[size_t(2 * k)]) * kUnit * n));
  return out;
}

} // namespace qor::iom::belmir
