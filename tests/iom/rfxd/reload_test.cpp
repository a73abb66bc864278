// The RF tuner module across a card boot: a series-5 card opened with the
// module named in its configuration string, booted by qub_reset with its
// controller code and the module's image in the installation root. The
// boot's module reload loads the model's image into the module's own site
// and runs no bring-up; the module's bring-up then runs with the port's
// set-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "card/boot_fixture.h"
#include "iom/loader_fixture.h"
#include "iom/rfxd/rfxd_chips.h"
#include "platform/sim/iom/ident.h"

namespace {

using qor::sim::CardDesc;
using qor::sim::RficLoad;

constexpr int kCompleted = 1; // qub_reset: the card was booted
constexpr uint32_t kRfxdId = 0x01C22093;

// A type-6 card opened with the RF tuner module of revision rev in site 1
// and no module in site 2, its controller code written; module image loads
// go to a recording loader.
struct BootRig {
  explicit BootRig(int rev) : b(CardDesc::of_type(6, 2), "IOM1=RFXD" + std::to_string(rev) + ",IOM2=NONE", soc()) {
    b.write_controller();
  }
  // The SoC's load signature: the RF tuner's load 'D' in site 1.
  static qor::sim::BootDesc soc() {
    qor::sim::BootDesc d;
    d.soc_sig[0] = 'D';
    return d;
  }
  boottest::BootCard b;
  iomtest::RecordingLoader loader;
};

// The module's chips fitted, its FPGA answering identification as an RF
// tuner; site 2's chain reads all ones.
struct BootedRfxd : BootRig, rfxdtest::RfxdChips {
  explicit BootedRfxd(int rev) : BootRig(rev), RfxdChips(*b.card.card) {
    qor::sim::SiteIdent id;
    id.idcode = kRfxdId;
    qor::sim::fit_site_ident(*b.card.card, 0, id);
    qor::sim::SiteIdent none;
    none.chain = qor::sim::SiteIdent::Chain::AllOnes;
    qor::sim::fit_site_ident(*b.card.card, 1, none);
  }
  QUBSTRUCT* p() { return &b.card.h; }
  int boot() {
    loader.loads.clear();
    return b.reset(0, &out);
  }
  int port() { return rfxdtest::module_port(p(), 50000000, 0, out); }
  std::string out;
};

// Each model's image goes to its own site (a module FPGA load, 0x8000000, to site 1);
// the reload runs no bring-up (the radio chip takes no word, settings RAM
// stays empty); the port's set-up then brings the module up: the radio
// chip's last load, 900 MHz stored, register 6 = 11.
TEST(RfxdReload, BootLoadsTheImageThenThePortBringsTheModuleUp) {
  const struct Case {
    int rev;
    const char* image;
  } cases[] = {{1, "qorfaldir"}, {2, "qorgorvik"}, {3, "qoriskor"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rev);
    BootedRfxd r(c.rev);
    ASSERT_EQ(r.boot(), kCompleted) << r.out;
    EXPECT_EQ(r.out.find("Configuration mismatch"), std::string::npos) << r.out;
    ASSERT_FALSE(r.loader.loads.empty()) << r.out;
    EXPECT_EQ(r.loader.loads.front(), (iomtest::Load{c.image, 0x8000000 | 1}));
    EXPECT_EQ(r.loader.loads.size(), 1u);
    EXPECT_TRUE(qor::sim::rfic_loads(*r.m).empty());
    EXPECT_EQ(r.freq(), 0.0);
    ASSERT_GE(r.port(), 0) << r.out;
    EXPECT_EQ(r.last(), (RficLoad{0xCC01DB78, 0x08222222}));
    EXPECT_EQ(r.freq(), 900.0);
    EXPECT_EQ(r.reg(6), 11);
  }
}

} // namespace
