// Processor-module bus words, node memory blocks and the JTAG memory window
// of modules and processor modules.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int32_t FPGA_wpb(QUBSTRUCT* p, int node, int32_t address, int32_t data);
int core_port(int n);
}
