// A rational approximation by continued fractions (no card access).
#pragma once

#include <cstdint>

extern "C" {
// num/den: the first convergent of x within 1e-15 of it (0), or the 16th
// convergent when none is (-1). -1 also when x is not finite or its size
// reaches 2^31 (0/1), when a term or convergent would leave 32 bits (the
// last one that fits), and when the remainder runs out before the
// convergent comes within 1e-15.
int frac2rat(int32_t* num, int32_t* den, double x);
}
