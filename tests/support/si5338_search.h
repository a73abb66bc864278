// The Si5338 MultiSynth plan written as the steps go: every VCO candidate
// kept in a list and summed over all five MultiSynths: what the planner
// must equal, for the tests, and what it is timed against, for the
// benchmark. The plan's fields (the library's list) reach the image one by
// one through the field setter; the plan's printout is the library's text.
#pragma once

#include <cmath>
#include <cstdio>
#include <vector>

#include "part/si5338.h"

namespace qor::test {

inline int plain_si5338(si5338_reg* image, si5338_soln* plan) {
  si5338_soln& s = *plan;
  const double div[6] = {1, 2, 4, 8, 16, 32};
  if (!(s.ref_frq >= 5 && s.ref_frq <= 710))
    return std::printf("ERROR: Invalid input reference frequency to Si5338."), -1;
  s.p1dividx = 0;
  for (int i = 0; i < 6; ++i)
    if (5 <= s.ref_frq / div[i] && s.ref_frq / div[i] <= 40) s.p1dividx = uint8_t(i);
  s.pfd_frq = s.ref_frq / div[s.p1dividx];
  if (!(5 <= s.pfd_frq && s.pfd_frq <= 40)) return std::printf("ERROR: Invalid P1 divider frequency to Si5338."), -2;
  s.p2dividx = s.p1dividx;
  std::vector<double> vcos;
  for (int j = 0; j < 1000; ++j)
    if (j * s.pfd_frq >= 2200 && j * s.pfd_frq <= 2840 && vcos.size() < 512) vcos.push_back(j * s.pfd_frq);
  for (int n = 0; n < 5; ++n) {
    int m = 0;
    if (s.clk_frq_des[n] < 5)
      for (m = 0; m < 5 && !(5 <= s.clk_frq_des[n] * div[m] && s.clk_frq_des[n] * div[m] <= 355);) ++m;
    s.ms_rdividx[n] = uint32_t(m);
    s.ms_frq_des[n] = s.clk_frq_des[n] * div[m];
  }
  double best = 1e10;
  s.vco_frq = 2200;
  for (double v : vcos) {
    double e = 0;
    for (int n = 0; n < 5; ++n)
      e += (v / s.ms_frq_des[n] - std::trunc(v / s.ms_frq_des[n])) * (n == s.ms_critical ? 100 : 1);
    if (s.dbglvl & 0x40) std::printf("MSX: %d VCO: %9.2f ERRTOT: %21.15f \n", 5, v, e);
    if (e < best) best = e, s.vco_frq = v;
  }
  for (int n = 0; n < 5; ++n) {
    const double a = std::trunc(s.vco_frq / s.ms_frq_des[n]), f = s.vco_frq / s.ms_frq_des[n] - a;
    if (!(a >= 4 && a <= 566) || a == 5 || a == 7) return std::printf("ERROR: Invalid MSx_a coefficient. "), -3;
    const double b = f <= 0 ? 0 : std::trunc(std::fmin(f, 1) * 8388608.0 + 0.5), c = b == 0 ? 1 : 8388608.0;
    s.ms_a[n] = uint32_t(a), s.ms_b[n] = uint32_t(b), s.ms_c[n] = uint32_t(c);
    s.ms_frq_act[n] = s.vco_frq / (a + b / c);
    s.clk_frq_act[n] = s.ms_frq_act[n] / div[s.ms_rdividx[n]];
    const double p1 = std::trunc((a * c + b) * 128 / c - 512);
    s.ms_p1[n] = p1 > 0 ? uint32_t(p1) : 0;
    s.ms_p2[n] = uint32_t(std::fmod(b * 128, c));
    s.ms_p3[n] = uint32_t(c);
  }
  const bool low = s.pfd_frq < 8, mid = s.pfd_frq < 15;
  s.k = low ? 185 : mid ? 325 : 925;
  s.rsel = low ? 3 : mid ? 1 : 0;
  s.bwsel = low ? 2 : mid ? 1 : 0;
  s.q = s.vco_frq < 2425 ? 4 : 3;
  s.vco_gain = s.vco_frq < 2425 ? 1 : 0;
  const double kphi = (s.vco_frq / s.pfd_frq) * s.k / (533 * s.q) * std::pow(2500 / s.vco_frq, 3) + 0.5;
  const double mscal = (s.vco_frq / 1000) * -6.67 + 20.67 + 0.5;
  s.pll_kphi = uint8_t(std::trunc(std::fmax(0, std::fmin(kphi, 63))));
  s.mscal = uint8_t(std::trunc(std::fmax(0, std::fmin(mscal, 63))));
  s.ms_pec = 7;
  for (const qor::part::Si5338Field& f : qor::part::si5338_plan_fields(s))
    pt_si5338_rgc_setbits(image, f.reg, f.mask, f.value, 0, nullptr, 0);
  if (s.dbglvl & 0x40) {
    std::vector<char> text(8192, '\0');
    qor::part::si5338_print_plan(s, text.data(), text.size());
    std::fputs(text.data(), stdout);
  }
  return 0;
}

} // namespace qor::test
