// The Si5326 configuration record: the register lists of the module types,
// bandwidth and input selection, the divider planner (against values worked
// out by hand and against the nested loops over every divider) and the dump.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "part/si5326.h"
#include "support/messages.h"
#include "support/si5326_search.h"

namespace {

using qor::test::Capture;
using qor::test::Stream;

// The list of type 16 as address=value pairs, in order.
const char* const kType16 =
    "06=09, 88=80, 88=00, 0A=0C, 06=09, 15=7C, 03=15, 00=15, 01=E4, 02=82, 04=12, 05=ED, 07=29, 08=00, "
    "09=C0, 0B=40, 10=00, 11=80, 12=00, 13=2C, 14=3E, 16=D7, 17=1F, 18=3F, 19=00, 1F=00, 20=00, 21=00, "
    "22=00, 23=00, 24=00, 28=00, 29=00, 2A=00, 2B=00, 2C=00, 2D=00, 2E=00, 2F=00, 30=00, 37=00, 83=1F, "
    "84=02, 8A=0C, 8B=CF, 8E=00, 8F=00, 88=40, 0A=00, 06=3E";

std::vector<uint32_t> type16() {
  std::vector<uint32_t> out;
  std::istringstream in(kType16);
  std::string pair;
  while (std::getline(in, pair, ',')) {
    unsigned a = 0, v = 0;
    EXPECT_EQ(std::sscanf(pair.c_str(), " %x=%x", &a, &v), 2) << pair;
    out.push_back(a << 8 | v);
  }
  return out;
}

si5326_regcfg record(int mtype, double fref = 10e6, double dclk1 = 100e6, double dclk2 = 100e6) {
  si5326_regcfg rc;
  std::memset(&rc, 0, sizeof rc);
  rc.fref = fref;
  rc.dclk1 = dclk1;
  rc.dclk2 = dclk2;
  rc.dwght1 = rc.dwght2 = 1.0;
  EXPECT_EQ(si5326_regcfg_init(&rc, mtype), 0) << mtype;
  return rc;
}

// Every field and the whole list alike (the record's padding aside).
bool same(const si5326_regcfg& a, const si5326_regcfg& b) {
  auto ints = [](const si5326_regcfg& r) {
    return std::tuple(r.initmagic, r.debuglevel, r.mtype, r.validflag, r.n1_hs, r.nc1_ls, r.nc2_ls, r.n2_hs, r.n2_ls,
                      r.n31, r.n32, r.count);
  };
  // Doubles by their bits, so that a NaN compares with itself.
  auto dbls = [](const si5326_regcfg& r) {
    const double d[] = {r.fref, r.f3, r.fvco, r.dclk1, r.fclk1, r.dclk2, r.fclk2, r.dwght1, r.dwght2};
    std::array<uint64_t, 9> bits{};
    std::memcpy(bits.data(), d, sizeof d);
    return bits;
  };
  return ints(a) == ints(b) && dbls(a) == dbls(b) && std::memcmp(a.regs, b.regs, sizeof a.regs) == 0;
}

// The entry of the list with this address (the first).
uint32_t entry(const si5326_regcfg& rc, uint32_t address) {
  for (int i = 0; i < rc.count; ++i)
    if ((rc.regs[i] >> 8) == address) return rc.regs[i];
  ADD_FAILURE() << "no entry " << address;
  return 0;
}

TEST(Si5326, ListsOfTheModuleTypes) {
  // The differing entries as the table of types gives them.
  struct Type {
    int mtype;
    const char* differ; // "entry: address=value; ..."
  };
  const Type types[] = {
      {16, ""},
      {32, "49: 0A=04; 50: 06=28"},
      {64, "49: 0A=04; 50: 06=31"},
      {128, "1: 06=3F; 4: 0A=00; 5: 06=3F; 7: 03=55; 13: 07=2A; 50: 06=3F"},
      {256, "1: 06=3A; 5: 06=3A; 50: 06=3A"},
      {512, "1: 06=36; 5: 06=36; 50: 06=36"},
      {1024, "1: 06=39; 5: 06=39; 50: 06=39; 49: 0A=04"},
      {2048, "49: 0A=08; 50: 06=3F"},
      {4096, "1: 06=3F; 5: 06=3F; 50: 06=3F; 7: 03=55"},
  };
  for (const Type& t : types) {
    std::vector<uint32_t> want = type16();
    ASSERT_EQ(want.size(), 50u);
    std::istringstream differ(t.differ);
    for (std::string item; std::getline(differ, item, ';');) {
      unsigned n = 0, a = 0, v = 0;
      ASSERT_EQ(std::sscanf(item.c_str(), " %u: %x=%x", &n, &a, &v), 3) << item;
      want[n - 1] = a << 8 | v;
    }
    si5326_regcfg rc = record(t.mtype);
    EXPECT_EQ(rc.initmagic, 0x1A2B3C4Du);
    EXPECT_EQ(rc.mtype, t.mtype);
    ASSERT_EQ(rc.count, 50) << t.mtype;
    for (int i = 0; i < 50; ++i) EXPECT_EQ(rc.regs[i], want[size_t(i)]) << t.mtype << " entry " << i + 1;
    for (int i = 50; i < 128; ++i) EXPECT_EQ(rc.regs[i], 0u);
    EXPECT_EQ(rc.fvco, 0.0);
    EXPECT_EQ(rc.fref, 10e6); // the caller's inputs stay
    EXPECT_EQ(rc.dclk2, 100e6);
  }
}

TEST(Si5326, UnknownTypeIsRefused) {
  for (int mtype : {8, 0, -16, 8192}) {
    si5326_regcfg rc;
    std::memset(&rc, 0xA5, sizeof rc);
    Capture err(Stream::Err);
    EXPECT_EQ(si5326_regcfg_init(&rc, mtype), -1);
    EXPECT_EQ(err.text().rfind("Unknown module type in func: si5326_init_registers", 0), 0u);
    EXPECT_EQ(rc.count, 0);
    for (uint32_t r : rc.regs) EXPECT_EQ(r, 0u);
    EXPECT_NE(rc.initmagic, 0x1A2B3C4Du);
    EXPECT_EQ(si5326_regcfg_bwsel(&rc, 7), -2);
  }
  // A record set up before and then given an unknown type is refused too.
  si5326_regcfg rc = record(16);
  Capture err(Stream::Err);
  EXPECT_EQ(si5326_regcfg_init(&rc, 3), -1);
  EXPECT_EQ(si5326_regcfg_dividers(&rc), -1);
  EXPECT_EQ(si5326_regcfg_init(nullptr, 16), -1);
}

TEST(Si5326, BandwidthAndInput) {
  si5326_regcfg rc = record(16);
  ASSERT_EQ(si5326_regcfg_bwsel(&rc, 7), 0);
  EXPECT_EQ(entry(rc, 0x02), 0x0272u); // 0x82: bits 4-7 replaced, 0-3 kept
  const si5326_regcfg before = rc;
  EXPECT_EQ(si5326_regcfg_bwsel(&rc, 16), -1);
  EXPECT_EQ(si5326_regcfg_bwsel(&rc, -1), -1);
  EXPECT_EQ(si5326_regcfg_clkin(&rc, 3), -1);
  EXPECT_EQ(si5326_regcfg_clkin(&rc, 0), -1);
  EXPECT_EQ(std::memcmp(rc.regs, before.regs, sizeof rc.regs), 0);
  ASSERT_EQ(si5326_regcfg_clkin(&rc, 2), 0);
  EXPECT_EQ(entry(rc, 0x03), 0x0355u);
  ASSERT_EQ(si5326_regcfg_clkin(&rc, 1), 0);
  EXPECT_EQ(entry(rc, 0x03), 0x0315u);
  ASSERT_EQ(si5326_regcfg_clkin(&rc, 4), 0);
  EXPECT_EQ(entry(rc, 0x00), 0x0017u);
  EXPECT_EQ(entry(rc, 0x03), 0x0315u);
  si5326_regcfg v = record(128); // 03=55 on this type
  ASSERT_EQ(si5326_regcfg_clkin(&v, 1), 0);
  EXPECT_EQ(entry(v, 0x03), 0x0315u);
  si5326_regcfg bare;
  std::memset(&bare, 0, sizeof bare);
  EXPECT_EQ(si5326_regcfg_bwsel(&bare, 7), -2);
  EXPECT_EQ(si5326_regcfg_clkin(&bare, 1), -2);
  EXPECT_EQ(si5326_regcfg_dividers(&bare), -1);
}

TEST(Si5326, ExactHundredMegahertzFromTen) {
  si5326_regcfg rc = record(16);
  EXPECT_EQ(si5326_regcfg_dividers(&rc), 0);
  EXPECT_EQ(rc.validflag, 0);
  EXPECT_EQ(rc.n31, 5);
  EXPECT_EQ(rc.n32, 5);
  EXPECT_EQ(rc.n2_hs, 10);
  EXPECT_EQ(rc.n2_ls, 250);
  EXPECT_EQ(rc.n1_hs, 5);
  EXPECT_EQ(rc.nc1_ls, 10);
  EXPECT_EQ(rc.nc2_ls, 10);
  EXPECT_EQ(rc.f3, 2e6);
  EXPECT_EQ(rc.fvco, 5e9);
  EXPECT_EQ(rc.fclk1, 100e6);
  EXPECT_EQ(rc.fclk2, 100e6);
  for (uint32_t e :
       {0x1920u, 0x2109u, 0x28C0u, 0x2AF9u, 0x2D04u, 0x1F00u, 0x2000u, 0x2409u, 0x2900u, 0x2B00u, 0x2C00u, 0x3004u})
    EXPECT_EQ(entry(rc, e >> 8), e);
}

TEST(Si5326, PresetsComeBeforeTheSearch) {
  // The first row, whatever the input: its dividers as they stand; the
  // result says whether they make the requested clocks from this input.
  const struct {
    double fref;
    int flag;
    double fclk1, fclk2;
  } inputs[] = {{10e6, 0, 30e6, 100e6},
                {25e6, -1, 75e6, 250e6},
                {3000.0, -1, 9000, 30000},
                // Inputs above the chip's 710 MHz take the row too (3 and 10 times the input).
                {800e6, -1, 2.4e9, 8e9},
                {1e12, -1, 3e12, 1e13}};
  for (const auto& in : inputs) {
    si5326_regcfg rc = record(16, in.fref, 30e6, 100e6);
    EXPECT_EQ(si5326_regcfg_dividers(&rc), in.flag) << in.fref;
    EXPECT_EQ(rc.validflag, in.flag);
    EXPECT_EQ(rc.n1_hs, 9);
    EXPECT_EQ(rc.nc1_ls, 20);
    EXPECT_EQ(rc.nc2_ls, 6);
    EXPECT_EQ(rc.n2_hs, 10);
    EXPECT_EQ(rc.n2_ls, 270);
    EXPECT_EQ(rc.n31, 5);
    EXPECT_EQ(rc.n32, 5);
    EXPECT_DOUBLE_EQ(rc.fclk1, in.fclk1);
    EXPECT_DOUBLE_EQ(rc.fclk2, in.fclk2);
    EXPECT_EQ(entry(rc, 0x2A), 0x2A00u | (269 & 0xFF));
    EXPECT_EQ(entry(rc, 0x19), 0x1900u | 5 << 5);
  }
  // The other rows from 10 MHz: dividers by hand, what they make, and so the
  // result (the second and third rows miss one clock: 5 GHz / 168 and
  // 5.28 GHz / 48).
  const struct {
    double dclk1, dclk2;
    int n1_hs, nc1_ls, nc2_ls, n2_hs, n2_ls, n3, flag;
    double fclk1, fclk2;
  } rows[] = {
      {30e6, 125e6, 4, 42, 10, 10, 250, 5, 1, 5e9 / 168, 125e6},
      {30e6, 110.592e6, 8, 22, 6, 11, 240, 5, 1, 30e6, 110e6},
      {110.592e6, 110.592e6, 5, 10, 10, 9, 1536, 25, 0, 110.592e6, 110.592e6},
      {117.9648e6, 117.9648e6, 11, 4, 4, 11, 147456, 3125, 0, 117.9648e6, 117.9648e6},
      {157.2864e6, 157.2864e6, 9, 4, 4, 9, 196608, 3125, 0, 157.2864e6, 157.2864e6},
      {196.4e6, 196.4e6, 7, 4, 4, 7, 1964, 25, 0, 196.4e6, 196.4e6},
      {196.608e6, 196.608e6, 7, 4, 4, 8, 43008, 625, 0, 196.608e6, 196.608e6},
      {215.04e6, 215.04e6, 6, 4, 4, 9, 7168, 125, 0, 215.04e6, 215.04e6},
  };
  for (const auto& r : rows) {
    si5326_regcfg p = record(16, 10e6, r.dclk1, r.dclk2);
    EXPECT_EQ(si5326_regcfg_dividers(&p), r.flag) << r.dclk1 << " " << r.dclk2;
    EXPECT_EQ(p.n1_hs, r.n1_hs);
    EXPECT_EQ(p.nc1_ls, r.nc1_ls);
    EXPECT_EQ(p.nc2_ls, r.nc2_ls);
    EXPECT_EQ(p.n2_hs, r.n2_hs);
    EXPECT_EQ(p.n2_ls, r.n2_ls);
    EXPECT_EQ(p.n31, r.n3);
    EXPECT_NEAR(p.fclk1, r.fclk1, 1e-3) << r.dclk1;
    EXPECT_NEAR(p.fclk2, r.fclk2, 1e-3) << r.dclk2;
  }
}

TEST(Si5326, InputsOutOfReach) {
  // Below 2000 Hz, or no number: -1 at once, the starting dividers in the
  // record and the list as it was.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const double bad[][5] = {{1999, 100e6, 100e6, 1, 1},         {10e6, 1999, 100e6, 1, 1},
                           {10e6, 100e6, 1999.99, 1, 1},       {nan, 100e6, 100e6, 1, 1},
                           {10e6, inf, 100e6, 1, 1},           {10e6, 100e6, -inf, 1, 1},
                           {10e6, 100e6, 100e6, nan, 1},       {10e6, 100e6, 100e6, 1, inf}};
  for (const auto& b : bad) {
    si5326_regcfg rc = record(16, b[0], b[1], b[2]);
    rc.dwght1 = b[3];
    rc.dwght2 = b[4];
    const si5326_regcfg before = rc;
    EXPECT_EQ(si5326_regcfg_dividers(&rc), -1) << b[0] << " " << b[1] << " " << b[2];
    EXPECT_EQ(rc.validflag, -1);
    EXPECT_EQ(rc.n1_hs, 11);
    EXPECT_EQ(rc.nc1_ls, 0x100000);
    EXPECT_EQ(rc.n2_ls, 0x100000);
    EXPECT_EQ(rc.n31, 0x80000);
    EXPECT_EQ(std::memcmp(rc.regs, before.regs, sizeof rc.regs), 0);
  }
  // An input below 100 kHz has no phase-detector frequency in range: the
  // starting dividers are patched in, and the result is -1.
  si5326_regcfg rc = record(16, 50e3, 100e6, 100e6);
  EXPECT_EQ(si5326_regcfg_dividers(&rc), -1);
  for (uint32_t e : {0x19E0u, 0x1F0Fu, 0x20FFu, 0x21FFu, 0x220Fu, 0x23FFu, 0x24FFu, 0x28EFu, 0x29FFu, 0x2AFFu, 0x2B07u,
                     0x2CFFu, 0x2DFFu, 0x2E07u, 0x2FFFu, 0x30FFu})
    EXPECT_EQ(entry(rc, e >> 8), e);
  EXPECT_DOUBLE_EQ(rc.f3, 50e3 / 524288);
}

// An input above 710 MHz is searched like any other: from 720 MHz the first
// input divider is 360 (2 MHz exactly); with N2_HS 11 the VCO is n2_ls x 22
// MHz, first in range at n2_ls 222; 120 MHz twice is exact first at n2_ls
// 240 (5.28 GHz = 11 x 4 x 120 MHz).
TEST(Si5326, InputsAboveSevenHundredTenMegahertzAreSearched) {
  si5326_regcfg rc = record(16, 720e6, 120e6, 120e6);
  EXPECT_EQ(si5326_regcfg_dividers(&rc), 0);
  // n31, n32, n2_hs, n2_ls, n1_hs, nc1_ls, nc2_ls
  EXPECT_EQ((std::vector<int>{rc.n31, rc.n32, rc.n2_hs, rc.n2_ls, rc.n1_hs, rc.nc1_ls, rc.nc2_ls}),
            (std::vector<int>{360, 360, 11, 240, 11, 4, 4}));
  EXPECT_EQ((std::vector<double>{rc.fvco, rc.fclk1, rc.fclk2}), (std::vector<double>{5.28e9, 120e6, 120e6}));
}

TEST(Si5326, NegativeWeightsCountAsOne) {
  si5326_regcfg a = record(16, 10e6, 30e6, 77.7e6), b = a;
  a.dwght1 = -5;
  a.dwght2 = -0.1;
  b.dwght1 = b.dwght2 = 1;
  EXPECT_EQ(si5326_regcfg_dividers(&a), si5326_regcfg_dividers(&b));
  EXPECT_EQ(a.dwght1, 1.0);
  EXPECT_EQ(a.dwght2, 1.0);
  EXPECT_TRUE(same(a, b));
}

// Requests over inputs from 100 kHz to 100 MHz, for the planner and the
// loops: round clocks (mostly exact: the loops stop early), awkward clocks
// (inexact: the loops run the whole nest, cheap only from small inputs) and
// the two weights apart.
struct Request {
  double fref, dclk1, dclk2, w1, w2;
};

std::vector<Request> requests() {
  std::vector<Request> out;
  // Small inputs, where even the whole nest is short.
  for (double fref : {100e3, 150e3, 199.999e3, 262.144e3})
    for (int i = 0; i < 30; ++i) {
      const double c1 = 1e6 * std::pow(710.0, i / 29.0) + 13.0 * i;
      const double c2 = i % 3 == 0 ? c1 : 2e6 + 37.3e6 * i;
      out.push_back({fref, c1, c2, i % 4 == 1 ? 0.1 : 1.0, i % 5 == 2 ? -1.0 : 1.0});
    }
  // Clocks a round input makes exactly (the loops stop early).
  for (double fref : {1e6, 5e6, 10e6, 19.2e6, 20e6, 25e6, 40e6, 100e6})
    for (double c : {2e6, 10e6, 20e6, 25e6, 50e6, 80e6, 100e6, 125e6, 150e6, 200e6, 250e6, 400e6, 500e6, 625e6})
      if (fref != 19.2e6 || std::fmod(c, 1e6 * 25) != 0) out.push_back({fref, c, c, 1, 1});
  out.push_back({1e6, 61.44e6, 122.88e6, 1, 1});
  for (double fref : {5e6, 20e6, 40e6, 100e6})
    for (int k = 1; k <= 16; ++k) out.push_back({fref, 10e6 * k, 10e6 * k, 1, 1});
  for (double fref : {10e6, 25e6})
    for (double c2 : {40e6, 50e6, 100e6, 125e6}) out.push_back({fref, 30e6, c2, 0.1, 1});
  // A few inexact requests from larger inputs: the whole nest.
  out.push_back({10e6, 30.72e6, 123.456789e6, 1, 1});
  out.push_back({1e6, 33.333e6, 77.777e6, 1, 1});
  out.push_back({2e6, 3.579545e6, 3.579545e6, 1, 1});
  // Out of reach and presets.
  out.push_back({1999, 100e6, 100e6, 1, 1});
  out.push_back({80e3, 100e6, 100e6, 1, 1});
  out.push_back({10e6, 30e6, 100e6, 1, 1});
  out.push_back({25e6, 215.04e6, 215.04e6, 1, 1});
  // The largest divider values: the outputs far below the VCO.
  out.push_back({100e3, 2000, 2100, 1, 1});
  out.push_back({10e6, 2500, 1e9, 1, 1});
  return out;
}

TEST(Si5326, PlannerEqualsTheLoopsOverEveryDivider) {
  const std::vector<Request> rs = requests();
  ASSERT_GE(rs.size(), 250u);
  int exact = 0, one = 0, neither = 0;
  for (const Request& r : rs) {
    si5326_regcfg got = record(16, r.fref, r.dclk1, r.dclk2);
    got.dwght1 = r.w1;
    got.dwght2 = r.w2;
    si5326_regcfg_bwsel(&got, 7);
    si5326_regcfg want = got;
    const int g = si5326_regcfg_dividers(&got), w = qor::test::si5326_full_search(&want);
    ASSERT_EQ(g, w) << r.fref << " " << r.dclk1 << " " << r.dclk2;
    ASSERT_TRUE(same(got, want)) << r.fref << " " << r.dclk1 << " " << r.dclk2 << ": n31 " << got.n31 << "/" << want.n31
                                 << " n2_ls " << got.n2_ls << "/" << want.n2_ls << " n1_hs " << got.n1_hs << "/"
                                 << want.n1_hs;
    (w == 0 ? exact : w == 1 ? one : neither)++;
  }
  // The set holds all three kinds of result.
  EXPECT_GT(exact, 50);
  EXPECT_GT(one, 5);
  EXPECT_GT(neither, 5);
}

TEST(Si5326, Dump) {
  si5326_regcfg rc = record(16);
  ASSERT_EQ(si5326_regcfg_dividers(&rc), 0);
  // The dump lands in the caller's buffer; nothing is printed.
  int r = 0;
  auto dump = [&] {
    return qor::test::planner_messages([&](char* m, size_t n) { r = si5326_regcfg_debug(&rc, m, n); });
  };
  rc.debuglevel = 0;
  EXPECT_EQ(dump(), "");
  EXPECT_EQ(r, -1);
  rc.debuglevel = -1;
  EXPECT_EQ(dump(), "");
  EXPECT_EQ(r, -1);

  rc.debuglevel = 1;
  const std::string fields =
      " \n----<<<<< Si5326 Debug >>>>>----\n"
      "  initmagic: 0x1A2B3C4D  0x1A2B3C4D\n"
      "  debuglevel: 1 \n  mtype:   16 \n  validflag: 0 \n  n1_hs:   5 \n  nc1_ls:  10 \n  nc2_ls:  10 \n"
      "  n2_hs:   10 \n  n2_ls:   250 \n  n31:     5 \n  n32:     5 \n"
      "  fref:    10000000.000000 \n  f3:      2000000.000000 \n  fvco:    5000000000.000000 \n"
      "  dclk1:   100000000.000000 \n  fclk1:   100000000.000000 \n  dclk2:   100000000.000000 \n"
      "  fclk2:   100000000.000000 \n  dwght1:  1.000000 \n  dwght2:  1.000000 \n \n";
  EXPECT_EQ(dump(), fields);
  EXPECT_EQ(r, 0);
  rc.debuglevel = 2;
  const std::string text = dump();
  EXPECT_EQ(r, 0);
  EXPECT_NE(text.find("  Si5326 Register:   0    6  0x00000609\n"), std::string::npos);
  EXPECT_NE(text.find("  Si5326 Register:  24   25  0x00001920\n"), std::string::npos);
  const std::string last = "  Si5326 Register:  49    6  0x0000063E\n \n";
  ASSERT_GT(text.size(), fields.size() + last.size());
  EXPECT_EQ(text.substr(0, fields.size()),
            " \n----<<<<< Si5326 Debug >>>>>----\n  initmagic: 0x1A2B3C4D  0x1A2B3C4D\n"
            "  debuglevel: 2" +
                fields.substr(fields.find(" \n  mtype")));
  EXPECT_EQ(text.substr(text.size() - last.size()), last);

  rc.initmagic = 0x12345678;
  EXPECT_EQ(dump(), " \n----<<<<< Si5326 Debug >>>>>----\n  initmagic: 0x1A2B3C4D  0x12345678\n");
  EXPECT_EQ(r, -1);
}

} // namespace
