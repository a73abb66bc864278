// The D2RF module's keys: RF frequency, attenuation and options; its
// bandwidth is fixed (a set is accepted and does nothing).
#include <cstdio>

#include "iom/d2rf/d2rf.h"
#include "iom/keyargs.h"

namespace qor::iom {

bool d2rf_set_key(const KeyArgs& k) {
  const int32_t v = k.word();
  if (k.key == KEY_RFFREQ) {
    d2rf_set_rffreq(k.p, k.side, k.dbl());
  } else if (k.key == KEY_RFATTN) {
    if (k.p->verbose == 3) std::printf("D2RF Set Attn\n");
    d2rf_set_tx_attn(k.p, k.side, v);
  } else if (k.key == KEY_RFOPTS) {
    if (v & 1) d2rf_set_opts(k.p, k.side, v);
  } else {
    return k.key == KEY_RFBW;
  }
  return true;
}

bool d2rf_get_key(const KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  const int side = k.side;
  switch (k.key) {
  case KEY_RFFREQ: k.putd(d2rf_get_freq(p, side)); return true;
  case KEY_RFOPTS: k.putl(d2rf_get_opts(p, side)); return true;
  case KEY_RFATTN: k.putl(d2rf_get_attn(p, side)); return true;
  case KEY_RFBW: k.putd(0.0); return true;
  case KEY_RFGAIN: case KEY_RFPWR: k.putl(0); return true;
  default: return false;
  }
}

} // namespace qor::iom
