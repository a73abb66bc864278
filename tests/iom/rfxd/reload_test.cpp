// The RF tuner module across a card boot: a series-5 card opened with the
// module named in its configuration string, booted by qub_reset with its
// controller code and the module's image in the installation root. The
// boot's module reload loads the model's image into the module's own site
// and runs no bring-up; the module's bring-up then runs with the port's
// set-up.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>

#include "card/boot_fixture.h"
#include "datapath/dmaaddr.h"
#include "iom/iom_fixture.h"
#include "iom/loader_fixture.h"
#include "platform/sim/iom/ident.h"
#include "platform/sim/iom/rfxd/clocks.h"
#include "platform/sim/iom/rfxd/radio.h"
#include "platform/sim/iom/rfxd/rfxd.h"
#include "platform/sim/iom/rfxd/synth.h"
#include "support/capture.h"

namespace {

using qor::sim::CardDesc;
using qor::sim::RficLoad;

constexpr int kCompleted = 1; // qub_reset: the card was booted
constexpr uint32_t kRfxdId = 0x01C22093;

// A type-6 card with the RF tuner module of revision rev in site 1 (its
// chips fitted, its FPGA answering identification as an RF tuner) and no
// module in site 2; controller code written. Module image loads go to a
// recording loader.
struct BootedRfxd {
  explicit BootedRfxd(int rev)
      : b(CardDesc::of_type(6, 2), "IOM1=RFXD" + std::to_string(rev) + ",IOM2=NONE", soc()),
        m(qor::sim::fit_rfxd(*b.card.card, 1)),
        s(qor::sim::fit_rfxd_synth(*m)),
        k(qor::sim::fit_rfxd_clocks(*m)),
        dac(qor::sim::fit_tracker(*m, {})) {
    qor::sim::SiteIdent id;
    id.idcode = kRfxdId;
    qor::sim::fit_site_ident(*b.card.card, 0, id);
    qor::sim::SiteIdent none;
    none.chain = qor::sim::SiteIdent::Chain::AllOnes;
    qor::sim::fit_site_ident(*b.card.card, 1, none);
    b.write_controller();
  }
  // The SoC's load signature: the RF tuner's load 'D' in site 1.
  static qor::sim::BootDesc soc() {
    qor::sim::BootDesc d;
    d.soc_sig[0] = 'D';
    return d;
  }
  QUBSTRUCT* p() { return &b.card.h; }
  int boot() {
    loader.loads.clear();
    return b.reset(0, &out);
  }
  int port() {
    qor::test::Capture o;
    const int r = qub_ioport(p(), qor::dma::PT_MODULE, 1, -1, -1, 16, 50000000, 0.0, 0, 0, 0);
    out = o.text();
    return r;
  }
  double freq() const {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | m->regs[size_t(160 + 32 + i)];
    return std::bit_cast<double>(v);
  }
  RficLoad last() const {
    const auto l = qor::sim::rfic_loads(*m);
    return l.empty() ? RficLoad{0, 0} : l.back();
  }

  boottest::BootCard b;
  iomtest::RecordingLoader loader;
  std::shared_ptr<qor::sim::Rfxd> m;
  std::shared_ptr<qor::sim::RfxdSynth> s;
  std::shared_ptr<qor::sim::RfxdClocks> k;
  std::shared_ptr<qor::sim::DacOutputs> dac;
  std::string out;
};

// Each model's image goes to its own site (class code 0x8000000 | site 1);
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
    EXPECT_EQ(r.m->regs[6], 11);
  }
}

} // namespace
