// The RF tuner module's clocks and converters on a card opened with the
// module in its configuration string: what the simulated clock chip,
// Si5338, DAC, ADC and I2C devices took.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "iom/rfxd/clocks.h"
#include "iom/rfxd/regs.h"
#include "iom/rfxd/rfxd.h"
#include "iom/rfxd/synth.h"
#include "platform/sim/iom/rfxd/clocks.h"
#include "platform/sim/iom/rfxd/rfxd.h"
#include "platform/sim/iom/rfxd/synth.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using qor::sim::CardDesc;
using qor::test::Capture;
using qor::test::Stream;
using CW = std::vector<qor::sim::RfxdClocks::ClkWrite>;

struct ClkCard {
  explicit ClkCard(int rev, int verbose = 0)
      : c(CardDesc::of_type(6, 2), qor::test::Opening{.items = "IOM1=RFXD" + std::to_string(rev) +
                                                               ",IOM2=NONE,VERBOSE=" + std::to_string(verbose)}),
        m(qor::sim::fit_rfxd(*c.card, 1)),
        k(qor::sim::fit_rfxd_clocks(*m)) {}
  QUBSTRUCT* h() { return &c.h; }
  std::vector<int> si(int first, int n) const {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(k->si[0][size_t(first + i)]);
    return v;
  }
  qor::test::OpenedCard c;
  std::shared_ptr<qor::sim::Rfxd> m;
  std::shared_ptr<qor::sim::RfxdClocks> k;
};

// 122.88 MHz: outdiv 20 (21 rounded down to even), MultiSynth 0 P1 =
// 16 x 128 = 2048; VCO 2457.6, fb 245.76: 76000/100000 = 19/25, P2 =
// 2432 mod 25 = 7, P1 = 6144 x 128 / 25 - 512 = 30945; 48 := 53, 49 := 5,
// 50 := 4.
TEST(RfxdClocks, Si5338DividersFor122_88) {
  ClkCard k(3);
  k.k->si[0][48] = 0x80; // bits outside the masks are kept
  EXPECT_EQ(clk25_div(k.h(), 1, 122.88), 0);
  EXPECT_EQ(k.si(53, 10), (std::vector<int>{0x00, 0x08, 0, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(k.si(97, 10), (std::vector<int>{0xE1, 0x78, 0x1C, 0, 0, 0, 0x19, 0, 0, 0}));
  EXPECT_EQ(k.k->si[0][48], 0x80 | 53);
  EXPECT_EQ(k.k->si[0][49], 5);
  EXPECT_EQ(k.k->si[0][50], 4);
}

// 100 MHz: outdiv 26, VCO 2600, fb 260 whole: P1 32768, P2 0, P3 100000.
TEST(RfxdClocks, Si5338DividersFor100) {
  ClkCard k(3);
  EXPECT_EQ(clk25_div(k.h(), 1, 100), 0);
  EXPECT_EQ(k.si(53, 3), (std::vector<int>{0x00, 0x0B, 0})); // (26 - 4) x 128 = 2816
  EXPECT_EQ(k.si(97, 10), (std::vector<int>{0x00, 0x80, 0, 0, 0, 0, 0xA0, 0x86, 0x01, 0}));
  EXPECT_EQ(k.k->si[0][49], 5);
}

// Refused with a message and nothing written: rate 0, negative, not a
// number, an output divider below 4 (1000 MHz: 2), a P1 over 18 bits
// (1 MHz: (2600 - 4) x 128).
TEST(RfxdClocks, Si5338DividerRefusals) {
  ClkCard k(3);
  for (double r : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), 1000.0, 1.0}) {
    Capture o(Stream::Out);
    EXPECT_EQ(clk25_div(k.h(), 1, r), -1) << r;
    EXPECT_NE(o.text().find("refused"), std::string::npos) << r << o.text();
  }
  EXPECT_TRUE(k.k->si_writes.empty());
}

// The lock procedure copies 235-237 to 45-47 and returns the status; a
// status stuck with a mask bit times out with its trace.
TEST(RfxdClocks, Si5338LockProcedure) {
  ClkCard k(3, 4);
  k.k->si[0][235] = 0x12, k.k->si[0][236] = 0x34, k.k->si[0][237] = 0x57;
  Capture e(Stream::Err);
  EXPECT_EQ(clk25_cal(k.h(), 1), 0);
  EXPECT_EQ(k.k->si[0][45], 0x12);
  EXPECT_EQ(k.k->si[0][46], 0x34);
  EXPECT_EQ(k.k->si[0][47], 0x14 | 0x03);
  EXPECT_EQ(k.k->si[0][49] & 0x80, 0x80);
  EXPECT_EQ(k.k->si[0][241] & 0x7F, 0x65);
  k.k->status = 0x10;
  EXPECT_EQ(clk25_cal(k.h(), 1), 0x10);
  EXPECT_NE(e.text().find("Timeout waiting for clk status mask, status = 10\n"), std::string::npos) << e.text();
}

// The first rate plan for 100 MHz: VCO divider 2, divider 2 bypassed,
// divider 1 = 14 (2.8 GHz), N 28000: B 1750, A 0, R 100.
TEST(RfxdClocks, RatePlan) {
  ClkCard k(1);
  EXPECT_EQ(clk_rate(k.h(), 1, 100000000), 0);
  const CW want{{0x011, 100},  {0x012, 0},    {0x013, 0},    {0x014, 0xD6}, {0x015, 6},    {0x1E0, 0},
                {0x199, 0x66}, {0x19E, 0x66}, {0x19B, 0xF0}, {0x1A0, 0xF0}, {0x19C, 0x20}, {0x1A1, 0x20}};
  ASSERT_GE(k.k->clk_writes.size(), want.size());
  EXPECT_EQ(CW(k.k->clk_writes.begin(), k.k->clk_writes.begin() + 12), want);
  // Then apply, calibrate (0x018 := 0, apply, 1, apply).
  EXPECT_EQ(CW(k.k->clk_writes.begin() + 12, k.k->clk_writes.end()),
            (CW{{0x232, 1}, {0x018, 0}, {0x232, 1}, {0x018, 1}, {0x232, 1}}));
  k.k->clk_writes.clear();
  EXPECT_EQ(clk_rate(k.h(), 1, 100005000), -1);
  EXPECT_EQ(clk_rate(k.h(), 1, 250000000), -1);
  EXPECT_EQ(clk_rate(k.h(), 1, 0), -1);
  EXPECT_TRUE(k.k->clk_writes.empty());
}

// Divider 7 gives the cycle nibbles 2 (high) and 3 (low); 1 the bypass.
TEST(RfxdClocks, RateParamsDividers) {
  ClkCard k(1);
  clk_set_rate_params(k.h(), 1, 100, 1750, 0, 3, 1, 7);
  const CW want{{0x1E0, 1}, {0x199, 0xF0}, {0x19E, 0xF0}, {0x19B, 0x23}, {0x1A0, 0x23}, {0x19C, 0x10}, {0x1A1, 0x10}};
  EXPECT_EQ(CW(k.k->clk_writes.begin() + 5, k.k->clk_writes.begin() + 12), want);
}

// A DAC channel: refused for channel 8, a negative and a non-finite
// voltage (1, nothing sent); channel 3 at 2.5 V of 5 V: level 32767.
TEST(RfxdClocks, DacChannel) {
  ClkCard k(3);
  k.m->regs[4] = 5;
  Capture o(Stream::Out);
  EXPECT_EQ(dac_setchan(k.h(), 1, 8, 1.0), 1);
  EXPECT_EQ(dac_setchan(k.h(), 1, 1, -0.5), 1);
  EXPECT_EQ(dac_setchan(k.h(), 1, 1, std::numeric_limits<double>::infinity()), 1);
  EXPECT_EQ(dac_setchan(k.h(), 1, 1, std::numeric_limits<double>::quiet_NaN()), 1);
  EXPECT_TRUE(k.k->dac_words.empty());
  EXPECT_EQ(dac_setchan(k.h(), 1, 3, 2.5), 0);
  EXPECT_EQ(k.k->dac_words, (std::vector<uint32_t>{3u << 20 | 32767u << 4}));
}

// The temperature: 0x1FF0 is negative, -16 x 0.065 truncated: -1; 0x0190
// (400) 26 degrees.
TEST(RfxdClocks, Temperature) {
  ClkCard k(3);
  k.k->temp[5] = 0x1FF0;
  EXPECT_EQ(temp_temp(k.h(), 1), -1);
  k.k->temp[5] = 0x0190;
  EXPECT_EQ(temp_temp(k.h(), 1), 26);
  i2c_wr(k.h(), 1, 0x30, 2, 0x1234);
  EXPECT_EQ(k.k->temp[2], 0x1234);
  EXPECT_EQ(i2c_rd(k.h(), 1, 0x31, 2), 0x1234);
  i2c_wr(k.h(), 1, 0xA0, 9, 0x5A);
  EXPECT_EQ(i2c_rd(k.h(), 1, 0xA1, 9), 0x5A);
}

// The temperature sensor's registers by name: temp_wr sends device 0x30
// with the 16-bit value, temp_rd reads with 0x31, temp_dump traces
// registers 0-7 as "temp reg: %d val: %x".
TEST(RfxdClocks, TemperatureSensorRegisters) {
  ClkCard k(3, 4);
  EXPECT_EQ(temp_wr(k.h(), 1, 3, 0x1234), 0);
  EXPECT_EQ(k.k->temp[3], 0x1234);
  k.k->temp[6] = 0x0BEE;
  EXPECT_EQ(temp_rd(k.h(), 1, 6), 0x0BEE);
  Capture e(Stream::Err);
  EXPECT_EQ(temp_dump(k.h(), 1), 0);
  EXPECT_NE(e.text().find("temp reg: 0 val: 0\ntemp reg: 1 val: 0\ntemp reg: 2 val: 0\n"
                          "temp reg: 3 val: 1234\ntemp reg: 4 val: 0\ntemp reg: 5 val: 0\n"
                          "temp reg: 6 val: bee\ntemp reg: 7 val: 0\n"),
            std::string::npos)
      << e.text();
}

// The EEPROM is read byte by byte with device byte 0xA0 (register 15) at
// each address in turn (register 14), as it is written.
TEST(RfxdClocks, EepromDeviceByte) {
  ClkCard k(3);
  k.m->writes.clear();
  // A read goes to the EEPROM's read address and leaves its bytes as they
  // were (the write address would store register 13's byte there).
  k.k->eeprom[0x10] = 0x11;
  k.k->eeprom[0x11] = 0x22;
  k.k->eeprom[0x12] = 0x33;
  uint8_t buf[3] = {};
  EXPECT_EQ(ee_read(k.h(), 1, 0x10, buf, 3), 0);
  EXPECT_EQ(k.m->taken(15), (std::vector<uint8_t>{0xA1, 0xA1, 0xA1}));
  EXPECT_EQ(k.m->taken(14), (std::vector<uint8_t>{0x10, 0x11, 0x12}));
  EXPECT_EQ(buf[0], 0x11);
  EXPECT_EQ(buf[1], 0x22);
  EXPECT_EQ(buf[2], 0x33);
  EXPECT_EQ(k.k->eeprom[0x10], 0x11);
  EXPECT_EQ(k.k->eeprom[0x12], 0x33);
  k.m->writes.clear();
  const uint8_t data[2] = {0x5A, 0xA5};
  EXPECT_EQ(ee_write(k.h(), 1, 0x20, data, 2), 0);
  EXPECT_EQ(k.m->taken(15), (std::vector<uint8_t>{0xA0, 0xA0}));
  EXPECT_EQ(k.k->eeprom[0x20], 0x5A);
  EXPECT_EQ(k.k->eeprom[0x21], 0xA5);
}

// Every serial load pulses its bit of register 7 with plain writes: the bit
// alone, then 0, even while the register reads busy (bit 7) after each
// write to it.
TEST(RfxdClocks, SerialStrobesArePlainWrites) {
  struct Case {
    const char* what;
    int (*load)(QUBSTRUCT*);
    uint8_t bit;
  };
  const Case cases[] = {
      {"clk_wr", [](QUBSTRUCT* p) { return clk_wr(p, 1, 0x232, 1); }, 0x10},
      {"adcwr", [](QUBSTRUCT* p) { return adcwr(p, 1, 3, 1); }, 0x10},
      {"dac_wr", [](QUBSTRUCT* p) { return dac_wr(p, 1, 0x07000000); }, 0x04},
      {"i2c_wr", [](QUBSTRUCT* p) { return i2c_wr(p, 1, 0x30, 2, 0x1234); }, 0x20},
      {"write_si5338", [](QUBSTRUCT* p) { return write_si5338(p, 1, 6, 4); }, 0x20},
      {"syn25wr", [](QUBSTRUCT* p) { return syn25wr(p, 1, 2, 0x20042C2); }, 0x02},
      {"synwr", [](QUBSTRUCT* p) { return synwr(p, 1, 3, 72); }, 0x02},
  };
  for (const Case& c : cases) {
    ClkCard k(3);
    k.m->busy_reads = 1;
    k.m->regs[7] = 0;
    k.m->writes.clear();
    EXPECT_EQ(c.load(k.h()), 0) << c.what;
    EXPECT_EQ(k.m->taken(7), (std::vector<uint8_t>{c.bit, 0})) << c.what;
  }
}

// The ADC test pattern: 2 refused, 3 written as 0x19.
TEST(RfxdClocks, AdcTestPattern) {
  ClkCard k(3);
  EXPECT_EQ(adctest(k.h(), 1, 2), -1);
  EXPECT_TRUE(k.k->clk_writes.empty());
  EXPECT_EQ(adctest(k.h(), 1, 3), 0);
  EXPECT_EQ(k.k->clk_writes, (CW{{0x04, 0x19}}));
}

} // namespace

namespace {

// The Si5338 image with the module's plan: MultiSynth 0 P1 2816 (divider
// 26), 1, 2 and the feedback P1 32768 (P2 0, P3 1), the telling rows; the
// page back at 0, a page-1 register written on page 1.
TEST(RfxdClocks, Si5338Image) {
  ClkCard k(3);
  k.k->si[0][27] = 0x0F; // bits outside the mask 0x80 are kept
  clk25_init(k.h(), 1);
  EXPECT_EQ(k.si(53, 10), (std::vector<int>{0x00, 0x0B, 0, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(k.si(64, 3), (std::vector<int>{0x00, 0x80, 0}));
  EXPECT_EQ(k.si(75, 3), (std::vector<int>{0x00, 0x80, 0}));
  EXPECT_EQ(k.si(97, 10), (std::vector<int>{0x00, 0x80, 0, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(k.si(28, 7), (std::vector<int>{0x28, 0x30, 0xA8, 0xC0, 0x02, 0x02, 0xE3}));
  EXPECT_EQ(k.si(48, 4)[3], 0x07);
  EXPECT_EQ(k.k->si[0][27], 0x0F);
  EXPECT_EQ(k.k->si[1][289 - 256], 0x01);
  EXPECT_EQ(k.k->page, 0);
  // Outputs back on: 230 bit 4 clear.
  EXPECT_EQ(k.k->si[0][230] & 0x10, 0);
}

// The image's listing under verbose bit 2: its length, then each entry with
// a mask, in order: MultiSynth 0 P1 2816 (54 := 0x0B), feedback P1 32768
// (98 := 0x80), page 1 selected at entry 252 and page 0 again at 348.
// Nothing without the bit.
TEST(RfxdClocks, Si5338ImageListing) {
  ClkCard k(3, 4);
  Capture e(Stream::Err);
  EXPECT_EQ(clk25_lst_dump(k.h()), 0);
  const std::string t = e.text();
  EXPECT_EQ(t.rfind("length 350\n", 0), 0u) << t;
  size_t at = 0;
  for (const char* line :
       {"dump a: 54 data b\n", "dump a: 98 data 80\n", "dump a: 255 data 1\n", "dump a: 255 data 0\n"}) {
    const size_t f = t.find(line, at);
    ASSERT_NE(f, std::string::npos) << line << t;
    at = f + 1;
  }
  size_t lines = 0;
  for (size_t f = t.find("dump a: "); f != std::string::npos; f = t.find("dump a: ", f + 1)) ++lines;
  EXPECT_GT(lines, 0u);
  EXPECT_LT(lines, 350u); // entries without a mask (349 among them) are left out
  ClkCard quiet(3);
  Capture e2(Stream::Err);
  clk25_lst_dump(quiet.h());
  EXPECT_EQ(e2.text(), "");
}

// The DAC's initialisation: eight defaults from RAM, channel 5 (I) at
// 1.55 V of 3.3 V: 1.55 x 65535 / 3.3 = 30781.6, level 30781.
TEST(RfxdClocks, DacInit) {
  ClkCard k(3);
  k.m->regs[4] = 1;
  dac_init(k.h(), 1);
  ASSERT_EQ(k.k->dac_words.size(), 10u);
  EXPECT_EQ(k.k->dac_words[0], 0x07000000u);
  EXPECT_EQ(k.k->dac_words[1], 0x08000000u);
  EXPECT_EQ(k.k->dac_words[2 + 5], 5u << 20 | 30781u << 4);
}

} // namespace

namespace {

// The sample rate: stored in RAM 28-31; variant 3 through the Si5338
// (122.88 MHz as above); variants 1/2 the clock-chip plan; a rate without a
// plan still answers 0.
TEST(RfxdClocks, SampleRateByVariant) {
  ClkCard k3(3);
  EXPECT_EQ(rfxd_rate_set(k3.h(), 1, 122880000), 0);
  EXPECT_EQ(rfxd_rdram_i(k3.h(), 1, 28), 122880000);
  EXPECT_EQ(k3.si(97, 3), (std::vector<int>{0xE1, 0x78, 0x1C}));
  ClkCard k1(1);
  EXPECT_EQ(rfxd_rate_set(k1.h(), 1, 100000000), 0);
  ASSERT_FALSE(k1.k->clk_writes.empty());
  EXPECT_EQ(k1.k->clk_writes[3], (qor::sim::RfxdClocks::ClkWrite{0x014, 0xD6}));
  k1.k->clk_writes.clear();
  EXPECT_EQ(rfxd_rate_set(k1.h(), 1, 100005000), 0);
  for (const auto& w : k1.k->clk_writes) EXPECT_NE(w.addr, 0x014);
}

// The sample-clock choice through the debug window (0x85, bit 1 clear):
// variants 1/2 store it in RAM 27 and load the external list (0x003 :=
// 0x53); variant 3 has none.
TEST(RfxdClocks, SampleClockSelection) {
  ClkCard k1(1);
  qub_jpmemwr(k1.h(), 1, 0x85, 1, 4);
  EXPECT_EQ(rfxd_rdram_c(k1.h(), 1, 27), 1);
  bool ext = false;
  for (const auto& w : k1.k->clk_writes) ext = ext || (w.addr == 0x003 && w.value == 0x53);
  EXPECT_TRUE(ext);
  ClkCard k3(3, 4);
  Capture e(Stream::Err);
  qub_jpmemwr(k3.h(), 1, 0x85, 1, 4);
  EXPECT_NE(e.text().find("External sample clock not supported"), std::string::npos) << e.text();
  EXPECT_EQ(rfxd_rdram_c(k3.h(), 1, 27), 0);
}

// The Si5338 source lists by the debug window's reference choice (0x85,
// bit 1 set): external 6 (mask 0x1D) := 0x08, 29 := 0x08, 32, 33 := 0x22.
TEST(RfxdClocks, Si5338ReferenceSelection) {
  ClkCard k(3);
  k.k->si[0][6] = 0xE2;
  Capture o(Stream::Out);
  qub_jpmemwr(k.h(), 1, 0x85, 3, 4);
  EXPECT_EQ(k.k->si[0][6], (0xE2 & ~0x1D) | 0x08);
  EXPECT_EQ(k.si(29, 1)[0], 0x08);
  EXPECT_EQ(k.si(32, 2), (std::vector<int>{0x22, 0x22}));
  EXPECT_EQ(rfxd_rdram_c(k.h(), 1, 26), 1);
}

} // namespace

namespace {

// The clocks lock in the card's time: the waits poll until the model's lock
// time has passed.
// - Si5338: the lock bits (0x19) stay set 30 ms after the soft reset; the
//   procedure waits 25 ms, then polls 218 every 100 us until they clear:
//   status 0, no time-out. A 50 ms lock is past the wait's bound (25 ms and
//   100 polls): the time-out's trace and the status 0x19.
TEST(RfxdClocks, Si5338LocksInTheCardsTime) {
  using Case = std::pair<uint64_t, int>; // lock time, status
  for (const auto& [lock_us, status] : {Case{30000, 0}, Case{50000, 0x19}}) {
    SCOPED_TRACE(lock_us);
    ClkCard k(3, 4);
    k.k->si_lock_us = lock_us;
    Capture e(Stream::Err);
    const uint64_t t0 = k.c.sim.virtual_clock().now_us();
    EXPECT_EQ(clk25_cal(k.h(), 1), status);
    const uint64_t took = k.c.sim.virtual_clock().now_us() - t0;
    const bool timed_out = e.text().find("Timeout waiting for clk status mask, status = 19\n") != std::string::npos;
    EXPECT_EQ(timed_out, status != 0) << e.text();
    if (status == 0) {
      EXPECT_GE(took, lock_us);
      EXPECT_GT(k.k->status_reads, 20); // the first read, then the polls after 25 ms
    } else {
      EXPECT_LT(took, lock_us);
      EXPECT_EQ(k.k->status_reads, 101); // the first wait's one read and the second's 100
    }
  }
}

// A Si5338 that never locks: its initialisation ends after the waits' bounds
// and says the status it ended with.
TEST(RfxdClocks, Si5338StuckStatus) {
  ClkCard k(3, 4);
  k.k->si_never_locks = true;
  Capture e(Stream::Err);
  EXPECT_EQ(clk25_init(k.h(), 1), 0x19);
  EXPECT_NE(e.text().find("Timeout waiting for clk status mask, status = 19\n"), std::string::npos) << e.text();
  EXPECT_NE(e.text().find("JORVEL 2.5 clkinit done - status = 19\n"), std::string::npos) << e.text();
}

// The clock chip of variants 1/2 locks 4.5 ms after the apply: polls 1 ms
// apart find it at the sixth (999 - 5 = 994 left), traced as 6 ms; the DCM
// locks 580 us after its reset: polls 100 us apart find it at the seventh
// (993 left), traced as 100000 - 99300 = 700 us. One that never locks
// leaves 0 polls: 1000 ms, and 100000 us.
TEST(RfxdClocks, ClockChipAndDcmLockInTheCardsTime) {
  struct Case {
    bool locks;
    const char* clk;
    const char* dcm;
  } cases[] = {{true, "CLK_LOCK - 6 mSec\n", "DCM_LOCK - 700 uSec\n"},
               {false, "CLK_LOCK - 1000 mSec\n", "DCM_LOCK - 100000 uSec\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locks);
    ClkCard k(1, 4);
    k.k->clk_lock_us = 4500;
    k.m->dcm_lock_us = 580;
    k.k->clk_never_locks = !c.locks;
    k.m->dcm_never_locks = !c.locks;
    Capture e(Stream::Err);
    EXPECT_EQ(rfxd_rate_set(k.h(), 1, 100000000), 0);
    EXPECT_NE(e.text().find(c.clk), std::string::npos) << e.text();
    EXPECT_NE(e.text().find(c.dcm), std::string::npos) << e.text();
  }
}

// The variant-2 synthesizer's lock detect reads 0 until 2 ms after a tuning
// write, 8 afterwards; never, when it does not lock.
TEST(RfxdClocks, SynthesizerLockDetectInTheCardsTime) {
  for (const bool locks : {true, false}) {
    SCOPED_TRACE(locks);
    ClkCard k(2);
    auto s = qor::sim::fit_rfxd_synth(*k.m);
    s->lock_us = 2000;
    s->never_locks = !locks;
    synwr(k.h(), 1, 3, 72);
    EXPECT_EQ(synth_ld(k.h(), 1), 0);
    rfxd_delay(k.h(), 1, 1000);
    EXPECT_EQ(synth_ld(k.h(), 1), 0);
    rfxd_delay(k.h(), 1, 1000);
    EXPECT_EQ(synth_ld(k.h(), 1), locks ? 8 : 0);
  }
}

} // namespace
