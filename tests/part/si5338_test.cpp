// The Si5338 register image, its page-aware field setter and the
// MultiSynth planner: values worked out by hand, and the planner against
// the plan written as its steps go.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "part/si5338.h"
#include "support/capture.h"
#include "support/messages.h"
#include "support/si5338_search.h"

namespace {

using qor::part::kSi5338Entries;
using qor::test::captured;
using qor::test::planner_messages;
using Image = std::array<si5338_reg, kSi5338Entries>;
// Room for a traced plan: at most 512 candidates of about 60 bytes, and the plan.
constexpr size_t kTraceBytes = 64 * 1024;

// The mask is compared as well, so a call that altered a mask along with a value would show up.
bool same(const si5338_reg& a, const si5338_reg& b) {
  return a.addr == b.addr && a.value == b.value && a.mask == b.mask;
}

bool same(const Image& a, const Image& b) {
  for (int i = 0; i < kSi5338Entries; ++i)
    if (!same(a[size_t(i)], b[size_t(i)])) return false;
  return true;
}

// One pattern in address, value and mask: a single entry written by a call that refuses its
// arguments stands out against a second marked image.
Image marked() {
  Image img;
  for (auto& e : img) e = {0x5A, 0x5A, 0x5A};
  return img;
}

// The default list is laid over a marked image, so an entry it skipped would still hold 0x5A.
// EXPECT and not ASSERT, because GoogleTest's ASSERT macros need a function returning void.
Image defaults(int mtype = 2) {
  Image img = marked();
  EXPECT_EQ(pt_si5338_rgc_default(img.data(), mtype, nullptr, 0), 0);
  return img;
}

// Entry of page-0 register r below 230 (the page select comes first).
const si5338_reg& reg(const Image& img, int r) { return img[size_t(r + 1)]; }

// The cases pin the position of a register in the list. Entry 0 selects page 0 and register r
// follows at r + 1 up to 229. Addresses 230, 241 and 246 have no entry, so the offset shrinks: 231
// sits at 231, 242 at 241, 247 at 245. Entry 253 selects page 1, whose register r is at 254 + r
// (84 at 338), and the last two entries select page 0 again.
TEST(Si5338Image, DefaultsByPosition) {
  const Image img = defaults();
  struct Case {
    int index;
    si5338_reg want;
  } cases[] = {
      {0, {0xFF, 0x00, 0xFF}},  {1, {0, 0x00, 0x00}},      {7, {6, 0x00, 0x1D}},      {36, {35, 0x00, 0xFF}},
      {49, {48, 0xB6, 0xFF}},   {107, {106, 0x80, 0xBF}},  {147, {146, 0xFF, 0x00}},  {222, {221, 0x0D, 0x00}},
      {230, {229, 0x00, 0x00}}, {231, {231, 0x00, 0x00}},  {240, {240, 0x00, 0x00}},  {241, {242, 0x00, 0x02}},
      {244, {245, 0x00, 0x00}}, {245, {247, 0x00, 0x00}},  {252, {254, 0x00, 0x00}},  {253, {0xFF, 0x01, 0xFF}},
      {254, {0, 0x00, 0x00}},   {271, {17, 0x01, 0x00}},   {287, {33, 0x01, 0xFF}},   {338, {84, 0x90, 0xFF}},
      {348, {94, 0x00, 0x00}},  {349, {0xFF, 0x00, 0xFF}}, {350, {0xFF, 0x00, 0xFF}},
  };
  for (const Case& c : cases) EXPECT_TRUE(same(img[size_t(c.index)], c.want)) << c.index;
  // Module types 1 and 4 share the image of type 2, the default argument.
  EXPECT_TRUE(same(defaults(1), img));
  EXPECT_TRUE(same(defaults(4), img));
}

// The type has to be checked before the first write: the marked image would reveal even a partly
// written list.
TEST(Si5338Image, UnknownModuleTypeLeavesTheImage) {
  for (int mtype : {0, 3, 5, -2}) {
    Image img = marked();
    EXPECT_EQ(
        planner_messages([&](char* m, size_t n) { EXPECT_EQ(pt_si5338_rgc_default(img.data(), mtype, m, n), -1); }),
        "ERROR: Unknown module type: pt_si5338_rgc_default ");
    EXPECT_TRUE(same(img, marked()));
  }
}

TEST(Si5338Image, FieldSetterFollowsThePages) {
  Image img = defaults();
  // Register 28 of page 1 is register 284 (not written by default).
  ASSERT_EQ(pt_si5338_rgc_setbits(img.data(), 28, 0x0C, 3, 1, nullptr, 0), 0);
  // Mask 0x0C starts at bit 2, so 3 is stored as 3 << 2 = 0x0C. The entry's own mask byte stays as
  // it was; the mask argument selects bits for this call.
  EXPECT_TRUE(same(img[254 + 28], {28, 0x0C, 0x00}));
  // Page 0 has a register 28 too, and a match by address alone would have changed it.
  EXPECT_TRUE(same(reg(img, 28), {28, 0x0B, 0xFF}));
  // Page 0: bits 2-4 of 0x0B take 5; a mask with a gap takes the low bits.
  ASSERT_EQ(pt_si5338_rgc_setbits(img.data(), 28, 0x1C, 5, 0, nullptr, 0), 0);
  // 0x0B without bits 2-4 is 0x03, and 5 << 2 is 0x14, together 0x17.
  EXPECT_TRUE(same(reg(img, 28), {28, 0x17, 0xFF}));
  // Mask 0x81 has two separate bits. They take the value's bits in turn: 2 is binary 10, so bit 0
  // gets 0 and bit 7 gets 1. A plain shift of the value would put its 1 into bit 1, outside the
  // mask.
  ASSERT_EQ(pt_si5338_rgc_setbits(img.data(), 49, 0x81, 2, 0, nullptr, 0), 0);
  EXPECT_TRUE(same(reg(img, 49), {49, 0x9E, 0xFF}));
  // Register 230 has no entry: nothing changes.
  const Image before = img;
  // An address without an entry counts as success, so the result 0 does not prove that something
  // was written.
  ASSERT_EQ(pt_si5338_rgc_setbits(img.data(), 230, 0xFF, 1, 0, nullptr, 0), 0);
  EXPECT_TRUE(same(img, before));
  // An image that goes back to page 1 after a page-0 entry: each entry of
  // the address is changed on its own page only.
  Image mixed = defaults();
  // Entry 349 now selects page 1, which puts entry 350 on that page. Address 5 then occurs three
  // times: at 6 on page 0, and at 259 and 350 on page 1. The setter has to track the page from the
  // 0xFF entries as it walks, not from the position in the list.
  mixed[349] = {0xFF, 0x01, 0xFF};
  mixed[350] = {5, 0x00, 0xFF};
  ASSERT_EQ(pt_si5338_rgc_setbits(mixed.data(), 5, 0xFF, 0x42, 1, nullptr, 0), 0);
  EXPECT_TRUE(same(mixed[350], {5, 0x42, 0xFF}));
  EXPECT_TRUE(same(mixed[254 + 5], {5, 0x42, 0x00}));
  EXPECT_TRUE(same(reg(mixed, 5), {5, 0x00, 0x00}));
}

// 255 is the page select itself; writing it as a field would move the entries after it to another
// page. 256 and -1 are no byte addresses, and the list has just pages 0 and 1.
TEST(Si5338Image, FieldSetterRefusesThePageRegisterAndOtherPages) {
  for (const std::pair<int, int>& c : {std::pair{255, 0}, {256, 0}, {-1, 0}, {28, 2}, {28, -1}}) {
    Image img = defaults();
    const std::string out = planner_messages(
        [&](char* m, size_t n) { EXPECT_EQ(pt_si5338_rgc_setbits(img.data(), c.first, 0xFF, 1, c.second, m, n), -1); });
    EXPECT_NE(out.find("pt_si5338_rgc_setbits"), std::string::npos) << out;
    EXPECT_TRUE(same(img, defaults()));
  }
}

// The loop constants and PLL fields of a plan.
std::tuple<double, double, int, int, int, int, int, int> loop(const si5338_soln& s) {
  return {s.k, s.q, s.pll_kphi, s.mscal, s.bwsel, s.rsel, s.vco_gain, s.ms_pec};
}

// Frequencies are in MHz, and index 4 is the feedback. The record is cleared as a whole, padding
// included, because EqualsThePlainPlan compares records with memcmp.
si5338_soln request(double ref, std::array<double, 5> out, int critical, int dbglvl = 0) {
  si5338_soln s;
  std::memset(&s, 0, sizeof s);
  s.dbglvl = dbglvl;
  s.ms_critical = critical;
  s.ref_frq = ref;
  for (int n = 0; n < 5; ++n) s.clk_frq_des[n] = out[size_t(n)];
  return s;
}

// The RF transceiver module's plan: 10 MHz in; 40, 10, 10, 10 MHz out and
// the feedback at 10 MHz; output 3 critical.
TEST(Si5338Planner, TransceiverPlan) {
  Image img = defaults();
  si5338_soln s = request(10, {40, 10, 10, 10, 10}, 3);
  // An ASSERT that fails inside the lambda leaves the lambda, not the test, so the checks below
  // would still run.
  EXPECT_EQ(planner_messages([&](char* m, size_t n) { ASSERT_EQ(pt_si5338_msx_soln(img.data(), &s, m, n), 0); }), "");
  EXPECT_EQ(s.p1dividx, 1);
  EXPECT_EQ(s.p2dividx, 1);
  // The divider fields hold powers of two: index 1 divides by 2, and 10 / 2 = 5 MHz.
  EXPECT_EQ(s.pfd_frq, 5.0);
  // 2240 MHz would divide evenly by 40 and 10 as well; among equal errors the first candidate
  // stays.
  EXPECT_EQ(s.vco_frq, 2200.0);
  // With no fraction, p1 = 128 * a - 512: 55 gives 7040 - 512 = 6528, and 220 gives 28160 - 512 =
  // 27648.
  const uint32_t a[5] = {55, 220, 220, 220, 220}, p1[5] = {6528, 27648, 27648, 27648, 27648};
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(s.ms_rdividx[n], 0u);
    EXPECT_EQ(s.ms_a[n], a[n]);
    EXPECT_EQ(s.ms_b[n], 0u);
    EXPECT_EQ(s.ms_c[n], 1u);
    EXPECT_EQ(s.ms_p1[n], p1[n]);
    EXPECT_EQ(s.ms_p2[n], 0u);
    EXPECT_EQ(s.ms_p3[n], 1u);
    EXPECT_EQ(s.clk_frq_act[n], n == 0 ? 40.0 : 10.0);
  }
  // k, q, pll_kphi, mscal, bwsel, rsel, vco_gain, ms_pec
  EXPECT_EQ(loop(s), std::make_tuple(185.0, 4.0, 56, 6, 2, 3, 1, 7));
  // Fields packed into registers: 48 is 0x80 with pll_kphi 0x38; 49 is vco_gain 1 << 4, rsel 3 <<
  // 2 and bwsel 2, so 0x1E; 50 is 0xC0 with mscal 6; 51 holds ms_pec 7.
  EXPECT_EQ(reg(img, 48).value, 0xB8);
  EXPECT_EQ(reg(img, 49).value, 0x1E);
  EXPECT_EQ(reg(img, 50).value, 0xC6);
  EXPECT_EQ(reg(img, 51).value, 0x07);
  // p1 goes in low byte first: 6528 is 0x1980, so 0x80 then 0x19. p3 begins six registers after
  // p1.
  EXPECT_EQ(reg(img, 53).value, 0x80);
  EXPECT_EQ(reg(img, 54).value, 0x19);
  EXPECT_EQ(reg(img, 59).value, 0x01);
  for (int base : {64, 75, 86, 97}) {
    EXPECT_EQ(reg(img, base).value, 0x00) << base;
    EXPECT_EQ(reg(img, base + 1).value, 0x6C) << base;
    EXPECT_EQ(reg(img, base + 6).value, 0x01) << base;
  }
  EXPECT_EQ(reg(img, 29).value, 0x49);
  EXPECT_EQ(reg(img, 31).value, 0xC0);
}

// A fractional plan: 25 MHz in (divided by 4), 122.88 and 61.44 MHz out.
TEST(Si5338Planner, FractionalMultiSynths) {
  Image img = defaults();
  si5338_soln s = request(25, {122.88, 61.44, 10, 10, 25}, 0);
  ASSERT_EQ(pt_si5338_msx_soln(img.data(), &s, nullptr, 0), 0);
  EXPECT_EQ(s.p1dividx, 2);
  EXPECT_EQ(s.vco_frq, 2581.25);
  EXPECT_EQ(s.ms_a[0], 21u);
  // 2581.25 / 122.88 is 21 with 0.77 / 122.88 left over, and that times 2^23 rounds to 52565. The
  // denominator stays 2^23 for a fraction, and is 1 when b is 0.
  EXPECT_EQ(s.ms_b[0], 52565u);
  EXPECT_EQ(s.ms_c[0], 8388608u);
  // 128 * 52565 = 6728320 is less than p3, so nothing carries into p1 (21 * 128 - 512 = 2176) and
  // the product is p2 itself.
  EXPECT_EQ(s.ms_p1[0], 2176u);
  EXPECT_EQ(s.ms_p2[0], 6728320u);
  EXPECT_EQ(s.ms_p3[0], 8388608u);
  EXPECT_EQ(s.ms_b[2], 1048576u); // 258.125 = 258 + 1/8
  EXPECT_EQ(s.clk_frq_act[2], 10.0);
  // vco_gain and q go with the VCO: 2200 MHz gives 1 and 4, 2581.25 MHz gives 0 and 3.
  EXPECT_EQ(s.vco_gain, 0);
  EXPECT_EQ(s.q, 3);
  // p1 fills two bytes and the low two bits of the third. p2 starts at bit 2 of that byte: 6728320
  // >> 6 is 0x19AAA, hence AA 9A 01. p3 = 0x800000 takes the last four, low byte first.
  const uint8_t ms0[10] = {0x80, 0x08, 0x00, 0xAA, 0x9A, 0x01, 0x00, 0x00, 0x80, 0x00};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(reg(img, 53 + i).value, ms0[i]) << 53 + i;
  // Here the fraction carries: 2581.25 / 61.44 is 42 and 0.01253, and 128 * 0.01253 is 1.6, so p1
  // = 42 * 128 - 512 + 1 = 4865 = 0x1301. The 0.6 goes to p2.
  const uint8_t ms1[6] = {0x01, 0x13, 0x00, 0x56, 0x35, 0x01};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(reg(img, 64 + i).value, ms1[i]) << 64 + i;
}

// The phase-detector gain field has six bits: a 640 MHz reference with
// a 2220 MHz VCO gives 69, held to 63.
TEST(Si5338Planner, PhaseDetectorGainIsHeldToItsField) {
  Image img = defaults();
  si5338_soln s = request(640, {555, 555, 555, 555, 555}, 0);
  ASSERT_EQ(pt_si5338_msx_soln(img.data(), &s, nullptr, 0), 0);
  EXPECT_EQ(std::make_tuple(int(s.p1dividx), s.pfd_frq, s.vco_frq), std::make_tuple(5, 20.0, 2220.0));
  EXPECT_EQ(loop(s), std::make_tuple(925.0, 4.0, 63, 6, 0, 0, 1, 7));
  // Bit 7 with 63 below it. Cutting 69 (0x45) to six bits would leave 5, a far smaller gain.
  EXPECT_EQ(reg(img, 48).value, 0xBF);
}

// The input divider is the largest power of two, up to 32, that keeps the phase detector at 5 MHz
// or more: 100 / 16 = 6.25, while 710 stops at 32. An output divider is the smallest one that
// lifts the MultiSynth to 5 MHz, again up to 32: 1 MHz needs 8, 0.15625 MHz needs 32, and 0.1 MHz
// stays at 32 although that makes just 3.2 MHz.
TEST(Si5338Planner, InputDividerAndOutputDividers) {
  struct Case {
    double ref;
    std::array<double, 5> out;
    int p1;
    double pfd;
    std::array<uint32_t, 5> rdiv;
  } cases[] = {
      {10, {40, 10, 10, 10, 10}, 1, 5, {0, 0, 0, 0, 0}},
      {100, {1, 0.5, 10, 40, 100}, 4, 6.25, {3, 4, 0, 0, 0}},
      {5, {4.99, 0.15625, 0.1, 5, 5}, 0, 5, {1, 5, 5, 0, 0}},
      {710, {100, 100, 100, 100, 100}, 5, 710.0 / 32, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Image img = defaults();
    si5338_soln s = request(c.ref, c.out, 0);
    // Result and messages are dropped; the test looks at the divider choice alone.
    planner_messages([&](char* m, size_t n) { pt_si5338_msx_soln(img.data(), &s, m, n); });
    EXPECT_EQ(s.p1dividx, c.p1) << c.ref;
    EXPECT_EQ(s.pfd_frq, c.pfd) << c.ref;
    for (int n = 0; n < 5; ++n) EXPECT_EQ(s.ms_rdividx[n], c.rdiv[size_t(n)]) << c.ref << " " << n;
  }
}

TEST(Si5338Planner, CriticalOutputDividesTheVcoEvenly) {
  // 40 MHz with a 10 MHz reference: candidates are multiples of 5 MHz;
  // 33.3 MHz elsewhere pulls the other way unless 40 MHz counts 100-fold.
  Image img = defaults();
  si5338_soln s = request(10, {40, 33.3, 10, 10, 10}, 0);
  ASSERT_EQ(pt_si5338_msx_soln(img.data(), &s, nullptr, 0), 0);
  // The remainder can be compared with exactly 0, since multiples of 5 MHz of this size are exact
  // in a double.
  EXPECT_EQ(std::fmod(s.vco_frq, 40.0), 0.0) << s.vco_frq;
  EXPECT_EQ(s.ms_b[0], 0u);
  EXPECT_EQ(s.ms_c[0], 1u);
  EXPECT_EQ(s.clk_frq_act[0], 40.0);
}

// Limits of 5 and 710 MHz are accepted elsewhere in these tests, 4 and 711 refused here. NaN
// compares false with both limits, so a check for "too low or too high" would let it through. In
// the 440 MHz row 2200 MHz fits without error and is taken first; its ratio of 5 is then refused,
// with no second try at 2640 MHz, where it would be 6.
TEST(Si5338Planner, RefusedPlansLeaveTheImage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double ref;
    std::array<double, 5> out;
    int result;
    const char* message;
  } cases[] = {
      {4, {10, 10, 10, 10, 10}, -1, "ERROR: Invalid input reference frequency to Si5338."},
      {711, {10, 10, 10, 10, 10}, -1, "ERROR: Invalid input reference frequency to Si5338."},
      {nan, {10, 10, 10, 10, 10}, -1, "ERROR: Invalid input reference frequency to Si5338."},
      {10, {1000, 10, 10, 10, 10}, -3, "ERROR: Invalid MSx_a coefficient. "},
      {10, {10, 10, 10, 10, 0}, -3, "ERROR: Invalid MSx_a coefficient. "},
      {10, {10, -10, 10, 10, 10}, -3, "ERROR: Invalid MSx_a coefficient. "},
      {10, {10, 10, nan, 10, 10}, -3, "ERROR: Invalid MSx_a coefficient. "},
      {10, {10, 10, 10, 440, 10}, -3, "ERROR: Invalid MSx_a coefficient. "}, // a = 5
  };
  for (const Case& c : cases) {
    Image img = defaults();
    si5338_soln s = request(c.ref, c.out, 0);
    EXPECT_EQ(planner_messages(
                  [&](char* m, size_t n) { EXPECT_EQ(pt_si5338_msx_soln(img.data(), &s, m, n), c.result) << c.ref; }),
              c.message);
    // The coefficients must be checked for the whole plan before the first register is patched.
    EXPECT_TRUE(same(img, defaults())) << c.ref;
  }
}

TEST(Si5338Planner, TraceListsCandidatesThenThePlan) {
  Image img = defaults();
  si5338_soln s = request(10, {40, 10, 10, 10, 10}, 3, 0x40);
  const std::string out =
      planner_messages<kTraceBytes>([&](char* m, size_t n) { ASSERT_EQ(pt_si5338_msx_soln(img.data(), &s, m, n), 0); });
  // 2200 to 2840 MHz in 5 MHz steps: 129 candidates.
  size_t lines = 0;
  // Searching on from at + 1 counts the candidate lines; (2840 - 2200) / 5 + 1 = 129.
  for (size_t at = out.find("MSX: "); at != std::string::npos; at = out.find("MSX: ", at + 1)) ++lines;
  EXPECT_EQ(lines, 129u);
  // rfind with position 0 matches just at the start, so the trace has to open with the lowest
  // candidate.
  EXPECT_EQ(out.rfind("MSX: 5 VCO:   2200.00 ERRTOT:     0.000000000000000 \n", 0), 0u) << out;
  EXPECT_NE(out.find("MSX: 5 VCO:   2205.00 ERRTOT:   "), std::string::npos);
  const char* rows[] = {
      "*** Si5338 Setup ***\ndbglvl:     0x00000040 \nms_critical 3 \nref_frq:    10.000000000000000 \n",
      "vco_frq:  2200.000000000000000 \np1dividx:   0x01 \np2dividx:   0x01 \nk:         185.000000000000000 \n",
      "pll_kphi:   0x38 \nrsel:       0x03 \nbwsel:      0x02 \nvco_gain:   0x01 \n",
      "mscal:      0x06 \nms_pec:     0x07 \n",
      "...MultiSynth0 \n     clk_frq_des[0]:    40.000000000000000\n",
      "     ms_rdividx[0]:           0 \n     ms_a[0]:           55  0x00000037 \n",
      "     ms_p1[0]:         6528  0x00001980 \n",
      "...MultiSynth4 \n",
  };
  for (const char* r : rows) EXPECT_NE(out.find(r), std::string::npos) << r << "\n--- in ---\n" << out;
}

// The planner equals the plan written as its steps go: record, image,
// result and printout, over a few hundred requests.
TEST(Si5338Planner, EqualsThePlainPlan) {
  std::vector<si5338_soln> reqs;
  const double refs[] = {5, 7.5, 10, 19.2, 25, 30.72, 38.4, 40, 61.44, 100, 122.88, 156.25, 200, 245.76, 400, 640, 710};
  const std::array<double, 5> outs[] = {
      {40, 10, 10, 10, 10},      {122.88, 61.44, 10, 10, 25},   {1, 0.5, 10, 40, 100},
      {33.3, 44.1, 48, 96, 10},  {153.6, 76.8, 38.4, 19.2, 10}, {250, 125, 62.5, 31.25, 25},
      {0.1, 2.5, 4.9, 350, 100}, {355, 300, 200, 150, 5},       {23.456, 78.9, 101.1, 12.3, 10},
      {1000, 10, 10, 10, 10},    {10, 0, -3, 10, 10},           {33.3, -7.7, 44.1, 10, 10},
      {-12.5, 33.3, 10, 10, 10},
  };
  for (double ref : refs)
    for (const auto& out : outs)
      for (int crit : {0, 3}) {
        std::array<double, 5> o = out;
        // A feedback of 10 in the table follows the reference (25 MHz in, 25 MHz back); other
        // values stay, which also covers feedback that differs from the input.
        o[4] = out[4] == 10 ? ref : out[4];
        reqs.push_back(request(ref, o, crit));
      }
  // Out of range and unusual requests, and a few traced ones.
  reqs.push_back(request(4.99, {10, 10, 10, 10, 10}, 0));
  reqs.push_back(request(std::numeric_limits<double>::quiet_NaN(), {10, 10, 10, 10, 10}, 0));
  reqs.push_back(request(10, {10, std::numeric_limits<double>::quiet_NaN(), 10, 10, 10}, 1));
  // Critical outputs 9 and -1 lie outside 0 to 4; both plans must treat them alike.
  reqs.push_back(request(10, {40, 10, 10, 10, 10}, 9));
  reqs.push_back(request(10, {40, 10, 10, 10, 10}, -1));
  reqs.push_back(request(25, {122.88, 61.44, 10, 10, 25}, 0, 0x40));
  reqs.push_back(request(10, {1000, 10, 10, 10, 10}, 0, 0x40));
  reqs.push_back(request(156.25, {33.3, 44.1, 48, 96, 10}, 2, 0xFF));
  ASSERT_GT(reqs.size(), 300u);
  for (const si5338_soln& r : reqs) {
    Image got_img = defaults(), want_img = defaults();
    si5338_soln got = r, want = r;
    int got_rc = 0, want_rc = 0;
    // The planner writes its text into the buffer it is given, while the plain plan's output is
    // gathered by captured(); the two strings are compared below.
    const std::string got_out = planner_messages<kTraceBytes>(
        [&](char* m, size_t n) { got_rc = pt_si5338_msx_soln(got_img.data(), &got, m, n); });
    const std::string want_out = captured([&] { want_rc = qor::test::plain_si5338(want_img.data(), &want); });
    const std::string what = std::to_string(r.ref_frq) + " " + std::to_string(r.clk_frq_des[0]);
    ASSERT_EQ(got_rc, want_rc) << what;
    // Bytes, not values: a NaN in the request compares equal to itself this way, and doubles must
    // agree to the last bit. Reordering floating-point steps in the planner can therefore fail
    // here.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << what;
    EXPECT_TRUE(same(got_img, want_img)) << what;
    EXPECT_EQ(got_out, want_out) << what;
  }
}

} // namespace
