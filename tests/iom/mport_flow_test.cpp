// A MODULE port end to end: the port dispatcher sets up the module port on
// a site whose card status word marks the module set up (so its set-up is
// skipped), the ring is mapped, the channel starts and the ramp arrives;
// the stop disables the module and the next start enables it again.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "datapath/flow_fixture.h"
#include "iom_fixture.h"
#include "platform/sim/iom/modsim.h"
#include "support/capture.h"

namespace {

using flowtest::Rig;

struct Flow {
  int type;
  int cls, rev;
  int chan; // the site's link port channel
};

// A card of the flow's type opened with the flow's module in site 1, whose
// memory holds the IOC load signature "IINN".
qor::sim::CardDesc flow_card(const Flow& f) {
  return iomtest::with_ioc_sig(simtest::data_path_card(f.type, 66), "IINN");
}
std::string flow_modules(const Flow& f) { return iomtest::module_items(f.cls, f.rev, 0, 0); }

// Sets up the module port of site 1, maps a ring and starts the channel;
// checks the ramp of the first transfers.
void start_module_port(Rig& r, const Flow& f, MAPSTRUCT& map) {
  QUBSTRUCT* p = &r.h;
  ASSERT_EQ(p->mtype[0], f.cls);
  ASSERT_EQ(p->mrev[0], f.rev);
  ASSERT_EQ(p->mtype[1], 0);
  ASSERT_EQ(p->flags & QUBF_TEST, 0u);    // opened with modules, not as a test card
  ASSERT_EQ(p->muxclk, 255);              // no clock source named
  r.card->set_mem(p->cbase | 0x7FFDu, 1); // site 1: module set up
  r.sim.clear_trace();
  int ch = 0;
  {
    qor::test::Capture out;
    ch = qub_ioport(p, qor::datapath::PT_MODULE, 1, -1, -1, 16, 1000000, 0.0, 1, 0, 0);
    EXPECT_EQ(ch, f.chan) << out.text();
  }
  // The port set-up sends card command 7 {site, 0} once, before the
  // dispatcher's frame register write.
  std::vector<std::pair<uint32_t, uint32_t>> order;
  for (const auto& e : r.sim.commands())
    if (e.cmd[0] == 7 || e.cmd[0] == 14) order.push_back({e.cmd[0], e.cmd[1]});
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[order.size() - 2], (std::pair<uint32_t, uint32_t>{7, 1}));
  EXPECT_EQ(order.back(), (std::pair<uint32_t, uint32_t>{14, 0x44}));
  const int32_t* b = p->dmac[ch - 1];
  EXPECT_EQ(uint32_t(b[qor::hw::Mcfg]) & 0x30000003u, 0x10000003u); // site 1, sequencer, enable
  map = r.ring(0x10000);
  ASSERT_GE(qub_dmasetup(p, ch, -1, &map, -1, 0), 1);
  ASSERT_EQ(qub_dmafunc(p, ch, -8), 0);
  qor::test::Capture out;
  ASSERT_EQ(qub_dmafunc(p, ch, -2), 0);
  std::vector<uint32_t> buf(0x1000 / 4);
  ASSERT_EQ(qub_dmaxfer(p, ch, buf.data(), 0x1000, 0), 0x1000);
  for (size_t k = 0; k < buf.size(); ++k) ASSERT_EQ(buf[k], uint32_t(k)) << "word " << k;
}

TEST(ModulePortFlow, SddsOnAnOlderCard) {
  // SDDS input: start and stop write module register 0 through the bit
  // stream of I/O controller register 0x46.
  const Flow f{3, -14, 0, 2};
  Rig r(flow_card(f), flow_modules(f));
  MAPSTRUCT map{};
  auto& regs = r.card->modules().modregs[0];
  start_module_port(r, f, map);
  // Enabled at boot already (the status word's bit 0): no enable writes yet.
  EXPECT_TRUE(regs.stream_values.empty());
  {
    qor::test::Capture out;
    ASSERT_EQ(qub_dmafunc(&r.h, f.chan, 0), 0);
  }
  std::vector<uint32_t> off;
  for (const auto& v : regs.stream_values) off.push_back(v.first);
  EXPECT_EQ(off, (std::vector<uint32_t>{0x1000, 0, 0x44AF, 32, 0x44AF, 32}));
  regs.stream_values.clear();
  {
    qor::test::Capture out;
    ASSERT_EQ(qub_dmafunc(&r.h, f.chan, -2), 0);
  }
  std::vector<uint32_t> on;
  for (const auto& v : regs.stream_values) on.push_back(v.first);
  EXPECT_EQ(on, (std::vector<uint32_t>{0x1000, 0, 0xC000, 0, 0x1000, 1, 0xC000, 1}));
  qor::test::Capture out;
  qub_dmafunc(&r.h, f.chan, 0);
}

TEST(ModulePortFlow, LbandRevision3OnASeries5Card) {
  // corvil: part 0 of the module takes 0 on the stop and 4 on the start.
  const Flow f{5, -18, 3, 1};
  Rig r(flow_card(f), flow_modules(f));
  auto iom = qor::sim::fit_modules(*r.card, true, false);
  MAPSTRUCT map{};
  start_module_port(r, f, map);
  auto& log = iom->soft[0]->part(0).log;
  EXPECT_TRUE(log.empty());
  {
    qor::test::Capture out;
    ASSERT_EQ(qub_dmafunc(&r.h, f.chan, 0), 0);
  }
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].data, 0u);
  {
    qor::test::Capture out;
    ASSERT_EQ(qub_dmafunc(&r.h, f.chan, -2), 0);
  }
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].data, 4u);
  qor::test::Capture out;
  qub_dmafunc(&r.h, f.chan, 0);
}

// A second handle on the card asks for the module port the first one runs,
// at another rate: refused with the channel and its port named, before the
// module is touched (no card command of the module set-up, no module part
// write); the first handle's ramp goes on where it was.
TEST(ModulePortFlow, PortAnotherHandleRunsIsRefusedUntouched) {
  const Flow f{5, -18, 3, 1};
  Rig r(flow_card(f), flow_modules(f));
  auto iom = qor::sim::fit_modules(*r.card, true, false);
  MAPSTRUCT map{};
  start_module_port(r, f, map);
  qor::test::Handle second = qor::test::open_card(r.sim, {.items = flow_modules(f) + ",TIMEOUT=5,INP=-1"});
  ASSERT_TRUE(second);
  ASSERT_TRUE(second.set_config(""));
  auto& log = iom->soft[0]->part(0).log;
  const size_t writes = log.size();
  r.sim.clear_trace();
  int ch = 0;
  std::string out;
  {
    qor::test::Capture cap;
    ch = qub_ioport(second.get(), qor::datapath::PT_MODULE, 1, -1, -1, 16, 2000000, 0.0, 1, 0, 0);
    out = cap.text();
  }
  EXPECT_EQ(ch, -1) << out;
  EXPECT_NE(out.find("Err: DMA channel 1 of port 1 is already in use by another handle - not set up\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(r.commands(7).empty());
  EXPECT_TRUE(r.commands(14).empty());
  EXPECT_EQ(log.size(), writes);
  // The first 0x1000 bytes held words 0..0x3FF: the next ones follow on.
  std::vector<uint32_t> buf(0x1000 / 4);
  ASSERT_EQ(qub_dmaxfer(&r.h, f.chan, buf.data(), 0x1000, 0), 0x1000);
  for (size_t k = 0; k < buf.size(); ++k) ASSERT_EQ(buf[k], uint32_t(0x400 + k)) << "word " << k;
  qor::test::Capture quiet;
  qub_dmafunc(&r.h, f.chan, 0);
}

} // namespace
