// The torvik modules' keys: multicast join and leave of the input module
// and the register dump.
#include "hw/classcodes.h"
#include "hw/commands.h"
#include "hw/ioc.h"
#include "net/modkeys.h"
#include "net/torvik/torvik.h"

namespace qor::net {

// JOIN and LEAVE on the input module: the group goes into the module's
// table (side 1 only), and the IGMP report (one) or leave (two) is sent
// while the link is up.
bool torvik_set_key(const iom::KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  const int side = k.side;
  if ((k.key != KEY_IPCONN && k.key != KEY_IPDISC) || p->mtype[side - 1] != -hw::kTgVita) return false;
  const uint32_t group = uint32_t(k.word());
  const int32_t s = qub_acmd(p, hw::kCmdIocRead, side * hw::kIocSideStride + hw::kIocStatus, 0, 1);
  const bool link = (s & 2) != 0;
  if (side != 1) return true;
  // A group the table refuses (full, or no multicast group) makes the
  // key's result -1.
  if (k.key == KEY_IPCONN) {
    int r = tgvita_add_mcgroup(p, side, group);
    if (link && r != -1) tgvita_join_leave_pkt(p, side, 1, group);
    if (r < 0) k.result = -1;
  } else {
    int r = tgvita_delete_mcgroup(p, side, group);
    if (r >= 0 && link) {
      tgvita_join_leave_pkt(p, side, -1, group);
      tgvita_join_leave_pkt(p, side, -1, group);
    }
    if (r < 0) k.result = -1;
  }
  return true;
}

bool torvik_get_key(const iom::KeyArgs& k) { return dump_key<&::qub_torvik_dump, 1, 1>(k); }

} // namespace qor::net
