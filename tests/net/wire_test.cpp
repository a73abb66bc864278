// What the simulated network modules put on the wire, read back from a
// pcap file by tshark (installed by scripts/setup.sh): the 1 GbE SDDS
// module's ARP request with and without a VLAN tag, the VITA-49 module's
// IGMP report and leave, and data packets of the three modules.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datapath/dmaaddr.h"
#include "iom/iom_fixture.h"
#include "net/quovin/quovin.h"
#include "platform/sim/net/quovin.h"
#include "platform/sim/net/sdds.h"
#include "platform/sim/net/torvik.h"
#include "platform/sim/net/wire.h"
#include "support/capture.h"
#include "support/tshark.h"

namespace {

using qor::test::have_tshark;
using qor::test::lines_of;
using qor::test::tshark_fields;

constexpr int kMHz = 1000000;

// A card opened with iom1 in site 1, its port set up.
struct Net {
  explicit Net(const std::string& iom1, const std::string& items)
      : m(iomtest::series5(), "IOM1=" + iom1 + ",IOM2=NONE," + items, false, false) {}
  int port(int bits, int rate) {
    qor::test::Capture c;
    const int dir = m.p()->mtype[0] > 0 ? 1 : -1;
    return qub_ioport(m.p(), qor::datapath::PT_MODULE, 1, -1, dir, bits, rate, 0.0, 0, 0, 0);
  }
  iomtest::ModCard m;
};

TEST(Wire, TsharkReadsTheModulesFrames) {
  ASSERT_TRUE(have_tshark()) << "tshark is missing: scripts/setup.sh installs it";
  auto wire = std::make_shared<qor::sim::Wire>();
  {
    Net n("DXSDDS5", "IPDEST1=10.0.0.5");
    auto s = qor::sim::fit_sdds(*n.m.c.card, 1, wire);
    ASSERT_GE(n.port(16, 10 * kMHz), 0);
  }
  {
    Net n("DXSDDS5", "IPDEST1=10.0.0.5,IPVLAN=5");
    auto s = qor::sim::fit_sdds(*n.m.c.card, 1, wire);
    ASSERT_GE(n.port(16, 10 * kMHz), 0);
  }
  {
    Net n("TGVXD1", "VRTSIZE=1000");
    auto t = qor::sim::fit_torvik(*n.m.c.card, wire);
    ASSERT_GE(n.port(16, 10 * kMHz), 0);
    n.m.c.card->set_ioc(0x40, 2);
    int32_t g = int32_t(0x030201EFu);
    qor::test::captured([&] { qub_setkey(n.m.p(), -1, KEY_IPCONN, &g, 4); });
    qor::test::captured([&] { qub_setkey(n.m.p(), -1, KEY_IPDISC, &g, 4); });
  }
  {
    Net n("DXTGV1", "IPDEST1=239.1.2.3");
    auto t = qor::sim::fit_torvik(*n.m.c.card, wire);
    ASSERT_GE(n.port(16, 100 * kMHz), 0);
    t->send_data(0);
  }
  {
    Net n("DXSDDS5", "IPDEST1=239.1.2.3");
    auto s = qor::sim::fit_sdds(*n.m.c.card, 1, wire);
    ASSERT_GE(n.port(16, 10 * kMHz), 0);
    s->send_data(0);
  }
  {
    Net n("DXTGS2", "IPDEST1=239.1.2.3");
    auto q = qor::sim::fit_quovin(*n.m.c.card, wire);
    // The boot's clock step marks the PHY of revision 2 ready.
    qor::test::captured([&] { EXPECT_EQ(qub_setup_tgsdds_clks(n.m.p(), 1, -1, 1000000, 0), 0); });
    n.m.iom->modregs[0].regs[0x40000] = 0x000B0000u; // the 2080-byte design
    ASSERT_GE(n.port(16, 100 * kMHz), 0);
    q->send_data(1, 0);
  }
  const std::string out = tshark_fields(*wire, "-o ip.check_checksum:TRUE",
                                        {"vlan.id", "arp.opcode", "arp.dst.proto_ipv4", "ip.len", "ip.ttl",
                                         "ip.checksum.status", "igmp.type", "igmp.checksum.status"});
  // Fields: VLAN, ARP operation and target, IPv4 length, TTL and checksum
  // status (1: good), IGMP type and checksum status.
  const std::vector<std::string> want = {
      ",1,10.0.0.5,,,,,",  // ARP request
      "5,1,10.0.0.5,,,,,", // tagged
      ",,,28,1,1,0x16,1",  // IGMP report
      ",,,28,1,1,0x17,1",  // leave (two)
      ",,,28,1,1,0x17,1",  //
      ",,,1500,64,1,,",    // VITA-49 data
      ",,,1108,64,1,,",    // 1 GbE SDDS data
      ",,,2108,64,1,,",    // 10 GbE SDDS data, 2080-byte mode
  };
  EXPECT_EQ(lines_of(out), want) << out;
}

} // namespace
