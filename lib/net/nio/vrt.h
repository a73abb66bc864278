// The VITA-49 packet dump with the size of the bytes at hand.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor::net {

// What dump_vrt reads of a packet handed without a size: the header record
// of the key read-out.
inline constexpr size_t kVrtHeaderRecord = 64;

// Prints the packet as dump_vrt does, reading nothing past size bytes nor
// past the packet's own length: 0.
int dump_vrt_bytes(const uint8_t* packet, size_t size);

} // namespace qor::net
