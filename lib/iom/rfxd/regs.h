// The RF tuner module's register routines: byte, word and wide reads of
// module registers and of the settings RAM (register 160 + offset), control
// pulses, busy and lock waits, min/max and AGC statistics, radio-chip gain
// codes, the revision-3 synthesizer's actual frequency, the DAC code and
// trace dumps. All go through the card's JTAG memory window, one byte per
// access; port is the module site (1 or 2).
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// Registers. A register outside 0-255 (or a value reaching past 255) is
// refused with a message: -1.
int rfxd_mrd(QUBSTRUCT* p, int port, int reg);
int rfxd_mrdw(QUBSTRUCT* p, int port, int reg);
int64_t rfxd_mrdq(QUBSTRUCT* p, int port, int reg);
int rfxd_mmsk(QUBSTRUCT* p, int port, int reg, int keep, int data);
// Settings RAM (offset 0-95).
int rfxd_rdram_c(QUBSTRUCT* p, int port, int offset);
float rfxd_rdram_f(QUBSTRUCT* p, int port, int offset);
double rfxd_rdram_d(QUBSTRUCT* p, int port, int offset);
int rfxd_delay(QUBSTRUCT* p, int port, int us);
int syn_delay(QUBSTRUCT* p, int port, int us);

// Control pulses.
int dcm_init(QUBSTRUCT* p, int port);
int minmax_reset(QUBSTRUCT* p, int port);
int reset_minmax(QUBSTRUCT* p, int port);
int agc_reset(QUBSTRUCT* p, int port);
int dac_ldacn(QUBSTRUCT* p, int port);
int synth_reset(QUBSTRUCT* p, int port);
int clk_ref_src(QUBSTRUCT* p, int port, int external);
int clk25_ref_src(QUBSTRUCT* p, int port, int external);

// Waits.
int dcm_lock_wait(QUBSTRUCT* p, int port);
int synbusy(QUBSTRUCT* p, int port);
int i2c_wait_for_ready(QUBSTRUCT* p, int port);
int i2c_wait_for_done(QUBSTRUCT* p, int port);
int syn25_wait_for_ready(QUBSTRUCT* p, int port);
int adc_wait_for_ready(QUBSTRUCT* p, int port);

// Statistics and AGC values.
int minmax_get(QUBSTRUCT* p, int port, int* imax, int* imin, int* qmax, int* qmin);
int get_minmax(QUBSTRUCT* p, int port, int* imax, int* imin, int* qmax, int* qmin);
int minmax_print(QUBSTRUCT* p, int port);
int agc_read(QUBSTRUCT* p, int port);
int agc_get_lna(QUBSTRUCT* p, int port);
int agc_get_attn(QUBSTRUCT* p, int port);
int agc_get_gain(QUBSTRUCT* p, int port);
int agc_get_saved_pwr(QUBSTRUCT* p, int port);
float agc_convert(QUBSTRUCT* p, int port, int level);
int rfxd_agc_get_pwr(QUBSTRUCT* p, int port);

// Radio-chip gain codes of a gain in dB.
int radvga(int db);
int radgn1(int db);
int radgn2(int db);

// Frequencies and voltages.
double syn25calcfr(QUBSTRUCT* p, int port, double f_mhz);
double syn_get_freq(QUBSTRUCT* p, int port);
int v2int(QUBSTRUCT* p, int port, double volts);
int calcGCF(int a, int b);

// Dumps and stubs.
int disp(QUBSTRUCT* p, uint32_t value, int bits);
int rad_disp(QUBSTRUCT* p, int port);
int rfxd_dumpreg(QUBSTRUCT* p, int port, int first, int end);
int rfxd_dumpram(QUBSTRUCT* p, int port);
int rfxd_dumpram2(QUBSTRUCT* p, int port);
int clk25_lst_dump(QUBSTRUCT* p);
int synth_cap(QUBSTRUCT* p, int port, int code);
int ee_protect(QUBSTRUCT* p);
int adcrd(QUBSTRUCT* p);
int synth_stat(QUBSTRUCT* p, int port);
void syn25reset(QUBSTRUCT* p, int port);
void clk25_reset(QUBSTRUCT* p, int port);
}
