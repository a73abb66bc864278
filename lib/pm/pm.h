// Processor modules: memory reset, calibration and link tests, crossbar
// routing, IOC clocks and link speeds. Cores and tuners are a layer of their
// own above the module framework (tune/cores, tune/tuners).
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// Memory reset, calibration and link tests.
int test_memory(QUBSTRUCT* p, int port, int mode, int pass);
int calibMem(QUBSTRUCT* p, int node, int32_t* e, int steps, int n);
int resetMem(QUBSTRUCT* p, int node, int mode);
int clkadj(QUBSTRUCT* p, int node, int32_t reg, int32_t value, int n);
int calibrate(QUBSTRUCT* p, const char* name, int port, int32_t* e, int n, int flags);
int linkcal(QUBSTRUCT* p, int port, const char* name, int32_t reg, int32_t address, int pre, int off, int32_t* e,
            int n);
int linktrack(QUBSTRUCT* p, int port, int steps, int n, int verbose);
// Crossbar routing and IOC clocks.
int32_t activatePM(QUBSTRUCT* p, int32_t* block, int activate);

// Processor-module link speeds.
int dump_speeds(QUBSTRUCT* p, int node, int flags);
int get_speed(QUBSTRUCT* p, int chan);
// IOC clock sources, clock re-synchronisation and the UKEB front end.
int32_t calc_synthetic_clkbits(float ref, int32_t rate, int32_t* actual);
int setup_SI514(double freq, QUBSTRUCT* p);
void resyncIOCclocks(QUBSTRUCT* p);
// The clock rate a port's module receives, measured against the IOC clock.
int calc_port_clock_rate(QUBSTRUCT* p, int side);
}

namespace qor::pm {
// Puts the standard test patterns back in place of the alternative set
// that memory test mode 15 loads for the process (tests).
void reset_patterns();
// The link calibration of the optical module (memory test mode 13): 0 good
// or nothing to do, -1 failed. The module link of a port (mode 14) is the
// module layer's (iom/iom.h: iom_link_test), which mode 14 runs through its
// hook (pm/upcalls.h).
int oim_link_test(QUBSTRUCT* p, int port);
// The module side of a link port (ports 1 and 3 side 1, 2 and 4 side 2), the
// IOC register of that side's link and a write of an IOC register.
int link_side(int port);
int32_t link_ioc_reg(int side);
void link_ioc_write(QUBSTRUCT* p, int32_t reg, int32_t v);
// Link-control words of a port and the node-0 link control block.
struct LinkBits {
  int32_t x, y;
  uint32_t block;
};
LinkBits link_bits(int port);
void link_block(QUBSTRUCT* p, const LinkBits& b, int32_t w0, int32_t w1);
// A LINK port's set-up as the port dispatcher runs it: the QDR selection,
// the link port (doubled link clock above 160 Mbit/s on series 1-4 unless
// planned), and the channel block's record. The channel, 0, or -1.
int link_port(QUBSTRUCT* p, int pindex, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
              int flags);
// The DMA channel a link port's set-up binds: dmac when one is named, else
// the link's own channel on the card's series; 0 for a port out of range.
int link_port_channel(const QUBSTRUCT* p, int port, int dmac);
} // namespace qor::pm
