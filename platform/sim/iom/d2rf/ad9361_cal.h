// The calibrations of the simulated AD9361 (part 23 of the RF transceiver
// module), fitted to the chip's register hooks: register 0x016 holds a bit
// per calibration; a bit written 1 reads back set for `polls` reads of the
// register, then clear. The transmit quadrature calibration (bit 4) leaves
// its status in register 0x0A7: bits 0 (image) and 1 (DC) set when the
// attempt is good, by attempt number and the phase offset written to 0x0A0
// (bits 0-4). Faults: calibrations that never end, a quadrature pass good
// at one offset only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace qor::sim {

class Ad9361;

struct Ad9361Cal {
  static constexpr uint32_t kCalReg = 0x016, kQuadStatus = 0x0A7, kQuadOffset = 0x0A0;
  static constexpr uint32_t kQuadBit = 0x10;

  int polls = 3;                  // reads of 0x016 a calibration bit stays set
  uint32_t endless = 0;           // calibration bits that never clear
  std::optional<int> good_offset; // only this phase offset calibrates (none: every offset)
  // The status of an attempt (1, 2, ...) at an offset; replaces good_offset.
  std::function<uint32_t(int attempt, int offset)> quad_status;

  // What the chip did: calibration bits started, in order; quadrature
  // attempts with the offset of each.
  std::vector<uint32_t> started;
  std::vector<int> quad_offsets;
  int started_count(uint32_t bit) const;

  // Installs the model on the chip's hooks (registers 0x016, 0x0A0, 0x0A7).
  void fit(Ad9361& chip);

private:
  void written(uint32_t reg, uint8_t value);
  std::optional<uint8_t> read(Ad9361& chip, uint32_t reg);
  uint32_t busy_ = 0;         // bits set in 0x016
  std::array<int, 8> left_{}; // reads each bit stays set
  uint32_t offset_ = 0;       // the last 0x0A0, bits 0-4
  uint32_t status_ = 0;       // 0x0A7
};

} // namespace qor::sim
