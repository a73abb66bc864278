// JESD204 links of the MxFE module's converter: the error-text buffer, the
// mode tables and their invariants, the encodings, one link's check and
// record, lane rates and their limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "part/msgf.h"
#include "part/mxfe_jesd.h"
#include "support/capture.h"
#include "support/messages.h"

namespace {

using namespace qor::part;
using qor::test::captured;

std::string text(const char* buf) { return std::string(buf); }

// A 204C link with N equal to Np and both SC and SCR on; tests change single fields from here.
// Arguments are cut to eight bits.
elvon_link link204c(int L, int Np = 16, int S = 1) {
  elvon_link l{};
  l.jesdv = 2;
  l.L = uint8_t(L);
  l.Np = uint8_t(Np);
  l.N = uint8_t(Np);
  l.S = uint8_t(S);
  l.SC = 1;
  l.SCR = 1;
  return l;
}

// msgf adds to the text already in the buffer and takes the whole buffer size, not the room left.
// The solver's messages build up through it, so a full buffer must lose the tail and keep its
// terminator.
TEST(MxfeMsgf, AppendsBoundedAndCutsTheTail) {
  char buf[8] = "ab";
  msgf(buf, sizeof buf, "%d-%s", 12, "xyz"); // "ab12-xyz" needs 9 bytes
  EXPECT_EQ(text(buf), "ab12-xy");
  msgf(buf, sizeof buf, "more"); // full: nothing
  EXPECT_EQ(text(buf), "ab12-xy");

  // The Q lies just past the stated size of 1 and shows any write beyond it.
  char one[2] = {'\0', 'Q'};
  msgf(one, 1, "x"); // size 1: nothing appended, nothing written past it
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(one[1], 'Q');

  char zero[1] = {'Z'};
  msgf(zero, 0, "x");
  EXPECT_EQ(zero[0], 'Z');
  msgf(nullptr, 100, "x"); // no buffer: nothing happens

  // With no terminator inside the given size there is no place to append, so the four bytes must
  // stay as they are.
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  msgf(unterminated, sizeof unterminated, "x");
  EXPECT_EQ(std::string(unterminated, 4), "abcd");
}

// The 90 JTX mode numbers in table order.
const std::vector<int>& mode_order() {
  // A mode number is 100 times the part before the point plus the part after it: 301 is 3.01 and 0
  // is 0.00. The position in this list is the order that jtx_violations demands of the rows.
  static const std::vector<int> m = {
      301,  2101, 311,  2111, 2100, 300,  2110, 310,  2000, 200,  2010, 2901, 210,  100,  0,    2900, 701,  711,
      2301, 2311, 700,  2300, 710,  2310, 2200, 600,  2210, 3001, 610,  3011, 500,  400,  510,  3000, 410,  3010,
      901,  911,  900,  910,  800,  810,  1301, 1311, 1401, 1321, 1300, 1310, 1400, 1320, 1410, 1330, 1100, 2500,
      3101, 1110, 2510, 3111, 1120, 2400, 1000, 2410, 3100, 1010, 3110, 1200, 1210, 1501, 1511, 1500, 1510, 1901,
      1911, 1900, 1910, 2800, 1800, 1810, 2700, 3201, 2710, 3211, 1600, 2600, 3200, 1610, 2610, 3210, 1700, 1710};
  return m;
}

// The invariants every JTX table holds, whatever rows it has: the rules
// the rows break, one text each (empty when none).
std::vector<std::string> jtx_violations(std::span<const elvon_jtx_row> rows) {
  std::vector<std::string> v;
  const auto bad = [&](size_t i, const std::string& what) { v.push_back("row " + std::to_string(i) + ": " + what); };
  std::map<int, size_t> pos;
  // Maps each mode to its position. A number listed twice would leave fewer than 90 keys, which
  // the next check reports.
  for (size_t i = 0; i < mode_order().size(); ++i) pos[mode_order()[i]] = i;
  if (pos.size() != 90) v.push_back("mode list");
  // The first shape seen for each mode, and below it the modes whose run of rows has ended.
  std::map<int, std::tuple<int, int, int, int, int, int>> shape;
  std::set<int> closed;
  // Starts at -1 because 0 is a real mode, 0.00.
  int last_mode = -1;
  size_t last_pos = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const elvon_jtx_row& r = rows[i];
    // An extended multiblock is E blocks of 256 octets and must hold K whole frames of F octets.
    // Mode 0.00 has K 32, F 16 and E 2: 512 on both sides.
    if (r.K * r.F != 256 * r.E) bad(i, "K*F != 256*E");
    // The bound of 4 keeps the loop inside the pair slots even when npairs is wrong; the excess is
    // reported after it.
    for (int k = 0; k < r.npairs && k < 4; ++k)
      if (r.pairs[k][0] * r.pairs[k][1] != r.dec) bad(i, "pair product");
    if (r.npairs > 4) bad(i, "more than four pairs");
    // An unknown mode gets this message and skips the mode checks below. Without the continue,
    // pos[r.mode] would insert the mode at position 0 and bring on misleading order messages.
    if (!pos.count(r.mode)) {
      bad(i, "not one of the 90 modes");
      continue;
    }
    if (i > 0) {
      const elvon_jtx_row& p = rows[i - 1];
      // Equal neighbours are allowed, since a mode may take several rows with different
      // decimations or ADC ranges.
      if (std::tie(p.L, p.M, p.F) > std::tie(r.L, r.M, r.F)) bad(i, "not sorted by L, M, F");
    }
    // A new mode begins here: it must not have had an earlier run, and its position must lie after
    // that of the mode just ended. A mode that comes back can therefore earn two messages.
    if (r.mode != last_mode) {
      if (closed.count(r.mode)) bad(i, "rows of a mode not contiguous");
      if (last_mode >= 0) {
        closed.insert(last_mode);
        if (pos[r.mode] <= last_pos) bad(i, "modes out of table order");
      }
      last_mode = r.mode;
      last_pos = pos[r.mode];
    }
    const auto sh = std::make_tuple(int(r.L), int(r.M), int(r.F), int(r.S), int(r.N), int(r.Np));
    // emplace keeps the shape already stored, so later rows are compared with the first row of
    // their mode. Mode 3211 is exempt and may show more than one shape.
    auto [it, fresh] = shape.emplace(r.mode, sh);
    if (!fresh && r.mode != 3211 && it->second != sh) bad(i, "a second shape for its mode");
    const int major = r.mode / 100, minor = r.mode % 100;
    // Modes whose last digit is 1, such as 3.01, have no quick configuration number and hold 255
    // in both fields. For the others it comes from the mode number: 1320 gives quick 13 and s_sel
    // 2.
    const bool none = minor % 10 == 1;
    if (none ? (r.quick != 255 || r.s_sel != 255) : (r.quick != major || r.s_sel != minor / 10))
      bad(i, "quick configuration not from the mode number");
  }
  // Rows are looked up by shape, so two modes sharing one would make the answer depend on table
  // order.
  std::set<std::tuple<int, int, int, int, int, int>> seen;
  for (const auto& [mode, sh] : shape)
    if (!seen.insert(sh).second) v.push_back("mode " + std::to_string(mode) + " shares a shape");
  return v;
}

TEST(MxfeTables, CompiledInJtxRowsKeepTheInvariants) {
  const auto rows = elvon_jtx204c();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(jtx_violations(rows), std::vector<std::string>{});
}

// Pins the built-in table row by row. The sizes must match, so a row added to the table needs an
// entry here, and the row numbers in the ADC clock test below must still fit.
TEST(MxfeTables, CompiledInJtxRowsHoldTheTellingRows) {
  struct Want {
    int mode, L, M, F, S, K, E, quick, ssel, dec;
    std::vector<std::pair<int, int>> pairs;
    int lo, hi;
  };
  // Rows with decimation 0 and no pairs describe a shape only. In the others each pair multiplies
  // to the total, as in 2 x 4 and 4 x 2 for 8. The last two numbers are the ADC clock range in
  // MHz.
  const Want want[] = {
      {301, 1, 1, 2, 1, 128, 1, 255, 255, 4, {{2, 2}, {4, 1}}, 1939, 6000},
      {301, 1, 1, 2, 1, 128, 1, 255, 255, 4, {{2, 2}, {4, 1}}, 1455, 1939},
      {0, 1, 8, 16, 1, 32, 2, 0, 0, 0, {}, 0, 0},
      {1320, 4, 2, 4, 4, 64, 1, 13, 2, 0, {}, 0, 0},
      {1800, 8, 4, 1, 1, 256, 1, 18, 0, 1, {{1, 1}}, 1450, 3000},
      {1800, 8, 4, 1, 1, 256, 1, 18, 0, 3, {{3, 1}}, 2909, 6000},
      {1800, 8, 4, 1, 1, 256, 1, 18, 0, 8, {{2, 4}, {4, 2}}, 5818, 6000},
  };
  const auto rows = elvon_jtx204c();
  ASSERT_EQ(rows.size(), std::size(want));
  for (size_t i = 0; i < rows.size(); ++i) {
    const elvon_jtx_row& r = rows[i];
    const Want& w = want[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.mode, w.mode);
    // The casts give the tuple the field type of the row, so values are compared like with like.
    EXPECT_EQ(std::tie(r.L, r.M, r.F, r.S), std::make_tuple(uint8_t(w.L), uint8_t(w.M), uint8_t(w.F), uint8_t(w.S)));
    EXPECT_EQ(r.K, w.K);
    EXPECT_EQ(r.E, w.E);
    EXPECT_EQ(r.N, 16);
    EXPECT_EQ(r.Np, 16);
    EXPECT_EQ(r.hd, r.F == 1);
    EXPECT_EQ(r.quick, w.quick);
    EXPECT_EQ(r.s_sel, w.ssel);
    EXPECT_EQ(r.dec, w.dec);
    ASSERT_EQ(r.npairs, w.pairs.size());
    for (size_t k = 0; k < w.pairs.size(); ++k)
      EXPECT_EQ(std::make_pair(int(r.pairs[k][0]), int(r.pairs[k][1])), w.pairs[k]);
    EXPECT_EQ(r.adc_lo, w.lo);
    EXPECT_EQ(r.adc_hi, w.hi);
  }
}

// Columns are mode, L, M, F, S, K, E, N, Np, HD, quick, s_sel, total decimation, pairs, ADC range,
// lane range and two flags; a dash stands for a value not given.
TEST(MxfeTables, InvariantCheckCatchesBrokenRows) {
  // Rows that break one rule each are caught (the check can fail).
  const char* bad[] = {
      "18.00 8 4 1 1 128 1 16 16 1 18 0 1 1x1 1450 3000 - - - -", // K*F != 256*E
      "18.00 8 4 1 1 256 1 16 16 1 18 0 3 2x1 1450 3000 - - - -", // pair product
      "18.00 8 4 1 1 256 1 16 16 1 17 0 1 1x1 1450 3000 - - - -", // quick configuration
      "3.01 1 1 2 1 128 1 16 16 0 3 0 4 2x2 1939 6000 - - - -",   // a mode ending in 1 with quick
      "99.00 8 4 1 1 256 1 16 16 1 99 0 1 1x1 1450 3000 - - - -", // not one of the 90
  };
  for (const char* line : bad) {
    std::vector<elvon_jtx_row> rows;
    std::string error;
    // The parser must accept these rows: it judges the form of a line, while the rules between
    // columns are left to jtx_violations.
    ASSERT_TRUE(parse_jtx_rows(line, rows, error)) << error;
    // Exactly one message shows that the intended rule fired and that no other rule tripped over
    // the same row.
    EXPECT_EQ(jtx_violations(rows).size(), 1u) << line;
  }
  // Sort order and two shapes for one mode.
  for (const char* pair : {"18.00 8 4 1 1 256 1 16 16 1 18 0 1 1x1 1450 3000 - - - -\n"
                           "3.01 1 1 2 1 128 1 16 16 0 - - 4 2x2 1939 6000 - - - -\n",
                           "3.01 1 1 2 1 128 1 16 16 0 - - 4 2x2 1939 6000 - - - -\n"
                           "3.01 1 1 2 1 128 1 12 12 0 - - 4 2x2 1455 1939 - - - -\n"}) {
    std::vector<elvon_jtx_row> rows;
    std::string error;
    ASSERT_TRUE(parse_jtx_rows(pair, rows, error)) << error;
    // The first pair breaks both the sort by L and the mode order, so only the presence of a
    // message is checked, not the number.
    EXPECT_FALSE(jtx_violations(rows).empty()) << pair;
  }
}

TEST(MxfeTables, ParserRefusesMalformedRowsNamingTheLine) {
  // Each text is refused, naming its last line.
  const char* bad[] = {
      "18.0 8 4 1 1 256 1 16 16 1 18 0 1 1x1 1450 3000 - - - -",
      "# c\n\n18.00 8 4 1 1 256 1 16 16 1 18 0 1 1x1,2x2,3x3,4x4,5x5 1450 3000 - - - -",
      "18.00 8 4 1 1 256 1 16 16 1 18 0 1 1x1 1450 3000 - - - - extra",
      "18.00 256 4 1 1 256 1 16 16 1 18 0 1 1x1 1450 3000 - - - -",
      "18.00 8 4 1 1 65536 1 16 16 1 18 0 1 1x1 1450 3000 - - - -",
      "18.00 8 4 1 1 256 1 16 16 1 18 0 1 1x 1450 3000 - - - -",
      "18.00 8 4 1 1 256 1 16 16 1 18 0 1 1x1, 1450 3000 - - - -",
      "18.00 8 4 1 1 256 1 16 16 1 18 0 1 1x1 1450",
      "18.00 - 4 1 1 256 1 16 16 1 18 0 1 1x1 1450 3000 - - - -",
  };
  for (const char* text : bad) {
    // Three rows are there beforehand to show that a failed parse empties the vector and leaves no
    // old rows behind.
    std::vector<elvon_jtx_row> rows(3);
    std::string error;
    EXPECT_FALSE(parse_jtx_rows(text, rows, error)) << text;
    const std::string t = text;
    const auto lines = 1 + std::count(t.begin(), t.end(), '\n');
    EXPECT_EQ(error, "line " + std::to_string(lines) + ": not a JTX row") << text;
    EXPECT_TRUE(rows.empty());
  }
  std::vector<elvon_jtx_row> rows;
  std::string error;
  // Indented comments, blank lines and a comment after the last column are all accepted, and the
  // four optional columns take numbers.
  ASSERT_TRUE(parse_jtx_rows("  # only a comment\n\n18.00 8 4 1 1 256 1 16 16 1 18 0 1 1x1 1450 3000 100 200 7 9 # c\n",
                             rows, error));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].lane_lo, 100);
  EXPECT_EQ(rows[0].lane_hi, 200);
  EXPECT_EQ(rows[0].flags[0], 7);
  EXPECT_EQ(rows[0].flags[1], 9);
}

TEST(MxfeTables, JrxTableRowsAndPairs) {
  const auto rows = elvon_jrx204c();
  ASSERT_EQ(rows.size(), 37u);
  for (size_t i = 0; i < rows.size(); ++i) {
    const elvon_jrx_row& r = rows[i];
    // The row index is the mode number, so a row inserted in the middle would renumber the modes
    // after it.
    EXPECT_EQ(r.mode, i);
    EXPECT_EQ(r.K * r.F, 256 * r.E) << i;
    // Bits of samples per frame equal bits on the lanes. Mode 17 has 4 * 1 * 16 = 64 and 8 * 8 * 1
    // = 64.
    EXPECT_EQ(r.M * r.S * r.Np, 8 * r.L * r.F) << i;
    for (int k = 0; k < r.npairs; ++k)
      EXPECT_TRUE(valid_main_interp(r.pairs[k][0]) && valid_chan_interp(r.pairs[k][1])) << i << " pair " << k;
    // Unused slots must be zero, up to the 18 that the longest list fills.
    for (int k = r.npairs; k < 18; ++k) EXPECT_EQ(r.pairs[k][0] | r.pairs[k][1], 0) << i;
  }
  // Mode 17 (L 8, M 4, F 1) takes list p7, mode 36 p15, mode 2 the longest (p3).
  const elvon_jrx_row& m17 = rows[17];
  const uint8_t p7[9][2] = {{1, 1}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {4, 1}, {4, 2}, {6, 1}, {8, 1}};
  ASSERT_EQ(m17.npairs, 9);
  EXPECT_EQ(std::memcmp(m17.pairs, p7, sizeof p7), 0);
  EXPECT_EQ(rows[36].npairs, 2);
  EXPECT_EQ(rows[2].npairs, 18);
  EXPECT_EQ(rows[2].pairs[17][0], 12);
  EXPECT_EQ(rows[2].pairs[17][1], 2);
  EXPECT_EQ(jesd204b_modes().size(), 12u);
}

TEST(MxfeTables, DecimationCodesAndInterpolationSets) {
  // Each entry is a decimation and its code. Codes do not follow the size of the factor, and
  // factors without a code give -1.
  const int cdec[][2] = {{1, 12},  {2, 0},  {3, 8},   {4, 1},  {6, 5},  {8, 2},  {9, 9},   {12, 6},  {16, 3},
                         {18, 10}, {24, 7}, {36, 11}, {0, -1}, {5, -1}, {7, -1}, {10, -1}, {48, -1}, {-3, -1}};
  for (const auto& c : cdec) EXPECT_EQ(elvon_cdec_encode(c[0]), c[1]) << c[0];
  const int fdec[][2] = {{1, 8},  {2, 0},  {3, 4},  {4, 1},  {6, 5},  {8, 2},
                         {12, 6}, {16, 3}, {24, 7}, {9, -1}, {0, -1}, {36, -1}};
  for (const auto& f : fdec) EXPECT_EQ(elvon_fdec_encode(f[0]), f[1]) << f[0];
  // Runs past both ends to catch values wrongly let in. The channel stage takes what the main
  // stage takes, plus 16 and 24.
  for (int x = -1; x <= 30; ++x) {
    const bool main = x == 1 || x == 2 || x == 3 || x == 4 || x == 6 || x == 8 || x == 12;
    EXPECT_EQ(valid_main_interp(x), main) << x;
    EXPECT_EQ(valid_chan_interp(x), main || x == 16 || x == 24) << x;
  }
  // Fine converters 0 and 2 hang on coarse 0, 1 and 3 on coarse 1, and the upper four repeat this
  // on 2 and 3. An index outside 0 to 7 gives -1.
  const int cddc[] = {0, 1, 0, 1, 2, 3, 2, 3};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cddc_of_fddc(i), cddc[i]);
  EXPECT_EQ(cddc_of_fddc(8), -1);
  EXPECT_EQ(cddc_of_fddc(-1), -1);
}

TEST(MxfeJesd, LinkDefaultsFillOnlyZeroFields) {
  // jesdv, L, Np, N, S, SC, SCR
  const auto filled = [](elvon_link l) {
    link_defaults(&l);
    // Reads the link as plain bytes from its first field, which holds only while every field of
    // elvon_link is one byte and the order stays as listed.
    const uint8_t* b = &l.jesdv;
    return std::vector<int>(b, b + sizeof l);
  };
  // SC and SCR stay 0, as no default replaces them. N takes the value of Np when it is zero, so Np
  // 12 gives N 12, while an N of 24 is kept beside a filled-in Np of 16.
  EXPECT_EQ(filled({}), (std::vector<int>{2, 8, 16, 16, 1, 0, 0}));
  EXPECT_EQ(filled({.jesdv = 1, .L = 4, .Np = 12, .N = 0, .S = 2, .SC = 0, .SCR = 0}),
            (std::vector<int>{1, 4, 12, 12, 2, 0, 0}));
  EXPECT_EQ(filled({.jesdv = 0, .L = 0, .Np = 0, .N = 24, .S = 0, .SC = 1, .SCR = 1}),
            (std::vector<int>{2, 8, 16, 24, 1, 1, 1}));
}

TEST(MxfeJesd, LaneRate) {
  struct Case {
    int jesdv, L, Np, M;
    uint64_t clock, dec, rate;
    int exact;
  };
  // The rate is clock * M * Np / (dec * L), times 66/64 for 204C or 10/8 for 204B. The third case
  // comes to 16500000016.5, so the fraction is dropped and exact is 0. A product past 64 bits must
  // fail, not wrap.
  const Case cases[] = {
      {2, 8, 16, 4, 6000000000u, 3, 16500000000u, 1}, // 6e9*4*16*66 / (3*8*64)
      {1, 8, 16, 4, 6000000000u, 3, 20000000000u, 1}, // 6e9*4*16*10 / (3*8*8)
      {2, 1, 16, 1, 1000000001u, 1, 16500000016u, 0}, // 1000000001 * 16.5
      {2, 8, 16, 4, 0xFFFFFFFFFFFFFFFFu, 1, 0, 0},    // past 64 bits: refused
  };
  for (const Case& c : cases) {
    elvon_link l = link204c(c.L, c.Np);
    l.jesdv = uint8_t(c.jesdv);
    // Starting from 7 shows that the rate is set to 0 on failure too, not left as it was.
    uint64_t rate = 7;
    int exact = 7;
    const int r = lane_rate(&l, c.M, c.clock, c.dec, &rate, &exact);
    EXPECT_EQ(r, c.rate == 0 ? -1 : 0) << c.clock;
    EXPECT_EQ(rate, c.rate) << c.clock;
    EXPECT_EQ(exact, c.exact) << c.clock;
  }
  elvon_link l = link204c(8);
  uint64_t rate = 7;
  int exact = 7;
  EXPECT_EQ(lane_rate(&l, 4, 6000000000u, 0, &rate, &exact), -1);
  EXPECT_EQ(rate, 0u);
}

TEST(MxfeJesd, LaneLimitsIncludeTheirEnds) {
  struct Case {
    int jesdv;
    uint64_t rate;
    const char* msg;
  };
  // The ends belong to the range: 6 to 24.75 Gbps for 204C and 1.5 to 15.5 for 204B. The
  // comparison is made in whole bits per second, so 24750000001 is refused although its message
  // prints as 24.7500.
  const Case cases[] = {
      {2, 24750000000u, ""},
      {2, 6000000000u, ""},
      {2, 24750000001u,
       "ERROR: RX/JTX lane rate 24.7500 Gbps exceeds 24.75 Gbps (use more lanes, Np=12, or more decimation)\n"},
      {2, 5999900000u, "ERROR: RX/JTX lane rate 5.9999 Gbps below 6.00 Gbps (use fewer lanes or 204B)\n"},
      {1, 1500000000u, ""},
      {1, 15500000000u, ""},
      {1, 15600000000u,
       "ERROR: RX/JTX lane rate 15.6000 Gbps exceeds 15.50 Gbps (use more lanes, Np=12, or more decimation)\n"},
      {1, 1499999999u, "ERROR: RX/JTX lane rate 1.5000 Gbps below 1.50 Gbps (use fewer lanes or 204B)\n"},
  };
  for (const Case& c : cases) {
    elvon_link l = link204c(8);
    l.jesdv = uint8_t(c.jesdv);
    char buf[256] = "";
    // An expected text means an expected failure, so the table needs no separate result column.
    EXPECT_EQ(check_lane(&l, c.rate, "RX/JTX", buf, sizeof buf), c.msg[0] ? -1 : 0) << c.rate;
    EXPECT_EQ(text(buf), c.msg) << c.rate;
  }
}

TEST(MxfeJesd, KitRecordsOfGoodLinks) {
  // The expected record is written out byte by byte, so a field moved within elvon_jesd_rec shows
  // up here. K takes two bytes, low byte first: 0, 1 is 256.
  struct Case {
    const char* what;
    elvon_link link;
    int M, is_rx, dual, mode;
    // L F M S HD - K(2) N Np -(5) SC SCR dual jesdv mode_id - s_sel
    uint8_t rec[22];
  };
  // Four lanes with M 4 give F = 4 * 16 / (8 * 4) = 2.
  elvon_link b204 = link204c(4);
  b204.jesdv = 1;
  const Case cases[] = {
      {"default receive link: 18.00", link204c(8), 4, 1, 0, 1800, {8, 1, 4, 1, 1, 0, 0, 1, 16, 16, 0,
                                                                   0, 0, 0, 0, 1, 1, 0, 2, 18, 0,  0}},
      {"the same transmitted: JRX mode 17", link204c(8), 4, 0, 1, 17, {8, 1, 4, 1, 1, 0, 0, 1, 16, 16, 0,
                                                                       0, 0, 0, 0, 1, 1, 1, 2, 17, 0,  0}},
      {"204B: K 32, mode number 0", b204, 4, 1, 0, 0, {4, 2, 4, 1, 0, 0, 32, 0, 16, 16, 0,
                                                       0, 0, 0, 0, 1, 1, 0,  1, 11, 0,  0}},
      {"13.20: S-select 2", link204c(4, 16, 4), 2, 1, 0, 1320, {4, 4, 2, 4, 0, 0, 64, 0, 16, 16, 0,
                                                                0, 0, 0, 0, 1, 1, 0,  2, 13, 0,  2}},
  };
  for (const Case& c : cases) {
    elvon_jesd_rec rec;
    // Filled with 0xEE so that a byte build_jesd does not set, the gaps between fields included,
    // differs from the zero wanted there.
    std::memset(&rec, 0xEE, sizeof rec);
    int mode = -1;
    char buf[kMxfeTextSize] = "";
    ASSERT_EQ(build_jesd(&c.link, c.M, c.is_rx, c.dual, &rec, &mode, buf, sizeof buf), 0) << c.what << buf;
    EXPECT_EQ(mode, c.mode) << c.what;
    const uint8_t* got = reinterpret_cast<const uint8_t*>(&rec);
    EXPECT_EQ(std::vector<int>(got, got + 22), std::vector<int>(c.rec, c.rec + 22)) << c.what;
    EXPECT_EQ(text(buf), "") << c.what;
  }
}

// The first check that fails ends the work with one text and leaves the record as it was.
TEST(MxfeJesd, LinkChecksReportOneMessageEach) {
  struct Case {
    elvon_link link;
    int M, is_rx;
    const char* msg;
  };
  // Sets a field by its byte position: 0 is jesdv, 1 is L, 2 is Np.
  const auto with = [](elvon_link l, int field, int v) {
    uint8_t* b = &l.jesdv;
    b[field] = uint8_t(v);
    return l;
  };
  const elvon_link d = link204c(8);
  // F follows from M * S * Np / (8 * L) and must be whole. With M 2 on 8 lanes that is 32 / 64,
  // refused; one lane with M 16, S 2 and Np 24 gives 768 / 8 = 96, out of range. The last cases
  // have a valid F but no usable table row, and their texts add the modes that do exist for that
  // L.
  const Case cases[] = {
      {with(d, 0, 3), 4, 1, "ERROR: RX/JTX: jesdv must be 1 (204B) or 2 (204C)\n"},
      {with(d, 1, 5), 4, 0, "ERROR: TX/JRX: L=5 not supported\n"},
      {with(d, 2, 10), 4, 1, "ERROR: RX/JTX: Np=10 not supported\n"},
      {d, 0, 1, "ERROR: RX/JTX: M=0 out of range (1..16)\n"},
      {d, 17, 1, "ERROR: RX/JTX: M=17 out of range (1..16)\n"},
      {d, 2, 1, "ERROR: RX/JTX: M*S*Np = 32 bits is not a whole number of octets on 8 lanes (F not integer)\n"},
      {link204c(1, 24, 2), 16, 1, "ERROR: RX/JTX: F=96 out of range\n"},
      {with(link204c(8), 0, 1), 16, 1,
       "ERROR: RX/JTX: no JESD204B mode id known for L=8 M=16 F=4 S=1 Np=16 (only 204C tables are imported)\n"},
      {link204c(1), 1, 1,
       "ERROR: RX/JTX: UG-1578 mode 3.01 has no JTX_MODE quick-config number; not supported by the ADI API path\n"},
      // The compiled-in table holds 4 of the 90 modes: whether the converter
      // has this shape is not known here.
      {link204c(8, 16, 2), 2, 1,
       "ERROR: RX/JTX: this JTX table has no JESD204C JTX mode with L=8 M=2 F=1 S=2 N=16 NP=16; it holds 4 of the "
       "converter's 90 JTX modes, so UG-1578 may still have one\n"
       "       UG-1578 JTX 204C modes with L=8 (M F S N/NP): 18.00(4 1 1 16/16)\n"},
      // Mode 11.00 (four lanes, M 4) is a converter mode the table lacks.
      {link204c(4), 4, 1,
       "ERROR: RX/JTX: UG-1578 JTX mode 11.00 (L=4 M=4 F=2 S=1 N=16 NP=16) is missing from this JTX table, which "
       "holds 4 of the converter's 90 JTX modes\n"
       "       UG-1578 JTX 204C modes with L=4 (M F S N/NP): 13.20(2 4 4 16/16)\n"},
      {link204c(3, 12), 6, 0,
       "ERROR: TX/JRX: UG-1578 Table 93 has no JESD204C JRX mode with L=3 M=6 F=3 S=1 N=12 NP=12\n"
       "       UG-1578 JRX 204C modes with L=3 (M F S N/NP): 7(12 8 1 16/16) 8(6 4 1 16/16)\n"},
  };
  for (const Case& c : cases) {
    elvon_jesd_rec rec;
    std::memset(&rec, 0xEE, sizeof rec);
    int mode = -1;
    char buf[kMxfeTextSize] = "";
    EXPECT_EQ(build_jesd(&c.link, c.M, c.is_rx, 0, &rec, &mode, buf, sizeof buf), -1) << c.msg;
    EXPECT_EQ(text(buf), c.msg);
    EXPECT_EQ(rec.L, 0xEE) << "record untouched: " << c.msg;
  }
}

TEST(MxfeJesd, JtxRowByModeDecimationAndAdcClock) {
  const auto rows = elvon_jtx204c();
  // Turns the returned pointer into a row number of the built-in table, with -1 for no row.
  const auto index = [&](const elvon_jtx_row* r) { return r == nullptr ? -1 : int(r - rows.data()); };
  struct Case {
    int mode, c, f;
    uint64_t adc;
    int row;
  };
  // The clock is cut to whole MHz before it meets the range, whose ends both count: 1939999999 is
  // 1939 and fits row 0, while 1454999999 is 1454 and misses row 1. The coarse and fine factors
  // must be a listed pair; a matching product is not enough.
  const Case cases[] = {
      {301, 2, 2, 1939000000u, 0}, // both rows hold 1939 MHz: the first wins
      {301, 4, 1, 1939999999u, 0}, // integer MHz
      {301, 4, 1, 1938000000u, 1},
      {301, 2, 2, 1455000000u, 1},
      {301, 2, 2, 1454999999u, -1},
      {301, 2, 2, 6001000000u, -1},
      {301, 1, 4, 3000000000u, -1}, // total 4, pair not listed
      {1800, 3, 1, 6000000000u, 5},
      {1800, 3, 1, 2908000000u, -1},
      {1800, 4, 2, 5818000000u, 6},
      {1800, 2, 4, 6000000000u, 6},
      {1800, 8, 1, 6000000000u, -1},
      {1320, 0, 0, 0, -1}, // shape-only rows never match
      {0, 0, 0, 0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(index(jtx204c_row(c.mode, c.c, c.f, c.adc)), c.row) << c.mode << " " << c.adc;
}

TEST(MxfeJesd, ModeLookup) {
  struct Case {
    int jtx, jesdv, L, M, F, S, Np, result, id, ssel;
  };
  // The direction matters: L 4, M 2, F 1, S 1 in 204B is id 62 for JRX and 13 for JTX. In 204C a
  // JTX id is the quick number, so mode 3.01 fails for want of one, and a JRX id is the row's mode
  // number.
  const Case cases[] = {
      {0, 1, 4, 2, 1, 1, 16, 0, 62, 0}, {1, 1, 8, 2, 1, 2, 16, 0, 19, 0}, {1, 1, 4, 2, 1, 1, 16, 0, 13, 0},
      {0, 1, 8, 2, 1, 2, 16, -1, 0, 0}, {1, 2, 8, 4, 1, 1, 16, 0, 18, 0}, {1, 2, 4, 2, 4, 4, 16, 0, 13, 2},
      {1, 2, 1, 1, 2, 1, 16, -1, 0, 0}, {0, 2, 8, 4, 1, 1, 16, 0, 17, 0}, {0, 2, 8, 2, 3, 8, 12, 0, 36, 0},
      {0, 2, 8, 2, 3, 8, 16, -1, 0, 0},
  };
  for (const Case& c : cases) {
    int id = 0, ssel = 0;
    EXPECT_EQ(elvon_jesd_mode_lookup(c.jtx, c.jesdv, c.L, c.M, c.F, c.S, c.Np, &id, &ssel), c.result)
        << c.jtx << c.jesdv << " L" << c.L << " M" << c.M;
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(ssel, c.ssel);
  }
}

TEST(MxfeJesd, SummaryLineAndModeName) {
  elvon_link l = link204c(8);
  elvon_jesd_rec rec;
  int mode = 0;
  // A null text buffer of size 0 is accepted; the messages are then dropped.
  ASSERT_EQ(build_jesd(&l, 4, 1, 0, &rec, &mode, nullptr, 0), 0);
  EXPECT_EQ(
      qor::test::planner_messages([&](char* m, size_t n) { print_jesd(m, n, "JTX0", &rec, 16500000000u, 7812500); }),
      "  JTX0    204C L=8 M=4 F=1 S=1 K=256 N=16 Np=16 HD=1 SC=1 SCR=1 dual=0 mode=18  lane=16.5000 Gbps  "
      "LEMC=7.812500 MHz\n");
  // The line is printed from the record alone: a nonzero s_sel adds the S-sel mark, and jesdv 1
  // changes only the name to 204B, not the other fields.
  rec.s_sel = 2;
  rec.jesdv = 1;
  EXPECT_EQ(qor::test::planner_messages([&](char* m, size_t n) { print_jesd(m, n, "JRX", &rec, 1500000000u, 1000); }),
            "  JRX     204B L=8 M=4 F=1 S=1 K=256 N=16 Np=16 HD=1 SC=1 SCR=1 dual=0 mode=18(S-sel)  lane=1.5000 Gbps  "
            "LEMC=0.001000 MHz\n");
  char name[16];
  const std::pair<int, const char*> names[] = {{1800, "18.00"}, {301, "3.01"}, {3211, "32.11"}, {0, "0.00"}};
  for (const auto& [n, s] : names) {
    ug_name(name, sizeof name, n);
    EXPECT_STREQ(name, s);
  }
  // Four bytes hold three characters and the terminator, so 32.11 is cut after the point.
  char small[4];
  ug_name(small, sizeof small, 3211);
  EXPECT_STREQ(small, "32.");
}

TEST(MxfeJesd, FixtureRowsStandInForTheTableWhileTheOverrideLives) {
  // Test data, not the converter's table: a dual-link mode 11.00 row.
  const char* fixture =
      "# test data\n"
      "11.00 4 4 2 1 128 1 16 16 0 11 0 3 3x1 2900 6000 - - - -\n";
  std::vector<elvon_jtx_row> rows;
  std::string error;
  ASSERT_TRUE(parse_jtx_rows(fixture, rows, error)) << error;
  const size_t builtin = elvon_jtx204c().size();
  // The built-in table lacks this shape, so finding it below can only come from the fixture.
  EXPECT_EQ(jtx204c_shape(4, 4, 2, 1, 16, 16), nullptr);
  {
    // From here to the end of the block lookups see only the given rows. They replace the built-in
    // ones and do not add to them, so the 18.00 shape is missing meanwhile.
    JtxTableOverride use(rows);
    const elvon_jtx_row* r = jtx204c_shape(4, 4, 2, 1, 16, 16);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->mode, 1100);
    EXPECT_EQ(jtx204c_shape(8, 4, 1, 1, 16, 16), nullptr);
  }
  // Leaving the block must bring the built-in table back; otherwise later tests would run on
  // fixture rows.
  EXPECT_EQ(elvon_jtx204c().size(), builtin);
  EXPECT_EQ(jtx204c_shape(4, 4, 2, 1, 16, 16), nullptr);
}

} // namespace

namespace {

// With rows of every converter mode in the table, a shape none of them has
// is no UG-1578 mode. Test data, not the converter's table: each mode gets a
// made-up shape of its own (L 8, M 16, S 1 and F 4 with N/Np 16, told apart
// by K), none of them L=8 M=2 F=1 S=2.
TEST(MxfeJesd, EveryModeHeldMeansTheShapeDoesNotExist) {
  const auto modes = jtx_mode_numbers();
  ASSERT_EQ(modes.size(), 90u);
  EXPECT_EQ(modes.front(), 301);  // 3.01 first
  EXPECT_EQ(modes.back(), 1710);  // 17.10 last
  EXPECT_EQ(modes[14], 0);        // 0.00
  EXPECT_EQ(modes[76], 1800);     // 18.00
  EXPECT_EQ(jtx_modes_held(), 4); // the compiled-in rows: 3.01, 0.00, 13.20, 18.00
  // The rows start zeroed, so they carry no decimation or pairs and serve for shape lookup only.
  std::vector<elvon_jtx_row> rows(modes.size());
  for (size_t i = 0; i < modes.size(); ++i) {
    elvon_jtx_row& r = rows[i];
    r.mode = modes[i];
    r.L = 8, r.M = 16, r.F = 4, r.S = 1, r.N = 16, r.Np = 16;
    r.K = uint16_t(64 + i);
    r.quick = 255, r.s_sel = 255;
  }
  JtxTableOverride use(rows);
  EXPECT_EQ(jtx_modes_held(), 90);
  // F is 2 * 2 * 16 / (8 * 8) = 1, a shape that passes the arithmetic checks and fails only at the
  // table.
  const elvon_link l = link204c(8, 16, 2);
  elvon_jesd_rec rec;
  char buf[kMxfeTextSize] = "";
  EXPECT_EQ(build_jesd(&l, 2, 1, 0, &rec, nullptr, buf, sizeof buf), -1);
  // Only the start of the text is compared, since a list of the modes held for L=8 follows it.
  EXPECT_EQ(text(buf).find("ERROR: RX/JTX: UG-1578 has no JESD204C JTX mode with L=8 M=2 F=1 S=2 N=16 NP=16\n"), 0u)
      << text(buf);
  // One mode short of all: not known any more.
  rows.pop_back();
  // This override is laid over the first, which is still alive; leaving the test ends them in
  // reverse order.
  JtxTableOverride fewer(rows);
  // Messages are appended, so without this the new text would follow the old one and not be found
  // at position 0.
  buf[0] = '\0';
  EXPECT_EQ(build_jesd(&l, 2, 1, 0, &rec, nullptr, buf, sizeof buf), -1);
  EXPECT_EQ(text(buf).find("ERROR: RX/JTX: this JTX table has no JESD204C JTX mode with L=8 M=2 F=1 S=2 N=16 NP=16; "
                           "it holds 89 of the converter's 90 JTX modes"),
            0u)
      << text(buf);
}

} // namespace
