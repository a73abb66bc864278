// The FPGA system monitor of a simulated card and the temperature sensors
// that the library reads: card command 21 (register u at u | 0x600000 in
// the low 16 bits; the answer at 0x600000 alone carries the maker code in
// its top 12 bits), the monitor's JTAG instruction 0x3FF7 and the
// type-6 card's sensor (instruction 0x3FFF on JTAG port 5).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/sim/card.h"

namespace qor::sim {

// What the monitor reports, and its faults.
struct SysmonDesc {
  double temp_c = 40.0;     // die temperature
  int family = 8;           // family code: the offset of register 0 (650 on 7, 1950 on 8)
  bool implausible = false; // fault: register 0 reads all ones
  bool silent = false;      // fault: no answer to card command 21
  int spurious = 0;         // fault: this many answers of register 0 read all ones first
};

class Sysmon {
public:
  explicit Sysmon(const SysmonDesc& d) : desc(d) {}
  SysmonDesc desc;
  // Register u of the monitor (low 16 bits). A spurious answer counts down.
  uint32_t reg(uint32_t u);
  // The maker code in the top 12 bits of the answer at the monitor's base.
  uint32_t maker() const;
  // Raw word of the type-6 sensor (bit-reversed, temperature x 128 in bits 8-23).
  uint32_t sensor() const;
};

// Installs card command 21 on the card; the monitor stays shared with the test.
std::shared_ptr<Sysmon> fit_sysmon(Card& card, const SysmonDesc& d);

// Data register of a JTAG instruction the monitor answers (0x3FF7 after a
// read command was shifted in, 0x3FFF the sensor), or nothing. last_in is
// the last 32-bit word shifted into the device.
std::optional<uint32_t> sysmon_jtag(Sysmon& m, uint32_t ir, uint32_t last_in);

} // namespace qor::sim
