// The RF transceiver's calibrations and the bandwidth change, inside the
// caller's command-module session.
#include "iom/d2rf/cal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "device/cardport.h"
#include "iom/d2rf/chip.h"
#include "iom/d2rf/d2rf.h"
#include "iom/d2rf/tables.h"

namespace qor::iom::d2rf {
namespace {

constexpr int kCalReg = 0x016; // calibration control: a bit per calibration, clear when done
constexpr int kRxFilterBit = 0x80, kTxFilterBit = 0x40, kRxQuadBit = 0x20, kTxQuadBit = 0x10, kRfDcBit = 0x02,
              kBbDcBit = 0x01;
constexpr int kPolls = 501;        // polls of a calibration wait
constexpr int kTxQuadPolls = 1001; // polls of one transmit quadrature attempt
// With kPolls reads these bound the waits, not counting the reads, to about 1 s for a DC
// calibration, 12.5 s for receive quadrature and 50 ms for the receive filter.
constexpr int kDcPollUs = 2000, kRxQuadPollUs = 25000, kRxFilterPollUs = 100;

// A calibration started by its bit of register 0x016 and waited for until
// the bit clears: up to kPolls reads (with the read mask), each after
// `delay` µs; the lines it traces at verbosity 3 (either may be null).
struct Wait {
  int bit;
  int delay;
  // Must include the calibration's bit, or the first read would look like completion.
  int mask;
  // Both lines are used as printf formats: this one must hold a single unsigned conversion, the
  // next a single int one.
  const char* lock_line;  // each poll, with the value read
  const char* count_line; // each poll that is not done, counting down
  bool show_bit = false;  // the lock line shows the calibration's bit only
};
// True when done; the last value read in *last.
bool cal_wait(module_obj* o, const Wait& w, int32_t* last = nullptr) {
  // Writing the bit starts the calibration, so callers must have set its parameters before.
  wr(o, kCalReg, w.bit);
  int32_t v = 0;
  bool done = false;
  // Counts from 500 down to 0, which makes 501 reads. Each delay comes before its read, giving the
  // chip time to work before the first look.
  for (int n = kPolls - 1; n >= 0 && !done; --n) {
    cmdcfg_delay(o, w.delay);
    v = rd1(o, kCalReg, w.mask);
    done = !(v & w.bit);
    if (traces(o) && w.lock_line) std::printf(w.lock_line, unsigned(w.show_bit ? v & w.bit : v));
    if (!done && traces(o) && w.count_line) std::printf(w.count_line, n);
  }
  if (last) *last = v;
  return done;
}

// Gives 0 for anything that is not a positive 32-bit result, including a NaN or a division by
// zero. A receive divider of 0 written from this is later refused by adc_bytes.
uint32_t ceil_div(double num, double den) {
  const double q = std::ceil(num / den);
  return q > 0 && q < 4294967295.0 ? uint32_t(q) : 0;
}

// The start of a transmit quadrature calibration: the calibration words
// cleared, the state registers read (their answers dropped) and the gain
// index of the LO's band set.
void quad_start(module_obj* o, double lo_mhz) {
  wr(o, 0x0B2, 0x00);
  wr(o, 0x0B3, 0x00);
  ctl(o, kPartState, 0, kOpRegRead, 0, 0, -1);
  ctl(o, kPartState, 0, kOpRegRead, 1, 0, -1);
  answers(o, 2);
  wr(o, 0x0AA, quad_gain_index(quad_band(lo_mhz)));
}

// One transmit quadrature attempt: its own words for 0x0A3, 0x0A1 (twice)
// and 0x0A0, 0x0AD written or not, the thresholds and attenuation, the start.
struct QuadWords {
  // The two 0x0A1 words of an attempt differ in bit 2, set first and then cleared: 0x7F then 0x7B,
  // or 0x64 then 0x60.
  int a3, a1_first, a1_then, a0;
  bool with_ad;
};
void quad_attempt(module_obj* o, const QuadWords& q, int t1, int t2, int att) {
  wr(o, 0x0A2, 0x7F);
  wr(o, 0x0A3, q.a3 & 0xFF);
  wr(o, 0x0A1, q.a1_first);
  wr(o, 0x0A1, q.a1_then);
  wr(o, 0x0A0, q.a0 & 0xFF);
  wr(o, 0x0A4, 0xF0);
  if (q.with_ad) wr(o, 0x0AD, 0x0F);
  wrs(o, {{0x0A9, 0xFE}, {0x0A5, t1 & 0xFF}, {0x0A6, t2 & 0xFF}, {0x0AE, 0x18}, {0x0AC, att & 0xFF}, {0x0AB, 0x00}});
  // The start bit goes last because the attempt runs on the words above. The caller does the
  // waiting and reads the status.
  wr(o, kCalReg, kTxQuadBit);
}

} // namespace

// The divider is rounded up and limited to the 9 bits its registers take. For 5500000 and a PLL at
// 960 MHz it is 960000000 / (550 * 126906) = 13.75, so 14, with mhz = 5 and frac = 64. The last
// limit matters just below a whole MHz, where rounding would give 128.
RxFilterCodes rx_filter_codes(int half_bw, double bbpll) {
  const uint32_t c = uint32_t(std::clamp(half_bw, 200000, 28000000));
  const double e = double(c / 10000) * 126906.0;
  return {std::min(ceil_div(bbpll, e), 511u), c / 1000000, std::min((c % 1000000 * 128 + 500000) / 1000000, 127u)};
}

uint32_t tx_filter_divider(int half_bw, double bbpll) {
  const uint32_t c = uint32_t(std::clamp(half_bw, 625000, 32000000));
  // For 10000000 and a PLL at 960 MHz this is 960000000 / 145036000 = 6.6, so 7.
  return ceil_div(bbpll, double(c / 10000) * 145036.0);
}

uint32_t tia_cap(uint32_t r1, uint32_t r2, uint32_t r3) {
  // The 64 bits are needed: 8-bit readings at their largest make a product of about 5.57e9 before
  // the division. Readings 10, 4 and 2 give 1780 * 2 * 18300 / 6250 = 10423.
  return uint32_t((uint64_t(r1) * 160 + 140 + uint64_t(r2) * 10) * (r3 & 7) * 18300 / 6250);
}

TiaCodes tia_codes(int half_bw, uint32_t cap) {
  TiaCodes t{};
  t.sel = half_bw <= 3000000 ? 0xE0 : half_bw <= 10000000 ? 0x60 : 0x20;
  // Small values go to k1 in steps of 40, larger ones to k2 in steps of 320. At 2920 k1 is 63, so
  // the fixed 0x40 of the other branch never overlaps. A cap of 10423 gives k2 = 31; up to 380 the
  // test avoids an unsigned wrap.
  if (cap < 2921) {
    t.k1 = cap > 380 ? (cap - 380) / 40 : 0;
    t.k2 = 0;
  } else {
    t.k2 = std::min((cap - 240) / 320, 127u);
    t.k1 = 0x40;
  }
  return t;
}

TxFilter2Codes tx_filter2_codes(int half_bw) {
  // The lower clamp guarantees a fit: at 530000 a scale of 8 gives 75 - 12 = 63, the largest value
  // allowed.
  const uint32_t b = uint32_t(std::clamp(half_bw, 530000, 20000000));
  uint32_t value = 63, s = 8;
  // The smallest scale whose value fits 6 bits wins. For 10000000 a scale of 1 already does: e =
  // 15708000, the rounded quotient is 32 and the value 20. A larger scale is tried only after a
  // value of 64 or more, so the subtraction cannot go below zero.
  for (uint32_t scale : {1u, 2u, 4u, 8u}) {
    const uint32_t e = b / 10000 * scale * 15708;
    const uint32_t v = (500000000 + e / 2) / e - 12;
    if (v < 64) {
      value = v;
      s = scale;
      break;
    }
  }
  const uint32_t sel = b <= 4500000 ? 0x59 : 0x56 + (b > 12000000 ? 1 : 0);
  const uint32_t code = s == 1 ? 12 : s == 2 ? 4 : s == 4 ? 3 : 1;
  return {sel, code, value};
}

// Pure calculation from the PLL rate B and the ADC clock a, both in Hz, and the registers read
// back. On false, why holds the reason and d is left as it was.
bool adc_bytes(uint64_t B, uint64_t a, const AdcReads& in, std::array<uint8_t, 40>& d, std::string& why) {
  // Below 500 the divisor (a + 500) / 1000 used for inv_clk would be 0.
  if (a < 500) {
    why = "ADC clock below 500 Hz";
    return false;
  }
  const uint64_t divider = uint64_t(in.t1 & 1) * 256 + in.t0;
  if (divider == 0) {
    why = "RX filter divider is 0";
    return false;
  }
  const uint64_t k = (uint64_t(in.r1) * 160 + 140 + uint64_t(in.r2) * 10) * in.r3;
  if (k == 0) {
    why = "TIA product is 0";
    return false;
  }
  // The bandwidth is recovered from the divider really in the chip, not from the one asked for. A
  // request of 10 MHz at a 960 MHz PLL gives divider 8, which comes back as 9455817.
  const uint64_t bw = std::clamp<uint64_t>(B * 10000 / (divider * 126906), 200000, 28000000);
  // The figure is worked out in 128 bits, a mend of an overflow: from 18 MHz
  // up the product ((bw x 10 - 180000000) / 1000000 + 1000) x k x bw x
  // 160975 passes 64 bits, and a 64-bit product would wrap (12 of the 40
  // bytes would differ). It must come out a non-zero 32-bit value.
  using u128 = unsigned __int128;
  // From 18 MHz up the result grows by 1% per MHz: at 20 MHz the factor is 1020 / 1000.
  const u128 rc = bw < 18000000 ? u128(bw) * k * 160975 / 1000000000
                                : u128((bw * 10 - 180000000) / 1000000 + 1000) * k * bw * 160975 / 1000 / 1000000000;
  // Zero would be a divisor for several bytes below, and the square root takes 32 bits.
  if (rc == 0 || rc > 0xFFFFFFFFu) {
    why = "RX filter RC out of range";
    return false;
  }
  const uint64_t inv_rc = uint64_t(rc);
  const uint64_t sq = int_sqrt(uint32_t(inv_rc));
  // 640000000 over the clock in kHz, rounded: a 320 MHz clock gives 2000. The next line turns it
  // into a factor in thousandths, 1000 at that clock and 1020 at 80 MHz.
  const uint64_t inv_clk = ((a + 500) / 2000 + 640000000) / ((a + 500) / 1000);
  const uint64_t t = (std::max<uint64_t>(1000, (inv_clk + 2) / 4) * 20 + 980500) / 1000;
  // The clock over 640, rounded: 320 MHz gives 500000. The roots below then give sm = 707, and sm4
  // reaches its cap of 1000.
  const uint64_t m = (a + 320) / 640;
  const uint64_t sm = int_sqrt(uint32_t(std::min<uint64_t>(m, 0xFFFFFFFFu)));
  const uint64_t sm4 = std::min<uint64_t>(1000, int_sqrt(uint32_t(std::min<uint64_t>(4 * m, 0xFFFFFFFFu))));
  auto lim = [](uint64_t v, uint64_t hi) { return uint8_t(std::min(v, hi)); };

  // Bytes not set below stay 0, the last two among them.
  d.fill(0);
  d[3] = d[4] = 0x24;
  const uint64_t F = a < 80000000 ? 1000 : 1585;
  d[7] = lim((F * sq * sm4 * 8 - 50000000) / 100000000, 124);
  // Later bytes are built from earlier ones after their limits apply, so the order of these lines
  // matters: d[9] is 80% of this one, and 100 gives 80.
  d[10] = lim((sq * sm4 * 77 - 500000) / 1000000, 127);
  d[9] = lim(uint64_t(d[10]) * 800 / 1000, 127);
  d[8] = lim(((d[7] * inv_clk * 20) / 80 * 1000 + inv_rc / 2) / inv_rc, 255);
  d[11] = lim((inv_clk * 20 * d[10] * 1000 + inv_rc / 2) / (inv_rc * 77), 255);
  d[12] = lim((sq * sm4 * 80 - 500000) / 1000000, 127);
  d[13] = lim((d[12] * inv_clk * 250 - 3 * (inv_rc / 2)) / inv_rc, 255);
  // The inner division is whole, so this is 0 for clocks above about 64 MHz and 21 at 40 MHz.
  d[14] = uint8_t(21 * (inv_clk / 10000));
  d[15] = lim((uint64_t(d[7]) * 1025 + 500) / 1000, 127);
  d[16] = lim(d[15] * t / 1000, 127);
  d[17] = d[15];
  d[18] = lim((uint64_t(d[10]) * 975 + 500) / 1000, 127);
  d[19] = lim(d[18] * t / 1000, 127);
  d[20] = d[18];
  d[21] = lim((uint64_t(d[12]) * 975 + 500) / 1000, 127);
  d[22] = lim(d[21] * t / 1000, 127);
  d[23] = d[21];
  d[24] = 0x2E;
  // Bit 7 plus a number of at most 63: with m = 500000 it is 31 + 128 = 159.
  d[25] = uint8_t(std::min<uint64_t>(63000, (63 * m + 500) / 1000) / 1000 + 128);
  d[26] = lim(((inv_clk * 80) / 1000 + 920) * ((63 * m) / 1000000) / 1000, 63);
  d[27] = lim(sm * 32 / 1000, 63);
  d[28] = d[25];
  d[29] = d[26];
  d[30] = d[27];
  d[31] = d[25];
  d[32] = d[26];
  d[33] = lim(sm * 63 / 1000, 63);
  d[34] = lim(sm * 64 / 1000, 127);
  d[35] = d[36] = 0x40;
  d[37] = 0x2C;
  return true;
}

// The ADC comes last because adc_setup reads back the divider the receive filter step wrote and
// the same three registers tia_cal uses. Both bandwidths are halves, in Hz.
void tune_baseband(module_obj* o, int half_rx, int half_tx, double bbpll) {
  bb_rx_analog_filter_cal(o, half_rx, bbpll);
  bb_tx_analog_filter_cal(o, half_tx, bbpll);
  tia_cal(o, half_rx);
  bb_tx_filter2_cal(o, half_tx);
  const int d = rd1(o, 0x00A, 0x07);
  // The divider code is a power of two: 2 with a PLL at 960 MHz gives an ADC clock of 240 MHz.
  adc_setup(o, bbpll, bbpll / double(1 << d));
}

int quad_band(double lo_mhz) { return lo_mhz < 1300 ? 0 : lo_mhz < 4000 ? 1 : 2; }

// Finds the first row of the band's gain table whose second byte has 0x20 in its low six bits. The
// row number is what register 0x0AA gets, so reordering the table changes the calibration; with no
// match it is 0.
int quad_gain_index(int band) {
  const auto& entries = full_gain_table[size_t(std::clamp(band, 0, kGainBands - 1))];
  const auto it =
      std::find_if(entries.begin(), entries.end(), [](const GainEntry& e) { return (e[1] & 0x3F) == 0x20; });
  return it == entries.end() ? 0 : int(it - entries.begin());
}

} // namespace qor::iom::d2rf

using namespace qor::iom::d2rf;

extern "C" {

int bb_rx_analog_filter_cal(module_obj* o, int h, double B) {
  const RxFilterCodes c = rx_filter_codes(h, B);
  wr(o, 0x1F8, int(c.divider & 0xFF));
  wr(o, 0x1F9, int(c.divider >> 8 & 1), 0x01);
  wrs(o, {{0x1FB, int(c.mhz)}, {0x1FC, int(c.frac)}, {0x1D5, 0x3F}, {0x1C0, 0x03}, {0x1E2, 0x02}, {0x1E3, 0x02}});
  // The chip's tune is waited for at most kPolls reads, not without end.
  int32_t v = 0;
  const bool done = cal_wait(o, {kRxFilterBit, kRxFilterPollUs, kRxFilterBit, nullptr, nullptr}, &v);
  if (traces(o)) std::printf("RX BB FILTER CAL: 0x%x, cnt=%d\n", unsigned(v), 0);
  if (!done) std::printf("ERROR: RX BB FILTER CAL FAILED TO COMPLETE!!\n");
  // Written after a timeout too, so the registers changed for the tune are put to their closing
  // values before -1 is returned.
  wrs(o, {{0x1E2, 0x03}, {0x1E3, 0x03}});
  return done ? 0 : -1;
}

int bb_tx_analog_filter_cal(module_obj* o, int h, double B) {
  const uint32_t divider = tx_filter_divider(h, B);
  wr(o, 0x0D6, int(divider & 0xFF));
  wr(o, 0x0D7, int(divider >> 8 & 1), 0x01);
  wr(o, 0x0CA, 0x22);
  wr(o, kCalReg, kTxFilterBit);
  // This tune gets a fixed 1000 µs instead of a polled wait, and the bit read afterwards is only
  // traced.
  cmdcfg_delay(o, 1000);
  const int32_t v = rd1(o, kCalReg, kTxFilterBit);
  if (traces(o)) std::printf("TX BB FILTER CAL: 0x%x\n", unsigned(v));
  wr(o, 0x0CA, 0x26);
  return 0;
}

int tia_cal(module_obj* o, int h) {
  const auto r = rd(o, {{0x1EB, 0xFF}, {0x1EC, 0xFF}, {0x1E6, 0xFF}});
  const uint32_t cap = tia_cap(uint32_t(r[0]), uint32_t(r[1]), uint32_t(r[2]));
  if (cap <= 380) std::printf("WARNING: TIA capacitance %u too small, k1 set to 0\n", cap);
  const TiaCodes t = tia_codes(h, cap);
  wrs(o, {{0x1DB, int(t.sel)}, {0x1DC, int(t.k1)}, {0x1DD, int(t.k2)}, {0x1DE, int(t.k1)}, {0x1DF, int(t.k2)}});
  return 0;
}

int bb_tx_filter2_cal(module_obj* o, int h) {
  const TxFilter2Codes t = tx_filter2_codes(h);
  wrs(o, {{0x0D0, int(t.sel)}, {0x0D1, int(t.scale)}, {0x0D2, int(t.value)}});
  return 0;
}

int adc_setup(module_obj* o, double B, double a) {
  // The negated comparisons also catch a NaN. The upper limits keep the conversions to integers
  // valid and B * 10000 within 64 bits.
  if (!(a >= 500) || !(B >= 0) || B > 1e15 || a > 1e15) {
    std::printf("ERROR: ADC SETUP: invalid BBPLL %f Hz or ADC clock %f Hz; ADC not configured\n", B, a);
    return -1;
  }
  wr(o, 0x226, 0xFF);
  cmdcfg_delay(o, 500);
  wr(o, 0x226, 0x00);
  const auto r = rd(o, {{0x1EB, 0xFF}, {0x1EC, 0xFF}, {0x1E6, 0xFF}, {0x1F8, 0xFF}, {0x1F9, 0x01}});
  std::array<uint8_t, 40> d{};
  std::string why;
  // The whole table is worked out before its first byte is written, so a refusal writes none of
  // it.
  if (!adc_bytes(uint64_t(B), uint64_t(a),
                 {uint32_t(r[0]), uint32_t(r[1]), uint32_t(r[2]), uint32_t(r[3]), uint32_t(r[4])}, d, why)) {
    std::printf("ERROR: ADC SETUP: %s; ADC not configured\n", why.c_str());
    return -1;
  }
  // The 40 bytes run to 0x227 and so cover 0x226 again, whose byte is 0, the value it was left at
  // above.
  for (int i = 0; i < 40; ++i) wr(o, 0x200 + i, d[size_t(i)]);
  return 0;
}

// The baseband calibration must finish before the RF one starts; if it fails, the RF one is not
// tried.
int d2rf_dc_cal(module_obj* o) {
  if (!cal_wait(o, {kBbDcBit, kDcPollUs, 0xFF, "BB DC CAL LOCK: 0x%x\n", "BB DC Locking Count = %d\n"})) {
    std::printf("ERROR: BB DC CAL FAILED TO LOCK!!\n");
    return -1;
  }
  wrs(o, {{0x185, 0x20}, {0x186, 0x32}, {0x187, 0x24}, {0x188, 0x05}});
  if (d2rf_rfdc_wait(o) < 0) return -1;
  wr(o, 0x077, 0x00);
  return 0;
}

// Starts the RF DC calibration as well as waiting for it, because cal_wait writes the bit.
int d2rf_rfdc_wait(module_obj* o) {
  if (cal_wait(o, {kRfDcBit, kDcPollUs, 0xFF, "RF DC CAL LOCK: 0x%x\n", "RF DC Locking Count = %d\n"})) return 0;
  std::printf("ERROR: RF VCO FAILED TO LOCK!!\n");
  return -1;
}

int d2rf_rx_quad_cal(module_obj* o) {
  if (cal_wait(o, {kRxQuadBit, kRxQuadPollUs, 0xFF, "RX QUAD CAL : 0x%x\n", "RX QUAD CAL Locking Count = %d\n", true}))
    return 0;
  std::printf("ERROR: RX QUAD FAILED TO LOCK!!\n");
  return -1;
}

// Searches for a phase offset and threshold at which the wanted status bit sets: bit 0 for the
// image pass, bit 1 for the other. Offsets run from 10 or 15 to 24 for each threshold from 1 to
// 15, and the whole sweep is made up to three times. The outcome is printed and the result is 0
// either way.
int d2rf_tx_quad_cal2(module_obj* o, int att, int image, double lo) {
  wr(o, 0x09F, 0x00);
  const int expect = image ? 1 : 2, v = image ? 0x1B : 0x20;
  quad_start(o, lo);
  const int c = image ? 10 : 15;
  int t1 = 1, t2 = 1, retries = 0, offset = c;
  int32_t status = 0;
  bool ok = false;
  for (;;) {
    quad_attempt(o, {0x4F, v | 0x44, v | 0x40, offset | 0x20, true}, t1, t2, att);
    for (int i = 0; i < kTxQuadPolls; ++i) {
      const int32_t busy = rd1(o, kCalReg);
      cmdcfg_delay(o, 10);
      // Waits for the whole value read to be 0, not just this calibration's bit.
      if (busy == 0) break;
    }
    status = rd1(o, 0x0A7);
    ok = (status & expect) == expect;
    if (!ok && offset == 24 && t1 < 15 && t2 < 15) {
      // Only one threshold moves in a pass, t2 for the image and t1 otherwise; the offset then
      // starts over.
      ++(image ? t2 : t1);
      offset = c;
    } else if (!ok && offset == 24 && retries < 2) {
      cmdcfg_delay(o, 200);
      if (traces(o)) std::printf("Failed TX Quad Cal - Retrying: %d\n", retries);
      ++retries;
      t1 = t2 = 1;
      offset = c;
    } else {
      if (!ok) ++offset;
      if (ok || offset > 24) break;
    }
  }
  if (ok) {
    if (traces(o))
      std::printf("TX Quad Cal Lock: status = 0x%x, thresh1 = %d, thresh2 = %d, phase offset = %d, tx atten = %d\n",
                  unsigned(status), t1, t2, offset, att);
  } else {
    std::printf("ERROR: TX Failed to Properly Calibrate!! : 0x%x, 0x%x\n", unsigned(expect), unsigned(status));
    if (traces(o)) std::printf("thres1 = %d, thres2 = %d, atten = %d\n", t1, t2, att);
  }
  return 0;
}

int d2rf_tx_quad_calib(module_obj* o, int att, int qa) {
  const double lo = tx_lo_hz(o) / 1e6;
  int im1 = 0, im2 = 0, dc1 = 0, dc2 = 0;
  d2rf_tx_quad_cal2(o, 0, 1, lo);
  d2rf_get_imcal(o, &im1, &im2);
  // The image words are read before this second pass runs, so it cannot disturb them; both pairs
  // are then forced together. A qa of -1 means twice the attenuation: 10 gives 20.
  d2rf_tx_quad_cal2(o, qa == -1 ? 2 * att : qa, 0, lo);
  d2rf_get_dccal(o, &dc1, &dc2);
  return d2rf_tx_quad_cal_force(o, dc1, dc2, im1, im2);
}

// Here both status bits must set in the same attempt, and only t2 is raised. Each t2 tries offsets
// 20 to 25; at 30 offset 26 is tried too and the search ends. From t2 = 1 that is at most 29 * 6 +
// 7 = 181 attempts of 15 ms each. The unnamed argument is ignored.
int d2rf_tx_quad_cal(module_obj* o, int, int t1, int t2, int n, int att, double lo) {
  wr(o, 0x09F, 0x00);
  ctl(o, kPartTone, 0, kOpReg, 0, 0, 0xFFFF);
  ctl(o, kPartTone, 0, kOpReg, 1, 0, 0xFFFF);
  quad_start(o, lo);
  int offset = 20, tried = offset;
  int32_t status = 0;
  bool ok = false;
  for (;;) {
    // The offset stays below 32, so it never reaches the bits of n above it: n = 1 and offset 20
    // give 0x34.
    quad_attempt(o, {n << 6 | 0x0F, 0x7F, 0x7B, n << 5 | offset, false}, t1, t2, att);
    cmdcfg_delay(o, 15000);
    status = rd1(o, 0x0A7);
    ok = (status & 3) == 3;
    // The offset has already moved on when the loop ends, so the one really used is kept for the
    // trace.
    tried = offset++;
    if (ok) break;
    if (t2 <= 29 && offset == 26) {
      ++t2;
      offset = 20;
    } else if (offset >= 27) {
      break;
    }
  }
  if (ok) {
    if (traces(o))
      std::printf("TX Quad Cal Lock: thresh1 = %d, thresh2 = %d, phase offset = %d, tx atten = %d\n", t1, t2, tried,
                  att);
  } else {
    std::printf("ERROR: TX Failed to Properly Calibrate!! : 0x%x\n", unsigned(status));
    if (traces(o)) std::printf("thres1 = %d, thres2 = %d, atten = %d\n", t1, t2, att);
  }
  return 0;
}

int d2rf_set_bandwidth(module_obj* o, int tx_bw, int rx_bw, int state, int quad) {
  const char* c = cfg(o);
  const int qa = findintflagdef("TXQA", c, 0);
  const int th1 = findintflagdef("TXQTH1", c, 1);
  const int th2 = findintflagdef("TXQTH2", c, 1);
  const int nco = findintflagdef("TXQNCO", c, 1);
  ctl(o, kPartState, 0, kOpReg, 1, tx_bw, -1);
  const double B = d2rf_get_BBPLL(o);
  const double lo = tx_lo_hz(o) / 1e6;
  // Tracking is stopped and the chip put in state 0 before the filters change. Both are brought
  // back only after the last calibration, with the state the caller names.
  ad9361_tracking(o, 0, 0, 0);
  d2rf_set_state(o, 0);
  // The order is receive then transmit here, the reverse of this function's own arguments, and
  // both full bandwidths are halved.
  tune_baseband(o, rx_bw / 2, tx_bw / 2, B);
  if (quad) {
    // Register 0x057 is 0x3F only while the receive quadrature calibration runs; it goes back to
    // 0x3E, the bring-up's value, before the transmit one.
    wr(o, 0x057, 0x3F);
    d2rf_rx_quad_cal(o);
    wr(o, 0x057, 0x3E);
    d2rf_tx_quad_cal(o, 0, th1, th2, nco, qa, lo);
  }
  ad9361_tracking(o, 1, 1, 1);
  d2rf_set_state(o, state);
  return 0;
}

int d2rf_tx_quad_cal_force(module_obj* o, int dc1, int dc2, int im1, int im2) {
  // Writing 0x05 to 0x09F turns on the forced words; the calibrations above write 0 there first,
  // so force again after running one.
  wrs(o, {{0x09F, 0x05}, {0x08E, im1 & 0xFF}, {0x08F, im2 & 0xFF}, {0x092, dc1 & 0xFF}, {0x093, dc2 & 0xFF}});
  return 0;
}

int d2rf_get_imcal(module_obj* o, int* w1, int* w2) {
  const auto r = rd(o, {{0x08E, 0xFF}, {0x08F, 0xFF}});
  if (w1) *w1 = r[0];
  if (w2) *w2 = r[1];
  return 0;
}

int d2rf_get_dccal(module_obj* o, int* w1, int* w2) {
  const auto r = rd(o, {{0x092, 0xFF}, {0x093, 0xFF}});
  if (w1) *w1 = r[0];
  if (w2) *w2 = r[1];
  return 0;
}

} // extern "C"
