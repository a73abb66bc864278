// Module keys by family: the module register keys, the key writes of the
// soft-processor modules and the state block dump.
#include <cstdio>

#include "bus/iomblock.h"
#include "bus/iomstate.h"
#include "bus/modclass.h"
#include "bus/modreg.h"
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/iom.h"

using namespace qor::hw;
using namespace qor::bus;

extern "C" {

namespace {

// A port other than 2 is looked up as site 1, matching the index s in iom_dump_state.
const qor::iom::Driver* port_driver(const QUBSTRUCT* p, int port) {
  return qor::iom::site_driver(p, port == 2 ? 2 : 1);
}

} // namespace

int32_t qub_setkey_module(QUBSTRUCT* p, int port, int32_t addr, int32_t value) {
  const qor::iom::Driver* d = port_driver(p, port);
  // A family handler replaces the register write altogether, and its result is passed on.
  if (d && d->set_module_key) return d->set_module_key(p, port, addr, value);
  qub_wmodreg(p, port, addr, value, 32);
  return 0;
}

int32_t qub_getkey_module(QUBSTRUCT* p, int port, int32_t addr) {
  const qor::iom::Driver* d = port_driver(p, port);
  if (d && d->get_module_key) return d->get_module_key(p, port, addr);
  // Starts at 0 because qub_rmodreg keeps the caller's value where the card has no readback.
  int32_t v = 0;
  qub_rmodreg(p, port, addr, &v, 32);
  return v;
}

int iom_dump_state(QUBSTRUCT* p, int port) {
  const int32_t* b = iom_get_state(p, port);
  const int s = port == 2 ? 1 : 0;
  int n = 0;
  if (b) {
    n = b[0] & 0xFF;
    // The low byte of word 0 is the length in words; 0 or a length beyond the block falls back to
    // the block's full size. Without a block n stays 0 and just the header line is printed.
    if (n == 0 || n > state_words(b)) n = state_words(b);
  }
  const uint32_t hbt = uint32_t(iom_jvm_rd(p, port, kIomHeartbeat, 4));
  const qor::iom::Driver* d = port_driver(p, port);
  const int id = d && d->state_id ? d->state_id(p, port) : 0;
  std::printf("IOM State Structure for port=%d type=%s id=%02x addr=%08x hbt=%08x\n", port,
              getIomName(p->mtype[s], p->mrev[s]), unsigned(id) & 0xFF, unsigned(kIomState), unsigned(hbt));
  for (int i = 0; i < n; ++i) {
    // The block gave only the count; the words shown are read here, word 3 from kIomState + 12.
    const uint32_t w = uint32_t(iom_jvm_rd(p, port, kIomState + 4u * uint32_t(i), 4));
    std::printf("  Offset=%04x %s=%08x\n", unsigned(i), i == 0 ? "ChkSum" : "OpData", unsigned(w));
  }
  return n;
}

int iom_setkey(QUBSTRUCT* p, int port, int key, void* value) {
  const qor::iom::Driver* d = port_driver(p, port);
  // Unlike the module register keys, a family without a handler gets -1, not a register write.
  return d && d->setkey ? d->setkey(p, port, key, value) : -1;
}

} // extern "C"
