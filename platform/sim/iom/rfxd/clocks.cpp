#include "platform/sim/iom/rfxd/clocks.h"

namespace qor::sim {

void RfxdClocks::strobe(Rfxd& m, uint8_t rise) {
  if (rise & 0x10) clk_writes.push_back({m.regs[13] << 8 | m.regs[14], m.regs[15]});
  if (rise & 0x04)
    dac_words.push_back(uint32_t(m.regs[12]) << 24 | uint32_t(m.regs[13]) << 16 | uint32_t(m.regs[14]) << 8 |
                        m.regs[15]);
  if (!(rise & 0x20)) return;
  const int dev = m.regs[15], reg = m.regs[14];
  switch (dev) {
  case 0xE0:
    si_writes.push_back({page, reg, m.regs[13]});
    if (reg == 255) page = m.regs[13] & 1;
    else si[size_t(page)][size_t(reg)] = m.regs[13];
    break;
  case 0xE1: m.regs[31] = reg == 218 ? status : reg == 255 ? uint8_t(page) : si[size_t(page)][size_t(reg)]; break;
  case 0xA0: eeprom[size_t(reg)] = m.regs[13]; break;
  case 0xA1: m.regs[31] = eeprom[size_t(reg)]; break;
  case 0x30:
    if (reg < 8) temp[size_t(reg)] = uint16_t(m.regs[13] << 8 | m.regs[12]);
    break;
  case 0x31:
    m.regs[30] = reg < 8 ? uint8_t(temp[size_t(reg)] >> 8) : 0;
    m.regs[31] = reg < 8 ? uint8_t(temp[size_t(reg)]) : 0;
    break;
  default: break;
  }
}

std::shared_ptr<RfxdClocks> fit_rfxd_clocks(Rfxd& m) {
  auto c = std::make_shared<RfxdClocks>();
  m.strobe_hooks.push_back([c](Rfxd& r, uint8_t rise) { c->strobe(r, rise); });
  return c;
}

} // namespace qor::sim
