// Module registers: the card commands of series-5 cards, the I/O controller
// bit stream of older cards, and the module register keys.
#include <cstdio>

#include "hw/commands.h"
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/iom.h"
#include "iom/upcalls.h"

using namespace qor::hw;

extern "C" {

// Series 5 sends address and data in one command and ignores bits; older cards shift out the data
// alone, so there addr shows only in the trace.
int32_t qub_wmodreg(QUBSTRUCT* p, int port, int32_t addr, int32_t data, int bits) {
  if (p->verbose > 2) std::printf("Loading MOD %d REG a=%x d=%x\n", port, unsigned(addr), unsigned(data));
  qub_lock(p, 3);
  if (p->isY5) {
    qub_acmd(p, kCmdFlashC, addr, data, int32_t(getJTAGsel(p, port)));
  } else {
    // The module takes the bits in order, least significant first.
    const int32_t reg = int32_t(port == 1 ? kIocModStream1 : kIocModStream2);
    auto put = [&](uint32_t w) { qub_acmd(p, kCmdIocWrite, reg, int32_t(w), 0); };
    // Bounded to the word, since shifting a 32-bit value by 32 or more is undefined; a negative
    // count sends no data bits.
    const int n = bits < 0 ? 0 : bits > 32 ? 32 : bits;
    put(kModBitStart);
    put(kModBitClock);
    // For data 6 and bits 3 the values sent are 0, 1, 1, each with the clock bit set.
    for (int i = 0; i < n; ++i) put(((uint32_t(data) >> i) & 1u) * kModBitOne | kModBitClock);
    put(kModBitClock);
    put(kModBitLatch);
    put(kModBitEnd);
  }
  qub_lock(p, 4);
  return 1;
}

int32_t qub_rmodreg(QUBSTRUCT* p, int port, int32_t addr, int32_t* out, int) {
  // Without readback the caller's value comes back unchanged, and the return is still 1.
  int32_t v = out ? *out : 0;
  qub_lock(p, 3);
  if (p->isY5) v = qub_acmd(p, kCmdFlashD, addr, 0, int32_t(getJTAGsel(p, port)));
  else std::printf("Readback not supported until 5 series cards\n");
  qub_lock(p, 4);
  if (out) *out = v;
  if (p->verbose > 1) std::printf("Reading MOD %d REG a=%x d=%x\n", port, unsigned(addr), unsigned(v));
  return 1;
}

int32_t qub_setkey_module(QUBSTRUCT* p, int port, int32_t addr, int32_t value) {
  const int s = port == 2 ? 1 : 0;
  // Key 0 is the one key acted on here; others are dropped and still return 0.
  if (p->mtype[s] == kD2awg) {
    if (addr == 0) d2awg_set_clat(p, port, value);
    return 0;
  }
  qub_wmodreg(p, port, addr, value, 32);
  return 0;
}

int32_t qub_getkey_module(QUBSTRUCT* p, int port, int32_t addr) {
  const int s = port == 2 ? 1 : 0;
  // The sign follows the direction, so it is dropped to match a class either way.
  const int code = p->mtype[s], rev = p->mrev[s], mag = code < 0 ? -code : code;
  int32_t v = 0;
  if (mag == kTgSdds) {
    // Revision 3 answers key 3 with 0 and no read; revision 1 reads the register asked for, and
    // other revisions read kTgsStatusReg whatever the key.
    if (rev == 3 && addr == 3) return 0;
    qub_rmodreg(p, port, rev == 1 ? addr : kTgsStatusReg, &v, 32);
    return v;
  }
  if (mag == kSonet && rev == 7) return qor::iom::up::qub_pelran_getkey(p, port, addr);
  if (mag == kSonet && rev == 6) return qor::iom::up::qub_ostvik_getkey(p, port, addr);
  qub_rmodreg(p, port, addr, &v, 32);
  return v;
}

} // extern "C"
