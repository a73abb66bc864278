// The CXD module's key: its gain, set with the port's direction and rate.
// Only the module of the class code as given answers it.
#include "hw/blocks.h"
#include "hw/classcodes.h"
#include "iom/keyargs.h"
#include "qub.h"

namespace qor::iom {

bool cxd_set_key(const KeyArgs& k) {
  if (k.key != KEY_GAIN || k.p->mtype[k.side - 1] != hw::kCxd || k.blk == nullptr) return false;
  k.result = qub_setup_cxd(k.p, k.side, k.blk[hw::Dir], k.blk[hw::Rate], k.word());
  return true;
}

} // namespace qor::iom
