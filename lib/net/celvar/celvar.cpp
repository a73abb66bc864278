// The celvar fiber modules (UFLZ): the enable word in register 0.
#include "qub.h"

#include "net/sonet.h"

extern "C" int qub_enable_celvar(QUBSTRUCT* p, int site, int on) {
  if (!p) return -1;
  qor::net::sonet::fiber_enable(p, site, on);
  return 0;
}
