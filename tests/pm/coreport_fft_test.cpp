// The FFT core of a core port on a simulated processor module (PM 1, core 3
// and its partner core 4): sizes, scaling, flags, overlap, the cyclic
// partner and the data window written point by point.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/pm/coresim.h"
#include "platform/sim/pm/pmsim.h"
#include "pm/pm.h"
#include "pm/pm_card_fixture.h"
#include "support/capture.h"

using pmtest::at;
using pmtest::Writes;
using qor::test::captured;

namespace {

constexpr int kPort = 13;  // PM 1 core 3; its partner is port 14 (core 4)

class FftCore : public pmtest::PmCard {
protected:
  void SetUp() override {
    open_with_pms({{0x1292093, 4, 4}});
    if (HasFatalFailure()) return;
    h->mbits = 16;
    core = qor::sim::fit_core(*bus, qor::sim::pm_chain_code(4, 0), 3, {});
    partner = qor::sim::fit_core(*bus, qor::sim::pm_chain_code(4, 0), 4, {});
  }
  int setup(const char* desc, int bits, int rate, int dec, int gain) {
    int r = 0;
    out = captured([&] { r = setup_fftcore(h.get(), kPort, desc, "FFT ", bits, rate, dec, gain); });
    return r;
  }
  std::shared_ptr<qor::sim::SimCore> core, partner;
  std::string out;
};

TEST_F(FftCore, WithoutWindowThePointsArePlusAndMinusOne) {
  ASSERT_EQ(setup("(NFFT=8,NAVG=4,NMAX=2,CX=1)", 16, 1000000, 1, 0), 8) << out;
  const Writes& w = core->writes;
  EXPECT_EQ(at(w, 0x04), std::vector<uint32_t>{0x20003});  // 4 points: 3 | log2 4 << 16
  EXPECT_EQ(at(w, 0x14), std::vector<uint32_t>{0x30007});  // 8 points
  EXPECT_EQ(at(w, 0x24), std::vector<uint32_t>{0x30007});  // complex: all 8 out
  EXPECT_EQ(at(w, 0x28), std::vector<uint32_t>{0x10001});  // NMAX 2
  EXPECT_EQ(at(w, 0x2C), std::vector<uint32_t>{0});        // 1
  EXPECT_EQ(at(w, 0x08), std::vector<uint32_t>{0});        // no scaling at 8 points
  EXPECT_EQ(at(w, 0x18), (std::vector<uint32_t>{0, 0}));   // no cyclic frequency
  // +1 and -1 as 20-bit values left-justified (0x7FFFF, -0x7FFFF), OR-ed
  // with the point index.
  const std::vector<uint32_t> win = {0x7FFFF000, 0x80001001, 0x7FFFF002, 0x80001003,
                                     0x7FFFF004, 0x80001005, 0x7FFFF006, 0x80001007};
  EXPECT_EQ(at(w, 0x20), win);
  EXPECT_EQ(at(w, 0x1C), std::vector<uint32_t>{0xC});  // MAG | MAX
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.back().first, 0x1Cu) << "the flags come last";
  EXPECT_TRUE(partner->writes.empty());
  EXPECT_EQ(h->fftframe, 8);
  EXPECT_EQ(h->fftovlp, 1);
}

TEST_F(FftCore, HannWindowPointsAlternateInSign) {
  ASSERT_EQ(setup("(NFFT=8,CX=1,WIND=hann)", 16, 1000000, 1, 0), 8) << out;
  // Periodic Hann of 8 points times +1, -1, ...: 0, -0.1464, 0.5, -0.8536,
  // 1, ... as 18-bit values (1.0 clips to 0x1FFFF) shifted up by 14.
  const std::vector<uint32_t> win = {0x00000000, 0xED414001, 0x40000002, 0x92BEC003,
                                     0x7FFFC004, 0x92BEC005, 0x40000006, 0xED414007};
  EXPECT_EQ(at(core->writes, 0x20), win);
}

TEST_F(FftCore, CyclicFrequencyProgramsThePartner) {
  // 250 kHz of a 1 MHz rate: half of the half-rate, 2^30.
  ASSERT_EQ(setup("(NFFT=16,CYCLO=250000)", 16, 1000000, 1, 0), 16) << out;
  EXPECT_EQ(at(core->writes, 0x18), (std::vector<uint32_t>{0x40000000, 0x40000000}));
  const Writes& pw = partner->writes;
  EXPECT_EQ(at(pw, 0x000), std::vector<uint32_t>{0});
  EXPECT_EQ(at(pw, 0x14), std::vector<uint32_t>{0x4000F});
  EXPECT_EQ(at(pw, 0x18), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(at(pw, 0x24), std::vector<uint32_t>{0x30007});  // real: half the points out
  // Real input defaults: REAL | MAX | MAG; the partner gets 0x10000 more.
  EXPECT_EQ(at(pw, 0x1C), std::vector<uint32_t>{0x1004C});
  EXPECT_EQ(at(core->writes, 0x1C), std::vector<uint32_t>{0x12004C});
}

TEST_F(FftCore, OverlapOfAFastRateSetsTakeAndSkip) {
  // 600 MHz: overlap 4; NAVG 8 becomes 2; log2 1024 - 3 = 7 take, 9 skip.
  ASSERT_EQ(setup("(NFFT=1024,NAVG=8,CX=1)", 16, 600000000, 1, 0), 1024) << out;
  EXPECT_EQ(at(core->writes, 0x04), std::vector<uint32_t>{0x10001});
  EXPECT_EQ(at(core->writes, 0x08), std::vector<uint32_t>{0x2AA});
  EXPECT_EQ(at(core->writes, 0x1C), std::vector<uint32_t>{0x970C});
  EXPECT_EQ(at(core->writes, 0x20).size(), 1024u);
  EXPECT_EQ(h->fftovlp, 4);
}

TEST_F(FftCore, RefusedDescriptionsWriteNothing) {
  const char* cases[] = {"(NAVG=4,CX=1)", "(NFFT=32768)", "(NFFT=0)", "(NFFT=8,NAVG=0)", "(NFFT=8,WIND=nosuch)"};
  for (const char* d : cases) {
    core->writes.clear();
    EXPECT_EQ(setup(d, 16, 1000000, 1, 0), -1) << d;
    EXPECT_FALSE(out.empty()) << d;
    EXPECT_TRUE(at(core->writes, 0x20).empty()) << d;
  }
}

} // namespace
