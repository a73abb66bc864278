// A card description says what is fitted, and the simulated card answers
// from it: the library's JTAG reads find the devices the description puts
// on the chains (the main FPGA, a module site's FPGA, a processor module's
// FPGA on its family's chain) and the port signatures of its processor
// modules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/platform.h"
#include "qub.h"
#include "support/opened_card.h"

using qor::sim::CardDesc;
using qor::sim::JtagDevice;
using qor::sim::Platform;

namespace {

JtagDevice device(uint32_t idcode, uint32_t usercode, int irlen) {
  JtagDevice d;
  d.idcode = idcode;
  d.usercode = usercode;
  d.irlen = irlen;
  return d;
}

struct Fitted {
  const char* what;
  int type;
  void (*fit)(CardDesc&);
  // What the handle says, as identification leaves it while it probes (the
  // open is told it: site 2's module, PM sites 1 and 2).
  int8_t mtype2;
  uint8_t pm1, pm2;
  int port;
  uint32_t idcode, usercode; // what qub_jtag reads
};

const Fitted kFitted[] = {
    {"default series 5: nothing on the main chain", 5, [](CardDesc&) {}, 0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF},
    {"main FPGA of a series-5 card", 5,
     [](CardDesc& d) {
       d.chains.devices = {{0x1010, device(0x0AA1B093, 0x12345678, 14)}};
     },
     0, 0, 0, 0, 0x0AA1B093, 0x12345678},
    {"A2D module in site 2, probed as RFXD", 5, [](CardDesc& d) { d.modules[1] = {device(0x04008093, 0x0005A71D, 6)}; },
     -20, 0, 0, 2, 0x04008093, 0x0005A71D},
    {"HESTRA PM in site 2", 5,
     [](CardDesc& d) {
       d.pms[1] = {1, device(0x0124A093, 0x00000111, 10), 0, 0};
     },
     0, 0, 1, 12, 0x0124A093, 0x00000111},
    {"HESTRAX PM in site 1", 6,
     [](CardDesc& d) {
       d.pms[0] = {2, device(0x01292093, 0x00000222, 14), 0, 0};
     },
     0, 2, 0, 11, 0x01292093, 0x00000222},
    {"HESTRAX PM asked through the HESTRA select", 6,
     [](CardDesc& d) {
       d.pms[0] = {2, device(0x01292093, 0x00000222, 14), 0, 0};
     },
     0, 1, 0, 11, 0xFFFFFFFF, 0xFFFFFFFF},
};

class DescribedCard : public testing::TestWithParam<Fitted> {
protected:
  void SetUp() override {
    const Fitted& k = GetParam();
    CardDesc d = CardDesc::of_type(k.type);
    k.fit(d);
    sim.add_card(0, d);
    static constexpr const char* kPms[] = {"NONE", "HESTRA", "HESTRAX"};
    ASSERT_TRUE(k.mtype2 == 0 || k.mtype2 == -20) << k.what;
    std::string items = k.mtype2 == -20 ? "IOM1=TEST,IOM2=RFXD" : "IOM1=TEST,IOM2=NONE";
    for (int site = 0; site < 2; ++site) {
      const int pm = site == 0 ? k.pm1 : k.pm2;
      ASSERT_LE(pm, 2) << k.what;
      if (pm != 0) items += ",PM" + std::to_string(site + 1) + "=" + kPms[pm];
    }
    handle = qor::test::open_card(sim, {.items = items});
    ASSERT_TRUE(handle);
    ASSERT_EQ(handle->mtype[1], k.mtype2) << k.what;
    ASSERT_EQ(handle->pmtype[0], k.pm1) << k.what;
    ASSERT_EQ(handle->pmtype[1], k.pm2) << k.what;
  }
  Platform sim;
  qor::test::Handle handle;
};

TEST_P(DescribedCard, JtagReadsFindWhatTheDescriptionFitted) {
  const Fitted& k = GetParam();
  QUBSTRUCT& h = *handle;
  int32_t w = 0x5A71D;
  EXPECT_EQ(qub_jtag(&h, k.port, 0x3FC9, &w, -32, 0), 0) << k.what;
  EXPECT_EQ(uint32_t(w), k.idcode) << k.what;
  w = 0;
  EXPECT_EQ(qub_jtag(&h, k.port, 0x3FC8, &w, -32, 0), 0) << k.what;
  EXPECT_EQ(uint32_t(w), k.usercode) << k.what;
}

INSTANTIATE_TEST_SUITE_P(Fits, DescribedCard, testing::ValuesIn(kFitted));

TEST(SimDescription, ProcessorModulesAnswerTheirPortSignatures) {
  Platform sim;
  CardDesc d = CardDesc::of_type(5);
  d.pms[1] = {1, JtagDevice{}, 0x00040302, 0x20324D50}; // "PM2 "
  sim.add_card(0, d);
  // The configuration names a module in both sites; the card has none in site 1.
  qor::test::Handle hp = qor::test::open_card(sim, {.items = "IOM=TEST,PM1=HESTRA,PM2=HESTRA"});
  ASSERT_TRUE(hp);
  ASSERT_EQ(hp->pmtype[0], 1);
  ASSERT_EQ(hp->pmtype[1], 1);
  int32_t sig = 0, len = 0;
  EXPECT_EQ(getPortSig(hp.get(), 12, 0, &sig, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&sig), 4), "PM2 ");
  EXPECT_EQ(uint32_t(len), 0x00040302u);
  EXPECT_EQ(getPortSig(hp.get(), 11, 0, &sig, &len), 0);
  // Nothing behind that select: the card's empty window store, zero bytes,
  // which the library shows as '~'.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&sig), 4), "~~~~");
  EXPECT_EQ(len, 0);
}

// A described processor module puts its FPGA on its type's chain of the
// site and its bus node on the chain of its bus type: site 2 (chain 0x04)
// with a type-1 FPGA (the 0x20 family block: 0x24) and a type-2 bus node
// (the 0x10 block: 0x14).
TEST(SimDescription, ProcessorModuleBusNodeOnItsBusTypeChain) {
  Platform sim;
  CardDesc d = CardDesc::of_type(6);
  d.pms[1] = {0x0124A093u, 1, 2};
  qor::sim::Card& card = sim.add_card(0, d);
  qor::sim::CardJtag& j = card.jtag();
  EXPECT_TRUE(j.nodes.has(0x14));
  EXPECT_FALSE(j.nodes.has(0x24));
  const JtagDevice* fpga = j.chains.device(0x24);
  ASSERT_NE(fpga, nullptr);
  EXPECT_EQ(fpga->idcode, 0x0124A093u);
  EXPECT_EQ(fpga->irlen, 10);
  EXPECT_EQ(j.chains.device(0x14), nullptr);
}

TEST(SimDescription, UsualDescriptionsFitNothing) {
  for (int type : {1, 3, 4, 5, 7, 9, 10, 12}) {
    const CardDesc d = CardDesc::of_type(type);
    for (const auto& m : d.modules) EXPECT_EQ(m.fpga.idcode, 0u) << type;
    for (const auto& pm : d.pms) EXPECT_EQ(pm.type, 0) << type;
    EXPECT_TRUE(d.chains.devices.empty()) << type;
    EXPECT_TRUE(d.chains.nodes.empty()) << type;
  }
}

} // namespace
