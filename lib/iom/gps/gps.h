// The GPS module family: its revision, set-up and report (the public ones
// are in qub.h).
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// The report of the module of port: values (when not null) receives the six
// doubles {time in 1950-epoch seconds, latitude, longitude (degrees),
// altitude (m), stage, satellites}, else it is printed. 0, or -1 when the
// module did not answer.
int dump_gps(QUBSTRUCT* p, int port, int flags, double* values);
// Degrees of a signed ddmm.mmmm x 10^4 word.
double dmi2deg(int32_t v);
}
