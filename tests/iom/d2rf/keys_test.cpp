// The D2RF module's RF keys on a series-5 card opened with the module in
// site 1: each runs in a command-module session on the site's module, and
// what the module's parts took is read back from the simulated module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/iom/cmdmod.h"
#include "platform/sim/iom/d2rf/d2rf.h"
#include "platform/sim/iom/modsim.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using qor::sim::CardDesc;

using qor::sim::D2rf;

// Part addresses on the simulated module: the transmit part 21, sub-units 0
// and 1 of part 10 and the option part 23 (the transceiver chip).
const uint32_t kTx = D2rf::address(D2rf::kTxPath, 0), kRun0 = D2rf::address(D2rf::kSwitch, 0),
               kRun1 = D2rf::address(D2rf::kSwitch, 1), kOpts = D2rf::address(D2rf::kAd9361, 0);

CardDesc d2rf_card() {
  auto d = CardDesc::of_type(6, 2);
  d.modules[0].model = qor::sim::ModuleModel::D2rf;
  return d;
}

struct PartCmd {
  uint32_t address;
  int op;
  uint32_t data;
  bool operator==(const PartCmd&) const = default;
};

class D2rfKeys : public ::testing::Test {
protected:
  D2rfKeys()
      : c(d2rf_card(), qor::test::Opening{.items = "IOM1=D2RF,IOM2=NONE"}), mod(c.card->modules_ptr()->d2rf[0]->mod) {}
  // The commands the module's parts 21, 10 and 23 took, in order (the
  // write-mask loads, op 2 with argument 0xFFF, left out).
  std::vector<PartCmd> part_cmds(bool with_opts = true) const {
    std::vector<PartCmd> v;
    for (const auto& k : mod->log)
      if (!k.refused && !(k.op == 2 && k.arg == 0xFFF) &&
          (k.address == kTx || k.address == kRun0 || k.address == kRun1 || (with_opts && k.address == kOpts)))
        v.push_back({k.address, k.op, k.data});
    return v;
  }
  // AD9361 register writes (part 23 op 2) between the raise and the lowering.
  int chip_writes() const {
    int n = 0;
    for (const auto& k : mod->log)
      if (!k.refused && k.address == kOpts && k.op == 2 && k.arg != 0xFFF) ++n;
    return n;
  }
  qor::test::OpenedCard c;
  std::shared_ptr<qor::sim::CmdModule> mod;
};

// RFFREQ and RFATTN: the transmit part read (its value 5 kept), part 10/1
// and the transmit part raised, the driver call (its AD9361 writes), the
// transmit part lowered and part 10/1 given the value read; the session
// released.
TEST_F(D2rfKeys, FrequencyAndAttenuationRunTheCommandModuleSequence) {
  ASSERT_EQ(c.h.mtype[0], 32);
  struct Case {
    int key;
    const char* driver;
  } cases[] = {{KEY_RFFREQ, "d2rf_set_rffreq"}, {KEY_RFATTN, "d2rf_set_tx_attn"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.driver);
    mod->log.clear();
    mod->set_value(uint8_t(kTx), 5);
    const int sessions = mod->sessions;
    {
      qor::test::Capture quiet;
      if (k.key == KEY_RFFREQ) EXPECT_EQ(qub_setkeyd(&c.h, 0, k.key, 2400.0), 1);
      else EXPECT_EQ(qub_setkeyl(&c.h, 0, k.key, 12), 1);
    }
    const std::vector<PartCmd> want = {
        {kTx, 1, 0}, {kRun1, 0, 1}, {kTx, 0, 1}, {kTx, 0, 0}, {kRun1, 0, 5},
    };
    EXPECT_EQ(part_cmds(false), want);
    EXPECT_GT(chip_writes(), 0);
    EXPECT_EQ(mod->sessions, sessions + 1);
    EXPECT_EQ(mod->lock_key(), 0u);
    EXPECT_EQ(c.h.lcount, 0);
  }
}

// RFOPTS: with bit 0 the option part takes 2 (bit 0x200 set) or 6; without
// it nothing; the session is taken and given back in every case.
TEST_F(D2rfKeys, OptionsSetTheOptionPart) {
  struct Case {
    int v;
    std::vector<PartCmd> want;
  } cases[] = {{1, {{kOpts, 0, 6}}}, {0x201, {{kOpts, 0, 2}}}, {0x200, {}}, {0, {}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.v);
    mod->log.clear();
    const int sessions = mod->sessions;
    EXPECT_EQ(qub_setkeyl(&c.h, 0, KEY_RFOPTS, k.v), 1);
    EXPECT_EQ(part_cmds(), k.want);
    EXPECT_EQ(mod->sessions, sessions + 1);
    EXPECT_EQ(mod->lock_key(), 0u);
    EXPECT_EQ(c.h.lcount, 0);
  }
}

// A module whose lock another holder keeps: the message, no part touched,
// no driver call; the object and the card lock are given back.
TEST_F(D2rfKeys, FailedLockTouchesNoPart) {
  mod->faults.held_key = 0x33;
  for (int key : {KEY_RFFREQ, KEY_RFATTN, KEY_RFOPTS}) {
    SCOPED_TRACE(key);
    mod->log.clear();
    std::string out;
    {
      qor::test::Capture cap;
      // The lock the module refuses is the key's -1.
      if (key == KEY_RFFREQ) EXPECT_EQ(qub_setkeyd(&c.h, 0, key, 2400.0), -1);
      else EXPECT_EQ(qub_setkeyl(&c.h, 0, key, 1), -1);
      out = cap.text();
    }
    EXPECT_NE(out.find("ERROR: SET FREQ: Command Module Lock Failed!!\n"), std::string::npos) << out;
    EXPECT_TRUE(part_cmds().empty());
    EXPECT_EQ(mod->lock_key(), 0x33u);
    EXPECT_EQ(c.h.lcount, 0);
  }
}

} // namespace
