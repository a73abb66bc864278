// The GPS module family: its revision, set-up and report.
#pragma once

#include "qub.h"

extern "C" {
// The report: values (when not null) receives six doubles; the result is
// the module's status.
int dump_gps(QUBSTRUCT* p, int side, int flags, double* values);
// The GPS module's revision (1 or 2) and its set-up.
int qub_getGPSrev(QUBSTRUCT* p, int site);
int qub_setup_gps(QUBSTRUCT* p, int site);
}
