// The LMX2582 synthesizer that clocks the wideband DAC module's converter:
// its register table and the register changes for a DAC rate (no card
// access).
#pragma once

#include <array>
#include <cstdint>

namespace qor::part::lmx2582 {

// One (register, value) pair of the table, written in table order.
struct Reg {
  uint8_t addr;
  uint16_t value;
};
inline constexpr int kRegs = 43;
using Table = std::array<Reg, kRegs>;

// The table as the chip is first programmed.
const Table& base_table();

// The pair of register addr in t (null when the table has none).
Reg* find(Table& t, int addr);

inline constexpr int64_t kDacMin = 1775000000, kDacMax = 4960000000, kDividerTop = 3549999999;
inline constexpr double kPfd = 320e6;    // phase detector frequency
inline constexpr int64_t kDen = 1000000; // fractional denominator (registers 40-41)

// The plan for a DAC rate.
struct Plan {
  int64_t requested = 0; // rate asked for (Hz)
  int64_t rate = 0;      // rate planned, within kDacMin-kDacMax
  int limited = 0;       // 1 above the maximum, -1 below the minimum, else 0
  bool channel_divider = false;
  int divider = 1;     // output divider
  double vco = 0;      // Hz
  int64_t n_int = 0;   // integer part of the feedback divider
  int64_t num = 0;     // its fraction over kDen
  double achieved = 0; // DAC rate the plan gives (Hz)
};

// Plans a DAC rate: limited to kDacMin-kDacMax, the channel divider up to
// kDividerTop, the fractional divider over kDen rounded half away from 0.
Plan plan(int64_t dac_rate);

// Applies a plan to a copy of the table: the channel-divider bits when the
// plan uses it, register 38 the integer divider, 44-45 the numerator.
void apply(const Plan& pl, Table& t);

// Sets the mixing bits (register 46 bit 7, register 31 bit 10) to m.
void set_mix(Table& t, int m);

} // namespace qor::part::lmx2582
