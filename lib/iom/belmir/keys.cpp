// The belmir module's keys: RF frequency, gain, attenuation, options and
// bandwidth, power, the module gain, data rate, ADC limit, time offset,
// network-time offset, oscillator trim and temperature.
#include <cstdio>

#include "hw/modstate.h"
#include "iom/belmir/belmir.h"
#include "iom/keyargs.h"

namespace qor::iom {
namespace {

// The bandwidth key reads the DAC rate; the module gain is the VGA byte.
using namespace hw::belmir_state;
constexpr int kRate = kSamprate, kRfBw = kDacrate, kMgain = kVga;

} // namespace

bool belmir_set_key(const KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  const int side = k.side, key = k.key;
  if (key == KEY_TCXO) {
    if (set_vctcxo(p, side, k.dbl()) < 0) k.result = -1;
    return true;
  }
  if (key != KEY_GAIN && key != KEY_MGAIN && key != KEY_RFGAIN && key != KEY_RFATTN && key != KEY_RFFREQ &&
      key != KEY_RFOPTS && key != KEY_MTOFF)
    return false;
  // Each works on the state record, written back afterwards; a module
  // never set up has none, and the key fails. The gain of a port's set-up
  // is the RF gain; MGAIN the module's own.
  if (iom_get_state(p, side) == nullptr) {
    std::printf("No belmir state block on port=%d for key=%d\n", side, key);
    k.result = -1;
    return true;
  }
  // A setting the driver refuses fails the key.
  int r = 0;
  with_state(p, side, [&](int32_t* rec) {
    if (key == KEY_RFFREQ) r = belmir_setfreq(p, side, rec, k.dbl());
    else if (key == KEY_RFOPTS) r = belmir_set_rfopts(p, side, rec, k.word());
    else if (key == KEY_MTOFF) r = belmir_setmtoff(p, side, rec, k.dbl());
    else r = belmir_setgain(p, side, k.word(), key == KEY_GAIN ? KEY_RFGAIN : key, rec);
  });
  if (r < 0) k.result = -1;
  return true;
}

bool belmir_get_key(const KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  const int side = k.side, key = k.key;
  switch (key) {
  case KEY_RFFREQ:
  case KEY_RFBW:
  case KEY_RFGAIN:
  case KEY_RFATTN:
  case KEY_RFOPTS:
  case KEY_RFPWR: {
    int32_t* rec = iom_get_state(p, side);
    if (key == KEY_RFPWR) return put_rf(k, rec ? belmir_rfpwr(p, side, rec) : -1);
    if (key == KEY_RFOPTS) return put_rf(k, 0);
    if (rec == nullptr) return put_rf(k, -1);
    if (key == KEY_RFFREQ) return put_rf(k, state_field<double>(rec, kRfFreq) + xcvr_offset(p));
    if (key == KEY_RFGAIN) return put_rf(k, state_field<int32_t>(rec, kRfGain));
    if (key == KEY_RFBW) return put_rf(k, double(state_field<int64_t>(rec, kRfBw)) * 1e-6);
    return put_rf(k, p->xstate > 0 ? state_field<int32_t>(rec, kAttnX) : state_field<uint8_t>(rec, kAttn));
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
  return reading(v, v, raw, deg);
}

} // namespace qor::iom
