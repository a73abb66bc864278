/*
 * Encodes a described die temperature and fixed supply voltages as monitor register words, and
 * serves them through a card command and through JTAG. Both paths read the same shared
 * description, so a spurious answer used up on one is gone for the other.
 */
#include "platform/sim/sysmon.h"

#include <cmath>

#include "hw/commands.h"
#include "hw/keys_hw.h"

namespace qor::sim {
namespace {

uint32_t rev32(uint32_t w) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((w >> i) & 1u) << (31 - i);
  return r;
}

} // namespace

uint32_t Sysmon::reg(uint32_t u) {
  if (u == 0) {
    if (desc.implausible) return 0xFFFF;
    if (desc.spurious > 0) {
      --desc.spurious;
      return 0xFFFF;
    }
    int off = desc.family == 7 ? 650 : desc.family == 8 ? 1950 : 0;
    // At 40 C on family 8 this is 40719.4 + 1950, giving 42669 (0xA6AD).
    double code = (desc.temp_c + 273.15) * 65536.0 / 504.0 + off;
    return uint32_t(std::lround(code)) & 0xFFFF;
  }
  if (u == 1) return uint32_t(1.0 / 3.0 * 65536.0) & 0xFFFF; // 1.0 V
  if (u == 2) return uint32_t(1.8 / 3.0 * 65536.0) & 0xFFFF; // 1.8 V
  return 0;
}

uint32_t Sysmon::maker() const { return hw::kSysmonMaker << 20; }

uint32_t Sysmon::sensor() const {
  if (desc.implausible) return rev32(0xFFFF00u);
  uint32_t t = uint32_t(std::lround(desc.temp_c * 128.0)) & 0xFFFF;
  // 40 C is 0x1400, shifted to 0x140000 and reversed to 0x2800.
  return rev32(t << 8);
}

std::shared_ptr<Sysmon> fit_sysmon(Card& card, const SysmonDesc& d) {
  auto m = std::make_shared<Sysmon>(d);
  // The handler's own reference keeps the monitor alive; later changes to its description show in
  // the next answer.
  card.set_command(hw::kCmdIocClock, [m](Card&, const Card::Command& k) -> std::optional<uint32_t> {
    if (m->desc.silent) return std::nullopt;
    uint32_t a = k[1];
    // A foreign address is answered with 0, whereas a silent monitor gives no answer.
    if ((a & 0xFF800000u) != 0 || (a & hw::kSysmonBase) != hw::kSysmonBase) return 0u;
    uint32_t u = a & 0xFFFFu;
    // Only the answer at the monitor's base carries the maker code.
    return u == 0 ? m->maker() | m->reg(u) : m->reg(u);
  });
  return m;
}

std::optional<uint32_t> sysmon_jtag(Sysmon& m, uint32_t ir, uint32_t last_in) {
  if (m.desc.silent) return 0xFFFFFFFFu;
  // The low 6 bits name the instruction on every instruction length.
  if ((ir & 0x3F) == (uint32_t(hw::kIrSysmon) & 0x3F) && (last_in & 0x4000000u)) return m.reg((last_in >> 16) & 0x3FF);
  if ((ir & 0x3F) == (uint32_t(hw::kIrTempSensor) & 0x3F)) return m.sensor();
  return std::nullopt;
}

} // namespace qor::sim
