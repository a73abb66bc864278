// Host memory mapping: internal hooks.
#pragma once

#include <cstdint>
#include <string>

#include "qub.h"

namespace qor::map {

// Status file of the driver ("/proc/driver/zorodo"); tests point it
// elsewhere and forget the record read so far.
void set_status_path(std::string path);

// Driver DMA buffers this process allocated through qub_mapmem (modes 1
// and 2) and has not released.
size_t library_buffers();

// Releases the library's driver buffer that holds the bus address, if any:
// the channels pointing into it are detached, the buffer unmapped and freed.
// Returns true when a buffer was released.
bool release_library_buffer(QUBSTRUCT* p, uint64_t bus);

} // namespace qor::map
