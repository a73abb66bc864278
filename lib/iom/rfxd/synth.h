// The RF tuner module's local-oscillator synthesizers, by variant: 1 a
// dual-modulus PLL loaded with 32-bit words, 2 a byte-register synthesizer
// with four VCOs and switched capacitors calibrated with its own counter,
// 3 a fractional-N synthesizer with six 32-bit registers. port is the
// module site (1 or 2). Frequencies in MHz unless stated.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// Variant 1.
int syn1wr(QUBSTRUCT* p, int port, uint32_t word);
int syn1fr(QUBSTRUCT* p, int port, double f);

// Variant 2. syn_set_freq leaves f as requested; synfr traces first.
int syn_set_freq(QUBSTRUCT* p, int port, double* f);
int synfr(QUBSTRUCT* p, int port, double* f);
int synref(QUBSTRUCT* p, int port);
int syninit(QUBSTRUCT* p, int port);
// list: (register, value) pairs ended by register 255; null for the
// built-in list (written only for chip ids 18-20, else -1).
int synth_init(QUBSTRUCT* p, int port, const uint8_t* list);
int synth_ld(QUBSTRUCT* p, int port);
// Capacitor index 0-95 to its code; -1 outside.
int synth_cap_code(int index);
int synth_index(QUBSTRUCT* p, int port, int index, int print);
int synth2_measure_freq(QUBSTRUCT* p, int port, int print);
int synth2_measure(QUBSTRUCT* p, int port, int vco, int dac, int cap, int print);
int synth2_binary_search(QUBSTRUCT* p, int port, int target, int print);
int synth2_linear_search(QUBSTRUCT* p, int port, int target, int first, int end, int print);
int synth_cal(QUBSTRUCT* p, int port, float vco_mhz);
float syn_measure_vco(QUBSTRUCT* p, int port, int vco, int cap, int dac, int print);
int syn_vco_set_limits(QUBSTRUCT* p, int port);
float synth2_test(QUBSTRUCT* p, int port, int vco, int dac, int cap);
int synth2_capswp(QUBSTRUCT* p, int port, int vco, int dac);
int synth2_dacswp(QUBSTRUCT* p, int port, int vco, int cap);
int synth2_cal_sweep(QUBSTRUCT* p, int port, int first, int end);
int vco_cap_test(QUBSTRUCT* p, int port, int vco, int index);
int syntest(QUBSTRUCT* p, int port);

// Variant 3: f is replaced by the frequency achieved.
int syn25init(QUBSTRUCT* p, int port);
int syn25fr(QUBSTRUCT* p, int port, double* f);
int syn25mux(QUBSTRUCT* p, int port, int value);
// The register shadow of a port (R0-R5): one per card and site for the
// whole process, shared by every handle on the card.
uint32_t syn25_shadow(const QUBSTRUCT* p, int port, int reg);

// By variant: initial tuning to 1000 MHz; re-tuning to the stored frequency.
int synXinit(QUBSTRUCT* p, int port);
int synXref(QUBSTRUCT* p, int port);
}
