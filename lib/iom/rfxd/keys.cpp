// The RF tuner module's keys: RF frequency, gain, bandwidth, options and
// power, and its AGC. Only the input module (its class code as given)
// answers them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "hw/classcodes.h"
#include "iom/keyargs.h"
#include "iom/rfxd/rfxd.h"

namespace qor::iom {
namespace {

bool input(const KeyArgs& k) { return k.p->mtype[k.side - 1] == hw::kRfxd; }

// A bandwidth in MHz as whole Hz, limited to the 32-bit word it is kept in;
// false (with a message) for a value that is not a number.
bool bw_hz(double mhz, int& hz) {
  if (std::isnan(mhz)) {
    std::printf("rfxd: bandwidth %f is not a number of MHz\n", mhz);
    return false;
  }
  const double v = std::clamp(mhz * 1e6, double(INT32_MIN), double(INT32_MAX));
  hz = int(v);
  return true;
}

} // namespace

// A call that fails (below 0) makes the key's result -1.
bool rfxd_set_key(const KeyArgs& k) {
  if (!input(k)) return false;
  QUBSTRUCT* p = k.p;
  const int side = k.side, key = k.key;
  int r = 0;
  if (key == KEY_RFFREQ) r = rfxd_set_freq(p, side, k.dbl());
  else if (key == KEY_RFGAIN) r = rfxd_set_gain(p, side, k.word());
  else if (key == KEY_RFBW) {
    int hz = 0;
    r = bw_hz(k.dbl(), hz) ? rfxd_set_bw(p, side, hz) : -1;
  } else if (key == KEY_RFOPTS) r = rfxd_set_opts(p, side, k.word());
  else if (key == KEY_AGCTC) r = rfxd_agc_update(p, side);
  else if (key == KEY_AGCCF) r = rfxd_agc_init(p, side, 0xFF, 0xFF);
  // Its input corrections are its own: nothing to set, nothing to say.
  else return key == KEY_RFAIS || key == KEY_RFCAIS;
  if (r < 0) k.result = -1;
  return true;
}

bool rfxd_get_key(const KeyArgs& k) {
  if (!input(k)) return false;
  QUBSTRUCT* p = k.p;
  const int side = k.side;
  switch (k.key) {
  case KEY_RFFREQ: k.putd(rfxd_get_freq(p, side)); return true;
  case KEY_RFGAIN: k.putl(rfxd_rdram_s(p, side, 0x50)); return true;
  case KEY_RFBW: k.putd(rfxd_rdram_i(p, side, 0x54) / 1e6); return true;
  case KEY_RFOPTS: k.putl(rfxd_rdram_i(p, side, 0x58)); return true;
  case KEY_RFPWR: k.putl(rfxd_get_rfpwr(p, side)); return true;
  case KEY_RFATTN: k.putl(0); return true;
  default: return false;
  }
}

} // namespace qor::iom
