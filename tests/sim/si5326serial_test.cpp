// The simulated Si5326 behind a module's serial path and the FPGA enhanced
// PLL on module register 1: words written with the library's module
// register writes on both card families, decoded by the models.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bus/modreg.h"
#include "iom/iom_fixture.h"
#include "platform/sim/iom/si5326serial.h"

namespace {

using iomtest::ModCard;
using qor::sim::CardDesc;
using qor::sim::Si5326Path;

void wr(QUBSTRUCT* p, int port, uint32_t reg, uint32_t v) { qub_wmodreg(p, port, int32_t(reg), int32_t(v), 32); }

// One Si5326 word (address << 8 | value) the way each module sends it.
using Sender = std::function<void(QUBSTRUCT*, int, uint32_t)>;

struct PathCase {
  const char* what;
  Si5326Path path;
  Sender send;
};

std::vector<PathCase> path_cases() {
  return {
      {"es", Si5326Path::es(),
       [](QUBSTRUCT* p, int port, uint32_t w) {
         wr(p, port, 0, ((w >> 8) & 0xFF) | 0x20000000u);
         wr(p, port, 0, (w & 0xFF) | 0x20004000u);
       }},
      {"ostrel", Si5326Path::ostrel(),
       [](QUBSTRUCT* p, int port, uint32_t w) {
         wr(p, port, 0, (w & 0xFF00) | 0x30000000u);
         wr(p, port, 0, 0x40000000u);
         wr(p, port, 0, ((w & 0xFF) << 8) | 0x30000000u);
         wr(p, port, 0, 0x40000040u);
       }},
      {"lumbra", Si5326Path::lumbra(),
       [](QUBSTRUCT* p, int port, uint32_t w) {
         wr(p, port, 4, (w >> 8) & 0xFF);
         wr(p, port, 4, (w & 0xFF) | 0x4000u);
       }},
      {"d2awg", Si5326Path::d2awg(),
       [](QUBSTRUCT* p, int port, uint32_t w) {
         wr(p, port, 0x70000000u, w & 0xFF00);
         wr(p, port, 0x70000000u, ((w & 0xFF) << 8) + 0x400000u);
       }},
      {"lb2d", Si5326Path::lb2d(),
       [](QUBSTRUCT* p, int port, uint32_t w) {
         wr(p, port, 0, 0x60000000u | (w & 0xFF00));
         wr(p, port, 0, 0x60400000u | ((w & 0xFF) << 8));
       }},
  };
}

// The divider registers of n1_hs 9, nc1_ls 20, nc2_ls 6, n2_hs 10,
// n2_ls 270, n31 = n32 = 5: from 10 MHz, f3 2 MHz, VCO 5.4 GHz, clocks 30
// and 100 MHz.
const std::vector<uint32_t> kPlan = {0x8880, 0x8800, 0x19A0, 0x1F00, 0x2000, 0x2113, 0x2200, 0x2300, 0x2405, 0x28C0,
                                     0x2901, 0x2A0D, 0x2B00, 0x2C00, 0x2D04, 0x2E00, 0x2F00, 0x3004, 0x0342, 0x8840};

TEST(Si5326Serial, EachPathOnBothCardFamilies) {
  for (int type : {6, 4}) {
    for (const auto& pc : path_cases()) {
      // The older cards' stream carries no register address: only the
      // register-0 paths and paths alone on the stream decode there.
      ModCard m(CardDesc::of_type(type), "IOM=NONE", false, false);
      auto chip = qor::sim::fit_si5326(*m.c.card, 2, pc.path);
      auto other = qor::sim::fit_si5326(*m.c.card, 1, pc.path);
      for (uint32_t w : kPlan) pc.send(m.p(), 2, w);
      const std::string what = std::string(pc.what) + " type " + std::to_string(type);
      EXPECT_EQ(chip->words(), kPlan) << what;
      EXPECT_EQ(chip->stray_words, 0) << what;
      EXPECT_TRUE(other->log.empty()) << what;
      const auto d = chip->dividers();
      EXPECT_EQ(d.n1_hs, 9) << what;
      EXPECT_EQ(d.nc1_ls, 20) << what;
      EXPECT_EQ(d.nc2_ls, 6) << what;
      EXPECT_EQ(d.n2_hs, 10) << what;
      EXPECT_EQ(d.n2_ls, 270) << what;
      EXPECT_EQ(d.n31, 5) << what;
      EXPECT_EQ(d.n32, 5) << what;
      EXPECT_DOUBLE_EQ(chip->f3(), 2e6) << what;
      EXPECT_DOUBLE_EQ(chip->fvco(), 5.4e9) << what;
      EXPECT_DOUBLE_EQ(chip->fclk1(), 30e6) << what;
      EXPECT_DOUBLE_EQ(chip->fclk2(), 100e6) << what;
      EXPECT_EQ(chip->clock_input(), 1) << what;
      EXPECT_EQ(chip->resets, 1) << what;
      EXPECT_EQ(chip->calibrations, 1) << what;
      EXPECT_EQ(*chip->reg(0x88), 0x40) << what;
    }
  }
}

TEST(Si5326Serial, ValueWithoutAddressAndMissingDividers) {
  ModCard m(iomtest::series5(), "IOM=NONE", false, false);
  auto chip = qor::sim::fit_si5326(*m.c.card, 1, Si5326Path::es());
  wr(m.p(), 1, 0, 0x20004055u); // a value with no address before it
  wr(m.p(), 1, 0, 0x10000000u); // another word on the register
  wr(m.p(), 1, 3, 0x20000088u); // the address on another register
  EXPECT_TRUE(chip->log.empty());
  EXPECT_EQ(chip->stray_words, 2);
  EXPECT_EQ(chip->fclk2(), 0.0);
}

TEST(EnhancedPllSerial, DecodesCountersAndClock) {
  struct Case {
    std::vector<uint32_t> words;
    double ref;
    int m, c;
    double clock;
  } cases[] = {
      // M 40, C 4 from 10 MHz: 100 MHz.
      {{0x1028, 0x1800, 0, 0x0801, 0x4002, 0x4202, 0x4A00, 0x4800, 0x2001, 0x220F, 0x2403}, 10e6, 40, 4, 100e6},
      // M 25, C 5 (odd: high 3, low 2) from 20 MHz: 100 MHz.
      {{0x1019, 0x1800, 0, 0x0801, 0x4003, 0x4202, 0x4A01, 0x4800, 0x2001, 0x220F, 0x2403}, 20e6, 25, 5, 100e6},
      // Both counters bypassed: the reference.
      {{0x1000, 0x1801, 0, 0x0801, 0x4000, 0x4200, 0x4A00, 0x4801, 0x2005, 0x2203, 0x2403}, 50e6, 1, 1, 50e6},
  };
  for (int type : {6, 4}) {
    for (const auto& k : cases) {
      ModCard m(CardDesc::of_type(type), "IOM=NONE", false, false);
      auto pll = qor::sim::fit_enhancedpll(*m.c.card, 1, k.ref);
      for (size_t i = 0; i < k.words.size(); ++i) {
        wr(m.p(), 1, 1, (i < 10 ? 0x802F0000u : 0x803D0000u) | k.words[i]);
        wr(m.p(), 1, 1, 0);
      }
      EXPECT_EQ(pll->loads, 1);
      EXPECT_EQ(pll->loaded, k.words);
      EXPECT_EQ(pll->m(), k.m);
      EXPECT_EQ(pll->c(), k.c);
      EXPECT_DOUBLE_EQ(pll->clock_hz(), k.clock);
    }
  }
}

} // namespace
