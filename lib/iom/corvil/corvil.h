// The corvil module family: its functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// The module's blocks, each from the port's state block (-1 with a message
// without one). Control word, MTGO offset and test source:
int corvil_toggles(QUBSTRUCT* p, int port, int32_t* state);
// Half-band filters:
int corvil_hbf(QUBSTRUCT* p, int port, int32_t* state);
// The Si5338 plan for the block's rates (the achieved VCO reference and
// sample rate replace the block's) and, unless plan_only, its programming
// on part 13: the planner's result with plan_only, else 0; -2 for a plan
// that cannot be made (nothing programmed, the block's rates kept).
int corvil_si5338(QUBSTRUCT* p, int port, int32_t* state, int plan_only);
// Compensation filters:
int corvil_cfir(QUBSTRUCT* p, int port, int32_t* state);
// The ADC's reset and registers:
int corvil_ads42b49(QUBSTRUCT* p, int port, int32_t* state);
// The level meter: configured for a mode of 0 or more (a mode above 0
// returns 0 then), read for 0 or less: the level in dBFS.
int corvil_adclm(QUBSTRUCT* p, int side, int mode, int32_t* state);
// LNA and IQ correction by the option bits:
int corvil_lna(QUBSTRUCT* p, int port, int32_t* state);
int corvil_ais(QUBSTRUCT* p, int port, int32_t* state);
// A new option word: the changed LNA, DCS and IQ bits applied when its
// ENABLE bit is set; nothing without it.
int corvil_set_rfopts(QUBSTRUCT* p, int side, int32_t* state, int opts);
// Tuner, coarse gain and preselector; DC-offset correction; RF power in
// dBm; clock status nibble.
int corvil_stv6111(QUBSTRUCT* p, int side, int32_t* state);
int corvil_dcs(QUBSTRUCT* p, int side, int32_t* state);
int corvil_rfpwr(QUBSTRUCT* p, int side, int32_t* state);
int corvil_clkstat(QUBSTRUCT* p, int site, int32_t* state);
// Port 1, 2 or 3 (both): the full set-up at rate Hz; 0 (port 3: the sum).
int corvil_setup(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
// Prints the state block. 0 (-1 without a block).
int corvil_dump_state(QUBSTRUCT* p, int port, const int32_t* state);
// The preselector control pair (*p1, *q) of the state block's presel byte
// and frequency. 0 (-1 without a block or an output).
int corvil_presel_decode(QUBSTRUCT* p, int port, int* p1, int* q, const int32_t* state);
}

namespace qor::iom::corvil {

// Option bits (RFOPTS), bit 0 first.
inline constexpr const char* kOptNames = "ENABLE,XREF,XADCLK,ATTEN,LNA,DCS,AIS,AGC,BBAMP,MUTE";
inline constexpr uint32_t kOptEnable = 0x1, kOptXref = 0x2, kOptLna = 0x10, kOptDcs = 0x20, kOptAis = 0x40,
                          kOptAgc = 0x80;
// Toggle bits, set from the flags at set-up.
inline constexpr uint32_t kTogPpsTag = 0x20, kTogHbfByp = 0x40, kTogRamp = 0x80, kTogSpInv = 0x100, kTogPrefx = 0x200,
                          kTogPresel = 0x400, kTogMtgo = 0x1000, kTogLsbp = 0x2000, kTogEq = 0x4000, kTogDio = 0x8000,
                          kTogLfsr = 0x10000;
// Sample rates above this (MHz) bypass the half-band filters.
inline constexpr double kHbfMaxMHz = 125.0;
// HBFBYP's value when the half-band filters are bypassed and it is not given.
inline constexpr int kHbfBypDefault = 2;
// The compensation filters' control register and words.
inline constexpr int kCfirCtlReg = 64;
inline constexpr int32_t kCfirCtl = 0x15188, kWbcfirCtl = 0x20000;
// The set-up's defaults (MHz, dB) and the tuner's fallback frequency.
inline constexpr double kVcorefMHz = 30.0, kRfFreqMHz = 1000.0, kRfBwMHz = 100.0, kFallbackMHz = 900.0;
inline constexpr int kRefclkMHz = 10, kDcsbnDefault = 14, kStatbnDefault = 22;
// The hardware version (low nibble) whose LNA control is the option bit itself.
inline constexpr int kHwVerDirect = 7;

} // namespace qor::iom::corvil
