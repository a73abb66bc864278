// The JTAG memory window writes of a port as the caller sees them: writes to
// the window addresses 0x80-0x8F of a module that takes debug commands run
// the module family's debug operation instead of reaching a register (0x80
// prints the family's menu of commands); every other write is the bus
// layer's window write. A node memory block written with the JTAG flag
// goes word by word through the same window writes.
#include <cstdio>

#include "bus/pmbus.h"
#include "hw/pm_hw.h"
#include "iom/driver.h"
#include "iom/moddebug.h"

namespace qor::iom {

int32_t module_debug(QUBSTRUCT* p, int port, int code, int32_t data, int bytes) {
  const bool dump = (p->verbose & QUBV_DUMP) != 0;
  const Driver* d = site_driver(p, port);
  std::printf("Entered qub_jpmemwr: 0x%8.8x \n", unsigned(code));
  std::fflush(stdout);
  if (dump)
    std::fprintf(stderr, "Virtual IO address - %08x data - %08x len - %d\n", unsigned(code), unsigned(data), bytes);
  if (code == 0x80) {
    if (dump) {
      std::fprintf(stderr, "Help\n");
      if (d && d->debug_help) std::fputs(d->debug_help, stderr);
    }
    return data;
  }
  // A family without a debug operation has nothing to do.
  if (d && d->debug_command) d->debug_command(p, port, code, data);
  return data;
}

} // namespace qor::iom

extern "C" {

int32_t qub_jpmemwr(QUBSTRUCT* p, int port, int32_t address, int32_t data, int bytes) {
  if (qor::bus::debug_command(p, port, address)) return qor::iom::module_debug(p, port, int(address), data, bytes);
  return qor::bus::jpmemwr(p, port, address, data, bytes);
}

int qub_wpm(QUBSTRUCT* p, int node, int32_t address, const void* buffer, int bytes, int flags) {
  if ((flags & qor::hw::kRpmJtag) == 0 || bytes <= 0 || buffer == nullptr)
    return qor::bus::wpm(p, node, address, buffer, bytes, flags);
  const bool fixed = (flags & qor::hw::kRpmFixed) != 0;
  // The window words only read the buffer.
  return qor::bus::window_words(address, const_cast<void*>(buffer), bytes, fixed, false,
                                [&](int32_t a, uint32_t& w, int len) { qub_jpmemwr(p, node, a, int32_t(w), len); });
}

int32_t qub_jpmemmsk(QUBSTRUCT* p, int port, int32_t address, int32_t mask, int32_t data, int bytes) {
  const int32_t old = qub_jpmemrd(p, port, address, bytes);
  const int32_t now = (old & mask) ^ data;
  qub_jpmemwr(p, port, address, now, bytes);
  return now;
}

} // extern "C"
