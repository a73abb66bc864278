/*
 * Radio constants and the lookups on them, with no mutable state, so calls may come in any order.
 * Requests outside a table give a defined answer: gain_row leaves its found flag false, corner
 * returns 0, and the AGC lookups hold the row to the table's ends. The detector lookup compares
 * its code with the whole table and takes the closest entry. rfic_pack uses none of the tables; it
 * only turns field bytes into two words.
 */
#include "iom/rfxd/rfxd_radio.h"

#include <cstdlib>

namespace qor::iom::rfxd {

namespace {

// Each table as 13 rows (0, 6, ... 72 dB) of six digits: the VGA and FIL1-FIL5
// gains in 6 dB units.
constexpr const char* kGain[kGainTables] = {
    "000000000001000011000021000121000221001221002221012221112221212221312221412221",
    "000000000001000011000111000211001211001221002221012221112221212221312221412221",
    "000000000001000011000111000211001211002211012211112211212211312211412211412221",
    "000000000001000011000111001111011111111111111211112211212211312211412211412221",
    "000000010000011000012000012100012200012210012220012221112221212221312221412221",
    "000000010000011000012000012100012200012210012211112211212211312211412211412221",
};

constexpr int64_t kCorner[kCorners] = {23749030, 24092014, 24498074, 24967212, 25499424, 26094714, 26753080, 27474520,
                                       28259038, 29106634, 30017304, 30991052, 32027874, 33127774, 34290748, 35516804,
                                       36805932, 38158136, 39573416, 41051776, 42593208, 44197716, 45865304, 47595968,
                                       49389704, 51246520, 53166412, 55149380, 57195424, 59304544, 61476740, 63712016};

// Codes for +10 dBm down to -49 dBm.
constexpr int kDetector[kDetectorRows] = {
    28181, 28014, 27836, 27591, 27303, 26985, 26651, 26311, 25969, 25629, 25289, 24954, 24622, 24305, 23977,
    23650, 23316, 22983, 22656, 22339, 22039, 21745, 21448, 21147, 20835, 20508, 20164, 19809, 19448, 19080,
    18706, 18328, 17945, 17559, 17174, 16783, 16395, 16000, 15606, 15208, 14815, 14421, 14028, 13650, 13288,
    12948, 12630, 12353, 12098, 11888, 11700, 11546, 11417, 11308, 11221, 11153, 11094, 11052, 11011, 10978};

// Row for row, both AGC tables hold the same attenuation and LNA pairs and differ only in the
// threshold's sign. From row 5 to row 6 the LNA value falls from 4 to 3 while the attenuation goes
// back up from 36 to 42.
constexpr AgcRow kAgcGain[kAgcRows] = {{0, 54, 4},  {6, 54, 4},  {12, 54, 4}, {18, 48, 4}, {24, 42, 4}, {30, 36, 4},
                                       {36, 42, 3}, {42, 36, 3}, {48, 30, 3}, {54, 24, 3}, {60, 18, 3}, {66, 12, 3},
                                       {72, 12, 3}, {78, 12, 3}, {84, 12, 3}, {90, 12, 3}};
constexpr AgcRow kAgcPower[kAgcRows] = {
    {0, 54, 4},   {-6, 54, 4},  {-12, 54, 4}, {-18, 48, 4}, {-24, 42, 4}, {-30, 36, 4}, {-36, 42, 3}, {-42, 36, 3},
    {-48, 30, 3}, {-54, 24, 3}, {-60, 18, 3}, {-66, 12, 3}, {-72, 12, 3}, {-78, 12, 3}, {-84, 12, 3}, {-90, 12, 3}};

int clamp_row(int row) { return row < 0 ? 0 : row >= kAgcRows ? kAgcRows - 1 : row; }

} // namespace

// The digits of a row add up to its row number, so the six gains sum to atten. Table 0 at 30 dB is
// row 5, "000221", giving 0, 0, 0, 12, 12 and 6 dB. A refused request returns zero gains with
// atten echoed back.
GainRow gain_row(int table, int atten) {
  GainRow r{atten, {}, false};
  if (table < 0 || table >= kGainTables || atten < 0 || atten > 72 || atten % 6) return r;
  const char* row = kGain[table] + 6 * (atten / 6);
  for (int i = 0; i < 6; ++i) r.gain[i] = 6 * (row[i] - '0');
  r.found = true;
  return r;
}

int64_t corner(int index) { return index >= 0 && index < kCorners ? kCorner[index] : 0; }

// For example, 40000000 Hz is 426584 from corner 18 and 1051776 from corner 19, so the result is
// 18.
int nearest_corner(int64_t hz) {
  int best = 0;
  int64_t dist = kCorner[kCorners - 1];
  for (int i = 0; i < kCorners; ++i) {
    const int64_t d = hz > kCorner[i] ? hz - kCorner[i] : kCorner[i] - hz;
    if (d < dist) best = i, dist = d;
  }
  return best;
}

// Code 25000 is 46 away from entry 11 (24954), which gives 10 - 11 = -1 dBm. Codes beyond either
// end of the table yield +10 or -49.
int detector_dbm(int code) {
  int best = 0;
  int64_t dist = -1;
  for (int i = 0; i < kDetectorRows; ++i) {
    const int64_t d = std::llabs(int64_t(code) - kDetector[i]);
    if (dist < 0 || d < dist) best = i, dist = d;
  }
  return 10 - best;
}

const AgcRow& agc_gain_row(int row) { return kAgcGain[clamp_row(row)]; }
const AgcRow& agc_power_row(int row) { return kAgcPower[clamp_row(row)]; }

void rfic_pack(const uint8_t f[18], uint32_t& word1, uint32_t& word2) {
  // Field byte, width and lowest bit in word 1, then in word 2.
  struct Field {
    int byte, bits, shift;
  };
  static constexpr Field kWord1[] = {{0, 3, 29}, {1, 2, 27}, {2, 5, 22}, {3, 5, 17}, {4, 2, 15},
                                     {5, 3, 12}, {6, 3, 9},  {7, 3, 6},  {8, 2, 4},  {9, 4, 0}};
  static constexpr Field kWord2[] = {{10, 4, 28}, {11, 4, 24}, {12, 4, 20}, {13, 4, 16},
                                     {14, 4, 12}, {15, 4, 8},  {16, 4, 4},  {17, 4, 0}};
  uint32_t w1 = 0, w2 = 0;
  // The mask keeps an oversized byte from spilling into its neighbour; the fields of each word
  // fill all 32 bits without overlap.
  for (const Field& x : kWord1) w1 |= (uint32_t(f[x.byte]) & ((1u << x.bits) - 1)) << x.shift;
  for (const Field& x : kWord2) w2 |= (uint32_t(f[x.byte]) & ((1u << x.bits) - 1)) << x.shift;
  // The inversions hit the top bit of field 2, the lowest bit of field 3 and the top bit of field
  // 9, so all-zero fields pack to 0x4020008.
  word1 = w1 ^ 0x4000000u ^ 0x20000u ^ 0x8u;
  word2 = w2 ^ 0x8000000u;
}

} // namespace qor::iom::rfxd
