#include "platform/sim/boot/ppcsim.h"

#include "hw/bridge.h"
#include "hw/iocport.h"

namespace qor::sim {

namespace {
void set_byte(uint16_t& a, bool high, uint32_t v) {
  a = high ? uint16_t((a & 0x00FF) | (v & 0xFF) << 8) : uint16_t((a & 0xFF00) | (v & 0xFF));
}
} // namespace

uint32_t BootRam::access(Card& card, bool write, uint32_t value) {
  if (write && (value & hw::kIocSelect)) {
    reg = value & 0xFF;
    return 0;
  }
  if (!write) return reg == 0 ? ram[raddr++] : 0;
  switch (reg) {
  case 0x4: set_byte(waddr, false, value); break;
  case 0x5: set_byte(waddr, true, value); break;
  case 0xC: set_byte(raddr, false, value); break;
  case 0xD: set_byte(raddr, true, value); break;
  case 0x0:
    mcsr_at[waddr] = uint16_t(card.peek(hw::kRegMcsr) & 0xFFF);
    ram[waddr++] = uint8_t(value);
    break;
  default: break;
  }
  return 0;
}

std::shared_ptr<BootRam> fit_boot_ram(Card& card) {
  auto r = std::make_shared<BootRam>();
  card.set_register_port(hw::kRegIocByte, [r](Card& c, bool write, uint32_t v) { return r->access(c, write, v); });
  return r;
}

} // namespace qor::sim
