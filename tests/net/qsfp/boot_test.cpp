// The boot's network step on a card with QSFP ports: the ports reset and
// given their own addresses, the engine code "qornio" loaded into the
// engine's soft processor, then the ports brought up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "card/boot_fixture.h"
#include "net/qsfp/qsfp_fixture.h"

namespace {

TEST(QsfpBoot, NetworkStepLoadsTheEngineAndBringsThePortsUp) {
  qsfptest::QsfpCard c("IPADDR3=10.1.1.7");
  ASSERT_TRUE(c.handle);
  fwtest::FwRoot root; // after the open, which takes a root of its own
  const std::string name = boottest::BootCard::lower(getCardName(c.p()->type));
  root.write(root.dat("qor" + name + ".prm"), fwtest::prm(boottest::code_bytes(boottest::soft_code(24, 0x40))));
  const std::vector<uint16_t> engine = boottest::soft_code(16, 0x21);
  root.write(root.dat("qornio.prm"), fwtest::prm(boottest::code_bytes(engine)));
  c.nio->writes.clear();
  std::string out;
  int r = 0;
  {
    qor::test::Capture cap;
    r = qub_reset(c.p(), 0);
    out = cap.text();
  }
  EXPECT_EQ(r, 1) << out;
  // The engine's soft processor behind window 0x500 ran the code once.
  std::shared_ptr<qor::sim::MainSoft> soft;
  for (auto& w : c.boot->windowed)
    if (w->window == 0x500) soft = w;
  ASSERT_TRUE(soft);
  EXPECT_EQ(soft->runs, 1) << out;
  EXPECT_EQ(soft->code.size(), engine.size());
  // Each of the 8 ports: reset (0x800000, 0), then up (1), in that order;
  // port 3's own address.
  for (uint32_t ch = 0; ch < 8; ++ch) {
    std::vector<uint32_t> seq;
    for (const auto& w : c.nio->writes)
      if (w.node == 0 && w.address == (0x508000u | ch << 12)) seq.push_back(w.value);
    EXPECT_EQ(seq, (std::vector<uint32_t>{0x800000, 0, 1})) << ch;
  }
  EXPECT_EQ(c.nio->reg(0, 0x50A106), 0x0A010107u);
  EXPECT_EQ(c.nio->reg(0, 0x500000), 0u); // no loop-back
}

} // namespace
