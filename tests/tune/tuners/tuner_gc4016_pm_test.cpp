// GC4016 chips of a processor module (type hestra in site 1 of a series-5
// card, the module selected): eight chips at the module's select (chain
// 0x23, class 1: 0x20230000) with select bits 0x100, 0x200, 0x1000, 0x2000,
// 0x400, 0x800, 0x4000, 0x8000 (chips 1-8; index 0-7 below). Tuner-bank
// sub-port k is fully programmed on chip k + 8 of the table (one stage) or
// k + 12 (two stages): 0x5500 (chips 1, 3, 5, 7), 0xAA00 (2, 4, 6, 8),
// 0xFF00 (all), 0xCC00 (5-8); 0x1100 (1, 3), 0x2200 (2, 4), 0x3300 (1-4),
// 0xCC00 (5-8). A change on sub-port 4 reaches tuner port index + 16: chips
// 5 and 6 alternately, channels 0, 0, 1, 1, ... What each leaves in the
// chips is read back from the simulated chips.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "chan/chan.h"
#include "datapath/dmaaddr.h"
#include "datapath/dmaflow.h"
#include "platform/sim/pm/qtsim.h"
#include "support/capture.h"
#include "tune/tuners/bank.h"
#include "tune/tuners/tuner_fixture.h"

namespace {

constexpr int kCtl0 = 14, kNco0 = 12; // control and NCO pages of channel 0
constexpr uint32_t kPmChain = 0x23;   // the hestra module's chain in site 1

class Gc4016Pm : public tunertest::TunerCard {
protected:
  // The tuner bank in use with FTTM `fttm`: one stage of 8 channels, or two
  // of N1 4 (D1 64) by N2 4 (D2 16); spacing 1/256.
  void bank(int fttm) {
    h->topts |= 0x1000;
    h->fttm = fttm;
    h->chns = fttm == 1 ? 8 : 16;
    ASSERT_EQ(qub_setkeyd(h.get(), 0, KEY_DFREQ, 1.0 / 256), 1);
    qor::tune::TunerBank* b = qor::tune::tuner_bank_state(h.get());
    ASSERT_NE(b, nullptr);
    *b = {};
    b->d1 = fttm == 1 ? 0 : 64;
    b->d2 = fttm == 1 ? 0 : 16;
    b->n1 = int16_t(fttm == 1 ? 8 : 4);
    b->n2 = int16_t(fttm == 1 ? 1 : 4);
    b->n3 = 1;
    ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, 0), 1);
  }
  // The module opened with the two-stage bank, fully programmed on
  // sub-port 4 (port 14, frequency 0.25, gain 0), and the trace cleared.
  void programmed_two_stages() {
    open_gc4016_pm();
    if (HasFatalFailure()) return;
    bank(2);
    if (HasFatalFailure()) return;
    std::string out;
    ASSERT_EQ(tune(14, -16, 16, 0, 0.25, 0, &out), 0) << out;
    sim.clear_trace();
  }
  // Sub-port 1 (port 11) set up as an input bank of 16-bit samples at 10 MHz,
  // frequency 0.25, decimation dec, gain 0; its channel, and what it said
  // into out.
  int bank_port(int dec, std::string* out) {
    qor::test::Capture c;
    const int ch = qub_ioport(h.get(), qor::datapath::PT_TBANK, 11, -1, -1, 16, 10000000, 0.25, dec, 0, 0);
    *out = c.text();
    return ch;
  }
  uint32_t nco(int chip, int c) { return chips->reg(chip, 16 * c + kNco0, 0x12, 4); }
  uint32_t fine(int chip, int c) { return chips->reg(chip, 16 * c + kCtl0, 0x1E, 2); }
};

TEST_F(Gc4016Pm, ModuleSelectedGivesEightChipsAndItsAddressTable) {
  open_gc4016_pm();
  if (HasFatalFailure()) return;
  EXPECT_EQ(h->tkind, 2);
  EXPECT_EQ(h->tchips, 8);
  EXPECT_EQ(h->cpc, 4);
  EXPECT_EQ(h->topts & 0x40u, 0x40u); // ITDEC
  EXPECT_EQ(h->tclk, 101000000);
  struct Case {
    int chip;
    uint32_t tadr;
  } cases[] = {{1, 0x20230100},  {5, 0x20230400},  {8, 0x20238000},  {9, 0x20235500},
               {10, 0x2023AA00}, {11, 0x2023FF00}, {12, 0x2023CC00}, {13, 0x20231100},
               {14, 0x20232200}, {15, 0x20233300}, {16, 0x2023CC00}};
  for (const Case& c : cases) EXPECT_EQ(uint32_t(chip2tadr(h.get(), c.chip, 1)), c.tadr) << c.chip;
}

TEST_F(Gc4016Pm, BankSubPortFullProgrammingReachesItsChipGroup) {
  // Full programming (no change flag) of sub-port k of PM 1 (port 10 + k),
  // 16-bit complex output, gain 0, frequency 0.25. One stage: the decimation
  // given, 64: U = 4 x 64 / 2 = 128, DB0 = 128 / 4 - 1 | 0x7000 = 0x701F;
  // d 128, R 4, Z = 58 - 25 = 33: CSC = (5 << 3 | 3) | 0x40 = 0x6B; fine =
  // 2048 / (0.989944 x 1.149429) = 1799.85. Two stages: sub-ports 1-3 run
  // D1 64 whatever is asked (1024 here), first-stage filter gain: fine =
  // 2048 / 1.095790183488 = 1868.97; sub-port 4 runs D2 16: U = 32, DB0 =
  // 0x7007; d 32, Z = 58 - 15 = 43: CSC = (7 << 3 | 1) | 0x40 = 0x79, fine
  // 1799.85 again (the CIC terms cancel: 2^(43 - 62 + 4) x 8^5 = 1).
  struct Case {
    int fttm, sub, dec;
    std::set<int> chips; // chip indexes 0-7 reached
    uint32_t db0, csc, fine;
    uint32_t tadr;       // the group's register address
    uint32_t width_word; // PM memory word of the output width: | ((tadr >> 6) & 0xC)
  } cases[] = {
      {1, 1, 64, {0, 2, 4, 6}, 0x701F, 0x6B, 1799, 0x20235500, 0x80000034},
      {1, 2, 64, {1, 3, 5, 7}, 0x701F, 0x6B, 1799, 0x2023AA00, 0x80000038},
      {1, 3, 64, {0, 1, 2, 3, 4, 5, 6, 7}, 0x701F, 0x6B, 1799, 0x2023FF00, 0x8000003C},
      {1, 4, 64, {4, 5, 6, 7}, 0x701F, 0x6B, 1799, 0x2023CC00, 0x80000030},
      {2, 1, 1024, {0, 2}, 0x701F, 0x6B, 1868, 0x20231100, 0x80000034},
      {2, 2, 1024, {1, 3}, 0x701F, 0x6B, 1868, 0x20232200, 0x80000038},
      {2, 3, 1024, {0, 1, 2, 3}, 0x701F, 0x6B, 1868, 0x20233300, 0x8000003C},
      {2, 4, 1024, {4, 5, 6, 7}, 0x7007, 0x79, 1799, 0x2023CC00, 0x80000030},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("fttm " + std::to_string(c.fttm) + " sub-port " + std::to_string(c.sub));
    open_gc4016_pm("", next_card());
    if (HasFatalFailure()) return;
    bank(c.fttm);
    if (HasFatalFailure()) return;
    std::string out;
    ASSERT_EQ(tune(10 + c.sub, -16, c.dec, 0, 0.25, 0, &out), 0) << out;
    for (int k = 0; k < 8; ++k) {
      const bool on = c.chips.count(k) != 0;
      SCOPED_TRACE("chip index " + std::to_string(k));
      for (int ch = 0; ch < 4; ++ch) {
        const int ctl = 16 * ch + kCtl0;
        EXPECT_EQ(chips->reg(k, ctl, 0x15, 2), on ? c.db0 : 0u) << ch;
        EXPECT_EQ(chips->reg(k, ctl, 0x17), on ? c.csc : 0u) << ch;
        EXPECT_EQ(fine(k, ch), on ? c.fine : 0u) << ch;
        EXPECT_EQ(chips->reg(k, ctl, 0x1B), on ? 0x11u : 0u) << ch; // INP off card type 4
        EXPECT_EQ(chips->reg(k, ctl, 0x10), on ? 0x0Cu : 0u) << ch; // CR = R | 8
        EXPECT_EQ(chips->reg(k, ctl, 0x11), on ? 0x77u : 0u) << ch; // FS with cpc 4
        // (0.25 + 2) x 2^31 = 0x120000000: the low 32 bits.
        EXPECT_EQ(nco(k, ch), on ? 0x20000000u : 0u) << ch;
      }
      EXPECT_EQ(chips->reg(k, -1, 0x0), on ? 8u : 0u);       // started
      EXPECT_EQ(chips->out(k), on ? 0x60u : 0u);             // 16-bit output at | 0x80
      EXPECT_EQ(chips->reg(k, 0x80, 0x11), on ? 0x46u : 0u); // resampler bypassed
    }
    // The output width word of the chip group in the module's memory (0:
    // MBITS is not 8), and no side pulse on a series-5 card.
    const auto& mem = bus->space(kPmChain);
    auto it = mem.find(c.width_word);
    ASSERT_NE(it, mem.end()) << std::hex << c.width_word;
    EXPECT_EQ(it->second, 0u);
    EXPECT_TRUE(commands(7).empty());
    // Every chip write (chip select bits 8-15 set; the module's memory
    // messages have none) went to the module's select with the group's bits.
    int chip_wr = 0;
    for (const auto& e : commands(16)) {
      if (e.cmd[1] & 0xFF00u) {
        ++chip_wr;
        EXPECT_EQ(e.cmd[1] & 0xFFFFFF00u, c.tadr) << std::hex << e.cmd[1];
      }
    }
    EXPECT_GT(chip_wr, 0);
  }
}

TEST_F(Gc4016Pm, SubPortFourFrequencyChangeTunesTheSecondStageChannels) {
  // Two stages, N2 4: the walk over sub-port 4 runs E = 1 .. N2 on tuner
  // ports 17-20: chip 5 channel 0, chip 6 channel 0, chip 5 channel 1, chip
  // 6 channel 1, each at frequency 0 (NCO word (0 + 2) x 2^31, low 32 bits
  // 0). The rest keeps the 0.25 of the full programming (0x20000000).
  programmed_two_stages();
  if (HasFatalFailure()) return;
  std::string out;
  ASSERT_EQ(tune(14, -16, 16, 0, 0.25, 0x1000000, &out), 0) << out;
  const std::set<std::pair<int, int>> zero = {{4, 0}, {5, 0}, {4, 1}, {5, 1}};
  for (int k = 4; k < 8; ++k)
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(nco(k, ch), zero.count({k, ch}) ? 0u : 0x20000000u) << k << " " << ch;
  // Four NCO words, one a bank channel, to chips 5 and 6 only.
  std::vector<uint32_t> at;
  for (const auto& e : commands(16))
    if ((e.cmd[1] & 0xFF) == 0x12) at.push_back(e.cmd[1] & 0xFFFFFF00u);
  EXPECT_EQ(at, (std::vector<uint32_t>{0x20230400, 0x20230800, 0x20230400, 0x20230800}));
  EXPECT_EQ(h->mci, 0);
  // The bank's channel (PM 1: 2 + 7) records the base frequency.
  EXPECT_EQ(uint32_t(h->dmac[8][qor::datapath::Fcyn]), 0x20000000u);

  // One bank channel, index 6: first-stage index (6 - 1) / 4 + 1 = 2, tuner
  // port 18: chip 6 channel 0 alone.
  sim.clear_trace();
  ASSERT_EQ(tune(14, -16, 16, 0, 0.25, 0, &out), 0) << out;
  sim.clear_trace();
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, 6), 1);
  ASSERT_EQ(tune(14, -16, 16, 0, 0.25, 0x1000000, &out), 0) << out;
  for (int k = 4; k < 8; ++k)
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(nco(k, ch), (k == 5 && ch == 0) ? 0u : 0x20000000u) << k << " " << ch;
  EXPECT_EQ(h->mci, 6);
}

TEST_F(Gc4016Pm, SubPortFourGainChangeTakesTheWholeChip) {
  // Gain 24 on bank index 1 of sub-port 4: tuner port 17, chip 5. A bank
  // port writes every channel of the chip. D2 16: d 32, Z 43, cg = (24 - 6)
  // / 6 = 3: fine = 2^4 x 1799.85 / 2^3 = 3599.7; the CFIR register cg << 4.
  // The decimation is not written on a gain change.
  programmed_two_stages();
  if (HasFatalFailure()) return;
  std::string out;
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, 1), 1);
  ASSERT_EQ(tune(14, -16, 16, 24, 0.0, 0x4000000, &out), 0) << out;
  for (int k = 4; k < 8; ++k)
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(fine(k, ch), k == 4 ? 3599u : 1799u) << k << " " << ch;
      EXPECT_EQ(chips->reg(k, 16 * ch + kCtl0, 0x19), k == 4 ? 0x30u : 0u) << k << " " << ch;
    }
  int chip_wr = 0;
  for (const auto& e : commands(16)) {
    if ((e.cmd[1] & 0xFF00u) == 0) continue; // not a chip register
    ++chip_wr;
    EXPECT_EQ(e.cmd[1] & 0xFFFFFF00u, 0x20230400u) << std::hex << e.cmd[1];
    EXPECT_NE(e.cmd[1] & 0xFF, 0x15u) << "DB0 written on a gain change";
  }
  EXPECT_GT(chip_wr, 0);
  // The bank's channel records the gain.
  EXPECT_EQ(h->dmac[8][qor::datapath::Gain], 24);
}

// A TBANK port end to end on the module: sub-port 1 of PM 1 (port 11), one
// stage (FTTM 1: 8 chips x 4 = 32 channels), 16 bits at 10 MHz, centre
// 0.25, decimation 64, spacing 2^-8. The bank record in the module's memory
// at 1152 carries the GC4016 words: 8-15 0x80000000 | 1 << 10 and | 2 << 10
// alternating (0x80000400, 0x80000800), 16-23 the same with << 14
// (0x80004000, 0x80008000). The odd chips (0x5500) get the full programming
// (DB0 0x701F). The frequency walk runs over 32 / 2 = 16 indexes E on tuner
// ports 2E - 1: chips 1, 3, 5, 7 (indexes 0, 2, 4, 6), four ports each on
// channels 0-3, at 0.25 + (E - 1) / 256: NCO word 0x20000000 + (E - 1) x
// 0x800000.
TEST_F(Gc4016Pm, BankPortRecordCarriesTheChipWords) {
  open_gc4016_pm(",FTTM=1");
  if (HasFatalFailure()) return;
  ASSERT_EQ(qub_setkeyd(h.get(), 0, KEY_DFREQ, 1.0 / 256), 1);
  std::string out;
  const int ch = bank_port(64, &out);
  ASSERT_GT(ch, 0) << out;
  EXPECT_EQ(out.find("Err"), std::string::npos) << out;
  // Series 5: channel 2 x PM + 1 + 6.
  EXPECT_EQ(ch, 9);
  const auto rec = qor::sim::pm_words(bus->space(kPmChain), 1152, 90);
  EXPECT_EQ(rec[0], 1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(uint32_t(rec[size_t(8 + i)]), (i & 1) ? 0x80000800u : 0x80000400u) << i;
    EXPECT_EQ(uint32_t(rec[size_t(16 + i)]), (i & 1) ? 0x80008000u : 0x80004000u) << i;
  }
  for (int k : {0, 2, 4, 6}) EXPECT_EQ(chips->reg(k, kCtl0, 0x15, 2), 0x701Fu) << k;
  for (int k : {1, 3, 5, 7}) EXPECT_EQ(chips->reg(k, kCtl0, 0x15, 2), 0u) << k;
  for (int k = 0; k < 8; ++k)
    for (int c = 0; c < 4; ++c) {
      const uint32_t e = uint32_t(k / 2 * 4 + c); // E - 1 on chip index k
      EXPECT_EQ(nco(k, c), (k & 1) ? 0u : 0x20000000u + e * 0x800000u) << k << " " << c;
    }
}

// A one-stage bank on sub-port 1 (port 11, FTTM 1, CHNS 8) loads the file
// the PFIR flag names with FTTC2 channels per chip: on each chip of the
// port's group (0x5500; chip 1 is index 0) the port's share is 4 / FTTC2
// channels from channel 0: all four at FTTC2 1, a pair at 2, one at 4. A
// module has no channel-select mark that would widen the share, and the
// bank's programming leaves the loaded PFIR pages alone, so a channel outside
// the share keeps the fresh chip's zero taps.
TEST_F(Gc4016Pm, BankFlagFiltersTakeTheSecondStagesChannelsPerChip) {
  const pmtest::RootAt root(QUB_BUILD_ROOT);
  struct Case {
    int fttc2, channels; // the loaded channels of chip 1, as a mask
  } cases[] = {{1, 0xF}, {2, 0x3}, {4, 0x1}};
  int devno = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fttc2);
    open_gc4016_pm(",FTTM=1,CHNS=8,PFIR=pfir_80,FTTC2=" + std::to_string(k.fttc2), devno++);
    if (HasFatalFailure()) return;
    std::string out;
    ASSERT_EQ(bank_port(64, &out), 9) << out;
    EXPECT_TRUE(h->topts & 0x1); // UFILT: the flag's PFIR went in
    // Tap 31 of a channel: the last of its fourth PFIR page.
    const uint32_t centre = chips->reg(0, 10, 0x1E, 2);
    ASSERT_NE(centre, 0u);
    int loaded = 0;
    for (int c = 0; c < 4; ++c) {
      const uint32_t t = chips->reg(0, 16 * c + 10, 0x1E, 2);
      if (t == centre) loaded |= 1 << c;
      else EXPECT_EQ(t, 0u) << c;
    }
    EXPECT_EQ(loaded, k.channels);
    qor::test::Capture quiet;
    qub_close(h.get());
  }
}

// Two stages end to end (FTTM 2, CHNS 16, decimation 1024, spacing 2^-8;
// the shipped filter files in reach). Factoring by hand: D2 = 16 (1024 is a
// multiple of 2 x 16), D1 = 1024 / 16 = 64; N2 = int((0.9 / 64 - 1 / 1024)
// x 256 + 1) = 4; N1 = 15 / 4 + 1 = 4. Sub-port 1's first stage is chips 1
// and 3 (0x1100, indexes 0 and 2) at D1: DB0 0x701F, fine 1868; the walk
// over N1 / 2 = 2 indexes tunes chip 1 channels 0 and 1 to 0.25 + 1.5 / 256
// (bank offset (4 - 1) x 0.5 / 256) and 0.25 + 5.5 / 256: 0x20C00000 and
// 0x22C00000; the rest of the group keeps the full programming's 0.25. The
// second stage is chips 5-8 (0xCC00) at D2 16: DB0 0x7007, CSC 0x79, fine
// 1799, frequency 0. Chips 2 and 4 are not programmed.
TEST_F(Gc4016Pm, TwoStageBankPortProgramsBothChipGroups) {
  const pmtest::RootAt root(QUB_BUILD_ROOT);
  open_gc4016_pm(",FTTM=2,CHNS=16");
  if (HasFatalFailure()) return;
  ASSERT_EQ(qub_setkeyd(h.get(), 0, KEY_DFREQ, 1.0 / 256), 1);
  std::string out;
  const int ch = bank_port(1024, &out);
  EXPECT_EQ(ch, 9) << out;
  EXPECT_EQ(out.find("Err"), std::string::npos) << out;
  const qor::tune::TunerBank b = qor::tune::tuner_bank(h.get());
  EXPECT_EQ(b.d1, 64);
  EXPECT_EQ(b.d2, 16);
  EXPECT_EQ(b.n1, 4);
  EXPECT_EQ(b.n2, 4);
  const auto rec = qor::sim::pm_words(bus->space(kPmChain), 1152, 90);
  EXPECT_EQ(rec[0], 2);
  EXPECT_EQ(uint32_t(rec[8]), 0x80000400u);
  EXPECT_EQ(uint32_t(rec[23]), 0x80008000u);
  const uint32_t first[4] = {0x20C00000, 0x22C00000, 0x20000000, 0x20000000};
  for (int c = 0; c < 4; ++c) {
    const int ctl = 16 * c + kCtl0;
    for (int k : {0, 2}) {
      EXPECT_EQ(chips->reg(k, ctl, 0x15, 2), 0x701Fu) << k << " " << c;
      EXPECT_EQ(fine(k, c), 1868u) << k << " " << c;
      EXPECT_EQ(nco(k, c), k == 0 ? first[c] : 0x20000000u) << k << " " << c;
    }
    for (int k : {1, 3}) EXPECT_EQ(chips->reg(k, ctl, 0x15, 2), 0u) << k << " " << c;
    for (int k = 4; k < 8; ++k) {
      EXPECT_EQ(chips->reg(k, ctl, 0x15, 2), 0x7007u) << k << " " << c;
      EXPECT_EQ(chips->reg(k, ctl, 0x17), 0x79u) << k << " " << c;
      EXPECT_EQ(fine(k, c), 1799u) << k << " " << c;
      EXPECT_EQ(nco(k, c), 0u) << k << " " << c;
    }
  }
}

// A change on sub-port 4 reaches tuner port index + 16, one chip of the
// module. Indexes 17-19 would reach ports 33-35, whose chip-table entries
// (9, 10, 11) are the group addresses 0x5500, 0xAA00 and 0xFF00: refused
// with a message and nothing written, as an index beyond the table (20:
// port 36) is.
TEST_F(Gc4016Pm, SubPortFourChangeBeyondTheSecondStageIsRefused) {
  open_gc4016_pm();
  if (HasFatalFailure()) return;
  bank(2);
  if (HasFatalFailure()) return;
  for (int v : {17, 18, 19, 20}) {
    SCOPED_TRACE(v);
    ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, v), 1);
    sim.clear_trace();
    std::string out;
    EXPECT_EQ(tune(14, -16, 16, 24, 0.0, 0x4000000, &out), -1);
    EXPECT_NE(out.find("Err: GC4016 TunerBank port=14 has no tuner for bank index=" + std::to_string(v) + "\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(commands(16).empty());
  }
}

// Start and stop of the bank's channel (port 11, FTTM 1: channel 9, no
// master) reach the sub-port's chip group 0x5500 at once, in trace order.
// Start: the sync pulse 0x58 then 8 at register 0; each channel page j
// (14 + 16j) selected through register 2, 0x22 at 0x14 (run) and (1 << j)
// | 0x80 at the sync mask register (chip address | 0x80 off card type 4).
// Stop: each page selected, 0x77 at 0x14 and 0x22 at 0x12 (no DSYNC), then
// 0x1F at the sync mask register.
TEST_F(Gc4016Pm, BankChannelStartAndStopReachTheChipGroupInOrder) {
  open_gc4016_pm(",FTTM=1");
  if (HasFatalFailure()) return;
  ASSERT_EQ(qub_setkeyd(h.get(), 0, KEY_DFREQ, 1.0 / 256), 1);
  int ch;
  {
    qor::test::Capture quiet;
    ch = qub_ioport(h.get(), qor::datapath::PT_TBANK, 11, -1, -1, 16, 10000000, 0.25, 64, 0, 0);
  }
  ASSERT_EQ(ch, 9);
  ASSERT_EQ(h->dmac[ch - 1][qor::datapath::Master], 0);
  constexpr uint32_t g = 0x20235500;
  sim.clear_trace();
  {
    qor::test::Capture quiet;
    qor::chan::dmass(h.get(), ch - 1, 11, -2);
  }
  pmtest::Writes start = {{g, 0x58}, {g, 8}};
  for (uint32_t j = 0; j < 4; ++j) {
    start.push_back({g | 2, 14 + 16 * j});
    start.push_back({g | 0x14, 0x22});
    start.push_back({g | 0x80, (1u << j) | 0x80});
  }
  EXPECT_EQ(chip_writes(), start);
  EXPECT_TRUE(commands(17).empty());
  sim.clear_trace();
  {
    qor::test::Capture quiet;
    EXPECT_EQ(qor::chan::dmass(h.get(), ch - 1, 11, 0), 0);
  }
  pmtest::Writes stop;
  for (uint32_t j = 0; j < 4; ++j) {
    stop.push_back({g | 2, 14 + 16 * j});
    stop.push_back({g | 0x14, 0x77});
    stop.push_back({g | 0x12, 0x22});
  }
  stop.push_back({g | 0x80, 0x1F});
  EXPECT_EQ(chip_writes(), stop);
  // Every odd chip of the group ends with its channels stopped.
  for (int k : {0, 2, 4, 6})
    for (int c = 0; c < 4; ++c) EXPECT_EQ(chips->reg(k, 16 * c + kCtl0, 0x14), 0x77u) << k << " " << c;
}

// The frequency walk of one stage (FTTM 1, 8 channels, spacing 2^-8) on
// the module's chips, one chip channel a bank index E at 0.25 + (E - 1) /
// 256 (NCO word 0x20000000 + (E - 1) x 0x800000). Sub-port 2: 8 / 2 = 4
// indexes on tuner ports 2E: chip 2 (index 1), channels 0-3. Sub-port 3:
// all 8 indexes on tuner ports E: chips 1 and 2 in turn, channels 0, 0, 1,
// 1, ... Nothing else is tuned.
TEST_F(Gc4016Pm, OneStageWalkOfSubPortsTwoAndThree) {
  struct Case {
    int sub;
    uint32_t chip0[4], chip1[4]; // E - 1 on chip indexes 0 and 1 (0xFF: untuned)
  } cases[] = {
      {2, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 1, 2, 3}},
      {3, {0, 2, 4, 6}, {1, 3, 5, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sub);
    open_gc4016_pm("", next_card());
    if (HasFatalFailure()) return;
    bank(1);
    if (HasFatalFailure()) return;
    std::string out;
    ASSERT_EQ(tune(10 + c.sub, -16, 64, 0, 0.25, 0x1000000, &out), 0) << out;
    auto word = [](uint32_t e) { return e == 0xFF ? 0u : 0x20000000u + e * 0x800000u; };
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(nco(0, ch), word(c.chip0[ch])) << ch;
      EXPECT_EQ(nco(1, ch), word(c.chip1[ch])) << ch;
      for (int k = 2; k < 8; ++k) EXPECT_EQ(nco(k, ch), 0u) << k << " " << ch;
    }
  }
}

// Oversampling on a series-5 card with GC4016 chips goes to the selected
// module's memory besides the card word (base | 0x7FEC, B << 16 | A): side
// A to word 0x80000010, side B to 0x80000020; port 3 sets both.
TEST_F(Gc4016Pm, OversamplingReachesTheModulesMemory) {
  open_gc4016_pm();
  if (HasFatalFailure()) return;
  auto& mem = bus->space(kPmChain);
  auto word = [&](uint32_t a) { return mem.count(a) ? int64_t(mem[a]) : -1; };
  struct Case {
    int ovsr, port;
    int64_t a, b;  // module words afterwards (-1: never written)
    uint32_t card; // the card word
  } cases[] = {
      {2, 1, 2, -1, 0x00000002},
      {3, 2, 2, 3, 0x00030002},
      {4, 3, 4, 4, 0x00040004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    qor::test::Capture quiet;
    ASSERT_EQ(qub_tuner_ovsr(h.get(), c.ovsr, c.port, 0), 0);
    EXPECT_EQ(word(0x80000010), c.a);
    EXPECT_EQ(word(0x80000020), c.b);
    EXPECT_EQ(card->mem(h->cbase | 0x7FEC), c.card);
  }
}

// A card description whose module says it carries the chips has them from
// the start: a chip register written at the module's select with a chip's
// bit reads back there, and a group write reaches its chips and no other.
TEST_F(Gc4016Pm, DescribedModuleCarriesItsChips) {
  qor::sim::CardDesc d = qor::sim::CardDesc::of_type(6, 2);
  d.pms[0] = gc4016_module();
  card = &sim.add_card(0, d);
  {
    qor::test::Capture quiet;
    ASSERT_EQ(qub_open(h.get(), "DEVNO=0,IOM=NONE", nullptr, 0), 1);
  }
  auto wr = [&](uint32_t a, uint32_t v) { return uint32_t(qub_acmd(h.get(), 16, int32_t(a), int32_t(v), 1)); };
  auto rd = [&](uint32_t a) { return uint32_t(qub_acmd(h.get(), 17, int32_t(a), 0, 1)); };
  // Global register 4 of chip 5 (select 0x400) and of chip 1 (0x100), read
  // back in the other order; register 5 through the group 0x5500 (chips 1,
  // 3, 5, 7) reaches chip 3 (0x1000) and not chip 2 (0x200).
  EXPECT_EQ(wr(0x20230404, 0x5A), 0x5Au);
  EXPECT_EQ(wr(0x20230104, 0x3C), 0x3Cu);
  EXPECT_EQ(wr(0x20235505, 0x11), 0x11u);
  EXPECT_EQ(rd(0x20230104), 0x3Cu);
  EXPECT_EQ(rd(0x20230404), 0x5Au);
  EXPECT_EQ(rd(0x20231005), 0x11u);
  EXPECT_EQ(rd(0x20230205), 0u);
}

// Bank ports of PM 2 are 21-24: their number is above 16, yet only
// sub-port 4 is a second stage. Two stages (D1 64, D2 16): sub-port 1 of
// PM 2 (port 21) programs chips 1 and 3 of the module in site 2 (chain
// 0x24: 0x20241100) at D1: DB0 0x701F, fine 1868; sub-port 4 (port 24)
// chips 5-8 at D2: DB0 0x7007, fine 1799.
TEST_F(Gc4016Pm, SecondModulesBankStagesKeepTheirDecimations) {
  open_gc4016_pm("", 0, 2);
  if (HasFatalFailure()) return;
  ASSERT_EQ(h->tkind, 2);
  bank(2);
  if (HasFatalFailure()) return;
  std::string out;
  ASSERT_EQ(tune(21, -16, 1024, 0, 0.25, 0, &out), 0) << out;
  ASSERT_EQ(tune(24, -16, 1024, 0, 0.25, 0, &out), 0) << out;
  for (int c = 0; c < 4; ++c) {
    const int ctl = 16 * c + kCtl0;
    for (int k : {0, 2}) {
      EXPECT_EQ(chips->reg(k, ctl, 0x15, 2), 0x701Fu) << k << " " << c;
      EXPECT_EQ(fine(k, c), 1868u) << k << " " << c;
    }
    for (int k = 4; k < 8; ++k) {
      EXPECT_EQ(chips->reg(k, ctl, 0x15, 2), 0x7007u) << k << " " << c;
      EXPECT_EQ(fine(k, c), 1799u) << k << " " << c;
    }
  }
  // The first module's chips were not touched.
  EXPECT_EQ(bus->gc4016.at(0)->reg(0, kCtl0, 0x15, 2), 0u);
}

} // namespace
