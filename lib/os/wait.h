// Bounded waits of the driver gateway: every poll of a register stops at
// the handle's time-out (TIMEOUT seconds, 2 s when not above 0) or when the
// break word is set, and all waiting goes through the library's clock.
#pragma once

#include <cstdint>

#include "os/clock.h"
#include "qub.h"

namespace qor::os {

inline bool break_set(const QUBSTRUCT* p) { return p->brk != nullptr && *p->brk != 0; }

class Waiter {
public:
  explicit Waiter(const QUBSTRUCT* p) : p_(p), budget_us_(p->timeout > 0 ? uint64_t(p->timeout) * 1000000u : 2000000u) {
    restart();
  }
  // Starts the time-out again (after progress).
  void restart() {
    end_ = clock().now_us() + budget_us_;
    tries_ = 0;
  }
  // Waits us microseconds; false when the time-out has passed or the break
  // word is set, and nothing was waited. After kQuickTries short pauses in a
  // row a poll backs off to kBackoffUs, so a register that stays in the wrong
  // state is not hammered for the whole time-out.
  bool pause(uint64_t us) {
    if (break_set(p_) || clock().now_us() >= end_) return false;
    if (++tries_ > kQuickTries && us < kBackoffUs) us = kBackoffUs;
    clock().sleep_us(us);
    return true;
  }

private:
  static constexpr uint64_t kQuickTries = 1000;
  static constexpr uint64_t kBackoffUs = 100;
  const QUBSTRUCT* p_;
  uint64_t budget_us_;
  uint64_t end_ = 0;
  uint64_t tries_ = 0;
};

} // namespace qor::os
