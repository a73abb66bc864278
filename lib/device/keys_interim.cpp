// Setting and reading keys. The dispatch to the subsystems that own the keys
// is not in this build yet: both calls fail loudly until it is.
#include "device/interim.h"
#include "qub.h"

extern "C" int qub_setkey(QUBSTRUCT *p, int dmac, int key, void *value, int bytes) {
  (void)p, (void)dmac, (void)key, (void)value, (void)bytes;
  return qor::interim("qub_setkey");
}

extern "C" int qub_getkey(QUBSTRUCT *p, int dmac, int key, void *value, int bytes) {
  (void)p, (void)dmac, (void)key, (void)value, (void)bytes;
  return qor::interim("qub_getkey");
}
