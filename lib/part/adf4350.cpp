// The ADF4350 synthesizer image.
#include "part/adf4350.h"

#include <cmath>

#include "part/chipimage.h"
#include "part/msgf.h"

namespace {

// Builds the six register words in memory by depositing bit fields. adf4350_pt_findsoln checks the
// reference and rate, derives the dividers and returns Hz; pt_adf4350_setrate runs it, adds the
// fields that do not depend on the rate and reports in MHz. Both change masked bits only, so the
// image must first hold the defaults, which also carry the register numbers.
enum { R0, R1, R2, R3, R4, R5 };

constexpr uint32_t kDefaults[ADF4350_REGS] = {0x04B00000, 0x00004001, 0x1B02B142, 0x00001003, 0x00C205FC, 0x00580005};

// Fields: word and mask.
struct Field {
  int reg;
  uint32_t mask;
};
constexpr Field kInt{R0, 0x7FFF8000}, kFrac{R0, 0x00007FF8};
constexpr Field kPrescaler{R1, 1u << 27}, kPhase{R1, 0x07FF8000}, kMod{R1, 0x00007FF8};
constexpr Field kMuxout{R2, 0x1C000000}, kDoubler{R2, 1u << 25}, kRdiv2{R2, 1u << 24}, kRCounter{R2, 0x00FFC000};
constexpr Field kCpCurrent{R2, 0x00001E00}, kLdf{R2, 1u << 8};
constexpr Field kCsr{R3, 1u << 18}, kClkDivMode{R3, 0x00018000}, kClkDiv{R3, 0x00007FF8};
constexpr Field kRfDivSel{R4, 0x00700000}, kBandSelDiv{R4, 0x000FF000}, kAuxSel{R4, 1u << 9}, kAuxEnable{R4, 1u << 8};
constexpr Field kAuxPower{R4, 0x000000C0}, kRfEnable{R4, 1u << 5}, kOutPower{R4, 0x00000018};

// Bits outside the mask survive, and a value wider than its field loses its upper bits.
void put(uint32_t* image, Field f, uint32_t v) { image[f.reg] = u32_setbits(image[f.reg], f.mask, v); }

constexpr double kRefMin = 10e6, kRefMax = 250e6, kPfdMax = 32e6;
constexpr double kRateMin = 137.5e6, kRateMax = 4.4e9;
constexpr uint32_t kModulus = 3000;
constexpr double kBandSelStep = 62500;
constexpr uint32_t kClkDivValue = 2048;

// Clock divider of R3 as both the search and the rate setting leave it.
void clock_divider(uint32_t* image) {
  put(image, kClkDiv, kClkDivValue);
  put(image, kClkDivMode, 0);
  put(image, kCsr, 0);
}

} // namespace

extern "C" {

int pt_adf4350_rgc_default(uint32_t* image) {
  if (image == nullptr) return -1;
  for (int i = 0; i < ADF4350_REGS; ++i) image[i] = kDefaults[i];
  return 0;
}

double adf4350_pt_findsoln(uint32_t* image, double rate, double ref) {
  if (image == nullptr) return -1;
  ref *= 1e6;
  rate *= 1e6;
  if (!(ref >= kRefMin && ref <= kRefMax)) return -2;
  // These two bits must agree with the ref / 2 used in the arithmetic below.
  put(image, kDoubler, 0);
  put(image, kRdiv2, 1);
  // The smallest r that keeps pfd below 32 MHz: a 100 MHz reference gives trunc(2.5625) = 2 and a
  // pfd of 25 MHz.
  int r = int(std::trunc(ref / 2 / kPfdMax + 1));
  if (r < 1) r = 1;
  put(image, kRCounter, uint32_t(r));
  const double pfd = ref / 2 / r;
  if (!(rate >= kRateMin && rate <= kRateMax)) return -1;
  // sel is the base-2 logarithm of d: 1 GHz takes d = 4 and sel = 2.
  int d = 16, sel = 4;
  if (rate > 2.2e9) d = 1, sel = 0;
  else if (rate > 1.1e9) d = 2, sel = 1;
  else if (rate > 550e6) d = 4, sel = 2;
  else if (rate > 275e6) d = 8, sel = 3;
  put(image, kMod, kModulus);
  // rate * d lies within 2.2-4.4 GHz and pfd within 5-32 MHz: N within 68-880.
  const double n = rate * d / pfd;
  int in = int(std::trunc(n));
  in = in < 23 ? 23 : in > 65535 ? 65535 : in;
  const double rest = n - in;
  // Rounds to the nearest of 3000 steps: 0.25 gives 750, while 0.9999 gives 3000, which does not
  // count as a fraction and carries into the integer.
  int frac = rest > 0 && rest < 1 ? int(std::trunc(rest * kModulus + 0.5)) : 0;
  if (frac == int(kModulus)) {
    ++in;
    frac = 0;
  }
  // The field has 8 bits, so the rounded quotient is clipped: a pfd of 5 MHz gives 160, but 25 MHz
  // gives 800 and ends as 255.
  int bs = int(std::trunc(pfd * 2 / kBandSelStep + 0.5));
  bs = bs < 1 ? 1 : bs > 255 ? 255 : bs;
  put(image, kBandSelDiv, uint32_t(bs));
  put(image, kRfDivSel, uint32_t(sel));
  clock_divider(image);
  put(image, kLdf, frac == 0 ? 1 : 0);
  put(image, kPhase, 0);
  put(image, kPrescaler, 0);
  put(image, kInt, uint32_t(in));
  put(image, kFrac, uint32_t(frac));
  return (double(frac) / kModulus + in) * pfd / d;
}

int pt_adf4350_setrate(uint32_t* image, double* rate, const double* ref, char* msg, size_t size) {
  if (image == nullptr || rate == nullptr || ref == nullptr) return -1;
  // A failure code of -1 or -2 becomes a tiny negative number here, which the sign tests at the
  // end turn into a rate of 0 and a return of -1.
  const double achieved = adf4350_pt_findsoln(image, *rate, *ref) / 1e6;
  if (achieved != *rate)
    qor::part::msgf(msg, size, "WARNING: Desired Sample Rate = %f, Actual Sample Rate = %f\n", *rate, achieved);
  put(image, kOutPower, 3);
  put(image, kRfEnable, 1);
  put(image, kAuxPower, 3);
  put(image, kAuxEnable, 1);
  put(image, kAuxSel, 0);
  clock_divider(image);
  put(image, kCpCurrent, 4);
  put(image, kMuxout, 3);
  put(image, kPhase, 0);
  put(image, kPrescaler, 0);
  *rate = achieved > 0 ? achieved : 0;
  return achieved > 0 ? 0 : -1;
}

} // extern "C"
