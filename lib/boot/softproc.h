// Soft processors: code loading, NVMe control. Their memory windows and
// access are the bus layer's (bus/softmem.h).
#pragma once

#include "bus/softmem.h"

namespace qor::boot {
using bus::Window;
using bus::window_of;
} // namespace qor::boot
