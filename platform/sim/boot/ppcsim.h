// The boot RAM of the card's own processor (the ELF loader's port 0)
// behind the I/O controller's byte port (bridge register 84): a select write (bit 28) picks a register;
// registers 4 and 5 take the write address's low and high byte, 0xC and 0xD
// the read address's, and register 0 writes or reads RAM bytes at the
// address, which then advances. Each RAM byte remembers the controller's
// MCSR low bits at its write (whether the processor was held).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/sim/card.h"

namespace qor::sim {

struct BootRam {
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000, 0);
  std::vector<uint16_t> mcsr_at = std::vector<uint16_t>(0x10000, 0xFFFF); // 0xFFFF: never written
  uint32_t reg = 0;
  uint16_t waddr = 0, raddr = 0;
  uint32_t access(Card& card, bool write, uint32_t value);
};
std::shared_ptr<BootRam> fit_boot_ram(Card& card);

// A processor module's processor, reached by card commands 16 and 17 at the
// selects of its chain: 17 at | 0xF04 or | 0xF40 holds it, | 0xF84 releases
// it; 16 at | 4 (length 2) points both boot-RAM addresses, | 0xC (length 2)
// the read address; the plain select with length 4 writes (16) or reads
// (17) one word there (its bytes lowest first), and the address moves on by
// four. Released, it runs: a read of its heartbeat word counts up from 1
// (fault dead: it stays 0). The module's message buffer shares the select:
// a pointer of 0 addresses the message buffer, and the accesses after it
// pass to the module's bus node.
struct PmProcessor {
  static constexpr uint32_t kHeartbeat = 0xFFFC;
  std::map<uint32_t, uint8_t> ram;  // boot RAM bytes by address
  std::map<uint32_t, bool> held_at; // held when the byte was written
  bool held = false, dead = false;
  int holds = 0, releases = 0;
  uint32_t beats = 0;
  std::optional<uint32_t> access(int fn, uint32_t low, uint32_t data, uint32_t len);

private:
  uint32_t waddr_ = 0, raddr_ = 0;
  bool to_node_ = false; // the last pointer write was 0: message traffic
};
// Fits the processor to the chain code of the module's select.
std::shared_ptr<PmProcessor> fit_pm_processor(Card& card, uint32_t chain_code);

} // namespace qor::sim
