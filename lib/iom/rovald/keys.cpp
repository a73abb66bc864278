// The rovald module's keys: RF frequency and gain, the module gain, the
// bandwidth (its rate), ADC limit and temperature.
#include "iom/keyargs.h"
#include "iom/rovald/rovald.h"

namespace qor::iom {

bool rovald_set_key(const KeyArgs& k) {
  switch (k.key) {
  case KEY_GAIN:
  case KEY_RFGAIN:
    if (rovald_set_gain(k.p, k.side, k.word()) < 0) k.result = -1;
    return true;
  case KEY_RFFREQ:
    if (rovald_set_freq(k.p, k.side, k.dbl()) < 0) k.result = -1;
    return true;
  default: return false;
  }
}

bool rovald_get_key(const KeyArgs& k) {
  switch (k.key) {
  case KEY_RFFREQ: k.putd(rovald_get_freq(k.p, k.side)); return true;
  case KEY_RFBW: k.putd(rovald_get_rate(k.p, k.side)); return true;
  case KEY_RFGAIN:
  case KEY_RFATTN:
  case KEY_RFOPTS:
  case KEY_RFPWR: k.putl(0); return true;
  case KEY_MGAIN: k.putl(rovald_get_gain(k.p, k.side)); return true;
  case KEY_ADLM: k.putl(rovald_get_adclm(k.p, k.side)); return true;
  default: return false;
  }
}

// Only the first site's module reads its temperature.
bool rovald_temperature(QUBSTRUCT* p, int site, uint32_t* raw, double* deg) {
  if (site != 1) return false;
  const int v = rovald_get_temp(p, 1);
  return reading(v, (v >> 4) * 0.0625, raw, deg);
}

} // namespace qor::iom
