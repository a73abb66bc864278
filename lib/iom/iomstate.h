// Helpers of the module framework shared by its files: the host state
// blocks' allocated size, the command buffer, the checksum cache words.
#pragma once

#include <cstdint>

#include "hw/iom_hw.h"
#include "qub.h"

namespace qor::iom {

// The command buffer's words: the block, then the raw part stream's part and
// module address.
inline constexpr int kCmdBufferWords = qor::hw::kIomCmdWords + 2;

// Words a host state block was allocated for (0 for none).
int state_words(const int32_t* block);
// Allocates the port's host block of n words (replacing any other).
int32_t* alloc_words(QUBSTRUCT* p, int port, int n);
// The handle's command buffer, allocated on first use; false when it cannot be.
bool ensure_cmd_buffer(QUBSTRUCT* p);
// The state block's checksum cache word of a port, kept in the card.
uint32_t read_sum(QUBSTRUCT* p, int port);
void write_sum(QUBSTRUCT* p, int port, uint32_t word);

} // namespace qor::iom

namespace qor::iom {

// Direct part access through window index `index` of a module (the session
// variants of the command modules): 0, or -1 when the part stays busy.
int part_window_write(QUBSTRUCT* p, int port, int index, int op, int high, int arg, int32_t data, int32_t mask);
int part_window_read(QUBSTRUCT* p, int port, int index, int op, int* high, int arg, int32_t* data, int32_t mask);

} // namespace qor::iom
