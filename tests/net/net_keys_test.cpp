// The network module families' keys as the card's key dispatch hands them
// over: the register dump, the transmit time-code offset, and multicast
// join and leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "iom/iom_fixture.h"
#include "platform/sim/net/sdds.h"
#include "support/capture.h"

namespace {

using iomtest::ModCard;
using qor::sim::CardDesc;

// A card opened with module `iom1` in site 1 (its class and revision come
// from the open).
struct NetCard {
  NetCard(const std::string& iom1, CardDesc d = iomtest::series5())
      : m(d, "IOM1=" + iom1 + ",IOM2=NONE", false, false) {}
  QUBSTRUCT* p() { return m.p(); }
  ModCard m;
};

// The dump of a module port: the family's own dump where it has one.
TEST(NetKeys, DumpReachesTheFamilysDump) {
  struct Case {
    const char* iom1;
    const char* want; // text the dump prints
  } cases[] = {
      {"TGSXD2", "Port = 1\nReg Adr = 21 Value = 0\n"},
      {"TGSXD3", "Port = 1\nReg Adr = 21 Value = 0\n"},
      {"TGSXD1", "Module Side=1 Type=-26 Rev=1 does not support register dump"},
      {"TGVXD1", "\n\twendrik_vita FPGA Register Dump:\n\tGlobal Config Register          = 00000000"},
      {"TGVXD2", "Module Side=1 Type=-31 Rev=2 does not support register dump"},
      {"SNTXD6", "\nFPGA Download Version = 0\nDownload Version Unrecognized\n"},
      {"SNTXD7", "\nFPGA Download Version = 0\nDownload Version Unrecognized\n"},
      {"SNTXD5", "Module Side=1 Type=-13 Rev=5 does not support register dump"},
  };
  for (const auto& c : cases) {
    NetCard k(c.iom1);
    int32_t v = 0;
    std::string out = qor::test::captured([&] { qub_getkey(k.p(), -1, KEY_DUMP, &v, 4); });
    EXPECT_NE(out.find(c.want), std::string::npos) << c.iom1 << ": " << out;
  }
}

// The SDDS module's dump prints its counters and the last group it joined
// from its registers.
TEST(NetKeys, SddsDumpPrintsItsRegisters) {
  NetCard k("SDDSXD5");
  const std::pair<uint32_t, uint32_t> held[] = {{0, 0x11},          {0x200000, 0x22},   {0x500000, 0x55},
                                                {0x100000, 0x1234}, {0x100001, 0xE001}, {0x100002, 7}};
  for (const auto& [reg, value] : held) k.m.iom->modregs[0].regs[reg] = value;
  int32_t v = 0;
  std::string out = qor::test::captured([&] { qub_getkey(k.p(), -1, KEY_DUMP, &v, 4); });
  EXPECT_NE(out.find("SDDS IOM Port=1 Debug Dump\n CFG Instrs=00000011"), std::string::npos) << out;
  EXPECT_NE(out.find(" RX  Counts=00000022  Other|Data|Query|ARP\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" TX  Counts=00000055  0|0|0|CPUInt\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Last Join VLAN=7 ADDR=e0011234\n"), std::string::npos) << out;
}

// The time-code offset goes to an SDDS output module only.
TEST(NetKeys, TimeCodeOffsetGoesToTheSddsOutputModule) {
  struct Case {
    const char* iom1;
    bool sent;
  } cases[] = {{"DXSDDS5", true}, {"SDDSXD5", false}, {"TGSXD2", false}};
  for (const auto& c : cases) {
    NetCard k(c.iom1);
    auto sdds = qor::sim::fit_sdds(*k.m.c.card, 1);
    double off[3] = {1.5, 2.0, 0.25};
    qor::test::captured([&] { qub_setkey(k.p(), -1, KEY_TCOFF, off, sizeof off); });
    EXPECT_EQ(sdds->words(0x8100).size(), c.sent ? 4u : 0u) << c.iom1;
    EXPECT_EQ(k.p()->soff, 1.5) << c.iom1;
    EXPECT_EQ(k.p()->wsec, 2.0) << c.iom1;
    EXPECT_EQ(k.p()->fsec, 0.25) << c.iom1;
  }
}

// JOIN and LEAVE: the 10 GbE VITA-49 input module keeps its own group table;
// any other module takes the SDDS modules' join (its join or leave frame
// sent from the group block).
TEST(NetKeys, JoinAndLeaveByModule) {
  struct Case {
    const char* iom1;
    int key;
    uint32_t slot; // the VITA-49 module's first group slot afterwards
    uint16_t sent; // the SDDS send command, or 0
  } cases[] = {
      {"TGVXD1", KEY_IPCONN, 0x010000E0u, 0}, {"TGVXD1", KEY_IPDISC, 0, 0},       {"DXTGV1", KEY_IPCONN, 0, 0x44AE},
      {"SDDSXD5", KEY_IPCONN, 0, 0x44AE},     {"SDDSXD5", KEY_IPDISC, 0, 0x44B0},
  };
  for (const auto& c : cases) {
    NetCard k(c.iom1);
    auto sdds = qor::sim::fit_sdds(*k.m.c.card, 1);
    ASSERT_LE(k.p()->niop, 0) << "no QSFP ports: the module takes the keys";
    int32_t group = int32_t(0x010000E0u); // 224.0.0.1
    qor::test::captured([&] { qub_setkey(k.p(), -1, c.key, &group, 4); });
    EXPECT_EQ(k.m.iom->modregs[0].regs[0x10050], c.slot) << c.iom1 << " " << c.key;
    const bool sent =
        std::find(sdds->pairs.begin(), sdds->pairs.end(), std::make_pair(c.sent, uint16_t(32))) != sdds->pairs.end();
    EXPECT_EQ(sent, c.sent != 0) << c.iom1 << " " << c.key;
  }
}

} // namespace
