// FPGA cores of the processor modules and of the card's own FPGA: core
// windows, the FFT core and engine, the upsampler taps of multi-core streams
// and the core objects' start and poll.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// Core window of core index n on the processor-module bus.
uint32_t core_addr(int n);
// The 32 taps of a multi-core stream's upsampler into core window a of PM
// bus node pm (ups, the upsampling factor, is not read): 0.
int loadUPStaps(QUBSTRUCT* p, int pm, uint32_t a, int ups);
// The FFT core of a port from an FFT=(...) description (NFFT, or -1 on a
// refused description), and the FFT engine of port 0 from its parameters.
int setup_fftcore(QUBSTRUCT* p, int port, const char* desc, const char* sig, int bits, int rate, int dec, int gain);
int setupFFTengine(QUBSTRUCT* p, int rate, int nfft, int navg, int nmax, int gain, double cyclo, int flags);
}

namespace qor::tune {
// The start time given to the cores of a handle (seconds since 1970).
int core_startup(QUBSTRUCT* p, double unix_seconds);
// Polls the handle's first core object (plan slot 0): the poll's result, -1
// without one.
int poll_cores(QUBSTRUCT* p);
} // namespace qor::tune
