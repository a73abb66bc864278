// The corvil L-band tuner module's fixed words and pure computations: its
// half-band and compensation filter coefficients, the filter rows a sample
// rate selects, and the RF detector's conversion to dBm (no card access).
#pragma once

#include <array>
#include <cstdint>

namespace qor::iom::corvil {

// Taps of a half-band set and of a compensation row; rows of the two tables.
inline constexpr int kCorvilHbfTaps = 34, kCorvilCfirTaps = 7, kCorvilCfirRows = 25, kCorvilWbcfirRows = 2;

using CorvilHbf = std::array<int16_t, kCorvilHbfTaps>;
using CorvilCfirRow = std::array<int16_t, kCorvilCfirTaps>;

// The three half-band coefficient sets (set 1 passes nothing).
extern const CorvilHbf corvil_hbfir_coefs0, corvil_hbfir_coefs1, corvil_hbfir_coefs2;
// The compensation FIR rows by sample rate, and the wideband rows.
extern const std::array<CorvilCfirRow, kCorvilCfirRows> corvil_cfir_coefs;
extern const std::array<CorvilCfirRow, kCorvilWbcfirRows> corvil_wbcfir_coefs;

// The half-band set of a coefficient-set byte: 1 and 2 their own, any
// other value set 0.
const CorvilHbf& corvil_hbf_set(int coesel);
// The compensation FIR row of a sample rate in MHz: rate / 5 rounded half
// up, less one, within 0-24 (a rate that is no number gives row 0).
int corvil_cfir_row(double samprate_mhz);
// The wideband row of the HBFBYP flag's value: 0 for 0 (or less), else the
// value less one, at most the last row.
int corvil_wbcfir_row(int hbfbyp);

// The RF detector word d (taken within 0-3000) in dBm at the input: three
// straight segments (above 2513, above 356, the rest), 0.5 dB off with the
// LNA in, 16.3 dB on without it, limited to -45 ... 10 and rounded half
// away from zero.
int corvil_rfpwr_dbm(int32_t d, bool lna);

} // namespace qor::iom::corvil
