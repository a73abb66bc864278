// The borvin fiber module (FLZR revision 1): only module port 2 has an
// enable, the word in its register 0.
#include "qub.h"

#include "net/sonet.h"

extern "C" int qub_enable_borvin(QUBSTRUCT* p, int site, int on) {
  if (!p) return -1;
  if (site == 2) qor::net::sonet::fiber_enable(p, 2, on);
  return 0;
}
