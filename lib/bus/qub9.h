// Part commands and the FPGA mailbox of card type 9.
#pragma once

#include <cstdint>
#include <span>

#include "qub.h"

extern "C" {
int32_t part_qub9(QUBSTRUCT* p, int part, int func, int32_t address, int32_t data, int32_t* status);
int qub9_wr(QUBSTRUCT* p, int part, int func, int32_t address, int32_t data);
int qub9_rd(QUBSTRUCT* p, int part, int func, int32_t address, int32_t* out);
// The FPGA mailbox (the first argument is not used): the last response
// word, -1 when there is none.
int32_t qub9_getmbx(QUBSTRUCT* p, int unused, int client, int command);
}

namespace qor::bus {
// The FPGA mailbox exchange: sends the command, drains the response and
// keeps its first keep.size() words; the response word count (0: none),
// with the last word read in *last.
int mailbox(QUBSTRUCT* p, int client, int command, std::span<uint32_t> keep, uint32_t* last);
// Register writes of the type-9 DMA engine part.
int part_write9(QUBSTRUCT* p, int reg, int32_t value);
} // namespace qor::bus
