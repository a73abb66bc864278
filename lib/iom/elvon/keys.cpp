// The elvon module's keys: RF frequency, the LNA (gain and options),
// attenuation, bandwidth and ADC limit, by the module channel of the key.
#include <cstdio>

#include "iom/elvon/cfg.h"
#include "iom/elvon/elvon.h"
#include "iom/keyargs.h"

namespace qor::iom {

// true means that the key is handled here, even when setting it failed; the failure goes into
// k.result as -1. For other keys the result is false and k.result is left alone.
bool elvon_set_key(const KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  const int p2 = module_channel(k);
  switch (k.key) {
  case KEY_RFFREQ: {
    const double f = k.dbl();
    std::printf("Setting ELVON port %d RFFREQ to %f (%lld)\n", p2, f, (long long)f);
    int64_t word = 0;
    if (!elvon::tune_ddc(p, p2, elvon_adc_mhz(p), f, &word)) k.result = -1;
    return true;
  }
  case KEY_RFGAIN:
    if (elvon_setlna(p, p2, k.word() != 0) < 0) k.result = -1;
    return true;
  case KEY_RFOPTS: {
    const int32_t v = k.word();
    std::printf("ELVON Setting RFOPTS = 0x%x\n", unsigned(v));
    // Only bit 4 counts: 0x10 or 0x1F turns the amplifier on, 0x0F turns it off.
    if (elvon_setlna(p, p2, (v & 0x10) != 0) < 0) k.result = -1;
    return true;
  }
  case KEY_RFATTN: {
    const int32_t v = k.word();
    std::printf("Setting ELVON port %d RFATTN to %d\n", p2, v);
    if (elvon_setattn(p, p2, v) < 0) k.result = -1;
    return true;
  }
  default: return false;
  }
}

// A failed reading is passed on as the value, -1 from elvon_getattn for example, and k.result is
// not touched.
bool elvon_get_key(const KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  switch (k.key) {
  case KEY_RFFREQ: k.putd(elvon_getfreq(p, module_channel(k))); return true;
  case KEY_RFGAIN:
    std::printf("Unhandled getkeyd=%d in elvonrx\n", k.key);
    k.putl(0);
    return true;
  case KEY_RFBW: k.putd(6000.0); return true;
  // The channel here is the card's mci when that is at least 1, else the key's port, and not
  // module_channel's.
  case KEY_RFATTN: k.putl(elvon_getattn(p, p->mci >= 1 ? p->mci : k.port)); return true;
  case KEY_RFOPTS:
  case KEY_RFPWR: k.putl(0); return true;
  case KEY_ADLM: k.putl(elvon_getadclm(p, module_channel(k))); return true;
  default: return false;
  }
}

} // namespace qor::iom
