// A simulated QUB5 card opened once for the targets whose parser reaches a
// card (firmware files, filter taps, TABLE text, processor images): a
// platform made here, not from QORSIM, and no installation root.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/sim/platform.h"
#include "qub.h"

namespace qorfuzz {

struct FuzzCard {
  qor::sim::Platform sim;
  qor::sim::Card* card = nullptr;
  QUBSTRUCT h{};
  bool open = false;
};

inline FuzzCard& fuzz_card() {
  static FuzzCard* c = [] {
    setenv("QORROOT", "/nonexistent-qor-root", 1);
    unsetenv("QORSIM");
    auto* f = new FuzzCard;
    f->card = &f->sim.add_card(0, qor::sim::CardDesc::of_type(5));
    std::memset(&f->h, 0, sizeof f->h);
    static volatile int32_t brk = 0;
    f->open = qub_open(&f->h, "DEVNO=0,IOM=TEST,TIMEOUT=1", &brk, 0) == 1;
    return f;
  }();
  return *c;
}

// The handle of the opened card, or null when it did not open.
inline QUBSTRUCT* card_handle() {
  FuzzCard& c = fuzz_card();
  return c.open ? &c.h : nullptr;
}

} // namespace qorfuzz

// The initialisation of a target that reaches the card: quiet standard
// output, the card opened.
#define QUB_FUZZ_CARD_INIT()                           \
  extern "C" int LLVMFuzzerInitialize(int*, char***) { \
    qorfuzz::quiet_stdout();                           \
    qorfuzz::fuzz_card();                              \
    return 0;                                          \
  }
