// The belmir module's keys: RF frequency, gain, attenuation, options and
// bandwidth, power, the module gain, data rate, ADC limit, time offset,
// network-time offset, oscillator trim and temperature.
#include "iom/belmir/belmir.h"
#include "iom/keyargs.h"

namespace qor::iom {
namespace {

// Module state record: rate and bandwidth (64-bit, Hz), frequency
// (double), gain and extended attenuation words, time offset word,
// attenuation and module gain bytes.
constexpr int kRate = 0x08, kRfBw = 0x10, kRfFreq = 0x18, kRfGain = 0x20, kAttnX = 0x24, kMtoff = 0x2C, kAttn = 0x35,
              kMgain = 0x36;

} // namespace

bool belmir_set_key(const KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  const int side = k.side;
  switch (k.key) {
  case KEY_GAIN: {
    const int g = k.word();
    with_state(p, side, [&](int32_t* rec) { belmir_setgain(p, side, g, KEY_RFGAIN, rec); });
    return true;
  }
  case KEY_MGAIN: {
    const int v = k.word();
    with_state(p, side, [&](int32_t* rec) { belmir_setgain(p, side, v, KEY_MGAIN, rec); });
    return true;
  }
  case KEY_RFFREQ: {
    const double f = k.dbl();
    with_state(p, side, [&](int32_t* rec) { belmir_setfreq(p, side, rec, f); });
    return true;
  }
  case KEY_RFGAIN: case KEY_RFATTN: {
    const int v = k.word(), key = k.key;
    with_state(p, side, [&](int32_t* rec) { belmir_setgain(p, side, v, key, rec); });
    return true;
  }
  case KEY_RFOPTS: {
    const int v = k.word();
    with_state(p, side, [&](int32_t* rec) { belmir_set_rfopts(p, side, rec, v); });
    return true;
  }
  case KEY_MTOFF: {
    const double d = k.dbl();
    with_state(p, side, [&](int32_t* rec) { belmir_setmtoff(p, side, rec, d); });
    return true;
  }
  case KEY_TCXO: set_vctcxo(p, side, k.dbl()); return true;
  default: return false;
  }
}

bool belmir_get_key(const KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  const int side = k.side, key = k.key;
  switch (key) {
  case KEY_RFFREQ: case KEY_RFBW: case KEY_RFGAIN: case KEY_RFATTN: case KEY_RFOPTS: case KEY_RFPWR: {
    int32_t* rec = iom_get_state(p, side);
    double d = 0.0;
    int32_t v = 0;
    if (key == KEY_RFPWR) v = rec ? belmir_rfpwr(p, side, rec) : -1;
    else if (key == KEY_RFOPTS) v = 0;
    else if (rec == nullptr) d = -1.0, v = -1;
    else if (key == KEY_RFFREQ) d = state_field<double>(rec, kRfFreq) + xcvr_offset(p);
    else if (key == KEY_RFGAIN) v = state_field<int32_t>(rec, kRfGain);
    else if (key == KEY_RFBW) d = double(state_field<int64_t>(rec, kRfBw)) * 1e-6;
    else v = p->xstate > 0 ? state_field<int32_t>(rec, kAttnX) : state_field<uint8_t>(rec, kAttn);
    if (key == KEY_RFFREQ || key == KEY_RFBW) k.putd(d);
    else k.putl(v);
    return true;
  }
  case KEY_MGAIN: {
    const int32_t* rec = iom_get_state(p, side);
    k.putl(rec ? state_field<uint8_t>(rec, kMgain) : -1);
    return true;
  }
  case KEY_DRATE: {
    const int32_t* rec = iom_get_state(p, side);
    k.putd(rec ? double(state_field<int64_t>(rec, kRate)) : -1.0);
    return true;
  }
  case KEY_ADLM: {
    int32_t* rec = iom_get_state(p, side);
    k.putl(rec ? belmir_adclm(p, side, -1, rec) : -1);
    return true;
  }
  case KEY_NTPOFF: k.putd(belmir_ntpoff(p, side)); return true;
  case KEY_MTOFF: {
    const int32_t* rec = iom_get_state(p, side);
    k.putd(rec ? double(state_field<int32_t>(rec, kMtoff)) : -1.0);
    return true;
  }
  default: return false;
  }
}

bool belmir_temperature(QUBSTRUCT* p, int site, uint32_t* raw, double* deg) {
  int v = uint8_t(belmir_rdtemp(p, site));
  if (v > 50) v = (v - 50) / 3 + 50;
  *raw = uint32_t(v);
  *deg = v;
  return true;
}

} // namespace qor::iom
