// The L-band tuner module's gain, filter, divider, power and correction
// plans.
#include "iom/lb2d/lb2d_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Code 12 stands for a 4 MHz half bandwidth, and each code step adds 290 kHz to it.
constexpr double kFilterStep = 290000, kFilterBase = 4000000;
constexpr int kFilterCode0 = 12;
constexpr double kFracScale = 1048575, kFracDiv = 1048576;

struct Row {
  int dbm, value;
};
constexpr Row kPower[] = {
    {-30, 40},  {-29, 42},  {-28, 44},  {-27, 47},  {-26, 50},  {-25, 54},  {-24, 59},  {-23, 64},
    {-22, 70},  {-21, 78},  {-20, 86},  {-19, 96},  {-18, 107}, {-17, 119}, {-16, 133}, {-15, 148},
    {-14, 165}, {-13, 183}, {-12, 204}, {-11, 227}, {-10, 252}, {-9, 279},  {-8, 308},  {-7, 341},
    {-6, 376},  {-5, 413},  {-4, 454},  {-3, 499},  {-2, 546},  {-1, 598},  {0, 653},   {1, 712},
    {2, 775},   {3, 845},   {4, 915},   {5, 992},   {6, 1074},  {7, 1162},  {8, 1254},  {9, 1353},
};

} // namespace

extern "C" {

// The unsigned comparison also turns negative gains away. Gain 0 gives 4095 and gain 75 gives 819,
// so more gain means a smaller code.
int lb2d_gain_dac(int gain) {
  if (unsigned(gain) > 75) return -1;
  return std::clamp(int(gain * -43.68 + 4095 + 0.5), 500, 4095);
}

int lb2d_bw_code(int bw) {
  const int half = std::clamp(bw / 2, 700000, 74000000);
  // The 0.5 rounds to the nearest code: 80 MHz halves to 40 MHz and gives 136, which
  // lb2d_bw_of_code turns back into 79.92 MHz.
  const int code = int((half - kFilterBase) / kFilterStep + kFilterCode0 + 0.5);
  return code >= 256 ? 255 : code;
}

int lb2d_bw_of_code(int code) {
  const double bw = ((double(code) - kFilterCode0) * kFilterStep + kFilterBase) * 2;
  return int(std::lround(std::clamp(bw, 0.0, 150000000.0)));
}

double lb2d_freq_plan(double hz, double ref, int* n, int* f) {
  int nn = 0;
  double frac = 0;
  const double x = std::isfinite(ref) && ref > 0 ? std::clamp(hz, 600000000.0, 2500000000.0) / ref : 0;
  if (x > 0) {
    // The cap keeps the conversion to int in range when the reference is tiny.
    const double y = std::min(x, 2500.0);
    nn = int(y);
    frac = std::clamp(y - nn, 0.0, 1.0);
  }
  // Scaling by 2^20 - 1 keeps a fraction near 1 within 20 bits. For 915 MHz from 30 MHz, the ratio
  // 30.5 gives N = 30 and F = 524288.
  const int ff = std::clamp(int(frac * kFracScale + 0.5), 0, 0xFFFFF);
  if (n) *n = nn;
  if (f) *f = ff;
  return (ff / kFracDiv + nn) * (x > 0 ? ref : 0);
}

int lb2d_rfpwr_dbm(int value) {
  const Row* best = &kPower[0];
  // The strict comparison leaves a tie with the earlier, lower row: 41 gives -30 dBm.
  for (const Row& r : kPower)
    if (std::abs(int64_t(r.value) - value) < std::abs(int64_t(best->value) - value)) best = &r;
  return best->dbm;
}

int lb2d_ais_word(double c, uint16_t* word) {
  if (!std::isfinite(c)) return -1;
  const int v = std::clamp(int(std::clamp(c, -2.0, 2.0) * 16384), -32768, 32767);
  if (word) *word = uint16_t(v & 0xFFFF);
  return 0;
}

} // extern "C"
