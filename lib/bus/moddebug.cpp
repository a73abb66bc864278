// Debug commands of a module port: writes to the window addresses 0x80-0x8F
// run the module family's debug operation instead of reaching a register;
// 0x80 prints the family's menu of commands.
#include <cstdio>

#include "bus/moddebug.h"
#include "bus/upcalls.h"

namespace qor::bus {

int32_t module_debug(QUBSTRUCT* p, int port, int code, int32_t data, int bytes) {
  const bool dump = (p->verbose & QUBV_DUMP) != 0;
  std::printf("Entered qub_jpmemwr: 0x%8.8x \n", unsigned(code));
  std::fflush(stdout);
  if (dump)
    std::fprintf(stderr, "Virtual IO address - %08x data - %08x len - %d\n", unsigned(code), unsigned(data), bytes);
  if (code == 0x80) {
    if (dump) {
      std::fprintf(stderr, "Help\n");
      if (const char* help = up::module_debug.help(p, port)) std::fputs(help, stderr);
    }
    return data;
  }
  up::module_debug.command(p, port, code, data);
  return data;
}

} // namespace qor::bus
