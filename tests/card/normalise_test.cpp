/*
 * Checks how a card configuration string is brought into its normal form, from joining it with
 * global flags to rewriting one clock option. The table drives normalise over whole strings, while
 * the Config tests take the neighbouring steps one at a time. normalise and rewrite_muxclk_px edit
 * the caller's string in place, and malformed, oversized or unreadable input shows up as false or
 * an empty optional.
 */
#include "card/normalise.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "qub.h"

namespace {

using qor::card::join_config;
using qor::card::normalise;
using qor::card::rewrite_muxclk_px;

struct NormCase {
  const char* in;
  const char* out; // nullptr: malformed
};

class Normalise : public ::testing::TestWithParam<NormCase> {};

// The failure message prints s after the call, so it shows the rewritten text and not the input.
TEST_P(Normalise, Rules) {
  std::string s = GetParam().in;
  bool ok = normalise(s);
  if (GetParam().out == nullptr) {
    EXPECT_FALSE(ok) << s;
  } else {
    ASSERT_TRUE(ok);
    EXPECT_EQ(s, GetParam().out);
  }
}

// Brackets form a group only behind "=": "a={b=1}" becomes "A=(B=1)", while the loose ones in
// "x)y(z" turn into commas. The literal with \x08 is split because the "e" after it would
// otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(Table, Normalise,
                         ::testing::Values(NormCase{"devno=0,iom=gxd,", "DEVNO=0,IOM=GXD,"},
                                           NormCase{"FILE=/tmp/Ab,x,", "FILE=/tmp/Ab,X,"},
                                           NormCase{"A=(B=1,C=2),", "A=(B=1,C=2),"}, NormCase{"A=B=1,", nullptr},
                                           NormCase{"(X)", ",X,"}, NormCase{"a=(b=(c=1),d=2)x", "A=(B=(C=1),D=2)X"},
                                           NormCase{"a={b=1}", "A=(B=1)"}, NormCase{"x)y(z", "X,Y,Z"},
                                           NormCase{"a\tb\nc\rd\x08"
                                                    "e",
                                                    "A,B,C,D,E"},
                                           // a raw value ends at a group bracket, a bar or a control byte
                                           NormCase{"f=/A/b|c,g=/X(y)", "F=/A/b|C,G=/X,Y,"},
                                           NormCase{"f=/Data/x\nverbose=1", "F=/Data/x,VERBOSE=1"},
                                           // a second "=" inside a raw value is still counted
                                           NormCase{"f=/a=b", nullptr},
                                           // "=" counts start again behind "(" and "|"
                                           NormCase{"a=(b=1|c=2)", "A=(B=1|C=2)"}, NormCase{"a=1|b=2", "A=1|B=2"}));

// Each part gets its own closing comma. A string of QUB_CFGMAX characters is refused, since the
// comma would make it longer still.
TEST(Config, JoinWithAndWithoutGlobalFlags) {
  EXPECT_EQ(*join_config("devno=0", std::nullopt), "devno=0,");
  EXPECT_EQ(*join_config("devno=0", std::string("NOSIG=0x30")), "devno=0,NOSIG=0x30,");
  std::string big(QUB_CFGMAX, 'A');
  EXPECT_FALSE(join_config(big, std::nullopt).has_value());
}

TEST(Config, GlobalFlagsFileFirst256BytesTrailingControlsDropped) {
  auto dir = std::filesystem::temp_directory_path() / ("qub_gf_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = (dir / "global_flags.cfg").string();
  {
    // The inner scope closes the stream, so the text is flushed before the file is read back.
    std::ofstream f(path);
    f << "verbose=0,timeout=3\n\n";
  }
  auto g = qor::card::read_global_flags(path);
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, "verbose=0,timeout=3");
  {
    // Opening the same path again truncates it, so only the 300 B's remain, of which 256 are
    // returned.
    std::ofstream f(path);
    f << std::string(300, 'B');
  }
  g = qor::card::read_global_flags(path);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->size(), 256u);
  EXPECT_FALSE(qor::card::read_global_flags((dir / "none.cfg").string()));
  std::filesystem::remove_all(dir);
}

// The whole item has to match, with or without a comma behind it: neither a longer value (PXY) nor
// a longer key (XMUXCLK) is touched.
TEST(Config, MuxclkPxRewrite) {
  std::string s = "DEVNO=0,MUXCLK=PX,";
  rewrite_muxclk_px(s);
  EXPECT_EQ(s, "DEVNO=0,MUXCLK=P|PREFX,");
  s = "MUXCLK=PX";
  rewrite_muxclk_px(s);
  EXPECT_EQ(s, "MUXCLK=P|PREFX");
  s = "MUXCLK=PXY,XMUXCLK=PX,";
  rewrite_muxclk_px(s);
  EXPECT_EQ(s, "MUXCLK=PXY,XMUXCLK=PX,");
}

} // namespace
