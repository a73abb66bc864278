/*
 * Holds register 0 of the first module's bank at a fixed word, restored by a watcher on writes
 * that aren't streamed.
 */
#include "platform/sim/iom/sonet/fullrate.h"

#include <mutex>

#include "platform/sim/iom/modsim.h"

namespace qor::sim {

void fit_mavrin_full_rate(Card& card) {
  std::lock_guard lk(card.mutex());
  ModRegs& regs = card.modules().modregs[0];
  regs.regs[0] = kMavrinFullRateWord;
  regs.watch([](ModRegs& r, const ModRegs::Write& w) {
    if (!w.stream && w.reg == 0) r.regs[0] = kMavrinFullRateWord;
  });
}

} // namespace qor::sim
