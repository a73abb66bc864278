// The channel keys of a tuner-bank port set up through qub_ioport: FREQ on
// an FFT channeliser bank and CHAN on a single-stage bank.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "datapath/dmaaddr.h"
#include "platform/sim/pm/pmsim.h"
#include "platform/sim/pm/qtsim.h"
#include "platform/sim/pm/tunersim.h"
#include "tune/tuners/tuner_fixture.h"
#include "support/capture.h"

using qor::test::Capture;
using namespace qor::datapath;

namespace {

constexpr uint32_t kW3 = 0x40000000, kW4 = 0x80000000;

class BankKeys : public tunertest::TunerCard {
protected:
  // A bank of FTTM mode fttm on port 11 with decimation dec; its channel.
  int bank(int fttm, int dec, int port = 11) {
    qor::sim::TunerCoreDesc core;
    core.clock_mhz = 200;
    core.o = 1;
    core.mdw = 12;
    open_pm_cores(core, {kW3, kW4}, ",NBANK=4,FTTM=" + std::to_string(fttm), 0, 8);
    if (HasFatalFailure()) return -1;
    log = qor::sim::log_pm_writes(*bus, chain);
    h->dfreq = 1.0 / 256;
    Capture quiet;
    return qub_ioport(h.get(), PT_TBANK, port, -1, -1, 16, 100000000, 0.25, dec, 0, 0);
  }
  void TearDown() override {
    Capture quiet;
    qub_close(h.get());
  }
  const uint32_t chain = qor::sim::pm_chain_code(6, 0);
  std::shared_ptr<qor::sim::CoreRegLog> log;
};

// FTTM 0, dec 1024: the bank's D1 is 1024. FREQ 0.25 writes the FFT core's
// frequency word first with (-0.25 - 1/1024) x 2^31 = -0x20200000, then with
// -0.25 x 2^31.
TEST_F(BankKeys, FreqOfAnFftBankUsesTheBanksFirstDecimation) {
  const int ch = bank(0, 1024);
  ASSERT_GT(ch, 0);
  log->clear();
  ASSERT_GE(qub_setkeyd(h.get(), ch, KEY_FREQ, 0.25), 0);
  const auto w = log->values(kW3 | 0x18);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], 0xDFE00000u);
  EXPECT_EQ(w[1], 0xE0000000u);
}

// A single-stage bank on port 13 (a number ending in 3): CHAN v reads the
// frequency word of bank core port v, for CHAN 2 the even-port window at
// 0x80000018; the channel's Fcyn is its negative.
TEST_F(BankKeys, ChanOnAPortEndingInThreeReadsCorePortV) {
  const int ch = bank(1, 64, 13);
  ASSERT_GT(ch, 0);
  ASSERT_EQ(h->dmac[ch - 1][Port], 13);
  ASSERT_EQ(qub_setkeyl(h.get(), -2, KEY_MCORE + 0x18, 0x12345678), 1);
  ASSERT_EQ(cores->reg(kW4, 0, 0x18), 0x12345678u);
  ASSERT_EQ(qub_setkeyl(h.get(), ch, KEY_CHAN, 2), 1);
  EXPECT_EQ(qub_getkeyl(h.get(), ch, KEY_CHAN), 2);
  EXPECT_EQ(h->dmac[ch - 1][Fcyn], -0x12345678);
}

} // namespace
