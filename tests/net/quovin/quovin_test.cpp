// The 10 GbE SDDS module: its PHY firmware load over MDIO, the stream
// set-up through the module port, the clock and enable checks between its
// two ports: what the simulated PHYs and module registers hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "boot/fw_fixture.h"
#include "datapath/dmaaddr.h"
#include "iom/iom_fixture.h"
#include "net/quovin/quovin.h"
#include "platform/sim/net/quovin.h"
#include "support/capture.h"

namespace {

constexpr int kMHz = 1000000;
constexpr uint32_t kPhyReady = 0x20000;

struct Tg {
  explicit Tg(int rev = 2, const std::string& items = "", bool in = true)
      : m(iomtest::series5(),
          std::string(in ? "IOM1=TGSXD" : "IOM1=DXTGS") + std::to_string(rev) + ",IOM2=NONE" +
              (items.empty() ? "" : "," + items),
          false, false),
        model(qor::sim::fit_quovin(*m.c.card)) {}
  QUBSTRUCT* p() { return m.p(); }
  uint32_t& reg(int site, uint32_t r) { return m.iom->modregs[size_t(site - 1)].regs[r]; }
  int port(int bits, int rate) {
    qor::test::Capture c;
    const int dir = p()->mtype[0] > 0 ? 1 : -1;
    const int r = qub_ioport(p(), qor::datapath::PT_MODULE, 1, -1, dir, bits, rate, 0.0, 0, 0, 0);
    out += c.text();
    return r;
  }
  template <class F> int run(F f) {
    qor::test::Capture c;
    const int r = f();
    out += c.text();
    return r;
  }
  bool said(const std::string& s) const { return out.find(s) != std::string::npos; }
  // The boot's PHY clock step, which on revisions above 1 also marks the
  // PHY ready (their PHY takes no firmware of its own).
  void boot_clocks() {
    ASSERT_GT(p()->mrev[0], 1);
    ASSERT_EQ(run([&] { return qub_setup_tgsdds_clks(p(), 1, -1, 1000000, 0); }), 0) << out;
    ASSERT_EQ(reg(2, 0x20000), 0xFFFFFFFFu);
    out.clear();
  }

  iomtest::ModCard m;
  std::shared_ptr<qor::sim::QuovinModule> model;
  std::string out;
};

std::vector<uint8_t> firmware(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + (i >> 8));
  return b;
}

// A 0x5000-byte firmware lands in both PHYs byte for byte (0x4000 bytes
// behind 3.8000, the rest behind 4.8000), then starts; both ports report.
TEST(TgSdds, FirmwareLandsInBothPhys) {
  Tg t;
  fwtest::FwRoot root; // after the open, which sets a root of its own
  const auto fw = firmware(0x5000);
  root.write(root.dat("tgsamcc.bin"), fw);
  EXPECT_EQ(t.run([&] { return qub_initAMCC_tgsdds(t.p()); }), 0) << t.out;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(t.model->phy[size_t(i)].fw, fw) << "PHY " << i + 1;
    EXPECT_TRUE(t.model->phy[size_t(i)].started);
    EXPECT_EQ(t.model->phy[size_t(i)].regs[0x1C31A], 0x98);
    EXPECT_EQ(t.model->phy[size_t(i)].regs[0x70000] & 0x0200, 0x0200);
    EXPECT_EQ(t.model->phy[size_t(i)].regs[0x1C301] & 0x80, 0);
  }
  EXPECT_TRUE(t.said("10GBE Firmware Load Successful For Port 1\n")) << t.out;
  EXPECT_TRUE(t.said("10GBE Firmware Load Successful For Port 2\n")) << t.out;
}

// Faults: a frozen heartbeat fails the load; a missing file is named.
TEST(TgSdds, FirmwareLoadFaults) {
  {
    Tg t;
    fwtest::FwRoot root;
    EXPECT_EQ(t.run([&] { return qub_initAMCC_tgsdds(t.p()); }), -1);
    EXPECT_TRUE(t.said("Error opening AMCC firmware file: " + root.dat("tgsamcc.bin") + "\n")) << t.out;
  }
  {
    Tg t;
    fwtest::FwRoot root;
    root.write(root.dat("tgsamcc.bin"), firmware(0x100));
    t.model->phy[0].frozen_heartbeat = true;
    EXPECT_EQ(t.run([&] { return qub_initAMCC_tgsdds(t.p()); }), -1);
    EXPECT_TRUE(t.said("Port = 1 AMCC HeartBeat Test Failed \n")) << t.out;
    EXPECT_EQ(t.model->phy[0].fw.size(), 0x100u) << "only the bytes read";
  }
}

// PHY firmware loads so far: each load starts the firmware with an address
// frame for 3.E854 (MMD 3 << 18 | 0x20000 | 0xE854) through port 1's
// both-PHY register, twice (0xC0 before the bytes, 0x40 after).
size_t firmware_loads(Tg& t) {
  size_t n = 0;
  for (const auto& w : t.m.iom->modregs[0].log)
    if (w.reg == 0xA0000 && w.value == 0xEE854u) ++n;
  return n / 2;
}

// A PHY that never reports its init is said, and the load goes on: the
// stream set-up of port 1 marks the PHYs loaded, port 2 sets up as well,
// and no later set-up loads the firmware again.
TEST(TgSdds, SilentPhyInitLetsTheLoadGoOn) {
  Tg t;
  fwtest::FwRoot root;
  root.write(root.dat("tgsamcc.bin"), firmware(0x100));
  t.model->phy[1].no_init = true;
  EXPECT_EQ(t.run([&] { return qub_initAMCC_tgsdds(t.p()); }), 0) << t.out;
  EXPECT_TRUE(
      t.said("10GBE Firmware Load Successful For Port 1\n"
             "Port = 2 10GBE HeartBeat Test And/Or Init Test Failed \n"))
      << t.out;
  EXPECT_EQ(t.reg(2, kPhyReady), 0u) << "the load alone marks nothing";
  EXPECT_EQ(firmware_loads(t), 1u);
  t.out.clear();
  ASSERT_GE(t.port(16, 10 * kMHz), 0) << t.out;
  EXPECT_TRUE(t.said("Port = 2 10GBE HeartBeat Test And/Or Init Test Failed \n")) << t.out;
  EXPECT_EQ(t.reg(2, kPhyReady), 0xFFFFFFFFu);
  EXPECT_EQ(firmware_loads(t), 2u);
  EXPECT_GE(t.run([&] { return qub_setup_tgsdds(t.p(), 2, -1, 10 * kMHz, 16, 2); }), 0) << t.out;
  EXPECT_GE(t.port(16, 10 * kMHz), 0) << t.out;
  EXPECT_EQ(firmware_loads(t), 2u) << "loaded once for the set-ups";
}

// Receive on revision 2, SDDS packets: 0x2418 to 0x70100 (memory buffer,
// sequence fill, strict); the own address to 0x70800.
TEST(TgSdds, ReceiveModeWord) {
  struct Case {
    const char* items;
    uint32_t r;
  } cases[] = {
      {"", 0x2418},          {"RXSTRICTOFF", 0x2408}, {"RXNOMEMBUF,RXNOSEQFILL", 0x0018},
      {"RXRAWSDDS", 0x20D4}, // 0x14 + tail 0x80 | 0x40
      {"RXPKTSDDS", 0x20C8},
  };
  for (const auto& c : cases) {
    Tg t(2, c.items);
    t.boot_clocks();
    ASSERT_GE(t.port(16, 10 * kMHz), 0) << c.items << t.out;
    EXPECT_EQ(t.reg(1, 0x70100), c.r) << c.items;
  }
}

// The test output's burst: 256 packets are accepted (500 MS/s of 16 bits:
// M = 1000, u = (256 x 1280000 - 256 x 1000 x 1152) / 1000 = 32768, coarse:
// gap 32), 257 refused.
TEST(TgSdds, TestOutputBurst) {
  Tg a(2, "TXTESTOUT,TXTPKTCNT=256");
  a.boot_clocks();
  ASSERT_GE(a.port(16, 500 * kMHz), 0) << a.out;
  EXPECT_EQ(a.reg(2, 0x20012), 0x40000000u | 255u << 22 | 32u << 8 | 0x40 | 4 | 1);
  Tg b(2, "TXTESTOUT,TXTPKTCNT=257");
  b.boot_clocks();
  EXPECT_LT(b.port(16, 500 * kMHz), 0);
  EXPECT_TRUE(b.said("Requested Pkt Burst = 257 Maximum Pkt Burst = 255\n")) << b.out;
  Tg c(2, "TXTESTOUT");
  c.boot_clocks();
  EXPECT_LT(c.run([&] { return qub_setup_tgsdds(c.p(), 1, 0, 400000, 8, 2); }), 0);
  EXPECT_TRUE(c.said("Below 1 MB/s")) << c.out;
}

// Sizes that do not fit: a header not below the packet, a raw UDP size not
// a multiple of 8 or past the IPv4 length.
TEST(TgSdds, SizeRefusals) {
  using Case = std::tuple<const char*, int, const char*>; // flags, direction, message
  const Case cases[] = {
      {"RXUDPHDRSZ=1080", -1, "Err: RXUDPHDRSZ=1080 Must Be Below RXUDPPKTSZ=1080"},
      {"IPDEST1=239.1.2.3,TXRAWUDP=1020", 1, "Size = 1020 Invalid"},
      {"IPDEST1=239.1.2.3,TXRAWUDP=65512", 1, "Size = 65512 Invalid"},
      {"IPVLAN=150,IPDEST1=239.1.2.3", 1, "Tx Of SDDS To VLANs In The Range Of 100 To 200 Disabled For"},
      {"TGPORTS=3", -1, "Err: Flag TGPORTS=3 Only Valid For Module Port 1 -Not Module Port 2"},
  };
  for (const auto& [items, dir, said] : cases) {
    Tg t(2, items);
    t.boot_clocks();
    const int port = std::string(items) == "TGPORTS=3" ? 2 : 1, d = dir; // a binding is no lambda capture
    EXPECT_LT(t.run([&] { return qub_setup_tgsdds(t.p(), port, d, 100 * kMHz, 16, port == 2 ? 3 : 2); }), 0) << items;
    EXPECT_TRUE(t.said(said)) << items << ": " << t.out;
  }
  Tg ok(2, "IPDEST1=239.1.2.3,TXRAWUDP=1024");
  ok.boot_clocks();
  EXPECT_GE(ok.run([&] { return qub_setup_tgsdds(ok.p(), 1, 1, 100 * kMHz, 16, 2); }), 0) << ok.out;
  EXPECT_EQ(ok.reg(1, 0x81000), 516u); // (1024 + 8) / 2
}

// A destination MAC text (unicast destination): six bytes of one or two
// hexadecimal digits go into both banks as byte pairs, low byte first;
// any other text refuses the set-up with its name and value, and the MAC
// registers stay as they were.
TEST(TgSdds, DestinationMacText) {
  Tg t(2, "IPDEST1=10.0.0.5:5000,TXDESTMAC1=0:1b:C2:d:e4:5F", false);
  t.boot_clocks();
  ASSERT_GE(t.port(16, 100 * kMHz), 0) << t.out;
  for (uint32_t bank : {0x80200u, 0x90200u}) {
    EXPECT_EQ(t.reg(1, bank), 0x1B00u) << bank; // 00, 1B
    EXPECT_EQ(t.reg(1, bank + 1), 0x0DC2u) << bank;
    EXPECT_EQ(t.reg(1, bank + 2), 0x5FE4u) << bank;
  }
  for (const char* mac : {"100:1b:c2:0d:e4:5f", "00:1b:c2:0d:e4", "00:1b:c2:0d:e4:5f:77", "00:1b:c2:0d:e4:5fx",
                          "-1:1b:c2:0d:e4:5f", "00-1b-c2-0d-e4-5f", "0x1:1b:c2:0d:e4:5f"}) {
    Tg bad(2, std::string("IPDEST1=10.0.0.5:5000,TXDESTMAC1=") + mac, false);
    bad.boot_clocks();
    bad.reg(1, 0x80200) = 0x1234;
    EXPECT_LT(bad.port(16, 100 * kMHz), 0) << mac;
    EXPECT_TRUE(bad.said("Err: TXDESTMAC1=")) << mac << ": " << bad.out;
    EXPECT_TRUE(bad.said("is not a MAC address xx:xx:xx:xx:xx:xx")) << mac << ": " << bad.out;
    EXPECT_EQ(bad.reg(1, 0x80200), 0x1234u) << mac;
  }
}

// The second port's output at another clock while the first is an active
// output is refused; at the same clock it goes on without a new plan. Port
// 1 is set up as an output of 100 MS/s of 16 bits (a 25 MHz clock) and
// enabled through the library.
TEST(TgSdds, DualOutputClocks) {
  Tg t(2, "IPDEST1=239.1.2.3,IPDEST2=239.1.2.4", false);
  t.boot_clocks();
  ASSERT_EQ(t.run([&] { return qub_setup_tgsdds(t.p(), 1, 1, 100 * kMHz, 16, 2); }), 1) << t.out;
  ASSERT_EQ(t.run([&] { return qub_enable_quovin(t.p(), 1, 1); }), 0) << t.out;
  EXPECT_EQ(t.reg(2, 0x20002), 25000000u);
  EXPECT_EQ(t.reg(2, 0x20013), 1u);
  const size_t planned = t.model->out_clock->log.size();
  EXPECT_EQ(t.run([&] { return qub_setup_tgsdds_clks(t.p(), 2, 1, 100 * kMHz, 32); }), -1);
  EXPECT_TRUE(
      t.said("ERR: Alternate Port In Use As Output With Different Clock Rate\n"
             "ERR: Dual Outputs Must Be Run At The Same Rate\n"))
      << t.out;
  // 50 MS/s of 32 bits is the same 25 MHz clock: nothing planned again.
  EXPECT_EQ(t.run([&] { return qub_setup_tgsdds_clks(t.p(), 2, 1, 50 * kMHz, 32); }), 0) << t.out;
  EXPECT_EQ(t.reg(2, 0x20002), 25000000u);
  EXPECT_EQ(t.model->out_clock->log.size(), planned);
  // A width the clock cannot divide by.
  EXPECT_EQ(t.run([&] { return qub_setup_tgsdds_clks(t.p(), 2, 1, 100 * kMHz, 0); }), -1);
  // Port 1 stopped: port 2 may run at its own clock.
  ASSERT_EQ(t.run([&] { return qub_enable_quovin(t.p(), 1, 0); }), 0) << t.out;
  EXPECT_EQ(t.run([&] { return qub_setup_tgsdds_clks(t.p(), 2, 1, 100 * kMHz, 32); }), 0) << t.out;
  EXPECT_EQ(t.reg(2, 0x20002), 50000000u);
  EXPECT_NEAR(t.model->out_clock->fclk1(), 50e6, 1.0);
}

// Enable and disable keep the ports from colliding; an enable applies the
// settings.
TEST(TgSdds, EnableChecks) {
  Tg t(2);
  t.reg(2, 0x20023) = 1; // port 2 active, borrowing port 1
  t.reg(2, 0x20022) = 2;
  EXPECT_EQ(t.run([&] { return qub_enable_quovin(t.p(), 1, 1); }), -1);
  EXPECT_TRUE(
      t.said("Err: Port/Module 1 Already In Use By Module 2 Data Transfer\n"
             "Err: Stop Port 2 Use And Re-Start Module 0 Data Transfer\n"))
      << t.out;
  EXPECT_EQ(t.run([&] { return qub_enable_quovin(t.p(), 1, 0); }), -1);
  EXPECT_TRUE(t.said("Err: Port/Module 1 Resource In Use By Module 2--Disable Not ALlowed\n")) << t.out;
  t.reg(2, 0x20023) = 0;
  t.reg(2, 0x20010) = 0x41;
  t.reg(2, 0x20011) = 3;
  t.reg(2, 0x20012) = 0x45;
  t.reg(2, 0x20014) = 1;
  EXPECT_EQ(t.run([&] { return qub_enable_quovin(t.p(), 1, 1); }), 0) << t.out;
  EXPECT_EQ(t.reg(1, 0), 0x45u);
  EXPECT_EQ(t.reg(1, 0xB0000), 0x41u);
  EXPECT_EQ(t.reg(1, 0x10000), 3u);
  EXPECT_EQ(t.reg(2, 0x20013), 1u);
  EXPECT_EQ(t.run([&] { return qub_enable_quovin(t.p(), 1, 0); }), 0) << t.out;
  EXPECT_EQ(t.reg(2, 0x20013), 0u);
  EXPECT_EQ(t.reg(1, 0x804AF), 32u);
}

} // namespace

namespace {

// The values written to a register of a site, in order.
std::vector<uint32_t> writes(Tg& t, int site, uint32_t reg) {
  std::vector<uint32_t> v;
  for (const auto& w : t.m.iom->modregs[size_t(site - 1)].log)
    if (w.reg == reg) v.push_back(w.value);
  return v;
}

// PHY registers over Clause 45 frames: an address frame (MMD in bits
// 18-22, bit 17), then a write frame (| 0x10020000) or a read frame
// (MMD << 18 + 0x30030000) whose data come back in module port 2's
// register 0 (PHY 1) or 0x10000 (PHY 2); both PHYs at once through port 1's
// 0xA0000.
TEST(TgSdds, PhyRegisterFrames) {
  Tg t;
  qub_wAMCCreg(t.p(), 2, 0x1C31A, 0x98);
  EXPECT_EQ(writes(t, 2, 0x40000), (std::vector<uint32_t>{0x6C31A, 0x10060098}));
  EXPECT_EQ(t.model->phy[1].regs[0x1C31A], 0x98);
  EXPECT_EQ(t.model->phy[0].regs.count(0x1C31A), 0u);
  qub_dualwAMCCreg(t.p(), 0, 0x30026, 0x0E00);
  EXPECT_EQ(writes(t, 1, 0xA0000), (std::vector<uint32_t>{0xE0026, 0x100E0E00}));
  EXPECT_EQ(t.model->phy[0].regs[0x30026], 0x0E00);
  EXPECT_EQ(t.model->phy[1].regs[0x30026], 0x0E00);
  const uint64_t t0 = t.m.c.card->now();
  EXPECT_EQ(qub_rAMCCreg(t.p(), 2, 0x1C31A), 0x98);
  EXPECT_EQ(writes(t, 2, 0x40000).back(), 0x30070000u);
  EXPECT_GE(t.m.c.card->now() - t0, 2000u) << "1 ms after the address and after the read frame";
  EXPECT_EQ(qub_rAMCCreg(t.p(), 1, 0x30026), 0x0E00);
}

// One synthesizer word through port 1's register: the register number,
// 500 us, the value | 0x4000, 500 us; the PHY clock's chip takes it.
TEST(TgSdds, SynthesizerWord) {
  Tg t;
  auto& log = t.m.iom->modregs[0].log;
  log.clear();
  tgsdds_synclk_cfg(t.p(), 1, 0x50000, 0x0A12);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].value, 0x0Au);
  EXPECT_EQ(log[1].value, 0x4012u);
  EXPECT_GE(log[1].us - log[0].us, 500u);
  EXPECT_EQ(t.model->phy_clock->reg(10), 0x12);
}

// The address and VLAN registers of a port: the group blocks of both banks,
// the VLAN mode and microcode, the tag, the own MAC and address groups and
// the receive filters (10.1.2.3: lo 0x010A, hi 0x0302).
TEST(TgSdds, AddressAndVlanRegisters) {
  for (const bool tagged : {false, true}) {
    Tg t(2, tagged ? "IPADDR1=10.1.2.3,IPVLAN=5" : "IPADDR1=10.1.2.3");
    uint32_t ip = 0;
    int vlan = 0;
    EXPECT_EQ(init_addrvlan_regs(t.p(), 1, &ip, &vlan), 0);
    EXPECT_EQ(ip, 0x0302010Au);
    EXPECT_EQ(vlan, tagged ? 5 : -1);
    for (uint32_t bank : {0x80200u, 0x90200u})
      for (uint32_t g : {0xADu, 0xB0u, 0xB3u, 0xB6u}) {
        EXPECT_EQ(t.reg(1, bank | g), 0xFFFFu) << std::hex << (bank | g);
        EXPECT_EQ(t.reg(1, (bank | g) + 1), 0xFFFFu);
        EXPECT_EQ(t.reg(1, (bank | g) + 2), 0u);
      }
    EXPECT_EQ(writes(t, 2, 0x20001), std::vector<uint32_t>{tagged ? 1u : 0u});
    if (tagged) {
      EXPECT_EQ(t.reg(1, 0x90100 | 75), 0xECAAu);
      EXPECT_EQ(t.reg(1, 0x90100 | 101), 0xF07Du);
      for (uint32_t r : {0x90207u, 0x90247u, 0x90267u, 0x90287u, 0x902C7u, 0x902ACu})
        EXPECT_EQ(t.reg(1, r), 0x0500u) << std::hex << r;
    } else {
      EXPECT_EQ(t.reg(1, 0x80100 | 88), 0xECAAu);
      EXPECT_EQ(t.reg(1, 0x80100 | 105), 0xF081u);
      EXPECT_TRUE(writes(t, 1, 0x902ACu).empty());
    }
    auto lo = [&](uint32_t r) { return t.reg(1, r) & 0xFFFFu; };
    for (uint32_t base : {0x80000u, 0x90000u}) {
      const uint32_t s = base == 0x90000u ? 2 : 0;
      for (uint32_t g : {0x203u, 0x243u, 0x263u, 0x283u, 0x2C3u}) {
        EXPECT_EQ(t.reg(1, base + g), 0x6000u) << std::hex << base + g;
        EXPECT_EQ(lo(base + g + 1), 0x010Au) << std::hex << base + g + 1;
        EXPECT_EQ(t.reg(1, base + g + 2), 0x0302u) << std::hex << base + g + 2;
      }
      for (uint32_t g : {0x20Du, 0x28Du, 0x2CDu}) {
        EXPECT_EQ(lo(base + g + s), 0x010Au) << std::hex << base + g + s;
        EXPECT_EQ(t.reg(1, base + g + s + 1), 0x0302u) << std::hex << base + g + s + 1;
      }
      EXPECT_EQ(t.reg(1, base + 0x24B + s), 0x6000u);
      EXPECT_EQ(lo(base + 0x24C + s), 0x010Au);
      EXPECT_EQ(t.reg(1, base + 0x24D + s), 0x0302u);
      EXPECT_EQ(lo(base + 0x24E + s), 0x010Au);
      EXPECT_EQ(t.reg(1, base + 0x24F + s), 0x0302u);
    }
    for (uint32_t r : {0x70204u, 0x70247u, 0x70284u, 0x702C7u}) EXPECT_EQ(lo(r), 0x010Au) << std::hex << r;
    for (uint32_t r : {0x70207u, 0x7024Au, 0x70287u, 0x702CAu}) EXPECT_EQ(t.reg(1, r), 0x0302u) << std::hex << r;
  }
}

// The transmit templates of an SDDS output: the IPv4 header in both banks
// (1108 bytes to 239.1.2.3 from 129.0.0.2), the group's MAC, the program
// words and the format word of 16-bit samples.
TEST(TgSdds, TransmitTemplates) {
  Tg t(2, "IPDEST1=239.1.2.3:5000", false);
  t.boot_clocks();
  ASSERT_GE(t.port(16, 100 * kMHz), 0) << t.out;
  // 45 00 | 04 54 | 0 | 0 | 40 11 | sum | 81 00 00 02 | EF 01 02 03; sum
  // by hand 0x4500 + 0x0454 + 0x4011 + 0x8100 + 0x0002 + 0xEF01 + 0x0203 =
  // 0x1FB6B, folded 0xFB6C, complemented 0x0493: wire 04 93.
  const uint32_t ip[10] = {0x0045, 0x5404, 0, 0, 0x1140, 0x9304, 0x0081, 0x0200, 0x01EF, 0x0302};
  for (uint32_t k = 0; k < 10; ++k) {
    EXPECT_EQ(t.reg(1, 0x80200 + 7 + k) & 0xFFFFu, ip[k]) << k;
    EXPECT_EQ(t.reg(1, 0x90200 + 9 + k) & 0xFFFFu, ip[k]) << k;
  }
  EXPECT_EQ(t.reg(1, 0x80200), 0x0001u);
  EXPECT_EQ(t.reg(1, 0x80201), 0x015Eu);
  EXPECT_EQ(t.reg(1, 0x80202), 0x0302u);
  EXPECT_EQ(t.reg(1, 0x90201), 0x015Eu);
  EXPECT_EQ(t.reg(1, 0x80212), 0x8813u) << "port 5000 byte-swapped";
  EXPECT_EQ(t.reg(1, 0x90214), 0x8813u);
  EXPECT_EQ(t.reg(1, 0x80102), 0xC500u);
  EXPECT_EQ(t.reg(1, 0x90102), 0xE500u);
  EXPECT_EQ(t.reg(1, 0x80104), 0x7Au) << "revision 2: H = 0x7A";
  EXPECT_EQ(t.reg(1, 0x80215), 0x1082u);
  EXPECT_EQ(t.reg(1, 0x90217), 0x1082u);
  EXPECT_EQ(t.reg(1, 0x80800), 0xC0u | 0x31u);
  EXPECT_EQ(t.reg(1, 0x90800), 0u);
  // 100 MS/s of 16 bits: a 25 MHz output clock, stored and planned.
  EXPECT_EQ(t.reg(2, 0x20002), 25000000u);
  EXPECT_NEAR(t.model->out_clock->fclk1(), 25e6, 1.0);
}

} // namespace

namespace {

// A silent module: no PHY answers, so its heartbeat reads the same twice
// and the load fails at the first port.
TEST(TgSdds, SilentModuleFailsTheLoad) {
  Tg t;
  fwtest::FwRoot root;
  root.write(root.dat("tgsamcc.bin"), firmware(0x100));
  t.model->silent = true;
  EXPECT_EQ(t.run([&] { return qub_initAMCC_tgsdds(t.p()); }), -1);
  EXPECT_TRUE(t.said("Port = 1 AMCC HeartBeat Test Failed \n")) << t.out;
  EXPECT_FALSE(t.said("Successful")) << t.out;
}

} // namespace
