// The 10 GbE VITA-49 module through its module port, the keys, the module
// enable and its public key access: what the simulated module's registers
// hold and which IGMP frames went onto the wire.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datapath/dmaaddr.h"
#include "iom/iom_fixture.h"
#include "net/torvik/torvik.h"
#include "platform/sim/net/torvik.h"
#include "support/capture.h"

namespace {

using B = std::vector<uint8_t>;
constexpr int kMHz = 1000000;
constexpr uint32_t kBlock = 0x10050;

struct Vita {
  explicit Vita(const std::string& iom1 = "TGVXD1", const std::string& items = "")
      : m(iomtest::series5(), "IOM1=" + iom1 + ",IOM2=NONE" + (items.empty() ? "" : "," + items), false, false),
        model(qor::sim::fit_torvik(*m.c.card)) {}
  QUBSTRUCT* p() { return m.p(); }
  int port(int bits = 16, int rate = 10 * kMHz) {
    qor::test::Capture c;
    const int dir = p()->mtype[0] > 0 ? 1 : -1;
    const int r = qub_ioport(p(), qor::datapath::PT_MODULE, 1, -1, dir, bits, rate, 0.0, 0, 0, 0);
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
  void link(bool up) { m.c.card->set_ioc(0x40, up ? 2 : 0); }
  uint32_t reg(uint32_t r) { return m.iom->modregs[0].regs[r]; }
  bool said(const std::string& s) const { return out.find(s) != std::string::npos; }
  const B& frame(size_t i) const { return model->wire->frames.at(i).bytes; }
  size_t frames() const { return model->wire->frames.size(); }

  iomtest::ModCard m;
  std::shared_ptr<qor::sim::TorvikModule> model;
  std::string out;
};

// The IGMP frame of 239.1.2.3 from 129.0.0.2, type 0x16 or 0x17. By hand:
// IPv4 sum 4500 + 001C + 0012 + 0102 + 8100 + 0002 + EF01 + 0203 = 0x1B836,
// folded 0xB837, checksum 0x47C8; IGMP 1600 + EF01 + 0203 = 0x10704 ->
// 0x0705 -> 0xF8FA (leave: 1700 + EF01 + 0203 = 0x10804 -> 0x0805 ->
// 0xF7FA).
B igmp(bool report) {
  B f = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03, 0x00, 0x60, 0x81, 0x00, 0x00, 0x02, 0x08, 0x00,
         0x45, 0x00, 0x00, 0x1C, 0x00, 0x12, 0x00, 0x00, 0x01, 0x02, 0x47, 0xC8, 0x81, 0x00,
         0x00, 0x02, 0xEF, 0x01, 0x02, 0x03, 0x16, 0x00, 0xF8, 0xFA, 0xEF, 0x01, 0x02, 0x03};
  if (!report) f[34] = 0x17, f[36] = 0xF7;
  f.resize(64, 0);
  return f;
}

constexpr uint32_t kGroup = 0x030201EF; // 239.1.2.3

// VRTSIZE=1000: register 7 = 0x403E8, IPv4 length 1028 and UDP length 1008
// in the template, checksum (by hand: 4500 + 0404 + 5698 + 4011 + 8100 +
// 0002 + 8100 + 0001 = 0x1E1B0 -> 0xE1B1 -> 0x1E4E) to 129.0.0.1.
// VRTSIZE=100: the size errors, the six registers cleared, register 7 as
// the set-up left it.
TEST(Vita, PacketSize) {
  Vita v("TGVXD1", "VRTSIZE=1000");
  for (uint32_t r = 0x101E0; r <= 0x101E5; ++r) v.m.iom->modregs[0].regs[r] = 0xAA;
  ASSERT_GE(v.port(), 0) << v.out;
  EXPECT_EQ(v.reg(7), 0x403E8u);
  EXPECT_EQ(v.reg(0x10002 + 4), 0x04045698u);
  EXPECT_EQ(v.reg(0x10002 + 6), 0x1E4E8100u);
  EXPECT_EQ(v.reg(0x10002 + 9), 0x733703F0u);
  for (uint32_t r = 0x101E0; r <= 0x101E5; ++r) EXPECT_EQ(v.reg(r), 0u) << r;

  Vita s("TGVXD1", "VRTSIZE=100");
  for (uint32_t r = 0x101E0; r <= 0x101E5; ++r) s.m.iom->modregs[0].regs[r] = 0xAA;
  ASSERT_GE(s.port(), 0) << s.out << ": the size errors do not fail the port";
  EXPECT_TRUE(
      s.said("Error: Vita Pkt Size Range 256 <= pkt size <= 1472\n"
             "Error: Requested Vita Packet Size 100 Out Of Range\n"))
      << s.out;
  for (uint32_t r = 0x101E0; r <= 0x101E5; ++r) EXPECT_EQ(s.reg(r), 0u) << r;
  EXPECT_EQ(s.reg(7), 0x405C0u);
  EXPECT_EQ(s.reg(0x10002 + 4), 0x05DC5698u) << "1500 as set up";
}

// A tagged header (IPVLAN=5) carries the tag: the lengths move two
// halfwords on.
TEST(Vita, PacketSizeTagged) {
  Vita v("TGVXD1", "VRTSIZE=1472,IPVLAN=5");
  ASSERT_GE(v.port(), 0) << v.out;
  EXPECT_EQ(v.reg(kBlock + 8), 0x0500u);
  EXPECT_EQ(v.reg(0x10001), 0x1800002Eu);
  EXPECT_EQ(v.reg(0x10002 + 3), 0x81000005u);
  EXPECT_EQ(v.reg(0x10002 + 5), 0x05DC5698u);  // 1472 + 28 = 1500
  EXPECT_EQ(v.reg(0x10002 + 10), 0x733705C8u); // 1480
  EXPECT_EQ(v.reg(7), 0x405C0u);
}

// JOIN adds the group and sends one report while the link is up; LEAVE
// deletes it and sends two leaves. A ninth join is refused; 240.0.0.1 too.
TEST(Vita, JoinAndLeave) {
  Vita v;
  ASSERT_GE(v.port(), 0) << v.out;
  v.link(true);
  v.key(KEY_IPCONN, kGroup);
  EXPECT_EQ(v.reg(kBlock), kGroup);
  ASSERT_EQ(v.frames(), 1u);
  EXPECT_EQ(v.frame(0), igmp(true));
  EXPECT_EQ(v.reg(0x10081), 0x24000040u);
  EXPECT_EQ(v.reg(0x10181), 0x26000040u);
  EXPECT_EQ(v.reg(0x10001) & (1u << 26), 1u << 26);
  v.key(KEY_IPDISC, kGroup);
  EXPECT_EQ(v.reg(kBlock), 0u);
  ASSERT_EQ(v.frames(), 3u);
  EXPECT_EQ(v.frame(1), igmp(false));
  EXPECT_EQ(v.frame(2), igmp(false));
  // Leaving a group never joined warns and still sends the leaves.
  EXPECT_EQ(v.key(KEY_IPDISC, kGroup), 1);
  EXPECT_TRUE(v.said("Warn: Leave Request Ignored, Module Not Joined To Requested Leave Address")) << v.out;
  EXPECT_EQ(v.frames(), 5u);

  v.link(false);
  for (uint32_t i = 1; i <= 8; ++i) EXPECT_EQ(v.key(KEY_IPCONN, 0x000000E0u | i << 24), 1);
  EXPECT_EQ(v.frames(), 5u) << "no report without the link";
  EXPECT_EQ(v.reg(kBlock + 7), 0x080000E0u);
  // A join the table refuses (full, or no multicast group): -1.
  EXPECT_EQ(v.key(KEY_IPCONN, 0x090000E0u), -1);
  EXPECT_TRUE(v.said("Error: Join Request Ignored, Join Requests Limited To Maximum of 8\n")) << v.out;
  EXPECT_EQ(v.key(KEY_IPCONN, 0x010000F0u), -1);
  EXPECT_TRUE(
      v.said("Error: User Must Specify Valid Multicast Addres For Join!\n"
             "Error: Address Range 224.xx.yy.zz To 239.xx.yy.zz\n"))
      << v.out;
}

// The enable reports every group held; the disable leaves each (two
// leaves) and clears it, so that a following enable reports none.
TEST(Vita, EnableReportsDisableLeaves) {
  Vita v("TGVXD1", "JOIN1=239.1.2.3");
  ASSERT_GE(v.port(), 0) << v.out;
  EXPECT_EQ(v.reg(kBlock), kGroup);
  v.model->wire->frames.clear();
  qor::test::captured([&] { qub_enable_module(v.p(), 1, 1); });
  EXPECT_EQ(v.reg(1) & 3u, 1u);
  ASSERT_EQ(v.frames(), 1u);
  EXPECT_EQ(v.frame(0), igmp(true));
  qor::test::captured([&] { qub_enable_module(v.p(), 1, 0); });
  EXPECT_EQ(v.reg(1) & 3u, 0u);
  ASSERT_EQ(v.frames(), 3u);
  EXPECT_EQ(v.frame(2), igmp(false));
  EXPECT_EQ(v.reg(kBlock), 0u);
  qor::test::captured([&] { qub_enable_module(v.p(), 1, 1); });
  EXPECT_EQ(v.frames(), 3u);
}

// Output: the destination must be given and multicast; a port in the flag
// replaces the UDP port, and the MAC is the group's.
TEST(Vita, OutputDestination) {
  struct Case {
    const char* items;
    const char* said;
  } cases[] = {
      {"", "For Raw Output, Flag IPDEST1 Must Be Set To Dest IP Address\n"},
      {"IPDEST1=10.0.0.5", "Error: User Must Specify Valid Multicast Address For Transmit!\n"},
      {"IPDEST1=239.1.2.3:5000", nullptr},
  };
  for (const auto& c : cases) {
    Vita v("DXTGV1", c.items);
    const int r = v.port(16, 100 * kMHz);
    if (c.said != nullptr) {
      EXPECT_LT(r, 0) << c.items;
      EXPECT_TRUE(v.said(c.said)) << v.out;
      continue;
    }
    ASSERT_GE(r, 0) << v.out;
    EXPECT_EQ(v.reg(0x10002), 0x01005E01u);
    EXPECT_EQ(v.reg(0x10002 + 1), 0x02030060u);
    EXPECT_EQ(v.reg(0x10002 + 9), 0x138805C8u); // port 5000 = 0x1388
    EXPECT_EQ(v.reg(0x10001) & (1u << 26), 0u);
    EXPECT_EQ(v.reg(1) & 0x12080030u, 0x12080030u);
  }
}

// A set-up for port 2 returns 0 and writes nothing.
TEST(Vita, PortTwoWritesNothing) {
  Vita v;
  const size_t n1 = v.m.iom->modregs[0].log.size(), n2 = v.m.iom->modregs[1].log.size();
  EXPECT_EQ(qub_setup_tgvita(v.p(), 2, -1, 10 * kMHz, 16, 2), 0);
  EXPECT_EQ(v.m.iom->modregs[0].log.size(), n1);
  EXPECT_EQ(v.m.iom->modregs[1].log.size(), n2);
}

// Key 50 captures after the module's polls, or reports the failure after
// 100; the dump prints the die temperature.
TEST(Vita, CaptureAndDump) {
  Vita v;
  v.model->captured[0] = 0x01005E01;
  v.model->captured[15] = 0xDEADBEEF;
  std::string out = qor::test::captured([&] { EXPECT_EQ(qub_getkey_tgvita(v.p(), 1, 50), 0u); });
  EXPECT_NE(out.find("\nExtracted Packet Data (first 64 bytes): \n\t01005e01  "), std::string::npos) << out;
  EXPECT_NE(out.find("deadbeef\n"), std::string::npos) << out;
  v.model->capture_polls = -1;
  out = qor::test::captured([&] { qub_getkey_tgvita(v.p(), 1, 50); });
  EXPECT_NE(out.find(">>> Packet Extraction Failed (empty or invalid control word) <<<"), std::string::npos) << out;
  Vita d;
  d.m.iom->modregs[0].regs[3] = 5;
  out = qor::test::captured([&] { qub_torvik_dump(d.p(), 1, 0); });
  EXPECT_NE(out.find("\tInternal Error Register Zero    = 00000005 *\t"), std::string::npos) << out;
  EXPECT_NE(out.find("-- Measured wendrik_vita FPGA Die Temperature = 45 deg C --"), std::string::npos) << out;
  EXPECT_EQ(d.reg(12), 0u);
}

} // namespace

namespace {

// The key reads by the key table; an unsupported key says so and gives 0;
// a key above 7167 writes 1 to 0xE0C00.
TEST(Vita, KeyTable) {
  Vita v;
  const std::pair<int, uint32_t> table[] = {{0, 2},   {1, 3},       {2, 4},        {3, 14},      {4, 5},
                                            {8, 18},  {9, 0xE0C06}, {10, 0xE0C07}, {11, 30},     {12, 38},
                                            {13, 29}, {19, 37},     {20, 0x101C0}, {35, 0x101CF}};
  for (const auto& [key, reg] : table) v.m.iom->modregs[0].regs[reg] = 0x5000u + uint32_t(key);
  for (const auto& [key, reg] : table) EXPECT_EQ(qub_getkey_tgvita(v.p(), 1, key), 0x5000u + uint32_t(key)) << key;
  std::string out = qor::test::captured([&] { EXPECT_EQ(qub_getkey_tgvita(v.p(), 1, 36), 0u); });
  EXPECT_EQ(out, "\n >>> Unsupported key value supplied <<<\n");
  EXPECT_EQ(qub_setkey_tgvita(v.p(), 1, 7167), 0);
  EXPECT_EQ(v.m.iom->modregs[0].regs.count(0xE0C00), 0u);
  EXPECT_EQ(qub_setkey_tgvita(v.p(), 1, 7168), 0);
  EXPECT_EQ(v.reg(0xE0C00), 1u);
}

// One synthesizer word: the register number, 500 us, the value | 0x4000,
// 500 us; the output clock's chip behind register 9 takes it.
TEST(Vita, SynthesizerWord) {
  Vita v;
  auto& log = v.m.iom->modregs[0].log;
  log.clear();
  const uint64_t t0 = v.m.c.card->now();
  tgvita_synclk_cfg(v.p(), 1, 9, 0x0A12);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].reg, 9u);
  EXPECT_EQ(log[0].value, 0x0Au);
  EXPECT_EQ(log[1].value, 0x4012u);
  EXPECT_GE(log[1].us - log[0].us, 500u);
  EXPECT_GE(v.m.c.card->now() - t0, 1000u);
  EXPECT_EQ(v.model->out_clock->reg(10), 0x12);
}

// The output clock is the rate over 64 / bits: a width outside 1-64 or a
// rate not above 0 is refused before the clock divides by it; 100 MS/s of
// 16 bits plans 25 MHz through register 9.
TEST(Vita, OutputClock) {
  const std::pair<int, int> refused[] = {{0, 100 * kMHz}, {-8, 100 * kMHz}, {65, 100 * kMHz}, {16, 0}};
  for (const auto& c : refused) {
    const int bits = c.first, rate = c.second; // plain names a lambda may capture
    Vita v("DXTGV1", "IPDEST1=239.1.2.3");
    std::string out = qor::test::captured([&] { EXPECT_EQ(qub_setup_tgvita(v.p(), 1, 1, rate, bits, 2), -1); });
    EXPECT_NE(out.find("ERR: TGVITA Output Needs A Positive Rate And 1 To 64 Bits"), std::string::npos) << out;
    EXPECT_TRUE(v.model->out_clock->log.empty()) << bits << " " << rate;
  }
  Vita v("DXTGV1", "IPDEST1=239.1.2.3");
  ASSERT_EQ(qor::test::captured([&] { EXPECT_EQ(qub_setup_tgvita(v.p(), 1, 1, 100 * kMHz, 16, 2), 2); }), "");
  EXPECT_NEAR(v.model->out_clock->fclk1(), 25e6, 1.0);
  EXPECT_NEAR(v.model->out_clock->fclk2(), 25e6, 1.0);
  EXPECT_EQ(v.model->out_clock->clock_input(), 1) << "input 2 without PREFX";
}

// Port 2 is not served: its group calls and enable do nothing.
TEST(Vita, PortTwoCallsDoNothing) {
  Vita v;
  const size_t n = v.m.iom->modregs[0].log.size() + v.m.iom->modregs[1].log.size();
  EXPECT_EQ(tgvita_add_mcgroup(v.p(), 2, kGroup), 0);
  EXPECT_EQ(tgvita_delete_mcgroup(v.p(), 2, kGroup), 0);
  EXPECT_EQ(tgvita_join_leave_pkt(v.p(), 2, 1, kGroup), 0);
  EXPECT_EQ(qub_enable_torvik(v.p(), 2, 1), 0);
  EXPECT_EQ(v.m.iom->modregs[0].log.size() + v.m.iom->modregs[1].log.size(), n);
  EXPECT_EQ(v.frames(), 0u);
}

} // namespace

namespace {

// A module that reports no temperature: the dump prints the raw byte less
// 128 and clears the debug configuration it set.
TEST(Vita, DumpWithoutTemperature) {
  Vita v;
  v.model->no_temperature = true;
  const std::string out = qor::test::captured([&] { qub_torvik_dump(v.p(), 1, 0); });
  EXPECT_NE(out.find("-- Measured wendrik_vita FPGA Die Temperature = -128 deg C --"), std::string::npos) << out;
  EXPECT_EQ(v.reg(12), 0u);
  const auto& log = v.m.iom->modregs[0].log;
  std::vector<uint32_t> dbg;
  for (const auto& w : log)
    if (w.reg == 12) dbg.push_back(w.value);
  EXPECT_EQ(dbg, (std::vector<uint32_t>{0x30000, 0x10000, 0})) << "set for the reading, then cleared";
}

} // namespace
