// The corvil module's keys: the tuner's frequency, bandwidth, gain and
// options, RF power, data rate, ADC limit and the DCS byte.
#include <cstdio>

#include "hw/modstate.h"
#include "iom/corvil/corvil.h"
#include "iom/keyargs.h"

namespace qor::iom {
namespace {

using namespace hw::corvil_state;
constexpr int kRate = kSamprate;

} // namespace

bool corvil_set_key(const KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  const int side = k.side, key = k.key;
  if (key != KEY_RFFREQ && key != KEY_RFGAIN && key != KEY_RFBW && key != KEY_RFOPTS && key != KEY_DCSBN) return false;
  // Each works on the state record, written back afterwards: the tuner's
  // frequency, bandwidth and gain (doubles) go to its chip together.
  int32_t* rec = iom_get_state(p, side);
  if (rec == nullptr) {
    std::printf("corvil: no state block for port=%d, key=%d not set\n", side, key);
    k.result = -1;
    return true;
  }
  int r = 0;
  if (key == KEY_RFOPTS) {
    r = corvil_set_rfopts(p, side, rec, k.word());
  } else if (key == KEY_DCSBN) {
    set_state_field(rec, kDcsbn, uint8_t(k.word()));
    r = corvil_dcs(p, side, rec);
  } else {
    const double x = key == KEY_RFGAIN ? double(k.word()) : k.dbl();
    set_state_field(rec, key == KEY_RFFREQ ? kRfFreq : key == KEY_RFBW ? kRfBw : kRfGain, x);
    r = corvil_stv6111(p, side, rec);
  }
  if (r < 0) k.result = -1;
  iom_set_state(p, side);
  return true;
}

namespace {

// An RF key from the state record (none: -1).
bool read_rf(const KeyArgs& k, int32_t* rec) {
  if (k.key == KEY_RFPWR) return put_rf(k, rec ? corvil_rfpwr(k.p, k.side, rec) : -1);
  if (k.key == KEY_RFATTN) return put_rf(k, 0);
  if (rec == nullptr) return put_rf(k, -1);
  // The options are a word; frequency, bandwidth and gain doubles.
  if (k.key == KEY_RFOPTS) return put_rf(k, state_field<int32_t>(rec, kRfOpts));
  return put_rf(k, state_field<double>(rec, k.key == KEY_RFFREQ ? kRfFreq : k.key == KEY_RFBW ? kRfBw : kRfGain));
}

} // namespace

bool corvil_get_key(const KeyArgs& k) {
  if (rf_read_key(k.key)) return read_rf(k, iom_get_state(k.p, k.side));
  if (k.key == KEY_DRATE) {
    const int32_t* rec = iom_get_state(k.p, k.side);
    k.putd(rec ? state_field<double>(rec, kRate) * 1e6 : -1.0);
    return true;
  }
  if (k.key == KEY_ADLM) {
    k.putl(corvil_adclm(k.p, k.side, -1, iom_get_state(k.p, k.side)));
    return true;
  }
  return false;
}

} // namespace qor::iom
