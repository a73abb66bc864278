// The cards' kernel driver: its request block, the ioctl that carries it,
// its function numbers, and the device nodes and status file it provides.
#pragma once

#include <cstdint>

namespace qor::hw {

// The ioctl request number of the driver request block.
inline constexpr unsigned long kDriverRequest = 0x80186601ul;

// The driver request block as the driver reads it (24 bytes). The card
// handle carries the same fields, contiguous, from `function` on.
struct DriverBlock {
  int32_t function;
  int32_t offset;
  void* buffaddr;
  int32_t bytes;
  int32_t status;
};
static_assert(sizeof(DriverBlock) == 24, "driver request block is 24 bytes");

// Driver functions (DriverBlock::function).
enum DriverFunction : int32_t {
  kDrvVersion = 0,      // buffer: driver version, number of cards
  kDrvRegRead = 1,      // read bytes/4 words from the register at offset
  kDrvRegWrite = 2,     // write bytes/4 words to the register at offset
  kDrvCardCommand = 3,  // the 5-word card command; status 4: the answer is word 0
  kDrvDmaAlloc = 4,     // allocate a DMA buffer of `bytes` (physical-address word)
  kDrvDmaFree = 5,      // free the DMA buffer at `offset`
  kDrvDmaCheck = 6,     // check a DMA buffer against a size
  kDrvBytePort = 7,     // bytes one at a time to the byte register at offset
  kDrvRamdiskBase = 11, // status: physical-address word of the RAM disk
  kDrvHealthStore = 12, // store a health record (32 bytes) or active count (4)
  kDrvHealthRead = 13,  // read back the stored health record (16 bytes)
  kDrvPciConfig = 15,   // one word of PCI configuration space at offset
  kDrvPassThrough = 16, // passed through for the test program
  kDrvReattach = 99,    // re-attach the card
};

// Bytes per request of the byte-port function.
inline constexpr int kBytePortMax = 1024;

} // namespace qor::hw
