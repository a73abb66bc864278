// Filter loading: the checks and gains of each target, the GC4016 filter
// pages read back from the simulated chips, the AD6620 staging words in
// card memory, and the FPGA tuner core's filter program.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tune/tuners/filter.h"
#include "tune/tuners/tuner_fixture.h"
#include "support/capture.h"

using qor::sim::CardDesc;
using qor::test::Capture;
using tunertest::TunerCard;

namespace {

class FilterLoad : public TunerCard {
protected:
  void open(const std::string& extra = "", int devno = 0) { open_gc4016(extra, devno); }
  int load(int port, std::vector<int16_t> taps, std::string* out = nullptr) {
    Capture c;
    const int r = qub_loadfc(h.get(), port, taps.data(), int(taps.size()), 0);
    if (out) *out = c.text();
    return r;
  }
  // A symmetric set of n taps whose first half is 1, 2, 3 ...
  static std::vector<int16_t> symmetric(int n) {
    std::vector<int16_t> t(static_cast<size_t>(n));
    for (int i = 0; i < (n + 1) / 2; ++i) t[size_t(i)] = t[size_t(n - 1 - i)] = int16_t(i + 1);
    return t;
  }
};

TEST_F(FilterLoad, Gc4016PfirOfSixtyThreeTaps) {
  open();
  ASSERT_EQ(load(1, symmetric(63)), 32);
  // Port 1: chip 1 (sim chip 0), channel 0 alone with four ports per chip;
  // channels 1-3 belong to ports 3, 5 and 7 and keep their filters.
  EXPECT_EQ(chips->reg(0, 4, 0x10, 2), 1u);
  EXPECT_EQ(chips->reg(0, 6, 0x10, 2), 9u);
  EXPECT_EQ(chips->reg(0, 10, 0x1E, 2), 32u);
  for (int c = 1; c < 4; ++c) {
    EXPECT_EQ(chips->reg(0, 16 * c + 4, 0x10, 2), 0u) << c;
    EXPECT_EQ(chips->reg(0, 16 * c + 10, 0x1E, 2), 0u) << c;
  }
  // Full sum: 2 x (1 + ... + 31) + 32 = 1024.
  EXPECT_DOUBLE_EQ(h->pfirgain, 1024.0 / 65536.0);
  EXPECT_TRUE(h->topts & 0x1);
}

// A port's PFIR goes to its 4 / CPC chip channels from its own.
TEST_F(FilterLoad, Gc4016PfirGoesToThePortsShareOfTheChip) {
  struct {
    const char* flags;
    int port, mask; // channels of chip 1 (sim chip 0) loaded
  } cases[] = {{",CPC=4", 3, 0x2}, {",CPC=2", 5, 0xC}, {",CPC=2", 1, 0x3}, {",CPC=1", 1, 0xF}};
  int devno = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flags) + " port " + std::to_string(c.port));
    open(c.flags, devno++);
    ASSERT_EQ(load(c.port, symmetric(63)), 32);
    int loaded = 0;
    for (int k = 0; k < 4; ++k)
      if (chips->reg(0, 16 * k + 10, 0x1E, 2) == 32u) loaded |= 1 << k;
    EXPECT_EQ(loaded, c.mask);
    Capture quiet;
    qub_close(h.get());
  }
}

TEST_F(FilterLoad, Gc4016CfirAndRefusedSets) {
  open();
  ASSERT_EQ(load(1, symmetric(21)), 11);
  EXPECT_EQ(chips->reg(0, 0, 0x10, 2), 1u);
  EXPECT_EQ(chips->reg(0, 2, 0x14, 2), 11u);
  // 2 x (1 + ... + 10) + 11 = 121.
  EXPECT_DOUBLE_EQ(h->cfirgain, 121.0 / 65536.0);
  auto bad = symmetric(21);
  bad[11] = 77;
  std::string out;
  EXPECT_EQ(load(1, bad, &out), -1);
  EXPECT_EQ(out, "Filter file taps=21 must be a CFIR=21, PFIR=63, or RES>256 tap symmetric filter.\n");
  EXPECT_EQ(load(1, symmetric(40), &out), -1);
  EXPECT_EQ(out, "Filter file taps=40 must be a CFIR=21, PFIR=63, or RES>256 tap symmetric filter.\n");
}

TEST_F(FilterLoad, Gc4016ResamplerMultipliers) {
  struct Case {
    const char* flags;
    int cpc, result;
    uint32_t nmult;
    std::string text;
  };
  const Case cases[] = {
      {",CPC=2", 2, 256, 15, ""},          // NMULT = 512 / 32 = 16 < 32
      {",CPC=2,NDELAY=64", 2, 256, 7, ""}, // 512 / 64 = 8
      {",CPC=2,NDELAY=128", 2, -1, 0,
       "NMULT must not be less than 7 for one channel, or less than 6 for two or more channels per chip.\n"},
      {",CPC=4", 4, -1, 0, "NMULT must be less than 64/CPC.\n"}, // 16 >= 16
      {",CPC=2,NDELAY=48", 2, -1, 0, "The number of RES taps must be an integer multiple of NDELAY.\n"},
  };
  int devno = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    open(c.flags, devno++);
    ASSERT_EQ(h->cpc, c.cpc);
    std::string out;
    EXPECT_EQ(load(1, symmetric(512), &out), c.result);
    EXPECT_EQ(out, c.text);
    if (c.result > 0) {
      EXPECT_EQ(chips->reg(0, 0x80, 0x11), c.nmult);
      EXPECT_EQ(chips->reg(0, 0x40, 0x10, 2), 1u);
      EXPECT_EQ(chips->reg(0, 0x7E, 0x1E, 2), 256u);
    }
    Capture quiet;
    qub_close(h.get());
  }
}

TEST_F(FilterLoad, Ad6620StagingStaysBelowTheQueues) {
  open_card(3);
  ASSERT_EQ(h->tkind, 0);
  auto hsp = qor::sim::fit_hsp50016(*card); // card command 6 moves the taps
  const uint32_t guard = h->cbase | 0x7F00;
  card->set_mem(guard, 0x5A5A5A5A);
  std::vector<int16_t> taps(256);
  for (int i = 0; i < 256; ++i) taps[size_t(i)] = int16_t(i);
  ASSERT_EQ(load(2, taps), 256);
  EXPECT_EQ(card->mem(h->cbase | 0x7E80), 0x00010000u);
  EXPECT_EQ(card->mem(h->cbase | 0x7EFF), 0x00FF00FEu);
  EXPECT_EQ(card->mem(guard), 0x5A5A5A5Au);
  EXPECT_EQ(card->mem(h->cbase | 0x7FFB) >> 16, 256u);
  ASSERT_FALSE(hsp->words().empty());
  EXPECT_EQ(hsp->words().back().hi, 256u); // the tap count moved
  taps.push_back(0);
  std::string out;
  EXPECT_EQ(load(2, taps, &out), -1);
  EXPECT_EQ(out, "Err: AD6620 RCF of 257 taps (1-256)\n");
  EXPECT_EQ(card->mem(guard), 0x5A5A5A5Au);
}

TEST(FpgaFilterProgram, PlainSetOfSixteenTaps) {
  std::vector<int32_t> t(16);
  for (int i = 0; i < 16; ++i) t[size_t(i)] = i * i; // neither symmetric nor antisymmetric
  qor::tune::FilterProgram prog;
  ASSERT_EQ(qor::tune::fpga_filter_program(3, 2, 16, t.data(), nullptr, prog), 8);
  EXPECT_EQ(prog.ttaps, 8);
  EXPECT_EQ(prog.tpc, 2);
  ASSERT_EQ(prog.coefs.size(), 16u);
  EXPECT_EQ(prog.coefs[0], uint32_t(225 << 15 | 15));
  EXPECT_EQ(prog.coefs[15], 0u);
  // Neither: 0xA0000000, (tpc - 1) << 16, ttaps / 2 / dec stored per phase.
  EXPECT_EQ(prog.control, 0xA0010002u);
}

TEST(FpgaFilterProgram, TapsAreClippedNotWrapped) {
  struct Case {
    int32_t first;
    uint32_t word;
  };
  // 70000 << 15 would wrap to 0x88B80000: the tap is held at 65535 (and
  // -65535) first.
  const Case cases[] = {{70000, 0x7FFF8000u}, {-70000, 0x80008000u}, {65535, 0x7FFF8000u}, {-2, 0xFFFF0000u}};
  for (const auto& c : cases) {
    const int32_t t[3] = {c.first, 0, 5};
    qor::tune::FilterProgram prog;
    ASSERT_EQ(qor::tune::fpga_filter_program(0, 1, 3, t, nullptr, prog), 4) << c.first;
    ASSERT_EQ(prog.coefs.size(), 4u);
    EXPECT_EQ(prog.coefs[0], 0u);                // one zero up to ttaps 4
    EXPECT_EQ(prog.coefs[1], 0x28000u | 2u);     // 5 << 15, index 2
    EXPECT_EQ(prog.coefs[3], c.word) << c.first; // index 0
  }
}

TEST(FpgaFilterProgram, SymmetryAllowsADifferenceOfTwo) {
  struct Case {
    int32_t last;
    uint32_t type;
  };
  const Case cases[] = {{102, 0x80000000u}, {98, 0x80000000u}, {103, 0xA0000000u}, {-100, 0x90000000u}};
  for (const auto& c : cases) {
    const int32_t t[3] = {100, 5, c.last};
    qor::tune::FilterProgram prog;
    ASSERT_GT(qor::tune::fpga_filter_program(0, 1, 3, t, nullptr, prog), 0);
    EXPECT_EQ(prog.control & 0xF0000000u, c.type) << c.last;
  }
  qor::tune::FilterProgram prog;
  EXPECT_EQ(qor::tune::fpga_filter_program(0, 0, 3, nullptr, nullptr, prog), -1);
}

} // namespace
