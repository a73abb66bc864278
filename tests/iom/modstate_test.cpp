// The newer modules' state blocks as their dumps, the preselector choice and
// the JESD ADC getters read them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "iom/belmir/belmir.h"
#include "iom/corvil/corvil.h"
#include "iom/iom_fixture.h"
#include "iom/pavik/pavik.h"
#include "iom/selvik/selvik.h"

namespace {

using iomtest::ModCard;
using qor::test::captured;
using qor::test::Stream;

// A state block built byte by byte, as the module holds it.
struct Block {
  // The 32 zeroed words give 128 bytes, and at() does no bounds check, so an offset plus the size
  // of its value must stay within that.
  std::vector<int32_t> w = std::vector<int32_t>(32, 0);
  // The type of v decides how many bytes are written. A plain 1 would store four bytes and
  // overwrite the three after it, so byte fields name their type, as in at<int8_t>(24, 1).
  template <class T> Block& at(int off, T v) {
    std::memcpy(reinterpret_cast<char*>(w.data()) + off, &v, sizeof v);
    return *this;
  }
  const int32_t* data() const { return w.data(); }
};

// The corvil and belmir functions run on this A2D14 card too, because they take the block as an
// argument. m must stay declared before p, which is initialised from it.
struct ModState : ::testing::Test {
  ModCard m{iomtest::series5(), "IOM1=A2D14,IOM2=NONE"};
  QUBSTRUCT* p = m.p();
  // A failed ASSERT leaves only this helper; the calling test still goes on.
  void verbose(int v) { ASSERT_EQ(qub_setkeyl(p, 0, KEY_VERBOSE, v), 1); }
};

TEST_F(ModState, PavikDumpsAtVerboseThreeOnly) {
  Block b;
  b.at(0, 0x1234ABCDu).at(4, 4096).at(8, 125e6).at(16, 10).at(20, 0xDEADBEEFu);
  // The 0x80 at offset 27 is printed as FFFFFF80: the dump sign-extends the byte before formatting
  // it as hex.
  b.at<int8_t>(24, 1).at<int8_t>(25, -16).at<int8_t>(26, 6).at<uint8_t>(27, 0x80).at<int8_t>(28, 0).at<int8_t>(29, 3);
  const std::string want =
      "ADST.chksum:    1234ABCD  \n"
      "ADST.opsize  :  4096     \n"
      "ADST.refclk  :  10     \n"
      "ADST.samprate:   125000000.000000 \n"
      "ADST.foffset:   deadbeef  \n"
      "ADST.enable:    01  \n"
      "ADST.bits:      -16     \n"
      "ADST.pga:       6     \n"
      "ADST.tcxo:      FFFFFF80  \n"
      "ADST.test:      00  \n"
      "ADST.opts:      03  \n"
      " \n";
  // Level 7 has both bits of 3 set and still prints nothing, so the level is compared as a whole
  // and not as a bit mask.
  for (int v : {0, 1, 2, 3, 7}) {
    verbose(v);
    int r = -9;
    const std::string out = captured([&] { r = pavik_dump_state(p, 1, b.data()); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, v == 3 ? want : "") << v;
  }
  EXPECT_EQ(pavik_dump_state(p, 1, nullptr), -1);
}

TEST_F(ModState, CorvilAndBelmirDumps) {
  Block c;
  c.at(0, 0x00000A12u).at(4, 0x400u).at(8, 250.0).at(16, 30.0).at(24, 1704.9).at(32, 100.0).at(40, -3.5);
  c.at(48, 0x21u).at(52, 10).at<int8_t>(60, 16).at<uint8_t>(63, 0x17);
  EXPECT_EQ(captured([&] { EXPECT_EQ(corvil_dump_state(p, 1, c.data()), 0); }),
            "SS.chksum:    00000A12   \n"
            "SS.refclk:    10     \n"
            "SS.samprate:  250.000000    \n"
            "SS.vcoref:    30.000000    \n"
            "SS.rffreq:    1704.900000    \n"
            "SS.rfbw:      100.000000    \n"
            "SS.rfgain:    -3.500000    \n"
            "SS.rfopts:    00000021   \n"
            "SS.toggles:   00000400   \n"
            "SS.bits:      16     \n"
            "SS.hw_ver:    17   \n");
  Block d;
  // 4800000000 does not fit in 32 bits, so this value shows that the rate is read as a full 64-bit
  // integer. The gain at 32 is an integer here, while corvil keeps a double at 40.
  d.at(0, 0xFFFF0E05u).at(4, 0x2001u).at<int64_t>(8, 100000000).at<int64_t>(16, 4800000000).at(24, 1500.25);
  d.at(32, -10).at(40, 0x200u);
  EXPECT_EQ(captured([&] { EXPECT_EQ(belmir_dump_state(p, 1, d.data()), 0); }),
            "SS.chksum:    FFFF0E05   \n"
            "SS.sysreg:    00002001   \n"
            "SS.dacrate:   4800000000    \n"
            "SS.samprate:  100000000    \n"
            "SS.rffreq:    1500.250000    \n"
            "SS.rfgain:    -10     \n"
            "SS.rfopts:    00000200   \n");
  EXPECT_EQ(corvil_dump_state(p, 1, nullptr), -1);
  EXPECT_EQ(belmir_dump_state(p, 1, nullptr), -1);
}

TEST_F(ModState, CorvilPreselector) {
  // p and q are the expected outputs. With the 0x400 toggle set, presel 1 to 5 fixes the band and
  // other values leave it to the frequency, where a lower edge belongs to the band above it:
  // 1099.9 gives band 1, 1100 band 2. With the toggle clear it is band 4, even when presel names
  // another.
  struct {
    uint8_t hw;
    uint32_t toggles;
    int8_t presel;
    double mhz;
    int p, q;
  } cases[] = {
      {0x03, 0x400, 0, 1704.9, 1, 0},  // band 2
      {0x03, 0x400, 0, 3000, 2, 2},    // band 4
      {0x03, 0x400, 0, 2999.9, 0, 1},  // band 3
      {0x03, 0x400, 0, 1099.9, 0, 3},  // band 1
      {0x03, 0x400, 0, 1100, 1, 0},    // band 2
      {0x03, 0x400, 5, 500, 3, 0},     // fixed band 5
      {0x03, 0x400, 4, 500, 2, 2},     // fixed band 4
      {0x03, 0x400, 9, 500, 0, 3},     // above 5: by frequency
      {0x03, 0x400, -3, 500, 0, 3},    // below 0: by frequency too
      {0x03, 0x400, -128, 2000, 0, 1}, // ...
      {0x03, 0x000, 1, 500, 2, 2},     // the toggle clear: band 4
      {0x17, 0x400, 1, 500, 1, 2},     // the other table when the low nibble is 7
      {0x07, 0x400, 0, 1704.9, 0, 3},  {0x07, 0x000, 2, 500, 2, 1},
      {0x70, 0x400, 1, 500, 0, 3}, // a 7 in the high nibble does not count
  };
  for (const auto& c : cases) {
    Block b;
    b.at(4, c.toggles).at(24, c.mhz).at<uint8_t>(63, c.hw).at<int8_t>(65, c.presel);
    // Both start at -1, which no case expects, so an output left unwritten fails the test.
    int pp = -1, qq = -1;
    EXPECT_EQ(corvil_presel_decode(p, 1, &pp, &qq, b.data()), 0);
    EXPECT_EQ(pp, c.p) << int(c.hw) << " " << int(c.presel) << " " << c.mhz;
    EXPECT_EQ(qq, c.q) << int(c.hw) << " " << int(c.presel) << " " << c.mhz;
  }
}

TEST_F(ModState, CorvilPreselectorMessageOnVerboseBitTwo) {
  Block b;
  b.at(4, 0x400u).at(24, 1704.9);
  int pp = 0, qq = 0;
  // Level 4 sets only bit 2, and level 3 below sets only bits 0 and 1, which must keep the message
  // silent.
  verbose(4);
  EXPECT_EQ(captured([&] { corvil_presel_decode(p, 1, &pp, &qq, b.data()); }, Stream::Err),
            "-------PRESEL: 0002  0x00000001  0x00000000 \n");
  // Only the toggles word changes. Presel stays 0 and the frequency stays 1704.9, so the move from
  // band 2 to band 4 comes from the cleared toggle alone.
  b.at(4, 0u);
  EXPECT_EQ(captured([&] { corvil_presel_decode(p, 1, &pp, &qq, b.data()); }, Stream::Err),
            "-------PRESEL: 0004  0x00000002  0x00000002 \n");
  verbose(3);
  EXPECT_EQ(captured([&] { corvil_presel_decode(p, 1, &pp, &qq, b.data()); }, Stream::Err), "");
  EXPECT_EQ(corvil_presel_decode(p, 1, &pp, &qq, nullptr), -1);
  EXPECT_EQ(corvil_presel_decode(p, 1, nullptr, &qq, b.data()), -1);
}

// The JESD ADC module's getters read port 1's block from the module.
struct SelvikState : ::testing::Test {
  ModCard m{iomtest::series5(), "IOM1=A2D20,IOM2=NONE"};
  QUBSTRUCT* p = m.p();
  // The getters take no block argument, so the words go into the simulated module's memory from
  // 0xFD000000 upwards, four bytes apart. Words past the given count are left as they were.
  void module_block(const Block& b, int words) {
    for (int i = 0; i < words; ++i) m.mod(1).set_word(0xFD000000u + 4u * uint32_t(i), uint32_t(b.w[size_t(i)]));
  }
};

TEST_F(SelvikState, RateAndChannelFrequencies) {
  Block b;
  b.at(0, 0x5A5A5A1Cu).at(8, 3e9); // 28 words
  // Channel c's double sits at 16 + 16 * (c - 1): channel 5 at 80, channel 6 at 96. Channel 7
  // would start at 112, exactly where the 28 words end.
  for (int c = 1; c <= 6; ++c) b.at(16 + 16 * (c - 1), 100.0 * c + 0.5);
  module_block(b, 28);
  EXPECT_EQ(selvik_get_adcrate(p), 3e9);
  for (int c = 1; c <= 5; ++c) EXPECT_EQ(selvik_get_freq(p, c), 100.0 * c + 0.5) << c;
  // Channel 7's double would lie beyond the 28 words.
  EXPECT_EQ(selvik_get_freq(p, 7), -1.0);
  EXPECT_EQ(selvik_get_freq(p, 0), -1.0);
  EXPECT_EQ(selvik_get_freq(p, -3), -1.0);
}

TEST_F(SelvikState, SharedModeReadsChannelOne) {
  Block b;
  // The 2 at offset 100 makes channels 2 and 4 return channel 1's 1234.5, although channel 2 has
  // its own 2000.0 at offset 32. With 1 there, channel 2 reads its own value again.
  b.at(0, 0x5A5A5A1Cu).at(8, 2.5e9).at(16, 1234.5).at(32, 2000.0).at(100, 2);
  module_block(b, 28);
  EXPECT_EQ(selvik_get_freq(p, 2), 1234.5);
  EXPECT_EQ(selvik_get_freq(p, 4), 1234.5);
  b.at(100, 1).at(0, 0x5A5A5B1Cu);
  module_block(b, 28);
  EXPECT_EQ(selvik_get_freq(p, 2), 2000.0);
}

TEST_F(SelvikState, WithoutBlockMinusOne) {
  Block b;
  module_block(b, 4); // word 0 of 0: the module holds none
  EXPECT_EQ(selvik_get_adcrate(p), -1.0);
  EXPECT_EQ(selvik_get_freq(p, 1), -1.0);
}

} // namespace

namespace {

// The corvil DCSBN key writes the DCS byte at 61 of the module's block and
// leaves the bits byte at 60 as it was.
TEST(CorvilKeys, DcsByteLandsAfterTheBitsByte) {
  ModCard m{iomtest::series5(), "IOM1=LB2D3,IOM2=NONE"};
  QUBSTRUCT* p = m.p();
  Block b;
  // The low byte of word 0, 0x12, is 18, the number of words copied below; these 72 bytes include
  // the word at offset 60.
  b.at(0, 0x3C3C3C12u).at<uint8_t>(60, 16).at<uint8_t>(61, 14).at<uint8_t>(62, 22);
  for (int i = 0; i < 18; ++i) m.mod(1).set_word(0xFD000000u + 4u * uint32_t(i), uint32_t(b.w[size_t(i)]));
  captured([&] { qub_setkeyl(p, -1, KEY_DCSBN, 20); }, Stream::Err);
  // 0x3C is offset 60. In little-endian order the bytes 16, 20 and 22 read as 0x161410, so only
  // the middle one changed, from 14 to 20. The mask drops byte 63.
  EXPECT_EQ(m.mod(1).word(0xFD00003Cu) & 0xFFFFFFu, 0x161410u);
}

} // namespace
