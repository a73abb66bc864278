// The module command buffer of a handle and the per-port module state
// blocks: the host state blocks' allocated size, the checksum cache words,
// the configuration accessors of the module drivers, and the part wait.
#pragma once

#include <cstdint>

#include "hw/iom_hw.h"
#include "qub.h"

extern "C" {
// Module command buffer set-up.
int iom_init(QUBSTRUCT* p);
// State blocks, configuration accessors and the part wait.
int32_t* iom_alloc_state(QUBSTRUCT* p, int port, int size);
int32_t* iom_get_state(QUBSTRUCT* p, int side);
int iom_getcfgx(QUBSTRUCT* p, int port, const char* name);
int iom_getcfgb(QUBSTRUCT* p, int port, const char* name);
int iom_getcfgl(QUBSTRUCT* p, int port, const char* name, int def);
double iom_getcfgd(QUBSTRUCT* p, int port, const char* name, double def);
int iom_getcfgm(QUBSTRUCT* p, int port, const char* name, int def, const char* choices);
int iom_getcfg(QUBSTRUCT* p, int port, const char* name);
// Key reads of the pavik module: 4 for OPTS and GAIN (out holds an int32_t).
int iom_getkey(QUBSTRUCT* p, int port, int key, void* out);
int pavik_get_clkstat(QUBSTRUCT* p, int port);
int iom_prt_wait(QUBSTRUCT* p, int port, int part);
int iom_prt_rd(QUBSTRUCT* p, int port, int part);
}

namespace qor::bus {

// The command buffer's words: the block, then the raw part stream's part and
// module address.
inline constexpr int kCmdBufferWords = qor::hw::kIomCmdWords + 2;

// Words a host state block was allocated for (0 for none).
int state_words(const int32_t* block);
// The port's host block, set up for n words: the port's block cleared and
// reused where it has one (its pointer stays valid), else a new one.
int32_t* alloc_words(QUBSTRUCT* p, int port, int n);
// The handle's command buffer, allocated on first use; false when it cannot be.
bool ensure_cmd_buffer(QUBSTRUCT* p);
// The state block's checksum cache word of a port, kept in the card.
uint32_t read_sum(QUBSTRUCT* p, int port);
void write_sum(QUBSTRUCT* p, int port, uint32_t word);

} // namespace qor::bus
