/*
 * Plays the chips that a host reaches by loading registers 12-15 and then raising a bit of
 * register 7. A strobe hook passes the risen bits on, and the strobe either records the operands
 * or does the transfer, leaving read results in registers 30 and 31. Locking needs no timer: a
 * strobe stores its start time and later reads compare the clock with it. The clock chip's lock is
 * merged into register 5 by the model callback just before that register is read.
 */
#include "platform/sim/iom/rfxd/clocks.h"

#include <utility>

namespace qor::sim {

namespace {

constexpr int kClkApply = 0x232, kSiReset = 246, kSiStatus = 218;
constexpr uint8_t kSiLockBits = 0x19, kSiSoftReset = 0x02, kClkLocked = 0x04;

// The time of the write whose strobe is being served.
uint64_t strobe_time(const Rfxd& m) { return m.writes.empty() ? 0 : m.writes.back().us; }

} // namespace

bool RfxdClocks::clk_locked(uint64_t now) const {
  return !clk_never_locks && clk_applied_ && now >= clk_apply_at_ + clk_lock_us;
}

void RfxdClocks::strobe(Rfxd& m, uint8_t rise) {
  const uint64_t now = strobe_time(m);
  if (rise & 0x10) {
    clk_writes.push_back({m.regs[13] << 8 | m.regs[14], m.regs[15]});
    if (clk_writes.back().addr == kClkApply && m.regs[15] == 1) {
      clk_applied_ = true;
      clk_apply_at_ = now;
    }
  }
  if (rise & 0x04)
    dac_words.push_back(uint32_t(m.regs[12]) << 24 | uint32_t(m.regs[13]) << 16 | uint32_t(m.regs[14]) << 8 |
                        m.regs[15]);
  if (!(rise & 0x20)) return;
  const int dev = m.regs[15], reg = m.regs[14];
  switch (dev) {
  case 0xE0:
    si_writes.push_back({page, reg, m.regs[13]});
    // A page select changes only the page number; neither page's array stores it.
    if (reg == 255) page = m.regs[13] & 1;
    else si[size_t(page)][size_t(reg)] = m.regs[13];
    if (page == 0 && reg == kSiReset && (m.regs[13] & kSiSoftReset)) {
      si_reset_ = true;
      si_reset_at_ = now;
    }
    break;
  case 0xE1:
    if (reg == kSiStatus) {
      ++status_reads;
      // Before the first soft reset no lock bits are added, so the status reads as set by the
      // test.
      const bool locking = si_reset_ && (si_never_locks || now < si_reset_at_ + si_lock_us);
      m.regs[31] = uint8_t(status | (locking ? kSiLockBits : 0));
    } else {
      m.regs[31] = reg == 255 ? uint8_t(page) : si[size_t(page)][size_t(reg)];
    }
    break;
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
  Rfxd* mod = &m;
  m.model = [c, mod, before = std::move(m.model)](int fn, int reg) {
    if (before) before(fn, reg);
    if (fn != 17 || reg != 5) return;
    // Rfxd logs a read before it calls the model, so the last entry carries the current time.
    const uint64_t now = mod->reads.empty() ? 0 : mod->reads.back().us;
    uint8_t& r5 = mod->regs[5];
    r5 = c->clk_locked(now) ? uint8_t(r5 | kClkLocked) : uint8_t(r5 & ~kClkLocked);
  };
  return c;
}

} // namespace qor::sim
