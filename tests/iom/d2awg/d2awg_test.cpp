// The waveform DAC modules (D2AWG revisions 1, 2, 4) through the library's
// own calls: a card opened with the module in its configuration string,
// its module port set up, its keys and enables; what the simulated module
// holds afterwards (register writes, shadow words, AD9957 and Si5326).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "iom/d2awg/d2awg.h"
#include "platform/sim/iom/d2awg/awg.h"
#include "platform/sim/iom/modsim.h"
#include "qub.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using qor::sim::CardDesc;
using qor::sim::D2awg;
using qor::test::captured;

constexpr uint32_t kPulse = 0xE0000000u, kReset = 0x10000000u, kFormat = 0x20000000u, kAttn = 0x30000000u,
                   kAdPort = 0x40000000u, kAdCtl = 0x50000000u, kTrim = 0x60000000u, kSi = 0x70000000u,
                   kEnable2 = 0xB0000000u, kOutDel = 0xC0000000u, kDup = 0xD0000000u, kSh = 0x90000000u;

struct AwgCard {
  explicit AwgCard(const std::string& items = "", int type = 6, int rev = 2)
      : c(desc(type), qor::test::Opening{.items = "IOM1=D2AWG" + std::to_string(rev) + ",IOM2=NONE" +
                                                  (items.empty() ? "" : "," + items)}),
        a(c.card->modules_ptr()->d2awg[0]) {}
  static CardDesc desc(int type) {
    CardDesc d = CardDesc::of_type(type);
    d.modules[0].model = qor::sim::ModuleModel::D2awg;
    return d;
  }
  QUBSTRUCT* p() { return &c.h; }
  // The module port's set-up of an output.
  int port(int bits, int rate) {
    return run([&] { return qub_ioport(p(), 3, 1, -1, 1, bits, rate, 0.0, 0, 0, 0); });
  }
  template <class F> int run(F&& f) {
    if (a) a->writes.clear();
    int r = 0;
    out = captured([&] { r = f(); });
    return r;
  }
  // The AD9957 write of register r last taken.
  const D2awg::ChipWrite* taken(int r) const {
    const D2awg::ChipWrite* w = nullptr;
    for (const auto& k : a->ad_taken)
      if (k.index == r) w = &k;
    return w;
  }
  qor::test::OpenedCard c;
  std::shared_ptr<D2awg> a;
  std::string out;
};

uint64_t hilo(uint32_t hi, uint32_t lo) { return uint64_t(hi) << 32 | lo; }

// QDUC at 100 MHz: 10^9 / 10^8 = 10, down to a multiple of 4: i = 8, a
// system clock of 800 MHz; the centre frequency rate / 4 = 25 MHz is
// 1/32 of it: FTW 2^27.
TEST(D2awg, QducSetUpAt100MHz) {
  AwgCard m;
  ASSERT_TRUE(m.a);
  EXPECT_GE(m.port(-16, 100000000), 0) << m.out;
  D2awg& a = *m.a;
  const std::map<int, uint32_t> shadow_want = {{0xFD, 8}, {0xF8, 800000000},  {0xFC, 25000000},
                                               {0xFB, 0}, {0x1C, 0x08000000}, {0x1D, 0x08800000}};
  for (const auto& [i, v] : shadow_want) EXPECT_EQ(a.shadow[size_t(i)], v) << i;
  // The words on the port: count, index, then the shifted value's bytes
  // by plain right shifts.
  const auto* w = m.taken(14);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->bits, 64);
  EXPECT_EQ(w->words, (std::vector<uint32_t>{0x08, 0x0880, 0x088000, 0x08800000, 0x08, 0x0800, 0x080000, 0x08000000}));
  const auto* w0 = m.taken(0);
  ASSERT_NE(w0, nullptr);
  EXPECT_EQ(w0->words, (std::vector<uint32_t>{0x00, 0x0020, 0x002020, 0x00202000, 0, 0, 0, 0}));
  // Registers 0-3 and the eight profiles, committed once.
  EXPECT_EQ(a.ad_begins, 1);
  EXPECT_EQ(a.ad_commits, 1);
  std::map<int, uint64_t> want = {
      {0, 0x00202000}, {1, 0x820}, {2, 0x1F3FC000}, {3, 0xFF}, {14, hilo(0x08800000, 0x08000000)}};
  for (int r = 15; r <= 21; ++r) want[r] = 0;
  EXPECT_EQ(a.ad9957, want);
  // Module clock: the Si5326's fixed words, 16-bit samples in the format.
  EXPECT_EQ(a.si5326->words(), (std::vector<uint32_t>{0x8880, 0x8800, 0x157C, 0x0305, 0x0016}));
  // The order up to the attenuator: pulse, shadow words of the plan, the
  // enables off, reset 0 then 1, delay, duplication, format, trim, attenuation.
  std::vector<std::pair<uint32_t, uint32_t>> head;
  for (const auto& k : a.writes) {
    head.emplace_back(k.addr, k.value);
    if (k.addr == kAttn) break;
  }
  EXPECT_EQ(head, (std::vector<std::pair<uint32_t, uint32_t>>{{kPulse, 1},
                                                              {kPulse, 0},
                                                              {kSh + 0xFD, 8},
                                                              {kSh + 0xFC, 25000000},
                                                              {kSh + 0xFB, 0},
                                                              {kSh + 0xF8, 800000000},
                                                              {kEnable2, 0},
                                                              {0, 0},
                                                              {kReset, 0},
                                                              {kReset, 1},
                                                              {kOutDel, 0},
                                                              {kDup, 0},
                                                              {kFormat, 3},
                                                              {kSh + 0xFF, 0},
                                                              {kTrim, 0x30A8F0},
                                                              {kSh + 0xFE, 0},
                                                              {kAttn, 0}}));
}

// Rates, modes and flags: interpolation, system clock, the images.
TEST(D2awg, InterpolationAndImages) {
  struct Case {
    const char* items;
    int bits, rate;
    uint32_t interp, g, reg0, reg1, ftw, prof_hi, format, dup;
  };
  const Case cases[] = {
      // DAC at 250 MHz: 10^9 / 2.5 10^8 = 4, g = 1 GHz; centre 62.5 MHz = g / 16.
      {"", 16, 250000000, 4, 1000000000, 0x02202000, 0x820, 0x10000000, 0x04800000, 3, 0},
      // QDUC at 120 MHz: i 8 makes 960 MHz, in the gap: i 4, g 480 MHz; 30 MHz = g / 16.
      {"", -16, 120000000, 4, 480000000, 0x00202000, 0x820, 0x10000000, 0x04800000, 3, 0},
      // QDUC at 50 MHz: 20 -> i 20, g 1 GHz; at most 55 MHz: 0xC20; 8-bit samples.
      {"", -8, 50000000, 20, 1000000000, 0x00202000, 0xC20, 0x03333333, 0x14800000, 1, 0},
      // DAC at 100 MHz, duplication 2: 200 MHz, i 4 (10^9/2 10^8 = 5), g 800 MHz, 50 MHz = g / 16.
      {"AWGDACDUP=2", 16, 100000000, 4, 800000000, 0x02202000, 0x820, 0x10000000, 0x04800000, 3, 1},
      // Interpolation given; inverted clock; spectral inversion and CCI bypass; MTGO.
      {"AWGINTERP=4,AWGCLKINV,SPECINV,CCIBYPASS,MTGO", 16, 100000000, 4, 400000000, 0x02202000, 0xC20 ^ 0x400,
       0x10000000, 0x07800000, 0x13, 0},
      // RFFREQ 100 MHz on 800 MHz: 2^29.
      {"RFFREQ=100", -16, 100000000, 8, 800000000, 0x00202000, 0x820, 0x20000000, 0x08800000, 3, 0},
      // Interpolation 0 in DAC mode: g = 4 x rate, i 1.
      {"AWGINTERP=0", 16, 25000000, 1, 100000000, 0x02202000, 0xC20, 0x10000000, 0x01800000, 3, 0},
  };
  for (const auto& k : cases) {
    AwgCard m(k.items);
    EXPECT_EQ(m.run([&] { return qub_setup_d2awg(m.p(), 1, 1, k.bits, k.rate, 0, 0); }), 0) << k.items << m.out;
    D2awg& a = *m.a;
    EXPECT_EQ(a.shadow[0xFD], k.interp) << k.items << " " << k.rate;
    EXPECT_EQ(a.shadow[0xF8], k.g) << k.items << " " << k.rate;
    EXPECT_EQ(a.ad9957[0], k.reg0) << k.items << " " << k.rate;
    EXPECT_EQ(a.ad9957[1], k.reg1) << k.items << " " << k.rate;
    EXPECT_EQ(a.ad9957[14], hilo(k.prof_hi, k.ftw)) << k.items << " " << k.rate;
    EXPECT_EQ(a.values(kFormat), std::vector<uint32_t>{k.format}) << k.items;
    EXPECT_EQ(a.values(kDup), std::vector<uint32_t>{k.dup}) << k.items;
  }
}

// Every limit is checked before the module is touched beyond the pulse.
TEST(D2awg, LimitsRefusedBeforeTheModuleIsTouched) {
  struct Case {
    const char* items;
    int bits, rate;
    const char* text;
  };
  const Case cases[] = {
      {"", 16, 250000001, "Err: DAC Mode Max Sample Rate = 250 MHz\nChange Clock Rate\n"},
      {"", -16, 125000001, "Err: QDUC Mode Max Sample Rate = 125 MHz\nChange Clock Rate\n"},
      {"", 12, 10000000, "ERR: Interpolating DAC Mode Requires 8 or 16 Bit Data\nChange Data Sample Size\n"},
      {"", -32, 10000000,
       "ERR: Quadrature Modulator Mode Requires Complex 8 or 16 Bit Data\nChange Data Sample Size\n"},
      {"AWGOUTDEL=268000001", 16, 10000000, "ERR: Max Value For AWGOUTDEL is 268000000\n"},
      {"AWGDACDUP=257", 16, 10000000, "ERR: AWGDACDUP valid value range 2 to 256\n"},
      {"AWGINTERP=6", 16, 10000000, "ERR: Interpolation Value AWGINTERP Must Be A Multiple Of 4\n"},
      {"AWGINTERP=4", -16, 10000000, "ERR: Invalid rate 60.0MHz < (Fsysclk = 40000000) < 1000.0MHz \n"},
      {"", 16, 0, "ERR: Invalid rate 60.0MHz < (Fsysclk = 0) < 1000.0MHz \n"},
      {"AWGINTERP=8", -16, 120000000,
       "ERR: System Clock Rate After Interpolation Falls In Range Of 940 to 970 MHz\n"
       "ERR: This Range Of Frequencies Cannot Be Synthesized\n"
       "ERR: Choose Different Rate Or Interpolation Factor\n"},
      // QDUC at 240 MHz... not allowed; DAC 240 MHz: i 4, 960 MHz, i < 5.
      {"", 16, 240000000,
       "ERR: System Clock Rate After Interpolation Falls In Range Of 940 to 970 MHz\n"
       "ERR: This Range Of Frequencies Cannot Be Synthesized\n"
       "ERR: Choose Different Rate Or Interpolation Factor\n"},
      // A centre frequency the 32-bit word cannot hold.
      {"RFFREQ=900", -16, 100000000,
       "ERR: Center Frequency 900000000.000000 Hz Must Lie Below The System Clock 800000000 Hz\n"},
  };
  for (const auto& k : cases) {
    AwgCard m(k.items);
    EXPECT_EQ(m.run([&] { return qub_setup_d2awg(m.p(), 1, 1, k.bits, k.rate, 0, 0); }), -1) << k.items;
    EXPECT_EQ(m.out, k.text) << k.items << " " << k.rate;
    EXPECT_EQ(m.a->addresses(), (std::vector<uint32_t>{kPulse, kPulse})) << k.items << " " << k.rate;
  }
}

// A trim outside +/- 2.5 ppm fails after the enable, format and delay
// registers were written; nothing of the trim, clock or AD9957 is written.
TEST(D2awg, TrimOutOfRangeFailsAfterTheFormat) {
  AwgCard m("XOTENSPPM=26");
  EXPECT_EQ(m.run([&] { return qub_setup_d2awg(m.p(), 1, 1, -16, 100000000, 0, 0); }), -1);
  EXPECT_NE(m.out.find("Err: Maximum PPM Setting Of VCTCXO is +/- 25 Tenths Of PPM\n"
                       "Err: Valid Values Are -25<=ppm<=25 \n"),
            std::string::npos)
      << m.out;
  const auto addrs = m.a->addresses();
  EXPECT_EQ(addrs.back(), kFormat);
  EXPECT_TRUE(m.a->values(kTrim).empty());
  EXPECT_TRUE(m.a->values(kAdCtl).empty());
  EXPECT_TRUE(m.a->values(kSi).empty());
}

// The trim word in single precision: v x 54.0672 + 2703.36 + 0.5, shifted
// by 4, with 0x300000.
TEST(D2awg, TrimWords) {
  struct Case {
    int tenths;
    uint32_t word;
  };
  AwgCard m;
  for (const Case k : {Case{0, 0x30A8F0}, Case{25, 0x30FD70}, Case{-25, 0x305480}, Case{10, 0x30CAC0}}) {
    EXPECT_EQ(m.run([&] { return d2awg_set_tenthsppm(m.p(), 1, k.tenths); }), 0);
    EXPECT_EQ(m.a->values(kTrim), std::vector<uint32_t>{k.word}) << k.tenths;
    EXPECT_EQ(d2awg_get_tenthsppm(m.p(), 1), k.tenths);
  }
  EXPECT_EQ(m.run([&] { return d2awg_set_tenthsppm(m.p(), 1, -26); }), -1);
  EXPECT_TRUE(m.a->writes.empty());
}

TEST(D2awg, AttenuatorAndLatency) {
  AwgCard m("RFATTN=5");
  ASSERT_EQ(m.run([&] { return qub_setup_d2awg(m.p(), 1, 1, -16, 100000000, 0, 0); }), 0);
  EXPECT_EQ(m.a->values(kAttn), std::vector<uint32_t>{5});
  for (int bad : {32, -1}) {
    EXPECT_EQ(m.run([&] { return d2awg_set_attn(m.p(), 1, bad); }), -1);
    EXPECT_EQ(m.out, "ERR: Valid Attenuation Values 0 to 31, inclusive\nERR: Desired Value " + std::to_string(bad) +
                         " out of range!\n");
    EXPECT_TRUE(m.a->writes.empty());
  }
  EXPECT_EQ(m.run([&] { return d2awg_set_attn(m.p(), 1, 31); }), 0);
  EXPECT_EQ(m.a->shadow[0xFE], 31u);
  EXPECT_EQ(m.a->values(kAttn), std::vector<uint32_t>{31});
  // Module register key 0 is the output latency: the Si5326's register 16.
  m.a->si5326->log.clear();
  EXPECT_EQ(m.run([&] { return qub_setkey_module(m.p(), 1, 0, 0x1F3); }), 0);
  EXPECT_EQ(m.a->shadow[0x40], 0xF3u);
  EXPECT_EQ(m.a->si5326->words(), std::vector<uint32_t>{0x10F3});
  EXPECT_EQ(m.a->values(kSi), (std::vector<uint32_t>{0x1000, 0x40F300}));
}

// The attenuation and trim keys on the port: a value the module refuses
// (attenuation 32, trim outside -1.0 to 1.0 or no number) is the key's -1,
// with the message, and nothing written.
TEST(D2awg, KeysFailWithTheModule) {
  AwgCard m;
  ASSERT_TRUE(m.a);
  const int ch = m.port(-16, 100000000);
  ASSERT_GT(ch, 0) << m.out;
  EXPECT_EQ(m.run([&] { return qub_setkeyl(m.p(), ch, KEY_RFATTN, 31); }), 1) << m.out;
  EXPECT_EQ(m.a->values(kAttn), std::vector<uint32_t>{31});
  EXPECT_EQ(m.run([&] { return qub_setkeyl(m.p(), ch, KEY_RFATTN, 32); }), -1);
  EXPECT_NE(m.out.find("ERR: Desired Value 32 out of range!"), std::string::npos) << m.out;
  EXPECT_TRUE(m.a->writes.empty());
  EXPECT_EQ(m.run([&] { return qub_setkeyd(m.p(), ch, KEY_TCXO, 0.5); }), 1) << m.out;
  for (double bad : {1.5, std::nan("")}) {
    EXPECT_EQ(m.run([&] { return qub_setkeyd(m.p(), ch, KEY_TCXO, bad); }), -1) << bad;
    EXPECT_NE(m.out.find("ERR: Valid VCTCXO Range"), std::string::npos) << m.out;
    EXPECT_TRUE(m.a->writes.empty()) << bad;
  }
}

TEST(D2awg, Ad9957Port) {
  AwgCard m;
  for (int r : {7, 8, 11, 12, 13, 23, 26, -1}) {
    EXPECT_EQ(m.run([&] { return d2awg_wmodreg_ad9957(m.p(), 1, r, 1, 2); }), -1) << r;
    EXPECT_EQ(m.out, "AWG Err: Write To AWG Register Out Of Range Or Write To Reserved Register.\n");
    EXPECT_TRUE(m.a->writes.empty()) << r;
  }
  // 16 bits: the value shifted left by 48.
  EXPECT_EQ(m.run([&] { return d2awg_wmodreg_ad9957(m.p(), 1, 24, 0, 0x1234); }), 0);
  EXPECT_EQ(m.a->values(kAdPort), (std::vector<uint32_t>{24, 24, 0x12, 0x1234, 0x123400, 0x12340000, 0, 0, 0, 0}));
  // 48 bits: shifted left by 16.
  EXPECT_EQ(m.run([&] { return d2awg_wmodreg_ad9957(m.p(), 1, 5, 0xABCD, 0x01020304); }), 0);
  EXPECT_EQ(m.a->values(kAdPort),
            (std::vector<uint32_t>{56, 5, 0xAB, 0xABCD, 0xABCD01, 0xABCD0102, 0x03, 0x0304, 0x030400, 0x03040000}));
  d2awg_commitcfg_ad9957(m.p(), 1);
  EXPECT_EQ(m.a->ad9957[24], 0x1234u);
  EXPECT_EQ(m.a->ad9957[5], 0xABCD01020304u);
  uint32_t hi = 0, lo = 0;
  EXPECT_EQ(d2awg_rmodreg_ad9957(m.p(), 1, 5, &hi, &lo), 0);
  EXPECT_EQ(hi, 0xABCDu);
  EXPECT_EQ(lo, 0x01020304u);
}

TEST(D2awg, CentreFrequency) {
  AwgCard m;
  // Before any set-up the system clock is unknown: refused, nothing written.
  EXPECT_EQ(m.run([&] { return d2awg_set_freq(m.p(), 1, 10e6); }), -1);
  EXPECT_FALSE(m.out.empty());
  EXPECT_TRUE(m.a->writes.empty());
  ASSERT_EQ(m.run([&] { return qub_setup_d2awg(m.p(), 1, 1, -16, 100000000, 0, 0); }), 0);
  // 50 MHz on 800 MHz: 2^28, the profile's high word kept.
  EXPECT_EQ(m.run([&] { return d2awg_set_freq(m.p(), 1, 50e6); }), 0);
  EXPECT_EQ(m.out, "");
  EXPECT_EQ(m.a->ad9957[14], hilo(0x08800000, 0x10000000));
  EXPECT_EQ(m.a->shadow[0xFC], 50000000u);
  EXPECT_EQ(m.a->ad_commits, 2);
  // 10 MHz: 53687091.2 rounds to 53687091, 9999999.962747... Hz.
  EXPECT_EQ(m.run([&] { return d2awg_set_freq(m.p(), 1, 10e6); }), 0);
  EXPECT_EQ(m.out, "WARN: Desired Center Freq = 1.000000e+07  Actual = 1.000000e+07\n");
  EXPECT_EQ(m.a->ad9957[14], hilo(0x08800000, 53687091));
  EXPECT_EQ(m.a->shadow[0xFC], 9999999u);
  EXPECT_EQ(m.a->shadow[0xFB], 962747u);
  // A word beyond 32 bits (at or above the clock), a negative frequency.
  for (double f : {800e6, 900e6, -1e6}) {
    EXPECT_EQ(m.run([&] { return d2awg_set_freq(m.p(), 1, f); }), -1) << f;
    EXPECT_TRUE(m.a->writes.empty()) << f;
  }
}

TEST(D2awg, ToneMode) {
  // 1 MHz on 1 GHz in single precision: 10^6 / 10^9 is 0.0010000000475 as a
  // float, times 2^32 is 4294967.5 (the nearest float), rounded 4294968 (in
  // double it would be 4294967.296, 4294967).
  AwgCard m("AWGTONE");
  ASSERT_EQ(m.run([&] { return qub_setup_d2awg(m.p(), 1, 1, 12, 500000000, 0, 0); }), 0) << m.out;
  EXPECT_EQ(m.a->ad9957[0], 0x01000000u);
  EXPECT_EQ(m.a->ad9957[3], 0xFFu);
  EXPECT_EQ(m.a->ad9957[14], hilo(0x800000, 4294968));
  EXPECT_EQ(m.a->values(kOutDel), std::vector<uint32_t>{0});
  EXPECT_EQ(m.a->values(kDup), std::vector<uint32_t>{0});
}

TEST(D2awg, ClockChoices) {
  struct Case {
    const char* items;
    uint32_t format;
    const char* text;
  };
  const Case cases[] = {
      {"MUXCLK=N", 3, ""},
      {"MUXCLK=A", 3, ""},
      {"MUXCLK=B", 3, "Illegal MUXCLK=B flag - ignored\nAllowable Clock Choices: MUXCLK=A,N,P,or P w/flag PREFX\n"},
      {"MUXCLK=P", 2, ""},
      {"MUXCLK=P,PREFX=10000000", 3, ""},
  };
  for (const auto& k : cases) {
    AwgCard m(k.items);
    ASSERT_EQ(m.run([&] { return qub_setup_d2awg(m.p(), 1, 1, -16, 100000000, 0, 0); }), 0) << k.items;
    EXPECT_EQ(m.out, k.text) << k.items;
    EXPECT_EQ(m.a->values(kFormat), std::vector<uint32_t>{k.format}) << k.items;
    const bool planned = std::string(k.items).starts_with("MUXCLK=P");
    if (!planned) continue;
    // 800 MHz from 10 MHz is exact: no warning, the clock kept whole; the
    // plan's words mirrored into the shadow.
    EXPECT_EQ(m.a->shadow[0xFA], 800000000u);
    EXPECT_EQ(m.a->shadow[0xF9], 0u);
    EXPECT_FALSE(m.a->si5326->words().empty());
    int mirrored = 0;
    for (uint32_t w : m.a->si5326->words()) {
      const int reg = int(w >> 8);
      const int sh = reg == 16                ? 0x40
                     : reg == 25              ? 0x41
                     : reg >= 31 && reg <= 36 ? 0x42 + reg - 31
                     : reg >= 40 && reg <= 48 ? 0x48 + reg - 40
                                              : -1;
      if (sh < 0) continue;
      EXPECT_EQ(m.a->shadow[size_t(sh)], w & 0xFF) << reg;
      ++mirrored;
    }
    EXPECT_GE(mirrored, 15);
  }
}

TEST(D2awg, EnableThroughTheModuleEnable) {
  AwgCard m;
  EXPECT_EQ(m.run([&] { return qub_enable_module(m.p(), 1, 1); }) >= 0, true);
  EXPECT_EQ(m.a->addresses(), (std::vector<uint32_t>{kEnable2, 0}));
  EXPECT_EQ(m.a->values(0), std::vector<uint32_t>{1});
  EXPECT_EQ(m.a->values(kEnable2), std::vector<uint32_t>{1});
}

// The dump from shadow words the test puts on the module: register 25 bits
// 5-7 = 2 (N1_HS 6), register 40 bits 5-7 = 1 (N2_HS 5), N2_LS 0x1F3 + 1 =
// 500, N31 9 + 1 = 10: 6 / (5 x 10^7 x 500 / 10) s = 2.4 ns; CLAT 0xFE is -2.
TEST(D2awg, Dump) {
  AwgCard m;
  auto& s = m.a->shadow;
  s[0xFD] = 8;
  s[0xFA] = 800000000;
  s[0xF9] = 500000;
  s[0xF8] = 800000000;
  s[0xFC] = 100;
  s[0xFB] = 250000;
  s[0x40] = 0xFE;
  s[0x41] = 0x40;
  s[0x48] = 0x20;
  s[0x49] = 0x01;
  s[0x4A] = 0xF3;
  s[0x4B] = 0;
  s[0x4C] = 0;
  s[0x4D] = 9;
  EXPECT_EQ(m.run([&] { return qub_yarvo_dump(m.p(), 1); }), 0);
  EXPECT_EQ(m.out,
            "\n\t****************YARVO Module 1****************\n"
            "\tAWG Interpolation Value \t\t = 8\n"
            "\tAWG System Clock Actual Value \t\t = 800000000.500000\n"
            "\tAWG System Clock Requested Value \t = 800000000.000000\n"
            "\tAWG Clock Diff (Actual-Request) \t = 0.500000\n"
            "\n\tAWG Center Frequency Actual Value \t = 100.250000\n"
            "\n\tAnyRate CLAT Register Val (HEX) \t = 0xfe\n"
            "\tAnyRate CLAT Register Val (DECIMAL) \t = -2\n"
            "\tCLAT Granularity \t\t\t = 2.400000 nS\n"
            "\tCurrent Shift (Granularity * CLAT) \t = -4.800000 nS\n"
            "\t**********************************************\n");
}

// An older card: the module registers go on the I/O controller's bit
// stream; the set-up's words arrive in order.
TEST(D2awg, OlderCardSetUp) {
  qor::test::OpenedCard c(CardDesc::of_type(4), qor::test::Opening{.items = "IOM1=D2AWG2,IOM2=NONE"});
  auto& m = c.card->modules_ptr()->modregs[0];
  m.stream_values.clear();
  int r = 0;
  const std::string out = captured([&] { r = qub_setup_d2awg(&c.h, 1, 1, -16, 100000000, 0, 0); });
  EXPECT_EQ(r, 0) << out;
  std::vector<uint32_t> v;
  for (const auto& [value, bits] : m.stream_values) v.push_back(value);
  ASSERT_GE(v.size(), 20u);
  EXPECT_EQ(std::vector<uint32_t>(v.begin(), v.begin() + 2), (std::vector<uint32_t>{1, 0}));
  const std::vector<uint32_t> profile = {72,         14,   0x08,   0x0880,   0x088000,
                                         0x08800000, 0x08, 0x0800, 0x080000, 0x08000000};
  EXPECT_NE(std::search(v.begin(), v.end(), profile.begin(), profile.end()), v.end());
  EXPECT_NE(std::find(v.begin(), v.end(), 0x30A8F0u), v.end());
}

} // namespace
