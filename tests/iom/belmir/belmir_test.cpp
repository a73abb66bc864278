// The belmir waveform module (D2AWG revision 3) through its module port,
// its keys, the module enable and the status word: what the simulated
// module's chips hold afterwards. Expected values are worked out by hand
// from the module's tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "datapath/dmaaddr.h"
#include "hw/iom_hw.h"
#include "bus/iomparts.h"
#include "iom/iom_fixture.h"
#include "platform/sim/iom/belmir/belmir.h"

namespace {

constexpr int kMHz = 1000000;

struct Belmir {
  explicit Belmir(const std::string& items = "", iomtest::CardDesc d = iomtest::series5(), bool two = false)
      : m(d,
          std::string(two ? "IOM1=D2AWG3,IOM2=D2AWG3" : "IOM1=D2AWG3,IOM2=NONE") + (items.empty() ? "" : "," + items),
          true, two) {
    model = qor::sim::fit_belmir(*m.c.card, 1);
    if (two) model2 = qor::sim::fit_belmir(*m.c.card, 2);
  }
  QUBSTRUCT* p() { return m.p(); }
  int port(int rate, int site = 1) {
    qor::test::Capture c;
    const int r = qub_ioport(p(), qor::datapath::PT_MODULE, site, -1, 1, -16, rate, 0.0, 0, 0, 0);
    out += c.text();
    return r;
  }
  int setd(int key, double v, int site = 1) {
    qor::test::Capture c;
    const int r = qub_setkey(p(), -site, key, &v, sizeof v);
    out += c.text();
    return r;
  }
  int setl(int key, int32_t v, int site = 1) {
    qor::test::Capture c;
    const int r = qub_setkey(p(), -site, key, &v, sizeof v);
    out += c.text();
    return r;
  }
  // A key's read-back: a 32-bit word or a double.
  template <class T> T get(int key, int site = 1) {
    T v{};
    qor::test::Capture c;
    qub_getkey(p(), -site, key, &v, sizeof v);
    out += c.text();
    return v;
  }
  int32_t getl(int key) { return get<int32_t>(key); }
  double getd(int key) { return get<double>(key); }
  bool said(const std::string& s) const { return out.find(s) != std::string::npos; }
  size_t count(const std::string& s) const {
    size_t n = 0;
    for (size_t at = out.find(s); at != std::string::npos; at = out.find(s, at + 1)) ++n;
    return n;
  }
  qor::sim::ModPart& part(int n, int site = 1) { return m.mod(site).part(n); }

  iomtest::ModCard m;
  std::shared_ptr<qor::sim::BelmirModel> model, model2;
  std::string out;
};

template <class K> uint32_t reg(const std::map<K, uint32_t>& r, int a) {
  auto it = r.find(K(a));
  return it == r.end() ? 0xDEADBEEFu : it->second;
}

// 100 Msps: the planner's exact plan with the fastest FPGA clock (F 2, 200
// MHz) and the first DAC interpolation reaching 1775-4960 MHz (24: 4.8
// GHz); the synthesizer at 4.8 GHz without its divider (N = 15); the DAC's
// divider word 1317 x 200 / 4800 = 54; 1000 MHz in the first zone.
TEST(Belmir, SetUpAtOneHundredMsps) {
  Belmir b;
  ASSERT_EQ(b.port(100 * kMHz), 1) << b.out;
  auto& m = *b.model;
  EXPECT_EQ(b.getd(KEY_DRATE), 200e6);        // the FPGA rate
  EXPECT_DOUBLE_EQ(b.getd(KEY_RFBW), 4800.0); // the DAC rate in MHz
  EXPECT_DOUBLE_EQ(m.dac_rate(), 4.8e9);
  EXPECT_TRUE(m.dac_clock_locked());
  EXPECT_EQ(m.lmx_loads, 1);
  EXPECT_EQ(m.lmx.size(), 43u);
  EXPECT_EQ(m.lmx.at(38), 0x1Eu);
  EXPECT_EQ(m.lmx.at(44), 0u);
  EXPECT_EQ(m.lmx.at(45), 0u);
  EXPECT_EQ(m.lmx.at(31), 0x0401u);
  EXPECT_EQ(m.dac.at(0x100), 54u);
  // Register 1: the code of interpolation 24 (0xF0) ending with bit 0.
  EXPECT_EQ(m.dac.at(1), 0xF1u);
  // fcw = 2^33 / 4.8 = 0x6AAAAAAA and 2/3: nfw 174761 (0x2AAA9), dfw 262141 (0x3FFFD).
  EXPECT_EQ(m.fcw(), 0x6AAAAAAAu);
  const std::pair<int, uint32_t> frac[] = {{107, 0xA9}, {108, 0xAA}, {109, 0xF6}, {110, 0xFF}, {111, 0x0F}};
  for (auto [r, v] : frac) EXPECT_EQ(m.dac.at(r), v) << r;
  EXPECT_EQ(m.dac.at(0x60), 0u);
  EXPECT_EQ(m.dac.at(0x51) & 2, 0u);
  EXPECT_EQ((m.path_a << 8) | (m.path_b << 4) | m.path_zone, 0x010u);
  EXPECT_NEAR(b.getd(KEY_RFFREQ), 1000.0, 1e-6);
  // Gain 0 at 1000 MHz: correction 15.90, row 16: attenuation step 21, VGA 26.
  EXPECT_EQ(m.attn, 84u);
  EXPECT_EQ(m.vga, 26u);
  // Set-up left the DAC sync pin on (DACSYNCT 1), the module reset pulse and the internal reference.
  EXPECT_EQ(m.pins, 0x2000u);
  EXPECT_EQ(m.control, (std::vector<uint32_t>{5, 0}));
  EXPECT_EQ(m.ref_a, 4u);
  EXPECT_EQ(m.ref_b, 0u);
  EXPECT_EQ(m.ref_pulse, (std::vector<uint32_t>{5, 1}));
  EXPECT_FALSE(b.said("Warn")) << b.out;
  EXPECT_FALSE(b.said("WARNING")) << b.out;
  EXPECT_FALSE(b.said("Err: ")) << b.out;
}

// The DAC pin sequence of the start-up, the pin word after each command.
TEST(Belmir, DacPinSequence) {
  Belmir b("DACCLKINV=1");
  ASSERT_EQ(b.port(100 * kMHz), 1) << b.out;
  // All off, 0x2, 0x1, 0x100, 0x200 on, all off, clock inversion and sync on,
  // then 0x100 and 0x200 off again.
  const std::vector<uint32_t> want = {0x0000, 0x0002, 0x0003, 0x0103, 0x0303, 0x0000, 0x1000, 0x3000, 0x3000, 0x3000};
  EXPECT_EQ(b.model->pin_log, want);
}

// The synthesizer at 3 GHz: channel divider, VCO 6 GHz, N = 18.75.
TEST(Belmir, SynthesizerAtThreeGigahertz) {
  Belmir b("DACRATE=3000");
  ASSERT_EQ(b.port(125 * kMHz), 1) << b.out;
  auto& m = *b.model;
  const std::pair<int, uint32_t> want[] = {{38, 0x24}, {44, 0xB},    {45, 0x71B0}, {31, 0x601}, {35, 0x21B},
                                           {47, 0xC0}, {34, 0xC3F0}, {36, 0x11},   {48, 0x3FC}, {64, 0xAF}};
  for (auto [r, v] : want) EXPECT_EQ(reg(m.lmx, r), v) << r;
  // Register 31 keeps the divider after the zone's mixing bits.
  EXPECT_DOUBLE_EQ(m.dac_rate(), 3e9);
  EXPECT_TRUE(m.dac_clock_locked());
  EXPECT_FALSE(b.said("WARNING")) << b.out;
}

// Register order of the synthesizer load: the table order.
TEST(Belmir, SynthesizerLoadOrder) {
  Belmir b;
  ASSERT_EQ(b.port(100 * kMHz), 1) << b.out;
  const int order[] = {64, 62, 61, 59, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31,
                       30, 29, 28, 25, 24, 23, 22, 20, 19, 14, 13, 12, 11, 10, 9,  8,  7,  4,  2,  1,  0};
  const auto& log = b.model->lmx_log;
  ASSERT_GE(log.size(), 43u);
  for (size_t i = 0; i < 43; ++i) EXPECT_EQ(log[i].first, order[i]) << i;
  // Then the zone's mixing bits: 46 and 31.
  ASSERT_EQ(log.size(), 45u);
  EXPECT_EQ(log[43], (std::pair<int, uint32_t>{46, 0x04A1}));
  EXPECT_EQ(log[44], (std::pair<int, uint32_t>{31, 0x0401}));
}

// DACRATE beyond the synthesizer's range is limited before planning, with
// one warning; plan, clock and state use the one rate.
TEST(Belmir, DacRateLimitedBeforePlanning) {
  auto check = [](const char* items, int rate, const char* warning, double dac) {
    Belmir b(items);
    ASSERT_EQ(b.port(rate), 1) << b.out;
    EXPECT_EQ(b.count(warning), 1u) << b.out;
    EXPECT_DOUBLE_EQ(b.getd(KEY_RFBW) * 1e6, dac) << items;
    EXPECT_DOUBLE_EQ(b.model->dac_rate(), dac) << items;
  };
  check("DACRATE=6000", 200 * kMHz, "WARNING: 6000 Msps is an Invalid DAC Rate, Maximum DAC Rate is 4960 Msps\n",
        4.96e9);
  check("DACRATE=1000", 100 * kMHz, "WARNING: 1000 Msps is an Invalid DAC Rate, Minimum DAC Rate is 1775 Msps\n",
        1.775e9);
  // 1775 MHz: the channel divider with a VCO at 3.55 GHz.
  Belmir b("DACRATE=1000");
  ASSERT_EQ(b.port(100 * kMHz), 1);
  EXPECT_DOUBLE_EQ(b.model->vco(), 3.55e9);
}

// Without QDRX a rate above 225 Msps becomes 240 Msps.
TEST(Belmir, FastRateWithoutQdrx) {
  Belmir b;
  ASSERT_EQ(b.port(300 * kMHz), 1) << b.out;
  EXPECT_TRUE(b.said("WARNING: For Rates > 225.000000 MSPS, Enable Flag QDRX.  Setting Rate to 240.000000 MSPS\n"))
      << b.out;
}

// The polyphase filter by FPGA interpolation: N = 1 is the unit impulse
// at tap 10; the words go through the window on a series-5 card and are
// buffered on a card of type 7.
TEST(Belmir, UnitImpulseFilterWords) {
  for (int type : {6, 7}) {
    Belmir b("", iomtest::CardDesc::of_type(type, 2));
    ASSERT_EQ(b.port(200 * kMHz), 1) << b.out;
    const auto& words = type == 7 ? b.part(15).stream : b.model->poly;
    ASSERT_EQ(words.size(), 22u) << type;
    for (uint32_t i = 0; i < 22; ++i) EXPECT_EQ(words[i], i == 10 ? 0x29000000u : i << 26) << type << " " << i;
    if (type == 7) {
      EXPECT_EQ(b.part(15).stream_addr, 0x200Eu);
      EXPECT_TRUE(b.model->poly.empty());
    }
    // Register 10 := 16, control 0, register 0 := 1 before the words.
    EXPECT_EQ(reg(b.part(15).regs, 10), 16u);
    EXPECT_EQ(reg(b.part(15).regs, 0) & 0xFF, 1u);
  }
}

// HBINT picks another filter; one without a filter is refused and the
// plan's interpolation kept.
TEST(Belmir, HbintOverride) {
  struct Case {
    const char* items;
    size_t words;
    bool refused;
  };
  for (const Case& c : {Case{"HBINT=4", 88, false}, Case{"HBINT=7", 44, true}, Case{"", 44, false}}) {
    Belmir b(c.items);
    ASSERT_EQ(b.port(100 * kMHz), 1) << b.out;
    EXPECT_EQ(b.model->poly.size(), c.words) << c.items;
    EXPECT_EQ(b.said("HBINT=7 has no interpolator filter, keeping 2"), c.refused) << b.out;
  }
}

// Nyquist zones through RFFREQ at a DAC rate of 4.8 GHz.
TEST(Belmir, ZonesAndSpectralInversion) {
  struct Case {
    const char* items;
    double mhz;
    uint32_t path; // parts 4, 5, 7 as nibbles
    uint32_t fcw;
    uint32_t inv; // register 0x51 bit 1
    uint32_t lmx46, lmx31;
  };
  const Case cases[] = {
      {"", 1500, 0x010, 0xA0000000u, 0, 0x04A1, 0x0401},
      {"", 3000, 0x101, 0xC0000000u, 2, 0x0421, 0x0001}, // |4800 - 3000| = 1800, upper half
      {"", 5000, 0x101, 0x15555555u, 0, 0x0421, 0x0001}, // |4800 - 5000| = 200, lower half
      {"", 8000, 0x103, 0xAAAAAAAAu, 2, 0x0421, 0x0001}, // third zone: |9600 - 8000| = 1600
      {"XCFINV=0", 3000, 0x101, 0xC0000000u, 0, 0x0421, 0x0001},
  };
  for (const Case& c : cases) {
    Belmir b(c.items);
    ASSERT_EQ(b.port(100 * kMHz), 1) << b.out;
    EXPECT_EQ(b.setd(KEY_RFFREQ, c.mhz), 1) << c.mhz;
    auto& m = *b.model;
    EXPECT_EQ((m.path_a << 8) | (m.path_b << 4) | m.path_zone, c.path) << c.mhz;
    EXPECT_EQ(m.fcw(), c.fcw) << c.mhz;
    EXPECT_EQ(m.dac.at(0x51) & 2, c.inv) << c.mhz << c.items;
    EXPECT_EQ(m.lmx.at(46), c.lmx46) << c.mhz;
    EXPECT_EQ(m.lmx.at(31), c.lmx31) << c.mhz;
  }
}

// A frequency whose NCO word does not fit 32 bits (at or above half the DAC
// rate after folding) or that is not a number is refused; the NCO and the
// stored frequency stay.
TEST(Belmir, FrequencyOutsideTheNcoIsRefused) {
  for (double mhz : {2400.0, 12000.0, -10.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    Belmir b;
    ASSERT_EQ(b.port(100 * kMHz), 1) << b.out;
    const auto writes = b.model->dac_log.size();
    EXPECT_EQ(b.setd(KEY_RFFREQ, mhz), -1) << mhz;
    EXPECT_TRUE(b.said("belmir_setfreq: ")) << mhz << b.out;
    EXPECT_EQ(b.model->dac_log.size(), writes) << mhz;
    EXPECT_EQ(b.model->fcw(), 0x6AAAAAAAu) << mhz;
    EXPECT_NEAR(b.getd(KEY_RFFREQ), 1000.0, 1e-6) << mhz;
  }
}

// A set-up whose RFFREQ the NCO cannot reach (2400 MHz is half the 4.8 GHz
// DAC rate of the 100 Msps plan) fails with the refusal: the output path is
// not switched, no NCO word is written, and no gain is worked out for it
// (the VGA and attenuator stay as they were, untouched by the set-up).
TEST(Belmir, SetUpWithARefusedFrequencyFails) {
  Belmir b("RFFREQ=2400");
  EXPECT_EQ(b.port(100 * kMHz), -1) << b.out;
  EXPECT_TRUE(b.said("belmir_setfreq: 2400.000000 MHz cannot be reached")) << b.out;
  EXPECT_TRUE(b.said("belmir_setup: RFFREQ=2400.000000 MHz refused on port 1")) << b.out;
  auto& m = *b.model;
  EXPECT_TRUE(m.dac.count(0x100)); // the set-up came as far as the DAC
  EXPECT_FALSE(m.dac.count(2));    // no NCO word
  EXPECT_EQ(m.fcw(), 0u);
  EXPECT_TRUE(b.part(4).log.empty());
  EXPECT_TRUE(b.part(3).log.empty()); // no VGA setting
  EXPECT_TRUE(b.part(6).log.empty()); // no attenuator setting
}

// Gain rows: 0 dB at 1500 MHz is row 18 (correction 6.75 + 11.25):
// attenuator 4 x 19, VGA 26; 70 dB is row 88, limited to 63.
TEST(Belmir, NormalisedGain) {
  struct Case {
    const char* items;
    int gain;
    uint32_t attn, vga;
    bool warn;
  };
  const Case cases[] = {
      {"RFFREQ=1500", 0, 76, 26, false},
      {"RFFREQ=1500", 70, 0, 0, true},
      {"RFFREQ=1500", -30, 124, 32, false}, // row 0
      {"RFFREQ=1500", 20, 0, 25, false},    // row 38: step 0, VGA 63 - 38
      {"RFFREQ=1500,BELMIRATTN=9,BELMIRVGA=11", 0, 9, 11, false},
  };
  for (const Case& c : cases) {
    Belmir b(c.items);
    ASSERT_EQ(b.port(100 * kMHz), 1) << b.out;
    EXPECT_EQ(b.setl(KEY_RFGAIN, c.gain), 1);
    EXPECT_EQ(b.model->attn, c.attn) << c.gain << c.items;
    EXPECT_EQ(b.model->vga, c.vga) << c.gain << c.items;
    EXPECT_EQ(b.said("WARNING: Maximum Normalized Gain Reached"), c.warn) << b.out;
    EXPECT_EQ(b.getl(KEY_RFGAIN), c.gain);
  }
}

TEST(Belmir, AttenuationAndModuleGainKeys) {
  Belmir b("RFFREQ=1500");
  ASSERT_EQ(b.port(100 * kMHz), 1) << b.out;
  b.setl(KEY_RFATTN, 33);
  EXPECT_EQ(b.model->attn, 33u);
  EXPECT_EQ(b.getl(KEY_RFATTN), 33);
  b.setl(KEY_MGAIN, 17);
  EXPECT_EQ(b.model->vga, 17u);
  EXPECT_EQ(b.getl(KEY_MGAIN), 17);
  // Values beyond the byte are limited before they become the setting.
  b.setl(KEY_RFATTN, 100000);
  EXPECT_EQ(b.model->attn, 255u);
  b.setl(KEY_RFATTN, -5);
  EXPECT_EQ(b.model->attn, 0u);
  // GAIN is the normalised gain.
  b.setl(KEY_GAIN, 0);
  EXPECT_EQ(b.model->attn, 76u);
}

// The oscillator trim key: a value in -1.0 to 1.0 is written as the 12-bit
// code (v + 1) x 2047.5 above 0x300000 (0.5: 3071 = 0xBFF; -1: 0); one
// outside it, or no number, is refused with its message: the key's -1 and
// nothing written.
TEST(Belmir, TrimKeyFailsWhenRefused) {
  Belmir b("RFFREQ=1500");
  ASSERT_EQ(b.port(100 * kMHz), 1) << b.out;
  const struct Case {
    double v;
    int result;
    uint32_t word; // 0: nothing written
  } cases[] = {
      {0.5, 1, 0x30BFF0u},
      {-1.0, 1, 0x300000u},
      {1.5, -1, 0},
      {-1.01, -1, 0},
      {std::numeric_limits<double>::quiet_NaN(), -1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.v);
    b.out.clear();
    const qor::sim::ModRegs& regs = b.m.iom->modregs[0];
    const size_t before = regs.log.size();
    EXPECT_EQ(b.setd(KEY_TCXO, k.v), k.result) << b.out;
    if (k.word != 0) {
      ASSERT_EQ(regs.log.size(), before + 1);
      EXPECT_EQ(regs.log.back().reg, 0x60000000u);
      EXPECT_EQ(regs.log.back().value, k.word);
    } else {
      EXPECT_EQ(regs.log.size(), before);
      EXPECT_TRUE(b.said("ERR: Valid VCTCXO Range {-1.0, 1.0} ")) << b.out;
      EXPECT_TRUE(b.said("out of range!\n")) << b.out;
    }
  }
}

// Output delay: n = offset x FPGA rate; less 129 and the filter's
// correction (12 for F 2), plus a second of samples without MTGO 2.
TEST(Belmir, OutputDelay) {
  // Flags, offset (ns), the delay register.
  const std::tuple<const char*, double, uint32_t> cases[] = {
      {"", 1000, 200000059u},            // 200 - 129 - 12 + 200000000
      {"MTGO=2", 1000, 59u},             //
      {"MTGO=2", -1000, uint32_t(-341)}, // -200 - 141
      {"AWGOUTDEL=5", 1000, 10u},        // 5 x F
      {"MTGO=2", -1000000000, 0u},       // no offset
      // Offsets of seconds: n = 5 s x 200 MHz = 1000000000, less 141.
      {"MTGO=2", 5e9, 999999859u},               //
      {"", 5e9, 1199999859u},                    // plus 200000000
      {"MTGO=2", 10e9, 1999999859u},             // n = 2000000000
      {"MTGO=2", -5e9, uint32_t(-1000000141)},   //
      {"MTGO=2", 1e12, 0x7FFFFFFFu},             // n = 2e11: the register's limit
      {"MTGO=2", -1e12, 0x80000000u},            //
      {"MTGO=2", std::numeric_limits<double>::infinity(), 0x7FFFFFFFu},
      {"QDRX=1,MTGO=2", 1000, 168u},     // QDRX at 250 Msps (set below): 250 - 82
  };
  for (const auto& [items, ns, delay] : cases) {
    Belmir b(items);
    const bool qdrx = std::string(items).find("QDRX") != std::string::npos;
    ASSERT_EQ(b.port(qdrx ? 250 * kMHz : 100 * kMHz), 1) << b.out;
    EXPECT_EQ(b.setd(KEY_MTOFF, ns), 1);
    EXPECT_EQ(b.model->delay, delay) << items << " " << ns;
  }
}

TEST(Belmir, OutputDelayOfTheSetUpAndRefusal) {
  Belmir b("MTGOOFF=1000,MTGO=2");
  ASSERT_EQ(b.port(100 * kMHz), 1) << b.out;
  EXPECT_EQ(b.model->delay, 59u);
  EXPECT_DOUBLE_EQ(b.getd(KEY_MTOFF), 1000.0);
  b.setd(KEY_MTOFF, std::nan(""));
  EXPECT_TRUE(b.said("belmir_setmtoff: offset is not a number")) << b.out;
  EXPECT_EQ(b.model->delay, 59u);
}

// RFOPTS: nothing without ENABLE; the mute pin follows MUTE when it changes.
TEST(Belmir, OptionsDriveTheMutePin) {
  Belmir b;
  ASSERT_EQ(b.port(100 * kMHz), 1) << b.out;
  auto& m = *b.model;
  const size_t pins = m.pin_log.size();
  b.setl(KEY_RFOPTS, 0x200); // no ENABLE
  EXPECT_EQ(m.pin_log.size(), pins);
  EXPECT_EQ(b.m.mod(1).part(2).log.size() > 0, true);
  b.setl(KEY_RFOPTS, 0x201);
  ASSERT_EQ(m.pin_log.size(), pins + 1);
  EXPECT_EQ(m.pins, 0x2002u);
  EXPECT_EQ(m.dac.at(0) & 4, 4u);
  b.setl(KEY_RFOPTS, 0x203); // MUTE unchanged: no pin command
  EXPECT_EQ(m.pin_log.size(), pins + 1);
  b.setl(KEY_RFOPTS, 0x1);
  EXPECT_EQ(m.pins, 0x2000u);
  EXPECT_EQ(m.dac.at(0) & 4, 0u);
}

TEST(Belmir, OptionsWithoutEnableKeepTheStoredWord) {
  Belmir b("RFOPTS=0x201");
  ASSERT_EQ(b.port(100 * kMHz), 1) << b.out;
  const size_t pins = b.model->pin_log.size();
  b.setl(KEY_RFOPTS, 0x0);
  EXPECT_EQ(b.model->pin_log.size(), pins);
  // The enable follows the stored word's MUTE.
  qor::test::captured([&] { qub_enable_module(b.p(), 1, 1); });
  EXPECT_EQ(b.model->pins & 2, 2u);
}

// The reference lock: a warning when the status bit 0 is clear, and the
// clock status nibble of the status word.
TEST(Belmir, ReferenceLockAndClockStatus) {
  struct Case {
    const char* items;
    bool cabled, ref_fault;
    std::optional<uint32_t> stuck;
    const char* warning;
    int nibble;
  };
  const Case cases[] = {
      {"", true, false, std::nullopt, nullptr, 0},
      {"PREFX=1", true, false, std::nullopt, nullptr, 0},
      {"PREFX=1", false, false, std::nullopt, "Warn: Failed lock to external 10MHz reference on port=1\n", 1},
      {"", true, true, std::nullopt, "Warn: Failed lock to internal 10MHz reference on port=1\n", 0},
      {"", true, false, 1u, nullptr, 2},
      {"PREFX=1", true, false, 0u, "Warn: Failed lock to external 10MHz reference on port=1\n", 3},
  };
  for (const Case& c : cases) {
    Belmir b(c.items);
    b.model->external_ref = c.cabled;
    b.model->ref_unlocked = c.ref_fault;
    b.model->stuck_status = c.stuck;
    ASSERT_EQ(b.port(100 * kMHz), 1) << b.out;
    EXPECT_EQ(b.said("Warn: Failed lock"), c.warning != nullptr) << b.out;
    if (c.warning) {
      EXPECT_TRUE(b.said(c.warning)) << b.out;
    }
    const int32_t w = status_flags(b.p());
    EXPECT_EQ((w >> (qor::hw::kStatusSiteShift)) & 0xF, c.nibble) << c.items;
  }
}

// Readings: detector, temperature, level meter, time offset. Each is a
// register request (operation 3) of its part: the parts' status words,
// which a status request (operation 1) would give, differ from them.
TEST(Belmir, Readings) {
  Belmir b("RFFREQ=1500");
  ASSERT_EQ(b.port(100 * kMHz), 1) << b.out;
  auto& m = *b.model;
  b.part(8).status = 0x07770000u;
  b.part(17).status = 99;
  b.part(20).status = 1;
  // 1000 x 0.045890063 - 65.3691 - 76 / 4 = -38.48.
  m.detector = 1000;
  EXPECT_EQ(b.getl(KEY_RFPWR), -38);
  m.temperature = 80;
  EXPECT_DOUBLE_EQ(b.getd(KEY_TEMP), 60.0); // (80 - 50) / 3 + 50
  m.temperature = 44;
  EXPECT_DOUBLE_EQ(b.getd(KEY_TEMP), 44.0);
  // The level meter set up with 9, 15, 5; 16384 of 32768 reads -6 dBFS.
  EXPECT_EQ(reg(b.part(20).regs, 1), 9u);
  EXPECT_EQ(reg(b.part(20).regs, 2), 15u);
  EXPECT_EQ(reg(b.part(20).regs, 3), 5u);
  m.level = 16384;
  EXPECT_EQ(b.getl(KEY_ADLM), -6);
  // The last command of each part: a request of register 0, 1 and 0.
  using Cmd = qor::sim::ModPart::Cmd;
  EXPECT_EQ(b.part(8).log.back(), (Cmd{3, 0, 0, 0xFFFFFFFFu, 0}));
  EXPECT_EQ(b.part(17).log.back(), (Cmd{3, 1, 0, 0xFFFFFFFFu, 0}));
  EXPECT_EQ(b.part(20).log.back(), (Cmd{3, 0, 0, 0xFFFFFFFFu, 0}));
}

// The simulated module answers a status request and a register request of
// the same part differently: the reading of the detector, the temperature
// and the level meter is the register, the status word is the part's own.
TEST(Belmir, StatusAndRegisterRequestsDiffer) {
  Belmir b;
  ASSERT_EQ(b.port(100 * kMHz), 1) << b.out;
  b.model->detector = 0x123;
  b.model->temperature = 45;
  b.model->level = 1000;
  struct Case {
    int part, arg;
    uint32_t reg, status;
  };
  const Case cases[] = {{8, 0, 0x01230000u, 0x55u}, {17, 1, 45u, 0x66u}, {20, 0, 1000u, 0x77u}};
  for (const Case& c : cases) {
    b.part(c.part).status = c.status;
    iom_prt_cmd(b.p(), 1, c.part, 3, c.arg, 0, -1);
    EXPECT_EQ(uint32_t(iom_prt_std(b.p(), 1, c.part)), c.reg) << c.part;
    iom_prt_cmd(b.p(), 1, c.part, 1, c.arg, 0, -1);
    EXPECT_EQ(uint32_t(iom_prt_std(b.p(), 1, c.part)), c.status) << c.part;
  }
  // The clock status is part 18's status request of argument 1 (reference
  // and DAC clock locked: 3); its register 1 holds nothing written.
  iom_prt_cmd(b.p(), 1, 18, 1, 1, 0, -1);
  EXPECT_EQ(iom_prt_std(b.p(), 1, 18), 3);
  iom_prt_cmd(b.p(), 1, 18, 3, 1, 0, -1);
  EXPECT_EQ(iom_prt_std(b.p(), 1, 18), 0);
}

TEST(Belmir, TimeOffset) {
  Belmir b;
  ASSERT_EQ(b.port(100 * kMHz), 1) << b.out;
  auto set_word = [&](uint32_t w) {
    std::lock_guard lk(b.m.c.card->mutex());
    b.m.mod(1).regs[0x5F00] = w;
  };
  for (uint32_t w : {0x2710FFFFu, 0x00001234u, 0u}) {
    set_word(w);
    EXPECT_EQ(b.getd(KEY_NTPOFF), -1.0) << std::hex << w;
  }
  // Upper half 40000, lower 10000: the host time less a quarter second, modulo 1.
  set_word(0x9C402710u);
  const double before = qub_time();
  const double got = b.getd(KEY_NTPOFF);
  double want = std::fmod(before - 0.25, 1.0);
  if (want > 0.5) want -= 1;
  EXPECT_NEAR(got, want, 0.01); // the exchange takes some virtual time
  EXPECT_GT(got, -0.5);
  EXPECT_LE(got, 0.5);
}

// QDRX: the wide plan (F 1), no interpolator filter, the system word's
// QDRX bit, and port 1's byte writes at 0xF10.
TEST(Belmir, QdrxPort) {
  Belmir b("QDRX=3");
  ASSERT_EQ(b.port(250 * kMHz), 1) << b.out;
  EXPECT_TRUE(b.model->poly.empty());
  EXPECT_EQ(b.m.mod(1).word(0xFD000004u) & 0x4000, 0x4000u); // the state's system word
  EXPECT_DOUBLE_EQ(b.model->dac_rate(), 4e9);                // 16 x 250 MHz
  std::vector<uint32_t> f10;
  for (auto [a, v] : b.m.mod(1).writes)
    if (a == 0xF10) f10.push_back(v);
  EXPECT_EQ(f10, (std::vector<uint32_t>{0xA1, 0xA7, 0x10}));
}

TEST(Belmir, SystemWordFromFlags) {
  Belmir b("RSEL=1,TSEL=1,MTGO=2,TSS=5,CALEN=1,TLRS=1,AWGTONE=1");
  ASSERT_EQ(b.port(100 * kMHz), 1) << b.out;
  // 0x1 | 0x2 | 0x8 | 0x50 | 0x100 | 0x200 | 0x2000 | 0x8000; the part takes its low byte.
  EXPECT_EQ(b.m.mod(1).word(0xFD000004u), 0xA35Bu);
  EXPECT_EQ(b.model->sysword, 0x5Bu);
}

// Both sites of port 3 through one port set-up each.
TEST(Belmir, BothSites) {
  Belmir b("", iomtest::series5(), true);
  ASSERT_GT(b.port(100 * kMHz, 1), 0) << b.out;
  ASSERT_GT(b.port(100 * kMHz, 2), 0) << b.out;
  EXPECT_DOUBLE_EQ(b.model->dac_rate(), 4.8e9);
  EXPECT_DOUBLE_EQ(b.model2->dac_rate(), 4.8e9);
  EXPECT_EQ(b.model2->fcw(), 0x6AAAAAAAu);
}

// Keys on a module that was never set up (no state block): each fails
// with a message; no part command, nothing read.
TEST(Belmir, KeysWithoutStateBlock) {
  Belmir b;
  for (int key : {KEY_RFFREQ, KEY_MTOFF}) EXPECT_EQ(b.setd(key, 100.0), -1) << key;
  for (int key : {KEY_RFGAIN, KEY_GAIN, KEY_RFATTN, KEY_MGAIN, KEY_RFOPTS}) EXPECT_EQ(b.setl(key, 0x201), -1) << key;
  EXPECT_EQ(b.count("No belmir state block on port=1 for key="), 7u) << b.out;
  for (auto& [n, pt] : b.m.mod(1).parts) EXPECT_TRUE(pt.log.empty()) << n;
  EXPECT_EQ(b.getl(KEY_ADLM), -1);
  EXPECT_EQ(b.getl(KEY_RFPWR), -1);
  EXPECT_EQ(b.getd(KEY_MTOFF), -1.0);
}

// The set-up's queued part commands in order (parts, repeats folded):
// system word; output delay and interpolator; reference selection and
// pulse; synthesizer; DAC pins and registers; output path, mixing bits,
// NCO, gain; DAC registers; VGA and attenuator, gain; level meter; the
// clock status request. The module pulses (part 0) go directly.
TEST(Belmir, SetUpOrder) {
  Belmir b;
  ASSERT_EQ(b.port(100 * kMHz), 1) << b.out;
  std::vector<int> parts;
  for (const auto& block : b.m.mod(1).blocks)
    for (size_t i = 0; i < block.size(); ++i) {
      const uint32_t w = block[i];
      if ((w & 0xF) != 0xB) continue; // the set-up queues only part commands and delays
      i += 2;
      const int part = int(w >> 24);
      if (parts.empty() || parts.back() != part) parts.push_back(part);
    }
  const std::vector<int> want = {18, 13, 15, 9, 10, 11, 12, 2, 4, 5, 7, 12, 2, 6, 3, 2, 3, 6, 3, 20, 18};
  EXPECT_EQ(parts, want);
  EXPECT_EQ(b.model->control, (std::vector<uint32_t>{5, 0}));
  EXPECT_TRUE(b.part(0).log.size() == 2 && b.part(0).log[0].high == 5) << "direct, the value in the high field";
}

} // namespace
