// Helpers the families' key operations share.
#include <algorithm>
#include <cstdio>

#include "bus/modreg.h"
#include "iom/keyargs.h"

namespace qor::iom {

// Without the XCVR flag in a present config string the offset is 0, even when XCF or XCFB is
// given.
double xcvr_offset(const QUBSTRUCT* p) {
  if (p->config == nullptr || findflag("XCVR", p->config) < 0) return 0.0;
  return finddblflagdef("XCF", p->config, 0.0) - finddblflagdef("XCFB", p->config, 0.0);
}

int set_vctcxo(QUBSTRUCT* p, int side, double v) {
  if (!(v >= -1.0 && v <= 1.0)) {
    std::printf("ERR: Valid VCTCXO Range {-1.0, 1.0} ");
    std::printf("ERR: Desired Value %f out of range!\n", v);
    return -1;
  }
  // Maps -1.0 to 0, 0.0 to 2047 (2047.5 cut) and 1.0 to 4095.
  int x = std::clamp(int((v + 1.0) * 2047.5), 0, 0xFFF);
  qub_wmodreg(p, side, 0x60000000, (x << 4) | 0x300000, 0x20);
  return 1;
}

} // namespace qor::iom
