/*
 * Checks the converter rules that need no device. A text such as "at-1.2" is split into its parts,
 * the name picks a kind, and a frequency is turned into an oscillator setting and a resulting
 * frequency. The part of a name after its first dash becomes the end of a device path. The calls
 * take plain values and need no open handle.
 */
#include <gtest/gtest.h>

#include "device/xcvr.h"

namespace {

using namespace qor::device::xcvr;

TEST(XcvrParse, Forms) {
  auto s = parse("at-1.2");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "at-1");
  EXPECT_EQ(s->channel, 2);
  EXPECT_FALSE(s->invert);
  s = parse("lnb:9.75<");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "lnb");
  EXPECT_TRUE(s->has_value);
  EXPECT_DOUBLE_EQ(s->value, 9.75);
  EXPECT_TRUE(s->invert);
  s = parse("ax-b_2:1.5");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "ax-b_2");
  // The dot follows the colon here, so it belongs to the value 1.5; with no channel given, the
  // field reads -1.
  EXPECT_EQ(s->channel, -1);
  EXPECT_DOUBLE_EQ(s->value, 1.5);
  s = parse("bypass");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->bypass);
  EXPECT_FALSE(parse(""));
  EXPECT_FALSE(parse("ar-0123456789abcdef")); // longer than the handle keeps
}

TEST(XcvrParse, Kinds) {
  EXPECT_EQ(kind_of("ar-1"), Kind::Commanded);
  EXPECT_EQ(kind_of("at-1"), Kind::Commanded);
  EXPECT_EQ(kind_of("ax"), Kind::Commanded);
  EXPECT_EQ(kind_of("lnb"), Kind::Lnb);
  EXPECT_EQ(kind_of("zz-1"), Kind::Unsupported);
}

TEST(XcvrPlan, LoArithmetic) {
  auto f = plan_freq("at-1", 10003, 1400, 2000);
  EXPECT_DOUBLE_EQ(f.lo, 10005);
  // 10003 - 10005 + 2000 = 1998: the fourth argument is where a signal exactly at lo would land.
  EXPECT_DOUBLE_EQ(f.result, 1998);
  EXPECT_EQ(f.loact, 1);
  EXPECT_EQ(f.inv, 0);
  f = plan_freq("at-1", 1000, 1400, 2000);
  EXPECT_DOUBLE_EQ(f.lo, 0);
  EXPECT_DOUBLE_EQ(f.result, 1000);
  EXPECT_EQ(f.loact, 0);
  // inversion bands
  EXPECT_EQ(plan_freq("at-1", 5500, 1400, 2000).inv, 1);
  EXPECT_EQ(plan_freq("at-1", 5505, 1400, 2000).inv, 0);
  EXPECT_EQ(plan_freq("ax-1", 15500, 1400, 2000).inv, 1);
  EXPECT_EQ(plan_freq("ar-1", 5995, 1400, 2000).inv, 1);
  EXPECT_EQ(plan_freq("ar-1", 6000, 1400, 2000).inv, 0);
  EXPECT_EQ(plan_freq("ar-1", 17995, 1400, 2000).inv, 0);
  EXPECT_EQ(plan_freq("ar-1", 18000, 1400, 2000).inv, 1);
}

TEST(XcvrAlias, OnlySafeCharacters) {
  EXPECT_EQ(*alias_of("at-1"), "1");
  EXPECT_EQ(*alias_of("ar-usb_a-2"), "usb_a-2");
  EXPECT_FALSE(alias_of("at"));
  EXPECT_FALSE(alias_of("at-"));
  // The alias is appended to a path, so a slash in it would lead out of the device directory.
  EXPECT_FALSE(alias_of("at-../x"));
  EXPECT_FALSE(alias_of("at-a/b"));
  EXPECT_FALSE(alias_of("at-a b"));
  EXPECT_EQ(device_path("1"), "/dev/qortty-1");
}

} // namespace
