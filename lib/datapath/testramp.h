// The test ramp in card memory: what a RAMP port moves, and what self-test 3
// writes and reads back.
#pragma once

#include <cstdint>

#include "qub.h"

namespace qor::datapath {

// Word k of the ramp: k for even k, -k for odd k.
inline uint32_t ramp_word(int k) { return (k & 1) ? uint32_t(-k) : uint32_t(k); }

// Holds a card handle for a card test: a port handle is refused (a message,
// -1); else the handle's module width flags are cleared and the card lock
// is taken (test 91 first clears a lock left behind), -1 with a message
// when it is not. The caller gives the lock back (qub_lock(p, 4)).
int hold_for_test(QUBSTRUCT* p, int test);

// Writes the ramp to the words of card memory from base | 0x7A00 and reads
// it back, first as the write's answer, then by reading: the count of words
// that differ, each printed to stderr when `say`.
int write_test_ramp(QUBSTRUCT* p, bool say);

} // namespace qor::datapath
