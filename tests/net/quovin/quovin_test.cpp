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
    const int r = qub_ioport(p(), qor::dma::PT_MODULE, 1, -1, dir, bits, rate, 0.0, 0, 0, 0);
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

// Faults: a frozen heartbeat fails the load; a port that never reports
// its init fails it after both were tried; a missing file is named.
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
  {
    Tg t;
    fwtest::FwRoot root;
    root.write(root.dat("tgsamcc.bin"), firmware(0x100));
    t.model->phy[1].no_init = true;
    EXPECT_EQ(t.run([&] { return qub_initAMCC_tgsdds(t.p()); }), -1);
    EXPECT_TRUE(
        t.said("10GBE Firmware Load Successful For Port 1\n"
               "Port = 2 10GBE HeartBeat Test And/Or Init Test Failed \n"))
        << t.out;
    // The stream set-up then leaves PHY-ready at 0 for the next try.
    EXPECT_LT(t.port(16, 10 * kMHz), 0);
    EXPECT_EQ(t.reg(2, kPhyReady), 0u);
  }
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
    t.reg(2, kPhyReady) = 0xFFFFFFFFu; // PHY loaded by an earlier boot
    ASSERT_GE(t.port(16, 10 * kMHz), 0) << c.items << t.out;
    EXPECT_EQ(t.reg(1, 0x70100), c.r) << c.items;
  }
}

// The test output's burst: 256 packets are accepted (500 MS/s of 16 bits:
// M = 1000, u = (256 x 1280000 - 256 x 1000 x 1152) / 1000 = 32768, coarse:
// gap 32), 257 refused.
TEST(TgSdds, TestOutputBurst) {
  Tg a(2, "TXTESTOUT,TXTPKTCNT=256");
  a.reg(2, kPhyReady) = 0xFFFFFFFFu;
  ASSERT_GE(a.port(16, 500 * kMHz), 0) << a.out;
  EXPECT_EQ(a.reg(2, 0x20012), 0x40000000u | 255u << 22 | 32u << 8 | 0x40 | 4 | 1);
  Tg b(2, "TXTESTOUT,TXTPKTCNT=257");
  b.reg(2, kPhyReady) = 0xFFFFFFFFu;
  EXPECT_LT(b.port(16, 500 * kMHz), 0);
  EXPECT_TRUE(b.said("Requested Pkt Burst = 257 Maximum Pkt Burst = 255\n")) << b.out;
  Tg c(2, "TXTESTOUT");
  c.reg(2, kPhyReady) = 0xFFFFFFFFu;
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
    t.reg(2, kPhyReady) = 0xFFFFFFFFu;
    const int port = std::string(items) == "TGPORTS=3" ? 2 : 1, d = dir; // a binding is no lambda capture
    EXPECT_LT(t.run([&] { return qub_setup_tgsdds(t.p(), port, d, 100 * kMHz, 16, port == 2 ? 3 : 2); }), 0) << items;
    EXPECT_TRUE(t.said(said)) << items << ": " << t.out;
  }
  Tg ok(2, "IPDEST1=239.1.2.3,TXRAWUDP=1024");
  ok.reg(2, kPhyReady) = 0xFFFFFFFFu;
  EXPECT_GE(ok.run([&] { return qub_setup_tgsdds(ok.p(), 1, 1, 100 * kMHz, 16, 2); }), 0) << ok.out;
  EXPECT_EQ(ok.reg(1, 0x81000), 516u); // (1024 + 8) / 2
}

// The second port's output at another clock while the first is an active
// output is refused; at the same clock it goes on without a new plan.
TEST(TgSdds, DualOutputClocks) {
  Tg t(2);
  t.reg(2, kPhyReady) = 0xFFFFFFFFu;
  t.reg(2, 0x20013) = 1;        // port 1 active
  t.reg(2, 0x20012) = 3;        // an output
  t.reg(2, 0x20002) = 25000000; // its clock: 25 MHz
  EXPECT_EQ(t.run([&] { return qub_setup_tgsdds_clks(t.p(), 2, 1, 100 * kMHz, 32); }), -1);
  EXPECT_TRUE(
      t.said("ERR: Alternate Port In Use As Output With Different Clock Rate\n"
             "ERR: Dual Outputs Must Be Run At The Same Rate\n"))
      << t.out;
  // 100 MHz of 32 bits is a 50 MHz clock; 50 MHz of 32 bits the same 25.
  EXPECT_EQ(t.run([&] { return qub_setup_tgsdds_clks(t.p(), 2, 1, 50 * kMHz, 32); }), 0) << t.out;
  EXPECT_EQ(t.reg(2, 0x20002), 25000000u);
  EXPECT_EQ(t.run([&] { return qub_setup_tgsdds_clks(t.p(), 2, 1, 100 * kMHz, 0); }), -1);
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
