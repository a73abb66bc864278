// GC4016 tuner chips on a simulated card of type 4 (two chips at register
// addresses 0x140 and 0x180, 0x1C0 reaching both): the registers each
// sequence leaves in the chips, read back from the simulated chips.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "card/open/open_fixture.h"
#include "platform/sim/pm/tunerchip.h"
#include "tune/tuners/tuners.h"
#include "support/capture.h"

using opentest::SimTest;
using qor::sim::CardDesc;
using qor::test::Capture;

namespace {

constexpr int kCtl0 = 14, kNco0 = 12; // control and NCO pages of channel 0

class Gc4016 : public SimTest {
protected:
  void SetUp() override {
    card = &sim.add_card(0, CardDesc::of_type(4, 2));
    Capture quiet;
    ASSERT_EQ(qub_open(h.get(), "DEVNO=0,IOM=NONE", nullptr, 0), 1);
    ASSERT_EQ(h->tkind, 2);
    ASSERT_EQ(h->cpc, 4);
    chips = qor::sim::fit_gc4016(*card, {});
    sim.clear_trace();
  }
  void TearDown() override {
    Capture quiet;
    if (h->magic == QUB_MAGIC) qub_close(h.get());
  }
  int tune(int port, int bits, int dec, int gain, double freq, int flags, std::string* out = nullptr) {
    Capture c;
    const int r = qub_tuner_gc4016(h.get(), port, bits, 10000000, dec, gain, freq, flags);
    if (out) *out = c.text();
    return r;
  }
  int chip_writes() { return int(commands(16).size()); }
  std::unique_ptr<QUBSTRUCT> h = fresh();
  qor::sim::Card* card = nullptr;
  std::shared_ptr<qor::sim::Gc4016Chips> chips;
};

TEST_F(Gc4016, FullProgrammingOfFourChannelsPerChip) {
  ASSERT_EQ(tune(1, -16, 64, 0, 0.25, 0), 0);
  for (int c = 0; c < 4; ++c) {
    const int ctl = 16 * c + kCtl0;
    // U = 4 x 64 / 2 = 128: DB0 = 128 / 4 - 1 = 31 | 0x7000.
    EXPECT_EQ(chips->reg(0, ctl, 0x15, 2), 0x701Fu) << c;
    // d = 128, R = 4, Z = 58 - 25 = 33: coarse (5 << 3) | 3, | 0x40.
    EXPECT_EQ(chips->reg(0, ctl, 0x17), 0x6Bu) << c;
    // fine = 1024 x 2 / (0.989944 x 1.149429) = 1799.85.
    EXPECT_EQ(chips->reg(0, ctl, 0x1E, 2), 1799u) << c;
    EXPECT_EQ(chips->reg(0, ctl, 0x10), 0x0Cu) << c; // CR = R | 8
    EXPECT_EQ(chips->reg(0, ctl, 0x11), 0x77u) << c; // FS with cpc 4
    EXPECT_EQ(chips->reg(0, ctl, 0x18), 0u) << c;    // complex output
    EXPECT_EQ(chips->reg(0, ctl, 0x12), 0x22u) << c; // NS without DSYNC
    EXPECT_EQ(chips->reg(0, ctl, 0x14), 0x77u) << c; // DS
    EXPECT_EQ(chips->reg(0, ctl, 0x1B), 0x10u) << c; // INP on card type 4
    // (0.25 + 2) x 2^31 = 0x120000000: the low 32 bits.
    EXPECT_EQ(chips->reg(0, 16 * c + kNco0, 0x12, 4), 0x20000000u) << c;
    // Default filters: CFIR entries 0 and 10, PFIR entries 0 and 31.
    EXPECT_EQ(chips->reg(0, 16 * c, 0x10, 2), 5u) << c;
    EXPECT_EQ(chips->reg(0, 16 * c + 2, 0x14, 2), 32767u) << c;
    EXPECT_EQ(chips->reg(0, 16 * c + 4, 0x10, 2), 31u) << c;
    EXPECT_EQ(chips->reg(0, 16 * c + 10, 0x1E, 2), 32767u) << c;
  }
  EXPECT_EQ(chips->reg(0, -1, 0x0), 8u);                // started
  EXPECT_EQ(chips->out(0), 0x60u);                      // 16-bit output
  EXPECT_EQ(chips->reg(0, 0xC4, 0x17, 4), 0x33221100u); // TAG with cpc 4
  EXPECT_EQ(chips->reg(0, 0x80, 0x10), 3u);             // cpc - 1
  EXPECT_EQ(chips->reg(0, 0x80, 0x13), 0x15u);
  EXPECT_EQ(chips->reg(0, 0x80, 0x11), 0x46u);         // resampler bypassed
  EXPECT_EQ(chips->reg(0, 0x82, 0x1C, 4), 0x4000000u); // ratio of channel 3
  EXPECT_EQ(chips->reg(0, 0x40, 0x10, 4), 0x400u);     // the one non-zero tap
  EXPECT_EQ(chips->reg(0, 0x42, 0x10, 4), 0u);
  // The other chip was not touched.
  EXPECT_EQ(chips->reg(1, kCtl0, 0x15, 2), 0u);
  // The side's synchronisation pulse: state word | 4, then the word.
  const auto side = commands(7);
  ASSERT_EQ(side.size(), 2u);
  EXPECT_EQ(side[0].cmd[1], 1u);
  EXPECT_EQ(side[0].cmd[2] & 4u, 4u);
  EXPECT_EQ(side[1].cmd[2], side[0].cmd[2] & ~4u);
}

TEST_F(Gc4016, ChangesTouchOnlyTheirRegisters) {
  ASSERT_EQ(tune(2, -16, 64, 0, 0.25, 0), 0); // chip 2 (0x180)
  EXPECT_EQ(chips->reg(1, kCtl0, 0x15, 2), 0x701Fu);
  sim.clear_trace();
  // Frequency: the NCO of the port's one channel (channel 0 of chip 2 with
  // four ports per chip), no sync pulse with cpc 4.
  ASSERT_EQ(tune(2, -16, 64, 0, -0.5, 0x1000000), 0);
  EXPECT_EQ(chips->reg(1, kNco0, 0x12, 4), 0xC0000000u);
  for (int c = 1; c < 4; ++c) EXPECT_EQ(chips->reg(1, 16 * c + kNco0, 0x12, 4), 0x20000000u) << c;
  for (const auto& e : commands(16)) {
    EXPECT_NE(e.cmd[1] & 0xFF, 0x85u) << "sync register written";
    EXPECT_TRUE(e.cmd[1] == 0x182 || e.cmd[1] == 0x192) << std::hex << e.cmd[1];
  }
  EXPECT_TRUE(commands(7).empty());
  // Gain: coarse and fine gain only; the decimation stays.
  sim.clear_trace();
  ASSERT_EQ(tune(2, -16, 64, 24, 0.0, 0x4000000), 0);
  // cg = (24 - 6) / 6 = 3; fine = 2^4 x 1799.85 / 2^3 = 3599.7.
  EXPECT_EQ(chips->reg(1, kCtl0, 0x1E, 2), 3599u);
  EXPECT_EQ(chips->reg(1, kCtl0, 0x19), 0x30u);
  EXPECT_EQ(chips->reg(1, kCtl0, 0x15, 2), 0x701Fu);
  for (const auto& e : commands(16)) EXPECT_NE(e.cmd[1], 0x195u) << "DB0 written on a gain change";
  // Decimation: DS parked at 0x44 around the DB0 writes, then restored.
  sim.clear_trace();
  ASSERT_EQ(tune(2, -16, 32, 0, 0.0, 0x2000000), 0);
  EXPECT_EQ(chips->reg(1, kCtl0, 0x15, 2), 0x700Fu);
  EXPECT_EQ(chips->reg(1, kCtl0, 0x14), 0x77u);
  bool parked = false;
  for (const auto& e : commands(16))
    if (e.cmd[1] == 0x194 && e.cmd[2] == 0x44) parked = true;
  EXPECT_TRUE(parked);
}

TEST_F(Gc4016, RefusalsComeBeforeAnyChipWrite) {
  struct Case {
    int bits, dec, cpc;
    double freq;
    int result;
    std::string text;
  };
  const Case cases[] = {
      {24, 64, 4, 0.0, -1, "Err: GC4016 Illegal output format bits=24 for CPC=4\n"},
      {-32, 64, 2, 0.0, -1, "Err: GC4016 32-bit Output mode requires ITDEC or CPC=1\n"},
      {-16, 15, 4, 0.0, -2, "Err: Tuner dec=15 out of range [16-8192]\n"},
      {-16, 8193, 4, 0.0, -2, "Err: Tuner dec=8193 out of range [16-8192]\n"},
      {-16, 64, 4, 2.5, -1, "Err: Tuner Freq 2.500000 out of range [-1,2]\n"},
  };
  for (const auto& c : cases) {
    h->cpc = uint8_t(c.cpc);
    sim.clear_trace();
    std::string out;
    EXPECT_EQ(tune(1, c.bits, c.dec, 0, c.freq, 0, &out), c.result) << c.text;
    EXPECT_EQ(out, c.text);
    if (c.result == -1) {
      EXPECT_EQ(chip_writes(), 0) << c.text;
    }
  }
  // The lock was given back each time: a full programming still runs.
  h->cpc = 4;
  EXPECT_EQ(tune(1, -16, 64, 0, 0.0, 0), 0);
}

TEST_F(Gc4016, FineGainIsClampedInBothPlaces) {
  // gain 66: cg 7, fine = 2^(11 - 7) x 1799.85 = 28797 > 0x3FFF.
  ASSERT_EQ(tune(1, -16, 64, 66, 0.0, 0), 0);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(chips->reg(0, 16 * c + kCtl0, 0x1E, 2), 0x3FFFu) << c;
}

TEST_F(Gc4016, QuietInitialisation) {
  ASSERT_EQ(tune(-1, 16, 64, 0, 0.0, 0x200), 0);
  // Chip 0 of the table is 0x1C0: both chips.
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(chips->reg(k, -1, 0x0), 0xF8u) << k;
    EXPECT_EQ(chips->reg(k, -1, 0x6, 2), 0xFFFFu) << k;
    EXPECT_EQ(chips->reg(k, kCtl0, 0x10), 0x8Cu) << k;
    EXPECT_EQ(chips->reg(k, 0x80, 0x17), 0xE4u) << k;
  }
}

TEST_F(Gc4016, ACardThatFallsSilentEndsTheSequence) {
  chips->silence_after(10);
  std::string out;
  EXPECT_EQ(tune(1, -16, 64, 0, 0.0, 0, &out), -1);
  EXPECT_NE(out.find("Err: GC4016 Tuner chip at 00000140 not answering"), std::string::npos) << out;
  // A full programming is some hundreds of writes: it stopped at the silence.
  EXPECT_LE(chip_writes(), 13);
}

TEST_F(Gc4016, StuckRegisterIsWhatTheDecimationChangeRestores) {
  ASSERT_EQ(tune(1, -16, 64, 0, 0.0, 0), 0);
  chips->stick(kCtl0, 0x14, 0x12);
  ASSERT_EQ(tune(1, -16, 32, 0, 0.0, 0x2000000), 0);
  EXPECT_EQ(chips->reg(0, kCtl0, 0x14), 0x12u);
}

TEST_F(Gc4016, DumpNamesTheRegisters) {
  ASSERT_EQ(tune(1, -16, 64, 0, 0.25, 0), 0);
  Capture out;
  EXPECT_EQ(qub_dump_gc4016(h.get(), 1), 1);
  const std::string t = out.text();
  EXPECT_NE(t.find("GC4016 PM=0 Port=1 Chip=1 Tadr=00000140 Channel=0 Parameters:\n"), std::string::npos) << t;
  EXPECT_NE(t.find("GC4016_DB0 = 701f\n"), std::string::npos) << t;
  EXPECT_NE(t.find("GC4016_CSC = 6b\n"), std::string::npos) << t;
  EXPECT_NE(t.find("GC4016_FREQ = 20000000\n"), std::string::npos) << t;
}

} // namespace

namespace {

// With cpc ports per chip a port owns 4 / cpc chip channels from its own
// (the channel table entry): one at cpc 4, a pair at cpc 2, all four at 1.
class Gc4016Share : public Gc4016 {
protected:
  void reopen(const std::string& extra) {
    Capture quiet;
    qub_close(h.get());
    ASSERT_EQ(qub_open(h.get(), ("DEVNO=0,IOM=NONE" + extra).c_str(), nullptr, 0), 1);
    // Every channel of both chips programmed at frequency 0.25 and
    // decimation 64 first.
    ASSERT_EQ(tune(-1, -16, 64, 0, 0.25, 0), 0);
  }
  // Which of chip 0's channels hold `want` at register r of page base + 16c
  // (a bit per channel).
  int holding(int base, uint32_t r, int bytes, uint32_t want) {
    int m = 0;
    for (int c = 0; c < 4; ++c)
      if (chips->reg(0, 16 * c + base, r, bytes) == want) m |= 1 << c;
    return m;
  }
};

TEST_F(Gc4016Share, AFrequencyChangeRetunesThePortsChannelsOnly) {
  struct {
    const char* flags;
    int port, mask; // the port and the channels of chip 1 (sim chip 0) it retunes
  } cases[] = {
      {",CPC=4", 3, 0x2}, // port 3: channel 1; ports 5 and 7 (channels 2, 3) keep theirs
      {",CPC=2", 5, 0xC}, // port 5: channels 2 and 3
      {",CPC=2", 1, 0x3}, // port 1: channels 0 and 1
      {",CPC=1", 1, 0xF}, // port 1: all four
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flags) + " port " + std::to_string(c.port));
    reopen(c.flags);
    ASSERT_EQ(tune(c.port, -16, 64, 0, -0.5, 0x1000000), 0);
    // (-0.5 + 2) x 2^31 = 0xC0000000; (0.25 + 2) x 2^31 keeps 0x20000000.
    EXPECT_EQ(holding(kNco0, 0x12, 4, 0xC0000000u), c.mask);
    EXPECT_EQ(holding(kNco0, 0x12, 4, 0x20000000u), 0xF & ~c.mask);
    EXPECT_EQ(chips->reg(1, kNco0, 0x12, 4), 0x20000000u); // the other chip
  }
}

TEST_F(Gc4016Share, WithItdecDecimationGainAndRatioStayOnThePortsChannel) {
  reopen(",CPC=4,ITDEC");
  // Decimation 64: U = 128, DB0 = 128 / 4 - 1 = 31 | 0x7000 everywhere.
  ASSERT_EQ(holding(kCtl0, 0x15, 2, 0x701Fu), 0xF);
  // Port 3 (channel 1) to decimation 32: U = 64, DB0 = 15 | 0x7000.
  ASSERT_EQ(tune(3, -16, 32, 0, 0.0, 0x2000000), 0);
  EXPECT_EQ(holding(kCtl0, 0x15, 2, 0x700Fu), 0x2);
  EXPECT_EQ(holding(kCtl0, 0x15, 2, 0x701Fu), 0xD);
  // Gain 24 on port 3: cg = 3, the CFIR register 3 << 4 on channel 1 only.
  ASSERT_EQ(tune(3, -16, 32, 24, 0.0, 0x4000000), 0);
  EXPECT_EQ(holding(kCtl0, 0x19, 1, 0x30u), 0x2);
  // Ratio 2: 0x4000000 / 2 = 0x2000000 in channel 1's ratio register
  // (page 0x82, 0x10 + 4c); the others keep the bypass 0x4000000.
  {
    Capture quiet;
    EXPECT_DOUBLE_EQ(qub_tuner_ratio(h.get(), 3, 0, 2.0), 2.0);
  }
  int ratio = 0;
  for (int c = 0; c < 4; ++c)
    if (chips->reg(0, 0x82, 0x10 + 4u * uint32_t(c), 4) == 0x2000000u) ratio |= 1 << c;
  EXPECT_EQ(ratio, 0x2);
  EXPECT_EQ(chips->reg(0, 0x82, 0x18, 4), 0x4000000u);
}

TEST_F(Gc4016Share, TheResamplerCountIsSevenWithoutResamp) {
  reopen(",CPC=4");
  ASSERT_EQ(tune(1, -16, 64, 0, 0.0, 0), 0);
  EXPECT_EQ(h->tnres, 7);
}

} // namespace
