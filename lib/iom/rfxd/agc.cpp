// The RF tuner module's DC-offset calibrations (DAC channel 5 trims I,
// channel 4 trims Q, judged by the min/max tracker) and its AGC, which the
// host runs one step at a time. Traces go to standard error with verbose
// bit 2; the intersection prints its measurements to standard output.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "iom/rfxd/radio.h"
#include "iom/rfxd/regs.h"
#include "iom/rfxd/rfxd.h"
#include "iom/rfxd/rfxd_radio.h"

namespace {

namespace tables = qor::iom::rfxd;
using qor::iom::rfxd::trace;

constexpr int kAgcA = 54, kAgcB = 55;
constexpr int kRamGain = 80, kRamSavedPwr = 82, kRamAgcOn = 92;
constexpr int kChanQ = 4, kChanI = 5;

struct Tracker {
  int imax = 0, imin = 0, qmax = 0, qmin = 0;
};
Tracker tracker(QUBSTRUCT* p, int port) {
  Tracker t;
  minmax_get(p, port, &t.imax, &t.imin, &t.qmax, &t.qmin);
  return t;
}

// Both trims to their voltages, Q first: each channel is set or refused on
// its own (a voltage the DAC cannot take leaves that channel as it was).
void trims(QUBSTRUCT* p, int port, double q, double i) {
  const int chan[2] = {kChanQ, kChanI};
  const double volts[2] = {q, i};
  for (int k = 0; k < 2; ++k)
    if (dac_setchan(p, port, chan[k], volts[k]) != 0)
      std::printf("rfxd: DC offset trim %f V refused, channel %d kept\n", volts[k], chan[k]);
}

struct Point {
  int i0, i3, q0, q3;
  double si, sq;
};
Point measure(QUBSTRUCT* p, int port, int gain) {
  Point m{};
  off_setup(p, port, gain, 500, &m.i0, &m.q0, 0.0);
  off_setup(p, port, gain, 500, &m.i3, &m.q3, 3.0);
  m.si = (m.i3 - m.i0) / 3.0;
  m.sq = (m.q3 - m.q0) / 3.0;
  return m;
}

} // namespace

extern "C" {

int radcal(QUBSTRUCT* p, int port) {
  const uint8_t keep = p->verbose;
  p->verbose = 0;
  double i = 1.65, q = 1.65, step = 0.825;
  for (int round = 0; round < 9; ++round) {
    dac_setchan(p, port, kChanQ, q);
    dac_setchan(p, port, kChanI, i);
    rfxd_delay(p, port, 100);
    // The reset comes after the new trims have settled, so the extremes read below belong to this
    // round alone.
    minmax_reset(p, port);
    rfxd_delay(p, port, 10000);
    const Tracker t = tracker(p, port);
    i += t.imax + t.imin < 2 ? step : -step;
    q += t.qmax + t.qmin < 2 ? -step : step;
    step /= 2;
  }
  p->verbose = keep;
  trace(p, "DCCAL: qdac: %f idac: %f\n", q, i);
  return 0;
}

// Returns each channel's midpoint, skipping a null pointer. Gain and trims stay as set here, so
// the caller has to restore them.
int off_setup(QUBSTRUCT* p, int port, int gain, int settle_us, int* i_mid, int* q_mid, double volts) {
  rfxd_set_gain(p, port, gain);
  trims(p, port, volts, volts);
  minmax_reset(p, port);
  rfxd_delay(p, port, settle_us);
  const Tracker t = tracker(p, port);
  if (i_mid) *i_mid = (t.imax + t.imin) / 2;
  if (q_mid) *q_mid = (t.qmax + t.qmin) / 2;
  return 0;
}

int dc_offset_intersect(QUBSTRUCT* p, int port) {
  const int gain = rfxd_rdram_s(p, port, kRamGain);
  const Point a = measure(p, port, 54);
  std::printf("gain1: %d %d %d %f %d %d %f\n", 54, a.i0, a.i3, a.si, a.q0, a.q3, a.sq);
  const Point b = measure(p, port, 18);
  std::printf("gain2: %d %d %d %f %d %d %f\n", 18, b.i0, b.i3, b.si, b.q0, b.q3, b.sq);
  // Each gain gives a line, midpoint = i0 + si * volts, and the trim wanted is where both lines
  // cross. With a at -300 and 200 per volt, b at -30 and 20 per volt, xi = 270 / 180 = 1.5 V,
  // where both midpoints are 0.
  const double xi = (b.i0 - a.i0) / (a.si - b.si), xq = (b.q0 - a.q0) / (a.sq - b.sq);
  std::printf("xI %f xQ %f\n", xi, xq);
  trims(p, port, xq, xi);
  rfxd_set_gain(p, port, gain);
  return 0;
}

int rfxd_agc_init(QUBSTRUCT* p, int port, int a, int b) {
  rfxd_mwr(p, port, kAgcA, a);
  rfxd_mwr(p, port, kAgcB, b);
  agc_set_saved_pwr(p, port, -200);
  agc_reset(p, port);
  minmax_reset(p, port);
  return 0;
}

int rfxd_agc_set(QUBSTRUCT* p, int port, int on) { return rfxd_wrram_c(p, port, kRamAgcOn, on); }

int agc_set_saved_pwr(QUBSTRUCT* p, int port, int dbm) { return rfxd_wrram_s(p, port, kRamSavedPwr, dbm); }

int agc_set_gain(QUBSTRUCT* p, int port, int gain) {
  if (gain < 0 || gain > 90) return -1;
  const tables::AgcRow& row = tables::agc_gain_row(gain / 6);
  // Gains share a row in groups of six (54 to 59 give row 9); -2 means that row is already in
  // force and nothing was written.
  if (agc_get_lna(p, port) == row.lna && agc_get_attn(p, port) == row.atten) return -2;
  radlna_noupdate(p, port, row.lna);
  return rfxd_set_gain(p, port, 72 - row.atten);
}

int radagcv(QUBSTRUCT* p, int port, int level) {
  int step = 0;
  if (level > 8192) step = -6;
  else if (level < 2048) step = 6;
  else {
    trace(p, "RADAGCV- no change\n");
    return 0;
  }
  agc_set_gain(p, port, agc_get_gain(p, port) + 6 + step);
  return 0;
}

int rfxd_agc_update(QUBSTRUCT* p, int port) {
  const int on = rfxd_rdram_c(p, port, kRamAgcOn);
  const Tracker t = tracker(p, port);
  const int iavg = (t.imax + t.imin) / 2, qavg = (t.qmax + t.qmin) / 2;
  const int level = std::max(t.imax - t.imin, t.qmax - t.qmin) / 2;
  int adc = agc_read(p, port);
  if (adc < std::max(std::abs(iavg), std::abs(qavg))) {
    trace(p, "SET_AGC- Using vpp for ADC reading, ADC: %d, VPP: %d\n", adc, level);
    adc = level;
  }
  agc_convert(p, port, adc);
  if (on) radagcv(p, port, level);
  else trace(p, "AGC DISABLED\n");
  agc_reset(p, port);
  trace(p, "IMAX: %d IMIN: %d QMAX: %d QMIN: %d\n", t.imax, t.imin, t.qmax, t.qmin);
  minmax_reset(p, port);
  return 0;
}

int radagcp(QUBSTRUCT* p, int port, int dbm) {
  const int saved = int16_t(uint16_t(rfxd_rdram_s(p, port, kRamSavedPwr)));
  // Compares with the last power acted on, not the last one seen, so slow drift adds up until it
  // exceeds 8. Widening to 64 bits keeps the subtraction from overflowing.
  if (std::llabs(int64_t(dbm) - saved) <= 8) return -1;
  int atten = 72, lna = 4;
  for (int r = 0; r < tables::kAgcRows; ++r) {
    const tables::AgcRow& row = tables::agc_power_row(r);
    // The last row whose threshold lies above dbm wins, so table order matters; with no match,
    // attenuation 72 gives gain 0.
    if (dbm < row.threshold) atten = row.atten, lna = row.lna;
  }
  const int old_gain = agc_get_gain(p, port);
  agc_set_saved_pwr(p, port, dbm);
  radlna_noupdate(p, port, lna);
  rfxd_set_gain(p, port, 72 - atten);
  const int new_gain = agc_get_gain(p, port);
  trace(p, "RADAGCP- Prev_pwr %d pwr: %d attn: %d lna: %d old_gain: %d new_gain: %d\n", saved, dbm, atten, lna,
        old_gain, new_gain);
  return new_gain;
}

} // extern "C"
