// Arbitrary numbers into the tuner, converter and Si5338 chip images and
// the MultiSynth planner (any double, NaN and infinities included; any
// register, mask, page and critical output): the results stay within
// what each function may return and every image stays within its size.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "part/adc12d.h"
#include "part/ptfd.h"
#include "part/si5338.h"
#include "part/stv6111.h"

namespace qorfuzz {

inline double f64(Input& in) {
  const uint64_t w = uint64_t(in.u32()) | uint64_t(in.u32()) << 32;
  double d;
  std::memcpy(&d, &w, sizeof d);
  return d;
}

inline void fuzz_chip_images(Input& in) {
  std::array<uint8_t, qor::part::kStv6111Regs> stv{};
  pt_stv6111_rgc_default(stv.data());
  double rf = f64(in), bw = f64(in), gain = f64(in);
  const int r = pt_stv6111_rgc_rffreq_(stv.data(), &rf, f64(in));
  QUB_FUZZ_CHECK(r == 0 || r == -1 || r == -2);
  pt_stv6111_rgc_rfbw_(stv.data(), &bw);
  QUB_FUZZ_CHECK(bw >= 12 && bw <= 138);
  int step = -1;
  QUB_FUZZ_CHECK(pt_stv6111_rgc_rfgain_(stv.data(), &gain, &step) == 0);
  QUB_FUZZ_CHECK(step >= 0 && step <= 3);

  std::array<uint16_t, qor::part::kAdc12dWords> adc{};
  pt_adc12d_rgc_default(adc.data());
  const double rate = f64(in);
  QUB_FUZZ_CHECK(pt_adc12d_cfg(adc.data(), &rate) == 0);

  std::array<int32_t, qor::part::kPtfdWords> ptfd{};
  pt_ptfd_rgc_default(ptfd.data());
  const double sr = f64(in);
  double f = f64(in);
  const int t = pt_ptfd_tune(ptfd.data(), &sr, &f);
  QUB_FUZZ_CHECK(t == 0 || t == -1);

  std::array<si5338_reg, qor::part::kSi5338Entries> img{};
  pt_si5338_rgc_default(img.data(), int(in.byte() % 6));
  const int addr = int(in.u32() % 300) - 20, page = int(in.byte() % 4) - 1;
  const int s = pt_si5338_rgc_setbits(img.data(), addr, in.i32(), in.i32(), page);
  QUB_FUZZ_CHECK(s == 0 || s == -1);
  si5338_soln plan{};
  plan.dbglvl = in.i32();
  plan.ms_critical = in.i32();
  plan.ref_frq = f64(in);
  for (double& c : plan.clk_frq_des) c = f64(in);
  const int p = pt_si5338_msx_soln(img.data(), &plan);
  QUB_FUZZ_CHECK(p <= 0 && p >= -3);
  if (p == 0) {
    QUB_FUZZ_CHECK(plan.vco_frq >= 2200 && plan.vco_frq <= 2840);
    QUB_FUZZ_CHECK(plan.pll_kphi <= 63 && plan.mscal <= 63);
    for (int n = 0; n < qor::part::kSi5338Synths; ++n) QUB_FUZZ_CHECK(plan.ms_a[n] >= 4 && plan.ms_a[n] <= 566);
  }
}

} // namespace qorfuzz
