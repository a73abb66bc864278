// sourcequb with a time-code mode on a simulated QUB5 card whose own
// time-code input carries the code of the card's wall clock (no test
// source): each mode runs one pass of the ramp without a bad status, and
// the output's epoch is the wall clock's time of the channel's first
// sample, as each mode's decode places it.
#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/sim/dma/dmaengine.h"
#include "qorfw.h"
#include "sq_fixture.h"

namespace {

using qor::test::Capture;

// 2045-03-01 12:00:00.25 UTC: day 60 of the year, 43200.25 s into it.
constexpr double kInputWall = 2371982400.25; // 2366841600 + 59 x 86400 + 43200.25
constexpr double kInputYear = 2366841600.0; // 2045-01-01 00:00:00 UTC
constexpr double kInputPeriod = 1e-6;            // SRATE 1e6

class SourcequbTcInput : public sqtest::SourcequbFixture {
protected:
  void SetUp() override {
    SourcequbFixture::SetUp();
    // 65536 2-byte elements of 1 us: one pass is 64 transfers of 1024.
    make_input(65536, "SI", kInputPeriod);
  }
  // The epoch of the output (whole seconds and fraction), -1 when none.
  double epoch(double* fraction) {
    CPHEADER out;
    if (m_init(&out, (dir / "out.tmp").c_str(), "", "") != 1 || m_open(&out, 0x100) != 1) return -1;
    *fraction = out.epoch_fraction;
    return out.epoch_whole;
  }
  // Seconds of year of the wall clock when channel 1 last started: the
  // clock's time at card time 0 (whole microseconds) and the start.
  double start_of_year_seconds() {
    qor::os::VirtualClock& clock = b.card.sim.virtual_clock();
    const auto t0 = c.card->dma_engine().started_at(1);
    if (!t0) return -1;
    const double w0 = std::round((clock.wall() - double(clock.time_us()) * 1e-6) * 1e6);
    return (w0 - kInputYear * 1e6 + double(*t0)) * 1e-6;
  }
};

// Each mode against the wall clock, in samples of 1 us: the serial frame
// of a millisecond tells the time of its leading 1, one sample before its
// Barker code (SDN's bias of 1 sample puts the code there; DTL's -0.5 a
// sample and a half later, so its epoch is 1.5 samples early). The
// seconds' frame (SMS, bias 0) starts at the first sample at or after the
// second, IRIG-B is latched at the first sample at or after 11 ms into the
// next second (decoded as its second + 1 + 0.011), and under the pulse (P)
// 6 samples after it (bias 6, fraction 0): those epochs are up to a sample
// early. The SDDS stamp is that of a sample. The start is some milliseconds
// after 12:00:00.25, so every code's second is of the same day.
TEST_F(SourcequbTcInput, EveryModeStampsTheFirstSample) {
  struct Case {
    const char* mode;
    const char* tcmode; // the verbose TCMODE line (0x80: a rate below 50 MHz; 0x40: fill)
    double lo, hi;      // epoch less the wall clock's time, in samples
  } cases[] = {
      {"SDN", "Writing TCMODE side=2 reg=21c0 IRIG-B reg=00", -0.01, 0.01},
      {"DTL", "Writing TCMODE side=2 reg=21c0 IRIG-B reg=00", -1.51, -1.49},
      {"SMS", "Writing TCMODE side=2 reg=0080 IRIG-B reg=00", -1.0, 0.01},
      {"IRB", "Writing TCMODE side=2 reg=00a0 IRIG-B reg=01", -1.0, 0.01},
      {"IRBXP", "Writing TCMODE side=2 reg=00b0 IRIG-B reg=03", -1.0, 0.01},
      {"SDD", "Writing TCMODE side=2 reg=0280 IRIG-B reg=00", -0.01, 0.01},
  };
  for (const auto& k : cases) {
    b.card.sim.virtual_clock().set_wall(kInputWall);
    std::string said;
    {
      Capture text;
      Capture trace(qor::test::Stream::Err);
      const std::string e = run(sqtest::kPlugin, args("QUBA", "1", "0",
                                                      {"/SRATE=1e6", "/POLL=0.001", "/TL=1024", "/VERBOSE=1",
                                                       std::string("/TC=") + k.mode, "/TCOFF=0", "/TCSTAT=TCSTATR"}));
      said = text.text() + trace.text();
      ASSERT_EQ(e, "") << k.mode << "\n" << said;
    }
    EXPECT_EQ(said.find("Bad TC"), std::string::npos) << k.mode << "\n" << said;
    EXPECT_EQ(said.find("not responding"), std::string::npos) << k.mode;
    EXPECT_NE(said.find(k.tcmode), std::string::npos) << k.mode << "\n" << said;
    const double truth = start_of_year_seconds();
    ASSERT_GT(truth, 59 * 86400.0 + 43200.25) << k.mode;
    ASSERT_LT(truth, 59 * 86400.0 + 43201.0) << k.mode;
    double fraction = -1;
    const double whole = epoch(&fraction);
    EXPECT_EQ(whole, std::floor(truth)) << k.mode;
    const double off = (whole - std::floor(truth) + fraction - (truth - std::floor(truth))) / kInputPeriod;
    EXPECT_GE(off, k.lo) << k.mode;
    EXPECT_LE(off, k.hi) << k.mode;
    // The last check's capture is a time after the start.
    double v = 0;
    ASSERT_EQ(m_rfind("TCSTATR", nullptr, 0, &v), 'D') << k.mode;
    EXPECT_GT(v, truth - 1.1) << k.mode;
    EXPECT_LT(v, truth + 1.0) << k.mode;
  }
}

} // namespace
