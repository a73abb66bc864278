// The RF transceiver module's AD9361 inside a session: sample rate and
// baseband PLL, LO tuning, TX attenuation, state and tracking, gain
// tables, coefficient loads, and the calculations behind them.
#include <cmath>
#include <cstdio>

#include "device/cardport.h"
#include "iom/d2rf/cal.h"
#include "iom/d2rf/chip.h"
#include "iom/d2rf/d2rf.h"
#include "iom/d2rf/tables.h"

namespace qor::iom::d2rf {

// Drives the AD9361 inside a session: turns a sample rate or LO frequency into PLL words, writes
// them with the matching tables, and puts the running state back. Register reads are queued by rd
// and collected in request order by answers, so the count asked for must match the reads queued.
// The rate, attenuation and LO changes share one sequence: part 23's value to 0, state 0, the new
// settings, then the caller's state and, in some cases, 6 to part 23. The attenuation and LO
// changes also hold tracking off while they calibrate.
std::vector<int32_t> answers(module_obj* o, size_t n) {
  cmdcfg_bufclr(o);
  std::vector<int32_t> v;
  for (size_t i = 0; i < n; ++i) {
    int op = 0, field = 0, arg = 0;
    int32_t d = 0;
    cmdcfg_stat(o, kPartCore, 0, &op, &field, &arg, &d);
    v.push_back(d);
  }
  return v;
}

std::vector<int32_t> rd(module_obj* o, std::initializer_list<std::pair<int, int>> regs) {
  for (const auto& [r, m] : regs) cmdcfg_ctl(o, kPartChip, 0, kOpRegRead, r, 0, m);
  std::vector<int32_t> v = answers(o, regs.size());
  size_t i = 0;
  for (const auto& rm : regs) v[i++] &= rm.second;
  return v;
}

int32_t rd1(module_obj* o, int r, int mask) { return rd(o, {{r, mask}})[0]; }

namespace {

// The upper limit is exactly twice the lower, so repeated doubling from below cannot step over the
// range.
constexpr double kBbpllMin = 715e6, kBbpllMax = 1430e6;
// A fraction word equal to its scale would be one whole reference step of 40 MHz. The calculations
// encode with these scales and the read-backs decode with them, so both sides must change
// together.
constexpr double kBbpllFracScale = 2088960, kRfpllFracScale = 8388593;
constexpr int kLockPolls = 501, kLockPollUs = 2000;
const char* side(int rx) { return rx ? "RX" : "TX"; }
// The transmit synthesizer's registers mirror the receive ones 0x40 higher: 0x231 becomes 0x271.
int lo_offset(int rx) { return rx ? 0 : 0x40; }

} // namespace

// Undoes rfpll_calc_rate: a divider code of 1, an integer of 240 and no fraction give 240 * 40 MHz
// / 4 = 2.4 GHz.
double tx_lo_hz(module_obj* o) {
  const auto a = rd(o, {{0x005, 0xF0}, {0x275, 0x7F}, {0x274, 0xFF}, {0x273, 0xFF}, {0x272, 0x07}, {0x271, 0xFF}});
  const int v = a[0] >> 4;
  const double frac = a[1] * 65536.0 + a[2] * 256.0 + a[3], integer = a[4] * 256.0 + a[5];
  const double lo = (frac * kRefHz / kRfpllFracScale + integer * kRefHz) / std::ldexp(1.0, v + 1);
  if (traces(o)) std::printf("Current TXLO = %f, int=%f, frac=%f\n", lo, integer, frac);
  return lo;
}

} // namespace qor::iom::d2rf

using namespace qor::iom::d2rf;

extern "C" {

// Leaves the quotient in *n and returns the remainder: 10 by 3 leaves 3 and returns 1. A null
// pointer or zero divisor returns 0 with nothing changed.
uint32_t do_div(uint64_t* n, uint32_t d) {
  if (!n || d == 0) return 0;
  const uint32_t rem = uint32_t(*n % d);
  *n /= d;
  return rem;
}

// The root rounded down, found one binary digit at a time from the largest power of four not above
// x. For 10, bit 4 leaves x = 6 and res = 4, then bit 1 leaves res = 3.
uint32_t int_sqrt(uint32_t x) {
  if (x <= 1) return x;
  uint32_t res = 0, bit = 1u << 30;
  while (bit > x) bit >>= 2;
  while (bit != 0) {
    if (x >= res + bit) {
      x -= res + bit;
      res = (res >> 1) + bit;
    } else {
      res >>= 1;
    }
    bit >>= 2;
  }
  return res;
}

double bbpll_calc_rate(double rate, int* q_out, int* h_out, int* x_out, uint32_t* integer, uint32_t* frac) {
  int q = 0;
  for (;;) {
    // The highest p that fits wins, and p = 3 and p = 2 both give q = 2. The 1 MHz fallback passes
    // at p = 3, so the outer loop ends on its second round at the latest.
    for (int p = 3; p >= 1 && q == 0; --p)
      if (std::ldexp(rate, p + 1) <= kBbpllMax && std::ldexp(rate, p) * 256 >= kBbpllMin) q = p == 3 ? 2 : p;
    if (q != 0) break;
    std::printf("ERROR: CAN'T FIND VALID BBPLL RANGE - Setting TX Sample Rate to 1MHz!!!\n");
    rate = 1e6;
  }
  int h = 1, x = 0;
  double b = 0;
  for (; h <= 8; ++h) {
    b = std::ldexp(rate, q + h);
    if (b >= kBbpllMin && b <= kBbpllMax) break;
  }
  // An exponent of 8 is expressed as 7 plus the halving flag. At 1 MHz, q = 2 and h = 8 give 1024
  // MHz, returned as h = 7, x = 1, with integer 25 and fraction 0.6 * 2088960 = 1253376.
  if (h == 8) {
    h = 7;
    x = 1;
  }
  const double whole = std::floor(b / kRefHz);
  if (q_out) *q_out = q;
  if (h_out) *h_out = h;
  if (x_out) *x_out = x;
  if (integer) *integer = uint32_t(whole);
  if (frac) *frac = uint32_t(std::nearbyint((b / kRefHz - whole) * kBbpllFracScale));
  return b;
}

double rfpll_calc_rate(double lo, double ref, int* v_out, uint32_t* integer, uint32_t* frac) {
  if (lo < 50e6) {
    std::printf("WARNING: Cannot Tune lower than 50MHz, Tuning now to 50MHz\n");
    lo = 50e6;
  } else if (lo > 6e9) {
    std::printf("WARNING: Cannot Tune higher than 6GHz, Tuning now to 6GHz\n");
    lo = 6e9;
  }
  // Each limit is half the next, so the VCO stays within 6 to 12 GHz: 2.4 GHz takes v = 1 and a
  // VCO of 9.6 GHz.
  const int v = lo < 93.75e6   ? 6
                : lo < 187.5e6 ? 5
                : lo < 375e6   ? 4
                : lo < 750e6   ? 3
                : lo < 1.5e9   ? 2
                : lo < 3e9     ? 1
                               : 0;
  const double vco = std::ldexp(lo, v + 1);
  const double whole = std::floor(vco / ref);
  if (v_out) *v_out = v;
  if (integer) *integer = uint32_t(whole);
  if (frac) *frac = uint32_t(std::nearbyint((vco / ref - whole) * kRfpllFracScale));
  return vco;
}

int d2rf_get_state(module_obj* o) {
  const int32_t s = rd1(o, 0x017);
  if (traces(o)) std::printf("AD9361 State = 0x%x\n", unsigned(s));
  return s;
}

// State 0 is built from the state register read back, keeping all but bits 5 and 6 and setting
// bits 0 and 2. Every other state writes the same 0x28.
int d2rf_set_state(module_obj* o, int state) {
  if (state == 0) wr(o, 0x014, (rd1(o, 0x017) & 0x9F) | 0x05);
  else wr(o, 0x014, 0x28);
  return 0;
}

// Each flag changes only its own bits: all on gives 0x18B = 0xAD and 0x169 = 0xC3, all off 0x85
// and 0xC0.
int ad9361_tracking(module_obj* o, int bbdc, int rfdc, int quad) {
  wrs(o,
      {{0x16A, 0x75}, {0x16B, 0x95}, {0x18B, (bbdc ? 0xA5 : 0x85) | (rfdc ? 0x08 : 0)}, {0x169, quad ? 0xC3 : 0xC0}});
  return 0;
}

int set_tx_attn(module_obj* o, int attn) {
  // The register counts quarter dB: 10 dB becomes 40, split into a high byte in 0x074 and a low
  // byte in 0x073.
  const int n = int(std::trunc(attn * 1000.0 / 250));
  wrs(o, {{0x074, n >> 8 & 0xFF}, {0x073, n & 0xFF}, {0x075, 0xFF}, {0x076, 0x01}, {0x07C, 0x40}});
  return 0;
}

int d2rf_set_tx_attn(module_obj* o, int attn, int state) {
  ctl(o, kPartChip, 0, kOpValue, 0, 0, 0xFFFF);
  d2rf_set_state(o, 0);
  ad9361_tracking(o, 0, 0, 0);
  set_tx_attn(o, attn);
  // The calibration runs after the new attenuation is written and before tracking is switched on
  // again, since it depends on the attenuation.
  d2rf_tx_quad_calib(o, attn, -1);
  ad9361_tracking(o, 1, 1, 1);
  d2rf_set_state(o, state);
  if (state != 0) ctl(o, kPartChip, 0, kOpValue, 0, 6, 0xFFFF);
  return 0;
}

int d2rf_vco_init(module_obj* o, int vco_mhz, int rx) {
  // The row is chosen by VCO frequency in MHz, not by the LO. Its entries are masked to their
  // field widths before being packed, so a wide entry cannot spill into a neighbouring field.
  const auto& b = rfpll_loop_row(vco_mhz).b;
  const int off = lo_offset(rx);
  wr(o, 0x23A + off, (b[0] & 0xF) | 0x40);
  wr(o, 0x239 + off, b[1] & 0xF, 0x0F);
  wrs(o, {{0x242 + off, (b[2] & 7) | ((b[3] & 3) << 3)},
          {0x238 + off, (b[4] & 0xF) << 3},
          {0x251 + off, b[5] & 0xF},
          {0x245 + off, 0x00},
          {0x250 + off, 0x70}});
  wr(o, 0x23B + off, b[6] & 0x3F, 0x3F);
  wrs(o, {{0x23E + off, (b[8] & 0xF) | (b[7] << 4)},
          {0x23F + off, (b[10] & 0xF) | (b[9] << 4)},
          {0x240 + off, b[11] & 0xF}});
  return 0;
}

int rf_synth_cp_cal(module_obj* o, int rx) {
  const int off = lo_offset(rx);
  // Called for its trace alone; the value is not used.
  d2rf_get_state(o);
  wrs(o, {{0x261 + off, 0x00},
          {0x248 + off, 0x0B},
          {0x246 + off, 0x02},
          {0x23B + off, 0x80},
          {0x23D + off, 0x00},
          {0x249 + off, 0x8E},
          {0x015, 0x04}});
  d2rf_set_state(o, 0);
  wr(o, 0x013, 0x01);
  wr(o, 0x23D + off, 0x04);
  cmdcfg_delay(o, 1000);
  // Read after the start bit in 0x23D and the wait, and before that bit is cleared. The value is
  // only traced, and the result is 0 whatever it shows.
  const int32_t cp = rd1(o, 0x244 + off);
  if (traces(o)) std::printf("%s CP CAL: 0x%x\n", side(rx), unsigned(cp));
  wr(o, 0x23D + off, 0x00);
  return 0;
}

int d2rf_load_gt_gain(module_obj* o, int band) {
  if (band < 0 || band >= kGainBands) {
    std::printf("ERROR: RX gain table band %d out of range\n", band);
    return -1;
  }
  wr(o, 0x137, 0x12);
  // For each row the index and its three words are written before 0x137 gets 0x1E.
  for (int i = 0; i < kGainEntries; ++i) {
    const GainEntry& e = full_gain_table[size_t(band)][size_t(i)];
    wrs(o, {{0x130, i}, {0x131, e[0]}, {0x132, e[1]}, {0x133, e[2]}, {0x137, 0x1E}, {0x134, 0}, {0x134, 0}});
  }
  wrs(o, {{0x137, 0x00}, {0x134, 0}, {0x134, 0}});
  return 0;
}

int ad9361_load_gm_table(module_obj* o) {
  wr(o, 0x13F, 0x02);
  for (int i = 0; i < kGmEntries; ++i) {
    // The index runs downwards, so the first element of the arrays goes to index 15.
    wrs(o, {{0x138, 15 - i},
            {0x13A, 0},
            {0x139, gm_gain[size_t(i)]},
            {0x13B, gm_ctrl[size_t(i)]},
            {0x13F, 0x06},
            {0x13C, 0},
            {0x13C, 0}});
  }
  wrs(o, {{0x13F, 0x02}, {0x13C, 0}, {0x13C, 0}, {0x13F, 0x00}});
  return 0;
}

// Writes a single gain entry at index 0, with g1 and g3 in the top three bits of their bytes: g1 =
// 1 and g2 = 2 make 0x22. Register 0x10C then gets the same index, 0.
int d2rf_set_rx_gain(module_obj* o, int g1, int g2, int g3, int g4, int g5) {
  wrs(o, {{0x137, 0x12},
          {0x130, 0},
          {0x131, ((g1 << 5) | g2) & 0xFF},
          {0x132, ((g3 << 5) | g4) & 0xFF},
          {0x133, (g5 | 0x20) & 0xFF},
          {0x137, 0x16},
          {0x134, 0},
          {0x134, 0},
          {0x137, 0x00},
          {0x10C, 0x00}});
  return 0;
}

int d2rf_loadcoefs(module_obj* o, int part, int sub, int set) {
  // Register 256 switches between two coefficient sets that share the same indices: 0 before the
  // set chosen by the argument, 1 before the fixed hbpfir_coefs.
  ctl(o, part, sub, kOpReg, 256, 0, 0xFFFF);
  if (set == 1) {
    for (int i = 0; i < 134; ++i) ctl(o, part, sub, kOpReg, i, 0, 0xFFFF);
  } else if (set == 2) {
    // Scaled to about half and cut towards zero: 32767 becomes 16383, and 100 becomes 49.
    for (int i = 0; i < kHb2; ++i)
      ctl(o, part, sub, kOpReg, i, int32_t(std::trunc(hbfir_coefs2[size_t(i)] / 32767.0 * 16383)), 0xFFFF);
  } else {
    for (int i = 0; i < kHb0; ++i) ctl(o, part, sub, kOpReg, i, hbfir_coefs0[size_t(i)], 0xFFFF);
  }
  ctl(o, part, sub, kOpReg, 256, 1, 0xFFFF);
  for (int i = 0; i < kHbp; ++i) ctl(o, part, sub, kOpReg, i, hbpfir_coefs[size_t(i)], 0xFFFF);
  return 0;
}

int d2rf_loadprogcoefs(module_obj* o) {
  wr(o, 0x065, 0x6B);
  for (int i = 0; i < kTxProg; ++i) {
    const int c = txprog_coefs_64[size_t(i)];
    // Negative coefficients go out as two's complement bytes: -2 is 0xFE, then 0xFF.
    wrs(o, {{0x060, i}, {0x061, c & 0xFF}, {0x062, c >> 8 & 0xFF}, {0x065, 0x6F}, {0x064, 0}, {0x064, 0}});
  }
  wr(o, 0x065, 0x6B);
  wr(o, 0x065, 0x69);
  return 0;
}

int d2rf_dbgsetup(module_obj* o, int sub, int a, int b) {
  // For non-negative arguments the low four bits of a land in bits 8-11 and those of b in bits
  // 4-7. With a = 3 and b = 2 the writes are 0x321, then 0x320, which pulses bit 0.
  const int w = ((a * 256) % 4096) + ((b * 16) % 256);
  ctl(o, kPartDebug, sub, kOpValue, 0, w + 1, 0xFFFF);
  ctl(o, kPartDebug, sub, kOpValue, 0, w, 0xFFFF);
  return 0;
}

int d2rf_bbpll_init(module_obj* o, double b, double ref) {
  // The nearest whole ratio to the reference, held to 1-64: 1024 MHz over 40 MHz is 25.6 and gives
  // 26.
  long n = std::lround(b / ref);
  n = n < 1 ? 1 : n > 64 ? 64 : n;
  wrs(o, {{0x046, int(n)}, {0x04A, 0xE8}, {0x049, 0x5B}, {0x048, 0x35}, {0x04B, 0xE0}, {0x04E, 0x10}});
  return 0;
}

// The inverse of the words d2rf_set_trx_rate writes: integer 25 with fraction 1253376 reads back
// as 1000 MHz + 24 MHz.
double d2rf_get_BBPLL(module_obj* o) {
  qor::device::CardLock lock(o->p);
  const auto a = rd(o, {{0x041, 0xFF}, {0x042, 0xFF}, {0x043, 0xFF}, {0x044, 0xFF}});
  return (a[0] * 65536.0 + a[1] * 256.0 + a[2]) * kRefHz / kBbpllFracScale + a[3] * kRefHz;
}

int d2rf_set_trx_rate(module_obj* o, int tx, int state, double fs) {
  ctl(o, kPartChip, 0, kOpValue, 0, 0, 0xFFFF);
  d2rf_set_state(o, 0);
  int q = 0, h = 0, x = 0;
  uint32_t integer = 0, frac = 0;
  const double b = bbpll_calc_rate(fs * 1e6, &q, &h, &x, &integer, &frac);
  d2rf_bbpll_init(o, b, kRefHz);
  const int tx_code = q == 2 ? 0x0D : 0x05;
  // The receive code differs from the transmit code only when the halving flag is set.
  const int rx_code = x == 0 ? tx_code : q == 2 ? 0x04 : 0x00;
  ctl(o, kPartState, 0, kOpReg, 0, int32_t(uint64_t(b) / (uint64_t(1) << (q + 1)) / uint64_t(h)), -1);
  wrs(o, {{0x002, tx_code | 0x40},
          {0x003, rx_code | 0xC0},
          {0x00A, (x << 3) | h},
          {0x044, int(integer & 0xFF)},
          {0x043, int(frac & 0xFF)},
          {0x042, int(frac >> 8 & 0xFF)},
          {0x041, int(frac >> 16 & 0xFF)},
          {0x03F, 0x05},
          {0x03F, 0x01},
          {0x04C, 0x86},
          {0x04D, 0x01},
          {0x04D, 0x05}});
  cmdcfg_delay(o, 2000);
  const int32_t cal = rd1(o, 0x05E);
  if (traces(o)) std::printf("BBPLL CAL: 0x%x\n", unsigned(cal));
  d2rf_set_state(o, state);
  if (tx == 0 && state != 0) ctl(o, kPartChip, 0, kOpValue, 0, 6, 0xFFFF);
  return 0;
}

int d2rf_set_rffreq(module_obj* o, int rx, int state, int cal, double f) {
  const int off = lo_offset(rx);
  if (traces(o)) std::printf("Setting %s LO to %fMHz\n", side(rx), f);
  ctl(o, kPartCore, 0, 6, 5, 1, 0xFF);
  ctl(o, kPartCore, 0, 6, 5, 0, 0xFF);
  int v = 0;
  uint32_t integer = 0, frac = 0;
  const double vco = rfpll_calc_rate(f * 1e6, kRefHz, &v, &integer, &frac);
  // An LO beyond the table's last limit takes its last row.
  const double ft = std::trunc(f);
  const AttnRow& row = tx_attn_row(ft >= 1e9 ? 1000000000 : ft <= -1e9 ? -1000000000 : int(ft));
  const int a = row.attn;
  // A TXQA setting in the configuration overrides the table's quadrature attenuation code.
  const int g = findflag("TXQA", cfg(o)) >= 0 ? findintflag("TXQA", cfg(o)) : row.quad_attn;
  ctl(o, kPartChip, 0, kOpValue, 0, 0, 0xFFFF);
  d2rf_set_state(o, 0);
  ad9361_tracking(o, 0, 0, 0);
  // The attenuation comes from the frequency's table row, so every LO change, a receive one
  // included, replaces the one set before.
  set_tx_attn(o, a);
  d2rf_vco_init(o, int(std::trunc(vco / 1e6)), rx);
  wrs(o, {{0x235 + off, int(frac >> 16 & 0x7F)},
          {0x234 + off, int(frac >> 8 & 0xFF)},
          {0x233 + off, int(frac & 0xFF)},
          {0x232 + off, int(integer >> 8 & 0xFF)},
          {0x231 + off, int(integer & 0xFF)}});
  if (rx) {
    // Both dividers share register 0x005, receive in the low nibble and transmit in the high one.
    // The mask confines the write to the LO being tuned.
    wr(o, 0x005, v, 0x0F);
    d2rf_load_gt_gain(o, f <= 650 ? 0 : f < 4000 ? 1 : 2);
  } else {
    wr(o, 0x005, v << 4, 0xF0);
  }
  bool locked = false;
  // Bit 1 of the lock register ends the wait. Each poll follows a 2000 us delay, so 501 polls give
  // up after about a second.
  for (int n = kLockPolls - 1; n >= 0 && !locked; --n) {
    cmdcfg_delay(o, kLockPollUs);
    const int32_t s = rd1(o, 0x247 + off);
    locked = (s & 0x02) != 0;
    if (traces(o)) {
      std::printf("VCO CAL LOCK: 0x%x\n", unsigned(s));
      std::printf("VCO Locking Count = %d\n", n);
    }
  }
  if (!locked) {
    std::printf("ERROR: RF VCO FAILED TO LOCK!!\n");
    return -1;
  }
  // The RF DC calibration must end before the transmit quadrature one starts. A failure returns
  // with tracking still off and the state at 0.
  if (cal) {
    if (d2rf_rfdc_wait(o) < 0) return -1;
    if (!rx) d2rf_tx_quad_calib(o, a, g);
  }
  // For state 0 tracking stays off. Otherwise it is switched on before the state is set, and part
  // 23 gets its 6 for the transmitter only.
  if (state == 0) {
    d2rf_set_state(o, 0);
  } else {
    ad9361_tracking(o, 1, 1, 1);
    d2rf_set_state(o, state);
    if (!rx) ctl(o, kPartChip, 0, kOpValue, 0, 6, 0xFFFF);
  }
  return 0;
}

} // extern "C"
