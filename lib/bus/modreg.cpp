// Module registers: the card commands of series-5 cards and the I/O
// controller bit stream of older cards.
#include <cstdio>

#include "bus/modreg.h"
#include "hw/commands.h"
#include "hw/iom_hw.h"

using namespace qor::hw;

extern "C" {

int32_t qub_wmodreg(QUBSTRUCT* p, int port, int32_t addr, int32_t data, int bits) {
  if (p->verbose > 2) std::printf("Loading MOD %d REG a=%x d=%x\n", port, unsigned(addr), unsigned(data));
  qub_lock(p, 3);
  if (p->isY5) {
    qub_acmd(p, kCmdFlashC, addr, data, int32_t(getJTAGsel(p, port)));
  } else {
    // The module takes the bits in order, least significant first.
    const int32_t reg = int32_t(port == 1 ? kIocModStream1 : kIocModStream2);
    auto put = [&](uint32_t w) { qub_acmd(p, kCmdIocWrite, reg, int32_t(w), 0); };
    const int n = bits < 0 ? 0 : bits > 32 ? 32 : bits;
    put(kModBitStart);
    put(kModBitClock);
    for (int i = 0; i < n; ++i) put(((uint32_t(data) >> i) & 1u) * kModBitOne | kModBitClock);
    put(kModBitClock);
    put(kModBitLatch);
    put(kModBitEnd);
  }
  qub_lock(p, 4);
  return 1;
}

int32_t qub_rmodreg(QUBSTRUCT* p, int port, int32_t addr, int32_t* out, int) {
  int32_t v = out ? *out : 0;
  qub_lock(p, 3);
  if (p->isY5) v = qub_acmd(p, kCmdFlashD, addr, 0, int32_t(getJTAGsel(p, port)));
  else std::printf("Readback not supported until 5 series cards\n");
  qub_lock(p, 4);
  if (out) *out = v;
  if (p->verbose > 1) std::printf("Reading MOD %d REG a=%x d=%x\n", port, unsigned(addr), unsigned(v));
  return 1;
}

} // extern "C"
