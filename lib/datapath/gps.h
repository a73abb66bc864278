// The GPS module's report and the port clock measurement, as the keys
// reach them. Not built yet: loud interims (datapath/interim.cpp).
#pragma once

#include "qub.h"

extern "C" {
int dump_gps(QUBSTRUCT* p, int side, int flags, double* values);
int calc_port_clock_rate(QUBSTRUCT* p, int side);
}
