// The card boot is not part of this build yet: qub_reset says so and fails.
#include "device/interim.h"
#include "qub.h"

extern "C" int qub_reset(QUBSTRUCT* p, int flags) {
  (void)p;
  (void)flags;
  return qor::interim("qub_reset (card boot)");
}
