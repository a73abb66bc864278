// The host buffers of DMA channels: driver DMA buffers and windows mapped
// for a handle (qub_mapmem, qub_map), and the check that stops a channel
// whose host ring is about to be unmapped (qub_unmapcheck). In the channel
// layer because an unmap stops the channels running into the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qub.h"

namespace qor::chan {

// Driver DMA buffers this process allocated through qub_mapmem (modes 1
// and 2) and has not released.
size_t library_buffers();

// Releases the library's driver buffer that holds the bus address, if any:
// the channels pointing into it are detached, the buffer unmapped and freed.
// Returns true when a buffer was released.
bool release_library_buffer(QUBSTRUCT* p, uint64_t bus);

} // namespace qor::chan
