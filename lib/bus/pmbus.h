// Processor-module bus words, node memory blocks and the JTAG memory window
// of modules and processor modules.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int32_t FPGA_wpb(QUBSTRUCT* p, int node, int32_t address, int32_t data);
int core_port(int n);
}

namespace qor::bus {
// The JTAG memory window write of a port (module, processor module or
// node): the data word. The module layer's qub_jpmemwr runs a debug
// command of a module instead where debug_command says the address is one.
int32_t jpmemwr(QUBSTRUCT* p, int port, int32_t address, int32_t data, int bytes);
// The address is a debug command 0x80-0x8F of a module port whose window
// takes them.
bool debug_command(const QUBSTRUCT* p, int port, int32_t address);
} // namespace qor::bus
