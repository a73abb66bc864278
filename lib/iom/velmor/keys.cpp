// The velmor module's key: its gain, a 7-bit amplifier setting of
// 18 x 2^(g/6), written after a zero.
#include <algorithm>
#include <cmath>

#include "bus/modreg.h"
#include "iom/keyargs.h"
#include "iom/velmor/velmor.h"
#include "os/clock.h"

namespace qor::iom {

bool velmor_set_key(const KeyArgs& k) {
  if (k.key != KEY_GAIN) return false;
  QUBSTRUCT* p = k.p;
  const int side = k.side;
  int x = std::clamp(int(std::pow(2.0, k.word() / 6.0) * 18.0), 0, 127);
  qub_wmodreg(p, side, 2, 0, 0x20);
  os::clock().sleep_us(1000);
  qub_wmodreg(p, side, 2, 2 * x + 1, 0x20);
  os::clock().sleep_us(1000);
  os::clock().sleep_us(10000);
  return true;
}

} // namespace qor::iom
