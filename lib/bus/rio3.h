// The gen3 link between the mainboard (node 0) and a PM (its port as node).
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int32_t rio3_busrd(QUBSTRUCT* p, int node, int reg);
int32_t rio3_buswr(QUBSTRUCT* p, int node, int reg, int32_t data);
int rio3_dataisgood(const uint32_t* words);
int rio3_reboot_xb(QUBSTRUCT* p, int port, int lane);
int rio3_reboot_pm(QUBSTRUCT* p, int port, int lane);
int dump_rio(QUBSTRUCT* p, int port);
}
