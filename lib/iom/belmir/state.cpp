// The belmir module's state block dump.
#include <cstdio>

#include "hw/modstate.h"
#include "iom/belmir/belmir.h"
#include "iom/keyargs.h"

using namespace qor::hw::belmir_state;
using qor::iom::state_field;

extern "C" {

// Prints seven fields of the state block, each fetched by its offset with the type named in the
// template argument, which has to match how the field was stored. The casts fit each value to its
// printf conversion. A null block prints nothing and gives -1.
int belmir_dump_state(QUBSTRUCT*, int, const int32_t* state) {
  if (state == nullptr) return -1;
  std::printf("SS.chksum:    %08X   \n", unsigned(state_field<uint32_t>(state, kChksum)));
  std::printf("SS.sysreg:    %08X   \n", unsigned(state_field<uint32_t>(state, kSysreg)));
  std::printf("SS.dacrate:   %ld    \n", long(state_field<int64_t>(state, kDacrate)));
  std::printf("SS.samprate:  %ld    \n", long(state_field<int64_t>(state, kSamprate)));
  std::printf("SS.rffreq:    %lf    \n", state_field<double>(state, kRfFreq));
  std::printf("SS.rfgain:    %d     \n", int(state_field<int32_t>(state, kRfGain)));
  std::printf("SS.rfopts:    %08X   \n", unsigned(state_field<uint32_t>(state, kRfOpts)));
  return 0;
}

} // extern "C"
