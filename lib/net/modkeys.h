// What the network module families' keys share.
#pragma once

#include "bus/modclass.h"
#include "iom/keyargs.h"

namespace qor::net {

// The register dump (DUMP) of a module of revisions RevLo to RevHi, fitted
// on a series-5 card without a processor of its own (the framework dumps
// the state of one that has). False for any other key or module: the card
// then does what it does for any module.
template <int (*Dump)(QUBSTRUCT* p, int side, int flags), int RevLo = -128, int RevHi = 127>
bool dump_key(const iom::KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  const int rev = p->mrev[k.side - 1];
  if (k.key != KEY_DUMP || !p->isY5 || rev < RevLo || rev > RevHi || isIOMx(p, k.side) > 0) return false;
  Dump(p, k.side, 0);
  return true;
}

} // namespace qor::net
