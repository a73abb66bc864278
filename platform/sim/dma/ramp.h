// The test ramp a simulated card writes into a host ring: 32-bit word n of
// the stream holds n, each word little-endian as the host reads it.
#pragma once

#include <cstdint>
#include <span>

namespace qor::sim {

// Writes the ramp from word v on into the whole words of m; the word after
// the last. Uses the widest vector stores the processor has.
uint32_t fill_ramp(std::span<uint8_t> m, uint32_t v);
// The same with 16-byte stores only (any x86-64 processor).
uint32_t fill_ramp_sse2(std::span<uint8_t> m, uint32_t v);

} // namespace qor::sim
