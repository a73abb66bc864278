// Clock plan of the MxFE module: the converter's PLL, the HMC7044 VCO and
// dividers, SYSREF choice, and the clock plan's failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "part/mxfe_cfg.h"
#include "part/mxfe_clock.h"
#include "part/mxfe_solve.h"

namespace {

using namespace qor::part;

constexpr uint64_t kMHz = 1000000;

TEST(MxfeClock, ConverterPll) {
  struct Case {
    uint64_t ref, dac;
    int result, R, M, N, D;
  };
  const Case cases[] = {
      // PFD 250 MHz, VCO 6 GHz, q 24: N 5 gives M 4 (5 GHz), N 7 M 3 (5.25 GHz), N 8 M 3 (6 GHz).
      {250 * kMHz, 6000 * kMHz, 0, 1, 3, 8, 1},   {100 * kMHz, 6000 * kMHz, 0, 1, 12, 5, 1}, // q 60: N 5, M 12
      {1000 * kMHz, 6000 * kMHz, 0, 2, 3, 8, 2},  // PFD 1 GHz too high; R 2, D 1 gives no N*M, D 2 VCO 12 GHz
      {250 * kMHz, 3000 * kMHz, 0, 1, 3, 8, 2},   // VCO 3 GHz below the window: D 2
      {20 * kMHz, 6000 * kMHz, -1, 0, 0, 0, 0},   // PFD below 25 MHz
      {33 * kMHz, 6000 * kMHz, -1, 0, 0, 0, 0},   // no N*M makes 5.94..; D 2 gives q 363
      {250 * kMHz, 13000 * kMHz, -1, 0, 0, 0, 0}, // VCO above 12 GHz for every D
  };
  for (const Case& c : cases) {
    int R = 0, M = 0, N = 0, D = 0;
    EXPECT_EQ(elvon_ad9082_pll_solve(c.ref, c.dac, &R, &M, &N, &D), c.result) << c.ref << " " << c.dac;
    EXPECT_EQ(R, c.R);
    EXPECT_EQ(M, c.M);
    EXPECT_EQ(N, c.N);
    EXPECT_EQ(D, c.D);
  }
  EXPECT_EQ(elvon_ad9082_pll_solve(250 * kMHz, 6000 * kMHz, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(MxfeClock, HmcVcoAndDividers) {
  struct Case {
    uint64_t ref;
    std::vector<uint64_t> out;
    int result;
    uint64_t vco;
    std::vector<uint16_t> div;
  };
  const Case cases[] = {
      // LCM 250 MHz: 2.75 GHz gives divider 11 (not allowed), 3 GHz gives 12 and 384.
      {100 * kMHz, {250 * kMHz, 250 * kMHz, 250 * kMHz, 7812500}, 0, 3000 * kMHz, {12, 12, 12, 384}},
      // No output: the PLL2 input (200 MHz) times 14.
      {100 * kMHz, {0, 0}, 0, 2800 * kMHz, {0, 0}},
      // The LCM of 3 GHz and 7 MHz (21 GHz) is out at once.
      {100 * kMHz, {3000 * kMHz, 7 * kMHz}, -1, 0, {}},
      {100 * kMHz, {4000 * kMHz}, -1, 0, {}},
      // 2.8 GHz (divider 28) has PFD2 8 kHz: 25000 > 4095 for R2; 3.2 GHz would lock.
      {100 * kMHz, {100002000}, -2, 0, {}},
      // 100 kHz needs divider 30000.
      {100 * kMHz, {250 * kMHz, 100000}, -3, 0, {}},
      // 1.1 GHz: 2.2 GHz is below the window, 3.3 GHz gives divider 3.
      {100 * kMHz, {1100 * kMHz}, 0, 3300 * kMHz, {3}},
      // 900 MHz: only 2.7 GHz (divider 3) and 3.6 GHz (past the window).
      {100 * kMHz, {900 * kMHz}, 0, 2700 * kMHz, {3}},
      // 3.5 GHz: divider 1.
      {100 * kMHz, {3500 * kMHz}, 0, 3500 * kMHz, {1}},
      // 700 MHz: 2.8 GHz divider 4.
      {100 * kMHz, {700 * kMHz}, 0, 2800 * kMHz, {4}},
  };
  for (const Case& c : cases) {
    uint64_t vco = 7;
    uint16_t div[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
    EXPECT_EQ(elvon_hmc_solve(c.ref, c.out.data(), int(c.out.size()), &vco, div), c.result) << c.out[0];
    if (c.result == 0) {
      EXPECT_EQ(vco, c.vco);
      for (size_t i = 0; i < c.div.size(); ++i) EXPECT_EQ(div[i], c.div[i]) << c.out[0] << " output " << i;
    } else {
      EXPECT_EQ(vco, 7u) << "nothing stored";
      EXPECT_EQ(div[0], 0xEEEE);
    }
  }
}

TEST(MxfeClock, HmcLcmOfLargeOutputsDoesNotWrap) {
  uint64_t vco = 7;
  uint16_t div[4] = {};
  // Pairwise coprime outputs near 3 GHz: the LCM leaves 64 bits by the third.
  const uint64_t coprime[] = {3000000001u, 3000000007u, 2999999999u, 3000000019u};
  EXPECT_EQ(elvon_hmc_solve(100 * kMHz, coprime, 4, &vco, div), -1);
  // 2 * (2^63 + 1) wraps to 2.
  const uint64_t wrap[] = {2, (uint64_t(1) << 63) + 1};
  EXPECT_EQ(elvon_hmc_solve(100 * kMHz, wrap, 2, &vco, div), -1);
  EXPECT_EQ(vco, 7u);
  EXPECT_EQ(elvon_hmc_solve(100 * kMHz, nullptr, 2, &vco, div), -1);
  EXPECT_EQ(elvon_hmc_solve(100 * kMHz, coprime, -1, &vco, div), -1);
}

elvon_cfg solved_defaults() {
  elvon_cfg cfg;
  elvon_cfg_default(&cfg);
  char buf[kMxfeTextSize];
  EXPECT_EQ(elvon_cfg_solve(&cfg, buf, sizeof buf), 0) << buf;
  return cfg;
}

TEST(MxfeClock, SysrefSuitsEveryLinkCarryingSamples) {
  elvon_cfg cfg = solved_defaults(); // receive only, 6 GHz, 768 ADC clocks per LEMC
  EXPECT_EQ(sysref_ok(&cfg, 7812500), 1);
  EXPECT_EQ(sysref_ok(&cfg, 3906250), 1);
  EXPECT_EQ(sysref_ok(&cfg, 23437500), 0); // 3 x LEMC
  EXPECT_EQ(sysref_ok(&cfg, 1000000), 0);  // 768 MHz does not divide 6 GHz
  EXPECT_EQ(sysref_ok(&cfg, 0), 0);
  // Transmit on with JESD data: the DAC side counts too.
  cfg.conf.tx.en = 1;
  cfg.plan.tx_lemc_div = 1536;
  EXPECT_EQ(sysref_ok(&cfg, 7812500), 0); // 6 GHz is not a multiple of 12 GHz
  cfg.conf.dac_clk = 12000 * kMHz;
  EXPECT_EQ(sysref_ok(&cfg, 7812500), 1);
  // Receive off, transmit in NCO test: no link carries samples.
  cfg.conf.rx.en = 0;
  cfg.conf.tx.nco_test = 1;
  EXPECT_EQ(sysref_ok(&cfg, 12345), 1);
  EXPECT_EQ(sysref_ok(&cfg, 0), 0);
}

TEST(MxfeClock, DefaultPlan) {
  const elvon_cfg cfg = solved_defaults();
  const elvon_plan& p = cfg.plan;
  EXPECT_EQ(p.fpga_ref0, 250 * kMHz); // 16.5 Gbps / 66
  EXPECT_EQ(p.fpga_ref1, 250 * kMHz);
  EXPECT_EQ(p.lemc, 7812500u);
  EXPECT_EQ(p.dev_ref, 250 * kMHz);
  EXPECT_EQ(p.sysref, 7812500u); // the largest: the LEMC itself
  EXPECT_EQ(p.sysref_direct, 0);
  EXPECT_EQ(p.hmc_vco, 3000 * kMHz);
  const uint16_t div[4] = {12, 12, 12, 384};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.hmc_div[i], div[i]) << i;
  EXPECT_EQ(p.pll_r, 1);
  EXPECT_EQ(p.pll_m, 3);
  EXPECT_EQ(p.pll_n, 8);
  EXPECT_EQ(p.pll_d, 1);
}

TEST(MxfeClock, ChosenReferenceStartsWithTheFpgaReference) {
  elvon_cfg cfg;
  elvon_cfg_default(&cfg);
  cfg.conf.dev_ref = 0;
  char buf[kMxfeTextSize];
  ASSERT_EQ(elvon_cfg_solve(&cfg, buf, sizeof buf), 0) << buf;
  EXPECT_EQ(cfg.plan.dev_ref, 250 * kMHz);
  // An FPGA reference the PLL cannot use (20 MHz): a reference from the
  // DAC clock / i list is taken instead.
  cfg.conf.fpga_ref = 20 * kMHz;
  ASSERT_EQ(elvon_cfg_solve(&cfg, buf, sizeof buf), 0) << buf;
  EXPECT_EQ(cfg.plan.fpga_ref0, 20 * kMHz);
  EXPECT_NE(cfg.plan.dev_ref, 20 * kMHz);
  EXPECT_EQ(elvon_ad9082_pll_solve(cfg.plan.dev_ref, 6000 * kMHz, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(cfg.conf.dac_clk % cfg.plan.dev_ref, 0u);
}

} // namespace
