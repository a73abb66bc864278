// The chip images' planners and conversions on arbitrary numbers: the
// bit-field helpers, the whole-and-fraction pair, the level meter, the
// Si5326 record, the enhanced PLL, the ADF4350, the STV6111, ADC12D and
// FPGA tuner images, the Si5338 image and planner, the continued fraction,
// the wideband DAC's rate searches and the L-band tuner's plans. The first
// byte picks one; the rest are its arguments. Beside no undefined operation, each
// keeps its promises: a gather returns what a deposit put, a pair converts
// back to its double, planned dividers lie in their ranges.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "fuzz_input.h"
#include "iom/belmir/belmir_plan.h"
#include "iom/lb2d/lb2d_plan.h"
#include "iom/rovald/ptfd.h"
#include "part/adc12d.h"
#include "part/adf4350.h"
#include "part/chipimage.h"
#include "part/enhancedpll.h"
#include "part/frac2rat.h"
#include "part/ndsynth.h"
#include "part/si5326.h"
#include "part/si5338.h"
#include "part/stv6111.h"

#include "../support/nd_search.h"

QUB_FUZZ_QUIET_INIT()

namespace {

double f64(qorfuzz::Input& in) {
  const uint64_t bits = uint64_t(in.u32()) | uint64_t(in.u32()) << 32;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void bitfields(qorfuzz::Input& in) {
  const uint32_t value = in.u32(), mask = in.u32(), field = in.u32();
  const uint32_t put = u32_setbits(value, mask, field);
  const int n = std::popcount(mask);
  QUB_FUZZ_CHECK(u32_getbits(mask, put) == (n == 32 ? field : field & ((1u << n) - 1)));
  QUB_FUZZ_CHECK((put & ~mask) == (value & ~mask));
  const int v8 = u8_setbits(int(value), int(mask), int(field));
  QUB_FUZZ_CHECK((uint32_t(v8) & ~(mask & 0xFFu)) == (value & ~(mask & 0xFFu)));
  const int v16 = u16_setbits(int(value), int(mask), int(field));
  QUB_FUZZ_CHECK(u16_getbits(int(mask), v16) == int(u32_getbits(mask & 0xFFFFu, uint32_t(v16))));
  QUB_FUZZ_CHECK(u8_getbits(int(mask), v8) == int(u32_getbits(mask & 0xFFu, uint32_t(v8))));
}

void pair(qorfuzz::Input& in) {
  const double x = f64(in);
  udb_value v;
  v.f64 = x;
  if (udb_f64_to_i32wf(&v) == 0) {
    QUB_FUZZ_CHECK(udb_i32wf_to_f64(&v) == 0);
    QUB_FUZZ_CHECK(std::fabs(v.f64 - x) <= 1.0 / 1073741824.0);
  } else {
    QUB_FUZZ_CHECK(v.i32[0] == 0 && v.i32[1] == 0);
  }
  v.f64 = x;
  if (udb_f64_to_i32rnd(&v) == 0) QUB_FUZZ_CHECK(std::fabs(double(v.i32[0]) - x) <= 0.5);
  v.i32[0] = in.i32();
  v.i32[1] = in.i32();
  QUB_FUZZ_CHECK(udb_i32wf_to_f64(&v) == 0 && std::isfinite(v.f64));
  const int32_t level = in.i32();
  const double db = adclm_to_cf_f64(level);
  QUB_FUZZ_CHECK(db <= 0 && db > -91);
  const int32_t idb = adclm_to_cf_i32(level);
  QUB_FUZZ_CHECK(idb <= 0 && idb >= -91);
}

void si5326(qorfuzz::Input& in) {
  static const int kTypes[] = {16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8, 0, -1};
  si5326_regcfg rc;
  std::memset(&rc, 0, sizeof rc);
  const uint8_t how = in.byte();
  // The input frequency: any double, or up to 5 MHz. The search's length
  // grows with the input; inputs the planner would search from beyond 5 MHz
  // become 5 MHz, so that one run stays short under the sanitizers.
  rc.fref = how & 1 ? f64(in) : double(in.u32() % 5000000u) + double(in.byte()) / 256;
  rc.dclk1 = how & 2 ? f64(in) : double(in.u32());
  rc.dclk2 = how & 4 ? f64(in) : double(in.u32());
  rc.dwght1 = how & 8 ? f64(in) : double(int8_t(in.byte())) / 16;
  rc.dwght2 = how & 16 ? f64(in) : double(int8_t(in.byte())) / 16;
  rc.debuglevel = int8_t(in.byte()) % 3;
  const int mtype = kTypes[in.byte() % std::size(kTypes)];
  const int ok = si5326_regcfg_init(&rc, mtype);
  si5326_regcfg_bwsel(&rc, in.i32() % 20);
  si5326_regcfg_clkin(&rc, in.i32() % 6);
  // Large inputs make the search long (it grows with the input up to about
  // 1e12 Hz, where no input divider reaches the phase detector's range).
  if (std::isfinite(rc.fref) && rc.fref > 5e6 && rc.fref < 1.1e12) rc.fref = 5e6;
  const int v = si5326_regcfg_dividers(&rc);
  QUB_FUZZ_CHECK(v == 0 || v == 1 || v == -1);
  if (ok == 0) {
    QUB_FUZZ_CHECK(rc.count == SI5326_LIST_LEN);
    QUB_FUZZ_CHECK(rc.n1_hs >= 4 && rc.n1_hs <= 11 && rc.n2_hs >= 4 && rc.n2_hs <= 11);
    QUB_FUZZ_CHECK(rc.nc1_ls >= 1 && rc.nc1_ls <= 0x100000 && rc.nc2_ls >= 1 && rc.nc2_ls <= 0x100000);
    QUB_FUZZ_CHECK(rc.n2_ls >= 2 && rc.n2_ls <= 0x100000 && rc.n31 >= 1 && rc.n31 <= 0x80000);
    for (int i = 0; i < rc.count; ++i) QUB_FUZZ_CHECK(rc.regs[i] <= 0xFFFF);
  }
  char text[8192] = {};
  si5326_regcfg_debug(&rc, text, sizeof text);
}

void pll(qorfuzz::Input& in) {
  uint32_t w[ENHANCEDPLL_WORDS];
  std::memset(w, 0xEE, sizeof w);
  const uint32_t clock = in.u32(), ref = in.u32(), max = in.u32();
  char msg[256] = {};
  if (calc_enhancedpll_values(clock, ref, max, w, msg, sizeof msg) == 0) {
    for (uint32_t x : w) QUB_FUZZ_CHECK(x <= 0x4FFF);
  } else {
    for (uint32_t x : w) QUB_FUZZ_CHECK(x == 0xEEEEEEEEu);
  }
}

void adf4350(qorfuzz::Input& in) {
  uint32_t im[ADF4350_REGS];
  QUB_FUZZ_CHECK(pt_adf4350_rgc_default(im) == 0);
  double rate = f64(in), ref = f64(in);
  if (in.byte() & 1) {
    const double hz = adf4350_pt_findsoln(im, rate, ref);
    QUB_FUZZ_CHECK(hz == -1 || hz == -2 || (hz > 0 && std::isfinite(hz)));
  } else {
    char msg[256] = {};
    const int r = pt_adf4350_setrate(im, &rate, &ref, msg, sizeof msg);
    QUB_FUZZ_CHECK((r == 0 && rate > 0) || (r == -1 && rate == 0));
  }
  for (int i = 0; i < ADF4350_REGS; ++i) QUB_FUZZ_CHECK((im[i] & 7) == uint32_t(i));
}

// Any crystal, frequency, bandwidth, gain and rates (NaN and infinities
// included): the results are those the functions may give, the bandwidth
// set lies within 12 to 138 MHz, the step code within 0 to 3.
void tuner_images(qorfuzz::Input& in) {
  std::array<uint8_t, qor::part::kStv6111Regs> stv{};
  QUB_FUZZ_CHECK(pt_stv6111_rgc_default(stv.data()) == 0);
  double rf = f64(in), bw = f64(in), gain = f64(in);
  const int r = pt_stv6111_rgc_rffreq_(stv.data(), &rf, f64(in));
  QUB_FUZZ_CHECK(r == 0 || r == -1 || r == -2);
  pt_stv6111_rgc_rfbw_(stv.data(), &bw);
  QUB_FUZZ_CHECK(bw >= 12 && bw <= 138);
  int step = -1;
  char msg[128] = {};
  QUB_FUZZ_CHECK(pt_stv6111_rgc_rfgain_(stv.data(), &gain, &step, msg, sizeof msg) == 0);
  QUB_FUZZ_CHECK(step >= 0 && step <= 3);
  std::array<uint16_t, qor::part::kAdc12dWords> adc{};
  const double rate = f64(in);
  QUB_FUZZ_CHECK(pt_adc12d_rgc_default(adc.data()) == 0 && pt_adc12d_cfg(adc.data(), &rate) == 0);
  std::array<int32_t, qor::iom::rovald::kPtfdWords> fd{};
  const double sr = f64(in);
  double f = f64(in);
  const int t = pt_ptfd_tune(fd.data(), &sr, &f, msg, sizeof msg);
  QUB_FUZZ_CHECK(t == 0 || t == -1);
}

// Any module type, register, mask, page and plan record: a planned VCO
// lies within 2200 to 2840 MHz, its MultiSynth ratios within 4 to 566, the
// six-bit fields within 63.
void si5338(qorfuzz::Input& in) {
  std::array<si5338_reg, qor::part::kSi5338Entries> img{};
  // A buffer smaller than a traced plan's text: the messages are cut, never overrun.
  char msg[1024] = {};
  pt_si5338_rgc_default(img.data(), int(in.byte() % 6), msg, sizeof msg);
  const int addr = int(in.u32() % 300) - 20, page = int(in.byte() % 4) - 1;
  const int mask = in.i32(), value = in.i32();
  const int s = pt_si5338_rgc_setbits(img.data(), addr, mask, value, page, msg, sizeof msg);
  QUB_FUZZ_CHECK(s == 0 || s == -1);
  si5338_soln plan;
  std::memset(&plan, 0, sizeof plan);
  plan.dbglvl = in.i32();
  plan.ms_critical = in.i32();
  const uint8_t how = in.byte();
  // The reference and outputs: any double, or whole kHz up to 1 GHz.
  plan.ref_frq = how & 1 ? f64(in) : double(in.u32() % 1000000u) / 1000;
  for (double& c : plan.clk_frq_des) c = how & 2 ? f64(in) : double(in.u32() % 1000000u) / 1000;
  const int p = pt_si5338_msx_soln(img.data(), &plan, msg, sizeof msg);
  QUB_FUZZ_CHECK(p <= 0 && p >= -3);
  QUB_FUZZ_CHECK(std::memchr(msg, '\0', sizeof msg) != nullptr);
  if (p == 0) {
    QUB_FUZZ_CHECK(plan.vco_frq >= 2200 && plan.vco_frq <= 2840);
    QUB_FUZZ_CHECK(plan.pll_kphi <= 63 && plan.mscal <= 63);
    for (uint32_t a : plan.ms_a) QUB_FUZZ_CHECK(a >= 4 && a <= 566);
  }
}

// The continued fraction and the wideband DAC's rate searches and power
// estimate: a result they report good keeps its promises.
void dac_rates(qorfuzz::Input& in) {
  const double x = f64(in);
  int32_t num = 0, den = 0;
  const int r = frac2rat(&num, &den, x);
  QUB_FUZZ_CHECK(den != 0 || r == -1);
  if (r == 0) QUB_FUZZ_CHECK(std::fabs(x - double(num) / double(den)) * 1e15 < 1);
  const uint8_t how = in.byte();
  const int64_t rate = int64_t(uint64_t(in.u32()) | uint64_t(in.u32()) << 32);
  const int wide = how & 1, pp = how & 2 ? 1 : 0;
  int64_t dac = 0, samp = 0, fpga = 0;
  int L = how & 4 ? int(int8_t(in.byte())) : 0, F = 0;
  char msg[256] = {};
  if (belmir_findrate(rate, &dac, &samp, &fpga, &L, &F, wide, pp, msg, sizeof msg) == 0) {
    QUB_FUZZ_CHECK(dac >= 1775000000 && dac <= 4960000000);
    QUB_FUZZ_CHECK(L >= 4 && L <= 24 && F >= 1 && F <= 128);
    QUB_FUZZ_CHECK(fpga == dac / L && samp == fpga / F);
  }
  const int64_t fixed = int64_t(uint64_t(in.u32()) | uint64_t(in.u32()) << 32);
  if (belmir_findrate_fixdac(fixed, rate, &samp, &fpga, &L, &F, wide, pp, msg, sizeof msg) == 0) {
    QUB_FUZZ_CHECK(L >= 4 && L <= 24 && F >= 1 && F <= 128);
    QUB_FUZZ_CHECK(fpga == fixed / L && fpga <= (wide ? 500000000 : 225000000));
  }
  const int dbm = belmir_calculate_rfpwr(in.i32(), in.i32(), f64(in), msg, sizeof msg);
  QUB_FUZZ_CHECK(dbm >= -100 && dbm <= 40);
  // The L-band tuner's plans.
  const int gain_dac = lb2d_gain_dac(in.i32());
  QUB_FUZZ_CHECK(gain_dac == -1 || (gain_dac >= 500 && gain_dac <= 4095));
  const int code = lb2d_bw_code(in.i32());
  QUB_FUZZ_CHECK(code >= 0 && code <= 255);
  const int bw = lb2d_bw_of_code(in.i32());
  QUB_FUZZ_CHECK(bw >= 0 && bw <= 150000000);
  int n = -1, f = -1;
  const double tuned = lb2d_freq_plan(f64(in), f64(in), &n, &f);
  QUB_FUZZ_CHECK(n >= 0 && n <= 2500 && f >= 0 && f <= 0xFFFFF && !std::isnan(tuned));
  uint16_t word = 0;
  const double c = f64(in);
  QUB_FUZZ_CHECK((lb2d_ais_word(c, &word) == 0) == std::isfinite(c));
  if (std::isfinite(c) && c >= 1.99994) QUB_FUZZ_CHECK(word == 0x7FFF);
}

// The N/D synthesizer's planner on any rate and reference (limits kept
// small, so that the full search it must equal stays short).
void nd(qorfuzz::Input& in) {
  int64_t rate = in.i32();
  if (!(in.byte() & 1)) rate *= 4;
  const int64_t ref = in.i32();
  const int limit = int(in.u32() % 40) - 2;
  const qor::part::NdPlan got = qor::part::plan_nd(rate, ref, limit);
  if (ref > 0) {
    const qor::part::NdPlan want = qor::test::full_nd(rate, ref, limit);
    QUB_FUZZ_CHECK(got.n == want.n && got.d == want.d && got.error == want.error);
  }
  if (limit >= 2 && ref > 0) {
    QUB_FUZZ_CHECK(got.n >= 1 && got.n < limit && got.d >= qor::part::kNdMinD && got.d <= qor::part::kNdMaxD);
    QUB_FUZZ_CHECK(got.error >= 0);
  } else {
    QUB_FUZZ_CHECK(got.n == 0 && got.d == 0 && got.error == -1);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  switch (in.byte() % 10) {
  case 0: bitfields(in); break;
  case 1: pair(in); break;
  case 2:
  case 3: si5326(in); break;
  case 4: pll(in); break;
  case 5: adf4350(in); break;
  case 6: tuner_images(in); break;
  case 7: si5338(in); break;
  case 8: dac_rates(in); break;
  default: nd(in); break;
  }
  return 0;
}
