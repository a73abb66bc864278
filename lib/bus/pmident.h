// Processor-module identity: names, the PM signature, the IOC signature
// queries, the FPGA configuration status, the system monitor and the
// temperatures.
#pragma once

#include "qub.h"

extern "C" {
int getPMsig(QUBSTRUCT* p);
const char* getPmName(int type);
int getIOCsig(QUBSTRUCT* p, int query);
int ptemp(QUBSTRUCT* p, int node);
int isPMx(QUBSTRUCT* p, int site);
}

namespace qor::bus {
// Resets the process-wide warning counter of ptemp (tests).
void reset_temp_warnings();
} // namespace qor::bus
