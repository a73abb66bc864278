// The selvik module's keys: RF frequency, gain, attenuation and bandwidth,
// power, the module gain, ADC limit, network-time offset and temperature.
// Both sides share one state record, kept on side 1.
#include <cstdio>

#include "hw/modstate.h"
#include "iom/keyargs.h"
#include "iom/selvik/selvik.h"

namespace qor::iom {
namespace {

// The bandwidth key reads the ADC rate double.
using namespace hw::selvik_state;
constexpr int kRfBw = kAdcRate;

} // namespace

bool selvik_set_key(const KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  switch (k.key) {
  case KEY_GAIN:
    if (selvik_setkeyl(p, k.side, KEY_RFGAIN, k.word()) < 0) k.result = -1;
    return true;
  case KEY_RFFREQ: {
    // Port 1's block, tuned and written back; without one, refused.
    int32_t* st = selvik::state_of(p);
    if (st == nullptr) {
      std::printf("selvik RFFREQ: module port 1 has no state block\n");
      k.result = -1;
      return true;
    }
    if (selvik_set_freq(p, k.side, st, k.dbl()) < 0) k.result = -1;
    iom_set_state(p, 1);
    return true;
  }
  case KEY_RFGAIN:
  case KEY_RFATTN:
    if (selvik_setkeyl(p, k.side, k.key, k.word()) < 0) k.result = -1;
    return true;
  default: return false;
  }
}

bool selvik_get_key(const KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  const int side = k.side, key = k.key, port = k.port;
  switch (key) {
  case KEY_RFFREQ:
  case KEY_RFBW:
  case KEY_RFGAIN:
  case KEY_RFATTN:
  case KEY_RFOPTS:
  case KEY_RFPWR: {
    const int32_t* rec = selvik::state_of(p);
    if (key == KEY_RFOPTS) return put_rf(k, 0);
    if (rec == nullptr) return put_rf(k, -1);
    if (key == KEY_RFFREQ)
      return put_rf(k, state_field<double>(rec, kRfFreq + kFreqStride * (side - 1)) + xcvr_offset(p));
    if (key == KEY_RFGAIN)
      return put_rf(k, (port >= 1 && port <= 2) ? state_field<int32_t>(rec, kGain + 4 * (port - 1)) : -1);
    if (key == KEY_RFBW) return put_rf(k, state_field<double>(rec, kRfBw));
    if (key == KEY_RFATTN) return put_rf(k, state_field<int32_t>(rec, kAttn + 4 * (side - 1)));
    return put_rf(k, selvik_get_rfpwr(p, side));
  }
  case KEY_MGAIN: {
    const int32_t* rec = selvik::state_of(p);
    int32_t g = -1;
    if (rec && port >= 1 && port <= 2) g = state_field<int32_t>(rec, kGain + 4 * (port - 1));
    k.putl(g);
    return true;
  }
  case KEY_ADLM: k.putl(selvik::state_of(p) ? selvik_get_adclm(p, side) : -1); return true;
  case KEY_NTPOFF: k.putd(selvik_ntpoff(p, side)); return true;
  default: return false;
  }
}

// Only the first site's module reads its temperature.
bool selvik_temperature(QUBSTRUCT* p, int site, uint32_t* raw, double* deg) {
  if (site != 1) return false;
  const int v = selvik_get_temp(p, 1);
  return reading(v, (v - 17.272) / 1.1818, raw, deg);
}

} // namespace qor::iom
