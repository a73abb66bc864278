// Module-register helpers shared by the RF tuner module's synthesizer and
// clock code: byte writes, bit writes, strobes, settings-RAM writes and the
// trace under verbose bit 2.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "iom/rfxd/regs.h"
#include "qub.h"

// A plain register write (radio.h).
extern "C" int rfxd_mwr(QUBSTRUCT* p, int port, int reg, int value);

namespace qor::iom::rfxd {

inline constexpr int kRamBase = 160;
inline constexpr int kRamFreq = 32;

[[gnu::format(printf, 2, 3)]] inline void trace(const QUBSTRUCT* p, const char* fmt, ...) {
  if (!(p->verbose & QUBV_DUMP)) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

// A plain byte write.
inline void put(QUBSTRUCT* p, int port, int reg, int v) { rfxd_mwr(p, port, reg, v & 0xFF); }
inline int get(QUBSTRUCT* p, int port, int reg) { return rfxd_mrd(p, port, reg); }
inline void setbit(QUBSTRUCT* p, int port, int reg, int b, int v) {
  rfxd_mmsk(p, port, reg, 0xFF ^ (1 << b), v ? 1 << b : 0);
}
// A serial strobe: register 7 := the bit alone, then 0 (plain writes, so
// that the busy bit the register reads never goes back to it).
inline void strobe(QUBSTRUCT* p, int port, int b) {
  put(p, port, 7, 1 << b);
  put(p, port, 7, 0);
}
// A 32-bit word big-endian into registers 12-15.
inline void put_word(QUBSTRUCT* p, int port, uint32_t w) {
  for (int i = 0; i < 4; ++i) put(p, port, 12 + i, int(w >> (24 - 8 * i)));
}
// Settings RAM writes, big-endian.
void ram_put(QUBSTRUCT* p, int port, int offset, uint64_t value, int bytes);
void ram_put_double(QUBSTRUCT* p, int port, int offset, double v);

// The port's variant (its revision byte), 0 for a port that is not 1 or 2.
inline int variant(const QUBSTRUCT* p, int port) { return port == 1 || port == 2 ? p->mrev[port - 1] : 0; }

} // namespace qor::iom::rfxd
