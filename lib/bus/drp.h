// The transceivers' configuration port (DRP) and the transceiver dump.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int qub_drpa(QUBSTRUCT* p, uint32_t sel, int address);
int qub_drpw(QUBSTRUCT* p, uint32_t sel, int value);
int qub_drpr(QUBSTRUCT* p, uint32_t sel);
int qub_drpar(QUBSTRUCT* p, uint32_t sel, int address, int mode);
int qub_drpc(QUBSTRUCT* p, uint32_t sel);
int dump_mgt(QUBSTRUCT* p, int dmac);
int qub_drprx(QUBSTRUCT* p, uint32_t sel, int hi, int lo);
int qub_drprb(QUBSTRUCT* p, uint32_t sel);
}
