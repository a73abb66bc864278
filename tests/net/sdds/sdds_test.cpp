// The 1 GbE SDDS module through its module port, the keys and the module
// enable: the command pairs and frames the simulated module took.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "datapath/dmaaddr.h"
#include "iom/iom_fixture.h"
#include "net/sdds/header.h"
#include "net/sdds/sdds.h"
#include "platform/sim/net/sdds.h"
#include "support/capture.h"

namespace {

using qor::sim::CardDesc;
using W = std::vector<uint16_t>;
using P = std::vector<std::pair<uint16_t, uint16_t>>;

constexpr int kMHz = 1000000;

struct Sdds {
  explicit Sdds(const std::string& iom1 = "DXSDDS5", const std::string& items = "", CardDesc d = iomtest::series5())
      : m(d, "IOM1=" + iom1 + ",IOM2=NONE" + (items.empty() ? "" : "," + items), false, false),
        model(qor::sim::fit_sdds(*m.c.card, 1)) {}
  QUBSTRUCT* p() { return m.p(); }
  int port(int bits, int rate) {
    qor::test::Capture c;
    const int dir = p()->mtype[0] > 0 ? 1 : -1; // the module's own direction
    const int r = qub_ioport(p(), qor::datapath::PT_MODULE, 1, -1, dir, bits, rate, 0.0, 0, 0, 0);
    out += c.text();
    return r;
  }
  int key(int k, int32_t v) {
    qor::test::Capture c;
    const int r = qub_setkey(p(), -1, k, &v, 4);
    out += c.text();
    return r;
  }
  bool said(const std::string& s) const { return out.find(s) != std::string::npos; }
  // The pairs taken after the first n.
  P after(size_t n) const { return P(model->pairs.begin() + long(n), model->pairs.end()); }
  const std::vector<uint8_t>& frame(size_t i) const { return model->wire->frames.at(i).bytes; }

  iomtest::ModCard m;
  std::shared_ptr<qor::sim::SddsModule> model;
  std::string out;
};

// No address flags: 129.0.0.2, MAC 00:60:81:00:00:02, in the data frame's
// source MAC and address and the receiver's address words.
TEST(Sdds, DefaultOwnAddress) {
  Sdds s("SDDSXD5");
  ASSERT_GE(s.port(16, kMHz), 0) << s.out;
  const auto& t = s.model->tmpl;
  EXPECT_EQ(W(t.begin() + 3, t.begin() + 6), (W{0x6000, 0x0081, 0x0200})); // 00 60 81 00 00 02
  EXPECT_EQ(t[0x0D], 0x0081);
  EXPECT_EQ(t[0x0E], 0x0200);
  EXPECT_EQ(s.model->rx_addr[0x0204], 0x0081);
  EXPECT_EQ(s.model->rx_addr[0x0207], 0x0200);
  EXPECT_EQ(s.model->rx_addr[0x0247], 0x0081);
  EXPECT_EQ(s.model->rx_addr[0x024A], 0x0200);
  // The IPADDR1 flag, and later the IPADDR key, give another.
  Sdds o("SDDSXD5", "IPADDR1=10.1.2.3");
  ASSERT_GE(o.port(16, kMHz), 0) << o.out;
  EXPECT_EQ(o.model->rx_addr[0x0204], 0x010A);
  EXPECT_EQ(o.model->rx_addr[0x0207], 0x0302);
  o.key(KEY_IPADDR, int32_t(0x0403020Au)); // 10.2.3.4
  EXPECT_EQ(o.model->rx_addr[0x0204], 0x020A);
  EXPECT_EQ(o.model->tmpl[0x44], 0x020A);
}

// 10,000,000 samples/s of 16 bits: period 400 x 512 = 204800 ticks
// (0x32000), mode 7 | 0xC0; format word 0x1082 at template word 0x15; the
// IPv4 header of a 1108-byte packet to the group, 01:00:5E:01:02:03.
TEST(Sdds, OutputRateWordsAndHeader) {
  Sdds s("DXSDDS5", "IPDEST1=239.1.2.3");
  ASSERT_GE(s.port(16, 10 * kMHz), 0) << s.out;
  EXPECT_EQ(s.model->words(0x4800), (W{3, 0x2000, 0xC7}));
  const auto& t = s.model->tmpl;
  EXPECT_EQ(t[0x15], 0x1082);
  EXPECT_EQ(W(t.begin(), t.begin() + 3), (W{0x0001, 0x015E, 0x0302}));
  // 45 00 | 04 54 | 0 | 0 | 40 11 | sum | 81 00 00 02 | EF 01 02 03.
  // Sum by hand: 0x4500 + 0x0454 + 0x4011 + 0x8100 + 0x0002 + 0xEF01 +
  // 0x0203 = 0x1FB6B, folded 0xFB6C, complemented 0x0493 (wire 04 93).
  EXPECT_EQ(W(t.begin() + 7, t.begin() + 17),
            (W{0x0045, 0x5404, 0, 0, 0x1140, 0x9304, 0x0081, 0x0200, 0x01EF, 0x0302}));
  EXPECT_EQ(s.model->config, 2);
}

// Mode and format words by width and mode flags.
TEST(Sdds, OutputModeByWidth) {
  struct Case {
    const char* items;
    int bits;
    uint16_t format, m;
  } cases[] = {
      {"", 8, 0x0881, 0xC5},          // (8/4)*2+1 = 5
      {"", 4, 0x0480, 0xC3 | 0x101},  // 3, and 0x101 without BIGEND
      {"BIGEND", 4, 0x0480, 0xC3},    //
      {"BIGEND", 16, 0x1082, 0x2C7},  // 0x200 with BIGEND
      {"TXRAWDATA", 16, 0, 0x57},     // (84 & 0xF8) = 0x50
      {"IPVLAN=5", 16, 0x1082, 0xCF}, // v = 2: 4 x 0x33 = 0xCC & 0x1F8 = 0xC8
  };
  for (const auto& c : cases) {
    Sdds s("DXSDDS5", std::string("IPDEST1=239.1.2.3") + (*c.items ? "," : "") + c.items);
    ASSERT_GE(s.port(c.bits, 10 * kMHz), 0) << c.items << s.out;
    ASSERT_EQ(s.model->words(0x4800).size(), 3u);
    EXPECT_EQ(s.model->words(0x4800)[2], c.m) << c.items << " " << c.bits;
    const int v = std::string(c.items).find("VLAN") != std::string::npos ? 2 : 0;
    if (c.format != 0) {
      EXPECT_EQ(s.model->tmpl[size_t(0x15 + v)], c.format) << c.items << " " << c.bits;
    }
  }
}

// The checksum folds every carry: 0xFFFF + 0x8000 + 0x8000 = 0x1FFFF folds
// to 0x10000, then 0x0001, and complements to 0xFFFE. A textbook header
// (4500 0073 0000 4000 4011 .... C0A8 0001 C0A8 00C7) sums to 0xB861.
TEST(Sdds, ChecksumFoldsEveryCarry) {
  const uint16_t a[] = {0xFFFF, 0x8000, 0x8000};
  EXPECT_EQ(sdds_compute_checksum(3, a), 0xFFFE);
  const uint16_t h[] = {0x4500, 0x0073, 0x0000, 0x4000, 0x4011, 0x0000, 0xC0A8, 0x0001, 0xC0A8, 0x00C7};
  EXPECT_EQ(sdds_compute_checksum(10, h), 0xB861);
}

// Leaving 239.1.2.3 with SDDSGENLV: only the group words and the leave
// command; the series-5 join registers stay 0 after a leave.
TEST(Sdds, LeaveWithGenericLeaveSendsOnlyTheGroup) {
  Sdds s("SDDSXD5", "SDDSGENLV");
  ASSERT_GE(s.port(16, kMHz), 0) << s.out;
  const size_t before = s.model->pairs.size();
  s.key(KEY_IPCONN, int32_t(0x030201EFu));
  EXPECT_EQ(s.m.iom->modregs[0].regs[0x100000], 0x01EFu);
  EXPECT_EQ(s.m.iom->modregs[0].regs[0x100001], 0x0302u);
  const size_t joined = s.model->pairs.size();
  EXPECT_EQ(s.after(before), (P{{0x0800, 0x01EF}, {0x0800, 0x0302}, {0x42AA, 0x01EF}, {0x42AB, 0x0302}, {0x44AE, 32}}));
  s.key(KEY_IPDISC, int32_t(0x030201EFu));
  EXPECT_EQ(s.after(joined), (P{{0x42AA, 0x01EF}, {0x42AB, 0x0302}, {0x44B0, 32}}));
  EXPECT_EQ(s.m.iom->modregs[0].regs[0x100000], 0u);
  EXPECT_EQ(s.m.iom->modregs[0].regs[0x100001], 0u);
  // Without the flag the leave clears the group twice first; a group out of
  // range is only reported.
  Sdds o("SDDSXD5");
  ASSERT_GE(o.port(16, kMHz), 0) << o.out;
  const size_t n = o.model->pairs.size();
  o.key(KEY_IPDISC, int32_t(0x030201EFu));
  EXPECT_EQ(o.after(n), (P{{0x0800, 0}, {0x0800, 0}, {0x42AA, 0x01EF}, {0x42AB, 0x0302}, {0x44B0, 32}}));
  o.key(KEY_IPCONN, int32_t(0x0302010Au));
  EXPECT_TRUE(o.said("Multicast Address 10.1.2.3 Is Out Of Range Of 224.0.0.0 To 239.255.255.255")) << o.out;
}

// TCOFF: four 0x8100 pairs, high bits first, on revision 5; none on 4. The
// key passes trunc(4e9 x 2 s) + trunc(4e9 x 1.5 s) = 14e9 = 0x3_4277_0C00.
TEST(Sdds, TimeCodeOffsetByRevision) {
  for (int rev : {5, 4}) {
    Sdds s("DXSDDS" + std::to_string(rev));
    double off[3] = {1.5, 2.0, 0.25};
    qor::test::captured([&] { qub_setkey(s.p(), -1, KEY_TCOFF, off, sizeof off); });
    const W want = rev == 5 ? W{0x0000, 0x0003, 0x4277, 0x0C00} : W{};
    EXPECT_EQ(s.model->words(0x8100), want) << rev;
  }
}

// A unicast destination is asked for with an ARP request from template word
// 0x40, 32 words; with a VLAN the tag goes in behind the source MAC and the
// frame keeps its length.
TEST(Sdds, ArpRequestForAUnicastDestination) {
  using B = std::vector<uint8_t>;
  const B head = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x60, 0x81, 0x00, 0x00, 0x02};
  const B arp = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x00, 0x60, 0x81, 0x00, 0x00,
                 0x02, 0x81, 0x00, 0x00, 0x02, 0,    0,    0,    0,    0,    0,    0x0A, 0x00, 0x00, 0x05};
  for (bool vlan : {false, true}) {
    Sdds s("DXSDDS5", std::string("IPDEST1=10.0.0.5") + (vlan ? ",IPVLAN=5" : ""));
    ASSERT_GE(s.port(16, 10 * kMHz), 0) << s.out;
    ASSERT_EQ(s.model->wire->frames.size(), 1u) << vlan;
    B want = head;
    if (vlan) want.insert(want.end(), {0x81, 0x00, 0x00, 0x05});
    want.insert(want.end(), arp.begin(), arp.end());
    want.resize(62, 0);
    if (!vlan) want.insert(want.end(), {0x36, 0x37});
    want.resize(64, 0);
    EXPECT_EQ(s.frame(0), want) << vlan;
    EXPECT_EQ(s.model->pairs.back().first, 0x4800) << "the rate words follow the request";
  }
}

// Refusals after the common part: a protected VLAN unless overridden, the
// watermark outside 1-15, raw output without a destination, and a rate the
// packet period cannot divide by.
TEST(Sdds, Refusals) {
  struct Case {
    const char* iom1;
    const char* items;
    int rate;
    const char* said; // "" for accepted
  } cases[] = {
      {"DXSDDS5", "IPDEST1=239.1.2.3,IPVLAN=150", 10 * kMHz, "Tx Of SDDS To VLANs In The Range Of 100 To 200"},
      {"DXSDDS5", "IPDEST1=239.1.2.3,IPVLAN=150,TXVLANOVRIDE", 10 * kMHz, ""},
      {"DXSDDS5", "IPDEST1=239.1.2.3,IPVLAN=99", 10 * kMHz, ""},
      {"DXSDDS5", "IPDEST2=239.1.2.3", 10 * kMHz, "For Raw Output, Flag IPDEST1 Must Be Set To Dest IP Address"},
      {"DXSDDS5", "TXDESTIP1=239.1.2.3", 10 * kMHz, ""},
      {"SDDSXD5", "RXFFWM=0", kMHz, "ERR: FLAG RXFFWM Out of Range!\nValid Range 1 to 15"},
      {"SDDSXD5", "RXFFWM=16", kMHz, "ERR: FLAG RXFFWM Out of Range!"},
      {"SDDSXD5", "RXFFWM=15", kMHz, ""},
  };
  for (const auto& c : cases) {
    Sdds s(c.iom1, c.items);
    const int r = s.port(16, c.rate);
    if (*c.said) {
      EXPECT_LT(r, 0) << c.items;
      EXPECT_TRUE(s.said(c.said)) << c.items << ": " << s.out;
      EXPECT_TRUE(s.model->words(0x4800).empty()) << c.items;
    } else {
      EXPECT_GE(r, 0) << c.items << ": " << s.out;
    }
  }
}

// The receive words: watermark 12 by default, the configuration word, the
// leak (k = 2 above 8 bits: (6.144e10 / 2e6 - 565) / 16 = 1884, count
// 1882; 8 bits: (61440 - 565) / 16 = 3804, count 3802), and the VLAN taken
// by port: IPVLAN2 does not tag port 1.
TEST(Sdds, ReceiveWords) {
  struct Case {
    const char* items;
    int bits;
    uint16_t config;
    W leak;
    uint16_t prog58; // strict SDDS receive program over the general one
  } cases[] = {
      {"", 16, 0x243C, {0, 0}, 0xFCAD},
      {"SDDSLEAK", 16, 0x243C, {4, 1882}, 0xFCAD},
      {"SDDSLEAK", 8, 0x243C, {4, 3802}, 0xFCAD},
      {"RXSTRICTOFF,RXNOSEQFILL", 16, 0x002C, {0, 0}, 0xECAA},
      {"RXRAWDATA,MODDEBUG,SDDSLEAK", 16, 0x0202, {0, 0}, 0xECAA},
      {"RXPKTSDDS,RXIPGDBG", 16, 0x08CC, {0, 0}, 0xECAA},
      {"IPVLAN2=5", 16, 0x243C, {0, 0}, 0xFCAD},
  };
  for (const auto& c : cases) {
    Sdds s("SDDSXD5", c.items);
    ASSERT_GE(s.port(c.bits, kMHz), 0) << c.items << s.out;
    EXPECT_EQ(s.model->words(0x2000), (W{12})) << c.items;
    EXPECT_EQ(s.model->config, c.config) << c.items;
    EXPECT_EQ(s.model->words(0x0400), c.leak) << c.items;
    EXPECT_EQ(s.model->program[0x58], c.prog58) << c.items << ": no VLAN, the programs from 0x58";
    EXPECT_EQ(s.m.iom->modregs[0].regs[0x100002], 0u) << c.items;
  }
  Sdds v("SDDSXD5", "IPVLAN1=0x123,RXSTRICTOFF");
  ASSERT_GE(v.port(16, kMHz), 0) << v.out;
  EXPECT_EQ(v.model->program[0x4B + 6], 0xFCAC);
  EXPECT_EQ(v.model->tmpl[0xAC], 0x2301);
  EXPECT_EQ(v.m.iom->modregs[0].regs[0x100002], 0x123u);
}

// A series-4 card reaches the module through the I/O controller's bit
// stream: the same pairs arrive.
TEST(Sdds, SeriesFourCard) {
  Sdds s("DXSDDS5", "IPDEST1=239.1.2.3", CardDesc::of_type(4));
  ASSERT_GE(s.port(16, 10 * kMHz), 0) << s.out;
  EXPECT_EQ(s.model->words(0x4800), (W{3, 0x2000, 0xC7}));
  EXPECT_EQ(s.model->tmpl[0x15], 0x1082);
}

// No division by zero and no spill: a packet period or leak of a rate or
// width that is not positive, and a time-code offset past 64 bits, are
// refused with a message before the rate words go out.
TEST(Sdds, NothingDividesByZero) {
  const std::string dest = "IPDEST1=239.1.2.3";
  // Module, flags, rate and width, and the message.
  const std::vector<std::tuple<std::string, std::string, std::pair<int, int>, std::string>> cases = {
      {"DXSDDS5", dest, {0, 16}, "ERR: SDDS Output Needs A Positive Rate"},
      {"DXSDDS5", dest, {10 * kMHz, 0}, "ERR: SDDS Output Needs A Positive Rate"},
      {"SDDSXD5", "SDDSLEAK", {0, 16}, "ERR: SDDS Leak Needs A Positive Rate"},
      {"DXSDDS5", dest + ",TXTCOFFSET=1e30", {10 * kMHz, 16}, "ERR: Flag TXTCOFFSET=1e+30 Out Of Range"},
      // 100 S/s of 16 bits: a period of 4e7 x 512 ticks, past 32 bits.
      {"DXSDDS5", dest, {100, 16}, "ERR: SDDS Output Rate 100 Too Low For The Packet Period Of 16 Bit Samples"},
      // 20,000 S/s of 16 bits: a leak cycle of (6.144e10 / 40000 - 565) / 16
      // = 95964, its count past 16 bits; 1 S/s would not even fit an int.
      {"SDDSXD5", "SDDSLEAK", {20000, 16}, "ERR: SDDS Leak Cycle 95964 For Rate 20000 Does Not Fit 16 Bits"},
      {"SDDSXD5", "SDDSLEAK", {1, 16}, "Does Not Fit 16 Bits"},
  };
  for (const auto& [iom1, items, format, said] : cases) {
    Sdds s(iom1, items);
    const int dir = s.p()->mtype[0] > 0 ? 1 : -1, rate = format.first, bits = format.second;
    qor::test::Capture text;
    const int r = qub_setup_sdds(s.p(), 1, dir, rate, bits);
    EXPECT_EQ(r, -1) << items;
    EXPECT_NE(text.text().find(said), std::string::npos) << items << ": " << text.text();
    EXPECT_TRUE(s.model->words(0x4800).empty() && s.model->words(0x8100).empty()) << items;
  }
}

} // namespace

namespace {

// A TCOFF whose quarter nanoseconds are no number or do not fit 64 bits is
// refused with a message and -1; nothing goes to the module.
TEST(Sdds, TimeCodeOffsetKeyOutOfRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::pair<double, double> offsets[] = {{1e30, 0}, {0, -1e30}, {nan, 0}, {0, inf}, {2.4e9, 0}};
  for (const auto& [soff, wsec] : offsets) {
    Sdds s("DXSDDS5");
    double off[3] = {soff, wsec, 0};
    int r = 0;
    s.out = qor::test::captured([&] { r = qub_setkey(s.p(), -1, KEY_TCOFF, off, sizeof off); });
    EXPECT_EQ(r, -1) << soff << " " << wsec;
    EXPECT_TRUE(s.said("ERR: Key TCOFF soff=")) << soff << " " << wsec << ": " << s.out;
    EXPECT_TRUE(s.model->words(0x8100).empty()) << soff << " " << wsec;
  }
  // The largest that fits: 2e9 s of offset is 8e18 quarter nanoseconds.
  Sdds s("DXSDDS5");
  double off[3] = {1e9, 1e9, 0};
  int r = 0;
  qor::test::captured([&] { r = qub_setkey(s.p(), -1, KEY_TCOFF, off, sizeof off); });
  EXPECT_EQ(r, 1);
  // 8e18 = 0x6F05_B59D_3B20_0000
  EXPECT_EQ(s.model->words(0x8100), (W{0x6F05, 0xB59D, 0x3B20, 0x0000}));
}

// The earlier join and leave: the 1 GbE steps without the series-5 join
// registers.
TEST(Sdds, EarlierJoinAndLeaveLeaveTheJoinRegistersAlone) {
  Sdds s("SDDSXD5");
  ASSERT_GE(s.port(16, kMHz), 0) << s.out;
  const size_t n = s.model->pairs.size();
  s.m.iom->modregs[0].log.clear();
  s.out = qor::test::captured([&] { EXPECT_EQ(xsdds_join_leave_group(s.p(), 1, 1, 0x030201EFu), 0); });
  EXPECT_EQ(s.after(n), (P{{0x0800, 0x01EF}, {0x0800, 0x0302}, {0x42AA, 0x01EF}, {0x42AB, 0x0302}, {0x44AE, 32}}));
  const size_t joined = s.model->pairs.size();
  qor::test::captured([&] { EXPECT_EQ(xsdds_join_leave_group(s.p(), 1, -1, 0x030201EFu), 0); });
  EXPECT_EQ(s.after(joined), (P{{0x0800, 0}, {0x0800, 0}, {0x42AA, 0x01EF}, {0x42AB, 0x0302}, {0x44B0, 32}}));
  for (const auto& w : s.m.iom->modregs[0].log) EXPECT_EQ(w.reg, 0u) << "register " << w.reg << " written";
  const size_t left = s.model->pairs.size();
  s.out = qor::test::captured([&] { xsdds_join_leave_group(s.p(), 1, 1, 0x0302010Au); });
  EXPECT_TRUE(s.said("Multicast Address 10.1.2.3 ")) << s.out;
  EXPECT_EQ(s.after(left), (P{{0x0800, 0x010A}, {0x0800, 0x0302}})) << "no frame for a group out of range";
}

// A disabled UDP module is reset: the pair (0xC000, 0).
TEST(Sdds, UdpModuleResetWhenDisabled) {
  Sdds s("UDPXD1");
  qor::test::captured([&] { EXPECT_EQ(qub_enable_module(s.p(), 1, 1), 0); });
  EXPECT_TRUE(s.model->pairs.empty());
  qor::test::captured([&] { EXPECT_EQ(qub_enable_module(s.p(), 1, 0), 0); });
  EXPECT_EQ(s.model->pairs, (P{{0xC000, 0}}));
}

// The packet engine's record printed field by field: the prefix (keys in
// host order, port and address big-endian), then the header's big-endian
// fields, the later tick word first, and the three byte fields.
TEST(Sdds, HeaderRecordDump) {
  EXPECT_EQ(offsetof(sddsHeader, frame), 2u);
  EXPECT_EQ(offsetof(sddsHeader, tctics), 8u);
  EXPECT_EQ(offsetof(sddsHeader, tcext), 16u);
  EXPECT_EQ(offsetof(sddsHeader, ssc), 20u);
  EXPECT_EQ(offsetof(sddsHeader, ssd), 32u);
  EXPECT_EQ(offsetof(sddsHeader, aad), 36u);
  uint8_t b[64] = {0x34, 0x12, 0x13, 0x88, 0xEF, 0x01, 0x02, 0x03, // keys 0x1234, port 5000, 239.1.2.3
                   0x82, 0x10, 0x00, 0x05, 0x80, 0x00, 0x00, 0x01, // format, bits, frame 5, info, corr
                   0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, // ticks
                   0x00, 0x00, 0x00, 0x09};                        // extension
  for (int i = 0; i < 12; ++i) b[28 + i] = uint8_t(i + 1);
  for (int i = 0; i < 4; ++i) b[40 + i] = uint8_t(0xA0 + i);
  for (int i = 0; i < 20; ++i) b[44 + i] = uint8_t(0xC0 + i);
  int32_t rec[16];
  std::memcpy(rec, b, sizeof rec);
  const std::string out = qor::test::captured([&] { EXPECT_EQ(dump_sdds(nullptr, rec), 0); });
  EXPECT_EQ(out,
            "SDDS Packet Hex Dump\n QOR Keys = 1234\n UDP Port = 1388\n UDP Addr = ef010203\n Format   = 82\n"
            " Bits     = 10\n Frame    = 0005\n TC info  = 8000\n TC corr  = 0001\n TC tics  = 55667788 11223344\n"
            " TC extp  = 00000009\n SSC info = 01 02 03 04 05 06 07 08 09 0a 0b 0c \n SSD info = a0 a1 a2 a3 \n"
            " AAD info = c0 c1 c2 c3 c4 c5 c6 c7 c8 c9 ca cb cc cd ce cf d0 d1 d2 d3 \n");
}

} // namespace
