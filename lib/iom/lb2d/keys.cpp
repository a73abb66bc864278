// The LB2D module's keys: RF frequency, gain, bandwidth, options,
// attenuation, power and the input corrections.
#include <cstring>

#include "iom/keyargs.h"
#include "iom/lb2d/lb2d.h"

namespace qor::iom {

bool lb2d_set_key(const KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  const int side = k.side;
  switch (k.key) {
  case KEY_RFFREQ: lb2d_set_freq(p, side, k.dbl()); return true;
  case KEY_RFGAIN: lb2d_set_gain(p, side, k.word()); return true;
  case KEY_RFBW: lb2d_set_bw(p, side, int(k.dbl() * 1e6)); return true;
  case KEY_RFOPTS: lb2d_set_opts(p, side, k.word()); return true;
  case KEY_RFATTN: lb2d_set_attn(p, side, k.word()); return true;
  // RFAIS carries four doubles (the card checked their bytes); RFCAIS clears them.
  case KEY_RFAIS: case KEY_RFCAIS: {
    double a[4] = {0, 0, 0, 0};
    if (k.key == KEY_RFAIS) std::memcpy(a, k.data, sizeof a);
    lb2d_set_ais(p, side, 3, a);
    return true;
  }
  default: return false;
  }
}

bool lb2d_get_key(const KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  const int side = k.side;
  switch (k.key) {
  case KEY_RFFREQ: k.putd(lb2d_get_freq(p, side)); return true;
  case KEY_RFGAIN: k.putl(lb2d_rd(p, side, 0x10000079, 1)); return true;
  case KEY_RFBW: k.putd(lb2d_rd(p, side, 0x10000070, 4) / 1e6); return true;
  case KEY_RFOPTS: k.putl(lb2d_get_opts(p, side)); return true;
  case KEY_RFATTN: k.putl(lb2d_rd(p, side, 0x10000078, 1)); return true;
  case KEY_RFPWR: k.putl(lb2d_get_rfpwr(p, side)); return true;
  default: return false;
  }
}

} // namespace qor::iom
