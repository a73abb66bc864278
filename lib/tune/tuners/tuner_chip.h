// What the chip tuners share: the oversampling of a port's side and its
// effect on the tuning, and the lines of a chip's register dump.
#pragma once

#include <cstdint>

#include "qub.h"

namespace qor::tune {

// The values of a call of a tuner programmer (qub_tuner and the chip and
// core programmers it hands on to).
struct TuneCall {
  QUBSTRUCT* p;
  int port, bits, rate, dec, gain;
  double freq;
  int flags;
};

// Oversampling of a port's side: A for port 0 and odd ports, B for even.
inline int side_ovsr(const QUBSTRUCT* p, int port) { return (port & 1) || port == 0 ? p->ovsr[0] : p->ovsr[1]; }

// Oversampling o (2 or more) of a chip tuner: the decimation and frequency
// scaled, or the input rate when the oversampling is on the port's side;
// the gain raised by 6 dB an octave.
void ovsr_scale(const QUBSTRUCT* p, int o, int& rate, int& dec, int& gain, double& freq);

// Reports an oversampling the tuner clock cannot take at this input rate.
void ovsr_check(const QUBSTRUCT* p, const char* chip, int o, int rate);

// One line of a chip's register dump: the value in the register's width
// (1, 2 or 4 bytes).
void print_reg(const char* name, uint32_t v, int bytes);

} // namespace qor::tune
