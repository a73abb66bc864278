// The time-code offset a start measures on a series-5 card whose processor
// module carries the tuner cores: the link channel (no master, -1) and the
// tuner channel behind it, with tuner options PRESAMP or PREDLY and without;
// and the tuner channel of GC4016 chips, which measures on its master's block.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "datapath/dmaaddr.h"
#include "os/clock.h"
#include "platform/sim/pm/tunersim.h"
#include "support/capture.h"
#include "tune/tuners/tuner_fixture.h"

using namespace qor::datapath;
using qor::test::Capture;

namespace {

// Card words base 1 | 0x7FFA: the staging sample counter.
constexpr uint32_t kStagingCount = 0x7FFA;

class TcOffset : public tunertest::TunerCard {
protected:
  // Card `devno` (type 6) opened with the SDN time code and `extra`, PM 1
  // selected with its tuner cores; the pre-tuner cores of sides 1 and 2 in
  // the card's own windows 1 and 2, each with its sample counter.
  void open_tc(const std::string& extra, int devno) {
    qor::sim::TunerCoreDesc core;
    core.clock_mhz = 200;
    core.o = 1;
    core.mdw = 12;
    open_pm_cores(core, {0x40000000, 0x80000000}, ",TC=SDN" + extra, devno);
    if (HasFatalFailure()) return;
    ASSERT_EQ(h->tkind, 4);
    qor::sim::fit_card_tuner_core(*card, 0x10000000, core);
    qor::sim::fit_card_tuner_core(*card, 0x20000000, core);
    pre = qor::sim::fit_card_tuner_cores(*card, {0x10000000, 0x20000000}, 1);
  }
  // A word of channel ch's block as the card holds it.
  int32_t card_word(int ch, int word) { return int32_t(card->mem(blockAddress(*h, ch) + uint32_t(word))); }
  void set_card_word(int ch, int word, uint32_t v) { card->set_mem(blockAddress(*h, ch) + uint32_t(word), v); }
  void set_staging_count(uint32_t v) { card->set_mem(h->cbase | kStagingCount, v); }
  int func(int ch, int f) {
    Capture quiet;
    return qub_dmafunc(h.get(), ch, f);
  }
  std::shared_ptr<qor::sim::TunerCores> pre;
};

// The link channel L starts first (spin), then the tuner channel T. The
// Mcfg words give 16 bits per sample whatever the tuner's output width, and
// the card's packet unit and packet size are 8 and 64: the staging counter
// counts 8 x 8 / 16 = 4 samples a step, the reference count 8 x 64 / 16 =
// 32 samples a step.
TEST_F(TcOffset, LinkAndTunerChannelsOfASeriesFiveCard) {
  constexpr double k2To32 = 4294967296.0;
  const struct Case {
    const char* name;
    const char* flags;
    int port, bits;
    // L: offset and Hind; T: offset and reference count.
    int32_t l_tcoff, l_hind, t_tcoff;
    double tcref;
  } cases[] = {
      // L measures (negative master, PREDLY): 4 x 1000 and keeps the count
      // 1000 in Hind. T takes L's offset; its reference count is L's 2
      // passes and side 1's count 0x100: (2 x 2^32 + 256) x 32.
      {"PREDLY", ",PREDLY", 1, 8, 4000, 1000, 4000, (2 * k2To32 + 256) * 32},
      // The same with PRESAMP on port 2: side 2's count 0x300.
      {"PRESAMP", ",PRESAMP", 2, 16, 4000, 1000, 4000, (2 * k2To32 + 768) * 32},
      // Neither option: L (unsynchronised) is not measured and keeps its
      // Hind; T (synchronised) measures the counter as it is then: 4 x 5000.
      {"neither", "", 1, 16, 0, 0, 20000, 0.0},
      {"neither, 8-bit tuner", "", 1, 8, 0, 0, 20000, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_tc(c.flags, next_card());
    if (HasFatalFailure()) return;
    pre->set_sample_count(0x10000000, 0x100);
    pre->set_sample_count(0x20000000, 0x300);
    int t;
    {
      Capture quiet;
      t = qub_ioport(h.get(), PT_TUNER, c.port, -1, -1, c.bits, 10000000, 0.25, 64, 0, 0);
    }
    ASSERT_GT(t, 0);
    const int l = h->dmac[t - 1][Master];
    ASSERT_GT(l, 0);
    ASSERT_EQ(h->dmac[l - 1][Master], -1);
    ASSERT_EQ(h->dmac[l - 1][Hind], 0);
    set_staging_count(1000);
    ASSERT_EQ(func(l, -1), 0);
    EXPECT_EQ(h->dmac[l - 1][TCOff], c.l_tcoff);
    EXPECT_EQ(card_word(l, TCOff), c.l_tcoff);
    EXPECT_EQ(h->dmac[l - 1][Hind], c.l_hind);
    EXPECT_EQ(card_word(l, Hind), c.l_hind);
    // The card has counted two passes of L; its staging counter moved on.
    set_card_word(l, Hcycle, 2);
    set_staging_count(5000);
    ASSERT_EQ(func(t, -2), 0);
    EXPECT_EQ(h->dmac[t - 1][TCOff], c.t_tcoff);
    EXPECT_EQ(card_word(t, TCOff), c.t_tcoff);
    EXPECT_EQ(h->tcref[t - 1], c.tcref);
  }
}

// A tuner channel of GC4016 chips (card type 4, no ITDEC) whose rate was
// changed after its set-up (key RATE on the channel: its block only)
// measures its offset on its master's block: it waits the master's
// min(100000, 4224 x 10^6 / 10 MHz) = 422 us, not its own 4224 x 10^6 /
// 50 kHz = 84480 us, before it reads side 1's capture counter. Side register
// 0 shows sync (bit 3), so the first read gives the offset; the counter
// moves from the 0xFF the start wrote to 0x1000 50 ms into the start. The
// master's wait reads 0xFF: fixcount(0xFF, kind -1) = fixcount1(0xFF) + 6,
// s = 0xF, b = 15 - 6 = 9, 9 - 116 masked to 28 bits = 0xFFFFF95, + 6 =
// 0xFFFFF9B. The channel's own wait would read 0x1000: s = 0x100, b = 0x100
// + 10 = 266, 266 - 116 = 150, + 6 = 156.
TEST_F(TcOffset, TunerChannelWaitsItsMastersRateBeforeItMeasures) {
  open_gc4016(",TC=SDN", next_card());
  if (HasFatalFailure()) return;
  ASSERT_EQ(h->topts & 0x40u, 0u);
  std::string out;
  const int t = tuner_port(1, out);
  ASSERT_EQ(t, 11) << out;
  const int l = h->dmac[t - 1][Master];
  ASSERT_EQ(l, 9);
  ASSERT_EQ(h->dmac[l - 1][Rate], 10000000);
  {
    Capture quiet;
    ASSERT_GE(qub_setkeyl(h.get(), t, KEY_RATE, 50000), 0);
  }
  ASSERT_EQ(h->dmac[t - 1][Rate], 50000);
  ASSERT_EQ(card_word(t, Rate), 50000);
  ASSERT_EQ(h->dmac[l - 1][Rate], 10000000);
  ASSERT_EQ(func(l, -1), 0);
  card->set_ioc(64, 8);
  qor::os::VirtualClock& clock = sim.virtual_clock();
  qor::os::VirtualClock::Timer counts(clock, [&](uint64_t) { card->set_ioc(0x4C, 0x1000); });
  const uint64_t t0 = clock.now_us();
  counts.at(t0 + 50000);
  ASSERT_EQ(func(t, -2), 0);
  EXPECT_LT(clock.now_us() - t0, 50000u); // the start ended before the counter moved
  EXPECT_EQ(h->dmac[t - 1][TCOff], 0xFFFFF9B);
  EXPECT_EQ(card_word(t, TCOff), 0xFFFFF9B);
}

// A tuner channel without a master (Master 0) on a card with tuner option
// PRESAMP: its start sets the run bit of the side's pre-tuner core and keeps
// the option bit 0x4000 as its synchronised-start value, merged at bit 3 of
// the side word (0x20000), and its offset is measured as for an
// unsynchronised start: series 5 counts the staging counter 5000 in samples
// of 16 bits, 4 x 5000 = 20000; the SB trace shows sync=16384. The port
// set-up gives this card's tuner channels their link channel as master; the
// Master word is cleared by hand for a channel without one.
TEST_F(TcOffset, PresampTunerChannelWithoutAMasterIsMeasuredUnsynchronised) {
  open_tc(",PRESAMP", next_card());
  if (HasFatalFailure()) return;
  int t;
  {
    Capture quiet;
    t = qub_ioport(h.get(), PT_TUNER, 1, -1, -1, 16, 10000000, 0.25, 64, 0, 0);
  }
  ASSERT_GT(t, 0);
  const int l = h->dmac[t - 1][Master];
  ASSERT_GT(l, 0);
  ASSERT_EQ(func(l, -1), 0);
  h->dmac[t - 1][Master] = 0;
  set_staging_count(5000);
  qub_setkeyl(h.get(), 0, KEY_VERBOSE, h->verbose | QUBV_DETAIL);
  Capture out_cap;
  Capture err_cap(qor::test::Stream::Err);
  ASSERT_EQ(qub_dmafunc(h.get(), t, -2), 0);
  out_cap.text();
  const std::string err = err_cap.text();
  EXPECT_EQ(h->dmac[t - 1][TCOff], 20000);
  EXPECT_EQ(card_word(t, TCOff), 20000);
  EXPECT_NE(card->mem(h->cbase | 0x7FFDu) & 0x20000u, 0u);
  const std::string sb = "SB dmac=" + std::to_string(t) + " sync=16384 Count=5000 last=";
  EXPECT_NE(err.find(sb), std::string::npos) << err;
}

} // namespace
