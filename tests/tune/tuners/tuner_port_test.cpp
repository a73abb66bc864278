// TUNER ports through the port dispatcher: up-converter channels of a
// series-5 card whose main FPGA holds DUC cores (the test core model as the
// up-converter), with the link port of the port's side on the channel.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "boot/fw_fixture.h"
#include "datapath/dmaaddr.h"
#include "platform/sim/pm/tunersim.h"
#include "pm/coremodel/testcore.h"
#include "tune/tuners/bank.h"
#include "tune/tuners/tuner_fixture.h"
#include "tune/tuners/tuners.h"
#include "support/capture.h"

using qor::test::Capture;
using namespace qor::datapath;

namespace {

constexpr uint32_t kDuc = 0x00435544; // "DUC"

// The last value the test core model got for a key.
double key(const TESTCORE* t, const std::string& name) {
  double v = -999.0;
  for (int i = 0; i < t->nkeys && i < TESTCORE_LOG; ++i)
    if (name == t->keys[i].name) v = t->keys[i].num;
  return v;
}

class UpConverterPort : public tunertest::TunerCard {
protected:
  void SetUp() override {
    std::filesystem::create_directories(root.root() + "/core");
    std::filesystem::copy_file(QUB_TESTCORE, root.root() + "/core/CoreQOR_DUC.so",
                               std::filesystem::copy_options::overwrite_existing);
    open_card(6, ",TSIG=DUC");
    if (HasFatalFailure()) return;
    qor::sim::TunerCoreDesc core;
    core.sig = kDuc;
    core.clock_mhz = 200;
    Capture quiet;
    qor::sim::fit_card_tuner_core(*card, 0x10000000, core);
    qor::sim::fit_card_tuner_core(*card, 0x20000000, core);
    set_tcfg(h.get(), 0, 0, 0x10000000);
    ASSERT_GE(qub_tuner_config(h.get()), 0);
    ASSERT_EQ(h->tsigtx, 1);
    ASSERT_EQ(h->tcores12, 2);
  }
  int port(int n, int flags = 0, std::string* out = nullptr) {
    Capture c;
    const int r = qub_ioport(h.get(), PT_TUNER, n, -1, 1, 16, 1000000, 0.25, 4, 6, flags);
    if (out) *out = c.text();
    return r;
  }
  fwtest::FwRoot root;
};

TEST_F(UpConverterPort, ChannelTakesTheLinkPortOfItsSide) {
  // Port p is channel p + 2 (cores in windows 1-2); its link port 2 - (p & 1)
  // sets the output enables of series 5: link 1 Reg 4, Enb 0x4000000; link 2
  // Reg 8, Enb 0x8000000.
  struct Case {
    int port, chan;
    int32_t reg, enb;
  } cases[] = {{1, 3, 4, 0x4000000}, {2, 4, 8, 0x8000000}};
  for (const auto& c : cases) {
    std::string out;
    ASSERT_EQ(port(c.port, 0, &out), c.chan) << out;
    const int32_t* b = h->dmac[c.chan - 1];
    EXPECT_EQ(b[Reg], c.reg) << c.port;
    EXPECT_EQ(b[Enb], c.enb) << c.port;
    EXPECT_EQ(b[Type], PT_TUNER) << c.port;
    EXPECT_EQ(b[Port], c.port) << c.port;
  }
  // The up-converter core of chip channel 0 (ports 1 and 2): rate 1 MHz,
  // symbol rate rate / dec, frequency 0.25 x rate, gain 6.
  const auto* t = static_cast<const TESTCORE*>(h->cores[0]);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(key(t, "D:FS"), 1000000.0);
  EXPECT_EQ(key(t, "D:FSYM"), 250000.0);
  EXPECT_EQ(key(t, "D:FREQ"), 250000.0);
  EXPECT_EQ(key(t, "D:GAIN"), 6.0);
}

TEST_F(UpConverterPort, OneUpConverterChannelSharesTheLinkChannelsEnables) {
  qor::tune::TunerBank* bank = qor::tune::tuner_bank_state(h.get());
  ASSERT_NE(bank, nullptr);
  bank->ducs = 1;
  // Port 1: link port 1 on channel 6 - 1 = 5; port 2: link port 2 on 6.
  struct Case {
    int port, chan, own;
    int32_t reg, enb;
  } cases[] = {{1, 3, 5, 4, 0x4000000}, {2, 4, 6, 8, 0x8000000}};
  for (const auto& c : cases) {
    std::string out;
    ASSERT_EQ(port(c.port, 0, &out), c.chan) << out;
    EXPECT_EQ(h->dmac[c.own - 1][Reg], c.reg) << c.port;
    EXPECT_EQ(h->dmac[c.own - 1][Enb], c.enb) << c.port;
    EXPECT_EQ(h->dmac[c.chan - 1][Reg], c.reg) << c.port;
    EXPECT_EQ(h->dmac[c.chan - 1][Enb], c.enb) << c.port;
  }
}

TEST_F(UpConverterPort, ReinitialisingGivesTheUpConverterFlag) {
  EXPECT_EQ(port(1, 0x200), 1);
  EXPECT_EQ(port(2, 0x200), 1);
}

TEST_F(UpConverterPort, MissingCoreModelFailsThePort) {
  std::filesystem::remove(root.root() + "/core/CoreQOR_DUC.so");
  std::string out;
  EXPECT_EQ(port(1, 0, &out), -1) << out;
  EXPECT_EQ(out, "Err opening library name=DUC path=" + root.root() + "/core/DUC$QOR_lin64.so or path=" + root.root() +
                     "/core/CoreQOR_DUC.so\n");
  EXPECT_EQ(h->cores[0], nullptr);
}

// TUNER ports of a GC4016 card (type 4: chip 1 at 0x140 behind link port 5,
// link channel 9; tuner channel T = 10 + port) and the link channel's
// answer to card command 12: the decimation - 1 of the chip's running
// channels in bits 0-14 and bit 16 + c for each chip channel c in use.
class ChipPort : public tunertest::TunerCard {
protected:
  int port(int n, int dec, std::string* out = nullptr, int flags = 0) {
    Capture c;
    const int r = qub_ioport(h.get(), PT_TUNER, n, -1, -1, -16, 10000000, 0.25, dec, 0, flags);
    if (out) *out = c.text();
    return r;
  }
  // Port 1 set up at decimation 64 and its tuner channel armed (its link
  // channel with it).
  void first_running() {
    std::string out;
    ASSERT_EQ(port(1, 64, &out), 11) << out;
    Capture quiet;
    ASSERT_EQ(qub_dmafunc(h.get(), 11, -1), 0);
    sim.clear_trace();
  }
  uint32_t nstat(int link) { return uint32_t(qub_acmd(h.get(), 12, link, 0, 0)); }
};

TEST_F(ChipPort, LinkChannelAnswersWithTheChipsRunningChannels) {
  open_gc4016(",VERBOSE=1");
  sim.clear_trace();
  // Nothing runs yet: the set-up reads 0 and programs the chip.
  std::string out;
  ASSERT_EQ(port(1, 64, &out), 11) << out;
  EXPECT_NE(out.find("Current tport=1 cpc=4 NSTAT=00000000 for dec=64\n"), std::string::npos) << out;
  {
    Capture quiet;
    ASSERT_EQ(qub_dmafunc(h.get(), 11, -1), 0);
  }
  // Chip channel 0 in use (bit 16), decimation 64 - 1.
  EXPECT_EQ(nstat(9), 0x1003Fu);
  // A second port of the chip, chip channel 1, at the same decimation only
  // plans the link channel: the chip is not programmed again.
  sim.clear_trace();
  ASSERT_EQ(port(3, 64, &out), 13) << out;
  EXPECT_NE(out.find("Current tport=3 cpc=4 NSTAT=0001003f for dec=64\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("WARN"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  {
    Capture quiet;
    ASSERT_EQ(qub_dmafunc(h.get(), 13, -1), 0);
  }
  // Chip channels 0 and 1 in use.
  EXPECT_EQ(nstat(9), 0x3003Fu);
}

TEST_F(ChipPort, ChannelInUseIsOverriddenWithAWarning) {
  open_gc4016();
  first_running();
  std::string out;
  EXPECT_EQ(port(1, 64, &out), 11) << out;
  EXPECT_NE(out.find("WARN: Overriding Channel 0 already in use\n"), std::string::npos) << out;
}

TEST_F(ChipPort, MixedDecimationOnARunningChipIsRefused) {
  open_gc4016();
  first_running();
  std::string out;
  EXPECT_EQ(port(3, 128, &out), 0) << out;
  EXPECT_NE(out.find("ERROR: Mixed decimation on same tuner chip\n"), std::string::npos) << out;
  EXPECT_EQ(chip_writes(), pmtest::Writes{});
}

TEST_F(ChipPort, ChannelsTheChannelsPerChipDoNotOffer) {
  // CPC 1 leaves chip channels 1-3 unused, CPC 2 the odd ones (ports 3-4
  // move up by 2 there: port 7 is chip channel 3).
  struct Case {
    const char* flags;
    int port;
    std::string text;
  } cases[] = {
      {",CPC=1", 3, "ERROR: Channel 1 not available with CPC=1\n"},
      {",CPC=1", 5, "ERROR: Channel 2 not available with CPC=1\n"},
      {",CPC=2", 7, "ERROR: Channel 3 not available with CPC=2\n"},
  };
  int devno = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    open_gc4016(c.flags, devno++);
    sim.clear_trace();
    std::string out;
    EXPECT_EQ(port(c.port, 64, &out), 0) << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    EXPECT_EQ(chip_writes(), pmtest::Writes{});
    Capture quiet;
    qub_close(h.get());
  }
}

// AD6620 chips (card type 3, driven on a card of type 4 whose handle says
// type 3 of series 1-3): the tuner port's link port carries the chip's
// output, link table entries 5 and 6 for ports 1 and 2, on link channels
// 7 and 8.
class Ad6620Port : public tunertest::TunerCard {
protected:
  void SetUp() override {
    open_card(3, ",CCLK=64000000");
    if (HasFatalFailure()) return;
    ASSERT_EQ(h->type, 3);
    ASSERT_EQ(h->isY4, 0);
    ASSERT_EQ(h->cclk, 64000000u);
    {
      Capture quiet;
      ASSERT_GE(qub_tuner_config(h.get()), 0);
    }
    ASSERT_EQ(h->tkind, 0);
    h->ntuners = 2; // the configuration counts no chips on a card of kind 0: written in
    sim.clear_trace();
  }
  int64_t last(uint32_t r) { return last_chip_write(r); }
};

TEST_F(Ad6620Port, PortProgramsTheChipAndItsLinkPort) {
  struct Case {
    int port, chan;
    int32_t enb, mcfg;
  } cases[] = {
      // Link port 5 (field 4) and 6 (field 5) of register 198, external.
      {1, 7, 0x70000, 0x14000000},
      {2, 8, 0x700000, 0x24000000},
  };
  for (const auto& c : cases) {
    sim.clear_trace();
    std::string out;
    const int got = tuner_port(c.port, out);
    ASSERT_EQ(got, c.chan) << out;
    const int32_t* b = h->dmac[got - 1];
    EXPECT_EQ(b[Port], c.port);
    EXPECT_EQ(b[Reg], 198) << c.port;
    EXPECT_EQ(b[Enb], c.enb) << c.port;
    EXPECT_EQ(b[Mcfg] & ~0xFF, c.mcfg) << c.port;
    // Decimation 64: get_ad6620_dec(128) = 2 x 32 x 2, RCF written as 1
    // for real output; frequency (0.25 + 2) x 2^31; reset released last.
    EXPECT_EQ(last(0x306), 1) << c.port;
    EXPECT_EQ(last(0x308), 31) << c.port;
    EXPECT_EQ(last(0x30A), 0) << c.port;
    EXPECT_EQ(last(0x303), 0x20000000) << c.port;
    EXPECT_EQ(last(0x300), 0) << c.port;
  }
}

TEST_F(Ad6620Port, ReinitialisingGivesTheUpConverterFlag) {
  Capture quiet;
  EXPECT_EQ(qub_ioport(h.get(), PT_TUNER, 1, -1, -1, 16, 10000000, 0.25, 64, 0, 0x200), 0);
}

TEST_F(ChipPort, SilentCardIsNoChannelMap) {
  open_gc4016();
  qor::sim::Faults f;
  f.silent = true;
  card->set_faults(f);
  sim.clear_trace();
  std::string out;
  EXPECT_EQ(port(1, 64, &out), -1) << out;
  EXPECT_NE(out.find("Err: tuner port=1 link channel 9 state not read: the card does not answer\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("WARN"), std::string::npos) << out;
  EXPECT_EQ(chip_writes(), pmtest::Writes{});
  card->set_faults({});
}

} // namespace
