// The LB2D module's keys: RF frequency, gain, bandwidth, options,
// attenuation, power and the input corrections.
#include <cstdio>
#include <cstring>

#include "iom/keyargs.h"
#include "iom/lb2d/lb2d.h"

namespace qor::iom {

// A driver call that fails makes the key's result -1.
bool lb2d_set_key(const KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  const int side = k.side;
  auto failed = [&k](int r) {
    if (r < 0) k.result = -1;
    return true;
  };
  switch (k.key) {
  case KEY_RFFREQ: return failed(lb2d_set_freq(p, side, k.dbl()));
  // A refused gain or attenuation says so, as the set-up does.
  case KEY_RFGAIN:
    if (lb2d_set_gain(p, side, k.word()) < 0) {
      std::printf("Warning: RFGAIN out of range (0dB-75dB): %d\n", k.word());
      k.result = -1;
    }
    return true;
  case KEY_RFBW: return failed(lb2d_set_bw(p, side, lb2d::to_hz(k.dbl(), 1e6)));
  case KEY_RFOPTS: return failed(lb2d_set_opts(p, side, k.word()));
  case KEY_RFATTN:
    if (lb2d_set_attn(p, side, k.word()) < 0) {
      std::printf("LB2D Warning: Invalid RFATTN option value %i\n", k.word());
      k.result = -1;
    }
    return true;
  // RFAIS carries four doubles (the card checked their bytes); RFCAIS puts
  // back the identity (no correction).
  case KEY_RFAIS: {
    double a[4] = {0, 0, 0, 0};
    std::memcpy(a, k.data, sizeof a);
    return failed(lb2d_set_ais(p, side, 3, a));
  }
  case KEY_RFCAIS: return failed(lb2d_set_ais(p, side, 3, nullptr));
  default: return false;
  }
}

bool lb2d_get_key(const KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  const int side = k.side;
  // Gain, bandwidth (Hz) and attenuation are module registers.
  struct Reg {
    int key;
    int32_t reg;
    int bytes;
    double div;
  };
  static constexpr Reg kRegs[] = {
      {KEY_RFGAIN, 0x10000079, 1, 1.0}, {KEY_RFBW, 0x10000070, 4, 1e6}, {KEY_RFATTN, 0x10000078, 1, 1.0}};
  for (const Reg& r : kRegs)
    if (k.key == r.key) return put_rf(k, lb2d_rd(p, side, r.reg, r.bytes) / r.div);
  if (k.key == KEY_RFFREQ) return put_rf(k, lb2d_get_freq(p, side));
  if (k.key == KEY_RFOPTS) return put_rf(k, lb2d_get_opts(p, side));
  if (k.key == KEY_RFPWR) return put_rf(k, lb2d_get_rfpwr(p, side));
  return false;
}

} // namespace qor::iom
