// sourcequb for the channel and replay tests: its boot step records the
// boot flags (result BOOTFLAGS) and counts the boots (result BOOTS), and
// leaves the simulated card as it is.
#include "qorfw.h"
#include "sourcequb.h"

namespace {

int record_boot(QUBSTRUCT*, int flags) {
  double boots = 0;
  m_rfind("BOOTS", nullptr, 0, &boots);
  m_lrslt("BOOTS", int64_t(boots) + 1);
  m_lrslt("BOOTFLAGS", flags);
  return 1;
}

} // namespace

extern "C" void mainroutine_(void) {
  sourcequb::SourceQub q(record_boot);
  q.run();
}
