// Tuners: the chip and FPGA-core programmers by tuner kind, their register
// dumps, the tuner configuration and the tuner port addresses, the NCO word,
// and the up-converter and resampler paths. The tuner tables themselves are
// the data path's (datapath/tunertab.h).
#pragma once

#include <cstdint>

#include "datapath/tunertab.h"
#include "qub.h"

extern "C" {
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

namespace qor::tune {
// Enables the up-converter core of a transmit tuner channel.
int upconverter_enable(QUBSTRUCT* p, int dmac, int on);
// The TUNER path of the port set-up: tuner, link port and module port.
int tuner_port(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
               int flags);
// The NCO word of frequency f (Nyquist units): (f + 2) * 2^31, rounded.
inline int64_t nco64(double f) { return int64_t((f + 2.0) * 2147483648.0 + 0.499999); }
// The phase increment of a tuner core: the negated NCO word, low 32 bits.
inline uint32_t phase_inc(double f) { return uint32_t(-nco64(f)); }
// 1 when the pre-tuner core of a side runs (0 not, -1 unknown).
int pretuner_running(QUBSTRUCT* p, int side);
// The resampler ratio of a tuner channel (-1 unknown).
double resampler_ratio(QUBSTRUCT* p, int ch);
// The DMA channel of link port link (0 or more) on the handle's card: the
// older and series-4 tables, link + 4 up to 16 on series 5; -1 outside.
int link_channel(const QUBSTRUCT* p, int link);
} // namespace qor::tune

extern "C" {
// GC4016 quad down-converter chips of tuner kind 2: one port's channels
// (0 done, -1 format, resampler or frequency error, -2 decimation out of
// range) and the register dump of a port's chip channel (1).
int qub_tuner_gc4016(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags);
// GC4014 chips of card type 12 (0, -1 on a format or frequency error, -2
// for a decimation out of range).
int qub_tuner_gc4014(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags);
// AD6620 chips of card type 3 (0, -1 on a frequency or rate error).
int qub_tuner_ad6620(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags);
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

namespace qor::tune {
// The up-converter path of the FPGA tuner programmer (DUC, UDUC or MOD
// cores): the key result or the core set-up's.
int duc_tune(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags);
} // namespace qor::tune
