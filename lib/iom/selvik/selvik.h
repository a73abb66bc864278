// The selvik module family: its functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int selvik_setkeyl(QUBSTRUCT* p, int side, int key, int32_t value);
int selvik_set_freq(QUBSTRUCT* p, int side, int32_t* state, double freq);
int selvik_set_gain(QUBSTRUCT* p, int port, int gain, int32_t* state);
int selvik_set_attn(QUBSTRUCT* p, int port, int db, int32_t* state);
int selvik_get_gain(QUBSTRUCT* p, int port);
int selvik_get_attn(QUBSTRUCT* p, int port);
int selvik_get_rfpwr(QUBSTRUCT* p, int side);
int selvik_get_temp(QUBSTRUCT* p, int side);
int selvik_get_adclm(QUBSTRUCT* p, int side);
double selvik_ntpoff(QUBSTRUCT* p, int side);
// Part access on module port 1 (parts 13 and 14 two-step by address, part
// 15 by its own address form): 0.
int selvik_wr(QUBSTRUCT* p, int port, int part, int op, int32_t address, int32_t value, int32_t mask);
int selvik_rd(QUBSTRUCT* p, int port, int part, int op, int32_t address, int32_t* out, int32_t mask);
// A module delay (queued with the part commands, else a host wait): 0.
int selvik_ud(QUBSTRUCT* p, int port, int us);
int selvik_get_clkstat(QUBSTRUCT* p, int site);
int32_t selvik_get_linkstat(QUBSTRUCT* p);
int selvik_set_jesd(QUBSTRUCT* p, int port, int reg, int32_t value);
int32_t selvik_get_jesd(QUBSTRUCT* p, int port, int reg);
int selvik_get_ad6688(QUBSTRUCT* p);
int get_rststat(QUBSTRUCT* p, int port);
int selvik_testset(QUBSTRUCT* p);
int32_t selvik_testget(QUBSTRUCT* p);
int selvik_setup(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);

// Link planning and converter programming (jesd.cpp).
double jesd_findLMF(QUBSTRUCT* p, int port, int rate, int32_t* state, int* divider, int* linksel, int* decidx);
int selvik_lmx2592(QUBSTRUCT* p, int port, int divider, int pwr, int cp, int cplow, double fhz, int idac, int unused);
int ad6688_cfg(QUBSTRUCT* p, int port, int32_t* state);
void ad6688_initjesd(QUBSTRUCT* p, int port);
int DDC_setfreq(QUBSTRUCT* p, int k, int32_t* state);
int xcvr_setup(QUBSTRUCT* p, int port, int32_t* state);
int jesd_setup(QUBSTRUCT* p, int port, int32_t* state);

// The ADC rate, and the DDC frequency of channel c (from 1; in the shared
// mode every channel reads channel 1's), from port 1's state block; -1
// without one or for a channel beyond it.
double selvik_get_adcrate(QUBSTRUCT* p);
double selvik_get_freq(QUBSTRUCT* p, int c);
}

namespace qor::iom::selvik {

// The state block (port 1's, 168 bytes): byte offsets.
inline constexpr int kStateBytes = 168;
inline constexpr int kDdcCount = 4, kAdc = 8, kDdc = 16, kDdcStride = 16, kGainSel = 80, kLink = 84, kOpts = 132,
                     kSpinv = 136, kGainWord = 140, kAttnWord = 148, kPortMode = 156, kDivider = 160;
// The link record's fields from kLink, a word each.
inline constexpr int kLinkDec = 84, kLinkL = 88, kLinkF = 92, kLinkK = 96, kLinkM = 100, kLinkCs = 104, kLinkN = 108,
                     kLinkSubclass = 112, kLinkNp = 116, kLinkS = 120, kLinkHd = 124, kLinkCf = 128;

// Module parts.
inline constexpr int kPartLink = 0, kPartAttn1 = 2, kPartLmx = 4, kPartRef = 6, kPartTemp = 9, kPartDet1 = 10,
                     kPartConfig = 12, kPartAdc = 13, kPartJesd = 14, kPartXcvr = 15, kPartRst = 16, kPartAmp1 = 19,
                     kPartLevel1 = 21, kPartPps = 28, kPartAmp2 = 29, kPartSync = 30;

// Port 1's state block when it holds a whole selvik block, else null.
int32_t* state_of(QUBSTRUCT* p);

// What the driver's files share: the 16-bit mask of most part commands, a
// millisecond of module delay, the verbose bits, a word of the block.
inline constexpr int kMask = 0xFFFF, kMs = 1000;
inline bool progress(const QUBSTRUCT* p) { return (p->verbose & QUBV_PROGRESS) != 0; }
inline bool detail(const QUBSTRUCT* p) { return (p->verbose & QUBV_DETAIL) != 0; }
int state_word(const int32_t* st, int off);

} // namespace qor::iom::selvik
