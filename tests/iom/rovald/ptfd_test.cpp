// The FPGA tuner image of the wideband ADC module: the step count, the
// frequency set and its message, and the LO table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "iom/rovald/ptfd.h"
#include "support/messages.h"

namespace {

using qor::test::planner_messages;

// Fills the image with a nonzero pattern before the default call, so a word that call fails to
// write shows up as 0x5A5A5A5A instead of passing for zero.
std::vector<int32_t> fresh() {
  std::vector<int32_t> img(qor::iom::rovald::kPtfdWords, 0x5A5A5A5A);
  EXPECT_EQ(pt_ptfd_rgc_default(img.data()), 0);
  return img;
}

// Each LO entry packs two signed 16-bit values, cosine in the upper half and sine in the lower.
// The unsigned cast lets entries with a negative cosine compare against plain hex words.
uint32_t lo(const std::vector<int32_t>& img, int j) { return uint32_t(img[size_t(qor::iom::rovald::kPtfdLoBase + j)]); }

TEST(Ptfd, DefaultIsAllZero) { EXPECT_EQ(fresh(), std::vector<int32_t>(qor::iom::rovald::kPtfdWords, 0)); }

TEST(Ptfd, InexactFrequencyTakesTheNearestStepAndSaysSo) {
  // 150 MHz at 1000 MHz: 38.4 steps of 1000/256 round to 38.
  std::vector<int32_t> img = fresh();
  const double r = 1000;
  // In and out: the request goes in, and the call replaces it with the frequency reached, here 38
  // x 3.90625 = 148.4375.
  double f = 150;
  const std::string out =
      planner_messages([&](char* m, size_t n) { EXPECT_EQ(pt_ptfd_tune(img.data(), &r, &f, m, n), 0); });
  EXPECT_EQ(f, 148.4375);
  EXPECT_EQ(out, "ROVALD TUNE - Requested 150.000000, got 148.437500, at sample rate 1000.000000\n");
  EXPECT_EQ(img[2], 148);
  EXPECT_EQ(img[3], 939524096); // 0.4375 x 2^31
  EXPECT_EQ(lo(img, 0), 0x7FFF0000u);
  // Phase 38 x 2 pi / 256: sine 26318.x, cosine 19519.x.
  EXPECT_EQ(lo(img, 1), 0x4C3F66CEu);
  // Phase 76 x 2 pi / 256: sine 31356.x, cosine -9511.x.
  EXPECT_EQ(lo(img, 2), 0xDAD97A7Cu);
  EXPECT_EQ(img[0], 0);
  EXPECT_EQ(img[1], 0);
}

TEST(Ptfd, ExactFrequencyIsQuietAndQuarterTurnsAreExact) {
  // 64 steps: a quarter turn per entry.
  std::vector<int32_t> img = fresh();
  const double r = 1000;
  double f = 250;
  EXPECT_EQ(planner_messages([&](char* m, size_t n) { EXPECT_EQ(pt_ptfd_tune(img.data(), &r, &f, m, n), 0); }), "");
  EXPECT_EQ(f, 250);
  EXPECT_EQ(img[2], 250);
  EXPECT_EQ(img[3], 0);
  EXPECT_EQ(lo(img, 0), 0x7FFF0000u);
  EXPECT_EQ(lo(img, 1), 0x00007FFFu);
  // Half a turn: cosine -1 is -32767 (0x8001), not 0x8000, because full scale is 32767 in both
  // directions.
  EXPECT_EQ(lo(img, 2), 0x80010000u);
  EXPECT_EQ(lo(img, 3), 0x00008001u);
  // Four quarter turns bring the phase back to that of entry 0.
  EXPECT_EQ(lo(img, 4), 0x7FFF0000u);
  // 38 steps exactly: no message.
  f = 1000.0 / 256 * 38;
  EXPECT_EQ(planner_messages([&](char* m, size_t n) { EXPECT_EQ(pt_ptfd_tune(img.data(), &r, &f, m, n), 0); }), "");
  EXPECT_EQ(f, 148.4375);
}

TEST(Ptfd, StepsRoundHalvesAwayFromZero) {
  struct Case {
    double f, got;
    // Whole MHz and the remainder times 2^31, both with the sign of the frequency: -3.90625 is -3
    // and -0.90625 x 2^31 = -1946157056.
    int32_t whole, frac;
  } cases[] = {
      {-2.9, -3.90625, -3, -1946157056},        // -0.74 steps: -1
      {9.765625, 11.71875, 11, 1543503872},     // 2.5 steps: 3
      {-9.765625, -11.71875, -11, -1543503872}, // -2.5 steps: -3
      {1.0, 0.0, 0, 0},                         // 0.256 steps: 0
  };
  for (const Case& c : cases) {
    std::vector<int32_t> img = fresh();
    const double r = 1000;
    double f = c.f;
    planner_messages([&](char* m, size_t n) { EXPECT_EQ(pt_ptfd_tune(img.data(), &r, &f, m, n), 0); });
    EXPECT_EQ(f, c.got) << c.f;
    EXPECT_EQ(img[2], c.whole) << c.f;
    EXPECT_EQ(img[3], c.frac) << c.f;
  }
  // One step down: sine -804.x, cosine 32757.x.
  std::vector<int32_t> img = fresh();
  const double r = 1000;
  double f = -2.9;
  planner_messages([&](char* m, size_t n) { pt_ptfd_tune(img.data(), &r, &f, m, n); });
  // The negative sine fills only the low half (-804 is 0xFCDC); the cosine above it stays 0x7FF5.
  EXPECT_EQ(lo(img, 1), 0x7FF5FCDCu);
}

TEST(Ptfd, UntunableRequestsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    // Zero rates give an infinite step count, NaN gives none, and 1e10 / 1000 x 256 = 2.56e9
    // exceeds a signed 32-bit count.
    double r, f;
  } cases[] = {{0, 150}, {1000, 1e10}, {nan, 150}, {1000, nan}, {-0.0, -5}};
  for (const Case& c : cases) {
    std::vector<int32_t> img = fresh();
    double f = c.f;
    const std::string out =
        planner_messages([&](char* m, size_t n) { EXPECT_EQ(pt_ptfd_tune(img.data(), &c.r, &f, m, n), -1); });
    EXPECT_EQ(out.rfind("ROVALD TUNE - Requested ", 0), 0u) << out;
    // A refusal leaves the image as the default call made it, with no partial write.
    EXPECT_EQ(img, std::vector<int32_t>(qor::iom::rovald::kPtfdWords, 0));
    // The request also stays as given; NaN never equals itself, so it needs its own check.
    EXPECT_TRUE(std::isnan(c.f) ? std::isnan(f) : f == c.f);
  }
}

} // namespace
