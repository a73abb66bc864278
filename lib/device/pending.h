// Functions of other subsystems that opening, health, closing and
// detection call, and that are not in this build yet. Each one is defined in
// pending.cpp as a loud interim (one message, failure); the change that
// builds the real function deletes its interim there.
#pragma once

#include <cstdint>
#include <cstdio>

#include "qub.h"

extern "C" {
// Tuner configuration, run at the end of an open.
int qub_tuner_config(QUBSTRUCT* p);
// Module command buffer set-up.
int iom_init(QUBSTRUCT* p);
// Processor-module memory and link tests.
int test_memory(QUBSTRUCT* p, int port, int mode, int pass);
// Core objects of the core plan.
int core_close(void* core);
// Processor-module and module identification, names, temperatures, status.
int getPMsig(QUBSTRUCT* p);
int getIOMsig(QUBSTRUCT* p, int mode);
const char* getIomName(int code, int rev);
const char* getPmName(int type);
int ptemp(QUBSTRUCT* p, int node);
int getIOCsig(QUBSTRUCT* p, int query);
int32_t status_flags(QUBSTRUCT* p);
// The USB JTAG link of a USB-attached card, process-wide.
}
