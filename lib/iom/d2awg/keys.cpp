// The D2AWG modules' keys (revisions up to 2): RF frequency, attenuation
// and power, the oscillator trim (every revision), and the register dump
// of revision 2 on series 5 cards whose site has no processor.
#include "bus/modclass.h"
#include "bus/modreg.h"
#include "iom/d2awg/d2awg.h"
#include "iom/keyargs.h"
#include "os/clock.h"
#include "qub.h"

namespace qor::iom {

bool d2awg_set_key(const KeyArgs& k) {
  const int rev = k.p->mrev[k.side - 1];
  if (k.key == KEY_TCXO) {
    if (set_vctcxo(k.p, k.side, k.dbl()) < 0) k.result = -1;
    return true;
  }
  if (k.key == KEY_RFATTN && rev <= 2) {
    if (d2awg_set_attn(k.p, k.side, k.word()) < 0) k.result = -1;
    return true;
  }
  return false;
}

namespace {

// RF power: the mean of four detector reads, in dBm.
int32_t rfpwr(QUBSTRUCT* p, int side) {
  auto w = [&](int32_t reg, int32_t val, int ms) {
    qub_wmodreg(p, side, reg, val, 0x20);
    os::clock().sleep_us(int64_t(ms) * 1000);
  };
  w(int32_t(0xA0000000u), 1, 3);
  int64_t sum = 0;
  for (int i = 0; i < 4; ++i) {
    w(int32_t(0x80000000u), 0, 3);
    w(int32_t(0x80000000u), 1, 3);
    w(int32_t(0x80000000u), 2, 5);
    w(int32_t(0x80000000u), 4, 3);
    w(int32_t(0x80000000u), 0, 3);
    sum += qor::bus::rmodreg_value(p, side, 0x20000000, 0x20);
  }
  w(int32_t(0x80000000u), 1, 3);
  w(int32_t(0xA0000000u), 0, 3);
  return int32_t((double(sum) * 0.25 - 2665.4) * 0.03032931570997895 - 3.0);
}

} // namespace

bool d2awg_get_key(const KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  const int side = k.side, rev = p->mrev[side - 1];
  if (k.key == KEY_DUMP) {
    if (!p->isY5 || rev != 2 || isIOMx(p, side) > 0) return false;
    qub_yarvo_dump(p, side);
    return true;
  }
  if (rev > 2) return false;
  switch (k.key) {
  case KEY_RFFREQ: {
    int32_t a = qor::bus::rmodreg_value(p, side, 0x100000FB, 0x20),
            b = qor::bus::rmodreg_value(p, side, 0x100000FC, 0x20);
    k.putd(b + a / 1e6);
    return true;
  }
  case KEY_RFATTN: k.putl(qor::bus::rmodreg_value(p, side, 0x100000FE, 0x20)); return true;
  case KEY_RFPWR: k.putl(rfpwr(p, side)); return true;
  case KEY_RFBW: k.putd(0.0); return true;
  case KEY_RFGAIN:
  case KEY_RFOPTS: k.putl(0); return true;
  default: return false;
  }
}

} // namespace qor::iom
