// The ulvek output converter (D2A revision 9): its enable on module register 2.
#include "qub.h"

#include "bus/modreg.h"
#include "iom/modclock.h"

extern "C" {

int qub_enable_ulvek(QUBSTRUCT* p, int site, int on) { return qor::iom::reg_enable(p, site, 2, on); }

} // extern "C"
