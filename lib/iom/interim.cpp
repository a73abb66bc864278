// Interims of the module layer's framework: each fails loudly until its
// real function lands here (the build then reports a duplicate definition until the
// interim is deleted).
#include "device/interim.h"
#include "iom/iom.h"

extern "C" {

int calc_enhancedpll_values(uint32_t, uint32_t, uint32_t, uint32_t*) { return qor::interim("calc_enhancedpll_values"); }

} // extern "C"
