// The RF tuner module's radio tables and word packing (no card access): the
// six gain tables, the 32 filter corners, the RF detector table, the two AGC
// tables and the packing of the radio chip's two words from the 18 field
// bytes of the settings RAM.
#pragma once

#include <cstdint>

namespace qor::iom::rfxd {

constexpr int kGainTables = 6;
constexpr int kGainRows = 13;
constexpr int kCorners = 32;
constexpr int kDetectorRows = 60;
constexpr int kAgcRows = 16;

// One gain-table row: attenuation, then VGA and FIL1-FIL5 gains in dB.
struct GainRow {
  int atten;
  int gain[6];
  bool found; // false when the table or the attenuation does not exist
};
// The row of table t (0-5) with the given attenuation.
GainRow gain_row(int table, int atten);

// Filter corner k (0-31) in Hz; and the index whose corner lies nearest to
// a request (the first of equal distances wins).
int64_t corner(int index);
int nearest_corner(int64_t hz);

// The detector's dBm for a detector code: the entry nearest to it (the first
// of equal distances, that is the higher dBm, wins).
int detector_dbm(int code);

// AGC table rows: `agcgaintbl` by gain / 6, `agctbl` by threshold.
struct AgcRow {
  int threshold; // dBm (`agctbl`), or the row's nominal gain (`agcgaintbl`)
  int atten;
  int lna;
};
const AgcRow& agc_gain_row(int row);
const AgcRow& agc_power_row(int row);

// The radio chip's two words from field bytes 0-17, each field masked to
// its width, with the chip's inverted bits applied.
void rfic_pack(const uint8_t fields[18], uint32_t& word1, uint32_t& word2);

} // namespace qor::iom::rfxd
