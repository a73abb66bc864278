// The L-band tuner module (LB2D revision 2) through the library's own
// calls: a series-5 card opened with the module in its configuration
// string, its module port set up, its keys and enable; what the simulated
// module holds afterwards (command words, shadow, MAX2112, Si5326).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "iom/lb2d/lb2d.h"
#include "platform/sim/iom/lb2d/lb2d.h"
#include "platform/sim/iom/modsim.h"
#include "platform/sim/iom/si5326serial.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using qor::sim::CardDesc;
using qor::sim::Lb2d;
using qor::test::captured;
using Words = std::vector<uint32_t>;

constexpr int kModulePort = 3;

struct LbCard {
  explicit LbCard(const std::string& items = "")
      : c(CardDesc::of_type(6),
          qor::test::Opening{.items = "IOM1=LB2D2,IOM2=NONE" + (items.empty() ? "" : "," + items)}),
        m(qor::sim::fit_lb2d(*c.card, 1)) {}
  QUBSTRUCT* p() { return &c.h; }
  template <class F> auto run(F&& f) {
    from = m->writes.size();
    decltype(f()) r{};
    out = captured([&] { r = f(); });
    return r;
  }
  // The module port's set-up of an input: the DMA channel.
  int port(int bits = -16, int rate = 100000000) {
    return run([&] { return qub_ioport(p(), kModulePort, 1, -1, -1, bits, rate, 0.0, 0, 0, 0); });
  }
  // The command words since the last run, without the Si5326's.
  Words words() const {
    Words w;
    for (uint32_t v : m->words(from))
      if ((v >> 28) != 6) w.push_back(v);
    return w;
  }
  bool said(const std::string& text) const { return out.find(text) != std::string::npos; }

  qor::test::OpenedCard c;
  std::shared_ptr<Lb2d> m;
  std::string out;
  size_t from = 0;
};

// The switch word and its shadow bytes (least significant first).
Words switch_words(uint32_t v) {
  return {0x20000000u | (v & 0x1FF), 0x40001000u | (v & 0xFF), 0x40001100u | ((v >> 8) & 0xFF),
          0x40001200u | ((v >> 16) & 0xFF), 0x40001300u | (v >> 24)};
}

void append(Words& a, const Words& b) { a.insert(a.end(), b.begin(), b.end()); }

// The default set-up at 100 MHz, word by word in the module's order: 30 MHz
// reference (0x417C9C3800000000), ADC words, attenuation 0 and a power
// reading, gain 0 (DAC 4095), the MAX2112's fixed words, 80 MHz (code
// 136), baseband gain 0, 900 MHz (N 30, F 0, band 9, 0x680) read back
// (0x408C200000000000), then ENABLE and DCS: XREF off, DCS on, AIS off.
TEST(Lb2d, DefaultSetUpInOrder) {
  LbCard t;
  EXPECT_GE(t.port(), 0) << t.out;
  EXPECT_EQ(t.out, "");
  Words want = {0x10000000, 0x10000001, 0x40C00080};
  append(want, switch_words(0));
  want.push_back(0xB0000000);
  append(want, switch_words(0)); // XREF off
  append(want, switch_words(0)); // complex samples
  append(want, {0x40006800, 0x40006900, 0x40006A00, 0x40006B00, 0x40006C38, 0x40006D9C, 0x40006E7C, 0x40006F41});
  append(want, {0x800014C5, 0x80001600, 0x80000D00, 0x80000B00, 0x80011106, 0x8000FF01});
  append(want, {0x30000000, 0x40007800});
  append(want, {0x70000000, 0x70000001, 0x70000002, 0x70000004, 0x70000000, 0x70000001});
  append(want, {0x5030FFF0, 0x40007900});
  append(want, {0x40C00980, 0x40C00A00, 0x40C00501, 0x40C00080, 0x40C0013C, 0x40C002B0, 0x40C00300, 0x40C00630,
                0x40C00B28, 0x40C007CC, 0x40C0087B, 0x40C00400, 0x40C00900, 0x40C00400});
  append(want, {0x40C00888, 0x40007000, 0x400071B4, 0x400072C4, 0x40007304});
  append(want, {0x40C00900, 0x40007A00});
  append(want, switch_words(9));
  append(want, {0x40C00900, 0x40C00080, 0x40C0011E, 0x40C002B0, 0x40C00300, 0x40C00501, 0x40C00680, 0x40C007CC,
                0x40C00A00, 0x40C00B28, 0x40C00400});
  append(want, {0x41C00DC1, 0x41C00CC1});
  append(want, {0x40006000, 0x40006100, 0x40006200, 0x40006300, 0x40006400, 0x40006520, 0x4000668C, 0x40006740});
  append(want, switch_words(9));    // XREF off
  append(want, switch_words(0x49)); // DCS on
  append(want, switch_words(0x49)); // AIS off
  append(want, {0xA0000000, 0x40007421, 0x40007500, 0x40007600, 0x40007700});
  EXPECT_EQ(t.words(), want);
  // The Si5326 took the L-band list and makes 30 MHz and 100 MHz.
  const auto& si = *t.m->si5326;
  EXPECT_EQ(si.log.size(), 50u);
  EXPECT_EQ(si.words()[0], 0x0609u);
  EXPECT_EQ(si.words()[49], 0x063Eu);
  EXPECT_DOUBLE_EQ(si.fclk1(), 30e6);
  EXPECT_DOUBLE_EQ(si.fclk2(), 100e6);
  EXPECT_EQ(t.m->shadow_double(0x68), 30e6);
  EXPECT_EQ(t.m->shadow_double(0x60), 900.0);
  EXPECT_EQ(t.m->shadow_at(0x70, 4), 80000000u);
  EXPECT_EQ(t.m->shadow_at(0x74, 4), 0x21u);
}

// Waits the module needs: 53 ms after the Si5326 calibration word, 100 ms
// between the last tuning word and the lock read, 50 ms before the options.
TEST(Lb2d, SetUpWaits) {
  LbCard t;
  ASSERT_GE(t.port(), 0) << t.out;
  const auto& w = t.m->writes;
  auto at = [&](uint32_t v, size_t from = 0) {
    for (size_t k = from; k < w.size(); ++k)
      if (w[k].value == v) return k;
    ADD_FAILURE() << std::hex << v;
    return w.size() - 1;
  };
  // Register 0x88's value 0x40: its address word, then the value word.
  size_t cal = at(0x60008800);
  while (cal + 1 < w.size() && w[cal + 1].value != 0x60404000u) cal = at(0x60008800, cal + 1);
  ++cal;
  EXPECT_GE(w[cal + 1].us - w[cal].us, 53000u);
  const size_t fetch = at(0x41C00DC1);
  EXPECT_EQ(w[fetch - 1].value, 0x40C00400u);
  EXPECT_GE(w[fetch].us - w[fetch - 1].us, 100000u);
  EXPECT_GE(w[at(0x20000009, at(0x40006740))].us - w[at(0x40006740)].us, 50000u);
}

// Gain through the key: 75 dB is DAC 819, 0 dB 4095, 76 refused with a
// message and nothing written; the shadow byte answers the key.
TEST(Lb2d, GainKey) {
  LbCard t;
  const int chan = t.port();
  ASSERT_GE(chan, 0);
  struct Case {
    int gain;
    Words words;
    int readback;
  };
  // A gain the module refuses: the message and -1.
  const Case cases[] = {
      {75, {0x50303330, 0x4000794B}, 75},
      {0, {0x5030FFF0, 0x40007900}, 0},
      {76, {}, 0},
      {-1, {}, 0},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(t.run([&] { return qub_setkeyl(t.p(), chan, KEY_RFGAIN, k.gain); }), k.words.empty() ? -1 : 1);
    EXPECT_EQ(t.words(), k.words) << k.gain;
    EXPECT_EQ(qub_getkeyl(t.p(), chan, KEY_RFGAIN), k.readback) << k.gain;
    if (k.words.empty()) {
      EXPECT_EQ(t.out, "Warning: RFGAIN out of range (0dB-75dB): " + std::to_string(k.gain) + "\n");
    }
  }
}

// Bandwidth through the key: register 8 takes int((bw/2 - 4 MHz) / 290 kHz
// + 12.5), half limited to 0.7-74 MHz; a bandwidth the code gives more than
// 0.8 MHz away is reported (after the write) and makes the key's result -1.
TEST(Lb2d, BandwidthKey) {
  LbCard t;
  const int chan = t.port();
  ASSERT_GE(chan, 0);
  struct Case {
    double mhz;
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {80.0, 136, ""},
      {1.0, 1, ""}, // 2 x 810 kHz = 1.62 MHz, 0.62 MHz off
      {0.2, 1, "LB2D Warning: Unable to set requested RFBW 200000\n"},
      {160.0, 253, "LB2D Warning: Unable to set requested RFBW 160000000\n"},
      {1e30, 253, "LB2D Warning: Unable to set requested RFBW 2147483647\n"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(t.run([&] { return qub_setkeyd(t.p(), chan, KEY_RFBW, k.mhz); }), *k.text ? -1 : 1) << k.mhz;
    EXPECT_EQ(t.out, k.text) << k.mhz;
    ASSERT_FALSE(t.words().empty()) << k.mhz;
    EXPECT_EQ(t.words()[0], 0x40C00800u | k.code) << k.mhz;
    EXPECT_EQ(t.m->max2112[8], k.code) << k.mhz;
  }
  EXPECT_EQ(t.run([&] { return qub_setkeyd(t.p(), chan, KEY_RFBW, 80.0); }), 1);
  EXPECT_DOUBLE_EQ(qub_getkeyd(t.p(), chan, KEY_RFBW), 80.0);
}

// Attenuation through the key: 0-31, else refused with a message and -1.
TEST(Lb2d, AttenuationKey) {
  LbCard t;
  const int chan = t.port();
  ASSERT_GE(chan, 0);
  EXPECT_EQ(t.run([&] { return qub_setkeyl(t.p(), chan, KEY_RFATTN, 31); }), 1);
  EXPECT_EQ(t.words(), (Words{0x3000001F, 0x4000781F}));
  EXPECT_EQ(qub_getkeyl(t.p(), chan, KEY_RFATTN), 31);
  for (int bad : {32, -1}) {
    EXPECT_EQ(t.run([&] { return qub_setkeyl(t.p(), chan, KEY_RFATTN, bad); }), -1);
    EXPECT_TRUE(t.words().empty()) << bad;
    EXPECT_EQ(t.out, "LB2D Warning: Invalid RFATTN option value " + std::to_string(bad) + "\n");
  }
}

// Tuning through the key, on the 30 MHz reference: the MAX2112 words, the
// band, and the read-back frequency the key then answers.
TEST(Lb2d, FrequencyKey) {
  LbCard t;
  const int chan = t.port();
  ASSERT_GE(chan, 0);
  struct Case {
    double mhz;
    uint32_t band;
    Words max; // registers 0, 1, 2, 3, 6, 4
    double readback;
  };
  const Case cases[] = {
      // 1.2 GHz exactly: N 40, band 6.
      {1200.0, 6, {0x80, 0x28, 0xB0, 0x00, 0x00, 0x00}, 1200.0},
      // 3 GHz tunes 2.5 GHz: x = 83 1/3, F = 349525 (0x55555).
      {3000.0, 6, {0x80, 0x53, 0xB5, 0x55, 0x00, 0x55}, 2490.0 + 10485750.0 / 1048576.0},
      // 1100 MHz: N 36, 2/3 -> F = 699050 (0xAAAAA), below 1.125 GHz: 0x680.
      {1100.0, 9, {0x80, 0x24, 0xBA, 0xAA, 0x80, 0xAA}, 1080.0 + 699050.0 * 30 / 1048576.0},
      // Below 600 MHz: 600 MHz, N 20.
      {100.0, 9, {0x80, 0x14, 0xB0, 0x00, 0x80, 0x00}, 600.0},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(t.run([&] { return qub_setkeyd(t.p(), chan, KEY_RFFREQ, k.mhz); }), 1);
    EXPECT_EQ(t.out, "") << k.mhz;
    EXPECT_EQ(t.m->shadow[0x10] & 0xF, k.band) << k.mhz;
    const Words got = {t.m->max2112[0], t.m->max2112[1], t.m->max2112[2],
                       t.m->max2112[3], t.m->max2112[6], t.m->max2112[4]};
    EXPECT_EQ(got, k.max) << k.mhz;
    EXPECT_DOUBLE_EQ(qub_getkeyd(t.p(), chan, KEY_RFFREQ), k.readback) << k.mhz;
  }
  // Not a frequency: refused (-1) before anything is written.
  EXPECT_EQ(t.run([&] { return qub_setkeyd(t.p(), chan, KEY_RFFREQ, std::numeric_limits<double>::quiet_NaN()); }), -1);
  EXPECT_EQ(t.out, "LB2D Warning: FREQ nan MHz is not a frequency, not set\n");
  EXPECT_TRUE(t.words().empty());
}

// Tuner faults: no lock, VCO band 0 or 7 fail the tuning (the key's -1) with
// the planned frequency in the message and keep the shadow; the read-back
// says which.
TEST(Lb2d, TuningFaults) {
  struct Case {
    Lb2d::Fault fault;
    double code;
  };
  for (const Case k :
       {Case{Lb2d::Fault::NoLock, -1}, Case{Lb2d::Fault::VcoBand0, -3}, Case{Lb2d::Fault::VcoBand7, -4}}) {
    LbCard t;
    const int chan = t.port();
    ASSERT_GE(chan, 0);
    t.m->fault = k.fault;
    EXPECT_EQ(t.run([&] { return qub_setkeyd(t.p(), chan, KEY_RFFREQ, 1500.0); }), -1);
    EXPECT_EQ(t.out, "LB2D Warning: FREQ set failed  1500000000.000\n");
    EXPECT_EQ(t.run([&] { return lb2d_set_freq(t.p(), 1, 1500.0); }), -1);
    EXPECT_EQ(t.run([&] { return lb2d_max2112_get_freq(t.p(), 1); }), k.code);
    EXPECT_EQ(qub_getkeyd(t.p(), chan, KEY_RFFREQ), 900.0);
  }
}

// A set-up whose tuner does not lock warns with the frequency in MHz and
// still succeeds.
TEST(Lb2d, SetUpWithoutLockWarns) {
  LbCard t("RFFREQ=1500.7");
  t.m->fault = Lb2d::Fault::NoLock;
  EXPECT_GE(t.port(), 0);
  EXPECT_TRUE(
      t.said("LB2D Warning: FREQ set failed  1500700006.485\n"
             "LB2D Warning: RFFREQ out of range/lock failed 1500\n"))
      << t.out;
}

// A baseband gain that reads back wrong: the warning, the shadow kept.
TEST(Lb2d, BasebandGainReadBack) {
  {
    LbCard t("RFBBGAIN=5");
    EXPECT_GE(t.port(), 0);
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.m->shadow[0x7A], 5);
    EXPECT_EQ(t.m->max2112[9] & 0xF, 5);
  }
  {
    LbCard t("RFBBGAIN=5");
    t.m->fault = Lb2d::Fault::BbgainReadback;
    EXPECT_GE(t.port(), 0);
    EXPECT_EQ(t.out, "LB2D Warning: BBGAIN set failed 5 \nLB2D Warning: RFBBGAIN out of range: 5\n");
    EXPECT_EQ(t.m->shadow[0x7A], 0);
  }
  for (int bad : {16, -3}) {
    LbCard t("RFBBGAIN=" + std::to_string(bad));
    EXPECT_GE(t.port(), 0);
    EXPECT_EQ(t.out, "LB2D Warning: RFBBGAIN out of range: " + std::to_string(bad) + "\n");
    EXPECT_EQ(t.m->max2112[9], 0) << bad; // register 9 as the fixed words left it
  }
}

// A silent module: every read gives 0, so the bandwidth and the tuning are
// reported; the set-up still goes through to the options.
TEST(Lb2d, SilentModule) {
  LbCard t;
  t.m->fault = Lb2d::Fault::Silent;
  EXPECT_GE(t.port(), 0);
  EXPECT_EQ(t.out,
            "LB2D Warning: Unable to set requested RFBW 80000000\n"
            "LB2D Warning: RFBW out of range: 80000000\n"
            "LB2D Warning: FREQ set failed           0.000\n"
            "LB2D Warning: RFFREQ out of range/lock failed 900\n");
  EXPECT_EQ(t.m->words().back(), 0x40007700u); // the options' shadow, last
}

// Only 16-bit samples: the switch words are written, then the set-up fails
// before the clocks.
TEST(Lb2d, SampleFormat) {
  LbCard t;
  EXPECT_EQ(t.run([&] { return lb2d_setup(t.p(), 1, -1, 8, 100000000, 0, 0); }), -1);
  EXPECT_EQ(t.out, "ERR:LBAND Module Data Format Must Be 16 bits Real/Complex Only!\n");
  EXPECT_TRUE(t.m->si5326->log.empty());
  EXPECT_EQ(t.m->words().back(), 0x40001300u);
  // Real 16-bit samples set bit 7.
  LbCard r;
  EXPECT_EQ(r.run([&] { return lb2d_setup(r.p(), 1, -1, 16, 100000000, 0, 0); }), 0) << r.out;
  EXPECT_EQ(r.m->shadow[0x10], 0xC9);
}

// Options: the default, the deprecated flags with their notices, PREFX,
// RFOPTS; an options word of 0 leaves the options step out.
TEST(Lb2d, Options) {
  struct Case {
    const char* items;
    const char* text;
    uint32_t opts, sw;
    bool ais;
  };
  const Case cases[] = {
      {"", "", 0x21, 0x49, false},
      {"RFOPT_XREF", "RFOPT_XREF deprecated, use RFOPTS=(a|XREF|c) syntax.\n", 0x23, 0x69, false},
      {"RFOPT_AIS,RFOPT_LNA",
       "RFOPT_AIS deprecated, use RFOPTS=(a|AIS|c) syntax.\nRFOPT_LNA deprecated, use RFOPTS=(a|LNA|c) syntax.\n", 0x71,
       0x149, true},
      {"RFOPT_DCS", "RFOPT_DCS deprecated, use RFOPTS=(a|DCS|c) syntax.\n", 0x21, 0x49, false},
      {"PREFX", "", 0x23, 0x69, false},
      {"RFOPTS=(XREF)", "", 0x03, 0x29, false},
      {"RFOPTS=(NONE)", "", 0x00, 0x09, false},
  };
  for (const auto& k : cases) {
    LbCard t(k.items);
    const int chan = t.port();
    EXPECT_GE(chan, 0) << k.items;
    EXPECT_TRUE(t.said(k.text)) << k.items << "\n" << t.out;
    EXPECT_EQ(t.m->shadow_at(0x74, 4), k.opts) << k.items;
    EXPECT_EQ(t.m->shadow_at(0x10, 4), k.sw) << k.items;
    const Words ais = t.m->values(0xA0000000);
    EXPECT_EQ(ais, k.opts == 0 ? Words{} : k.ais ? Words{0x2E} : Words{0}) << k.items;
    if (k.opts) {
      EXPECT_EQ(qub_getkeyl(t.p(), chan, KEY_RFOPTS), int(k.opts));
    }
  }
}

TEST(Lb2d, OptionsKey) {
  LbCard t;
  const int chan = t.port();
  ASSERT_GE(chan, 0);
  // Without ENABLE nothing is written.
  EXPECT_EQ(t.run([&] { return qub_setkeyl(t.p(), chan, KEY_RFOPTS, 0x62); }), 1);
  EXPECT_TRUE(t.words().empty());
  EXPECT_EQ(t.run([&] { return qub_setkeyl(t.p(), chan, KEY_RFOPTS, 0x43); }), 1);
  EXPECT_EQ(t.m->shadow_at(0x10, 4), 0x129u); // band 9, XREF, AIS, no DCS
  EXPECT_EQ(qub_getkeyl(t.p(), chan, KEY_RFOPTS), 0x43);
}

// MUXCLK: P is the module's own clock; another letter is reported.
TEST(Lb2d, Muxclk) {
  for (const char* items : {"MUXCLK=P", "MUXCLK=PX", "MUXCLK=A"}) {
    LbCard t(items);
    EXPECT_GE(t.port(), 0);
    EXPECT_EQ(t.said("Illegal MUXCLK= flag - ignored\nAllowable Clock Options: MUXCLK=P or MUXCLK=PX \n"),
              items[7] == 'A')
        << items << "\n"
        << t.out;
  }
}

// The port control word: LSBP and MTGO; slave PPS only on port 2.
TEST(Lb2d, PortControl) {
  struct Case {
    const char* items;
    uint32_t word;
  };
  for (const Case k : {Case{"LSBP,MTGO", 0xB0000006}, Case{"SLAVEPPS", 0xB0000000}}) {
    LbCard t(k.items);
    EXPECT_GE(t.port(), 0);
    EXPECT_EQ(t.m->values(0xB0000000), Words{k.word & 0xF}) << k.items;
  }
}

// Set-up flags and the shadow: given flags win; without them a second
// set-up keeps what the first left in the module.
TEST(Lb2d, SetUpFromFlagsThenShadow) {
  LbCard t("RFATTN=7,RFGAIN=30,RFBW=40,RFFREQ=1500,RFBBGAIN=3");
  ASSERT_GE(t.port(), 0);
  EXPECT_EQ(t.out, "");
  // 30 dB: int(30 x -43.68 + 4095.5) = 2785 (0xAE1).
  EXPECT_EQ(t.m->values(0x50000000), Words{0x030AE10});
  EXPECT_EQ(t.m->values(0x30000000).back(), 7u);
  EXPECT_EQ(t.m->max2112[8], 67); // int(16 MHz / 290 kHz + 12.5)
  EXPECT_EQ(t.m->shadow_double(0x60), 1500.0);
  EXPECT_EQ(t.m->shadow[0x7A], 3);
  // The same module set up again by a program without the flags.
  auto& h = t.c.h;
  qub_close(&h);
  const std::string config = qor::test::open_config(t.c.sim, {.items = "IOM1=LB2D2,IOM2=NONE"});
  ASSERT_EQ(qub_open(&h, config.c_str(), nullptr, 0), 1);
  ASSERT_GE(t.port(), 0);
  EXPECT_EQ(t.m->values(0x50000000, t.from), Words{0x030AE10});
  EXPECT_EQ(t.m->values(0x30000000, t.from).front(), 7u);
  EXPECT_EQ(t.m->max2112[8], 67);
  EXPECT_EQ(t.m->shadow_double(0x60), 1500.0);
  EXPECT_EQ(t.m->max2112[9] & 0xF, 3);
}

// RF power through the key: the detector's control steps with their waits,
// then the nearest table row (the first on a tie).
TEST(Lb2d, PowerKey) {
  LbCard t;
  const int chan = t.port();
  ASSERT_GE(chan, 0);
  struct Case {
    uint32_t value;
    int dbm;
  };
  for (const Case k :
       {Case{653, 0}, Case{41, -30}, Case{0, -30}, Case{625, -1}, Case{626, 0}, Case{5000, 9}, Case{1300, 8}}) {
    t.m->detector = k.value;
    EXPECT_EQ(t.run([&] { return qub_getkeyl(t.p(), chan, KEY_RFPWR); }), k.dbm) << k.value;
    EXPECT_EQ(t.words(), (Words{0x70000000, 0x70000001, 0x70000002, 0x70000004, 0x70000000, 0x70000001}));
  }
  const auto& w = t.m->writes;
  const size_t n = w.size();
  const uint64_t gaps[] = {3000, 3000, 5000, 3000};
  for (size_t k = 0; k < 4; ++k) EXPECT_GE(w[n - 5 + k].us - w[n - 6 + k].us, gaps[k]) << k;
}

// The I/Q correction: four coefficients limited to -2 ... 32767/16384 (2.0
// would wrap to -2.0), then on; a value that is not a number refuses the
// whole call (-1); RFCAIS puts back the identity.
TEST(Lb2d, CorrectionKeys) {
  LbCard t;
  const int chan = t.port();
  ASSERT_GE(chan, 0);
  double c[4] = {2.0, -2.5, 0.5, 1.0};
  EXPECT_EQ(t.run([&] { return qub_setkey(t.p(), chan, KEY_RFAIS, c, sizeof c); }), 1);
  EXPECT_EQ(t.m->ais_coefs, (Words{0x7FFF, 0x8000, 0x2000, 0x4000}));
  EXPECT_EQ(t.m->values(0xA0000000, t.from), Words{0x2E});
  EXPECT_EQ(t.m->shadow_at(0x10, 4) & 0x100, 0x100u);
  t.m->ais_coefs.clear();
  double bad[4] = {1.0, std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0};
  EXPECT_EQ(t.run([&] { return qub_setkey(t.p(), chan, KEY_RFAIS, bad, sizeof bad); }), -1);
  EXPECT_EQ(t.out, "LB2D Warning: AIS coefficient 1 is not a number, correction not set\n");
  EXPECT_TRUE(t.words().empty());
  EXPECT_EQ(t.run([&] { return qub_setkeyl(t.p(), chan, KEY_RFCAIS, 0); }), 1);
  EXPECT_EQ(t.m->ais_coefs, (Words{0x4000, 0, 0, 0x4000}));
  // Mode 2 sends the coefficients only; another mode turns it off.
  t.m->ais_coefs.clear();
  EXPECT_EQ(t.run([&] { return lb2d_set_ais(t.p(), 1, 2, c); }), 0);
  EXPECT_EQ(t.words(), (Words{0x90007FFF, 0x90008000, 0x90002000, 0x90004000}));
  EXPECT_EQ(t.run([&] { return lb2d_set_ais(t.p(), 1, 0, nullptr); }), 0);
  EXPECT_EQ(t.m->values(0xA0000000, t.from), Words{0});
  EXPECT_EQ(t.m->shadow_at(0x10, 4) & 0x100, 0u);
}

// The enable: off, then on after 2 ms.
TEST(Lb2d, Enable) {
  LbCard t;
  ASSERT_GE(t.port(), 0);
  EXPECT_EQ(t.run([&] { return qub_enable_module(t.p(), 1, 1); }), 0);
  EXPECT_EQ(t.words(), (Words{0x00000000, 0x00000001}));
  const auto& w = t.m->writes;
  EXPECT_GE(w.back().us - w[w.size() - 2].us, 2000u);
  EXPECT_EQ(t.run([&] { return qub_enable_module(t.p(), 1, 0); }), 0);
  EXPECT_EQ(t.words(), (Words{0x00000000}));
}

// Raw access: bytes to consecutive addresses, least significant first; at
// most 8 bytes each way.
TEST(Lb2d, RawAccess) {
  LbCard t;
  EXPECT_EQ(t.run([&] { return lb2d_wr(t.p(), 1, 0x40002000, 0x0807060504030201ull, 8); }), 0);
  EXPECT_EQ(t.words(),
            (Words{0x40002001, 0x40002102, 0x40002203, 0x40002304, 0x40002405, 0x40002506, 0x40002607, 0x40002708}));
  EXPECT_EQ(t.run([&] { return lb2d_rd(t.p(), 1, 0x10000020, 8); }), int64_t(0x0807060504030201));
  EXPECT_EQ(t.run([&] { return lb2d_rd(t.p(), 1, 0x10000022, 3); }), 0x050403);
  EXPECT_EQ(t.run([&] { return lb2d_wr(t.p(), 1, 0x40002000, 1, 9); }), -1);
  EXPECT_EQ(t.out, "LB2D Err: module write of 9 bytes refused (0 to 8)\n");
  EXPECT_TRUE(t.words().empty());
  EXPECT_EQ(t.run([&] { return lb2d_rd(t.p(), 1, 0x10000020, 9); }), -1);
  EXPECT_EQ(t.out, "LB2D Err: module read of 9 bytes refused (0 to 8)\n");
}

} // namespace
