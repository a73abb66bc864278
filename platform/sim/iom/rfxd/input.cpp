/*
 * Works out the detector, AGC and min/max registers from one input power at the moment each is
 * read, so a changed power or gain shows at the next reading. The fitted callback runs the earlier
 * model first and then overwrites the registers it covers. For min/max it remembers what it last
 * wrote, to tell its own values from a midpoint set by someone else.
 */
#include "platform/sim/iom/rfxd/input.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "platform/sim/iom/rfxd/radio.h"

namespace qor::sim {

namespace {

constexpr int kRamLna = 0, kRamGain = 80;
constexpr int kDetector = 20, kMinMax = 32, kAgc = 56;

// The detector curve's points: dBm, code.
struct Point {
  double dbm, code;
};
// The powers must stay in falling order, since the search takes the first segment whose lower end
// is reached.
constexpr Point kCurve[] = {{10, 28181},  {0, 25289},   {-10, 22039}, {-20, 18706},
                            {-30, 14815}, {-40, 11700}, {-49, 10978}};

int16_t clamp16(double v) { return int16_t(std::clamp(std::lround(v), -32768L, 32767L)); }
int16_t word(const Rfxd& m, int reg) { return int16_t(uint16_t(m.regs[size_t(reg)] << 8 | m.regs[size_t(reg + 1)])); }

} // namespace

double RfxdInput::gain_db(const Rfxd& m) {
  const int lna = m.regs[Rfxd::kRamBase + kRamLna];
  // A gain word of 60 gives 12 dB of attenuation, so 65 dB in total with the LNA at 3.
  const int atten = 72 - word(m, Rfxd::kRamBase + kRamGain);
  return (lna == 3 ? 77 : 65) - atten;
}

double RfxdInput::level(const Rfxd& m) const {
  const double adc_dbm = dbm + gain_db(m) - 8.5;
  // Converts dBm to watts, then to volts: 10 dBm is 0.01 W, 0.707 V and a level of about 23170.
  const double volts = std::sqrt(50 * std::pow(10.0, (adc_dbm - 30) / 10));
  return volts * 32768;
}

int RfxdInput::detector_code() const {
  if (dbm >= kCurve[0].dbm) return int(kCurve[0].code);
  for (size_t i = 1; i < std::size(kCurve); ++i) {
    const Point& a = kCurve[i - 1];
    const Point& b = kCurve[i];
    // At -5 dBm this is 22039 + 3250 x 5 / 10 = 23664.
    if (dbm >= b.dbm) return int(std::lround(b.code + (a.code - b.code) * (dbm - b.dbm) / (a.dbm - b.dbm)));
  }
  return int(std::end(kCurve)[-1].code);
}

std::shared_ptr<RfxdInput> fit_rfxd_input(Rfxd& m) {
  auto in = std::make_shared<RfxdInput>();
  // The tracker's midpoints, taken again whenever the registers no longer
  // hold what the input last put there.
  struct Tracker {
    int16_t put[4] = {};
    bool have = false;
    double i = 0, q = 0;
  };
  auto t = std::make_shared<Tracker>();
  Rfxd* mod = &m;
  m.model = [in, t, mod, before = std::move(m.model)](int fn, int reg) {
    if (before) before(fn, reg);
    if (fn != 17) return;
    Rfxd& r = *mod;
    if (reg == kDetector || reg == kDetector + 1) {
      set_detector(r, uint16_t(in->detector_code()));
    } else if (reg == kAgc || reg == kAgc + 1) {
      r.set_agc(uint16_t(std::clamp(std::lround(in->level(r)), 0L, 65535L)));
    } else if (reg >= kMinMax && reg < kMinMax + 8) {
      int16_t now[4];
      for (int k = 0; k < 4; ++k) now[k] = word(r, kMinMax + 2 * k);
      // Averaging its own output again would lose the midpoint once a value is clamped: 1000 with
      // a swing of 40000 would come back as -0.5.
      if (!t->have || !std::equal(now, now + 4, t->put)) {
        t->i = (now[0] + now[1]) / 2.0;
        t->q = (now[2] + now[3]) / 2.0;
      }
      const double a = in->level(r);
      const int16_t v[4] = {clamp16(t->i + a), clamp16(t->i - a), clamp16(t->q + a), clamp16(t->q - a)};
      r.set_minmax(v[0], v[1], v[2], v[3]);
      std::copy(v, v + 4, t->put);
      t->have = true;
    }
  };
  return in;
}

} // namespace qor::sim
