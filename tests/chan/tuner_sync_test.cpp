// Tuner steps of the start/stop sequencer: the GC4016 and GC4014 chips
// behind a TUNER port's link channel synchronised at start and stopped at
// stop (chip register writes of card command 16, in trace order), and the
// run bit of an FPGA tuner core channel of a processor module. Also TUNER
// ports end to end on a series-5 card whose main FPGA holds the tuner cores.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chan/chan.h"
#include "datapath/dmaaddr.h"
#include "datapath/dmaflow.h"
#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/pm/pmsim.h"
#include "platform/sim/pm/tunersim.h"
#include "support/capture.h"
#include "tune/tuners/tuner_fixture.h"

using namespace qor::datapath;
using qor::test::Capture;

namespace {

using pmtest::Writes;

class TunerSync : public tunertest::TunerCard {};

TEST_F(TunerSync, Gc4016ChipStartsAndStopsInOrder) {
  open_gc4016();
  std::string out;
  int t;
  {
    Capture c;
    t = qub_ioport(h.get(), PT_TUNER, 1, -1, -1, -16, 10000000, 0.25, 64, 0, 0);
    out = c.text();
  }
  ASSERT_EQ(t, 11) << out;
  const int link = h->dmac[t - 1][Master];
  ASSERT_EQ(link, 9);
  // Chip 1 answers at 0x140; the sync mask register of card type 4 is 0x30.
  sim.clear_trace();
  {
    Capture quiet;
    qor::chan::dmass(h.get(), link - 1, h->dmac[link - 1][Port], -2);
  }
  const Writes start = {{0x140, 0x58}, {0x140, 0x08}, {0x142, 14}, {0x154, 0x22}, {0x142, 30},  {0x154, 0x22},
                        {0x142, 46},   {0x154, 0x22}, {0x142, 62}, {0x154, 0x22}, {0x170, 0x90}};
  EXPECT_EQ(chip_writes(), start);
  sim.clear_trace();
  {
    Capture quiet;
    EXPECT_EQ(qor::chan::dmass(h.get(), link - 1, h->dmac[link - 1][Port], 0), 0);
  }
  const Writes stop = {{0x142, 14},   {0x154, 0x77}, {0x152, 0x22}, {0x142, 30},   {0x154, 0x77},
                       {0x152, 0x22}, {0x142, 46},   {0x154, 0x77}, {0x152, 0x22}, {0x142, 62},
                       {0x154, 0x77}, {0x152, 0x22}, {0x170, 0x1F}};
  EXPECT_EQ(chip_writes(), stop);
}

// The start of a link channel (no master) of GC4016 chips without ITDEC
// ends with 0x90 at the chip address + 0x30 on every card type: on a
// series-5 card's processor module too (its ITDEC option cleared by key),
// whose sync mask register is at + 0x80.
TEST_F(TunerSync, Gc4016StartWithoutItdecWritesTheSyncAtPlus0x30) {
  open_gc4016_pm();
  if (HasFatalFailure()) return;
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_TFLGBCLR, 0x40), 1);
  ASSERT_EQ(h->topts & 0x40u, 0u);
  std::string out;
  const int t = tuner_port(1, out);
  ASSERT_GT(t, 0) << out;
  const int link = h->dmac[t - 1][Master];
  ASSERT_GT(link, 0) << out;
  ASSERT_EQ(h->dmac[link - 1][Master], -1);
  sim.clear_trace();
  {
    Capture quiet;
    qor::chan::dmass(h.get(), link - 1, h->dmac[link - 1][Port], -2);
  }
  // The chip address is that of the sync pulse (0x58 at + 0).
  const Writes w = chip_writes();
  ASSERT_EQ(w.size(), 11u);
  const uint32_t a = w[0].first;
  EXPECT_EQ(w[0], std::make_pair(a, 0x58u));
  EXPECT_EQ(w[10], std::make_pair(a | 0x30u, 0x90u));
  for (const auto& x : w) EXPECT_NE(x.first, a | 0x80u);
}

TEST_F(TunerSync, Gc4016StopWithDsyncParksTheNcoWord) {
  open_gc4016(",DSYNC");
  int32_t* b = h->dmac[9 - 1];
  b[Type] = PT_TUNER;
  b[Port] = 2;
  b[Master] = -1;
  sim.clear_trace();
  {
    Capture quiet;
    EXPECT_EQ(qor::chan::dmass(h.get(), 9 - 1, 2, 0), 0);
  }
  // Chip 2 answers at 0x180.
  const Writes w = chip_writes();
  ASSERT_EQ(w.size(), 13u);
  EXPECT_EQ(w[2], std::make_pair(0x192u, 0x72u));
  EXPECT_EQ(w[12], std::make_pair(0x1B0u, 0x1Fu));
}

TEST_F(TunerSync, Gc4016WithItdecStartsItsOwnChannelOnly) {
  open_gc4016(",ITDEC");
  ASSERT_NE(h->topts & 0x40u, 0u);
  // Tuner port 3: chip 1 (0x140), chip channel 1 (one of four), behind link
  // channel 9.
  int32_t* b = h->dmac[13 - 1];
  b[Type] = PT_TUNER;
  b[Port] = 3;
  b[Master] = 9;
  sim.clear_trace();
  {
    Capture quiet;
    qor::chan::dmass(h.get(), 13 - 1, 3, -2);
  }
  // No sync pulse for a channel other than 0; channel 1's page runs and its
  // sync mask bit is set.
  const Writes w = chip_writes();
  ASSERT_GE(w.size(), 3u);
  const Writes last(w.end() - 3, w.end());
  const Writes own = {{0x142, 30}, {0x154, 0x22}, {0x170, 0x82}};
  EXPECT_EQ(last, own);
  for (const auto& x : w) EXPECT_NE(x, std::make_pair(0x140u, 0x58u));
}

// With PRESAMP a link channel (no master) merges the option bit shifted by
// 3 (0x4000 << 3 = 0x20000) into its side word and measures its time-code
// offset as an unsynchronised start. Side register 0 shows data (bit 1)
// without sync (bit 3): the first poll gives fixcount(0xFF, kind 0) =
// fixcount1(0xFF) + 7, with s = 0xF, b = 15 - 6 = 9 and 9 - 116 masked to
// 28 bits = 0xFFFFF95: 0xFFFFF9C. (Measured as synchronised it waited for
// bit 3 in vain and kept 0.) The verbose trace names the count and the polls.
TEST_F(TunerSync, PresampLinkChannelMeasuresItsOffsetUnsynchronised) {
  open_gc4016(",PRESAMP,TC=SDN");
  if (HasFatalFailure()) return;
  std::string out;
  const int t = tuner_port(1, out);
  ASSERT_EQ(t, 11) << out;
  const int link = h->dmac[t - 1][Master];
  ASSERT_EQ(link, 9);
  card->set_ioc(64, 2);
  card->set_ioc(128, 2);
  qub_setkeyl(h.get(), 0, KEY_VERBOSE, h->verbose | QUBV_DETAIL);
  std::string err;
  {
    Capture quiet;
    Capture c(qor::test::Stream::Err);
    EXPECT_EQ(qor::chan::dmass(h.get(), link - 1, h->dmac[link - 1][Port], -2), 0);
    err = c.text();
  }
  EXPECT_EQ(h->dmac[link - 1][TCOff], 0xFFFFF9C);
  EXPECT_EQ(card->mem(blockAddress(*h, link) + TCOff), 0xFFFFF9Cu);
  const uint32_t side = card->mem(h->cbase | 0x7FFD) | card->mem(h->cbase | 0x7FFE);
  EXPECT_EQ(side & 0x20000u, 0x20000u);
  EXPECT_NE(err.find("SB dmac=9 sync=16384 Count=255 last=255 tcoff=0fffff9c j=00000000\n"), std::string::npos) << err;
}

// A processor module with four-channel tuner cores.
class CoreSync : public tunertest::TunerCard {
protected:
  void SetUp() override {
    qor::sim::TunerCoreDesc core;
    core.clock_mhz = 200;
    core.o = 1;
    core.mdw = 12;
    open_pm_cores(core, {0x40000000});
  }
};

TEST_F(CoreSync, RunBitOfTheCoreChannelFollowsStartAndStop) {
  ASSERT_EQ(h->tkind, 4);
  // Tuner port 3 (chip 1, channel 1) on channel 13, behind link channel 5.
  {
    Capture quiet;
    ASSERT_EQ(qub_tuner(h.get(), 3, 16, 10000000, 64, 0, 0.0, 0), 0);
  }
  EXPECT_EQ(cores->reg(0x40000000, 1, 0), 0x10u);
  int32_t* b = h->dmac[13 - 1];
  b[Type] = PT_TUNER;
  b[Port] = 3;
  b[Master] = 5;
  b[Mcfg] = 4; // tuner sync asked
  {
    Capture quiet;
    qor::chan::dmass(h.get(), 13 - 1, 3, -2);
  }
  EXPECT_EQ(cores->reg(0x40000000, 1, 0), 0x11u);
  EXPECT_EQ(cores->reg(0x40000000, 0, 0), 0u);
  {
    Capture quiet;
    EXPECT_EQ(qor::chan::dmass(h.get(), 13 - 1, 3, 0), 0);
  }
  EXPECT_EQ(cores->reg(0x40000000, 1, 0), 0x10u);
}

// TUNER ports of a series-5 card whose main FPGA holds the tuner cores.
class CardCores : public tunertest::TunerCard {
protected:
  void SetUp() override {
    open_card(6);
    if (HasFatalFailure()) return;
    qor::sim::TunerCoreDesc core;
    core.clock_mhz = 200;
    core.o = 1;
    core.mdw = 12;
    fit_card_cores(core);
  }
};

TEST_F(CardCores, TunerPortEndToEnd) {
  ASSERT_EQ(h->tkind, 4);
  struct {
    int port;
    uint32_t window;
    int channel;
  } cases[] = {{1, 0x10000000, 3}, {2, 0x20000000, 4}};
  for (const auto& c : cases) {
    std::string out;
    const int got = tuner_port(c.port, out);
    // The link port of the port's side (3 or 4) is the channel.
    ASSERT_EQ(got, c.channel) << out;
    EXPECT_EQ(h->dmac[got - 1][Port], c.port);
    // The core holds the settings and runs.
    EXPECT_EQ(cores->reg(c.window, 0, 0x04), 64u << 16 | 31u) << c.port;
    EXPECT_EQ(cores->reg(c.window, 0, 0x18), 0xE0000000u) << c.port;
    EXPECT_EQ(cores->reg(c.window, 0, 0x08), 30u << 16 | 0x8000u) << c.port;
    EXPECT_EQ(cores->reg(c.window, 0, 0x00) & 1u, 1u) << c.port;
  }
}

} // namespace

namespace {

// The HSP50016 chips of card type 2 feed the side's serial port (a card the
// open takes in test mode only).
class HspPort : public tunertest::TunerCard {};

TEST_F(HspPort, TunerPortProgramsTheChipAndTheSerialPort) {
  open_card(2, ",TEST");
  ASSERT_EQ(h->type, 2);
  ASSERT_EQ(h->tkind, 0);
  // The tuner configuration counts no chips on a card of kind 0: its two
  // tuners are written in.
  h->ntuners = 2;
  auto hsp = qor::sim::fit_hsp50016(*card);
  std::string out;
  const int t = tuner_port(1, out);
  ASSERT_GT(t, 0) << out;
  // The chip got its full programming on channel 1: control word 4 with
  // gain 0 at decimation 64 is (0x80800, 100).
  const auto w4 = hsp->last(1, 4);
  ASSERT_TRUE(w4.has_value()) << out;
  EXPECT_EQ(w4->hi, 0x80800u);
  EXPECT_EQ(w4->lo, 100u);
}

} // namespace

namespace {

// A GC4014 card (type 12, one chip at register address 0, four channels
// per chip): tuner port 1 is chip channel 0 of chip 1, behind link port 6,
// link channel 8; its tuner channel is 8 + 1.
class Gc4014Sync : public tunertest::TunerCard {
protected:
  void SetUp() override { open_gc4014(); }
};

TEST_F(Gc4014Sync, PortEndToEndThenChipStartsAndStopsInOrder) {
  std::string out;
  const int t = tuner_port(1, out);
  ASSERT_EQ(t, 9) << out;
  EXPECT_EQ(out.find("Err"), std::string::npos) << out;
  const int link = h->dmac[t - 1][Master];
  ASSERT_EQ(link, 8);
  EXPECT_EQ(h->dmac[link - 1][Type], PT_TUNER);
  EXPECT_EQ(h->dmac[link - 1][Port], 1);
  // The chip holds the port's settings: d4 = 4 x 64 / 2 = 128, N = 32:
  // DB0 31; channel 0's page (64 | 4): FREQ (0.25 + 2) x 2^31.
  EXPECT_EQ(chips->reg(0, -1, 0x2, 2), 31u);
  EXPECT_EQ(chips->reg(0, 68, 0x10, 4), 0x20000000u);
  // Start of the link channel (no master): sync mode 1, sync line 0x55,
  // then each of the four channel pages gets the sync select 0x5F.
  sim.clear_trace();
  {
    Capture quiet;
    qor::chan::dmass(h.get(), link - 1, h->dmac[link - 1][Port], -2);
  }
  const Writes start = {{0x0, 1},     {0x9, 0x55}, {0xD, 0x44},  {0x18, 0x5F}, {0xD, 0x45},
                        {0x18, 0x5F}, {0xD, 0x46}, {0x18, 0x5F}, {0xD, 0x47},  {0x18, 0x5F}};
  EXPECT_EQ(chip_writes(), start);
  // Stop: sync mode 3, sync line 0xFF.
  sim.clear_trace();
  {
    Capture quiet;
    EXPECT_EQ(qor::chan::dmass(h.get(), link - 1, h->dmac[link - 1][Port], 0), 0);
  }
  const Writes stop = {{0x0, 3}, {0x9, 0xFF}};
  EXPECT_EQ(chip_writes(), stop);
}

} // namespace

namespace {

// GC4014 chips of card type 12 with TALT1: two chips, the alternate channel
// and chip tables (odd tuner ports on chip 1, even ones on chip 2, both
// behind link port 6, link channel 8). A link channel's start takes off the
// sync line every other chip of its own chip's parity whose sync line
// (register 9) runs, then starts its own chip.
class Gc4014Alt : public tunertest::TunerCard {
protected:
  // The card with its chips answering at select bits 0x100, 0x2000 and 0x200
  // (chips 1-3 of the register-address table zav2tadrtbl, which the handle
  // is given with `count` chips), channels on registers 0x10-0x1F of the
  // page register 0xD selects.
  void open_alt(int count) {
    open_card(12, ",TALT1");
    if (HasFatalFailure()) return;
    ASSERT_EQ(h->tkind, 1);
    ASSERT_EQ(h->tchips, 2);
    int size = 0;
    h->ttab[qor::datapath::kTabAddr] = const_cast<int32_t*>(qor::datapath::named_table("zav2tadrtbl", &size));
    ASSERT_EQ(size, 7);
    h->tchips = uint8_t(count);
    qor::sim::Gc4016Fit fit;
    fit.match_mask = 0xFFFFC0E0u; // all but the select bits 0x3F00 and the register
    fit.match = 0;
    fit.chip_bits = {0x100, 0x2000, 0x200};
    fit.reg_mask = 0x1F;
    fit.out_reg = 0xFF; // none
    fit.page_reg = 0xD;
    chips = qor::sim::fit_gc4016(*card, fit);
  }
  // Chip register accesses in trace order: card command 16 (write, with its
  // value) or 17 (read).
  struct Access {
    uint32_t fn, addr, value;
    bool operator==(const Access&) const = default;
  };
  std::vector<Access> chip_traffic() {
    std::vector<Access> v;
    for (const auto& e : commands(-1))
      if (e.cmd[0] == 16 || e.cmd[0] == 17) v.push_back({e.cmd[0], e.cmd[1], e.cmd[0] == 16 ? e.cmd[2] : 0u});
    return v;
  }
  void chip_write(uint32_t addr, uint32_t value) {
    ASSERT_NE(uint32_t(qub_acmd(h.get(), 16, int32_t(addr), int32_t(value), 1)), 0xFFFF9999u);
  }
  // Tuner port 1 set up (chip 1 at 0x100, channel 0): its link channel.
  int port_one() {
    std::string out;
    const int t = tuner_port(1, out);
    EXPECT_EQ(t, 9) << out;
    EXPECT_EQ(out.find("Err"), std::string::npos) << out;
    return t > 0 ? h->dmac[t - 1][qor::datapath::Master] : -1;
  }
  // Both sides report sync (bit 3 of the I/O control words 64 and 128):
  // the chips are ready.
  void sides_synced() {
    card->set_ioc(64, 8);
    card->set_ioc(128, 8);
  }
  void start(int link) {
    Capture quiet;
    qor::chan::dmass(h.get(), link - 1, h->dmac[link - 1][qor::datapath::Port], -2);
  }
};

TEST_F(Gc4014Alt, OtherParityChipKeepsItsSyncLine) {
  // The card's two chips: chip 2 (even) runs its sync line (0x55 at
  // register 9, 0x61 in its page register); chip 1's start leaves it
  // alone, not even reading it: sync mode 1, line 0x55, then for each
  // channel k the page (register 0xD, read first) 0x40 | (k + 4) with the
  // sync select 0x5F.
  open_alt(2);
  if (HasFatalFailure()) return;
  const int link = port_one();
  ASSERT_EQ(link, 8);
  chip_write(0x2009, 0x55);
  chip_write(0x200D, 0x61);
  sides_synced();
  sim.clear_trace();
  start(link);
  std::vector<Access> want = {{16, 0x100, 1}, {16, 0x109, 0x55}};
  for (uint32_t k = 0; k < 4; ++k) {
    want.push_back({17, 0x10D, 0});
    want.push_back({16, 0x10D, 0x44 + k});
    want.push_back({16, 0x118, 0x5F});
  }
  EXPECT_EQ(chip_traffic(), want);
  EXPECT_EQ(chips->reg(1, -1, 0x9), 0x55u);
  EXPECT_EQ(chips->reg(0, -1, 0x9), 0x55u);
}

TEST_F(Gc4014Alt, SameParityChipIsTakenOffTheSyncLineFirst) {
  // Three chips: chip 3 (odd, select 0x200) runs its sync line (0x55, page
  // register 0x61), chip 2 (even) too. Chip 1's start reads chip 3's line
  // and takes it off: 0 at register 0 and 9, then for each channel k its
  // page register (read) (0x61 & 0xF0) | (k + 4) and the sync select 0x0F;
  // waits for the side's sync (card command 7 with the side word less its
  // sync request bit 3); then starts its own chip as above. Chip 2 is not
  // touched.
  open_alt(3);
  if (HasFatalFailure()) return;
  const int link = port_one();
  ASSERT_EQ(link, 8);
  chip_write(0x209, 0x55);
  chip_write(0x20D, 0x61);
  chip_write(0x2009, 0x55);
  sides_synced();
  qub_setkeyl(h.get(), 0, KEY_VERBOSE, h->verbose | 1);
  sim.clear_trace();
  std::string err;
  {
    Capture quiet;
    Capture c(qor::test::Stream::Err);
    qor::chan::dmass(h.get(), link - 1, h->dmac[link - 1][qor::datapath::Port], -2);
    err = c.text();
  }
  qub_setkeyl(h.get(), 0, KEY_VERBOSE, h->verbose & ~1);
  std::vector<Access> want = {{17, 0x209, 0}, {16, 0x200, 0}, {16, 0x209, 0}};
  for (uint32_t k = 0; k < 4; ++k) {
    want.push_back({17, 0x20D, 0});
    want.push_back({16, 0x20D, 0x64 + k});
    want.push_back({16, 0x218, 0x0F});
  }
  want.push_back({16, 0x100, 1});
  want.push_back({16, 0x109, 0x55});
  for (uint32_t k = 0; k < 4; ++k) {
    want.push_back({17, 0x10D, 0});
    want.push_back({16, 0x10D, 0x44 + k});
    want.push_back({16, 0x118, 0x5F});
  }
  EXPECT_EQ(chip_traffic(), want);
  EXPECT_NE(err.find("Disable sync line to chip=3 stat=55\n"), std::string::npos) << err;
  EXPECT_EQ(chips->reg(2, -1, 0x9), 0u);
  EXPECT_EQ(chips->reg(2, -1, 0x0), 0u);
  EXPECT_EQ(chips->reg(1, -1, 0x9), 0x55u);
  EXPECT_EQ(chips->reg(0, -1, 0x9), 0x55u);
  // The side waited for: card command 7 between chip 3's last write and
  // chip 1's first, its word without the sync request bit 3.
  const auto all = commands(-1);
  const size_t none = all.size();
  size_t off = none, on = none, side = none;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].cmd[0] == 16 && all[i].cmd[1] == 0x218) off = i;
    if (all[i].cmd[0] == 16 && all[i].cmd[1] == 0x100 && on == none) on = i;
    if (all[i].cmd[0] == 7 && side == none) side = i;
  }
  ASSERT_NE(off, none) << "chip 3's sync select not written";
  ASSERT_NE(on, none) << "chip 1 not started";
  ASSERT_NE(side, none) << "no side word";
  EXPECT_GT(side, off);
  EXPECT_LT(side, on);
  EXPECT_EQ(all[side].cmd[2] & 8u, 0u);
}

} // namespace

namespace {

// The tuner channel of a GC4014 port on the odd chip channel 1 (card type
// 12: port 2 with the usual tables, port 3 with TALT1), started with its
// link channel 8 as master. Without TALT1 the link channel's Mcfg loses
// 0x10000000 and gains 8 at set-up (link port 6: 0x4000000 | 0x20000000 ->
// 0x14000008), and the start ends its side-word writes with side 1 at
// (Mcfg & 0x0FFEFFFF) | 8 (sync) | 0x10000; with TALT1 neither happens.
// Both starts first pre-configure the port's side with the word less bits
// 0 and 2 (Mcfg 0x?00080ED -> 0x?00080E8).
class Gc4014Start : public tunertest::TunerCard {};

TEST_F(Gc4014Start, AlternateLayoutSkipsTheSideOneStart) {
  struct Side {
    uint32_t side, word;
    bool operator==(const Side&) const = default;
  };
  struct Case {
    const char* flags;
    int port, chan;
    uint32_t mcfg, link_mcfg;
    std::vector<Side> sides;
  } cases[] = {
      {"", 2, 10, 0x200080ED, 0x14000008, {{2, 0x200080E8}, {1, 0x000180ED}}},
      {",TALT1", 3, 11, 0x100080ED, 0x24000000, {{1, 0x100080E8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    open_card(12, c.flags, next_card());
    if (HasFatalFailure()) return;
    std::string out;
    const int t = tuner_port(c.port, out);
    ASSERT_EQ(t, c.chan) << out;
    ASSERT_EQ(uint32_t(h->dmac[t - 1][Mcfg]), c.mcfg);
    const int link = h->dmac[t - 1][Master];
    ASSERT_EQ(link, 8);
    EXPECT_EQ(uint32_t(h->dmac[link - 1][Mcfg]), c.link_mcfg);
    sim.clear_trace();
    {
      Capture quiet;
      qor::chan::dmass(h.get(), t - 1, c.port, -2);
    }
    std::vector<Side> got;
    for (const auto& e : commands(7)) got.push_back({e.cmd[1], e.cmd[2]});
    EXPECT_EQ(got, c.sides);
  }
}

} // namespace
