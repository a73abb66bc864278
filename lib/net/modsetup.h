// What the network and line module families' parts of the module port
// set-up share.
#pragma once

#include "iom/mport.h"

namespace qor::net {

// The end of a SONET module's set-up with the module's answer r: -1 when it
// failed; an answer of 2 puts a module that may span both sites in
// both-sites mode. From revision 1 on, a series-4 card clocks its input on
// the inverted edge.
int sonet_done(iom::mport::Ctx& c, int r, bool may_span);
// The set-up of a SONET module whose own set-up takes the site and the
// direction only.
template <int (*Setup)(QUBSTRUCT* p, int site, int dir)> int sonet_setup(iom::mport::Ctx& c) {
  return sonet_done(c, c.already ? 0 : Setup(c.p, c.site, c.dir), true);
}
// 8-bit samples of the older SONET modules go as 16-bit ones at half rate.
void sonet_pack8(iom::mport::Ctx& c);

// The bits a 10 GbE module is set up with (complex samples count both
// halves), and the end of its set-up with the module's answer r: -1 when it
// failed; 0 takes the B multiplexer and, with 3, both sites.
int tengig_bits(const iom::mport::Ctx& c);
int tengig_done(iom::mport::Ctx& c, int r);

} // namespace qor::net
