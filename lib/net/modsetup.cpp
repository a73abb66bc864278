// What the network and line module families' parts of the module port
// set-up share.
#include "net/modsetup.h"

#include "hw/iom_hw.h"

namespace qor::net {

using namespace iom::mport;

int sonet_done(Ctx& c, int r, bool may_span) {
  c.s4_inverted_clock = c.rev >= 1;
  if (r < 0) return -1;
  if (r == 2 && may_span) both_sites(c);
  return 0;
}

void sonet_pack8(Ctx& c) {
  if (c.bits == 8 || c.bits == -8) {
    c.rate /= 2;
    c.bits = signed16(c);
  }
}

int tengig_bits(const Ctx& c) { return complex_bits(c) ? -2 * c.bits : c.bits; }

int tengig_done(Ctx& c, int r) {
  if (r < 0) return -1;
  if (r == 0) c.word |= hw::kMcfgBmux;
  if (r == 0 || r == 3) both_sites(c);
  return 0;
}

} // namespace qor::net
