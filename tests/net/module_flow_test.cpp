// The network modules from the boot to the data flow, through the library's
// own calls: qub_reset reloads the module (its image, its clocks and, on the
// 10 GbE SDDS module, the PHY firmware) and leaves it disabled, qub_ioport
// sets its port up, the DMA channel's start enables it and its stop
// disables it again. What the simulated module took, phase by phase.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "boot/fw_fixture.h"
#include "card/boot_fixture.h"
#include "datapath/dmaaddr.h"
#include "iom/loader_fixture.h"
#include "platform/sim/iom/ident.h"
#include "platform/sim/iom/modsim.h"
#include "platform/sim/iom/sonet/clocked.h"
#include "platform/sim/net/quovin.h"
#include "platform/sim/net/sdds.h"
#include "platform/sim/net/torvik.h"
#include "support/capture.h"

namespace {

using iomtest::Load;
using qor::sim::CardDesc;
using P = std::vector<std::pair<uint16_t, uint16_t>>;

constexpr int kMHz = 1000000;
constexpr int F = 0x8000000;            // a module FPGA image load
constexpr uint32_t kUser = 0x47560000u; // a marked user code

// A card booted from its controller code with module iom1 in site 1, whose
// chain answers as the module does (series-5 cards identify their modules
// before the reload). Module images go to a recording loader (their loads
// are the firmware layer's); everything else is the library's own.
struct Flow {
  Flow(CardDesc d, const std::string& iom1, const std::string& items, uint32_t idcode = 0, uint32_t user = 0,
       const std::string& iom2 = "NONE")
      : b(d, "IOM1=" + iom1 + ",IOM2=" + iom2 + (items.empty() ? "" : "," + items)) {
    if (idcode != 0) {
      qor::sim::SiteIdent s;
      s.intel = true;
      s.irlen = 10;
      s.idcode = idcode;
      s.usercode = kUser | user;
      qor::sim::fit_site_ident(*b.card.card, 0, s);
    }
    b.write_controller();
  }
  QUBSTRUCT* p() { return &b.card.h; }
  qor::sim::ModRegs& regs(int site) { return b.card.card->modules().modregs[size_t(site - 1)]; }
  // Values written to a register of a site from log entry `from` on.
  std::vector<uint32_t> writes(int site, uint32_t reg, size_t from = 0, size_t to = SIZE_MAX) {
    std::vector<uint32_t> v;
    const auto& log = regs(site).log;
    for (size_t i = from; i < log.size() && i < to; ++i)
      if (log[i].reg == reg) v.push_back(log[i].value);
    return v;
  }
  // The first and last log entries of a register (SIZE_MAX when none).
  std::pair<size_t, size_t> span(int site, uint32_t reg) {
    size_t a = SIZE_MAX, z = SIZE_MAX;
    const auto& log = regs(site).log;
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i].reg == reg) {
        if (a == SIZE_MAX) a = i;
        z = i;
      }
    return {a, z};
  }
  size_t mark(int site) { return regs(site).log.size(); }

  int reset() { return b.reset(0, &out); }
  // The module port of site 1 bound to a DMA channel: the channel.
  int port(int dir, int bits, int rate) {
    qor::test::Capture c;
    const int ch = qub_ioport(p(), qor::datapath::PT_MODULE, 1, -1, dir, bits, rate, 0.0, 1, 0, 0);
    out += c.text();
    return ch;
  }
  // A host ring for the channel, then its start.
  int start(int ch, int dir) {
    ring.assign(0x10000 + 64, 0);
    MAPSTRUCT map{};
    auto addr = reinterpret_cast<uintptr_t>(ring.data());
    const size_t skew = (64 - addr % 64) % 64;
    map.bytes = 0x10000;
    map.vaddr = ring.data() + skew;
    map.paddr = b.card.sim.register_memory(std::span<uint8_t>(ring.data() + skew, 0x10000));
    qor::test::Capture c;
    if (qub_dmasetup(p(), ch, dir, &map, -1, 0) < 1) return -1;
    if (qub_dmafunc(p(), ch, -8) != 0) return -1;
    const int r = qub_dmafunc(p(), ch, -2);
    out += c.text();
    return r;
  }
  int stop(int ch) {
    qor::test::Capture c;
    const int r = qub_dmafunc(p(), ch, 0);
    out += c.text();
    return r;
  }
  int key(int k, uint32_t v) {
    qor::test::Capture c;
    int32_t w = int32_t(v);
    const int r = qub_setkey(p(), -1, k, &w, 4);
    out += c.text();
    return r;
  }
  bool said(const std::string& s) const { return out.find(s) != std::string::npos; }

  std::vector<uint8_t> ring; // outlives the card, whose channel may still point into it
  boottest::BootCard b;
  iomtest::RecordingLoader loader;
  std::string out;
};

// The 10 GbE SDDS module of revision 1 on a series-5 card: the boot loads
// its image, plans the PHY clock (156.25 MHz from input 1), loads the PHY
// firmware into both PHYs, marks the PHY ready and disables the port; the
// input set-up stores the port's words and its receive mode; the start
// applies them and marks the port active; the stop clears it and leaves
// the group twice.
TEST(ModuleFlow, TenGigSddsFromBootToStop) {
  Flow f(CardDesc::of_type(6, 2), "TGSXD1", "", 0x020E20DDu, 2);
  auto model = qor::sim::fit_quovin(*f.b.card.card);
  std::vector<uint8_t> fw(0x4800);
  for (size_t i = 0; i < fw.size(); ++i) fw[i] = uint8_t(i * 13 + 5);
  f.b.root.write(f.b.root.dat("tgsamcc.bin"), fw);

  ASSERT_EQ(f.reset(), 1) << f.out;
  EXPECT_EQ(f.loader.loads, (std::vector<Load>{{"qortgsdds", F | 2}})) << f.out;
  EXPECT_EQ(f.p()->mtype[0], -26);
  EXPECT_EQ(f.p()->mrev[0], 1);
  // Clocks, then the PHY firmware, then PHY-ready, then the disable.
  EXPECT_NEAR(model->phy_clock->fclk1(), 156.25e6, 1.0);
  EXPECT_NEAR(model->phy_clock->fclk2(), 156.25e6, 1.0);
  EXPECT_EQ(model->phy_clock->clock_input(), 0) << "input 1";
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(model->phy[size_t(i)].fw, fw) << "PHY " << i + 1;
    EXPECT_TRUE(model->phy[size_t(i)].started) << "PHY " << i + 1;
  }
  EXPECT_TRUE(f.said("10GBE Firmware Load Successful For Port 1\n10GBE Firmware Load Successful For Port 2\n"))
      << f.out;
  EXPECT_EQ(f.writes(2, 0x20000), std::vector<uint32_t>{0xFFFFFFFFu});
  const auto clk = f.span(1, 0x50000), phy = f.span(1, 0xA0000), dis = f.span(1, 0x804AF);
  const auto ready = f.span(2, 0x20000);
  ASSERT_NE(clk.second, SIZE_MAX);
  ASSERT_NE(phy.first, SIZE_MAX);
  ASSERT_NE(ready.first, SIZE_MAX);
  ASSERT_NE(dis.first, SIZE_MAX) << "the reload leaves the module disabled";
  EXPECT_LT(clk.second, phy.first);
  EXPECT_LT(phy.second, dis.first);
  EXPECT_LT(f.regs(1).log[phy.second].us, f.regs(2).log[ready.first].us);
  EXPECT_LE(f.regs(2).log[ready.first].us, f.regs(1).log[dis.first].us);
  EXPECT_EQ(f.writes(2, 0x20013), std::vector<uint32_t>{0}) << "port 1 inactive";

  // Set-up: no second PHY load; the receive mode word of revision 1 and its
  // packet geometry; the port's words stored in module port 2: W0 2, W1 1,
  // W2 1 | 4 (input) | 0x3AA << 8 (the gap without test output).
  const size_t set1 = f.mark(1), set2 = f.mark(2);
  const int ch = f.port(-1, 16, 10 * kMHz);
  ASSERT_GE(ch, 1) << f.out;
  EXPECT_TRUE(f.writes(1, 0xA0000, set1).empty());
  EXPECT_EQ(f.writes(1, 0x70100, set1), std::vector<uint32_t>{0x418});
  EXPECT_EQ(f.writes(1, 0xE0000, set1), std::vector<uint32_t>{1080 + 28});
  EXPECT_EQ(f.writes(2, 0x20010, set2), std::vector<uint32_t>{2});
  EXPECT_EQ(f.writes(2, 0x20011, set2), std::vector<uint32_t>{1});
  EXPECT_EQ(f.writes(2, 0x20012, set2), std::vector<uint32_t>{0x3AA05});
  EXPECT_TRUE(f.writes(2, 0x20013, set2).empty()) << "the set-up starts nothing";

  // Start: the stored words applied, the port active.
  const size_t on1 = f.mark(1), on2 = f.mark(2);
  ASSERT_EQ(f.start(ch, -1), 0) << f.out;
  EXPECT_EQ(f.writes(1, 0x10000, on1), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(f.writes(1, 0, on1), (std::vector<uint32_t>{0x3AA05}));
  EXPECT_EQ(f.writes(1, 0xB0000, on1), (std::vector<uint32_t>{2}));
  EXPECT_EQ(f.writes(2, 0x20013, on2), std::vector<uint32_t>{1});

  // Stop: the port's registers cleared, inactive, the leave sent twice.
  const size_t off1 = f.mark(1), off2 = f.mark(2);
  ASSERT_EQ(f.stop(ch), 0) << f.out;
  EXPECT_EQ(f.writes(2, 0x20013, off2), std::vector<uint32_t>{0});
  EXPECT_EQ(f.writes(1, 0x804AF, off1), (std::vector<uint32_t>{32, 32}));
  EXPECT_EQ(f.writes(1, 0xC0000, off1), std::vector<uint32_t>{0});
}

// Revision 2: the clock set-up itself marks the PHY ready (its transceivers
// are reset through 0xD4044 and 0xDC000, its PHY clock is 644.53125 MHz
// from input 2 with register 6's word 0x063F), so the boot loads no PHY
// firmware.
TEST(ModuleFlow, TenGigSddsRevisionTwoBoot) {
  Flow f(CardDesc::of_type(6, 2), "TGSXD2", "", 0x024010DDu, 2);
  auto model = qor::sim::fit_quovin(*f.b.card.card);
  f.b.root.write(f.b.root.dat("tgsamcc.bin"), std::vector<uint8_t>(0x100, 7));
  ASSERT_EQ(f.reset(), 1) << f.out;
  EXPECT_EQ(f.loader.loads, (std::vector<Load>{{"qorrastok", F | 2}})) << f.out;
  EXPECT_NEAR(model->phy_clock->fclk1(), 644.53125e6, 1.0);
  EXPECT_EQ(model->phy_clock->clock_input(), 1) << "input 2";
  EXPECT_EQ(model->phy_clock->reg(6), 0x3F);
  EXPECT_EQ(f.writes(2, 0x20000), std::vector<uint32_t>{0xFFFFFFFFu});
  EXPECT_TRUE(f.writes(1, 0xA0000).empty());
  EXPECT_TRUE(model->phy[0].fw.empty());
  for (int site : {1, 2}) {
    EXPECT_EQ(f.writes(site, 0xD4044), (std::vector<uint32_t>{14, 0})) << site;
    EXPECT_EQ(f.writes(site, 0xDC000), (std::vector<uint32_t>{7, 6, 4, 0})) << site;
  }
  EXPECT_EQ(f.writes(1, 0x804AF), (std::vector<uint32_t>{32, 32})) << "left disabled";
}

// A PHY that never reports its init is said, and the load goes on: the
// boot marks the PHYs ready and the next boot does not load them again.
TEST(ModuleFlow, TenGigSddsPhyInitFailureLetsTheLoadGoOn) {
  Flow f(CardDesc::of_type(6, 2), "TGSXD1", "", 0x020E20DDu, 2);
  auto model = qor::sim::fit_quovin(*f.b.card.card);
  f.b.root.write(f.b.root.dat("tgsamcc.bin"), std::vector<uint8_t>(0x100, 7));
  model->phy[1].no_init = true;
  f.reset();
  EXPECT_TRUE(f.said("Port = 2 10GBE HeartBeat Test And/Or Init Test Failed \n")) << f.out;
  EXPECT_FALSE(f.said("AMCC Load Failed")) << f.out;
  EXPECT_EQ(f.writes(2, 0x20000), std::vector<uint32_t>{0xFFFFFFFFu});
  model->phy[1].no_init = false;
  f.out.clear();
  f.reset();
  EXPECT_FALSE(f.said("10GBE Firmware Load Successful")) << f.out;
}

// The 10 GbE VITA-49 module on a series-5 card: the boot loads its image,
// plans the PHY clock and clears the header registers; the input set-up
// takes JOIN1 into the group table; the start enables the module (which
// the card then reports in its side status) and reports the group; JOIN
// while running adds a group with one report, LEAVE deletes it with two
// leaves; the stop leaves every group held and disables the module, after
// which a JOIN sends nothing.
TEST(ModuleFlow, VitaFromBootToStop) {
  Flow f(CardDesc::of_type(6, 2), "TGVXD1", "JOIN1=239.1.2.3", 0x024010DDu, 3);
  auto model = qor::sim::fit_torvik(*f.b.card.card);
  ASSERT_EQ(f.reset(), 1) << f.out;
  EXPECT_EQ(f.loader.loads, (std::vector<Load>{{"qortgvita", F | 2}})) << f.out;
  EXPECT_NEAR(model->phy_clock->fclk1(), 644.53125e6, 1.0);
  EXPECT_EQ(model->phy_clock->reg(6), 0x3F);
  const auto clk = f.span(1, 8), cleared = f.span(1, 0x10040);
  ASSERT_NE(cleared.first, SIZE_MAX);
  EXPECT_LT(clk.second, cleared.first);
  EXPECT_EQ(f.writes(1, 0x1007F), std::vector<uint32_t>{0});
  EXPECT_EQ(f.writes(1, 0xD0044), (std::vector<uint32_t>{14, 0}));
  EXPECT_EQ(f.writes(2, 0xD0044), (std::vector<uint32_t>{14, 0}));
  EXPECT_EQ(f.b.card.card->ioc(0x40) & 2u, 0u) << "disabled after the boot";

  const size_t set1 = f.mark(1);
  const int ch = f.port(-1, 16, 10 * kMHz);
  ASSERT_GE(ch, 1) << f.out;
  EXPECT_EQ(f.regs(1).regs[0x10050], 0x030201EFu);
  EXPECT_EQ(f.writes(1, 7, set1).back(), 0x405C0u);
  EXPECT_TRUE(model->wire->frames.empty());

  ASSERT_EQ(f.start(ch, -1), 0) << f.out;
  EXPECT_EQ(f.regs(1).regs[1] & 3u, 1u);
  EXPECT_EQ(f.b.card.card->ioc(0x40) & 2u, 2u) << "the card reports the module on";
  ASSERT_EQ(model->wire->frames.size(), 1u);
  EXPECT_EQ(model->wire->frames[0].bytes[34], 0x16) << "a report";

  f.key(KEY_IPCONN, 0x040201EFu); // 239.1.2.4
  EXPECT_EQ(f.regs(1).regs[0x10051], 0x040201EFu);
  ASSERT_EQ(model->wire->frames.size(), 2u);
  EXPECT_EQ(model->wire->frames[1].bytes[34], 0x16);
  EXPECT_EQ(model->wire->frames[1].bytes[41], 0x04);
  f.key(KEY_IPDISC, 0x040201EFu);
  EXPECT_EQ(f.regs(1).regs[0x10051], 0u);
  ASSERT_EQ(model->wire->frames.size(), 4u);
  EXPECT_EQ(model->wire->frames[2].bytes[34], 0x17) << "a leave";
  EXPECT_EQ(model->wire->frames[3].bytes[34], 0x17);

  ASSERT_EQ(f.stop(ch), 0) << f.out;
  EXPECT_EQ(f.regs(1).regs[1] & 3u, 0u);
  EXPECT_EQ(f.b.card.card->ioc(0x40) & 2u, 0u);
  EXPECT_EQ(f.regs(1).regs[0x10050], 0u);
  ASSERT_EQ(model->wire->frames.size(), 6u);
  EXPECT_EQ(model->wire->frames[5].bytes[34], 0x17);
  EXPECT_EQ(model->wire->frames[5].bytes[41], 0x03);
  f.key(KEY_IPCONN, 0x040201EFu);
  EXPECT_EQ(f.regs(1).regs[0x10050], 0x040201EFu) << "held for the next start";
  EXPECT_EQ(model->wire->frames.size(), 6u) << "no report while stopped";
}

// The 1 GbE SDDS input module on a series-5 card and on a series-4 card:
// the boot loads its image, runs the default set-up (input, 1 MS/s, 16
// bits) and disables it; the port set-up resets and programs it again; the
// start pulses it into running, the stop halts it with the input's two
// sync pairs.
TEST(ModuleFlow, SddsFromBootToStop) {
  struct Kind {
    const char* name;
    CardDesc desc;
    uint32_t idcode;
  } kinds[] = {{"series 5", CardDesc::of_type(6, 2), 0x020910DDu}, {"series 4", CardDesc::of_type(4), 0}};
  for (auto& k : kinds) {
    Flow f(k.desc, "SDDSXD5", "", k.idcode, 1);
    if (k.idcode == 0) f.b.write_ioc("sn", 512, 3);
    auto model = qor::sim::fit_sdds(*f.b.card.card, 1);
    ASSERT_EQ(f.reset(), 1) << k.name << "\n" << f.out;
    EXPECT_EQ(f.loader.loads, (std::vector<Load>{{"qorfenvik5", F | 1}})) << k.name;
    EXPECT_TRUE(f.said("Pause 5 sec for I/O module link discovery ... see IOMWAIT flag.\n")) << f.out;
    // The default set-up: reset first, the receive words, then the disable.
    const P& pairs = model->pairs;
    ASSERT_GE(pairs.size(), 4u) << k.name;
    EXPECT_EQ(pairs.front(), (std::pair<uint16_t, uint16_t>{0xC000, 0})) << k.name;
    EXPECT_EQ(P(pairs.end() - 3, pairs.end()), (P{{0x1000, 0}, {0x44AF, 32}, {0x44AF, 32}})) << k.name;
    EXPECT_EQ(model->config, 0x243C) << k.name;

    const size_t set = pairs.size();
    const int ch = f.port(-1, 16, 10 * kMHz);
    ASSERT_GE(ch, 1) << k.name << "\n" << f.out;
    ASSERT_GT(pairs.size(), set);
    EXPECT_EQ(pairs[set], (std::pair<uint16_t, uint16_t>{0xC000, 0})) << k.name;
    EXPECT_EQ(model->words(0x2000), (std::vector<uint16_t>{12, 12})) << k.name << ": the boot's and the port's";

    const size_t on = pairs.size();
    ASSERT_EQ(f.start(ch, -1), 0) << k.name << "\n" << f.out;
    EXPECT_EQ(P(pairs.begin() + long(on), pairs.end()), (P{{0x1000, 0}, {0xC000, 0}, {0x1000, 1}, {0xC000, 1}}))
        << k.name;
    const size_t off = pairs.size();
    ASSERT_EQ(f.stop(ch), 0) << k.name;
    // The series-4 port runs its channel with a slave channel on the same
    // side: each one's stop disables the side.
    const P once = {{0x1000, 0}, {0x44AF, 32}, {0x44AF, 32}};
    P halt = once;
    if (f.p()->dmac[ch - 1][qor::datapath::Slave] > 0) halt.insert(halt.end(), once.begin(), once.end());
    EXPECT_EQ(P(pairs.begin() + long(off), pairs.end()), halt) << k.name;
  }
}

// The 1 GbE SDDS output module on a series-5 card: the boot's default
// set-up is an input one, its disable has no input sync pairs; the output
// set-up sends the rate words of 10 MS/s of 16 bits; the start pulses the
// module into running and the stop halts it.
TEST(ModuleFlow, SddsOutputFromBootToStop) {
  Flow f(CardDesc::of_type(6, 2), "DXSDDS5", "IPDEST1=239.1.2.3", 0x020910DDu, 1);
  auto model = qor::sim::fit_sdds(*f.b.card.card, 1);
  ASSERT_EQ(f.reset(), 1) << f.out;
  EXPECT_EQ(f.loader.loads, (std::vector<Load>{{"qorfenvik5", F | 1}})) << f.out;
  EXPECT_EQ(f.p()->mtype[0], 14);
  const P& pairs = model->pairs;
  ASSERT_FALSE(pairs.empty());
  EXPECT_EQ(pairs.back(), (std::pair<uint16_t, uint16_t>{0x1000, 0})) << "an output's disable";
  EXPECT_TRUE(model->words(0x4800).empty()) << "the default set-up receives";

  const size_t set = pairs.size();
  const int ch = f.port(1, 16, 10 * kMHz);
  ASSERT_GE(ch, 1) << f.out;
  EXPECT_EQ(pairs[set], (std::pair<uint16_t, uint16_t>{0xC000, 0}));
  EXPECT_EQ(model->words(0x4800), (std::vector<uint16_t>{3, 0x2000, 0xC7}));

  const size_t on = pairs.size();
  ASSERT_EQ(f.start(ch, 1), 0) << f.out;
  EXPECT_EQ(P(pairs.begin() + long(on), pairs.end()), (P{{0x1000, 0}, {0xC000, 0}, {0x1000, 1}, {0xC000, 1}}));
  const size_t off = pairs.size();
  ASSERT_EQ(f.stop(ch), 0) << f.out;
  EXPECT_EQ(P(pairs.begin() + long(off), pairs.end()), (P{{0x1000, 0}}));
}

// The clocked SONET module (ostvik) on a series-5 card, in both sites: the
// boot loads its image into site 2 and disables both ports; the OC-48 input
// set-up programs the clock chip for a quarter of the line's 311,040,000
// bytes/s (77.76 MHz) and its PLLs lock, then
// the port's framer, mode and path words; the start marks it active and
// copies the path word into its control register; the stop clears them.
TEST(ModuleFlow, ClockedSonetFromBootToStop) {
  Flow f(CardDesc::of_type(6, 2), "SNTXD6", "OC48", 0x024010DDu, 1, "SNTXD6");
  auto model = qor::sim::fit_clocked_sonet(*f.b.card.card, false, 0xC3C3C3C3u);
  ASSERT_EQ(f.reset(), 1) << f.out;
  EXPECT_EQ(f.loader.loads, (std::vector<Load>{{"qorostvik", F | 2}})) << f.out;
  EXPECT_EQ(f.p()->mtype[0], -13);
  EXPECT_EQ(f.p()->mtype[1], -13);
  EXPECT_EQ(f.writes(1, 0xC0000), std::vector<uint32_t>{0}) << "disabled by the boot";
  EXPECT_EQ(f.writes(2, 0xC0000), std::vector<uint32_t>{0});
  EXPECT_TRUE(model->si->log.empty()) << "no clock before a line rate is asked";

  const size_t set1 = f.mark(1);
  const int ch = f.port(-1, 16, 20 * kMHz);
  ASSERT_GE(ch, 1) << f.out;
  EXPECT_TRUE(model->locked);
  EXPECT_NEAR(model->si->fclk1(), 77.76e6, 77.76);
  EXPECT_EQ(f.writes(1, 0xF0000, set1), std::vector<uint32_t>{2488320000u / 8});
  EXPECT_EQ(f.writes(1, 0x30000, set1), std::vector<uint32_t>{0x2000}) << "the OC-48 framer word";
  EXPECT_EQ(f.writes(1, 0xB0000, set1), std::vector<uint32_t>{1}) << "one LVDS path";
  EXPECT_TRUE(f.writes(1, 0xF0011, set1).size() == 1 && f.writes(1, 0xF0011, set1)[0] == 0) << "inactive";

  const size_t on1 = f.mark(1);
  ASSERT_EQ(f.start(ch, -1), 0) << f.out;
  EXPECT_EQ(f.writes(1, 0xF0011, on1), std::vector<uint32_t>{1});
  EXPECT_EQ(f.writes(1, 0xC0000, on1), std::vector<uint32_t>{1});
  EXPECT_EQ(f.writes(1, 0, on1), std::vector<uint32_t>{1});

  const size_t off1 = f.mark(1);
  ASSERT_EQ(f.stop(ch), 0) << f.out;
  EXPECT_EQ(f.writes(1, 0xF0011, off1), std::vector<uint32_t>{0});
  EXPECT_EQ(f.writes(1, 0, off1), std::vector<uint32_t>{0});
  EXPECT_EQ(f.writes(1, 0xC0000, off1), std::vector<uint32_t>{0});
}

} // namespace
