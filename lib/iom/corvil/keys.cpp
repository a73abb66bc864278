// The corvil module's keys: the tuner's frequency, bandwidth, gain and
// options, RF power, data rate, ADC limit and the DCS byte.
#include "iom/corvil/corvil.h"
#include "iom/keyargs.h"

namespace qor::iom {
namespace {

// Module state record: rate (double, MHz), tuner frequency, bandwidth and
// gain (doubles), options word, DCS byte.
constexpr int kRate = 0x08, kRfFreq = 0x18, kRfBw = 0x20, kRfGain = 0x28, kRfOpts = 0x30, kDcsbn = 0x3C;

} // namespace

bool corvil_set_key(const KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  const int side = k.side, key = k.key;
  switch (key) {
  case KEY_RFFREQ: case KEY_RFGAIN: case KEY_RFBW: {
    const double x = key == KEY_RFGAIN ? double(k.word()) : k.dbl();
    with_state(p, side, [&](int32_t* rec) {
      set_state_field(rec, key == KEY_RFFREQ ? kRfFreq : key == KEY_RFBW ? kRfBw : kRfGain, x);
      corvil_stv6111(p, side, rec);
    });
    return true;
  }
  case KEY_RFOPTS: {
    const int v = k.word();
    with_state(p, side, [&](int32_t* rec) { corvil_set_rfopts(p, side, rec, v); });
    return true;
  }
  case KEY_DCSBN: {
    const int v = k.word();
    with_state(p, side, [&](int32_t* rec) {
      set_state_field(rec, kDcsbn, uint8_t(v));
      corvil_dcs(p, side, rec);
    });
    return true;
  }
  default: return false;
  }
}

bool corvil_get_key(const KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  const int side = k.side, key = k.key;
  switch (key) {
  case KEY_RFFREQ: case KEY_RFBW: case KEY_RFGAIN: case KEY_RFATTN: case KEY_RFOPTS: case KEY_RFPWR: {
    int32_t* rec = iom_get_state(p, side);
    double d = 0.0;
    int32_t v = 0;
    if (key == KEY_RFPWR) v = rec ? corvil_rfpwr(p, side, rec) : -1;
    else if (key == KEY_RFATTN) v = 0;
    else if (rec == nullptr) d = -1.0, v = -1;
    else if (key == KEY_RFFREQ) d = state_field<double>(rec, kRfFreq);
    else if (key == KEY_RFBW) d = state_field<double>(rec, kRfBw);
    else if (key == KEY_RFGAIN) v = int32_t(state_field<double>(rec, kRfGain));
    else v = state_field<int32_t>(rec, kRfOpts);
    if (key == KEY_RFFREQ || key == KEY_RFBW) k.putd(d);
    else k.putl(v);
    return true;
  }
  case KEY_DRATE: {
    const int32_t* rec = iom_get_state(p, side);
    k.putd(rec ? state_field<double>(rec, kRate) * 1e6 : -1.0);
    return true;
  }
  case KEY_ADLM: k.putl(corvil_adclm(p, side, -1, iom_get_state(p, side))); return true;
  default: return false;
  }
}

} // namespace qor::iom
