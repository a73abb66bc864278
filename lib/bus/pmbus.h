// Processor-module bus words, node memory blocks and the JTAG memory window
// of modules and processor modules.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int32_t qub_rpb(QUBSTRUCT* p, int node, int32_t address);
int32_t qub_wpb(QUBSTRUCT* p, int node, int32_t address, int32_t data);
int qub_rpm(QUBSTRUCT* p, int node, int32_t address, void* buffer, int bytes, int flags);
int qub_wpm(QUBSTRUCT* p, int node, int32_t address, const void* buffer, int bytes, int flags);
int32_t qub_jpmemrd(QUBSTRUCT* p, int port, int32_t address, int bytes);
int32_t qub_jpmemwr(QUBSTRUCT* p, int port, int32_t address, int32_t data, int bytes);
int32_t qub_rpbx(QUBSTRUCT* p, int node, int32_t address);
int32_t qub_wpbx(QUBSTRUCT* p, int node, int32_t address, int32_t data);
int32_t FPGA_wpb(QUBSTRUCT* p, int node, int32_t address, int32_t data);
int core_port(int n);
int32_t qub_jpmemmsk(QUBSTRUCT* p, int port, int32_t address, int32_t mask, int32_t data, int bytes);
int qub_print_pm(QUBSTRUCT* p, int32_t address);
}
