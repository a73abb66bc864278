// The pavik module's state block dump.
#include <cstdio>

#include "hw/modstate.h"
#include "iom/keyargs.h"
#include "iom/pavik/pavik.h"

using namespace qor::hw::pavik_state;
using qor::iom::state_field;

extern "C" {

// Prints one line per field of a pavik state block to standard output, reading each through
// state_field at its offset and type. Nothing is written to the block or the module.
int pavik_dump_state(QUBSTRUCT* p, int, const int32_t* state) {
  if (state == nullptr) return -1;
  // The level is compared for equality, so verbose 7 prints nothing either; skipping the print
  // still counts as success.
  if (p == nullptr || p->verbose != 3) return 0;
  // The byte fields print as signed values.
  auto sbyte = [&](int off) { return int(state_field<int8_t>(state, off)); };
  std::printf("ADST.chksum:    %8.8X  \n", unsigned(state_field<uint32_t>(state, kChksum)));
  std::printf("ADST.opsize  :  %i     \n", int(state_field<int32_t>(state, kOpsize)));
  std::printf("ADST.refclk  :  %i     \n", int(state_field<int32_t>(state, kRefclk)));
  std::printf("ADST.samprate:  %17.6f \n", state_field<double>(state, kSamprate));
  std::printf("ADST.foffset:   %8.8x  \n", unsigned(state_field<uint32_t>(state, kFoffset)));
  // The precision in %2.2X is only a minimum: 0x05 prints as 05, but 0x80 is sign-extended first
  // and prints as FFFFFF80.
  std::printf("ADST.enable:    %2.2X  \n", unsigned(sbyte(kEnable)));
  std::printf("ADST.bits:      %i     \n", sbyte(kBits));
  std::printf("ADST.pga:       %i     \n", sbyte(kPga));
  std::printf("ADST.tcxo:      %2.2X  \n", unsigned(sbyte(kTcxo)));
  std::printf("ADST.test:      %2.2X  \n", unsigned(sbyte(kTest)));
  std::printf("ADST.opts:      %2.2X  \n", unsigned(sbyte(kOpts)));
  std::printf(" \n");
  return 0;
}

} // extern "C"
