// The ostrel converter module (A2D revision 13) through its module port
// and keys: the Si5326 paths, the converter's words, the sample format and
// control word, the gain and its read-back, as the simulated module
// registers take them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "datapath/dmaaddr.h"
#include "iom/iom_fixture.h"
#include "iom/ostrel/ostrel.h"
#include "platform/sim/iom/ostrel/ostrel.h"

namespace {

// Holds one open card with the module on site 1 and nothing on site 2, the simulated chips behind
// it, and the text printed by the latest port() call. The model is attached in the constructor's
// body because it needs the card's simulated registers, which exist once m is built.
struct Ostrel {
  explicit Ostrel(const std::string& items)
      : m(iomtest::CardDesc::of_type(6), "IOM1=A2D13,IOM2=NONE" + (items.empty() ? "" : "," + items), false, false) {
    qor::sim::fit_ostrel(*m.iom, 1, model);
  }
  // Empties the register log, both chips' word lists and the control word first, so what a test
  // reads afterwards comes from this set-up alone. gain_error is not reset, so a test sets it
  // before the call. The result is negative when the set-up is refused.
  int port(int bits, int rate, int gain = 0) {
    m.iom->modregs[0].log.clear();
    model.si5326->log.clear();
    model.adc_words.clear();
    model.control = 0;
    qor::test::Capture c;
    const int r = qub_ioport(m.p(), qor::datapath::PT_MODULE, 1, -1, -1, bits, rate, 0.0, 0, gain, 0);
    out = c.text();
    return r;
  }
  bool said(const std::string& s) const { return out.find(s) != std::string::npos; }
  // The Si5326's first output from 10 MHz: 10 MHz / N31 x N2_HS x N2_LS /
  // (N1_HS x NC1_LS), the dividers as the chip holds them.
  double si5326_output() const { return model.si5326->fclk1(); }

  iomtest::ModCard m;
  qor::sim::OstrelModel model;
  std::string out;
};

// Compared whole, so order and count matter. The same eight words are expected for every sample
// format and clock choice that gets as far as the converter.
const std::vector<uint32_t> kAdcWords = {0x0018, 0x1603, 0x1401, 0x1811, 0x0D00, 0x150F, 0x1603, 0xFF01};

// Bits of -16 mean complex samples, which need two converter samples each: 100 MHz asked for gives
// a 200 MHz clock, while 16 and 8 bits run at the rate itself.
TEST(Ostrel, ComplexSamplesPlanTwiceTheRate) {
  struct Case {
    int bits, rate;
    double clock;
  };
  for (const Case& c : {Case{-16, 100000000, 200e6}, Case{16, 100000000, 100e6}, Case{8, 125000000, 125e6}}) {
    Ostrel o("MUXCLK=P");
    EXPECT_GE(o.port(c.bits, c.rate), 0) << o.out;
    ASSERT_FALSE(o.model.si5326->words().empty());
    EXPECT_DOUBLE_EQ(o.si5326_output(), c.clock) << c.bits;
    EXPECT_EQ(o.model.adc_words, kAdcWords);
    EXPECT_FALSE(o.said("Warning")) << o.out;
  }
}

TEST(Ostrel, RefusedRates) {
  struct Case {
    int bits, rate;
    const char* text;
  };
  // The complex limit is the clock's upper limit halved: 130 MHz would need 260 MHz, above 250.
  // The real rates miss the range at either end, 30 below 40 and 260 above 250.
  const Case cases[] = {
      {-16, 130000000, "\n\tErr:Max Clock Rate For Complex Data Mode = 125 MHz\n\n"},
      {16, 30000000, "\n\nERR: OSTREL PLL Freq Out of Range!!! Valid Range = 40 Mhz To 250 MHz\n"},
      {16, 260000000, "\n\nERR: OSTREL PLL Freq Out of Range!!! Valid Range = 40 Mhz To 250 MHz\n"},
  };
  for (const Case& c : cases) {
    Ostrel o("MUXCLK=P");
    EXPECT_LT(o.port(c.bits, c.rate), 0) << c.rate;
    EXPECT_TRUE(o.said(c.text)) << o.out;
    // A refused rate must leave both chips untouched, so the check has to come before the first
    // word is sent.
    EXPECT_TRUE(o.model.si5326->words().empty());
    EXPECT_TRUE(o.model.adc_words.empty());
  }
}

// The sample size is judged later than the rate, so this failure leaves the clock and converter
// programmed. The control word still holds the 0 that port() put there.
TEST(Ostrel, Bits32FailsAfterTheClockAndConverterWords) {
  Ostrel o("MUXCLK=P");
  EXPECT_LT(o.port(32, 100000000), 0);
  EXPECT_TRUE(o.said("\n\tErr: Supported Data Data Types Are 8, 16 And Complex 16 Bit Samples (SB,SI,CI)")) << o.out;
  EXPECT_TRUE(o.said("\tErr: All Other Data Types Not Supported\n"));
  EXPECT_FALSE(o.model.si5326->words().empty());
  EXPECT_EQ(o.model.adc_words, kAdcWords);
  EXPECT_EQ(o.model.control, 0u);
}

TEST(Ostrel, ExternalClockAndControlWord) {
  // The items, the sample bits, the control word and what is printed.
  struct Case {
    const char* items;
    int bits;
    uint32_t control;
    const char* text;
  };
  // With ADGAINFORCE the last row's word is the first row's plus 0x100: 0x20000401 becomes
  // 0x20000501.
  const Case cases[] = {
      {"MUXCLK=A", 8, 0x20000401, ""},
      {"MUXCLK=B,INVMSB,LSBP", 16, 0x20000469,
       "Illegal MUXCLK=B flag - ignored\nAllowable Clock Choices: MUXCLK=A,N,P,or P w/flag PREFX\n"},
      {"MUXCLK=N,ADDELAY,MODDEBUG,MTGO,ADGAINTRACK", -16, 0x20000A91, ""},
      {"ADGAINFORCE", 8, 0x20000501, "\tWARN: Use The Flag 'ADWARNOFF' To Suppress Output Of This Message\n"},
  };
  for (const Case& c : cases) {
    Ostrel o(c.items);
    EXPECT_GE(o.port(c.bits, 50000000), 0) << c.items << o.out;
    // The refused letter B ends with the same five words as A, N and no MUXCLK at all, so ignoring
    // the flag still leaves a working set-up.
    EXPECT_EQ(o.model.si5326->words(), (std::vector<uint32_t>{0x8880, 0x8800, 0x157C, 0x0305, 0x0016})) << c.items;
    EXPECT_EQ(o.model.adc_words, kAdcWords);
    EXPECT_EQ(o.model.control, c.control) << c.items;
    EXPECT_TRUE(o.said(c.text)) << o.out;
  }
  Ostrel quiet("ADGAINFORCE,ADWARNOFF");
  EXPECT_GE(quiet.port(8, 50000000), 0);
  EXPECT_FALSE(quiet.said("WARN")) << quiet.out;
}

TEST(Ostrel, SlowSi5326WordWaits53ms) {
  Ostrel o("MUXCLK=P");
  EXPECT_GE(o.port(16, 100000000), 0);
  const auto& log = o.m.iom->modregs[0].log;
  bool seen = false;
  // Stops one short of the end because the wait is measured to the following write, log[i + 1].
  for (size_t i = 1; i + 1 < log.size(); ++i)
    if (log[i].value == 0x40000040 && log[i - 1].value == 0x30004000) {
      // The word 0x8840: its address was latched two writes before.
      if (i >= 3 && log[i - 3].value == 0x30008800) {
        seen = true;
        EXPECT_GE(log[i + 1].us - log[i].us, 53000u + 200u);
      }
    }
  // Without this the test would pass even if the slow word were never sent.
  EXPECT_TRUE(seen);
}

TEST(Ostrel, GainReadBack) {
  struct Case {
    int gain, error;
    uint32_t word;
    const char* text; // nullptr: no message
  };
  // The low bits are the gain plus 11, after limiting it to -4 to 20: 5 gives 16 (0x10), -10 gives
  // 7 and 25 gives 31 (0x1F). A gain error of 2 alters only the read-back, 5 + 2 = 7, not the
  // word. A mismatch is reported but does not fail the set-up.
  const Case cases[] = {
      {5, 0, 0x10000010, nullptr},
      {-10, 0, 0x10000007, "Problem setting gain desired=-10 actual=-4\n"},
      {25, 0, 0x1000001F, "Problem setting gain desired=25 actual=20\n"},
      {5, 2, 0x10000010, "Problem setting gain desired=5 actual=7\n"},
  };
  for (const Case& c : cases) {
    Ostrel o("MUXCLK=N");
    o.model.gain_error = c.error;
    EXPECT_GE(o.port(16, 50000000, c.gain), 0);
    // Gain words carry 1 in their top four bits; the last one sent is what counts.
    uint32_t last = 0;
    for (const auto& w : o.m.iom->modregs[0].log)
      if ((w.value >> 28) == 1) last = w.value;
    EXPECT_EQ(last, c.word) << c.gain;
    if (c.text) EXPECT_TRUE(o.said(c.text)) << o.out;
    else EXPECT_FALSE(o.said("Problem setting gain")) << o.out;
  }
}

// No port set-up comes first: enabling works on a freshly opened card, and each call makes exactly
// one write.
TEST(Ostrel, EnableWritesRegister0) {
  Ostrel o("MUXCLK=N");
  auto& log = o.m.iom->modregs[0].log;
  for (int on : {1, 0}) {
    log.clear();
    EXPECT_EQ(qub_enable_module(o.m.p(), 1, on), 0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].value, uint32_t(on));
  }
}

} // namespace
