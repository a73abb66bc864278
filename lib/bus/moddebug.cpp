// Debug commands of a module port: writes to the window addresses 0x80-0x8F
// run the module family's debug operation instead of reaching a register;
// 0x80 prints the menu of commands.
#include <cstdio>

#include "bus/moddebug.h"
#include "bus/upcalls.h"

namespace qor::bus {

namespace {

const char* const kHelp[16] = {
    "  0x80 - print help menu\n",
    "  0x81 - IQ compensation, 0 = off, 1 = on\n",
    "  0x82 - Set filter bandwidth\n",
    "  0x83 - Set gain discretely\n",
    "  0x84 - Force DC offset calibration\n",
    "  0x85 - Select reference source, 0 = int, 1 = ext\n",
    "  0x86 - JORVEL 2.5 control\n",
    "  0x87 - set LNA\n",
    "  0x88 - set DAC chan (high word) to setting (low word)\n",
    "  0x89 - synrd, synwr - address, data, address msb =1 -> write\n",
    "  0x8a - set wideband filter bias discretely\n",
    "  0x8b - dump RAM parameters\n",
    "  0x8c - AGC: set alpha, beta, reset AGC\n",
    "  0x8d - print AGC registers\n",
    "  0x8e - execute AGC\n",
    "  0x8f - hardware tests\n",
};

} // namespace

int32_t module_debug(QUBSTRUCT* p, int port, int code, int32_t data, int bytes) {
  const bool dump = (p->verbose & QUBV_DUMP) != 0;
  std::printf("Entered qub_jpmemwr: 0x%8.8x \n", unsigned(code));
  std::fflush(stdout);
  if (dump)
    std::fprintf(stderr, "Virtual IO address - %08x data - %08x len - %d\n", unsigned(code), unsigned(data), bytes);
  if (code == 0x80) {
    if (dump) {
      std::fprintf(stderr, "Help\n");
      for (const char* line : kHelp) std::fputs(line, stderr);
    }
    return data;
  }
  up::module_debug_command(p, port, code, data);
  return data;
}

} // namespace qor::bus
