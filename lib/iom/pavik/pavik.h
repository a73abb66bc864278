// The pavik module family: its functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int pavik_setkey(QUBSTRUCT* p, int side, int key, void* value);
int pavik_enable(QUBSTRUCT* p, int site, int on);
int pavik_setup(QUBSTRUCT* p, int site, int flags);
// Applies a state block to the module of a site: 0, or -1 (after every
// step) when the gain amplifier refused its gain.
int pavik_implement(QUBSTRUCT* p, int port, int32_t* state);
// The programming steps of pavik_implement: clocks, gain amplifier (-1 for
// a gain it cannot set), converter.
int pavik_cfg_clocks(QUBSTRUCT* p, int port, int32_t* state);
int pavik_cfg_pga(QUBSTRUCT* p, int port, int32_t* state);
int pavik_cfg_ads61b49(QUBSTRUCT* p, int port, int32_t* state);
// Prints the state block at verbose level 3 only. 0 (-1 without a block).
int pavik_dump_state(QUBSTRUCT* p, int port, const int32_t* state);
}

namespace qor::iom::pavik {

// The option bits of the state block (A2DOPTS, OPTS key), bit 0 first.
inline constexpr const char* kOptNames = "ENABLE,XREF,XADCLK,ATTEN,LNA,DCS,AIS,AGC,BBAMP,MUTE";
inline constexpr int kOptEnable = 1, kOptXref = 2, kOptXadclk = 4, kOptDcs = 0x20;

// The NCO offset word for a mixer frequency mf (Hz) at samprate (Hz, the
// rate as given, not the clock's 1-300 MHz): f = mf / (-samprate / 4)
// wrapped into [-1, 1] (a whole turn changes no word), f x 2^31 rounded to
// the nearest (ties to even). The default word where f is no finite number
// (mf not finite, a rate of 0 or not finite).
uint32_t nco_word(double mf, double samprate);

} // namespace qor::iom::pavik
