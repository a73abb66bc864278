// The pavik converter module (A2D revision 14) through its module port, the
// module key entry, the module enable and its pure NCO word: what the
// simulated module's registers hold afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bus/iomstate.h"
#include "datapath/dmaaddr.h"
#include "hw/modstate.h"
#include "iom/iom_fixture.h"
#include "iom/keyargs.h"
#include "iom/pavik/pavik.h"
#include "platform/sim/iom/pavik/pavik.h"

namespace {

namespace st = qor::hw::pavik_state;
using qor::iom::state_field;

constexpr int kMHz = 1000000;

struct Pavik {
  explicit Pavik(const std::string& items = "", double fref = 10e6, bool two = false)
      : m(iomtest::series5(),
          std::string(two ? "IOM1=A2D14,IOM2=A2D14" : "IOM1=A2D14,IOM2=NONE") + (items.empty() ? "" : "," + items),
          true, two) {
    model = qor::sim::fit_pavik(*m.c.card, 1, fref);
    if (two) model2 = qor::sim::fit_pavik(*m.c.card, 2, fref);
  }
  QUBSTRUCT* p() { return m.p(); }
  int port(int bits, int rate, int gain = 0, int site = 1) {
    qor::test::Capture c;
    const int r = qub_ioport(p(), qor::datapath::PT_MODULE, site, -1, -1, bits, rate, 0.0, 0, gain, 0);
    out += c.text();
    return r;
  }
  int key(int k, int32_t v) {
    qor::test::Capture c;
    const int r = iom_setkey(p(), 1, k, &v);
    out += c.text();
    return r;
  }
  bool said(const std::string& s) const { return out.find(s) != std::string::npos; }
  // The state block as the module holds it.
  template <class T> T field(int off, int site = 1) {
    const int32_t* b = iom_get_state(p(), site);
    EXPECT_NE(b, nullptr);
    return b ? state_field<T>(b, off) : T{};
  }

  iomtest::ModCard m;
  std::shared_ptr<qor::sim::PavikModel> model, model2;
  std::string out;
};

// Sample rate, control byte and the converter's clock-rate register by
// the requested format and rate.
TEST(Pavik, RateFormatAndControl) {
  struct Case {
    int bits, rate;
    double samprate;
    uint8_t control, adc20;
  };
  const Case cases[] = {
      {-16, 100 * kMHz, 200e6, 0x50, 0}, // complex: twice the rate, complex and override bits
      {16, 100 * kMHz, 100e6, 0x00, 0},  {16, 30 * kMHz, 30e6, 0x00, 4}, // below 75 MHz
      {16, 500 * kMHz, 300e6, 0x00, 0},  {16, 500000, 1e6, 0x00, 4},
  };
  for (const Case& c : cases) {
    Pavik v;
    EXPECT_GE(v.port(c.bits, c.rate), 0) << v.out;
    EXPECT_EQ(v.field<double>(st::kSamprate), c.samprate) << c.rate;
    ASSERT_FALSE(v.model->controls.empty());
    EXPECT_EQ(v.model->controls.front(), 0); // the set-up's first word
    EXPECT_EQ(v.model->control(), c.control) << c.rate;
    EXPECT_EQ(v.model->adc.at(0x20), c.adc20) << c.rate;
    // The Si5326 holds a plan that makes the rate from 10 MHz, and locked.
    EXPECT_DOUBLE_EQ(v.model->si->fclk1(), c.samprate);
    EXPECT_TRUE(v.model->locked);
    EXPECT_EQ(v.model->si_resets, 1);
    EXPECT_TRUE(v.model->si_released);
    EXPECT_FALSE(v.said("Warning")) << v.out;
  }
}

TEST(Pavik, ConverterWordsInOrder) {
  Pavik v("A2DOPTS=(DCS),A2DTEST=3");
  EXPECT_GE(v.port(16, 100 * kMHz), 0) << v.out;
  const std::vector<uint8_t> order = {0x00, 0x20, 0x3F, 0x41, 0x44, 0x50, 0x51, 0x52, 0x62, 0x55, 0x63, 0x53};
  EXPECT_EQ(v.model->adc_order, order);
  EXPECT_EQ(v.model->adc.at(0x00), 0x80);
  EXPECT_EQ(v.model->adc.at(0x44), 0xD8);
  EXPECT_EQ(v.model->adc.at(0x62), 3);    // the test pattern
  EXPECT_EQ(v.model->adc.at(0x53), 0x40); // DCS
  EXPECT_EQ(v.model->control(), 0x04);    // test pattern on
}

// The NCO word from the rate as given: at 100 MHz, 10 MHz gives f = 10 /
// -25 = -0.4, -0.4 x 2^31 = -858993459.2 -> 0xCCCCCCCD; at RATE 500 MHz
// (the clock runs at 300 MHz) f = 10 / -125 = -0.08, -0.08 x 2^31 =
// -171798691.84 -> -171798692 = 0xF5C28F5C.
TEST(Pavik, MixerOffsetWord) {
  struct Case {
    const char* items;
    int rate;
    uint32_t nco;
  };
  const Case cases[] = {{"MFREQ=10000000", 100 * kMHz, 0xCCCCCCCDu},
                        {"", 100 * kMHz, 0x80000000u},
                        {"MFREQ=0", 100 * kMHz, 0u},
                        {"MFREQ=10000000", 500 * kMHz, 0xF5C28F5Cu}};
  for (const Case& c : cases) {
    Pavik v(c.items);
    EXPECT_GE(v.port(16, c.rate), 0) << v.out;
    EXPECT_EQ(v.model->nco, c.nco) << c.items << " " << c.rate;
    EXPECT_EQ(v.field<uint32_t>(st::kFoffset), c.nco) << c.items << " " << c.rate;
  }
  // The clock still runs at 300 MHz.
  Pavik v("MFREQ=10000000");
  EXPECT_GE(v.port(16, 500 * kMHz), 0) << v.out;
  EXPECT_EQ(v.field<double>(st::kSamprate), 300e6);
}

// f = mf / (-rate / 4) wrapped into [-1, 1]; f x 2^31 to the nearest, ties
// to even; the rate as given.
TEST(Pavik, NcoWordPure) {
  using qor::iom::pavik::nco_word;
  const double tiny = std::ldexp(1.0, -32);
  struct Case {
    double mf, rate;
    uint32_t want;
  };
  const Case cases[] = {
      {10e6, 100e6, 0xCCCCCCCDu},
      {-1e6 * tiny, 4e6, 0u},     // 0.5 -> 0
      {-3e6 * tiny, 4e6, 2u},     // 1.5 -> 2
      {-5e6 * tiny, 4e6, 2u},     // 2.5 -> 2
      {25e6, 100e6, 0x80000000u}, // f = -1
      {-25e6, 100e6, 0x80000000u},
      {-12.5e6, 100e6, 0x40000000u},      // f = 0.5
      {-37.5e6, 100e6, 0xC0000000u},      // f = 1.5 wraps to -0.5
      {std::nan(""), 100e6, 0x80000000u}, // no number: the default word
      {0.125e6, 0.0, 0x80000000u},        // rate 0: no f, the default word
      {0.0, 0.0, 0x80000000u},            // 0 / 0 likewise
      {10e6, 500e6, 0xF5C28F5Cu},         // f = -0.08, above the clock's 300 MHz
      {0.125e6, 0.5e6, 0x80000000u},      // f = -1 at the rate as given (0.5 MHz)
      {1e300, 100e6, 0u},                 // an even multiple of the wrap: f = 0
  };
  for (const Case& c : cases) EXPECT_EQ(nco_word(c.mf, c.rate), c.want) << c.mf << " " << c.rate;
  EXPECT_EQ(nco_word(std::numeric_limits<double>::infinity(), 100e6), 0x80000000u);
}

TEST(Pavik, GainOfThePort) {
  Pavik v;
  EXPECT_GE(v.port(16, 100 * kMHz, 0), 0) << v.out;
  EXPECT_EQ(v.model->pga, 0x97);
  EXPECT_EQ(v.field<int8_t>(st::kPga), 0);
}

// A port gain the amplifier cannot take (-11 to 20 dB, or below -99 for
// off) fails the set-up with its message; the amplifier is left as it was
// (the simulated module starts at 0).
TEST(Pavik, PortGainRefusedFailsTheSetUp) {
  Pavik v;
  EXPECT_LT(v.port(16, 100 * kMHz, 25), 0) << v.out;
  EXPECT_TRUE(v.said("PAVIK: GAIN=25 refused on port 1")) << v.out;
  EXPECT_EQ(v.model->pga, 0);
}

// The port's gain key: the amplifier's refusal is the key's result (-1).
TEST(Pavik, PortGainKeyResult) {
  Pavik v;
  const int ch = v.port(16, 100 * kMHz, 0);
  ASSERT_GT(ch, 0) << v.out;
  EXPECT_EQ(qub_setkeyl(v.p(), ch, KEY_GAIN, 5), 1);
  EXPECT_EQ(v.model->pga, 0xA1);
  EXPECT_EQ(qub_setkeyl(v.p(), ch, KEY_GAIN, 21), -1);
  EXPECT_EQ(v.model->pga, 0xA1);
  EXPECT_EQ(v.field<int8_t>(st::kPga), 5);
}

TEST(Pavik, GainKey) {
  struct Case {
    int32_t gain;
    int result;
    uint8_t pga;  // what the amplifier holds after
    int8_t state; // the stored gain after
  };
  const Case cases[] = {
      {20, 4, 0xBF, 20},  {-11, 4, 0x81, -11},   {5, 4, 0xA1, 5},        {21, -1, 0x97, 0},
      {-12, -1, 0x97, 0}, {-100, 4, 0x00, -100}, {-1000, 4, 0x00, -100}, {1000, -1, 0x97, 0},
  };
  for (const Case& c : cases) {
    Pavik v;
    ASSERT_GE(v.port(16, 100 * kMHz, 0), 0) << v.out;
    EXPECT_EQ(v.key(KEY_GAIN, c.gain), c.result) << c.gain;
    EXPECT_EQ(v.model->pga, c.pga) << c.gain;
    EXPECT_EQ(v.field<int8_t>(st::kPga), c.state) << c.gain;
    int32_t got = 0;
    EXPECT_EQ(iom_getkey(v.p(), 1, KEY_GAIN, &got), 4);
    EXPECT_EQ(got, c.state);
  }
}

// The amplifier's traces, under verbose bit 0 only.
TEST(Pavik, GainTraces) {
  struct Case {
    int verbose;
    int32_t gain;
    const char* out; // standard output
    const char* err; // standard error
  };
  const Case cases[] = {
      {1, 0, "PAVIK: PGA870 gain set 0  23.000000  0x97 \n", ""},
      {1, 21, "PAVIK: Invalid gain request 21 \n", ""},
      {1, -100, "", "PAVIK: Turn PGA870 OFF \n"},
      {0, 0, "", ""},
      {0, 21, "", ""},
  };
  for (const Case& c : cases) {
    Pavik v;
    ASSERT_GE(v.port(16, 100 * kMHz, 5), 0) << v.out;
    ASSERT_EQ(qub_setkeyl(v.p(), 0, KEY_VERBOSE, c.verbose), 1);
    std::string err;
    const std::string out = qor::test::captured([&] {
      err = qor::test::captured(
          [&] {
            int32_t g = c.gain;
            iom_setkey(v.p(), 1, KEY_GAIN, &g);
          },
          qor::test::Stream::Err);
    });
    EXPECT_EQ(out, c.out) << c.gain;
    EXPECT_EQ(err, c.err) << c.gain;
  }
}

TEST(Pavik, OptsKeyAppliesWithEnable) {
  Pavik v;
  ASSERT_GE(v.port(16, 100 * kMHz), 0) << v.out;
  const size_t adc_writes = v.model->adc_order.size();
  EXPECT_EQ(v.key(KEY_OPTS, 0x20), 4); // DCS alone: stored, not applied
  EXPECT_EQ(v.field<uint8_t>(st::kOpts), 0x20);
  EXPECT_EQ(v.model->adc_order.size(), adc_writes);
  EXPECT_EQ(v.key(KEY_OPTS, 0x21), 4); // with ENABLE: applied
  EXPECT_EQ(v.model->adc.at(0x53), 0x40);
  EXPECT_EQ(v.key(99, 1), -1);
}

TEST(Pavik, KeysAndEnableWithoutStateBlock) {
  Pavik v;
  int32_t g = 3;
  std::string out = qor::test::captured([&] {
    EXPECT_EQ(iom_setkey(v.p(), 1, KEY_GAIN, &g), -1);
    EXPECT_EQ(pavik_enable(v.p(), 1, 1), -1);
  });
  EXPECT_NE(out.find("PAVIK: no state block for port=1 in pavik_setkey"), std::string::npos) << out;
  EXPECT_NE(out.find("PAVIK: no state block for port=1 in pavik_enable"), std::string::npos) << out;
  EXPECT_TRUE(v.model->controls.empty());
}

TEST(Pavik, EnableSetsTheControlBit) {
  Pavik v;
  ASSERT_GE(v.port(-16, 100 * kMHz), 0) << v.out;
  qub_enable_module(v.p(), 1, 1);
  EXPECT_EQ(v.model->control(), 0x51);
  EXPECT_EQ(v.field<uint8_t>(st::kEnable), 1);
  qub_enable_module(v.p(), 1, 0);
  EXPECT_EQ(v.model->control(), 0x50);
  EXPECT_EQ(v.field<uint8_t>(st::kEnable), 0);
}

TEST(Pavik, Reference) {
  struct Case {
    const char* items;
    double fref; // the reference the module is given
    int32_t refclk;
    uint8_t control;
  };
  for (const Case& c : {Case{"PREFX=20", 20e6, 20000000, 0x02}, Case{"PREFX=1", 10e6, 10000000, 0x02},
                        Case{"PREFX=5000000", 5e6, 5000000, 0x02}, Case{"", 10e6, 10000000, 0x00}}) {
    Pavik v(c.items, c.fref);
    EXPECT_GE(v.port(16, 100 * kMHz), 0) << v.out;
    EXPECT_EQ(v.field<int32_t>(st::kRefclk), c.refclk) << c.items;
    EXPECT_EQ(v.model->control(), c.control) << c.items;
    EXPECT_EQ(v.model->si->clock_input(), c.control ? 0 : 1) << c.items; // input 1 external, 2 TCXO
    EXPECT_DOUBLE_EQ(v.model->si->fclk1(), 100e6) << c.items;
    EXPECT_TRUE(v.model->locked) << c.items;
  }
}

TEST(Pavik, LockFailureWarns) {
  Pavik v;
  v.model->never_locks = true;
  EXPECT_GE(v.port(16, 100 * kMHz), 0);
  EXPECT_TRUE(v.said("PAVIK Warning: Si5326 synthesizer not locked. Check external clock.\n")) << v.out;
  EXPECT_EQ(v.model->calibrations, 1);
  // The lock check follows the calibration start in the same block.
  const auto& blocks = v.m.mod().blocks;
  bool seen = false;
  for (const auto& b : blocks) {
    if (b.size() < 4) continue;
    const size_t n = b.size();
    seen |= b[n - 4] == (0x40u << 24 | 0xC188u << 8 | 3u) && b[n - 3] == (0xC182u << 8 | 0x11u) &&
            b[n - 2] == (200000u << 8 | 6u) && b[n - 1] == 0u;
  }
  EXPECT_TRUE(seen);
}

TEST(Pavik, UnreachableRateWarnsAndStoresTheRate) {
  Pavik v;
  EXPECT_GE(v.port(16, 100 * kMHz + 1), 0);
  ASSERT_TRUE(v.said("PAVIK Warning: A/D sample rate not possible. Using ")) << v.out;
  const double got = v.field<double>(st::kSamprate);
  EXPECT_NE(got, 100e6 + 1);
  EXPECT_DOUBLE_EQ(v.model->si->fclk1(), got);
}

TEST(Pavik, ClockChoices) {
  struct Case {
    int site;
    const char* items;
    bool xadclk;
    const char* text;
  };
  const Case cases[] = {
      {1, "MUXCLK=N", true, nullptr},
      {1, "MUXCLK=A", true, nullptr},
      {1, "MUXCLK=B", false, "Cannot use MUXCLK=B with PAVIK on Module=1\n"},
      {2, "MUXCLK=A", false, "Cannot use MUXCLK=A with PAVIK on Module=2\n"},
      {2, "MUXCLK=B", true, nullptr},
      {1, "MUXCLK=N,PREFX=20", true, nullptr}, // the outside clock wins over the reference
  };
  for (const Case& c : cases) {
    Pavik v(c.items, 10e6, true);
    EXPECT_GE(v.port(16, 100 * kMHz, 0, c.site), 0) << v.out;
    auto& model = c.site == 1 ? *v.model : *v.model2;
    const uint8_t opts = v.field<uint8_t>(st::kOpts, c.site);
    EXPECT_EQ((opts & 4) != 0, c.xadclk) << c.items;
    EXPECT_EQ(opts & 2, 0) << c.items; // the reference bit is cleared with an outside clock
    if (c.xadclk) {
      // Only the bypass word goes to the Si5326.
      ASSERT_EQ(model.si->log.size(), 1u) << c.items;
      EXPECT_EQ(model.si->log[0].reg, 0);
      EXPECT_EQ(model.si->log[0].value, 0x22);
      EXPECT_EQ(model.control(), 0x02);
      EXPECT_FALSE(v.said("Cannot use")) << v.out;
    } else {
      EXPECT_GT(model.si->log.size(), 40u);
      EXPECT_TRUE(v.said(c.text)) << v.out;
    }
  }
}

TEST(Pavik, PortThreeSetsUpBothSites) {
  Pavik v("", 10e6, true);
  std::string out = qor::test::captured([&] { EXPECT_EQ(pavik_setup(v.p(), 3, 0), 0); });
  EXPECT_EQ(v.model->controls.size(), 3u) << out;
  EXPECT_EQ(v.model2->controls.size(), 3u) << out;
  EXPECT_NE(iom_get_state(v.p(), 1), nullptr);
  EXPECT_NE(iom_get_state(v.p(), 2), nullptr);
  std::string bad = qor::test::captured([&] { EXPECT_EQ(pavik_setup(v.p(), 4, 0), -1); });
  EXPECT_NE(bad.find("PAVIK: Illegal port=4"), std::string::npos);
}

} // namespace
