// Counter search and reconfiguration words of the FPGA's enhanced PLL.
#include "part/enhancedpll.h"

#include "part/msgf.h"

namespace {

// Turns a requested clock into PLL words by searching for a multiplier M and a divider C that
// bring ref * M / C closest to it. The range checks come first and the words are copied out last,
// so a refused call writes none. M and C start at 1, which stands when the search is skipped or
// finds nothing closer than 10 MHz.
constexpr uint64_t kMHz = 1000000;
constexpr uint64_t kClockMin = 40 * kMHz, kClockCap = 450 * kMHz;
constexpr uint64_t kRefMin = 1500000, kRefMax = 450 * kMHz, kRefSearchMax = 300 * kMHz;
constexpr uint64_t kVcoLow = 300000001, kVcoHigh = 1039999999, kVcoStop = 1040000000;
constexpr uint64_t kMMax = 510, kCMax = 511;
constexpr uint64_t kFirstError = 10 * kMHz;

} // namespace

extern "C" int calc_enhancedpll_values(uint32_t clock, uint32_t ref, uint32_t max, uint32_t* words, char* msg,
                                       size_t size) {
  const uint64_t top = max < kClockCap ? max : kClockCap;
  if (clock < kClockMin || clock > top) {
    qor::part::msgf(msg, size, "ERROR-Programmable Clock Range %d MHZ to %d MHz\n", int(kClockMin / kMHz),
                    int(top / kMHz));
    return -1;
  }
  if (ref < kRefMin || ref > kRefMax) {
    qor::part::msgf(msg, size, "ERROR-Input Reference Frequency Range 1.5MHz to 450MHz");
    return -1;
  }
  if (words == nullptr) return -1;
  uint64_t M = 1, C = 1;
  bool found = false;
  if (ref <= kRefSearchMax) {
    uint64_t best = kFirstError;
    for (uint64_t m = 1; m <= kMMax && !found; ++m) {
      const uint64_t vco = m * ref;
      // The product only grows with m, so no later m can fit. From 10 MHz to 100 MHz, m up to 30
      // stays below the window and m = 40 with c = 4 is the first exact hit.
      if (vco > kVcoStop) break;
      if (vco < kVcoLow || vco > kVcoHigh) continue;
      for (uint64_t c = 1; c <= kCMax; ++c) {
        if (c * clock == vco) {
          M = m;
          C = c;
          found = true;
          break;
        }
        const uint64_t q = vco / c;
        const uint64_t err = q > clock ? q - clock : clock - q;
        if (err < best) {
          best = err;
          M = m;
          C = c;
        }
      }
      // The quotient drops fractions of a hertz, so a miss of less than 1 Hz above the clock also
      // counts as found and gives no warning.
      if (best == 0) found = true;
    }
  }
  if (!found)
    qor::part::msgf(msg, size, "\nWARN: Desired Frequency = %d Actual Frequency = %d\n", int(clock),
                    int(uint64_t(ref) * M / C));
  // An odd C gives its extra count to the high half: 5 splits into 3 and 2.
  const uint32_t hi = C == 1 ? 0 : uint32_t((C + 1) / 2), lo = C == 1 ? 0 : uint32_t(C / 2);
  // Lower clocks were refused above, so this holds at exactly 40 MHz only.
  const bool slow = clock <= kClockMin;
  const uint32_t w[ENHANCEDPLL_WORDS] = {
      M == 1 ? 0x1000u : uint32_t(0x1000 + M),
      M == 1 ? 0x1801u : 0x1800u,
      0,
      0x0801,
      0x4000 + hi,
      0x4200 + lo,
      hi != lo ? 0x4A01u : 0x4A00u,
      C == 1 ? 0x4801u : 0x4800u,
      slow ? 0x2005u : 0x2001u,
      slow ? 0x2203u : 0x220Fu,
      0x2403,
  };
  for (int i = 0; i < ENHANCEDPLL_WORDS; ++i) words[i] = w[i];
  return 0;
}
