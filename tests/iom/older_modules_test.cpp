// The older register-driven modules (A2D revisions 9 and 10, the older D2A
// modules and D2A revision 9, CXD, ES revision 1, D2PSE, CDR2D) through the
// library's own calls: cards opened with the module in the configuration
// string, their ports set up and their modules enabled; what the simulated
// module registers, Si5326 and enhanced PLL took.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "datapath/dmaaddr.h"
#include "iom/iom_fixture.h"
#include "platform/sim/iom/si5326serial.h"

namespace {

using iomtest::ModCard;
using qor::sim::CardDesc;

constexpr int kSeries5 = 6, kOlder = 4;

struct Card {
  Card(int type, const std::string& items) : m(CardDesc::of_type(type), items, false, false) {}
  QUBSTRUCT* p() { return m.p(); }
  // A module port set-up of site, as the program asks for it.
  int port(int site, int dir, int bits, int rate, int gain = 0) {
    clear();
    int r = 0;
    out = qor::test::captured(
        [&] { r = qub_ioport(p(), qor::datapath::PT_MODULE, site, -1, dir, bits, rate, 0.0, 1, gain, 0); });
    return r;
  }
  int enable(int site, int on) {
    clear();
    int r = 0;
    out = qor::test::captured([&] { r = qub_enable_module(p(), site, on); });
    return r;
  }
  void clear() {
    for (auto& r : m.iom->modregs) {
      r.log.clear();
      r.stream_values.clear();
    }
  }
  // The values register reg of site took, in order (series-5 cards).
  std::vector<uint32_t> took(int site, uint32_t reg) const {
    std::vector<uint32_t> v;
    for (const auto& w : m.iom->modregs[size_t(site - 1)].log)
      if (w.reg == reg) v.push_back(w.value);
    return v;
  }
  // Every (register, value) of site, in order.
  std::vector<std::pair<uint32_t, uint32_t>> writes(int site) const {
    std::vector<std::pair<uint32_t, uint32_t>> v;
    for (const auto& w : m.iom->modregs[size_t(site - 1)].log) v.emplace_back(w.reg, w.value);
    return v;
  }
  ModCard m;
  std::string out;
};

TEST(Velmor, GainCodeHeldBeforeConversion) {
  struct {
    int gain;
    uint32_t code;
  } cases[] = {{0, 18}, {48, 127}, {-100, 0}, {6, 36}, {-6, 9}, {200, 127}, {2000, 127}};
  for (const auto& k : cases) {
    Card c(kSeries5, "IOM1=A2D9,IOM2=NONE");
    EXPECT_GT(c.port(1, -1, 16, 100000000, k.gain), 0) << c.out;
    const auto r2 = c.took(1, 2);
    ASSERT_EQ(r2.size(), 2u) << k.gain;
    EXPECT_EQ(r2[0], 0u);
    EXPECT_EQ(r2[1], 2 * k.code + 1) << k.gain;
  }
}

TEST(Velmor, RefusedClockLetterOnPortTwo) {
  Card c(kSeries5, "IOM1=NONE,IOM2=A2D9,MUXCLK=A");
  EXPECT_GT(c.port(2, -1, 8, 100000000), 0) << c.out;
  EXPECT_NE(c.out.find("Illegal MUXCLK=A flag - ignored\nAllowable Clock Choices: MUXCLK=B,C,P,or P w/flag PREFX\n"),
            std::string::npos)
      << c.out;
  EXPECT_EQ(c.took(2, 0), (std::vector<uint32_t>{0, 6})); // the module's own clock, code 3
  EXPECT_TRUE(c.took(2, 1).empty());
  EXPECT_EQ(c.took(2, 4), (std::vector<uint32_t>{0}));
}

TEST(Velmor, PllWithoutPrefxOnBothCardFamilies) {
  const std::vector<uint32_t> pll = {0x802F1028, 0, 0x802F1800, 0, 0x802F0000, 0, 0x802F0801, 0,
                                     0x802F4002, 0, 0x802F4202, 0, 0x802F4A00, 0, 0x802F4800, 0,
                                     0x802F2001, 0, 0x802F220F, 0, 0x803D2403, 0};
  {
    Card c(kSeries5, "IOM1=A2D9,IOM2=NONE,MUXCLK=P");
    auto epll = qor::sim::fit_enhancedpll(*c.m.c.card, 1, 10e6);
    EXPECT_GT(c.port(1, -1, 16, 100000000), 0) << c.out;
    EXPECT_EQ(c.took(1, 0), (std::vector<uint32_t>{0, 1}));
    std::vector<uint32_t> want = {0};
    want.insert(want.end(), pll.begin(), pll.end());
    EXPECT_EQ(c.took(1, 1), want);
    EXPECT_EQ(c.took(1, 4), (std::vector<uint32_t>{8}));
    EXPECT_EQ(epll->m(), 40);
    EXPECT_EQ(epll->c(), 4);
    EXPECT_DOUBLE_EQ(epll->clock_hz(), 100e6);
    // 40 ms from the mode to the first word; 40 ms more before the gain.
    const auto& log = c.m.iom->modregs[0].log;
    size_t mode = 0, first = 0, last = 0, gain = 0;
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].reg == 0 && log[i].value == 1) mode = i;
      if (log[i].reg == 1 && first == 0) first = i;
      if (log[i].reg == 1) last = i;
      if (log[i].reg == 2) gain = i;
    }
    EXPECT_GE(log[first].us - log[mode].us, 40000u);
    EXPECT_GE(log[gain].us - log[last].us, 40000u);
  }
  {
    // The older cards: the same values on the bit stream (no addresses).
    Card c(kOlder, "IOM1=A2D9,IOM2=NONE,MUXCLK=P,PREFX");
    EXPECT_GT(c.port(1, -1, 16, 100000000), 0) << c.out;
    std::vector<uint32_t> want = {0, 0, 8, 3, 0}; // 2, 0, 4, mode 2 x 1 + 1, first clear
    want.insert(want.end(), pll.begin(), pll.end());
    want.push_back(2 * 18 + 1);
    std::vector<uint32_t> got;
    for (const auto& w : c.m.iom->modregs[0].stream_values) got.push_back(w.first);
    EXPECT_EQ(got, want);
  }
}

TEST(Velmor, PllRefusedRateFails) {
  Card c(kSeries5, "IOM1=A2D9,IOM2=NONE,MUXCLK=P");
  EXPECT_EQ(c.port(1, -1, 16, 300000000), -1) << c.out;
  EXPECT_NE(c.out.find("ERROR-Programmable Clock Range 40 MHZ to 250 MHz\n"), std::string::npos) << c.out;
  EXPECT_TRUE(c.took(1, 1).empty());
}

TEST(Dovrel, ClockCodeAndFormatShareRegisterZero) {
  struct {
    const char* items;
    int bits;
    std::vector<uint32_t> reg0;
    bool pll;
  } cases[] = {
      {"IOM1=A2D10,IOM2=NONE", 16, {0, 2 * (3 | 4)}, false},
      {"IOM1=A2D10,IOM2=NONE,MUXCLK=C,INVMSB,LSBP", 8, {0, 2 * (2 | 8 | 0x20)}, false},
      {"IOM1=A2D10,IOM2=NONE,MUXCLK=P,PREFX", 16, {0, 2 * (1 | 4) + 1}, true},
  };
  for (const auto& k : cases) {
    Card c(kSeries5, k.items);
    auto epll = qor::sim::fit_enhancedpll(*c.m.c.card, 1, 20e6);
    EXPECT_GT(c.port(1, -1, k.bits, 100000000), 0) << c.out;
    EXPECT_EQ(c.took(1, 0), k.reg0) << k.items;
    EXPECT_EQ(c.took(1, 2), (std::vector<uint32_t>{0})) << k.items; // no gain
    EXPECT_TRUE(c.took(1, 4).empty()) << k.items;
    EXPECT_EQ(epll->loads, k.pll ? 1 : 0) << k.items;
    if (k.pll) {
      EXPECT_DOUBLE_EQ(epll->clock_hz(), 100e6);
    }
  }
}

TEST(Cxd, RateCodesAndLevels) {
  struct {
    int rate, level;
    uint32_t low; // rate code and level bits
  } cases[] = {
      {1544000, -7, 5},         {2048000, -9, 1 | 0x10}, {8448000, -4, 2 | 0x20},
      {32768000, 0, 3 | 0x30},  {34368000, 0, 3 | 0x30}, {34368000, -2, 3 | 0x30},
      {34368000, -5, 3 | 0x20}, {34368000, -6, 3},       {34368000, -8, 3},
  };
  for (const auto& k : cases) {
    Card c(kSeries5, "IOM1=CXD1,IOM2=NONE");
    EXPECT_GT(c.port(1, -1, 8, k.rate, k.level), 0) << c.out;
    const auto r0 = c.took(1, 0);
    ASSERT_EQ(r0.size(), 1u) << k.rate;
    EXPECT_EQ(r0[0] & 0x3F, k.low) << k.rate << " " << k.level;
  }
  Card c(kSeries5, "IOM1=CXD1,IOM2=NONE");
  EXPECT_EQ(c.port(1, -1, 8, 44736000), -1);
  EXPECT_NE(c.out.find("CXD input rate 44736000 not supported\n"), std::string::npos) << c.out;
  EXPECT_TRUE(c.took(1, 0).empty());
}

// The whole register word: the synthesizer bits of the rate from 17.184 MHz
// (d doublings up to 40 MHz or more, the range v of the doubled rate, the
// first p, q with 200 kHz < 17.184 MHz / q < 1 MHz nearest to it by
// p x 34.368 MHz / q; bits (d << 7 | v << 18 | q - 2 | (p - 3) << 11) << 10 |
// 0x100000), the rate code and the level bits. With verbose bit 0 the
// set-up says what it wrote, on standard error, with the rate the
// synthesizer makes (the doubled rate's error over 2^d added to the rate).
TEST(Cxd, RegisterWordAndVerboseLine) {
  struct {
    int site, rate, level;
    uint32_t word;
    const char* line;
  } cases[] = {
      // 49.408 MHz (d 5, v 2): 46 / 32 gives 49.404 MHz, 4000 Hz low.
      {1, 1544000, -7, 0x257A7805, "Setup CXD port=1 reg=257a7805 rate=1543875\n"},
      // 65.536 MHz (d 5, v 5): 82 / 43 gives 65538976 Hz, 2976 Hz high.
      {1, 2048000, -9, 0x59FAA411, "Setup CXD port=1 reg=59faa411 rate=2048093\n"},
      // 67.584 MHz (d 3, v 5): 59 / 30 gives 67.5904 MHz, 6400 Hz high.
      {2, 8448000, -4, 0x57167022, "Setup CXD port=2 reg=57167022 rate=8448800\n"},
      // 65.536 MHz once doubled (d 1, v 5), as E1.
      {1, 32768000, 0, 0x59F2A433, "Setup CXD port=1 reg=59f2a433 rate=32769488\n"},
      // 68.736 MHz (d 1, v 6): 36 / 18 exactly.
      {2, 34368000, -2, 0x64324033, "Setup CXD port=2 reg=64324033 rate=34368000\n"},
  };
  for (const auto& k : cases) {
    for (bool verbose : {false, true}) {
      const std::string items = k.site == 1 ? "IOM1=CXD1,IOM2=NONE" : "IOM1=NONE,IOM2=CXD1";
      Card c(kSeries5, verbose ? items + ",VERBOSE=1" : items);
      c.clear();
      std::string err;
      int r = 0;
      c.out = qor::test::captured([&] {
        err = qor::test::captured(
            [&] { r = qub_ioport(c.p(), qor::datapath::PT_MODULE, k.site, -1, -1, 8, k.rate, 0.0, 1, k.level, 0); },
            qor::test::Stream::Err);
      });
      EXPECT_GT(r, 0) << c.out << err;
      EXPECT_EQ(c.took(k.site, 0), std::vector<uint32_t>{k.word}) << k.rate;
      EXPECT_EQ(err.find(k.line) != std::string::npos, verbose) << k.rate << " " << verbose << "\n" << err;
      EXPECT_EQ(c.out.find("Setup CXD"), std::string::npos) << c.out;
    }
  }
}

// The rate key changes the port's rate; the gain key sets the module up
// again at that rate with the new level, and fails with the set-up.
TEST(Cxd, GainKeySetsUpAtTheRateKeysRate) {
  Card c(kSeries5, "IOM1=CXD1,IOM2=NONE");
  const int ch = c.port(1, -1, 8, 2048000, -7);
  ASSERT_GT(ch, 0) << c.out;
  EXPECT_EQ(c.took(1, 0), std::vector<uint32_t>{0x59FAA401});
  c.clear();
  EXPECT_GE(qub_setkeyl(c.p(), ch, KEY_RATE, 34368000), 0);
  EXPECT_EQ(qub_getkeyl(c.p(), ch, KEY_RATE), 34368000);
  EXPECT_TRUE(c.took(1, 0).empty()); // the module keeps its set-up until the gain key
  int r = 0;
  c.out = qor::test::captured([&] { r = qub_setkeyl(c.p(), ch, KEY_GAIN, -4); });
  EXPECT_EQ(r, 0) << c.out;
  EXPECT_EQ(c.took(1, 0), std::vector<uint32_t>{0x64324023}); // E3, level -5 to -3
  EXPECT_EQ(qub_getkeyl(c.p(), ch, KEY_GAIN), -4);
  // A rate the module has no code for: the gain key fails, nothing written.
  EXPECT_GE(qub_setkeyl(c.p(), ch, KEY_RATE, 44736000), 0);
  c.clear();
  c.out = qor::test::captured([&] { r = qub_setkeyl(c.p(), ch, KEY_GAIN, 0); });
  EXPECT_EQ(r, -1);
  EXPECT_NE(c.out.find("CXD input rate 44736000 not supported\n"), std::string::npos) << c.out;
  EXPECT_TRUE(c.took(1, 0).empty());
}

TEST(Valkor, OutputClocks) {
  // MUXCLK=P: the Si5326 plans 8 x rate from 10 MHz through register 0.
  {
    Card c(kSeries5, "IOM1=D2ES1,IOM2=NONE,MUXCLK=P,MSBFIRST");
    auto si = qor::sim::fit_si5326(*c.m.c.card, 1, qor::sim::Si5326Path::es());
    EXPECT_GT(c.port(1, 1, 8, 12500000), 0) << c.out;
    const auto r0 = c.took(1, 0);
    ASSERT_GE(r0.size(), 2u);
    EXPECT_EQ(r0[0], 0u);
    EXPECT_EQ(r0[1], 0x10000002u);
    EXPECT_EQ(si->log.size(), 50u);
    EXPECT_EQ(si->stray_words, 2); // the two set-up words
    EXPECT_EQ(si->words().front(), 0x063Fu);
    EXPECT_EQ(si->words().back(), 0x063Fu);
    EXPECT_DOUBLE_EQ(si->fclk1(), 100e6);
    EXPECT_DOUBLE_EQ(si->fclk2(), 100e6);
    EXPECT_EQ(si->clock_input(), 1); // input 2
    // Each word 2 ms after the one before (and the commands' own time).
    EXPECT_GE(si->log[1].us - si->log[0].us, 2000u);
    EXPECT_LT(si->log[1].us - si->log[0].us, 2100u);
    EXPECT_EQ(c.out.find("Warning"), std::string::npos) << c.out;
  }
  // Own clock (default), and a refused letter on port 1.
  for (const char* items : {"IOM1=D2ES1,IOM2=NONE", "IOM1=D2ES1,IOM2=NONE,MUXCLK=C"}) {
    Card c(kSeries5, items);
    auto si = qor::sim::fit_si5326(*c.m.c.card, 1, qor::sim::Si5326Path::es());
    EXPECT_GT(c.port(1, 1, 8, 12500000), 0) << c.out;
    EXPECT_EQ(c.took(1, 0)[1], 0x10000001u);
    EXPECT_EQ(si->words(), (std::vector<uint32_t>{0x8880, 0x8800, 0x0639, 0x157C, 0x0345, 0x0016}));
    const bool refused = std::string(items).find("MUXCLK=C") != std::string::npos;
    EXPECT_EQ(
        c.out.find("Illegal MUXCLK=C flag - ignored\nAllowable Clock Choices: MUXCLK=A,N,P,or P w/flag PREFX\n") !=
            std::string::npos,
        refused)
        << c.out;
  }
}

TEST(Valkor, InputHoldsTheSi5326InReset) {
  Card c(kSeries5, "IOM1=ES2D1,IOM2=NONE");
  auto si = qor::sim::fit_si5326(*c.m.c.card, 1, qor::sim::Si5326Path::es());
  EXPECT_GT(c.port(1, -1, 8, 12500000), 0) << c.out;
  EXPECT_EQ(c.took(1, 0), (std::vector<uint32_t>{0, 0x20000088u, 0x20004080u, 0x10000000u}));
  EXPECT_EQ(si->resets, 1);
}

TEST(OlderModules, EnablesAndResets) {
  using W = std::vector<std::pair<uint32_t, uint32_t>>;
  struct {
    const char* items;
    int site, on;
    int wsite; // where the writes land
    W want;
  } cases[] = {
      {"IOM1=A2D9,IOM2=NONE", 1, 1, 1, {{3, 0}, {3, 1}}},
      {"IOM1=A2D9,IOM2=NONE", 1, 0, 1, {{3, 0}}},
      {"IOM1=A2D10,IOM2=NONE", 1, 1, 1, {{2, 0}, {2, 1}}},
      {"IOM1=NONE,IOM2=D2A9", 2, 1, 2, {{2, 0}, {2, 1}}},
      {"IOM1=NONE,IOM2=D2A9", 2, 0, 2, {{2, 0}}},
      {"IOM1=D2A5,IOM2=NONE", 1, 1, 1, {{0, 0}}},
      {"IOM1=D2ES1,IOM2=NONE", 1, 1, 1, {{0, 0}, {0, 1}}},
      {"IOM1=CDR2D1,IOM2=NONE", 1, 0, 1, {{0, 1}, {0, 0}}},
      // The D2PSE reset goes to port 2 whichever port asks.
      {"IOM1=D2PSE1,IOM2=NONE", 1, 0, 2, {{0, 0}, {1, 0}}},
      {"IOM1=NONE,IOM2=D2PSE1", 2, 0, 2, {{0, 0}, {1, 0}}},
  };
  for (const auto& k : cases) {
    Card c(kSeries5, k.items);
    c.enable(k.site, k.on);
    EXPECT_EQ(c.writes(k.wsite), k.want) << k.items << " on " << k.on << c.out;
    EXPECT_TRUE(c.writes(3 - k.wsite).empty()) << k.items;
  }
}

} // namespace
