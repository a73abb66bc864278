// Processor modules, crossbar, IOC clocks, cores and tuners: the functions
// other layers call. Those not built yet are loud interims (pm/interim.cpp).
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// Identity, IOC signature, temperatures.
int getPMsig(QUBSTRUCT* p);
const char* getPmName(int type);
int getIOCsig(QUBSTRUCT* p, int query);
int ptemp(QUBSTRUCT* p, int node);
// Memory reset, calibration and link tests.
int test_memory(QUBSTRUCT* p, int port, int mode, int pass);
int calibMem(QUBSTRUCT* p, int node, int type, int32_t address, void* buffer, int sbytes, int rbytes);
// Crossbar routing and IOC clocks.
int32_t activatePM(QUBSTRUCT* p, int32_t* block, int activate);
int qub_setup_ioc_clk(QUBSTRUCT* p, int which, int rate);
// Cores.
int core_close(void* core);
int core_enable(QUBSTRUCT* p, int dmac, int on);
int core_poll(QUBSTRUCT* p);
int qub_cport(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
              int flags);
int qub_mcport(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
               int flags);
// Tuners.
int qub_tuner_config(QUBSTRUCT* p);
int qub_tuner(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double fcny, int flags);
int port2chip(QUBSTRUCT* p, int port);
int chip2tadr(QUBSTRUCT* p, int chip, int pm);
double qub_tuner_ratio(QUBSTRUCT* p, int port, int flags, double ratio);
int qub_tuner_gcfpga(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags);
int qub_tbport(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
               int flags);
}

namespace qor::pm {
// The start time given to the cores of a handle (seconds since 1970).
int core_startup(QUBSTRUCT* p, double unix_seconds);
// Enables the up-converter core of a transmit tuner channel.
int upconverter_enable(QUBSTRUCT* p, int dmac, int on);
// The TUNER path of the port set-up: tuner, link port and module port.
int tuner_port(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
               int flags);
// 1 when the pre-tuner core of a side runs (0 not, -1 unknown).
int pretuner_running(QUBSTRUCT* p, int side);
// The resampler ratio of a tuner channel (-1 unknown).
double resampler_ratio(QUBSTRUCT* p, int ch);
} // namespace qor::pm
