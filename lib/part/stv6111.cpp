// STV6111 RF tuner register image.
#include "part/stv6111.h"

#include <cmath>
#include <iterator>

#include "part/chipimage.h"
#include "part/msgf.h"

namespace {

// Crystal rows {limit MHz, reference divider bit, K code}, limits falling.
struct KRow {
  double limit;
  int div, k;
};
constexpr KRow k_tbl[] = {{31, 1, 16}, {30, 1, 15}, {29, 1, 14}, {28, 1, 13}, {27, 1, 12}, {26, 1, 11},
                          {25, 0, 10}, {24, 0, 9},  {23, 0, 8},  {22, 0, 7},  {21, 0, 6},  {20, 0, 5},
                          {19, 0, 4},  {18, 0, 3},  {17, 0, 2},  {16, 0, 1},  {15, 0, 0}};

// Charge-pump rows {VCO limit in 100 MHz, current code, second field}, limits falling.
struct CpRow {
  int limit, code, field;
};
constexpr CpRow cp_tbl[] = {{52, 7, 1}, {48, 6, 1}, {42, 5, 1}, {37, 4, 1}, {33, 2, 1}, {30, 1, 1}, {27, 0, 1}};

// Baseband gain in dB of codes 0 to 31.
constexpr double stvgntbl[32] = {0.0,   0.03,  0.06,  0.1,   0.13, 0.16,  0.35,  0.63,  1.16,  1.8,   2.54,
                                 3.37,  4.28,  5.25,  6.29,  7.39, 8.52,  9.7,   10.9,  12.12, 13.36, 14.59,
                                 15.82, 17.03, 18.22, 19.38, 20.5, 21.56, 22.57, 23.52, 24.38, 25.17};

constexpr double kFracSteps = 262144.0; // 2^18 fractional steps per reference period

void put(uint8_t* image, int reg, int mask, int field) { image[reg] = uint8_t(u8_setbits(image[reg], mask, field)); }

constexpr uint8_t stv6111_reg_defaults[qor::part::kStv6111Regs] = {0x7C, 0xB1, 0x40, 0xA6, 0xF4, 0x00, 0x00, 0x90,
                                                                   0x46, 0xBD, 0x91, 0x00, 0x00, 0x00, 0x00, 0x84};

} // namespace

extern "C" {

int pt_stv6111_rgc_default(uint8_t* image) {
  if (image == nullptr) return -1;
  for (int i = 0; i < qor::part::kStv6111Regs; ++i) image[i] = stv6111_reg_defaults[i];
  return 0;
}

int pt_stv6111_rgc_rffreq(uint8_t* image, double* rf, double xtal) {
  if (image == nullptr || rf == nullptr) return -1;
  if (!(xtal >= 15.0 && xtal <= 32.0)) return -1;
  // The last row whose limit the crystal does not pass (row 0 above 31 MHz).
  int row = 0;
  for (int i = 0; i < int(std::size(k_tbl)); ++i)
    if (k_tbl[i].limit >= xtal) row = i;
  put(image, 0, 0x04, k_tbl[row].div);
  put(image, 0, 0xF8, k_tbl[row].k);
  put(image, 0, 0x03, 0);
  const double R = k_tbl[row].div + 1;
  const double f = *rf;
  if (!(f >= 649.9 && f <= 2600.1)) return -2;
  const int div4 = f <= 1300.0 ? 1 : 0;
  put(image, 3, 0x80, div4);
  const double P = div4 != 0 ? 4.0 : 2.0;
  const double N = R / xtal * P * f;
  int h = int(std::trunc(N));
  if (h < 1) h = 1;
  int F = int(std::trunc((N - h) * kFracSteps + 0.499999));
  double half = 0.5;
  if (F < 1 || F > 262143) {
    h = int(std::trunc(N + 0.4999999));
    if (h < 1) h = 1;
    F = 0;
    half = 0.0;
  }
  const double got = xtal / R * (h + (F + half) / kFracSteps) / P;
  *rf = got;
  put(image, 4, 0xFF, h);
  put(image, 5, 0x01, h >> 8);
  put(image, 5, 0xFE, F);
  put(image, 6, 0xFF, F >> 7);
  put(image, 7, 0x07, F >> 15);
  put(image, 8, 0x02, F != 0 ? 1 : 0);
  // The charge pump follows the VCO (the frequency set times P): the last
  // row whose limit the VCO does not pass; row 0 above the top limit.
  const double vco = got * P;
  int cp = 0;
  for (int i = 0; i < int(std::size(cp_tbl)); ++i)
    if (cp_tbl[i].limit * 100.0 >= vco) cp = i;
  put(image, 7, 0xE0, cp_tbl[cp].code);
  put(image, 7, 0x18, cp_tbl[cp].field);
  put(image, 9, 0x03, 0);
  return 0;
}

int pt_stv6111_rgc_rffreq_(uint8_t* image, double* rf, double xtal) { return pt_stv6111_rgc_rffreq(image, rf, xtal); }

void pt_stv6111_rgc_rfbw(uint8_t* image, double* bw) {
  if (image == nullptr || bw == nullptr) return;
  // Half the bandwidth, whole MHz as the fixed-point pair gives them.
  udb_value half;
  half.f64 = *bw / 2.0;
  const int32_t a = udb_f64_to_i32wf(&half) == 0 ? half.i32[0] : 0;
  const int32_t b = a < 6 ? 6 : a > 69 ? 69 : a;
  if (a <= 63) {
    put(image, 8, 0xFC, b - 6);
    put(image, 1, 0x0A, 0);
  } else {
    put(image, 8, 0xFC, 44);
    put(image, 1, 0x0A, 3);
  }
  *bw = 2.0 * b;
}

void pt_stv6111_rgc_rfbw_(uint8_t* image, double* bw) { pt_stv6111_rgc_rfbw(image, bw); }

int pt_stv6111_rgc_rfgain(uint8_t* image, double* gain, int* step, char* msg, size_t size) {
  if (image == nullptr || gain == nullptr || step == nullptr) return -1;
  put(image, 1, 0xC0, 3);
  put(image, 1, 0x30, 0);
  double g = *gain;
  int code = 3, range = 1;
  if (g >= 18.0) {
    code = 0;
    g -= 18.0;
    if (g > 25.17) {
      range = 0;
      g -= 6.0;
    }
  } else if (g >= 12.0) {
    code = 1;
    g -= 12.0;
  } else if (g >= 6.0) {
    code = 2;
    g -= 6.0;
  }
  put(image, 2, 0x80, range);
  int best = 0;
  double dist = std::fabs(g - stvgntbl[0]);
  for (int i = 1; i < 32; ++i)
    if (std::fabs(g - stvgntbl[i]) < dist) {
      dist = std::fabs(g - stvgntbl[i]);
      best = i;
    }
  put(image, 2, 0x1F, best);
  if (!(dist <= 3.0)) qor::part::msgf(msg, size, "WARNING: Requested RF Gain outside allowed bounds. ");
  *step = code;
  return 0;
}

int pt_stv6111_rgc_rfgain_(uint8_t* image, double* gain, int* step, char* msg, size_t size) {
  return pt_stv6111_rgc_rfgain(image, gain, step, msg, size);
}

} // extern "C"
