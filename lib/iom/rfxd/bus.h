// Module-register helpers shared by the RF tuner module's synthesizer and
// clock code: byte writes, bit writes, strobes, settings-RAM writes and the
// trace under verbose bit 2.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "iom/rfxd/regs.h"
#include "qub.h"

namespace qor::rfxd {

inline constexpr int kRamBase = 160;
inline constexpr int kRamFreq = 32;

[[gnu::format(printf, 2, 3)]] inline void trace(const QUBSTRUCT* p, const char* fmt, ...) {
  if (!(p->verbose & QUBV_DUMP)) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

inline void put(QUBSTRUCT* p, int port, int reg, int v) { rfxd_mmsk(p, port, reg, 0, v & 0xFF); }
inline int get(QUBSTRUCT* p, int port, int reg) { return rfxd_mrd(p, port, reg); }
inline void setbit(QUBSTRUCT* p, int port, int reg, int b, int v) {
  rfxd_mmsk(p, port, reg, 0xFF ^ (1 << b), v ? 1 << b : 0);
}
// Register 7 bit b set, then cleared.
inline void strobe(QUBSTRUCT* p, int port, int b) {
  setbit(p, port, 7, b, 1);
  setbit(p, port, 7, b, 0);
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

} // namespace qor::rfxd
