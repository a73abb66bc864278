// The GPS module's report and the port clock measurement, as the keys
// reach them. Not built yet: loud interims (datapath/interim.cpp).
#pragma once

#include "qub.h"

extern "C" {
int dump_gps(QUBSTRUCT* p, int side, int flags, double* values);
int calc_port_clock_rate(QUBSTRUCT* p, int side);
// The GPS module's revision (1 or 2) and its set-up.
int qub_getGPSrev(QUBSTRUCT* p, int site);
int qub_setup_gps(QUBSTRUCT* p, int site);
}
