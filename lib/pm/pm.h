// Processor modules, crossbar, IOC clocks, cores and tuners: the functions
// other layers call. Those not built yet are loud interims (pm/interim.cpp).
#pragma once

#include <cstdint>
#include <vector>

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
// Tuners.
int port2chip(QUBSTRUCT* p, int port);
int chip2tadr(QUBSTRUCT* p, int chip, int pm);
// Tuner port addresses: PM index (folding *port), chip channel, chip,
// link port, the (unused) register address of a port, the tuner port of a
// tuner index and the tuner channel of a port type.
int port2pmi(QUBSTRUCT* p, int* port);
int port2chan(QUBSTRUCT* p, int port);
int chip2link(QUBSTRUCT* p, int chip);
int port2tadr();
int index2port(QUBSTRUCT* p, int index);
int chanfor(int index, int ptype);
int qub_tuner_gcfpga(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags);
// The AD6620 decimation nearest total from below, with its stage factors.
int get_ad6620_dec(int total, int* cic2, int* cic5, int* rcf, int* ovsr);

// Processor-module link speeds.
int dump_speeds(QUBSTRUCT* p, int node, int flags);
int get_speed(QUBSTRUCT* p, int chan);
// IOC clock sources, clock re-synchronisation and the UKEB front end.
int32_t calc_synthetic_clkbits(float ref, int32_t rate, int32_t* actual);
int setup_SI514(double freq, QUBSTRUCT* p);
void resyncIOCclocks(QUBSTRUCT* p);
// The clock rate a port's module receives, measured against the IOC clock.
int calc_port_clock_rate(QUBSTRUCT* p, int side);
int qub_setup_ukeb(QUBSTRUCT* p);
int qub_setflag_ukeb(QUBSTRUCT* p, int32_t flag);
int qub_dump_ukeb(QUBSTRUCT* p, int port);

// Core window of core index n on the processor-module bus.
uint32_t core_addr(int n);
// The 32 taps of a multi-core stream's upsampler into core window a of PM
// bus node pm (ups, the upsampling factor, is not read): 0.
int loadUPStaps(QUBSTRUCT* p, int pm, uint32_t a, int ups);
// The FFT core of a port from an FFT=(...) description (NFFT, or -1 on a
// refused description), and the FFT engine of port 0 from its parameters.
int setup_fftcore(QUBSTRUCT* p, int port, const char* desc, const char* sig, int bits, int rate, int dec, int gain);
int setupFFTengine(QUBSTRUCT* p, int rate, int nfft, int navg, int nmax, int gain, double cyclo, int flags);
// Tuner configuration: retried, and the Tuner cfg words of a tuner core
// (pair i; set_tcfg reads the core at window base of a PM bus node).
int checkTunerConfig(QUBSTRUCT* p);
uint32_t get_tcfg(QUBSTRUCT* p, int i);
uint32_t set_tcfg(QUBSTRUCT* p, int i, int node, uint32_t base);
// Register dumps of tuner `tuner` by chip kind: 1.
int qub_dump_ad6620(QUBSTRUCT* p, int tuner);
int qub_dump_gc4014(QUBSTRUCT* p, int tuner);
int qub_dump_gc4016(QUBSTRUCT* p, int tuner);
int qub_dump_gcfpga(QUBSTRUCT* p, int tuner);
}

namespace qor::pm {
// The start time given to the cores of a handle (seconds since 1970).
int core_startup(QUBSTRUCT* p, double unix_seconds);
// Polls the handle's first core object (plan slot 0): the poll's result, -1
// without one.
int poll_cores(QUBSTRUCT* p);
// Enables the up-converter core of a transmit tuner channel.
int upconverter_enable(QUBSTRUCT* p, int dmac, int on);
// The TUNER path of the port set-up: tuner, link port and module port.
int tuner_port(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
               int flags);
// The filter file named by configuration flag `flag` into out (QUB_FLAGVAL
// bytes): 1, 0 when the flag is absent, -1 (reported, out empty) for a name
// that is empty or leads outside the data folder ('/' or "..").
int flag_filter_name(QUBSTRUCT* p, const char* flag, char* out);
// True when name (the value of configuration flag `flag`) names a file of
// the installation's data folder; otherwise false after the message that
// nothing was loaded (an empty name, '/' or "..").
bool data_file_name(const char* flag, const char* name);
// The same test without a message.
bool is_data_file_name(const char* name);
// The NCO word of frequency f (Nyquist units): (f + 2) * 2^31, rounded.
inline int64_t nco64(double f) { return int64_t((f + 2.0) * 2147483648.0 + 0.499999); }
// The phase increment of a tuner core: the negated NCO word, low 32 bits.
inline uint32_t phase_inc(double f) { return uint32_t(-nco64(f)); }
// Puts the standard test patterns back in place of the alternative set
// that memory test mode 15 loads for the process (tests).
void reset_patterns();
// The link calibrations of the optical module and of the module link of a
// port (memory test modes 13 and 14): 0 good or nothing to do, -1 failed.
int oim_link_test(QUBSTRUCT* p, int port);
int iom_link_test(QUBSTRUCT* p, int port);
// Link-control words of a port and the node-0 link control block.
struct LinkBits {
  int32_t x, y;
  uint32_t block;
};
LinkBits link_bits(int port);
void link_block(QUBSTRUCT* p, const LinkBits& b, int32_t w0, int32_t w1);
// 1 when the pre-tuner core of a side runs (0 not, -1 unknown).
int pretuner_running(QUBSTRUCT* p, int side);
// The resampler ratio of a tuner channel (-1 unknown).
double resampler_ratio(QUBSTRUCT* p, int ch);
// The four tuner tables of a handle (ttab): channel and chip by tuner port,
// link port and register address by chip.
enum TunerTab : int { kTabChan = 0, kTabChip = 1, kTabLink = 2, kTabAddr = 3 };
// Entry index of the handle's tuner table `which`: 1 and the value, or -1
// (with a message) for an index outside the table or a handle without one.
int tuner_entry(const QUBSTRUCT* p, int which, int index, int32_t* value);
// The DMA channel of link port link (0 or more) on the handle's card: the
// older and series-4 tables, link + 4 up to 16 on series 5; -1 outside.
int link_channel(const QUBSTRUCT* p, int link);
// Entries of a tuner table (0: not one of the tuner tables).
int tuner_table_size(const int32_t* table);
// A tuner address table by its name (nullptr and size 0: none of that name).
const int32_t* named_table(const char* name, int* size);
} // namespace qor::pm

extern "C" {
// GC4016 quad down-converter chips of tuner kind 2: one port's channels
// (0 done, -1 format, resampler or frequency error, -2 decimation out of
// range) and the register dump of a port's chip channel (1).
int qub_tuner_gc4016(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags);
int qub_dump_gc4016(QUBSTRUCT* p, int port);
// GC4014 chips of card type 12 (0, -1 on a format or frequency error, -2
// for a decimation out of range) and their register dump.
int qub_tuner_gc4014(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags);
int qub_dump_gc4014(QUBSTRUCT* p, int port);
// AD6620 chips of card type 3 (0, -1 on a frequency or rate error).
int qub_tuner_ad6620(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags);
int qub_dump_ad6620(QUBSTRUCT* p, int port);
// The polyphase filter program of an FPGA tuner core at tadr of PM bus node
// pmod: int32 taps (65536 = 1.0) when ntaps > 0, floats for -ntaps taps.
// The number of taps the core holds, -1 when it cannot hold the set.
int setup_fpga_filter(QUBSTRUCT* p, int port, int pmod, uint32_t tadr, int order, int dec, int ntaps,
                      const void* values);
// RCF taps of an AD6620 moved from card memory into the chip (scale
// 2^(gain/6)); ntaps, or -1 beyond the chip's 256.
int qub_fload_ad6620(QUBSTRUCT* p, int port, int ntaps, int gain);
}

namespace qor::pm {
// An FPGA tuner core's filter program: control word, sequence words (first
// to last) and coefficient words in the order they are written.
struct FilterProgram {
  uint32_t control = 0;
  std::vector<uint32_t> sequence, coefs;
  int tpc = 0, ttaps = 0, odd = 0, result = 0;
  int info[6] = {};  // order, cps, stored taps per phase, sym, anti, nps
};
// Builds the program of n taps (ints, or floats when given); its result, or
// -1 for a set the core's sequencer cannot hold.
int fpga_filter_program(int order, int dec, int n, const int32_t* ints, const float* floats, FilterProgram& out);
}

namespace qor::pm {
// The tuner bank of a handle (qub_tbport keeps it in the handle's spare
// block, freed by qub_close): stage decimations and channel counts, the
// second stage's phase increments, the bank frequency offset and the
// up-converter channel count of an output bank. The bank channel index is
// the handle's current core channel (mci: -1 all, 0 none, k >= 1 one).
struct TunerBank {
  int16_t d1, d2, d3, n1, n2, n3;
  int32_t phinc, dphinc;
  double offset;
  int32_t ducs;
};
// The bank of a handle (all zero when none was set up).
TunerBank tuner_bank(const QUBSTRUCT* p);
// The bank to fill (made on first use); nullptr when out of memory.
TunerBank* tuner_bank_state(QUBSTRUCT* p);
} // namespace qor::pm

extern "C" {
// QT tuner cores (card type 6 and the pre-decimator of QTFD cores): 0, -1
// on a bad rate, format or frequency, -2 for a decimation out of range, -3
// for decimation 4 without 8-bit input.
int qub_tuner_qtfpga(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags);
// Creates and opens the up-converter core of channel chan (0-based), the
// handle's plan slot chan + 1: 0, -1 when no core could be made.
int setup_duc(QUBSTRUCT* p, int port, int chan, int rate, int gain, int32_t sig, double ratio, double fcny);
// A tuner set-up with its resampler: the tuner's result.
int setupTFDDengine(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, double ratio,
                    int flags);
}

namespace qor::pm {
// The up-converter path of the FPGA tuner programmer (DUC, UDUC or MOD
// cores): the key result or the core set-up's.
int duc_tune(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags);
}
