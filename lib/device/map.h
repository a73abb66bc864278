// Host memory mapping: internal hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qub.h"

namespace qor {
class Backend;
struct Node;
} // namespace qor

namespace qor::map {

// qubmopenmap and qubmclosemap through the given backend (a handle's own:
// backend(p)): `bytes` at physical address `phys` of a node, or of the node
// a name gives (node_of_name); the pointer to phys, or nullptr.
void* openmap(Backend& be, uint64_t phys, uint64_t bytes, const Node& node);
void* openmap(Backend& be, uint64_t phys, uint64_t bytes, const char* name);
void closemap(Backend& be, uint64_t phys, uint64_t bytes, void* pointer);

// Forgets the RAM record read from the driver's status file, so that the
// next getramstruct reads the file again (through the default backend).
void reset_ram_status();

// Driver DMA buffers this process allocated through qub_mapmem (modes 1
// and 2) and has not released.
size_t library_buffers();

// Releases the library's driver buffer that holds the bus address, if any:
// the channels pointing into it are detached, the buffer unmapped and freed.
// Returns true when a buffer was released.
bool release_library_buffer(QUBSTRUCT* p, uint64_t bus);

} // namespace qor::map
