// The RF tuner module's radio control and AGC operations beyond those the
// debug commands and keys reach (rfxd.h): register and settings-RAM writers,
// the radio chip's word and fields, the gain table choice, the DC-offset
// measurement and the AGC steps. Every operation takes the card handle and
// the module site (1 or 2) first.
#pragma once

#include "qub.h"

namespace qor::iom::rfxd {
// A trace to standard error under verbose bit 2.
[[gnu::format(printf, 2, 3)]] void trace(const QUBSTRUCT* p, const char* fmt, ...);
} // namespace qor::iom::rfxd

extern "C" {
// Register writes, big-endian from the register on; a span outside 0-255 is
// refused with a message: -1.
int rfxd_mwr(QUBSTRUCT* p, int port, int reg, int value);
int rfxd_mwrword(QUBSTRUCT* p, int port, int reg, int value);
int rfxd_mwrdword(QUBSTRUCT* p, int port, int reg, uint32_t value);
// Settings RAM writes (offset 0-95, refused with a message outside).
int rfxd_wrram_c(QUBSTRUCT* p, int port, int offset, int value);
int rfxd_wrram_s(QUBSTRUCT* p, int port, int offset, int value);
int rfxd_wrram_i(QUBSTRUCT* p, int port, int offset, uint32_t value);
int rfxd_wrram_f(QUBSTRUCT* p, int port, int offset, float value);
int rfxd_wrram_d(QUBSTRUCT* p, int port, int offset, double value);

// The radio chip.
int rficload(QUBSTRUCT* p, int port);
int rfic_start_spi(QUBSTRUCT* p, int port);
int radreset(QUBSTRUCT* p, int port);
int radlna_noupdate(QUBSTRUCT* p, int port, int setting);
int radmode(QUBSTRUCT* p, int port, int mode);
int radgndis(QUBSTRUCT* p, int port, int vga, int fil1, int fil2, int fil3, int fil4, int fil5);
int radgn(QUBSTRUCT* p, int port, int atten);
// The active gain table, one for the whole process (2 at start).
int rfxd_gaintbl_get(void);

// The synthesizers' tuning, by variant.
int syn1fr(QUBSTRUCT* p, int port, double f_mhz);
int synfr(QUBSTRUCT* p, int port, double* f_mhz);
int syn25fr(QUBSTRUCT* p, int port, double* f_mhz);

// DC offset and AGC.
int off_setup(QUBSTRUCT* p, int port, int gain, int settle_us, int* i_mid, int* q_mid, double volts);
int rfxd_agc_set(QUBSTRUCT* p, int port, int on);
int agc_set_saved_pwr(QUBSTRUCT* p, int port, int dbm);
int agc_set_gain(QUBSTRUCT* p, int port, int gain);
int radagcv(QUBSTRUCT* p, int port, int level);
int radagcp(QUBSTRUCT* p, int port, int dbm);
}
