// Filter design and coefficient packing: the Kaiser-window FIR designer, the
// classic data windows, the CIC-droop compensator, the fixed-point packer and
// the FFT size and scaling words of the cores. Pure functions: no card access.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#include "part/filter_design.h"
#include "part/msgf.h"
#include "qub.h" // bessel_io is public

namespace {

constexpr double kPi = std::numbers::pi;

// FFT scaling words by log2 of the FFT size: each 2-bit field is the right
// shift of one pair of butterfly stages.
constexpr int32_t kScaleTable[] = {0, 0, 0, 0, 0, 0, 0x2A, 0x6A, 0xAA, 0x1AA, 0x2AA, 0x6AA, 0xAAA, 0x1AAA, 0x2AAA};
constexpr int kScaleEntries = int(sizeof kScaleTable / sizeof kScaleTable[0]);

// Kaiser window shape for a stop-band attenuation in dB.
double kaiser_beta(double att) {
  if (att > 50.0) return 0.1102 * (att - 8.7);
  if (att >= 21.0) return 0.5842 * std::pow(att - 21.0, 0.4) + 0.07886 * (att - 21.0);
  return 0.0;
}

struct CosineWindow {
  const char* name;
  double a[4];
};

constexpr CosineWindow kCosineWindows[] = {
    {"HANN", {0.5, -0.5, 0.0, 0.0}},
    {"HAMM", {0.54, -0.46, 0.0, 0.0}},
    {"BLAC", {0.42, -0.5, 0.08, 0.0}},
    {"BH61", {0.44959, -0.49364, 0.05677, 0.0}},
    {"BH67", {0.42323, -0.49755, 0.07922, 0.0}},
    {"BH74", {0.40217, -0.49703, 0.09897, -0.00183}},
    {"BH92", {0.35875, -0.48829, 0.14128, -0.01168}},
};

// The first four characters of `name` equal `key` (letters in any case).
bool same4(const char* name, const char* key) {
  for (int i = 0; i < 4; ++i) {
    if (name[i] == '\0') return false;
    if (std::toupper(static_cast<unsigned char>(name[i])) != key[i]) return false;
  }
  return true;
}

} // namespace

extern "C" {

double sinx(double x) {
  const double s = std::sin(x);
  if (std::fabs(x) < 1e-20 && std::fabs(s) < 1e-20) return 1.0;
  return s / x;
}

double bessel_io(double x) {
  if (!std::isfinite(x)) return HUGE_VAL;
  double sum = 1.0, term = 1.0, k = 0.0;
  // The series converges for every finite x; the bound on the terms only
  // guards against a sum that stops growing in double precision.
  for (int n = 0; n < 100000; ++n) {
    k += 2.0;
    term = term * x * x / (k * k);
    sum += term;
    if (term < 2e-9 * sum) break;
  }
  return sum;
}

int firrrc_generate() { return -1; }

} // extern "C"

int qor::part::kaiser_design(int type, float* taps, int ntaps, double fc, double bw, double tw, double att, char* msg,
                             size_t size) {
  if (ntaps <= 0) {
    const double est = (att - 8.0) / (7.1785392134526775 * tw) + 1.5;
    // A length that cannot be estimated (no transition width, bad numbers)
    // designs nothing.
    if (!std::isfinite(est) || est < 1.0) return 0;
    if (est > double(qor::part::kMaxDesignTaps) + 1.0) {
      qor::part::msgf(msg, size, "Err: filter design needs %.0f taps, more than %d\n", est, qor::part::kMaxDesignTaps);
      return 0;
    }
    ntaps = int(est);
  }
  if (ntaps > qor::part::kMaxDesignTaps) {
    qor::part::msgf(msg, size, "Err: filter design of %d taps, more than %d\n", ntaps, qor::part::kMaxDesignTaps);
    return 0;
  }
  if (taps == nullptr) return 0;
  const double beta = kaiser_beta(att);
  double c;
  if (type == 2) c = (fc - tw / 2.0) / 2.0;
  else if (type == 3) c = (bw / 2.0 + tw / 2.0) / 2.0;
  else c = (fc + tw / 2.0) / 2.0;
  const double s = type == 3 ? fc : 0.0;
  const double m = (ntaps - 1) / 2.0;
  const double i0b = bessel_io(beta);
  for (int i = 0; i < ntaps; ++i) {
    const double x = i - m;
    double h = 2.0 * c * sinx(2.0 * kPi * c * x);
    if (type == 2) h = sinx(kPi * x) - h;
    // A single tap sits at the window's centre: weight 1.
    double w = 1.0;
    if (m > 0.0) {
      const double r = x / m;
      w = bessel_io(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0b;
    }
    const double v = w * h;
    taps[2 * i] = float(std::cos(kPi * s * x) * v);
    taps[2 * i + 1] = float(std::sin(kPi * s * x) * v);
  }
  return ntaps;
}

int qor::part::window_design(const char* name, float* values, int n, double scale, char* msg, size_t size) {
  if (name == nullptr) name = "";
  if (n <= 0 || values == nullptr) return 0;
  if (n > qor::part::kMaxDesignTaps) {
    qor::part::msgf(msg, size, "Err: window of %d points, more than %d\n", n, qor::part::kMaxDesignTaps);
    return 0;
  }
  const int half = n / 2;
  if (same4(name, "NONE")) {
    for (int i = 0; i <= half && i < n; ++i) values[i] = 1.0f;
  } else if (same4(name, "BART")) {
    for (int i = 0; i <= half && i < n; ++i) values[i] = half > 0 ? float(double(i) / double(half)) : 1.0f;
  } else {
    const CosineWindow* win = nullptr;
    for (const auto& cw : kCosineWindows)
      if (same4(name, cw.name)) win = &cw;
    if (win == nullptr) {
      qor::part::msgf(msg, size, "Unrecognized window name: %s\n", name);
      return -1;
    }
    for (int i = 0; i <= half && i < n; ++i) {
      const double t = 2.0 * kPi * i / n;
      values[i] =
          float(win->a[0] + win->a[1] * std::cos(t) + win->a[2] * std::cos(2.0 * t) + win->a[3] * std::cos(3.0 * t));
    }
  }
  for (int i = half + 1; i < n; ++i) values[i] = values[n - i];
  if (scale != 1.0)
    for (int i = 0; i < n; ++i) values[i] = float(values[i] * scale);
  return n;
}

extern "C" {

void applyCICcomp(int type, float* taps, int n) {
  if (taps == nullptr || n <= 0 || n > qor::part::kMaxDesignTaps) return;
  const double b = type == 2 ? 0.4 : type == 3 ? 0.45 : 0.5;
  const std::vector<float> x(taps, taps + n);
  for (int i = 0; i < n; ++i) {
    const double prev = x[size_t((i + n - 1) % n)];
    const double next = x[size_t((i + 1) % n)];
    taps[i] = float(-b / 2.0 * prev + (1.0 + b) * x[size_t(i)] - b / 2.0 * next);
  }
}

uint32_t r2lc(int bits, double x) {
  if (bits < 1 || std::isnan(x)) return 0;
  const double m = bits >= 32 ? double(0x7FFFFFFF) : std::ldexp(1.0, bits - 1);
  // The product is formed and rounded in single precision.
  const float v = std::nearbyint(float(m) * float(x));
  int64_t q;
  if (v >= float(m)) q = int64_t(m) - 1;
  else if (v <= -float(m)) q = 1 - int64_t(m);
  else q = int64_t(v);
  const int shift = bits >= 32 ? 0 : 32 - bits;
  return uint32_t(q) << shift;
}

int32_t pow2sizem1(int n) {
  if (n < 1) return -1;
  int b = 0;
  while (b < 31 && (int64_t(1) << b) < n) ++b;
  return int32_t((n - 1) | b << 16);
}

int32_t fftscale(int shift, int idx) {
  if (idx < 0 || idx >= kScaleEntries) return -1;
  int32_t w = kScaleTable[idx];
  for (int p = 16; p > 0 && shift > 0; p -= 2) {
    const int field = (w >> p) & 3;
    const int r = std::min(field, shift);
    w -= r << p;
    shift -= r;
  }
  return w;
}

} // extern "C"
