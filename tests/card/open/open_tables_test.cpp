/*
 * Pins the lookups and derived values used when a card is opened: module, PM and port names, card
 * families, bus and clock figures, option bits and design names. Most functions are called with
 * plain values and compared against a table. Some checks chain two steps, as module_revision takes
 * the code module_code returned and port_side takes a parsed port, so an error in the first step
 * also shows in the second. The geometry and design name tests work on a QUBSTRUCT instead, whose
 * fields must be set before the call that changes them.
 */
#include "card/open/open_tables.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace qor::card::open;

// site goes only into the code lookup; card_type and y5 go only into the revision.
struct ModCase {
  const char* value;
  int site;
  int card_type;
  bool y5;
  int code;
  int rev;
};

class ModuleNames : public ::testing::TestWithParam<ModCase> {};

// The ASSERT guards the dereferences below it: an unknown name ends the case there.
TEST_P(ModuleNames, CodeAndRevision) {
  const auto& c = GetParam();
  auto m = module_code(c.value, c.site);
  ASSERT_TRUE(m) << c.value;
  EXPECT_EQ(m->code, c.code) << c.value;
  EXPECT_EQ(module_revision(c.value, m->code, c.card_type, c.y5), c.rev) << c.value;
}

// Digits behind the name set the revision, so A2D14 gives 14 on type 4, where plain A2D gives 7.
// Without digits the card type or the y5 flag decides: A2D gives 3 on type 3 and 8 with y5. DIODE
// shows that the site matters for the code as well, -23 at site 1 and 30 at site 2.
INSTANTIATE_TEST_SUITE_P(
    Table, ModuleNames,
    ::testing::Values(ModCase{"A2D", 1, 12, false, -3, 1}, ModCase{"A2D", 1, 4, false, -3, 7},
                      ModCase{"A2D", 1, 10, false, -3, 7}, ModCase{"A2D", 1, 3, false, -3, 3},
                      ModCase{"A2D", 1, 6, true, -3, 8}, ModCase{"A2D", 1, 2, false, -3, 2},
                      ModCase{"A2D", 1, 11, false, -3, 0}, ModCase{"A2D20", 1, 4, false, -3, 20},
                      ModCase{"A2D14", 1, 4, false, -3, 14}, ModCase{"A2D5", 2, 4, false, -3, 5},
                      ModCase{"LB2D", 1, 4, false, -18, 2}, ModCase{"D2AWG", 1, 4, false, 27, 2},
                      ModCase{"D2AWG3", 1, 6, true, 27, 3}, ModCase{"D2A", 2, 4, false, 3, 0},
                      ModCase{"AXD", 1, 6, true, -35, 6}, ModCase{"DXQSFP", 1, 8, true, 33, 0},
                      ModCase{"DXQSFP", 1, 9, true, 33, 28}, ModCase{"TGSXD", 1, 4, false, -26, 1},
                      ModCase{"DXTGV", 1, 4, false, 31, 1}, ModCase{"SDDSXD", 1, 4, false, -14, 4},
                      ModCase{"DXSDDS", 1, 6, true, 14, 5}, ModCase{"RFXD", 1, 6, true, -20, 3},
                      ModCase{"GXD", 1, 4, false, -15, 0}, ModCase{"DIODE", 1, 4, false, -23, 0},
                      ModCase{"DIODE", 2, 4, false, 30, 0}, ModCase{"NONE", 1, 4, false, 0, 0},
                      ModCase{"AUTO", 1, 4, false, -99, 0}, ModCase{"TEST", 1, 4, false, -100, 0},
                      ModCase{"CDR2D", 1, 4, false, -17, 0}, ModCase{"SFPPXD", 1, 4, false, -24, 0},
                      ModCase{"SFPXD", 1, 4, false, -23, 0}, ModCase{"D2ES", 2, 4, false, 25, 0},
                      ModCase{"E2D", 1, 4, false, -1, 0}, ModCase{"RF2D", 1, 4, false, -32, 0},
                      // names that begin with a shorter name take the longer one
                      ModCase{"DXU", 2, 4, false, 6, 0}, ModCase{"DXUDP", 2, 4, false, 12, 0},
                      ModCase{"DXUFLZ", 2, 4, false, 28, 0}, ModCase{"DXUKEB1", 2, 4, false, 34, 1},
                      ModCase{"UFLZXD", 1, 4, false, -28, 0}, ModCase{"QSFPXD22", 1, 9, true, -33, 22}));

// The beginning of a known name is not enough: "A2" is refused although "A2D" exists.
TEST(ModuleNames, UnknownNameIsRefused) {
  EXPECT_FALSE(module_code("XYZ", 1));
  EXPECT_FALSE(module_code("", 1));
  EXPECT_FALSE(module_code("A2", 1));
}

// For code -3 the result changes between revisions 14 and 15. The sign of the code counts too:
// revision 20 gives 240 for -3 but 16 for 3.
TEST(ModuleNames, MbitsDefault) {
  EXPECT_EQ(mbits_default(-3, 20), 240);
  EXPECT_EQ(mbits_default(-3, 15), 240);
  EXPECT_EQ(mbits_default(-3, 14), 16);
  EXPECT_EQ(mbits_default(-18, 2), 240);
  EXPECT_EQ(mbits_default(3, 20), 16);
}

// The longer name wins, so HESTRAX is 2 and not the 1 of HESTRA. A digit behind the name leaves
// the code alone, as in HESTRAX2, but a shortened name is refused.
TEST(PmNames, Table) {
  struct {
    const char* v;
    int code;
  } cases[] = {{"HESTRAX", 2}, {"HESTRA", 1}, {"NONE", 0},    {"ILVAN", 3},  {"KOLVAR", 5},
               {"LENVIK", 6},  {"ORVEK", 10}, {"MORVAN", 8},  {"NALVIK", 9}, {"JADRIK", 4},
               {"AUTO", 255},  {"TEST", 156}, {"HESTRAX2", 2}};
  for (auto& c : cases) {
    auto r = pm_code(c.v);
    ASSERT_TRUE(r) << c.v;
    EXPECT_EQ(*r, c.code) << c.v;
  }
  EXPECT_FALSE(pm_code("HESTR"));
}

// The result has one bit per PM site: 1 for the first, 2 for the second, 3 for both. Two equal
// types select both sites, and two different ones select only the first unless the second argument
// is 8.
TEST(PmNames, Selection) {
  uint8_t none[4] = {0, 0, 0, 0}, one[4] = {1, 0, 0, 0}, two[4] = {0, 1, 0, 0}, same[4] = {1, 1, 0, 0},
          diff[4] = {1, 2, 0, 0};
  EXPECT_EQ(pm_selection(none, 0), 0);
  EXPECT_EQ(pm_selection(two, 0), 2);
  EXPECT_EQ(pm_selection(one, 0), 1);
  EXPECT_EQ(pm_selection(same, 0), 3);
  EXPECT_EQ(pm_selection(diff, 0), 1);
  EXPECT_EQ(pm_selection(diff, 8), 3);
}

// A pmindex of -1 stands for a name without a PM prefix.
struct PortCase {
  const char* v;
  int pmindex, ptype, pindex, ndigits;
};
class Ports : public ::testing::TestWithParam<PortCase> {};
TEST_P(Ports, Parse) {
  auto& c = GetParam();
  auto p = parse_port(c.v);
  ASSERT_TRUE(p) << c.v;
  EXPECT_EQ(p->pmindex, c.pmindex);
  EXPECT_EQ(p->ptype, c.ptype);
  EXPECT_EQ(p->pindex, c.pindex);
  EXPECT_EQ(p->ndigits, c.ndigits);
}
// ndigits counts the digits as written, which keeps TUNER05 (index 5, two digits) apart from a
// plain TUNER5. PM2TUNER12 splits into PM 2, type 4 and index 12. INTERNAL has no number and
// yields index 0 with no digits.
INSTANTIATE_TEST_SUITE_P(Table, Ports,
                         ::testing::Values(PortCase{"PM2TUNER12", 2, 4, 12, 2}, PortCase{"LINK1", -1, 2, 1, 1},
                                           PortCase{"STREAM2", -1, 1, 2, 1}, PortCase{"MODULE1", -1, 3, 1, 1},
                                           PortCase{"CORE3", -1, 7, 3, 1}, PortCase{"MCORE2", -1, 8, 2, 1},
                                           PortCase{"MCSTREAM1", -1, 7, 1, 1}, PortCase{"TBANK1", -1, 9, 1, 1},
                                           PortCase{"CBANK2", -1, 10, 2, 1}, PortCase{"INTERNAL", -1, 5, 0, 0},
                                           PortCase{"EXTERNAL1", -1, 6, 1, 1}, PortCase{"TUNER05", -1, 4, 5, 2},
                                           PortCase{"PM1CORE1", 1, 7, 1, 1}));

// A PM prefix alone does not name a port, so "PM2" is refused.
TEST(Ports, BadNameRefused) {
  EXPECT_FALSE(parse_port("FOO1"));
  EXPECT_FALSE(parse_port("PM2"));
}

TEST(Ports, Side) {
  // Packs both results into one number, the side in the tens and clear_pmsel in the units: 11 is
  // side 1 with the flag set. The parsed port is dereferenced unchecked, so the names used here
  // must be valid.
  auto side = [](const char* v, int m1, int m2) {
    auto s = port_side(*parse_port(v), m1, m2);
    return s.side * 10 + (s.clear_pmsel ? 1 : 0);
  };
  EXPECT_EQ(side("TUNER0", -3, 3), 30);
  EXPECT_EQ(side("TUNER1", -3, 3), 10);
  EXPECT_EQ(side("TUNER2", -3, 3), 20);
  // With module codes of the same sign TUNER2 yields side 3, where the opposite signs above give
  // side 2.
  EXPECT_EQ(side("TUNER2", -3, -3), 30);
  EXPECT_EQ(side("TUNER05", -3, 3), 11);
  EXPECT_EQ(side("TUNER12", -3, 3), 20);
  EXPECT_EQ(side("TUNER13", -3, 3), 10);
  EXPECT_EQ(side("TUNER13", 3, 3), 30);
}

TEST(Ident, TypesAndFamilies) {
  for (int t : {3, 4, 5, 6, 7, 8, 9, 10, 12, 99}) EXPECT_TRUE(type_accepted(t)) << t;
  for (int t : {0, 1, 2, 11, 13, 15}) EXPECT_FALSE(type_accepted(t)) << t;
  auto i = ident_of(4);
  EXPECT_TRUE(i.isY4);
  EXPECT_FALSE(i.isY5);
  EXPECT_EQ(i.ntcb, 10);
  i = ident_of(8);
  EXPECT_TRUE(i.isY5);
  EXPECT_EQ(i.fgen, 8);
  EXPECT_EQ(i.ntcb, 12);
  i = ident_of(6);
  EXPECT_EQ(i.fgen, 0);
  i = ident_of(3);
  EXPECT_EQ(i.ntcb, 8);
  EXPECT_FALSE(i.isY4 || i.isY5);
}

struct BusCase {
  int type, rev;
  uint32_t mcsr;
  bool b32;
  int width, clock;
};
// Width and clock come from the top four bits of mcsr, read differently per card type.
class BusGeometry : public ::testing::TestWithParam<BusCase> {};
TEST_P(BusGeometry, FromMcsr) {
  auto& c = GetParam();
  auto b = bus_geometry(c.type, c.rev, c.mcsr, c.b32);
  EXPECT_EQ(b.width, c.width);
  EXPECT_EQ(b.clock, c.clock);
}
// On type 9, 0x9000 has 2 in its upper bit pair, for width 8, and 1 in the lower pair, for clock
// 500. Type 7 reads the same lower value as 250. On type 8 the revision matters: 0x4000 is width
// 16 at revision 5 but 2 at revision 4. With b32 set, the type 4 width drops from 8 to 4.
INSTANTIATE_TEST_SUITE_P(Table, BusGeometry,
                         ::testing::Values(BusCase{3, 0, 0x0000, false, 4, 33}, BusCase{4, 0, 0xC000, false, 8, 66},
                                           BusCase{4, 0, 0xC000, true, 4, 66}, BusCase{5, 0, 0x8000, false, 8, 33},
                                           BusCase{6, 0, 0x3000, false, 1, 250}, BusCase{7, 0, 0x3000, false, 1, 1000},
                                           BusCase{7, 0, 0x2000, false, 1, 500}, BusCase{7, 0, 0x1000, false, 1, 250},
                                           BusCase{7, 0, 0xC000, false, 8, 250}, BusCase{7, 0, 0x4000, false, 2, 250},
                                           BusCase{8, 5, 0x4000, false, 16, 250}, BusCase{8, 4, 0x4000, false, 2, 250},
                                           BusCase{8, 5, 0xC000, false, 8, 250}, BusCase{7, 0, 0x8000, false, 4, 250},
                                           BusCase{9, 0, 0xF000, false, 16, 2000}, BusCase{9, 0, 0x9000, false, 8, 500},
                                           BusCase{9, 0, 0x4000, false, 4, 250}, BusCase{9, 0, 0x0000, false, 1, 250},
                                           BusCase{12, 1, 0x4000, false, 4, 66}));

TEST(Geometry, ClocksBasesAndUnits) {
  QUBSTRUCT q{};
  // Clears the struct first so that no value of the previous type survives, then sets the type and
  // family fields before fill_geometry runs.
  auto set = [&](int type) {
    std::memset(&q, 0, sizeof q);
    q.type = type;
    auto i = ident_of(type);
    q.isY4 = i.isY4;
    q.isY5 = i.isY5;
    q.fgen = uint8_t(i.fgen);
    fill_geometry(&q, 0);
  };
  set(3);
  // hunit is 1 shifted left by hshift: 4 with 2 here, 64 with 6 for type 8.
  EXPECT_EQ(q.hunit, 4);
  EXPECT_EQ(q.hshift, 2);
  EXPECT_EQ(q.cbase, 0x20000u);
  EXPECT_EQ(q.cbase2, 0x400000u);
  EXPECT_EQ(q.cclk, 65000000u);
  EXPECT_EQ(q.prcclk, 40000000u);
  EXPECT_EQ(q.pktsize, 64);
  set(12);
  EXPECT_EQ(q.cclk, 64000000u);
  set(4);
  EXPECT_EQ(q.cbase, 0x40000u);
  EXPECT_EQ(q.cbase2, 0x800000u);
  EXPECT_EQ(q.cclk, 100000000u);
  EXPECT_EQ(q.prcclk, 80000000u);
  EXPECT_EQ(q.iocclk, 40000000u);
  set(8);
  EXPECT_EQ(q.hunit, 64);
  EXPECT_EQ(q.hshift, 6);
  EXPECT_EQ(q.pktunit, 32);
  EXPECT_EQ(q.pktsize, 256);
  EXPECT_EQ(q.cbase, 0x20000u);
  EXPECT_EQ(q.prcclk, 166000000u);
  EXPECT_EQ(q.iocclk, 200000000u);
  EXPECT_EQ(q.pclk, 10000000u);
  set(6);
  EXPECT_EQ(q.pktunit, 8);
  q.type = 3;
  q.isY5 = 0;
  // A nonzero second argument is taken as cclk unchanged, in place of the 65000000 type 3 gets
  // when it is 0.
  fill_geometry(&q, 12345678);
  EXPECT_EQ(q.cclk, 12345678u);
}

TEST(Options, BitAndMuxclk) {
  EXPECT_EQ(*bit_flag(0), 0x10000000u);
  EXPECT_EQ(*bit_flag(1), 0x30000000u);
  EXPECT_EQ(*bit_flag(4), 0x20000000u);
  // 15 is a valid choice whose flag is 0, unlike 2, which gives an empty optional.
  EXPECT_EQ(*bit_flag(15), 0u);
  EXPECT_FALSE(bit_flag(2));
  // Digits 1 and 2 give the same source as A and B. want must keep one entry per letter, as the
  // loop runs to the end of the string.
  const char* letters = "1A2BCDINPX";
  int want[] = {3, 3, 4, 4, 2, 7, 1, 0, 6, 5};
  for (int i = 0; letters[i]; ++i) EXPECT_EQ(muxclk_source(letters[i]), want[i]) << letters[i];
  EXPECT_EQ(muxclk_source('Q'), -1);
}

// Compares the union of all bits in each table, so an entry that brings in a new bit needs the
// expected mask changed too. In the tuner mask bits 0 to 20 are set except bit 12.
TEST(Options, TablesHoldTheirBits) {
  uint32_t all = 0;
  for (auto& t : tuner_option_bits()) all |= t.bits;
  EXPECT_EQ(all, 0x1FEFFFu);
  uint32_t mode = 0;
  for (auto& m : mode_bits()) mode |= m.bits;
  EXPECT_EQ(mode, 0x40FBF907u);
}

// The four PM types are distinct and nonzero, so a cleared site can be told from a kept one.
QUBSTRUCT design_card(int mpm, int8_t nvme, int8_t niop, int8_t plat) {
  QUBSTRUCT q{};
  q.mpm = int8_t(mpm);
  q.npm = 2;
  q.pmtype[0] = 1;
  q.pmtype[1] = 2;
  q.pmtype[2] = 3;
  q.pmtype[3] = 4;
  q.nvme = nvme;
  q.niop = niop;
  q.plat = plat;
  return q;
}

// Each block starts from a fresh card, because apply_design_name changes the struct it is given.
TEST(DesignName, Rules) {
  auto q = design_card(2, -1, -1, 0);
  apply_design_name(&q, {"keb1", 0x5252, 2});
  EXPECT_EQ(q.plat, 1);
  EXPECT_EQ(q.niop, 0);
  EXPECT_EQ(q.mpm, 0);
  EXPECT_EQ(q.npm, 0);
  EXPECT_EQ(q.pmtype[0] + q.pmtype[1] + q.pmtype[2] + q.pmtype[3], 0);

  q = design_card(2, -1, -1, 0);
  apply_design_name(&q, {"nkeb", 0x4141, 2});
  EXPECT_EQ(q.plat, 3);
  EXPECT_EQ(q.niop, 4);

  q = design_card(2, -1, -1, 0);
  apply_design_name(&q, {"ckeb", 0x4141, 2});
  EXPECT_EQ(q.plat, 4);
  EXPECT_EQ(q.niop, 0);

  q = design_card(2, -1, -1, 0);
  apply_design_name(&q, {"qub8q", 0x5252, 2});
  EXPECT_EQ(q.plat, 5);
  EXPECT_EQ(q.niop, 8);
  EXPECT_EQ(q.npm, 0);

  // A known niop of 7 is still replaced by 0 here, whereas the qub8 case further down keeps its
  // known 2.
  q = design_card(2, -1, 7, 0);
  apply_design_name(&q, {"skeb", 0x5252, 2});
  EXPECT_EQ(q.plat, 2);
  EXPECT_EQ(q.niop, 0);
  EXPECT_EQ(q.pmtype[0], 1); // PMs kept

  q = design_card(2, 3, -1, 0); // NVMe present, NIOP unknown
  apply_design_name(&q, {"qub8", 0, 2});
  EXPECT_EQ(q.plat, 6);
  EXPECT_EQ(q.niop, 8);

  q = design_card(2, -1, 2, 0); // no NVMe, NIOP known
  apply_design_name(&q, {"qub8", 0, 2});
  EXPECT_EQ(q.plat, 6);
  EXPECT_EQ(q.niop, 2);

  q = design_card(2, -1, -1, 0); // neither: nothing changes
  apply_design_name(&q, {"qub8", 0, 1});
  EXPECT_EQ(q.plat, 0);
  EXPECT_EQ(q.niop, -1);

  // A platform already set to 6 is enough for the qub8 rule, even with neither NVMe nor a known
  // niop: niop goes from -1 to 4.
  q = design_card(2, -1, -1, 6);
  apply_design_name(&q, {"qub8", 0, 1});
  EXPECT_EQ(q.niop, 4);

  // The limit is mpm, which is 1 here, and not npm, which is 2: only the first site keeps its
  // type.
  q = design_card(1, -1, -1, 0); // another name: PM sites above the count cleared
  apply_design_name(&q, {"abcd", 0, 2});
  EXPECT_EQ(q.pmtype[0], 1);
  EXPECT_EQ(q.pmtype[1] + q.pmtype[2] + q.pmtype[3], 0);
  EXPECT_EQ(q.plat, 0);
}

// The first letter lands in the lowest byte, so "TFDD" is 0x44444654. A three-letter name leaves
// the top byte 0.
TEST(Options, SigWord) {
  EXPECT_EQ(sig_word("TFDD"), int32_t('T' | 'F' << 8 | 'D' << 16 | 'D' << 24));
  EXPECT_EQ(sig_word("MOD"), int32_t('M' | 'O' << 8 | 'D' << 16));
}

} // namespace
