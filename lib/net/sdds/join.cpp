// The multicast join and leave of a module whose family takes none of its
// own: the SDDS modules' join, with the side's link state.
#include "hw/commands.h"
#include "hw/ioc.h"
#include "net/net.h"
#include "net/sdds/sdds.h"

namespace qor::net {

int module_join_leave(QUBSTRUCT* p, int side, int dir, uint32_t group) {
  const int32_t s = qub_acmd(p, hw::kCmdIocRead, side * hw::kIocSideStride + hw::kIocStatus, 0, 1);
  const bool link = (s & 2) != 0;
  return sdds_join_leave_group(p, side, dir, group, link);
}

} // namespace qor::net
