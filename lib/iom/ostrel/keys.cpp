// The ostrel module's keys: its gain, set and read back from the module
// register (gain + 11 in the upper half).
#include "bus/modreg.h"
#include "iom/keyargs.h"
#include "iom/ostrel/ostrel.h"
#include "os/clock.h"

namespace qor::iom {

bool ostrel_set_key(const KeyArgs& k) {
  if (k.key != KEY_GAIN) return false;
  if (qub_setup_ostrel_gain(k.p, k.side, k.word()) < 0) k.result = -1;
  return true;
}

bool ostrel_get_key(const KeyArgs& k) {
  if (k.key != KEY_MGAIN) return false;
  int32_t r = qor::bus::rmodreg_value(k.p, k.side, 0, 0x20);
  os::clock().sleep_us(1000);
  k.putl((r >> 16) - 11);
  return true;
}

} // namespace qor::iom
