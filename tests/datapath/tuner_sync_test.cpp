// Tuner steps of the start/stop sequencer: the GC4016 chip behind a TUNER
// port's link channel synchronised at start and stopped at stop (chip
// register writes of card command 16, in trace order), and the run bit of an
// FPGA tuner core channel of a processor module. Also TUNER ports end to end
// on a series-5 card whose main FPGA holds the tuner cores.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "datapath/dmaaddr.h"
#include "datapath/dmaflow.h"
#include "platform/sim/jtagcard.h"
#include "platform/sim/pm/pmsim.h"
#include "platform/sim/pm/tunersim.h"
#include "pm/tuner_fixture.h"
#include "support/capture.h"

using namespace qor::dma;
using qor::test::Capture;

namespace {

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

class TunerSync : public tunertest::TunerCard {
protected:
  // Chip register writes (address, value) since the trace was cleared.
  Writes chip_writes() {
    Writes w;
    for (const auto& e : commands(16)) w.push_back({e.cmd[1], e.cmd[2]});
    return w;
  }
};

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
    dmass(h.get(), link - 1, h->dmac[link - 1][Port], -2);
  }
  const Writes start = {{0x140, 0x58}, {0x140, 0x08}, {0x142, 14}, {0x154, 0x22}, {0x142, 30}, {0x154, 0x22},
                        {0x142, 46},   {0x154, 0x22}, {0x142, 62}, {0x154, 0x22}, {0x170, 0x90}};
  EXPECT_EQ(chip_writes(), start);
  sim.clear_trace();
  {
    Capture quiet;
    EXPECT_EQ(dmass(h.get(), link - 1, h->dmac[link - 1][Port], 0), 0);
  }
  const Writes stop = {{0x142, 14}, {0x154, 0x77}, {0x152, 0x22}, {0x142, 30}, {0x154, 0x77}, {0x152, 0x22},
                       {0x142, 46}, {0x154, 0x77}, {0x152, 0x22}, {0x142, 62}, {0x154, 0x77}, {0x152, 0x22},
                       {0x170, 0x1F}};
  EXPECT_EQ(chip_writes(), stop);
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
    EXPECT_EQ(dmass(h.get(), 9 - 1, 2, 0), 0);
  }
  // Chip 2 answers at 0x180.
  const Writes w = chip_writes();
  ASSERT_EQ(w.size(), 13u);
  EXPECT_EQ(w[2], std::make_pair(0x192u, 0x72u));
  EXPECT_EQ(w[12], std::make_pair(0x1B0u, 0x1Fu));
}

// A processor module with four-channel tuner cores.
class CoreSync : public tunertest::TunerCard {
protected:
  void SetUp() override {
    card = &sim.add_card(0, qor::sim::CardDesc::of_type(6, 2));
    Capture quiet;
    ASSERT_EQ(qub_open(h.get(), "DEVNO=0,IOM=NONE,PMI=1", nullptr, 0), 1);
    qor::sim::PmFitDesc d;
    d.sites.push_back({0x4250093, 1, 6});
    bus = qor::sim::fit_pms(*card, d);
    h->npm = 1;
    h->pmtype[0] = 6;
    h->pmsel = 1;
    const uint32_t chain = qor::sim::pm_chain_code(6, 0);
    qor::sim::TunerCoreDesc core;
    core.clock_mhz = 200;
    core.o = 1;
    core.mdw = 12;
    qor::sim::fit_tuner_core(bus->space(chain), 0x40000000, core);
    set_tcfg(h.get(), 2, 1, 0x40000000);
    ASSERT_GE(qub_tuner_config(h.get()), 0);
    cores = qor::sim::fit_pm_tuner_cores(*bus, chain, {0x40000000, 0x80000000}, 4);
  }
  std::shared_ptr<qor::sim::PmBus> bus;
  std::shared_ptr<qor::sim::TunerCores> cores;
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
  b[Mcfg] = 4;  // tuner sync asked
  {
    Capture quiet;
    dmass(h.get(), 13 - 1, 3, -2);
  }
  EXPECT_EQ(cores->reg(0x40000000, 1, 0), 0x11u);
  EXPECT_EQ(cores->reg(0x40000000, 0, 0), 0u);
  {
    Capture quiet;
    EXPECT_EQ(dmass(h.get(), 13 - 1, 3, 0), 0);
  }
  EXPECT_EQ(cores->reg(0x40000000, 1, 0), 0x10u);
}

// TUNER ports of a series-5 card whose main FPGA holds the tuner cores.
class CardCores : public tunertest::TunerCard {
protected:
  void SetUp() override {
    card = &sim.add_card(0, qor::sim::CardDesc::of_type(6, 2));
    Capture quiet;
    ASSERT_EQ(qub_open(h.get(), "DEVNO=0,IOM=NONE", nullptr, 0), 1);
    qor::sim::TunerCoreDesc core;
    core.clock_mhz = 200;
    core.o = 1;
    core.mdw = 12;
    qor::sim::fit_card_tuner_core(*card, 0x10000000, core);
    qor::sim::fit_card_tuner_core(*card, 0x20000000, core);
    set_tcfg(h.get(), 0, 0, 0x10000000);
    ASSERT_GE(qub_tuner_config(h.get()), 0);
    cores = qor::sim::fit_card_tuner_cores(*card, {0x10000000, 0x20000000}, 1);
  }
  std::shared_ptr<qor::sim::TunerCores> cores;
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
    int got;
    {
      Capture cap;
      got = qub_ioport(h.get(), PT_TUNER, c.port, -1, -1, 16, 10000000, 0.25, 64, 0, 0);
      out = cap.text();
    }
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
