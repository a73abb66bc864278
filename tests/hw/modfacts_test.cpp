// The module class facts, at the edges of their revision ranges. Class
// codes are written out as numbers (A2D -3, D2A 3, SONET input -13, SDDS
// input -14, LB2D -18, RFXD -20, D2AWG 27, GPS 29, diode 30, D2RF 32, test
// module -100, undecided site -101) and each expectation is the rule as the
// module's documentation states it, so a table entry that drifts fails.
#include <gtest/gtest.h>

#include "hw/modfacts.h"

namespace {

using namespace qor::hw;

struct Case {
  int code, rev;
  bool want;
};

TEST(ModuleFacts, OwnSoftProcessor) {
  // RF modules both ways, the RF transceiver, GPS, LB2D after revision 2,
  // D2AWG revision 3, A2D/D2A revisions 14-18.
  const Case cases[] = {
      {32, 0, true},  {-32, 5, true},  {-20, 1, true},  {20, 1, false}, {29, 2, true},  {-29, 2, false},
      {-18, 2, false}, {-18, 3, true}, {27, 3, true},   {27, 4, false}, {-3, 13, false}, {-3, 14, true},
      {3, 18, true},  {-3, 19, false}, {0, 0, false},  {-100, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(module_has_processor(c.code, c.rev), c.want) << c.code << " r" << c.rev;
}

TEST(ModuleFacts, TimeStamps) {
  // A2D after revision 13, SONET input after 5, D2AWG after 2.
  const Case cases[] = {
      {-3, 13, false}, {-3, 14, true}, {3, 14, false}, {-13, 5, false}, {-13, 6, true},
      {13, 7, false},  {27, 2, false}, {27, 3, true},  {-27, 3, false},
  };
  for (const Case& c : cases) EXPECT_EQ(module_timestamps(c.code, c.rev), c.want) << c.code << " r" << c.rev;
}

TEST(ModuleFacts, LinkCalibration) {
  // Output link taps: D2RF 63, D2AWG revision 3 47, others none; the input
  // link is skipped for D2AWG revision 3, GPS and D2RF.
  EXPECT_EQ(module_oim_link_taps(32, 0), 63);
  EXPECT_EQ(module_oim_link_taps(27, 3), 47);
  EXPECT_EQ(module_oim_link_taps(27, 4), 0);
  EXPECT_EQ(module_oim_link_taps(-3, 18), 0);
  EXPECT_TRUE(module_skips_iom_link(27, 3));
  EXPECT_TRUE(module_skips_iom_link(29, 1));
  EXPECT_TRUE(module_skips_iom_link(32, 1));
  EXPECT_FALSE(module_skips_iom_link(27, 2));
  EXPECT_FALSE(module_skips_iom_link(-18, 3));
  EXPECT_TRUE(module_parts_reset_for_link(-18, 3));
  EXPECT_FALSE(module_parts_reset_for_link(-18, 2));
  EXPECT_TRUE(module_wideband_a2d(-3, 18));
  EXPECT_FALSE(module_wideband_a2d(-3, 17));
}

TEST(ModuleFacts, SocLetter) {
  struct Letter {
    int code, rev;
    char loaded, want;
  };
  // A2D revision 8 'S', from 14 on 'H' where loaded so else 'D'; DR2D and
  // RFXD 'D'; E2D, LV2D, T2D, D2PSE 'S'; the R-classes 'R'; AXD revision 6
  // 'J'; GPS takes whatever is loaded (0); the rest 'H'.
  const Letter cases[] = {
      {-3, 8, 'H', 'S'},  {-3, 9, 'D', 'H'},  {-3, 14, 'H', 'H'}, {-3, 14, 'S', 'D'}, {-8, 5, 'H', 'D'},
      {-20, 1, 'H', 'D'}, {1, 0, 'H', 'S'},   {-2, 0, 'H', 'S'},  {5, 0, 'H', 'S'},   {9, 0, 'H', 'S'},
      {-21, 0, 'H', 'R'}, {24, 0, 'H', 'R'},  {30, 0, 'H', 'R'},  {-33, 0, 'H', 'R'}, {34, 0, 'H', 'R'},
      {-35, 6, 'H', 'J'}, {-35, 5, 'H', 'H'}, {29, 2, 'X', 0},    {-29, 2, 'X', 0},   {27, 3, 'H', 'H'},
  };
  for (const Letter& c : cases)
    EXPECT_EQ(module_soc_letter(c.code, c.rev, c.loaded), c.want) << c.code << " r" << c.rev << " " << c.loaded;
}

TEST(ModuleFacts, JtagSelect) {
  // The select code moves for DXSNT revisions 6-7, DXTGS after revision
  // 1, DXTGV revision 1 and A2D revision 20; only A2D revision 20 is of the
  // newest FPGA family.
  const Case moved[] = {
      {13, 5, false}, {13, 6, true}, {13, 7, true}, {-13, 6, false}, {26, 1, false}, {26, 2, true},
      {31, 1, true},  {31, 2, false}, {-3, 20, true}, {-3, 19, false}, {3, 20, false},
  };
  for (const Case& c : moved) EXPECT_EQ(module_replaces_jtag_select(c.code, c.rev), c.want) << c.code << " r" << c.rev;
  EXPECT_TRUE(module_newest_fpga(-3, 20));
  EXPECT_FALSE(module_newest_fpga(26, 2));
}

TEST(ModuleFacts, SitesAndDirections) {
  EXPECT_TRUE(module_fitted(-3));
  EXPECT_TRUE(module_fitted(-100));
  EXPECT_FALSE(module_fitted(0));
  EXPECT_FALSE(module_fitted(-101));
  EXPECT_TRUE(module_is_input(0));
  EXPECT_TRUE(module_is_input(-14));
  EXPECT_FALSE(module_is_input(27));
  EXPECT_TRUE(module_raw_sdds(-14));
  EXPECT_TRUE(module_raw_sdds(-26));
  EXPECT_FALSE(module_raw_sdds(14));
  EXPECT_TRUE(module_is_diode(30));
  EXPECT_FALSE(module_is_diode(-30));
  // Classes with an input and an output module.
  for (int k : {3, 13, 14, 16, 19, 21, 22, 23, 24, 26, 28, 29, 31, 32, 33, 34}) EXPECT_TRUE(class_both_dirs(k)) << k;
  for (int k : {1, 2, 4, 9, 18, 20, 25, 27, 30, 35}) EXPECT_FALSE(class_both_dirs(k)) << k;
}

TEST(ModuleFacts, OpenSettings) {
  // Wide index: the test module, A2D revision 11 and after 14, the SONET,
  // NF, FLZR, TGS, UFLZ and TGV classes; high-speed clock: A2D after 14 and
  // D2AWG revision 3; both QDR memories: A2D after 14 from card type 7,
  // QSFP from FPGA family 8; 240 bits: A2D input after 14 and LB2D.
  const Case wide[] = {{-100, 0, true}, {-3, 11, true}, {-3, 12, false}, {3, 14, false}, {3, 15, true},
                       {-13, 4, true},  {16, 1, true},  {-19, 1, true},  {26, 3, true},  {-28, 1, true},
                       {31, 2, true},   {-33, 0, false}};
  for (const Case& c : wide) EXPECT_EQ(module_wide_index(c.code, c.rev), c.want) << c.code << " r" << c.rev;
  EXPECT_TRUE(module_high_speed(-3, 15));
  EXPECT_FALSE(module_high_speed(-3, 14));
  EXPECT_TRUE(module_high_speed(27, 3));
  EXPECT_FALSE(module_high_speed(-27, 3));
  EXPECT_TRUE(module_uses_both_qdr(-3, 15, 7, 0));
  EXPECT_FALSE(module_uses_both_qdr(-3, 15, 6, 9));
  EXPECT_TRUE(module_uses_both_qdr(-33, 0, 5, 8));
  EXPECT_FALSE(module_uses_both_qdr(-33, 0, 9, 7));
  EXPECT_TRUE(module_bits_240(-3, 15));
  EXPECT_FALSE(module_bits_240(3, 15));
  EXPECT_TRUE(module_bits_240(-18, 2));
}

} // namespace
