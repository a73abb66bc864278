// Module part-window commands: queued in the command block or sent directly
// through the part's two window words, status and data reads, the raw part
// stream, and direct part access by window index.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
void iom_prt_cmd(QUBSTRUCT* p, int port, int part, int op, int arg, int32_t data, int32_t mask);
int iom_prt_sts(QUBSTRUCT* p, int port, int part, int* op, int* high, int* arg, int32_t* data);
int32_t iom_prt_std(QUBSTRUCT* p, int port, int part);
int iom_prt_crd(QUBSTRUCT* p, int port, int part, int op, int arg, int32_t* value, int32_t mask);
int iom_prt_dly(QUBSTRUCT* p, int port, int us);
int iom_set_prt_jvm(QUBSTRUCT* p, int port, int mode);
int iom_prt_wr(QUBSTRUCT* p, int port, int part, int32_t address, int32_t value);
int iom_prt_flush(QUBSTRUCT* p, int port, int part);
}

namespace qor::bus {

// Direct part access through window index `index` of a module (the session
// variants of the command modules): 0, or -1 when the part stays busy.
int part_window_write(QUBSTRUCT* p, int port, int index, int op, int high, int arg, int32_t data, int32_t mask);
int part_window_read(QUBSTRUCT* p, int port, int index, int op, int* high, int arg, int32_t* data, int32_t mask);

} // namespace qor::bus
