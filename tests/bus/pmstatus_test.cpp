// FPGA configuration status over JTAG and processor-module temperatures with
// the system monitor's recovery, on simulated cards.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bus/pmident.h"
#include "card/open/open_fixture.h"
#include "hw/pm_hw.h"
#include "platform/sim/pm/pmsim.h"
#include "platform/sim/ports.h"
#include "platform/sim/sysmon.h"
#include "support/capture.h"

using opentest::SimTest;
using Stdout = qor::test::Capture;
using qor::sim::CardDesc;

namespace {

uint32_t rev32(uint32_t w) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((w >> i) & 1u) << (31 - i);
  return r;
}

uint32_t rev16(uint32_t w) {
  uint32_t r = 0;
  for (int i = 0; i < 16; ++i) r |= ((w >> i) & 1u) << (15 - i);
  return r;
}

class PmStatus : public SimTest {
protected:
  // Adds card `devno` (closing the handle's card before) and opens it with
  // "IOM=NONE" and then `items`.
  void open_card(const CardDesc& d, const std::string& items = "", int devno = 0) {
    // The temperature warnings are counted per process: another test's
    // readings may have used some.
    qor::bus::reset_temp_warnings();
    Stdout quiet;
    if (h->magic == QUB_MAGIC) qub_close(h.get());
    card = &sim.add_card(devno, d);
    const std::string cfg = "DEVNO=" + std::to_string(devno) + ",IOM=NONE" + items;
    ASSERT_EQ(qub_open(h.get(), cfg.c_str(), nullptr, 0), 1);
  }
  void TearDown() override {
    Stdout quiet;
    if (h->magic == QUB_MAGIC) qub_close(h.get());
    qor::bus::reset_temp_warnings();
  }
  std::unique_ptr<QUBSTRUCT> h = fresh();
  qor::sim::Card* card = nullptr;
};

// The status register a PM's FPGA shifts out, as the device sends it (bit
// order of the wire); the instruction that shifts the packet in is recorded.
struct CfgStatus {
  uint32_t wire = 0;
  bool packet_in = false;
};

void answer_status(qor::sim::JtagDevice* dev, std::shared_ptr<CfgStatus> st) {
  dev->extra = [st](uint32_t ir, uint32_t) -> std::optional<uint32_t> {
    if ((ir & 0x3F) == (uint32_t(qor::hw::kJtagCfgIn) & 0x3F)) st->packet_in = true;
    if ((ir & 0x3F) == (uint32_t(qor::hw::kJtagCfgOut) & 0x3F)) return st->wire;
    return std::nullopt;
  };
}

TEST_F(PmStatus, ConfigurationStatusByPmType) {
  // Site 1 holds a PM of the given type; the result carries bit 31 when the
  // configured pattern is missing.
  struct Case {
    int pmtype;
    uint32_t wire, want;
    const char* item; // what the open is told of site 1
  } cases[] = {
      // Long 32-bit form (type 6): good when (status & 0x90EF) == 0x10EC.
      {6, rev32(0x10EC), 0x10EC, ",PM1=LENVIK"},
      {6, rev32(0x10ED), 0x800010ED, ",PM1=LENVIK"},
      {6, rev32(0x3FFF7FFC), 0x3FFF7FFC, ",PM1=LENVIK"}, // bits outside the mask do not matter
      // Short 32-bit form (type 2).
      {2, rev32(0x00FC), 0x800000FC, ",PM1=HESTRAX"},
      {2, rev32(0x70EC), 0x70EC, ",PM1=HESTRAX"},
      // 16-bit kind 2 (type 4): good when (status & 0xEFFB) == 0x2738.
      {4, rev16(0x2738), 0x2738, ",PM1=JADRIK"},
      {4, rev16(0x373C), 0x373C, ",PM1=JADRIK"}, // bits 12 and 2 are outside the mask
      {4, rev16(0x2638), 0x80002638, ",PM1=JADRIK"},
  };
  int devno = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pmtype);
    // A card of its own per case: fitting adds chain devices, it never
    // removes them.
    open_card(CardDesc::of_type(6, 2), c.item, devno++);
    ASSERT_EQ(h->npm, 1);
    ASSERT_EQ(h->pmtype[0], c.pmtype);
    qor::sim::PmFitDesc d;
    d.sites.push_back({0x1292093, c.pmtype, c.pmtype});
    auto bus = qor::sim::fit_pms(*card, d);
    auto st = std::make_shared<CfgStatus>();
    st->wire = c.wire;
    auto* dev = bus->jtag->chains.device(qor::sim::pm_chain_code(c.pmtype, 0));
    ASSERT_NE(dev, nullptr);
    answer_status(dev, st);
    EXPECT_EQ(uint32_t(qub_pmstat(h.get(), 11)), c.want);
    EXPECT_TRUE(st->packet_in);
  }
}

// A family-8 card with its system monitor behind card command 21 and the
// main FPGA's bus node.
class PmTemp : public PmStatus {
protected:
  void SetUp() override {
    open_card(CardDesc::pcie_card(8, 1, 2, 4));
    sim.clear_trace();
  }
  // The monitor answers card command 21 and, for a reading the command path
  // refuses, the main FPGA's JTAG instruction.
  std::shared_ptr<qor::sim::Sysmon> monitor(const qor::sim::SysmonDesc& m) {
    auto mon = qor::sim::fit_sysmon(*card, m);
    qor::sim::JtagDevice dev;
    dev.irlen = 6;
    dev.extra = [mon](uint32_t ir, uint32_t in) { return qor::sim::sysmon_jtag(*mon, ir, in); };
    const uint32_t chain = (getJTAGsel(h.get(), 0) >> 16) & 0x1FFF;
    qor::sim::fit_jtag(*card, {{{chain, dev}}, {}});
    return mon;
  }
};

TEST_F(PmTemp, GoodReadingIsReturned) {
  auto mon = monitor({40.5, 8, false, false});
  Stdout cap;
  EXPECT_EQ(ptemp(h.get(), 0), 40);
  EXPECT_EQ(cap.text(), "");
  EXPECT_TRUE(commands(8).empty()); // no reboot of the monitor
}

TEST_F(PmTemp, NoReadingIsMinusOne) {
  auto mon = monitor({40.0, 8, false, true});
  Stdout quiet;
  EXPECT_EQ(ptemp(h.get(), 0), -1);
}

TEST_F(PmTemp, SpuriousReadingsRecoverAfterTheMonitorReboots) {
  // Register 0 reads all ones four times: two readings (each asks it once by
  // card command and, refused there, once by JTAG) are unusable, the
  // monitor is set up again, the third reading is good.
  auto mon = monitor({51.5, 8, false, false, 4});
  qub_setkeyl(h.get(), 0, KEY_VERBOSE, QUBV_PROGRESS);
  Stdout out;
  qor::test::Capture err(qor::test::Stream::Err);
  EXPECT_EQ(ptemp(h.get(), 0), 51);
  qub_setkeyl(h.get(), 0, KEY_VERBOSE, 0);
  EXPECT_EQ(err.text(), "WARNING: Rebooting SYSMON to fix spurious temp reading on devno=0 node=0\n");
  // A type-8 card takes bus words by card command 8.
  const std::pair<uint32_t, uint32_t> writes[] = {
      {0x600040, 0x9000}, {0x600041, 0x2FD0}, {0x600042, 0x2000}, {0x600048, 0x4701}};
  for (auto [a, v] : writes) EXPECT_EQ(qor::sim::pm_bus_word(*card, a), v) << std::hex << a;
  const auto bus = commands(8);
  ASSERT_EQ(bus.size(), 5u);
  EXPECT_EQ(bus.back().cmd[1], 0x600003u); // the monitor's reset comes last
  EXPECT_EQ(bus.back().cmd[2], 0u);
}

TEST_F(PmTemp, WarningsStopAfterSixteen) {
  auto mon = monitor({40.0, 8, true, false});
  std::string out;
  {
    Stdout cap;
    for (int i = 0; i < 18; ++i) EXPECT_EQ(ptemp(h.get(), 0), -3) << i;
    out = cap.text();
  }
  const std::string line = "WARNING: ZORODO spurious temp reading on devno=0 node=0 status=-3\n";
  size_t n = 0;
  for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
  EXPECT_EQ(n, 16u);
  const std::string last = "WARNING: Ignoring future ZORODO spurious temp readings on devno=0 node=0\n";
  ASSERT_GE(out.size(), last.size());
  EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

} // namespace

namespace {

TEST_F(PmStatus, MorvanRevisionComesFromTheHardwareRevisionKey) {
  // Series 5: the revision of a PM port is card command 17 at its select
  // with 0x8B; 7 reads as revision 0.
  open_card(CardDesc::of_type(5, 2), ",PM1=MORVAN");
  ASSERT_EQ(h->pmtype[0], 8);
  ASSERT_EQ(h->npm, 1);
  qor::sim::PmFitDesc d;
  d.sites.push_back({0x3822093, 4, 4}); // no bus node on the MORVAN chain: the window answers
  auto bus = qor::sim::fit_pms(*card, d);
  const uint32_t sel = getJTAGsel(h.get(), 11);
  for (auto [stored, want] : {std::pair{3u, 3}, std::pair{7u, 0}, std::pair{0u, 0}}) {
    card->set_jtag_window(sel | 0x8B, stored);
    Stdout quiet;
    EXPECT_EQ(getPMsig(h.get()), 0);
    EXPECT_EQ(h->pmtype[0], 8) << stored;
    EXPECT_EQ(h->pmrev[0], want) << stored;
  }
}

} // namespace
