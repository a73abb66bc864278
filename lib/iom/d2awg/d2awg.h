// The d2awg module family: its functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int d2awg_set_attn(QUBSTRUCT* p, int side, int attn);
int d2awg_set_clat(QUBSTRUCT* p, int port, int32_t clat);
// The oscillator trim in tenths of ppm (-25 to 25), and the one last set.
int d2awg_set_tenthsppm(QUBSTRUCT* p, int port, int tenths);
int d2awg_get_tenthsppm(QUBSTRUCT* p, int port);
// One Si5326 word (register << 8 | value) on the module's serial path.
int d2awg_wmodreg_si5326(QUBSTRUCT* p, int port, uint32_t word);
// AD9957 configuration: begin, write register r (kept in the shadow too),
// read register r back from the shadow, commit (I/O update).
int d2awg_initcfg_ad9957(QUBSTRUCT* p, int port);
int d2awg_commitcfg_ad9957(QUBSTRUCT* p, int port);
int d2awg_wmodreg_ad9957(QUBSTRUCT* p, int port, int r, uint32_t hi, uint32_t lo);
int d2awg_rmodreg_ad9957(QUBSTRUCT* p, int port, int r, uint32_t* hi, uint32_t* lo);
// The centre frequency (Hz) on the system clock of the last set-up.
int d2awg_set_freq(QUBSTRUCT* p, int port, double freq);
}

namespace qor::iom {
// The module register key write of the waveform modules (every revision):
// register 0 is the clock latency; the others are not written.
int32_t d2awg_module_key(QUBSTRUCT* p, int port, int32_t addr, int32_t value);

// The module's registers and its shadow words.
namespace d2awg {
inline constexpr uint32_t kEnable = 0x00000000u, kReset = 0x10000000u, kFormat = 0x20000000u, kAttn = 0x30000000u,
                          kAd9957Port = 0x40000000u, kAd9957Ctl = 0x50000000u, kTrim = 0x60000000u,
                          kSi5326Port = 0x70000000u, kShadowWrite = 0x90000000u, kEnable2 = 0xB0000000u,
                          kOutDelay = 0xC0000000u, kDacDup = 0xD0000000u, kPulse = 0xE0000000u;
inline constexpr uint32_t kShadowRead = 0x10000000u;
inline constexpr int kShClat = 0x40, kShSi25 = 0x41, kShSi31 = 0x42, kShSi40 = 0x48;
inline constexpr int kShSysReq = 0xF8, kShSysFrac = 0xF9, kShSysWhole = 0xFA, kShFcFrac = 0xFB, kShFcWhole = 0xFC,
                     kShInterp = 0xFD, kShAttn = 0xFE, kShTrim = 0xFF;
// The shadow word that mirrors Si5326 register reg: -1 for one not kept.
int si5326_shadow(int reg);
uint32_t shadow(QUBSTRUCT* p, int port, int i);
void set_shadow(QUBSTRUCT* p, int port, int i, uint32_t v);
} // namespace d2awg
} // namespace qor::iom
