/*
 * Readies a card handle for a test and checks a stretch of card memory against a known pattern. A
 * successful hold leaves the card lock taken; the ramp check takes no lock itself, so the hold
 * comes first.
 */
#include "datapath/testramp.h"

#include <cstdio>

#include "hw/commands.h"
#include "hw/selftest_hw.h"

namespace qor::datapath {

int hold_for_test(QUBSTRUCT* p, int test) {
  if (p->ptype != 0) {
    std::printf("Cannot run tests on specific card ports. Check configuration.\n");
    std::fflush(stdout);
    return -1;
  }
  p->flags &= ~(QUBF_WIX | QUBF_DUAL);
  if (test == 91) qub_lock(p, 6);
  if (qub_lock(p, 3) < 0) {
    std::printf("Test %d: the card lock could not be taken\n", test);
    std::fflush(stdout);
    return -1;
  }
  return 0;
}

int write_test_ramp(QUBSTRUCT* p, bool say) {
  const uint32_t base = p->cbase | hw::kTestRamp;
  int errs = 0;
  // Overwrites a ramp left by an earlier run, which the read-back could otherwise take for this
  // one.
  for (int k = 0; k < hw::kTestRampWords; ++k) qub_acmd(p, hw::kCmdWrite, int32_t(base + uint32_t(k)), -1, -1);
  for (int k = 0; k < hw::kTestRampWords; ++k) {
    const uint32_t got = uint32_t(qub_acmd(p, hw::kCmdWrite, int32_t(base + uint32_t(k)), int32_t(ramp_word(k)), -1));
    if (got == ramp_word(k)) continue;
    ++errs;
    if (say) std::fprintf(stderr, "MEM Write Got %x expected %x\n", got, ramp_word(k));
  }
  // Adds to the same count: a word wrong in both passes counts twice, so the result can reach
  // twice kTestRampWords.
  for (int k = 0; k < hw::kTestRampWords; ++k) {
    const uint32_t got = uint32_t(qub_acmd(p, hw::kCmdRead, int32_t(base + uint32_t(k)), 0, 0));
    if (got == ramp_word(k)) continue;
    ++errs;
    if (say) std::fprintf(stderr, "MEM Got %x expected %x\n", got, ramp_word(k));
  }
  return errs;
}

} // namespace qor::datapath
