// The RF tuner module's register routines on a card opened with the module
// in its configuration string (IOM1=RFXD<rev>), with the simulated module's
// byte registers behind the JTAG window: what the routines read and write,
// their waits in virtual time, their traces, and the keys that read the
// module's settings RAM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "iom/rfxd/radio.h"
#include "iom/rfxd/regs.h"
#include "iom/rfxd/rfxd.h"
#include "platform/sim/iom/rfxd/rfxd.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using qor::test::captured;
using qor::test::Stream;

struct RfxdCard {
  explicit RfxdCard(int rev = 3, int verbose = 0)
      : c(qor::sim::CardDesc::of_type(6, 2),
          qor::test::Opening{.items = "IOM1=RFXD" + std::to_string(rev) + ",IOM2=NONE" +
                                      (verbose ? ",VERBOSE=" + std::to_string(verbose) : std::string())}),
        m(qor::sim::fit_rfxd(*c.card, 1)) {}
  QUBSTRUCT* p() { return &c.h; }
  uint64_t now() { return c.card->now(); }
  // The registers read, in order.
  std::vector<int> read_regs() const {
    std::vector<int> v;
    for (const auto& r : m->reads) v.push_back(r.reg);
    return v;
  }
  std::vector<std::pair<int, int>> written() const {
    std::vector<std::pair<int, int>> v;
    for (const auto& w : m->writes) v.emplace_back(w.reg, w.value);
    return v;
  }
  void clear() {
    m->reads.clear();
    m->writes.clear();
  }
  qor::test::OpenedCard c;
  std::shared_ptr<qor::sim::Rfxd> m;
};

// Byte, word and wide reads: high byte first in the registers, the word's
// low byte read first, the wide word from its last byte down.
TEST(RfxdRegs, ReadsAreBigEndianAndReadFromTheLowByteUp) {
  RfxdCard k;
  ASSERT_EQ(k.p()->mtype[0], -20);
  ASSERT_EQ(k.p()->mrev[0], 3);
  // Registers 42-45 hold plain bytes (41 reports by register 25's selection).
  k.m->regs[42] = 0x12, k.m->regs[43] = 0x34, k.m->regs[44] = 0x56, k.m->regs[45] = 0x78;
  k.clear();
  EXPECT_EQ(rfxd_mrd(k.p(), 1, 42), 0x12);
  EXPECT_EQ(rfxd_mrdw(k.p(), 1, 42), 0x1234);
  EXPECT_EQ(rfxd_mrdq(k.p(), 1, 42), 0x12345678);
  EXPECT_EQ(k.read_regs(), (std::vector<int>{42, 43, 42, 45, 44, 43, 42}));
  // Settings RAM at 160 + offset: byte, word, 32-bit word, float, double.
  k.m->set_ram(4, 0xFEDC, 2);
  k.m->set_ram(8, 0x3FC00000, 4); // 1.5f
  k.m->set_ram_double(16, -2.25);
  EXPECT_EQ(rfxd_rdram_c(k.p(), 1, 4), 0xFE);
  EXPECT_EQ(rfxd_rdram_s(k.p(), 1, 4), 0xFEDC);
  EXPECT_EQ(rfxd_rdram_i(k.p(), 1, 8), 0x3FC00000);
  EXPECT_EQ(rfxd_rdram_f(k.p(), 1, 8), 1.5f);
  EXPECT_EQ(rfxd_rdram_d(k.p(), 1, 16), -2.25);
  // A masked write keeps the bits of keep and XORs data in.
  k.m->regs[9] = 0xA5;
  k.clear();
  EXPECT_EQ(rfxd_mmsk(k.p(), 1, 9, 0xF7, 8), 0);
  EXPECT_EQ(k.written(), (std::vector<std::pair<int, int>>{{9, 0xAD}}));
}

// Register 41 reports the IQ compensation: its status while bit 4 of
// register 25 is set, its version while it is clear, whatever 25's enable
// bit and other bits hold (written whole or through a masked write), and
// never the byte last written to 41 itself.
TEST(RfxdRegs, IqReportFollowsTheSelectBitOfRegister25) {
  RfxdCard k;
  k.m->iq_version = 0x3C;
  k.m->iq_status = 0x05;
  const struct Case {
    int select;
    int report;
  } cases[] = {{0, 0x3C}, {1, 0x3C}, {3, 0x3C}, {0xEF, 0x3C}, {16, 0x05}, {17, 0x05}, {0xFF, 0x05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    rfxd_mwr(k.p(), 1, 41, 0x99);
    rfxd_mwr(k.p(), 1, 25, c.select);
    EXPECT_EQ(rfxd_mrd(k.p(), 1, 41), c.report);
  }
  // Enable on (25 at 1), then the status selected by a masked write that
  // keeps every other bit: the enable stays and 41 reports the status;
  // cleared again the same way, the version.
  rfxd_mwr(k.p(), 1, 25, 1);
  rfxd_mmsk(k.p(), 1, 25, 0xEF, 0x10);
  EXPECT_EQ(k.m->regs[25], 0x11);
  EXPECT_EQ(rfxd_mrd(k.p(), 1, 41), 0x05);
  rfxd_mmsk(k.p(), 1, 25, 0xEF, 0);
  EXPECT_EQ(k.m->regs[25], 0x01);
  EXPECT_EQ(rfxd_mrd(k.p(), 1, 41), 0x3C);
}

// Registers or settings RAM bytes past the module's 256 registers are
// refused with a message; nothing is read.
TEST(RfxdRegs, OutOfRangeRegistersAreRefused) {
  RfxdCard k;
  k.clear();
  struct Case {
    const char* what;
    double got;
    double want;
  };
  std::vector<Case> cases;
  const std::string out = captured([&] {
    cases = {
        {"mrd 256", double(rfxd_mrd(k.p(), 1, 256)), -1},     {"mrd -1", double(rfxd_mrd(k.p(), 1, -1)), -1},
        {"mrdw 255", double(rfxd_mrdw(k.p(), 1, 255)), -1},   {"mrdq 253", double(rfxd_mrdq(k.p(), 1, 253)), -1},
        {"ram c 96", double(rfxd_rdram_c(k.p(), 1, 96)), -1}, {"ram s 95", double(rfxd_rdram_s(k.p(), 1, 95)), -1},
        {"ram d 89", rfxd_rdram_d(k.p(), 1, 89), 0},          {"mmsk 300", double(rfxd_mmsk(k.p(), 1, 300, 0, 1)), -1}};
  });
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_TRUE(k.m->reads.empty());
  EXPECT_TRUE(k.m->writes.empty());
  EXPECT_NE(out.find("rfxd: register 256 (1 bytes) outside 0-255\n"), std::string::npos) << out;
  EXPECT_NE(out.find("rfxd: settings RAM offset 89 (8 bytes) outside 0-95\n"), std::string::npos) << out;
}

// Control pulses: the values each register takes, in order, from a known
// register state (the other bits kept).
TEST(RfxdRegs, ControlPulsesWriteTheirBitsInOrder) {
  using W = std::vector<std::pair<int, int>>;
  struct Case {
    const char* name;
    int (*run)(QUBSTRUCT*, int);
    W want;
  } cases[] = {
      {"dcm_init", dcm_init, {{1, 0x03}, {1, 0x01}}},
      {"minmax_reset", minmax_reset, {{1, 0x05}, {1, 0x01}}},
      {"reset_minmax", reset_minmax, {{1, 0x05}, {1, 0x01}}},
      {"agc_reset", agc_reset, {{1, 0x11}, {1, 0x01}}},
      {"dac_ldacn", dac_ldacn, {{2, 0x01}, {2, 0x03}}},
      {"synth_reset", synth_reset, {{3, 0x81}, {3, 0x01}, {3, 0x81}}},
      {"clk_ref_src external",
       [](QUBSTRUCT* p, int port) { return clk_ref_src(p, port, 1); },
       {{3, 0x03}, {1, 0x41}, {3, 0x02}}},
      {"clk_ref_src internal",
       [](QUBSTRUCT* p, int port) { return clk_ref_src(p, port, 0); },
       {{3, 0x01}, {3, 0x01}, {1, 0x41}}},
      {"clk25_ref_src external",
       [](QUBSTRUCT* p, int port) { return clk25_ref_src(p, port, 1); },
       {{3, 0x03}, {3, 0x02}}},
      {"clk25_ref_src internal",
       [](QUBSTRUCT* p, int port) { return clk25_ref_src(p, port, 0); },
       {{3, 0x01}, {1, 0x41}}},
  };
  for (const Case& c : cases) {
    RfxdCard k;
    k.m->regs[1] = 0x01, k.m->regs[2] = 0x03, k.m->regs[3] = 0x01;
    k.clear();
    EXPECT_EQ(c.run(k.p(), 1), 0) << c.name;
    EXPECT_EQ(k.written(), c.want) << c.name;
  }
}

// The reference choice traces with verbose bit 0.
TEST(RfxdRegs, ReferenceChoiceTraces) {
  RfxdCard k(3, 1);
  EXPECT_EQ(captured([&] { clk_ref_src(k.p(), 1, 1); }, Stream::Err), "Select external clock\n");
  EXPECT_EQ(captured([&] { clk25_ref_src(k.p(), 1, 0); }, Stream::Err), "Select internal clock\n");
}

// The DCM lock wait: 999 when locked at once; 0 after 999 reads, 100 us
// apart (0.0999 s of virtual time), when it never locks.
TEST(RfxdRegs, DcmLockWaitCountsAndTimesOut) {
  RfxdCard k;
  k.clear();
  EXPECT_EQ(dcm_lock_wait(k.p(), 1), 999);
  EXPECT_EQ(k.m->reads.size(), 1u);
  k.m->dcm_never_locks = true;
  k.clear();
  const uint64_t t0 = k.now();
  EXPECT_EQ(dcm_lock_wait(k.p(), 1), 0);
  EXPECT_EQ(k.m->reads.size(), 999u);
  EXPECT_GE(k.now() - t0, 99900u);
  EXPECT_LT(k.now() - t0, 110000u);
}

// Busy waits: the count left after the busy reads; a stuck busy bit ends
// after 100 reads (1000 for synbusy) with the wait's own trace.
TEST(RfxdRegs, BusyWaitsCountAndTimeOut) {
  struct Case {
    const char* name;
    int (*wait)(QUBSTRUCT*, int);
    int tries;
    const char* timeout;
  } cases[] = {{"i2c_wait_for_ready", i2c_wait_for_ready, 100, "timeout on wait for ready\n"},
               {"i2c_wait_for_done", i2c_wait_for_done, 100, "timeout on wait for ready\n"},
               {"syn25_wait_for_ready", syn25_wait_for_ready, 100, "Timeout on syn25 wait for busy\n"},
               {"adc_wait_for_ready", adc_wait_for_ready, 100, "Timeout on ADC wait for busy\n"},
               {"synbusy", synbusy, 1000, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RfxdCard k(3, 4);
    k.m->busy_reads = 5;
    qub_jpmemwr(k.p(), 1, 7, 0, 1); // starts the busy reads
    k.clear();
    std::string err = captured([&] { EXPECT_EQ(c.wait(k.p(), 1), c.tries == 100 ? 95 : 0); }, Stream::Err);
    EXPECT_EQ(k.m->reads.size(), 6u);
    EXPECT_EQ(err, "");
    k.m->busy_stuck = true;
    k.clear();
    err = captured([&] { EXPECT_EQ(c.wait(k.p(), 1), 0); }, Stream::Err);
    EXPECT_EQ(k.m->reads.size(), size_t(c.tries));
    EXPECT_EQ(err, c.timeout);
  }
}

// Min/max values sign-extended, and as upper halves of 32-bit words; the
// print resets the tracker, waits 10 ms and traces with verbose bit 0.
TEST(RfxdRegs, MinMaxValuesAndPrint) {
  RfxdCard k(3, 1);
  k.m->set_minmax(1000, -1000, 32767, -32768);
  int v[4] = {};
  k.clear();
  EXPECT_EQ(minmax_get(k.p(), 1, &v[0], &v[1], &v[2], &v[3]), 0);
  EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{1000, -1000, 32767, -32768}));
  EXPECT_EQ(k.read_regs(), (std::vector<int>{32, 33, 32, 35, 34, 37, 36, 39, 38}));
  EXPECT_EQ(get_minmax(k.p(), 1, &v[0], &v[1], &v[2], &v[3]), 0);
  EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{65536000, -65536000, 2147418112, INT32_MIN}));
  k.m->set_minmax(301, -99, 20, 7);
  const int resets = k.m->minmax_resets;
  const uint64_t t0 = k.now();
  const std::string err = captured([&] { EXPECT_EQ(minmax_print(k.p(), 1), 0); }, Stream::Err);
  EXPECT_EQ(err, "IMAX: 301 IMIN: -99 IAVG: 101 QMAX: 20 QMIN: 7 QAVG: 13\n");
  EXPECT_EQ(k.m->minmax_resets, resets + 1);
  EXPECT_GE(k.now() - t0, 10000u);
}

// Gain from the LNA code and the gain word; attenuation 72 minus the word.
TEST(RfxdRegs, AgcGainAttenuationAndLna) {
  struct Case {
    int lna, word, attn, gain;
  } cases[] = {{3, 72, 0, 77}, {0, 0, 72, -7}, {6, 30, 42, 23}, {3, 10, 62, 15}};
  RfxdCard k;
  for (const Case& c : cases) {
    k.m->set_ram(0, uint64_t(c.lna), 1);
    k.m->set_ram(80, uint64_t(c.word), 2);
    EXPECT_EQ(agc_get_lna(k.p(), 1), c.lna);
    EXPECT_EQ(agc_get_attn(k.p(), 1), c.attn) << c.lna << " " << c.word;
    EXPECT_EQ(agc_get_gain(k.p(), 1), c.gain) << c.lna << " " << c.word;
  }
  k.m->set_ram(82, 0x1234, 2);
  EXPECT_EQ(agc_get_saved_pwr(k.p(), 1), 0x1234);
  k.m->set_agc(0xABCD);
  k.clear();
  EXPECT_EQ(agc_read(k.p(), 1), 0xABCD);
  EXPECT_EQ(k.read_regs(), (std::vector<int>{56, 57}));
}

// dBm of a level: 10 log10((level/32768)^2 / 50) + 30; level 0 is taken as
// 1 (-77.2987 dBm), never minus infinity.
TEST(RfxdRegs, AgcConvertTakesLevelZeroAsOne) {
  RfxdCard k;
  struct Case {
    int level;
    double dbm;
  } cases[] = {{32768, 13.0103}, {16384, 6.9897}, {1, -77.2987}, {0, -77.2987}};
  for (const Case& c : cases) EXPECT_NEAR(agc_convert(k.p(), 1, c.level), c.dbm, 1e-4) << c.level;
}

// The power estimate: P_out - gain + 8.5 truncated; the AGC and tracker
// reset; with verbose bit 2 both report lines.
TEST(RfxdRegs, AgcPowerEstimate) {
  RfxdCard k(3, 4);
  k.m->set_ram(0, 3, 1);
  k.m->set_ram(80, 72, 2); // gain 77, attenuation 0
  k.m->set_agc(16384);     // 6.9897 dBm
  k.m->set_minmax(100, -100, 50, -250);
  const int agc = k.m->agc_resets, mm = k.m->minmax_resets;
  int r = 0;
  const std::string err = captured([&] { r = rfxd_agc_get_pwr(k.p(), 1); }, Stream::Err);
  EXPECT_EQ(r, -61); // 6.9897 - 77 + 8.5 = -61.51
  EXPECT_EQ(k.m->agc_resets, agc + 1);
  EXPECT_EQ(k.m->minmax_resets, mm + 1);
  EXPECT_NE(err.find("ADC: 16384 PWROUT: 6.989700 PWRIN: -61.510300 GAIN: 77 ATTN: 0 LNA: 3 PWR_IN_VPP: -96.256"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("IMAX: 100 IMIN: -100 IAVG: 0 QMAX: 50 QMIN: -250 QAVG: -100 IPP: 200 QPP: 300\n"),
            std::string::npos)
      << err;
  // A silent input (level 0) gives a finite estimate: -77.2987 - 77 + 8.5.
  k.m->set_agc(0);
  EXPECT_EQ(captured([&] { r = rfxd_agc_get_pwr(k.p(), 1); }, Stream::Err).empty(), false);
  EXPECT_EQ(r, -145);
}

TEST(RfxdRegs, RadioGainCodes) {
  struct Case {
    int db, vga, gn1, gn2;
  } cases[] = {{0, 16, 0, 0}, {6, 8, 3, 6}, {12, 4, 0, 5}, {18, 2, 0, 0}, {24, 1, 0, 0}, {-6, 1, 0, 0}, {3, 1, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(radvga(c.db), c.vga) << c.db;
    EXPECT_EQ(radgn1(c.db), c.gn1) << c.db;
    EXPECT_EQ(radgn2(c.db), c.gn2) << c.db;
  }
}

// Greatest common factor; a 0 gives the other value, a negative value 0.
TEST(RfxdRegs, CalcGcf) {
  struct Case {
    int a, b, want;
  } cases[] = {{45678, 100000, 2}, {100000, 45678, 2}, {12, 18, 6}, {17, 5, 1},  {0, 7, 7},
               {7, 0, 7},          {0, 0, 0},          {-5, 3, 0},  {-4, -8, 0}, {100000, 100000, 100000}};
  for (const Case& c : cases) EXPECT_EQ(calcGCF(c.a, c.b), c.want) << c.a << ", " << c.b;
}

// The revision-3 synthesizer's actual frequency.
TEST(RfxdRegs, Syn25ActualFrequency) {
  RfxdCard k;
  struct Case {
    double f, want;
  } cases[] = {
      {100.0, 100.0},
      {1234.5678, 1234.5678000819336}, // 1115/2441
      {68.74, 0},                      // d 137.48, below band 4
      {2200.5, 0},                     // d 4401, above band 0
      {68.75, 68.75},                  // d 137.5, band 4's edge
      {1200.00000001, 1200.0},         // a fraction rounding to numerator 0: 0/1
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(syn25calcfr(k.p(), 1, c.f), c.want, 1e-10) << c.f;
}

// Its traces with verbose bit 2: the reduced fraction, then the best
// denominator of 2048-4095; no fraction for a numerator rounding to 0.
TEST(RfxdRegs, Syn25Traces) {
  RfxdCard k(3, 4);
  std::string err = captured([&] { syn25calcfr(k.p(), 1, 1234.5678); }, Stream::Err);
  EXPECT_EQ(err.rfind("SYN25CALCFR: 2469.135600\nlo: 2200.000000 hi: 4401.000000\nSYNTH_DIV: 1\n"
                      "VCOFREQ: 2469.135600\nfbdiv: 123.456780 fbint: 123 fbfrac: 0.456780 fbnum: 45678 prescale: 0\n"
                      "gcf: 2 num: 22839 den: 50000\nsyn25fr: den too big\ngcf: 2 num: 1115 den: 2441\n"
                      "SYN25CALCFR: actual RF freq 1234.567800\n",
                      0),
            0u)
      << err;
  err = captured([&] { syn25calcfr(k.p(), 1, 1200.00000001); }, Stream::Err);
  EXPECT_NE(err.find("fbnum: 0 prescale: 0\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("gcf:"), std::string::npos) << err;
  err = captured([&] { syn25calcfr(k.p(), 1, 68.74); }, Stream::Err);
  EXPECT_NE(err.find("Bad frequency, limits are: 137.5 - 4400.0\n"), std::string::npos) << err;
}

// RFFREQ: the stored double, replaced by the synthesizer's actual frequency
// on a revision-3 module only; RFGAIN, RFBW, RFOPTS from the settings RAM.
TEST(RfxdRegs, KeysReadTheSettingsRam) {
  for (int rev : {2, 3}) {
    SCOPED_TRACE(rev);
    RfxdCard k(rev);
    k.m->set_ram_double(32, 1234.5678);
    k.m->set_ram(80, 48, 2);
    k.m->set_ram(84, 20000000, 4);
    k.m->set_ram(88, 0x80001234u, 4);
    EXPECT_NEAR(qub_getkeyd(k.p(), 0, KEY_RFFREQ), rev == 3 ? 1234.5678000819336 : 1234.5678, 1e-10);
    EXPECT_EQ(qub_getkeyl(k.p(), 0, KEY_RFGAIN), 48);
    EXPECT_EQ(qub_getkeyd(k.p(), 0, KEY_RFBW), 20.0);
    EXPECT_EQ(qub_getkeyl(k.p(), 0, KEY_RFOPTS), int32_t(0x80001234u));
  }
  RfxdCard k(3, 4);
  k.m->set_ram_double(32, 100.0);
  const std::string err = captured([&] { EXPECT_EQ(qub_getkeyd(k.p(), 0, KEY_RFFREQ), 100.0); }, Stream::Err);
  EXPECT_NE(err.find("RFXD_GET_FREQ: freq = 100.000000\n"), std::string::npos) << err;
}

// DAC codes: full scale 5 V on board codes 4-7, else 3.3 V; a voltage
// outside the scale is refused.
TEST(RfxdRegs, DacCode) {
  struct Case {
    int board;
    double volts;
    int want;
  } cases[] = {{2, 3.3, 65535}, {5, 3.3, 43253},  {4, 5.0, 65535},
               {7, 2.5, 32767}, {8, 1.65, 32767}, {0, 0.0, 0},
               {2, 3.4, -1},    {5, -0.1, -1},    {5, std::numeric_limits<double>::quiet_NaN(), -1}};
  RfxdCard k;
  for (const Case& c : cases) {
    k.m->regs[4] = uint8_t(c.board);
    int r = 0;
    const std::string out = captured([&] { r = v2int(k.p(), 1, c.volts); });
    EXPECT_EQ(r, c.want) << c.board << " " << c.volts;
    EXPECT_EQ(out.empty(), c.want >= 0) << out;
  }
}

// The settings RAM dumps: rows of 16 with the offset, an extra space after
// the eighth byte; dumpram2 leaves the verbose byte as it was.
TEST(RfxdRegs, RamDumps) {
  RfxdCard k(3, 4);
  for (int i = 0; i < 96; ++i) k.m->regs[size_t(160 + i)] = uint8_t(i + 0xA0);
  for (auto dump : {rfxd_dumpram, rfxd_dumpram2}) {
    k.clear();
    const std::string err = captured([&] { EXPECT_EQ(dump(k.p(), 1), 0); }, Stream::Err);
    EXPECT_EQ(err.substr(0, 58), "00: a0 a1 a2 a3 a4 a5 a6 a7  a8 a9 aa ab ac ad ae af \n10: ");
    EXPECT_EQ(err.substr(err.size() - 54), "50: f0 f1 f2 f3 f4 f5 f6 f7  f8 f9 fa fb fc fd fe ff \n");
    EXPECT_EQ(err.size(), 6u * 54);
    EXPECT_EQ(k.m->reads.size(), 96u);
    EXPECT_EQ(k.m->reads.front().reg, 160);
    EXPECT_EQ(k.p()->verbose, 4);
  }
}

// Register dump with verbose bit 0; the radio field dump in its groups.
TEST(RfxdRegs, RegisterAndFieldDumps) {
  RfxdCard k(3, 5);
  k.m->regs[4] = 0x07, k.m->regs[5] = 0x5A;
  EXPECT_EQ(captured([&] { rfxd_dumpreg(k.p(), 1, 4, 6); }, Stream::Err),
            "FPGA reg: 04 data: 07\nFPGA reg: 05 data: 5a\n");
  for (int i = 0; i < 18; ++i) k.m->regs[size_t(160 + i)] = 0xFF;
  k.m->regs[160] = 0x05, k.m->regs[161] = 0x02;
  EXPECT_EQ(captured([&] { rad_disp(k.p(), 1); }, Stream::Err),
            "101 10 11111 11111 11 111 111 111 11 1111 1111 1111 1111 1111 1111 1111 1111 1111 \n");
  EXPECT_EQ(captured([&] { disp(k.p(), 0x2D, 8); }, Stream::Err), "00101101 ");
  std::string out = captured([&] { EXPECT_EQ(rfxd_dumpreg(k.p(), 1, 250, 300), -1); });
  EXPECT_NE(out.find("outside 0-255"), std::string::npos);
}

// Capacitor codes: b1 bits 0-2, b2 bits 3-4 (0-2), b3 bits 5-6; the index
// counts b1 outer, b3 inner (0-95); b2 = 3 has none.
TEST(RfxdRegs, SynthCapIndex) {
  RfxdCard k(3, 1);
  struct Case {
    int code, index;
  } cases[] = {{0, 0}, {0x20, 1}, {0x08, 4}, {0x01, 12}, {0x57, 94}, {0x77, 95}, {0x18, -1}, {128, -1}};
  for (const Case& c : cases) {
    int r = 0;
    captured([&] { r = synth_cap(k.p(), 1, c.code); }, Stream::Err);
    EXPECT_EQ(r, c.index) << c.code;
  }
  EXPECT_EQ(captured([&] { synth_cap(k.p(), 1, 0x57); }, Stream::Err), "SYNINDEX b1: 7 b2: 2 b3: 2 index: 94\n");
}

} // namespace
