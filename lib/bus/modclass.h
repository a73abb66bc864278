// Module class codes: names, capability questions, the I/O type string, the
// SoC load check, and the JTAG identification of the newer modules.
#pragma once

#include "qub.h"

extern "C" {
const char* getIomName(int code, int rev);
int isIOMx(QUBSTRUCT* p, int side);
int isIOMts(QUBSTRUCT* p, int side);
int isBiDir(int klass);
// Writes the I/O type string into buf, which holds kIoctypeBytes bytes.
int ioctype(QUBSTRUCT* p, char* buf);
int checkModuleMode(QUBSTRUCT* p, int port);
int detect_galvor_mods(QUBSTRUCT* p);
int isZarvik(QUBSTRUCT* p);
}

// Bytes of the I/O type string buffer of ioctype ("iixsn" and its end).
inline constexpr int kIoctypeBytes = 6;
