// The lumbra converter module (A2D revision 11) through its module port:
// the variant probe, the Si5326 paths, the jitter ranges' N/D synthesizer
// and the older variant's bands, as the simulated module registers take
// them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "datapath/dmaaddr.h"
#include "iom/iom_fixture.h"
#include "iom/lumbra/lumbra.h"
#include "part/si5326.h"
#include "platform/sim/iom/lumbra/lumbra.h"

namespace {

struct Lumbra {
  Lumbra(const std::string& items, bool si5326, int type = 6)
      : m(iomtest::CardDesc::of_type(type), "IOM1=A2D11,IOM2=A2D11" + (items.empty() ? "" : "," + items), false,
          false) {
    model.si5326_variant = si5326;
    qor::sim::fit_lumbra(*m.iom, 2, model);
  }
  // The module port's set-up at rate Hz: the channel (-1 on failure).
  int port(int rate) {
    regs().log.clear();
    model.si5326->log.clear();
    qor::test::Capture c;
    const int r = qub_ioport(m.p(), qor::datapath::PT_MODULE, 1, -1, -1, 8, rate, 0.0, 0, 0, 0);
    out = c.text();
    return r;
  }
  qor::sim::ModRegs& regs() { return m.iom->modregs[1]; }
  // Values written to register reg since the set-up began.
  std::vector<uint32_t> written(uint32_t reg) {
    std::vector<uint32_t> v;
    for (const auto& w : regs().log)
      if (w.reg == reg) v.push_back(w.value);
    return v;
  }
  bool said(const std::string& s) const { return out.find(s) != std::string::npos; }

  iomtest::ModCard m;
  qor::sim::LumbraModel model;
  std::string out;
};

const std::vector<uint32_t> kProbe = {0, 7, 0}; // register 5
const std::vector<uint32_t> kStartSi5326 = {0, 0x10040, 0x430040, 2, 0x400002};
const std::vector<uint32_t> kStartOlder = {0, 0x10040, 0x410040, 2, 0x400002};

std::vector<uint32_t> tail(const std::vector<uint32_t>& v, size_t n) {
  return v.size() < n ? v : std::vector<uint32_t>(v.end() - long(n), v.end());
}

TEST(Lumbra, RefusesTheGapAt950MHzBeforeAnyClockWork) {
  Lumbra l("MUXCLK=P", true);
  EXPECT_LT(l.port(950000000), 0);
  EXPECT_TRUE(l.said("\nErr: LUMBRA Will Not Operate For Sample Rate Range of 945 Mhz to 970 MHz\n")) << l.out;
  EXPECT_EQ(l.written(0), std::vector<uint32_t>{0}); // the probe's clear only
  EXPECT_TRUE(l.written(3).empty());
  EXPECT_TRUE(l.written(4).empty());
  EXPECT_EQ(l.written(5), (std::vector<uint32_t>{7, 0}));
}

TEST(Lumbra, Si5326At100MHzDoublesOnceOnThePlainPath) {
  Lumbra l("MUXCLK=P", true);
  EXPECT_GE(l.port(100000000), 0) << l.out;
  EXPECT_EQ(l.written(0), kStartSi5326);
  EXPECT_EQ(l.written(3), std::vector<uint32_t>{0x14}); // g 1, Si5326 clock
  ASSERT_EQ(l.model.si5326->words().size(), size_t(SI5326_LIST_LEN));
  EXPECT_EQ(l.model.si5326->words()[48], 0x0A04u);
  EXPECT_EQ(l.model.si5326->words()[49], 0x0631u);
  EXPECT_FALSE(l.said("WARN"));
  // Each word: address, then value | 0x4000, 1 ms apart.
  const auto& log = l.regs().log;
  for (size_t i = 1; i < log.size(); ++i)
    if (log[i].reg == 4 && log[i - 1].reg == 4) {
      EXPECT_GE(log[i].us - log[i - 1].us, 1000u);
    }
}

TEST(Lumbra, JitterRangeWarnsAndFailsWithoutTheFlag) {
  Lumbra l("MUXCLK=P", true);
  EXPECT_LT(l.port(1200000000), 0);
  const char* lines =
      "WARN: Sample rates between 1.134GHz and 1.213GHz or 1.417GHz and 1.560GHz require\n"
      "      the use of circuitry with reduced jitter performance.  Operation is allowed\n"
      "      but with reduced jitter performance in these ranges.\n"
      "      Use the flag A2DWARNOFF to allow operation and remove this message.\n";
  EXPECT_TRUE(l.said(lines)) << l.out;
  EXPECT_EQ(l.written(3), std::vector<uint32_t>{0});
  EXPECT_TRUE(l.written(4).empty());
}

TEST(Lumbra, JitterRangeWithTheFlagProgramsTheSearchResult) {
  Lumbra l("MUXCLK=P,A2DWARNOFF", true);
  EXPECT_GE(l.port(1200000000), 0) << l.out;
  EXPECT_FALSE(l.said("WARN: Sample rates")) << l.out;
  // 1.2 GHz from 10 MHz: N 1680, D 14 (120 / 1, the first exact pair).
  EXPECT_EQ(tail(l.written(0), 3), (std::vector<uint32_t>{0x406904, 0x4000E7, 0x400012}));
  EXPECT_EQ(l.written(3), (std::vector<uint32_t>{0, 0}));
  ASSERT_EQ(l.model.si5326->words().size(), size_t(SI5326_LIST_LEN));
  EXPECT_EQ(l.model.si5326->words()[48], 0x0A08u);
  EXPECT_EQ(l.model.si5326->words()[49], 0x060Au);
  // 4 ms after the last Si5326 word before the synthesizer's words.
  const auto& log = l.regs().log;
  size_t last4 = 0, first_n = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].reg == 4) last4 = i;
    if (log[i].reg == 0 && log[i].value == 0x406904) first_n = i;
  }
  ASSERT_GT(first_n, last4);
  EXPECT_GE(log[first_n].us - log[last4].us, 1000u + 4000u);
}

TEST(Lumbra, ExternalClockOfTheSi5326Variant) {
  struct Case {
    int rate;
    int result_sign; // 1 set up, -1 refused
    const char* text;
  };
  const Case cases[] = {
      {100000000, -1, "Error: Minimum External Clock Rate = 200 MHz\nError: Increase Clock Rate or Use On Board"},
      {901000000, -1, "Error: Maximum External Clock Rate = 900 MHz\nError: Reduce Clock Rate or Use On Board"},
      {500000000, 1, "Illegal MUXCLK=Q flag - ignored\nAllowable Clock Choices: MUXCLK=B,N,P,or P w/flag PREFX\n"},
  };
  for (const Case& c : cases) {
    Lumbra l("MUXCLK=Q,LSBP", true);
    const int r = l.port(c.rate);
    EXPECT_EQ(r >= 0 ? 1 : -1, c.result_sign) << c.rate << l.out;
    EXPECT_TRUE(l.said(c.text)) << l.out;
    EXPECT_EQ(l.written(3), std::vector<uint32_t>{0x44});
    if (c.result_sign > 0)
      EXPECT_EQ(l.model.si5326->words(), (std::vector<uint32_t>{0x8880, 0x8800, 0x0631, 0x157C, 0x0345, 0x0016}));
    else EXPECT_TRUE(l.model.si5326->words().empty());
  }
}

// The older variant: the doubled rate's band picks the search limit, the
// register 3 bits and the words' select codes.
TEST(Lumbra, OlderVariantBands) {
  struct Case {
    int rate;
    uint32_t reg3;
    std::vector<uint32_t> words;
  };
  const Case cases[] = {
      // 100 MHz doubles 3 times to 800 MHz = 80 x 10 MHz: N 1120, D 14.
      {100000000, 0x38, {0x404605, 0x4000E8, 0x400022}},
      // 900 MHz, band 1: 90 x 10 MHz: N 1260, D 14.
      {900000000, 0x06, {0x4EC5, 0xE8, 0x22}},
      // 841850000 Hz joins band 0: 84.185 = 16837 / 200, exact (no pair
      // with D up to 8188 and a smaller N comes within 1 Hz).
      {841850000, 0x08, {0x441C55, 0x400C88, 0x400022}},
      // 1060672200 Hz joins band 2.
      {1060672200, 0x0C, {}},
      // 1190568900 Hz joins band 3.
      {1190568900, 0x04, {}},
  };
  for (const Case& c : cases) {
    Lumbra l("MUXCLK=P", false);
    EXPECT_GE(l.port(c.rate), 0) << c.rate << l.out;
    const std::vector<uint32_t> w0 = l.written(0);
    ASSERT_EQ(w0.size(), kStartOlder.size() + 3) << c.rate;
    EXPECT_EQ(std::vector<uint32_t>(w0.begin(), w0.begin() + 5), kStartOlder);
    EXPECT_EQ(l.written(3), std::vector<uint32_t>{c.reg3}) << c.rate;
    const std::vector<uint32_t> got = tail(w0, 3);
    if (!c.words.empty()) {
      EXPECT_EQ(got, c.words) << c.rate;
    } else {
      // N and D found (not 0): their select codes of the band.
      const uint32_t codes = c.reg3 == 0x0C ? 0x400000 : 0;
      EXPECT_EQ(got[0] & 0x40000F, codes | 4) << c.rate;
      EXPECT_EQ(got[1] & 0x40000F, codes | 7) << c.rate;
      EXPECT_NE(got[0] >> 4 & 0x3FFFF, 0u) << c.rate;
      EXPECT_NE(got[1] >> 4 & 0x3FFF, 0u) << c.rate;
      EXPECT_EQ(got[2], codes | 0x12) << c.rate;
    }
    EXPECT_TRUE(l.model.si5326->words().empty());
  }
}

TEST(Lumbra, OlderVariantRefusesRatesWithoutABand) {
  for (int rate : {1700000000, 0, -5}) {
    Lumbra l("MUXCLK=P", false);
    l.regs().log.clear();
    qor::test::Capture c;
    EXPECT_EQ(qub_setup_lumbra(l.m.p(), 2, -1, 8, rate, 0, 0), -1) << rate;
    EXPECT_TRUE(c.text().find(rate > 0 ? "Error: LUMBRA Maximum Sample Rate = 1600 MHz\n"
                                       : "Error: LUMBRA Sample Rate Must Be Above 0 Hz") != std::string::npos)
        << c.text();
    EXPECT_EQ(l.written(0), std::vector<uint32_t>{0}) << rate; // the probe's clear only
  }
}

TEST(Lumbra, OlderVariantExternalClock) {
  Lumbra l("MUXCLK=N,PREFX=20000000", false);
  EXPECT_GE(l.port(100000000), 0) << l.out;
  EXPECT_EQ(l.written(0), kStartOlder);
  EXPECT_EQ(l.written(3), std::vector<uint32_t>{1});
}

TEST(Lumbra, EnableDrivesPort2) {
  Lumbra l("MUXCLK=N", true);
  l.regs().log.clear();
  EXPECT_EQ(qub_enable_module(l.m.p(), 2, 1), 0);
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (const auto& w : l.regs().log) got.emplace_back(w.reg, w.value);
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}, {1, 0}, {1, 4}, {2, 1}}));
}

// An older card: the probe reads nothing back, so the older variant runs.
TEST(Lumbra, OlderCardRunsTheOlderVariant) {
  Lumbra l("MUXCLK=P", true, 4);
  auto& s = l.m.iom->modregs[1].stream_values;
  s.clear();
  EXPECT_GE(l.port(100000000), 0) << l.out;
  std::vector<uint32_t> v;
  for (const auto& w : s) v.push_back(w.first);
  EXPECT_EQ(tail(v, 3), (std::vector<uint32_t>{0x404605, 0x4000E8, 0x400022})) << l.out;
}

} // namespace
