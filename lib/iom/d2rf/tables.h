// The RF transceiver module's tables: TX attenuation by LO, the RF PLL
// loop filter by VCO frequency, the RX gain tables, the mixer GM table and
// the coefficient sets of the interpolator and the TX FIR.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qor::iom::d2rf {

// {LO limit MHz, TX attenuation dB, quadrature-calibration attenuation or -1}:
// the first row whose limit exceeds the LO applies.
struct AttnRow {
  int limit_mhz, attn, quad_attn;
};
inline constexpr int kAttnRows = 11;
extern const std::array<AttnRow, kAttnRows> tx_attn_tbl;
// The row for an LO (MHz, truncated); an LO at or above the last limit
// takes the last row.
const AttnRow& tx_attn_row(int lo_mhz);

// {VCO limit MHz, b0-b11}, limits falling.
struct LoopRow {
  uint16_t limit_mhz;
  std::array<uint8_t, 12> b;
};
inline constexpr int kLoopRows = 53;
extern const std::array<LoopRow, kLoopRows> rfpll_loop_table;
// The first row whose limit is at most vco_mhz (the last row when none).
const LoopRow& rfpll_loop_row(int vco_mhz);

// Gain-table entries: words 1, 2, 3.
inline constexpr int kGainEntries = 77, kGainBands = 3;
using GainEntry = std::array<uint8_t, 3>;
extern const std::array<std::array<GainEntry, kGainEntries>, kGainBands> full_gain_table;

inline constexpr int kGmEntries = 16;
extern const std::array<uint8_t, kGmEntries> gm_gain, gm_ctrl;

inline constexpr int kHb0 = 34, kHb2 = 136, kHbp = 34, kTxProg = 64;
extern const std::array<int16_t, kHb0> hbfir_coefs0;
extern const std::array<int16_t, kHb2> hbfir_coefs2;
extern const std::array<int16_t, kHbp> hbpfir_coefs;
extern const std::array<int16_t, kTxProg> txprog_coefs_64;

} // namespace qor::iom::d2rf
