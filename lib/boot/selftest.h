// The numbered self-tests: what the dispatcher (selftest.cpp) and the
// module, processor-module and clock probes (selftest_mod.cpp) share.
#pragma once

#include <cstdint>

#include "qub.h"

namespace qor::boot::selftest {

// One run of qub_test: the handle, the caller's verbose word, the test
// parameters of the configuration string, and the run's error count (the
// register test stops beginning rounds once it exceeds 9).
struct Run {
  QUBSTRUCT* p = nullptr;
  int verbose = 0;
  int tp = 0;     // TP: the test's port or sub-selection
  int tpcnt = -1; // TPCNT: the test's count or value (-1 when absent)
  int errs = 0;
};

// Gives the run's own hold on the card lock back for a scope (around code
// that takes the lock itself and waits), and takes it again after.
class Unlocked {
public:
  explicit Unlocked(QUBSTRUCT* p);
  ~Unlocked();
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

private:
  QUBSTRUCT* p_;
};

// A series card (card types 5-9).
inline bool series(const QUBSTRUCT* p) { return p->type >= 5 && p->type <= 9; }

// Bridge registers (driver functions 1 and 2).
uint32_t rreg(QUBSTRUCT* p, int off);
void wreg(QUBSTRUCT* p, int off, uint32_t value);

// The first 8 words of a host buffer after "Top -> ", 8 from its middle
// after "Mid -> " and its last 8 after "End -> ", each line of "%08x ".
void show_ends(const uint32_t* w, int64_t words);

// The module, processor-module and clock probes: true when `test` is one of
// theirs, with its result in *result.
bool module_test(Run& r, int test, int* result);

// The network, flash and newest-family probes, in the same way; they take
// the card lock themselves where they need it.
bool network_test(Run& r, int test, int* result);

} // namespace qor::boot::selftest
