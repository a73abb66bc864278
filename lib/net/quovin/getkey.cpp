// The quovin modules' register key reads: revision 1 reads the register
// asked for, the later revisions their status register (revision 3 answers
// key 3 with 0).
#include "bus/modreg.h"
#include "hw/iom_hw.h"
#include "net/quovin/quovin.h"

extern "C" {

int32_t quovin_getkey(QUBSTRUCT* p, int port, int32_t addr) {
  const int rev = p->mrev[port == 2 ? 1 : 0];
  if (rev == 3 && addr == 3) return 0;
  int32_t v = 0;
  qub_rmodreg(p, port, rev == 1 ? addr : qor::hw::kTgsStatusReg, &v, 32);
  return v;
}

} // extern "C"
