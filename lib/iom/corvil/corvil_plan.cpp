// The corvil L-band tuner module's coefficient tables, filter rows and RF
// detector conversion.
#include "iom/corvil/corvil_plan.h"

#include <algorithm>
#include <cmath>

namespace qor::iom::corvil {

// Holds the fixed FIR taps and the small pure functions that choose among them or convert a
// reading. The selectors clamp their input, so any argument gives a usable set or row index and a
// caller needs no range check of its own. The tables are read-only and the functions keep no
// state, so calls may come in any order. Row order matters: the index arithmetic below assumes it.
const CorvilHbf corvil_hbfir_coefs0 = {-1,   2,   -3,    5,    -8,    12,   -17,   23,   -31,   41,   -54,  69,
                                       -87,  109, -135,  165,  -201,  242,  -291,  347,  -413,  489,  -579, 684,
                                       -810, 963, -1153, 1394, -1715, 2168, -2862, 4087, -6902, 20844};
// The empty braces zero all 34 taps.
const CorvilHbf corvil_hbfir_coefs1 = {};
const CorvilHbf corvil_hbfir_coefs2 = {0,    1,   -1,    2,    -3,    5,    -7,    11,   -16,   22,   -30,  41,
                                       -55,  71,  -92,   118,  -148,  185,  -230,  283,  -346,  420,  -509, 615,
                                       -743, 898, -1092, 1339, -1666, 2126, -2828, 4063, -6887, 20839};

// Row n serves rates around 5 * (n + 1) MHz, so 20 MHz uses row 3. Rates below 17.5 MHz land in
// the first three rows, where only the last tap is non-zero.
const std::array<CorvilCfirRow, kCorvilCfirRows> corvil_cfir_coefs = {{
    {0, 0, 0, 0, 0, 0, 32767},
    {0, 0, 0, 0, 0, 0, 32767},
    {0, 0, 0, 0, 0, 0, 32767},
    {0, -4, 3, -27, 12, -304, 32767},
    {0, -7, 7, -42, 29, -407, 32767},
    {2, -7, 7, -42, 23, -501, 32767},
    {2, -6, 6, -43, 19, -590, 32767},
    {1, -6, 4, -49, 15, -672, 32767},
    {1, -8, 5, -59, 18, -759, 32767},
    {2, -11, 13, -75, 39, -873, 32767},
    {6, -16, 27, -92, 76, -1007, 32767},
    {0, -16, 16, -107, 63, -1091, 32767},
    {1, -20, 25, -129, 91, -1208, 32767},
    {6, -32, 46, -165, 152, -1349, 32767},
    {5, -38, 61, -204, 203, -1506, 32767},
    {14, -58, 101, -270, 321, -1730, 32767},
    {16, -66, 122, -316, 376, -1907, 32767},
    {25, -87, 166, -385, 503, -2153, 32767},
    {16, -90, 184, -470, 598, -2402, 32767},
    {33, -128, 260, -577, 797, -2705, 32767},
    {25, -125, 270, -650, 859, -3011, 32767},
    {71, -190, 419, -810, 1191, -3677, 32767},
    {74, -239, 419, -836, 1442, -4089, 32767},
    {11, -168, 408, -1039, 1666, -4513, 32767},
    {-33, -48, 237, -956, 1708, -4781, 32767},
}};

const std::array<CorvilCfirRow, kCorvilWbcfirRows> corvil_wbcfir_coefs = {{
    {0, 0, 0, 0, 0, 0, 32767},
    {7, -17, 58, -176, 533, -2104, 32767},
}};

const CorvilHbf& corvil_hbf_set(int coesel) {
  if (coesel == 2) return corvil_hbfir_coefs2;
  if (coesel == 1) return corvil_hbfir_coefs1;
  return corvil_hbfir_coefs0;
}

int corvil_cfir_row(double samprate_mhz) {
  // Written as a negated test so that NaN is caught along with zero and negative rates.
  if (!(samprate_mhz > 0)) return 0;
  // Rates past the last row's need no exact arithmetic.
  const int row = int(std::min(samprate_mhz, 1000.0) * 0.2 + 0.5);
  if (row >= 26) return kCorvilCfirRows - 1;
  // Rates under 2.5 MHz round to 0 and would give -1 without the max. For example, 61.44 MHz gives
  // 12.788, cut to 12, hence row 11.
  return std::max(row - 1, 0);
}

int corvil_wbcfir_row(int hbfbyp) {
  if (hbfbyp <= 0) return 0;
  return std::min(hbfbyp - 1, kCorvilWbcfirRows - 1);
}

int corvil_rfpwr_dbm(int32_t d, bool lna) {
  const int32_t x = std::clamp(d, int32_t(0), int32_t(3000));
  // A reading of 1000 takes the middle segment, -34.95; with the LNA in that becomes -35.45 and
  // returns -35, without it -18.65 and -19.
  double dbm = x > 2513 ? 0.05836689 * x - 146.35 : x > 356 ? 0.02300209 * x - 57.95 : 0.09740266 * x - 85.68;
  dbm += lna ? -0.5 : 16.3;
  return int(std::round(std::clamp(dbm, -45.0, 10.0)));
}

} // namespace qor::iom::corvil
