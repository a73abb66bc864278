// Interims of the network layer: each fails loudly until its real function
// lands here (the build then reports a duplicate definition until the
// interim is deleted). None is left at present.
#include "device/interim.h"
#include "net/net.h"

extern "C" {} // extern "C"
