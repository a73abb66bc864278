// Channel 1 of a series-3 card set up directly in card memory as an input
// channel that writes the test ramp into a test's ring of host memory
// (1024 host units of 4 bytes), one 1 KB transfer every 256 us.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/sim/dma/dmaengine.h"
#include "platform/sim/platform.h"

namespace simtest {

// The channel's block at base | 0x7000, the queue at base | 0x7F80.
inline constexpr uint32_t kBlock = 0x27000, kQueue = 0x27F80;
// Words of the block.
inline constexpr uint32_t kHaddr = 0, kHsize = 1, kHindex = 2, kHcycle = 3, kCaddr = 4, kCindex = 6, kStat = 8,
                          kDir = 9, kToDo = 10, kHxfer = 24;

// Registers the ring with the platform and queues the channel with ToDo
// todo; the engine starts it on the clock's next move. Gives the ring's
// bus address.
inline uint64_t queue_ramp(qor::sim::Platform& sim, qor::sim::Card& c, std::vector<uint8_t>& ring, int32_t todo) {
  const uint64_t bus = sim.register_memory(ring);
  c.dma_engine().set_rate(4e6);
  c.set_mem(kBlock + kHaddr, uint32_t(bus >> 2));
  c.set_mem(kBlock + kHsize, 1024);
  c.set_mem(kBlock + kHxfer, 256);
  c.set_mem(kBlock + kDir, uint32_t(-1));
  c.set_mem(kBlock + kToDo, uint32_t(todo));
  c.set_mem(kQueue, kBlock);
  return bus;
}

// 32-bit word n of the ring.
inline uint32_t ring_word(const std::vector<uint8_t>& ring, size_t n) {
  uint32_t v;
  std::memcpy(&v, ring.data() + 4 * n, 4);
  return v;
}

} // namespace simtest
