// The wideband DAC module's power estimate and rate searches.
#include "iom/belmir/belmir_plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "part/msgf.h"

namespace {

// Converts a detector count to dBm by interpolating a slope and offset table, and picks
// interpolation factors by trying DAC and FPGA pairs against the clock limits below. Both searches
// keep their best pair in locals and write the caller's results only once a pair is found, so a
// failure leaves them untouched. A later pair must be strictly better to replace the best, so list
// order settles ties: with these lists descending, the larger DAC interpolation wins.
constexpr std::array<int, 9> kDacInterp = {24, 20, 16, 12, 10, 8, 6, 5, 4};
constexpr std::array<int, 8> kFpgaInterp = {128, 64, 32, 16, 8, 4, 2, 1};
// Holds the same 17 factors as kPoly in belmir_tables.cpp. A factor added only here could be
// planned, but polyphase_filter would return no taps for it.
constexpr std::array<int, 17> kFpgaInterpPp = {128, 96, 84, 72, 64, 50, 48, 32, 20, 16, 12, 10, 8, 4, 3, 2, 1};
constexpr std::array<int, 1> kWide = {1};

constexpr int64_t kDacMin = 1775000000, kDacMax = 4960000000;
// With the narrow limit a DAC interpolation of 6 or less cannot reach kDacMin: 6 x 225 MHz is 1350
// MHz, while 8 x 225 MHz is 1800 MHz.
constexpr int64_t kFpgaMax = 225000000, kFpgaMaxWide = 500000000;
// Rates beyond this would overflow the products of the search.
constexpr int64_t kRateLimit = 1000000000000;

// Rows must ascend in mhz without repeats: the lookup takes the last row below the frequency and
// divides by the distance to the next one.
struct Row {
  double mhz, slope, offset;
};
// Detector slope (dB per count) and offset (dB) by frequency.
constexpr std::array<Row, 26> kPower = {{
    {0, 0.046821315, -59.22189},    {100, 0.047154218, -61.85349},  {200, 0.047427673, -62.97015},
    {300, 0.047674309, -63.54081},  {400, 0.048336752, -64.10522},  {500, 0.048874997, -64.74007},
    {600, 0.049617149, -65.3224},   {700, 0.050067808, -65.99976},  {800, 0.050547868, -66.55621},
    {900, 0.050625544, -66.93533},  {1000, 0.050322998, -67.01509}, {1100, 0.049655993, -66.91844},
    {1200, 0.048734497, -66.74814}, {1300, 0.047813214, -66.36892}, {1400, 0.046602238, -65.97525},
    {1500, 0.045890063, -65.3691},  {1600, 0.045359418, -64.87202}, {1700, 0.044941839, -64.26146},
    {1800, 0.044212226, -63.76649}, {1900, 0.043545038, -63.30266}, {2000, 0.04266604, -62.93183},
    {2100, 0.042282421, -62.6781},  {2200, 0.04179487, -62.33878},  {2300, 0.041251764, -61.96976},
    {2400, 0.040923487, -61.50374}, {2500, 0.040676787, -61.175},
}};

std::span<const int> fpga_candidates(int wide, int pp) {
  if (wide) return kWide;
  if (pp) return kFpgaInterpPp;
  return kFpgaInterp;
}

} // namespace

extern "C" {

int belmir_calculate_rfpwr(int count, int attn, double mhz, char* msg, size_t size) {
  if (!std::isfinite(mhz)) {
    qor::part::msgf(msg, size, "belmir_calculate_rfpwr: frequency %f is not a number\n", mhz);
    return -100;
  }
  const double f = std::min(mhz, 2500.0);
  size_t k = 0;
  // The strict comparison puts 2500 MHz in the 2400-2500 pair with t = 1, so row k + 1 still
  // exists.
  for (size_t i = 0; i < kPower.size(); ++i)
    if (kPower[i].mhz < f) k = i;
  if (k + 1 >= kPower.size()) k = kPower.size() - 2;
  const Row& a = kPower[k];
  const Row& b = kPower[k + 1];
  // At 1250 MHz t is 0.5, giving slope 0.04827 and offset -66.559; count 1000 with attn 8 is then
  // 48.27 - 66.56 - 2 = -20.28, returned as -20.
  const double t = (f - a.mhz) / (b.mhz - a.mhz);
  const double slope = a.slope + (b.slope - a.slope) * t;
  const double offset = a.offset + (b.offset - a.offset) * t;
  const double dbm = double(count) * slope + offset - double(attn) * 0.25;
  // std::clamp passes a NaN through, and converting that to int is undefined, so it is caught
  // first.
  if (std::isnan(dbm)) return -100;
  return int(std::clamp(dbm, -100.0, 40.0));
}

int belmir_findrate(int64_t rate, int64_t* dacrate, int64_t* samprate, int64_t* fpgarate, int* L, int* F, int wide,
                    int pp, char* msg, size_t size) {
  if (!dacrate || !samprate || !fpgarate || !L || !F) return -1;
  // A rate of 0 takes the nearest plan (the DAC's lowest clock); negative
  // rates and rates whose products would overflow are refused.
  if (rate < 0 || rate > kRateLimit) {
    qor::part::msgf(msg, size, "belmir_findrate: rate %lld Hz is out of range\n", static_cast<long long>(rate));
    return -1;
  }
  const int64_t m = wide ? kFpgaMaxWide : kFpgaMax;
  bool exact = false, found = false;
  int64_t best_t = 0, best_v = 0, best_err = 0;
  int best_l = 0, best_f = 0;
  for (const int l : kDacInterp) {
    // *L is both constraint and result: a caller that reuses the variable must set it back to 0 to
    // search all interpolations again.
    if (*L > 0 && l != *L) continue;
    for (const int f : fpga_candidates(wide, pp)) {
      const int64_t t = f * rate, v = l * t;
      if (t <= m && v >= kDacMin && v <= kDacMax) {
        // The first exact plan displaces any nearest one; after that only a faster FPGA clock
        // wins. For 10 MHz without pp, F = 16 gives 160 MHz and L = 24 a DAC rate of 3840 MHz;
        // with pp, F = 20 gives 200 MHz and 4800 MHz.
        if (!exact || t > best_t) {
          best_t = t, best_v = v, best_l = l, best_f = f;
          exact = found = true;
        }
        continue;
      }
      if (exact) continue;
      // A pair that breaks a limit is moved to that limit, and err is how far the sample rate then
      // lies from the request. For 300 MHz, not wide, L = 20 and F = 1 run the FPGA at 225 MHz, so
      // err is 75 MHz.
      int64_t vv = t > m ? l * m : v, err;
      if (vv > kDacMax) {
        vv = kDacMax;
        err = rate - kDacMax / l / f;
      } else if (vv < kDacMin) {
        // Raising the DAC to its minimum would push the FPGA clock over its own limit, so this L
        // has no usable plan here.
        if (kDacMin / l > m) continue;
        vv = kDacMin;
        err = kDacMin / l / f - rate;
      } else {
        err = rate - m / f;
      }
      if (!found || err < best_err) {
        best_err = err, best_v = vv, best_l = l, best_f = f;
        found = true;
      }
    }
  }
  // Reached when *L asks for a value outside kDacInterp, or for 6, 5 or 4 with the narrow FPGA
  // limit.
  if (!found) {
    qor::part::msgf(msg, size, "belmir_findrate: no interpolation fits %lld Hz (DAC interpolation %d)\n",
                    static_cast<long long>(rate), *L);
    return -1;
  }
  *dacrate = best_v;
  *samprate = best_v / best_l / best_f;
  *fpgarate = best_v / best_l;
  *L = best_l;
  *F = best_f;
  if (*samprate != rate)
    qor::part::msgf(msg, size, "WARNING: Unable to meet rate requirement of %f Msps, setting rate to %f Msps\n",
                    double(rate) * 1e-6, double(*samprate) * 1e-6);
  return 0;
}

int belmir_findrate_fixdac(int64_t dacrate, int64_t rate, int64_t* samprate, int64_t* fpgarate, int* L, int* F,
                           int wide, int pp, char* msg, size_t size) {
  if (!samprate || !fpgarate || !L || !F) return -1;
  if (dacrate <= 0 || dacrate > kRateLimit || rate < -kRateLimit || rate > kRateLimit) {
    qor::part::msgf(msg, size, "belmir_findrate_fixdac: DAC rate %lld Hz or rate %lld Hz is out of range\n",
                    static_cast<long long>(dacrate), static_cast<long long>(rate));
    return -1;
  }
  const int64_t m = wide ? kFpgaMaxWide : kFpgaMax;
  // Doubles as the acceptance limit: a pair must come closer than 500 MHz, otherwise best_l stays
  // 0 and the call fails.
  int64_t best_err = 500000000;
  int best_l = 0, best_f = 0;
  for (const int l : kDacInterp) {
    // At a DAC rate of 4800 MHz, not wide, only L = 24 passes (200 MHz). For 10 MHz, F = 16 then
    // gives 12.5 MHz, while pp offers F = 20 and meets the rate.
    if (dacrate / l > m) continue;
    for (const int f : fpga_candidates(wide, pp)) {
      const int64_t d = rate - dacrate / (int64_t(l) * f);
      const int64_t err = d < 0 ? -d : d;
      if (err < best_err) best_err = err, best_l = l, best_f = f;
    }
  }
  if (best_l == 0) {
    qor::part::msgf(msg, size, "belmir_findrate_fixdac: no interpolation fits %lld Hz from a DAC rate of %lld Hz\n",
                    static_cast<long long>(rate), static_cast<long long>(dacrate));
    return -1;
  }
  *samprate = dacrate / (int64_t(best_l) * best_f);
  if (*samprate != rate)
    qor::part::msgf(msg, size, "WARNING: Desired Rate of %f Msps cannot be met, using %f Msps\n\n", double(rate) * 1e-6,
                    double(*samprate) * 1e-6);
  *fpgarate = dacrate / best_l;
  *L = best_l;
  *F = best_f;
  return 0;
}

} // extern "C"
