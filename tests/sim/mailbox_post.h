// Posting a card command straight into a simulated card's mailboxes, the
// way the driver does: the check word into IMB1 first, then OMB4 down to
// OMB1, whose write hands the command to the card.
#pragma once

#include <cstdint>

#include "hw/bridge.h"
#include "platform/sim/card.h"

namespace simtest {

// check_flip is XORed into the check word (1: a check word that does not
// match).
inline void post_command(qor::sim::Card& c, uint32_t fn, uint32_t addr, uint32_t data = 0, uint32_t len = 0,
                         uint32_t check_flip = 0) {
  c.reg_write(qor::hw::kRegImb1, (fn ^ addr ^ data ^ len) ^ check_flip);
  c.reg_write(qor::hw::kRegOmb4, len);
  c.reg_write(qor::hw::kRegOmb3, data);
  c.reg_write(qor::hw::kRegOmb2, addr);
  c.reg_write(qor::hw::kRegOmb1, fn);
}

} // namespace simtest
