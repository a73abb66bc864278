// The registers of a core port as the CORE and MCORE keys name them: where
// a register is (a module's soft-processor memory or registers, a processor
// module's debug space, the IOC's debug registers, a processor module's
// core or multi-core bank) and its writes and reads, with their traces. The
// key dispatch ends here, and the core port set-up writes its cores here
// directly.
#pragma once

#include <cstdint>

#include "device/dmac.h"
#include "iom/keyargs.h"
#include "qub.h"

namespace qor::tune {

// The MCS value: -99 is kept as 157 in its byte.
inline int mcs_value(const QUBSTRUCT* p) { return p->mcs == 157 ? -99 : int(p->mcs); }

// Core slot of a core port (1-10 within its processor module) and the node
// of that processor module: ports 1-10 the selected one, 11-20 the first and
// so on; the fourth is addressed as node 0.
inline int core_slot(int port) { return port - 10 * ((port - 1) / 10); }
inline int core_pm_node(const QUBSTRUCT* p, int port) {
  const int q = (port - 1) / 10;
  const int pm = q != 0 ? q : p->pmsel;
  return pm == 4 ? 0 : pm;
}

// One access of a core register: the channel as the caller named it (a
// port as -port) and its port and side, the register's offset within the
// CORE or MCORE range, and the caller's value.
struct CoreAccess : iom::KeyValue {
  QUBSTRUCT* p = nullptr;
  int dmac = 0;
  DmacTarget t;
  int32_t reg = 0;

  int port() const { return t.port; }
  int side() const { return t.side; }
};

// A CORE register: the write (1), and the read into the caller's value (4
// for a processor module's core, else 1).
int set_core(const CoreAccess& a);
int get_core(const CoreAccess& a);
// An MCORE register of a multi-core bank: the write (1), the read (4).
int set_mcore(const CoreAccess& a);
int get_mcore(const CoreAccess& a);

// The core port set-up's writes and reads of a register of the core behind
// channel dmac (or port -dmac), under the card lock as a key takes it; -1
// (or 0 read) for a channel that does not resolve.
int write_core(QUBSTRUCT* p, int dmac, int32_t reg, int32_t value);
int write_mcore(QUBSTRUCT* p, int dmac, int32_t reg, int32_t value);
int32_t read_core(QUBSTRUCT* p, int dmac, int32_t reg);
int32_t read_mcore(QUBSTRUCT* p, int dmac, int32_t reg);

} // namespace qor::tune
