// The rfxd module family: its functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// Tuning.
int rfxd_set_freq(QUBSTRUCT* p, int side, double freq);
int rfxd_set_gain(QUBSTRUCT* p, int side, int gain);
int rfxd_set_bw(QUBSTRUCT* p, int side, int bw);
int rfxd_set_opts(QUBSTRUCT* p, int side, int opts);
// The gain control loop.
int rfxd_agc_update(QUBSTRUCT* p, int side);
int rfxd_agc_init(QUBSTRUCT* p, int side, int a, int b);
// Readings: the tuned frequency, the module memory, the RF power.
double rfxd_get_freq(QUBSTRUCT* p, int side);
int rfxd_rdram_s(QUBSTRUCT* p, int side, int addr);
int rfxd_rdram_i(QUBSTRUCT* p, int side, int addr);
int rfxd_get_rfpwr(QUBSTRUCT* p, int side);
// The debug commands 0x81-0x8F of a port's module, with their data word.
int rfxd_debug_op(QUBSTRUCT* p, int port, int code, int32_t data);
// The radio, synthesizer, clock and converter operations the debug
// commands reach.
int radfl(QUBSTRUCT* p, int port, int index);
int radgni(QUBSTRUCT* p, int port, int vga, int fil1, int fil2, int fil3, int fil4, int fil5);
int radbias(QUBSTRUCT* p, int port, int b1, int b2, int b3, int b4, int b5, int b6);
int radlna(QUBSTRUCT* p, int port, int setting);
int radcal(QUBSTRUCT* p, int port);
int dc_offset_intersect(QUBSTRUCT* p, int port);
int rfxd_refsel_set(QUBSTRUCT* p, int port, int external);
int rfxd_fssel_set(QUBSTRUCT* p, int port, int select);
int rfxd_gaintbl_set(QUBSTRUCT* p, int port, int table);
int write_si5338(QUBSTRUCT* p, int port, int reg, int value);
int read_si5338(QUBSTRUCT* p, int port, int reg);
int i2c_wr(QUBSTRUCT* p, int port, int slave, int reg, int value);
int i2c_rd(QUBSTRUCT* p, int port, int slave, int reg);
int adcwr(QUBSTRUCT* p, int port, int reg, int value);
int dac_setchan(QUBSTRUCT* p, int port, int chan, double volts);
int syn25wr(QUBSTRUCT* p, int port, int reg, int32_t word);
int synwr(QUBSTRUCT* p, int port, int addr, int32_t data);
int synrd(QUBSTRUCT* p, int port, int addr);
int syndump(QUBSTRUCT* p, int port);
int synth2_limits(QUBSTRUCT* p, int port);
int syn25csr(QUBSTRUCT* p, int port, int on);
int syn25lowspur(QUBSTRUCT* p, int port, int mode);
int syn25pwr(QUBSTRUCT* p, int port, int level);
int syn25phase(QUBSTRUCT* p, int port, int32_t data);
int syn25cp(QUBSTRUCT* p, int port, int32_t data);
// The module's bring-up of a port.
int rfxd_setup(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
}
