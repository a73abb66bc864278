// The boot RAM of card type 10's main processor behind the I/O controller's
// byte port (bridge register 84): a select write (bit 28) picks a register;
// registers 4 and 5 take the write address's low and high byte, 0xC and 0xD
// the read address's, and register 0 writes or reads RAM bytes at the
// address, which then advances. Each RAM byte remembers the controller's
// MCSR low bits at its write (whether the processor was held).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sim/card.h"

namespace qor::sim {

struct BootRam {
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000, 0);
  std::vector<uint16_t> mcsr_at = std::vector<uint16_t>(0x10000, 0xFFFF);  // 0xFFFF: never written
  uint32_t reg = 0;
  uint16_t waddr = 0, raddr = 0;
  uint32_t access(Card& card, bool write, uint32_t value);
};
std::shared_ptr<BootRam> fit_boot_ram(Card& card);

} // namespace qor::sim
