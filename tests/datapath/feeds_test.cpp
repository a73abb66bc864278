// Feed bytes of the IPORT/OPORT flags, feed words, the channel of a feed,
// crossbar node names and port signatures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "datapath/port_fixture.h"
#include "support/capture.h"

using qor::datapath::test::PortCard;

namespace {

class Feeds : public testing::TestWithParam<int> {
protected:
  PortCard c{GetParam()};
};

TEST_P(Feeds, FeedByteOfThePortFlags) {
  struct Case {
    const char* config;
    int def;
    int feed;
    const char* message; // expected on standard output, "" none
  } cases[] = {
      {"", 0x13, 0x13, ""},
      {"IPORT=PM2TUNER1", 1, 0x26, ""},
      {"IPORT=MODULE2", 1, 3, ""},
      {"IPORT=MODULE1", 0x22, 0x22, ""}, // the default's PM nibble
      {"IPORT=NONE", 0x13, 0, ""},
      {"IPORT=HOST", 0x12, 0x12, ""},
      {"IPORT=NIO", 1, 0, ""},
      {"IPORT=CORE2", 1, 5, ""},
      {"IPORT=CORE3", 1, 6, ""},
      {"IPORT=CORE4", 1, 7, ""},
      {"IPORT=PM1CORE1", 1, 0x14, ""},
      {"IPORT=TUNER2", 1, 5, ""},
      {"IPORT=TUNER12", 1, 0x15, ""}, // two-digit index: first digit in the high nibble
      {"IPORT=TBANK1", 1, 6, ""},
      {"IPORT=MCORE2", 1, 7, ""},
      {"IPORT=THRUCORE2", 1, 9, ""},
      {"IPORT=MODULEX", 3, 3, ""},
      {"IPORT=MODULEX", 2, 2, ""},
      {"IPORT=BOGUS1", 0x13, 0x13, "Illegal I/O port type flag=IPORT value=BOGUS1\n"},
      {"IPORT=MODULE7", 1, 2, "Illegal I/O port index flag=IPORT value=MODULE7\n"},
      {"IPORT=TUNER3", 1, 4, "Illegal I/O port index flag=IPORT value=TUNER3\n"},
  };
  for (const Case& k : cases) {
    c.set_config(k.config);
    qor::test::Capture out_cap;
    int feed = parseioport(&c.h, "IPORT", k.def);
    std::string out = out_cap.text();
    EXPECT_EQ(feed, k.feed) << k.config << " default " << k.def;
    EXPECT_EQ(out, k.message) << k.config;
  }
}

TEST_P(Feeds, FeedWordOfAPort) {
  const bool s5 = c.h.isY5;
  struct Case {
    const char* config;
    int inp;
    int pm, port, dir;
    uint32_t word;
  } cases[] = {
      // Output on the card: OPORT = (port & 1) | 2, IPORT = 1.
      {"", 0, 0, 1, 1, 0x03010100},
      // Input on the card: IPORT = (port & 1) | 2, OPORT = 1.
      {"", 0, 0, 2, -1, 0x01020200},
      {"", 0, 0, 7, -1, 0x01030700},
      // On a PM both directions name the PM's site.
      {"", 0, 2, 6, 1, 0x22220602},
      {"", 0, 1, 7, -1, 0x13130701},
      // The flags override.
      {"IPORT=MODULE2", 0, 0, 2, -1, 0x01030200},
      {"OPORT=NONE,IPORT=PM1CORE2", 0, 0, 1, 1, 0x00150100},
      // INP names the input side on series-5 cards when IPORT is absent.
      {"", 2, 0, 2, -1, s5 ? 0x01030200u : 0x01020200u},
      {"IPORT=MODULE1", 2, 0, 2, -1, 0x01020200},
  };
  for (const Case& k : cases) {
    c.set_config(k.config);
    c.h.inp = int8_t(k.inp);
    EXPECT_EQ(uint32_t(setupFeeds(&c.h, k.pm, k.port, k.dir)), k.word)
        << k.config << " pm " << k.pm << " port " << k.port << " dir " << k.dir;
  }
}

TEST_P(Feeds, ChannelThatCarriesAFeed) {
  struct Case {
    int feed, chan;
  } cases[] = {
      {0x04, 3}, {0x05, 4}, {0x14, 5},  {0x25, 8},  // CORE: 3 + 2 PM + bit 0
      {0x02, 1}, {0x03, 2}, {0x12, 0},  {0x23, 0},  // MODULE on the card only
      {0x06, 5}, {0x07, 7}, {0x16, 13}, {0x27, 46}, // MCORE/TBANK: on a PM bit 0 + 32 PM - 19
      {0x00, 0}, {0x01, 0}, {0x08, 0},  {0x19, 0},
  };
  for (const Case& k : cases) EXPECT_EQ(feed2dmac(&c.h, k.feed), k.chan) << std::hex << k.feed;
}

INSTANTIATE_TEST_SUITE_P(Series, Feeds, testing::ValuesIn(qor::datapath::test::kCardTypes),
                         qor::datapath::test::series_name);

TEST(PortNames, CrossbarNodes) {
  struct Case {
    int node, alt;
    const char* name;
  } cases[] = {
      {0x13, 0, "IOM2-I"},
      {0x08, 0, "DRAM-I"},
      {12, 0,
       "?"
       "?"
       "?-O"},
      {0x18, 0, "DRAM-O"},
      {0x00, 0, "PROC-O"},
      {0x11, 0, "PCIE-I"},
      {0x02, 0, "IOM1-O"},
      {0x02, 1, "XBAR1-O"},
      {0x13, 1, "XBAR2-I"},
      {0x14, 0, "CORE1-I"},
      {0x05, 3, "CORE2-O"},
      {0x06, 0, "PM1-O"},
      {0x16, 1, "MCOR1-I"},
      {0x07, 1, "MCOR2-O"},
      {0x17, 0, "PM2-I"},
      {0x09, 0, "DIO-O"},
      {0x1A, 0, "NIO-I"},
      {0x1F, 1,
       "?"
       "?"
       "?-I"},
      {0x13, -1, "IOM2-I"},
  };
  for (const Case& k : cases) EXPECT_STREQ(getPortName(k.node, k.alt), k.name) << std::hex << k.node << " " << k.alt;
}

TEST(PortNames, TypeToNameGivesNodeNames) {
  char dst[QUB_NAMEMAX];
  std::memset(dst, 'z', sizeof dst);
  EXPECT_EQ(qub_type2name(nullptr, 4, 0x13, 0, dst), 6);
  EXPECT_STREQ(dst, "IOM2-I");
  EXPECT_EQ(qub_type2name(nullptr, 4, 0x03, 1, dst), 7);
  EXPECT_STREQ(dst, "XBAR2-O");
  EXPECT_EQ(qub_type2name(nullptr, 4, 0x03, 1, nullptr), -1);
}

TEST(PortNames, FrequencyWord) {
  EXPECT_EQ(uint32_t(qor::datapath::fcyn_word(0.0)), 0u); // 2^32 kept to 32 bits
  EXPECT_EQ(uint32_t(qor::datapath::fcyn_word(0.25)), 0x20000000u);
  EXPECT_EQ(uint32_t(qor::datapath::fcyn_word(-0.5)), 0xC0000000u);
  EXPECT_EQ(uint32_t(qor::datapath::fcyn_word(-2.0)), 0u);
}

// ---- port signatures ---------------------------------------------------------

TEST(PortSig, Series5ReadsTheSignatureRegister) {
  PortCard c(5);
  c.card->poke(84, 0x41); // every read of register 84 answers 0x41
  int32_t sig = 0, len = 0;
  EXPECT_EQ(getPortSig(&c.h, 0, 1, &sig, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&sig), 4), "AAAA");
  EXPECT_EQ(uint32_t(len), 0x41414141u);
  // One write of the selector, then eight reads, all at register 84.
  std::vector<std::pair<int, int32_t>> reqs;
  for (const auto& e : c.sim.requests())
    if (e.offset == 84) reqs.push_back({e.function, e.offset});
  ASSERT_EQ(reqs.size(), 9u);
  EXPECT_EQ(reqs[0].first, 2);
  for (size_t i = 1; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].first, 1);

  c.card->poke(84, 0x07); // not printable
  EXPECT_EQ(getPortSig(&c.h, 0, 0, &sig, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&sig), 4), "~~~~");
  EXPECT_EQ(uint32_t(len), 0x07070707u);
}

TEST(PortSig, ProcessorModulePortsThroughTheirJtagSelect) {
  struct Case {
    int type, port, pmsite;
  } cases[] = {{10, 11, 0}, {5, 12, 1}};
  for (const Case& k : cases) {
    PortCard c(k.type, "IOM=TEST,NOPM=1");
    int32_t sig = 0x11111111, len = 0x22222222;
    // No PM on the site: nothing is read.
    EXPECT_EQ(getPortSig(&c.h, k.port, 0, &sig, &len), 0);
    EXPECT_EQ(sig, 0x11111111);
    EXPECT_TRUE(c.commands().empty());

    // A HESTRA on the site, named to the open.
    PortCard w(k.type, "IOM=TEST,PM" + std::to_string(k.pmsite + 1) + "=HESTRA");
    ASSERT_EQ(w.h.pmtype[k.pmsite], 1);
    const uint32_t jsel = getJTAGsel(&w.h, k.port) & ~0xFFu;
    w.card->set_jtag_window(jsel | 0x80, 0x00010203);
    w.card->set_jtag_window(jsel | 0x84, 0x7F314D50); // "PM1" and a byte beyond 126
    EXPECT_EQ(getPortSig(&w.h, k.port, 0, &sig, &len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&sig), 4), "PM1~");
    EXPECT_EQ(len, 0x00010203);
    EXPECT_EQ(w.commands(), (std::vector<std::array<uint32_t, 4>>{{17, jsel | 0x80, 0, 0}, {17, jsel | 0x84, 0, 0}}));
  }
}

TEST(PortSig, OtherCardsLeaveTheWordsAlone) {
  PortCard c(3);
  int32_t sig = 0x12345678, len = 99;
  EXPECT_EQ(getPortSig(&c.h, 1, 0, &sig, &len), 0);
  EXPECT_EQ(sig, 0x12345678);
  EXPECT_EQ(len, 99);
  EXPECT_TRUE(c.sim.commands().empty());
}

TEST(PortSig, BadHandle) {
  PortCard c(5);
  c.h.magic = 0;
  int32_t sig = 0, len = 0;
  EXPECT_EQ(getPortSig(&c.h, 0, 0, &sig, &len), -1);
  c.h.magic = QUB_MAGIC;
}

} // namespace
