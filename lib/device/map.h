// Host memory mapping: internal hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qub.h"

namespace qor {
class Backend;
struct Node;
} // namespace qor

namespace qor::device::map {

// qubmopenmap and qubmclosemap through the given backend (a handle's own:
// backend(p)): `bytes` at physical address `phys` of a node, or of the node
// a name gives (node_of_name); the pointer to phys, or nullptr.
void* openmap(Backend& be, uint64_t phys, uint64_t bytes, const Node& node);
void* openmap(Backend& be, uint64_t phys, uint64_t bytes, const char* name);
void closemap(Backend& be, uint64_t phys, uint64_t bytes, void* pointer);

// Forgets the RAM record read from the driver's status file, so that the
// next getramstruct reads the file again (through the default backend).
void reset_ram_status();

// The RAM disk's bus address, asked of the driver on its RAM-disk node:
// true and the address, false (a message) when the node does not open.
bool ramdisk_base(uint64_t& base);

} // namespace qor::device::map
