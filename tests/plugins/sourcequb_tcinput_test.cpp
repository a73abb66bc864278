// sourcequb with a time-code mode on simulated cards of series 3, 4 and 5
// (and card type 9, whose DMA control starts its channels itself)
// whose own time-code input carries the code of the card's wall clock (no
// test source): each mode runs without a bad status, the output's epoch is
// the wall clock's time of the channel's first sample, as each mode's
// decode places it, on every day of a decade of days, the stamps hold over
// many passes of the host ring, and a one-pass run that ends before the
// plug-in first looks is stamped too.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/dma/dmaengine.h"
#include "platform/sim/pm/tunersim.h"
#include "platform/sim/timecode.h"
#include "qorfw.h"
#include "qub.h"
#include "sourcequb_records.h"
#include "sq_fixture.h"

namespace {

using qor::sim::TcCircuit;
using qor::test::Capture;
using sqtest::count_of;
using Timing = TcCircuit::SerialTiming;

constexpr double kInputYear = 2366841600.0; // 2045-01-01 00:00:00 UTC
constexpr double kInputPeriod = 1e-6;       // SRATE 1e6
constexpr int kRingElements = 65536;        // 2-byte elements: one pass is 64 transfers of 1024

// 12:00:00.25 UTC on day `day` of 2045.
double noon_of(int day) { return kInputYear + (day - 1) * 86400.0 + 43200.25; }

// Card words of channel 1's block: base | 0x7000; its Mcfg word.
constexpr uint32_t kBlock1 = 0x7000, kMcfgWord = 18;

class SourcequbTcInput : public sqtest::SourcequbFixture, public testing::WithParamInterface<int> {
protected:
  SourcequbTcInput() : SourcequbFixture(qor::sim::CardDesc::of_type(GetParam()), "IOM=TEST") {}
  void SetUp() override {
    SourcequbFixture::SetUp();
    if (HasFatalFailure()) return;
    // QUBM: the module port of side 1; QUBS: stream port 1.
    std::ofstream(dir / "cfg" / "qorhw.tbl", std::ios::app) << "QUBM DEVNO=0,IOM=TEST,PORT=MODULE1\n"
                                                               "QUBS DEVNO=0,IOM=TEST,PORT=STREAM1\n";
    make_input(kRingElements, "SI", kInputPeriod);
  }
  bool series4() const { return GetParam() == 4 || GetParam() == 10; }
  bool series5() const { return GetParam() >= 5 && GetParam() <= 9; }
  // The epoch of the output (whole seconds and fraction), -1 when none.
  double epoch(double* fraction) {
    CPHEADER out;
    if (m_init(&out, (dir / "out.tmp").c_str(), "", "") != 1 || m_open(&out, 0x100) != 1) return -1;
    *fraction = out.epoch_fraction;
    return out.epoch_whole;
  }
  // The output's epoch read as a host-clock time (the host clock's code is
  // in 1950-epoch seconds) less the wall clock's time at which channel ch
  // last started, in seconds.
  double host_clock_epoch_after_start(int ch = 1) {
    double fraction = -1;
    const double whole = epoch(&fraction);
    return whole - (kInputYear + 631152000.0) - start_of_year_seconds(ch) + fraction;
  }
  // Seconds of year of the wall clock when channel ch last started: the
  // clock's time at card time 0 (whole microseconds) and the start.
  double start_of_year_seconds(int ch = 1) {
    qor::os::VirtualClock& clock = b.card.sim.virtual_clock();
    const auto t0 = c.card->dma_engine().started_at(ch);
    if (!t0) return -1;
    const double w0 = std::round((clock.wall() - double(clock.time_us()) * 1e-6) * 1e6);
    return (w0 - kInputYear * 1e6 + double(*t0)) * 1e-6;
  }
  // Runs the plug-in with the switches; its m_error text, and what it said.
  std::string run_said(const char* device, const char* dec, const std::vector<std::string>& sw, std::string& said) {
    Capture text;
    Capture trace(qor::test::Stream::Err);
    const std::string e = run(sqtest::kPlugin, args(device, dec, "0", sw));
    said = text.text() + trace.text();
    return e;
  }
  // Runs the plug-in with the switches (DMAC=DMACR among them) and checks
  // that it ended well, with no bad time-code status and never behind; the
  // port's DMA channel (a module port's is the module's), -1 on a failure.
  int run_clean(const char* device, const char* dec, const std::vector<std::string>& sw) {
    std::string said;
    const std::string e = run_said(device, dec, sw, said);
    EXPECT_EQ(e, "") << said;
    EXPECT_EQ(said.find("Bad TC"), std::string::npos) << said;
    EXPECT_EQ(said.find("behind"), std::string::npos) << said;
    return e.empty() ? int(result("DMACR")) : -1;
  }
  uint32_t mcfg1() { return c.card->mem(c.handle->cbase | kBlock1 | kMcfgWord); }
  // The record file of archive `name` (name + ".pkt"): `count` records of
  // `tl` ring samples, numbered from 0, record n stamped (its start time
  // less TCO ring samples) at the card's time of ring sample first + n x tl,
  // ring samples of 1 us from `start`. The first record off ends the check.
  void expect_archive_records(const std::string& name, int64_t first, int tl, size_t count, double start) {
    sqtest::RecordFile r;
    ASSERT_TRUE(r.load((dir / (name + ".pkt")).string()));
    ASSERT_EQ(r.records(), count);
    for (size_t n = 0; n < r.records(); ++n) {
      ASSERT_EQ(r.get<int32_t>(n, "CNT "), int32_t(n));
      ASSERT_EQ(r.get<int32_t>(n, "ELEM"), tl) << n;
      const double at = r.get<double>(n, "TCWS") + r.get<double>(n, "TCFS") - r.get<double>(n, "TCO ") * kInputPeriod;
      const double want = start + (double(first) + double(n) * tl) * kInputPeriod;
      EXPECT_NEAR(at, want, 1e-7) << "record " << n;
      if (std::fabs(at - want) > 1e-7) break;
    }
  }
};

// Each mode against the wall clock, in samples of 1 us: the serial frame
// of a millisecond of SDN timing tells the time of its leading 1, one
// sample before its Barker code, where SDN's bias of 1 sample puts the
// code; DTL's bias of -0.5 puts it half a sample into the Barker code's
// first bit, where a frame of DTL timing tells its time (a frame of SDN
// timing read as DTL is 1.5 samples early). The seconds' frame (SMS, bias
// 0) starts at the first sample at or after the second, IRIG-B is latched
// at the first sample at or after 11 ms into the next second (decoded as
// its second + 1 + 0.011), and under the pulse (P) 6 samples after it
// (bias 6, fraction 0): those epochs are up to a sample early. The SDDS
// stamp is that of a sample. The start is some milliseconds after
// 12:00:00.25, so every code's second is of the same day. The days run
// through every units digit. Complex samples (BITS -16) make the module
// port of a series-5 card (QUBM) one of two samples a clock (Mcfg bit 20):
// its counter counts clocks for the codes but SDN and SDDS, so the capture
// of SMS and IRIG-B begins up to a clock late, their epochs up to two
// samples early. The TCMODE line: 0x80 a
// rate below 50 MHz, 0x40 fill, 0x2100 serial, 0x20 IRIG-B, 0x10 P, 0x200
// SDDS; the IRIG-B register 5 for '0' only on series 4.
TEST_P(SourcequbTcInput, EveryModeStampsTheFirstSampleOnEveryDay) {
  struct Case {
    const char* mode;
    Timing timing; // of the serial code on the input
    int bits;
    const char* reg;                 // the TCMODE register word
    const char *irig4, *irig;        // the IRIG-B register value on series 4, on the others
    double lo, hi;                   // epoch less the wall clock's time, in samples
  } cases[] = {
      {"SDN", Timing::Sdn, 16, "21c0", "00", "00", -0.01, 0.01},
      {"SDN", Timing::Sdn, -16, "21c0", "00", "00", -0.01, 0.01},
      {"DTL", Timing::Dtl, 16, "21c0", "00", "00", -0.01, 0.01},
      {"DTL", Timing::Dtl, -16, "21c0", "00", "00", -0.01, 0.01},
      {"DTL", Timing::Sdn, 16, "21c0", "00", "00", -1.51, -1.49},
      {"SMS", Timing::Sdn, 16, "0080", "00", "00", -1.0, 0.01},
      {"SMS", Timing::Sdn, -16, "0080", "00", "00", -2.0, 0.01},
      {"IRB", Timing::Sdn, 16, "00a0", "01", "01", -1.0, 0.01},
      {"IRB", Timing::Sdn, -16, "00a0", "01", "01", -2.0, 0.01},
      {"IRB0", Timing::Sdn, 16, "00a0", "05", "01", -1.0, 0.01},
      {"IRBXP", Timing::Sdn, 16, "00b0", "03", "03", -1.0, 0.01},
      {"IRBXP", Timing::Sdn, -16, "00b0", "03", "03", -2.0, 0.01},
      {"SDD", Timing::Sdn, 16, "0280", "00", "00", -0.01, 0.01},
      {"SDD", Timing::Sdn, -16, "0280", "00", "00", -0.01, 0.01},
  };
  for (const auto& k : cases) {
    if (k.bits < 0 && !series5()) continue;
    for (int day = 60; day <= 69; ++day) {
      const std::string what = std::string(k.mode) + " bits " + std::to_string(k.bits) +
                               (k.timing == Timing::Dtl ? " DTL input" : " SDN input") + " day " +
                               std::to_string(day);
      SCOPED_TRACE(what);
      b.card.sim.virtual_clock().set_wall(noon_of(day));
      c.card->time_code().set_serial_timing(k.timing);
      std::string said;
      ASSERT_EQ(run_said(k.bits < 0 ? "QUBM" : "QUBA", "1",
                         {"/SRATE=1e6", "/POLL=0.001", "/TL=1024", "/VERBOSE=1", "/BITS=" + std::to_string(k.bits),
                          std::string("/TC=") + k.mode, "/TCOFF=0", "/TCSTAT=TCSTATR"},
                         said),
                "")
          << said;
      EXPECT_EQ(said.find("Bad TC"), std::string::npos) << said;
      EXPECT_EQ(said.find("not responding"), std::string::npos);
      const std::string line =
          std::string("reg=") + k.reg + " IRIG-B reg=" + (series4() ? k.irig4 : k.irig) + "\n";
      EXPECT_NE(said.find(line), std::string::npos) << line << said;
      if (series5()) {
        EXPECT_EQ((mcfg1() >> 20) & 1, k.bits < 0 ? 1u : 0u) << std::hex << mcfg1();
      }
      const double truth = start_of_year_seconds();
      const double noon = (day - 1) * 86400.0 + 43200.25;
      ASSERT_GT(truth, noon);
      ASSERT_LT(truth, noon + 0.75);
      double fraction = -1;
      const double whole = epoch(&fraction);
      EXPECT_EQ(whole, std::floor(truth));
      const double off = (whole - std::floor(truth) + fraction - (truth - std::floor(truth))) / kInputPeriod;
      EXPECT_GE(off, k.lo);
      EXPECT_LE(off, k.hi);
      // The last check's capture is a time after the start.
      double v = 0;
      ASSERT_EQ(m_rfind("TCSTATR", nullptr, 0, &v), 'D');
      EXPECT_GT(v, truth - 1.1);
      EXPECT_LT(v, truth + 1.0);
    }
  }
}

// Four passes of the host ring at decimation 10, a check every 8 transfers
// with a tolerance of 1 us: no slip from one pass to the next, and the last
// check is of the last pass (the last quarter of the card's time from the
// start to the end of the run).
TEST_P(SourcequbTcInput, StampsHoldOverHostRingPasses) {
  const struct {
    const char* mode;
    Timing timing;
  } cases[] = {{"SDN", Timing::Sdn}, {"DTL", Timing::Dtl}, {"SMS", Timing::Sdn},
               {"IRB", Timing::Sdn}, {"IRBXP", Timing::Sdn}, {"SDD", Timing::Sdn}};
  constexpr int kPasses = 4;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mode);
    b.card.sim.virtual_clock().set_wall(noon_of(64));
    c.card->time_code().set_serial_timing(k.timing);
    std::string said;
    ASSERT_EQ(run_said("QUBA", "10",
                       {"/SRATE=1e6", "/POLL=0.01", "/TL=1024", "/REPLAY=2",
                        "/MAXOUT=" + std::to_string(kPasses * kRingElements), "/TCPP=8", "/TCTOLR=1e-6",
                        std::string("/TC=") + k.mode, "/TCOFF=0", "/TCSTAT=TCSTATR"},
                       said),
              "")
        << said;
    EXPECT_EQ(said.find("slip"), std::string::npos) << said;
    EXPECT_EQ(said.find("Bad TC"), std::string::npos) << said;
    // The card's time from the start to the end of the run.
    const auto t0 = c.card->dma_engine().started_at(1);
    ASSERT_TRUE(t0.has_value());
    const double span = (double(b.card.sim.virtual_clock().time_us()) - double(*t0)) * 1e-6;
    ASSERT_GT(span, 2.0);
    const double truth = start_of_year_seconds();
    double v = 0;
    ASSERT_EQ(m_rfind("TCSTATR", nullptr, 0, &v), 'D');
    EXPECT_GT(v, truth + span * (kPasses - 1) / kPasses - 1.0) << std::fixed << v - truth;
    EXPECT_LT(v, truth + span) << std::fixed << v - truth;
  }
}

// A one-pass run (REPLAY -1) on a ring of 64 KiB at 100 MHz: the card ends
// the pass before the plug-in first looks at it. The run ends, with AUTORS
// 0 and 1, its pass written and stamped from the card's own input: the
// capture of a channel whose pass has ended still answers, since the side's
// sample counter runs on until the host stops the channel. (Before, the
// wait for the first transfer never ended; then the capture found no
// running channel, and with AUTORS 1 each "Bad TC" restarted the run.)
TEST_P(SourcequbTcInput, OnePassEndedBeforeTheFirstLookIsStamped) {
  constexpr int kSmall = 32768; // 2-byte elements
  make_input(kSmall, "SI", 1e-8);
  for (const char* autors : {"/AUTORS=0", "/AUTORS=1"}) {
    for (const char* mode : {"SDN", "SDD", "IRB"}) {
      SCOPED_TRACE(std::string(mode) + " " + autors);
      b.card.sim.virtual_clock().set_wall(noon_of(64));
      Capture trace(qor::test::Stream::Err);
      std::string e, said;
      const bool ended = run_to_end(args("QUBA", "1", "0",
                                         {"/SRATE=1e8", "/REPLAY=-1", autors, std::string("/TC=") + mode, "/TCOFF=0",
                                          "/MAXOUT=" + std::to_string(4 * kSmall)}),
                                    &e, &said);
      said += trace.text();
      ASSERT_TRUE(ended) << said.substr(0, 2000);
      EXPECT_EQ(e, "") << said;
      EXPECT_EQ(said.find("Bad TC"), std::string::npos) << said.substr(0, 2000);
      const auto w = output_as<uint32_t>();
      ASSERT_EQ(w.size(), size_t(kSmall / 2));
      for (size_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], uint32_t(i)) << "word " << i;
      // The stamp is that of the channel's first sample, to a microsecond.
      const double truth = start_of_year_seconds();
      double fraction = -1;
      const double whole = epoch(&fraction);
      EXPECT_NEAR(whole - std::floor(truth) + fraction - (truth - std::floor(truth)), 0.0, 1e-6);
    }
  }
}

// The same one-pass run with the host clock (CPU): the card ends the pass
// before the plug-in first looks, and the card library gives no host-clock
// reading of a channel the card no longer runs (its place in the ring is
// where it ended, not where the card is as the host clock is read). The
// reading that stands is the host clock's as the channel was started, of
// its sample 0: with AUTORS 0 and 1 the run ends well, its pass written
// whole, without a bad status, and its epoch is the time at which the card
// took its first sample, to a microsecond (the start takes no card time).
// (Before, the epoch was TCOFF's, 0 s of 1950, each check said a bad
// status, and with AUTORS 1 every restart's pass ended the same way until
// the pass count ended after ten restarts.)
TEST_P(SourcequbTcInput, OnePassEndedBeforeTheFirstLookIsStampedByTheHostClockAtItsStart) {
  // A type-9 card's engine runs the ring on until the host stops the
  // channel (the host counts its passes): its pass never ends before the
  // first look, and its host-clock stamps are those of a running channel.
  if (GetParam() == 9) GTEST_SKIP() << "a type-9 card runs the channel until the host stops it";
  constexpr int kSmall = 32768; // 2-byte elements
  make_input(kSmall, "SI", 1e-8);
  for (const char* autors : {"/AUTORS=0", "/AUTORS=1"}) {
    SCOPED_TRACE(autors);
    b.card.sim.virtual_clock().set_wall(noon_of(64));
    Capture trace(qor::test::Stream::Err);
    std::string e, said;
    const bool ended = run_to_end(args("QUBA", "1", "0",
                                       {"/SRATE=1e8", "/REPLAY=-1", autors, "/TC=CPU", "/TCOFF=0",
                                        "/MAXOUT=" + std::to_string(4 * kSmall)}),
                                  &e, &said);
    said += trace.text();
    ASSERT_TRUE(ended) << said.substr(0, 2000);
    EXPECT_EQ(e, "") << said.substr(0, 2000);
    EXPECT_EQ(said.find("Bad TC"), std::string::npos) << said.substr(0, 2000);
    const auto w = output_as<uint32_t>();
    ASSERT_EQ(w.size(), size_t(kSmall / 2));
    for (size_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], uint32_t(i)) << "word " << i;
    EXPECT_NEAR(host_clock_epoch_after_start(), 0.0, 1e-6);
  }
}

// The ARCH switch's live archive of a one-pass host-clock run (CPU) that
// opens after the card has ended the channel's pass: the run starts
// spinning (REPLAY 5, which with AUTORS -2 starts the channels for one
// pass and moves nothing), the card runs its pass of 32768 2-byte elements
// at 100 MHz and ends it, and only then does Play One read the pass and
// open the archive. The card library gives no host-clock reading of a
// channel the card no longer runs, and the reading that stands is the host
// clock's as the channel was started, of its sample 0: the archive holds
// the pass from its sample 0 (word n holding n, as the output), and its
// epoch is the output's, the time at which the card took its first sample,
// to a microsecond. (Before, the archive asked the card library alone: its
// epoch was TCOFF's, 0 s of 1950.)
TEST_P(SourcequbTcInput, ArchiveOpenedAfterTheChannelEndedIsStampedByTheHostClockAtItsStart) {
  // A type-9 card's engine runs the ring on until the host stops the
  // channel: a spinning run's ring is written over pass after pass.
  if (GetParam() == 9) GTEST_SKIP() << "a type-9 card runs the channel until the host stops it";
  constexpr int kSmall = 32768; // 2-byte elements: 327.68 us a pass
  make_input(kSmall, "SI", 1e-8);
  ASSERT_EQ(qorfw_allow_folder(dir.c_str()), 1);
  const std::string arch = (dir / "arch.tmp").string();
  qor::os::VirtualClock& clock = b.card.sim.virtual_clock();
  clock.set_wall(noon_of(64));
  Capture quiet;
  Capture trace(qor::test::Stream::Err);
  const int id = start(sqtest::kPlugin,
                       args("QUBA", "1", "0", {"/SRATE=1e8", "/REPLAY=5", "/AUTORS=-2", "/TC=CPU", "/ARCH=" + arch}));
  ASSERT_GT(id, 0);
  // The card's channel started and ran well past its pass.
  ASSERT_TRUE(until(id, [&] {
    const auto t0 = c.card->dma_engine().started_at(1);
    return t0 && clock.time_us() > *t0 + 2000;
  }));
  put(id, "Replay Mode", 1);
  ASSERT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") == 1 && widget(id, "Replay Mode") == 0; }));
  qorfw_set_break(id, 1);
  const std::string e = finish(id);
  const std::string said = quiet.text() + trace.text();
  EXPECT_EQ(e, "") << said.substr(0, 2000);
  EXPECT_EQ(said.find("Bad TC"), std::string::npos) << said.substr(0, 2000);
  const auto w = output_as<uint32_t>();
  ASSERT_EQ(w.size(), size_t(kSmall / 2));
  for (size_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], uint32_t(i)) << "word " << i;
  EXPECT_NEAR(host_clock_epoch_after_start(), 0.0, 1e-6);
  const sqtest::DataStart a = sqtest::data_start(arch);
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(a.first, 0);
  const double since = a.whole - (kInputYear + 631152000.0) - start_of_year_seconds() + a.fraction;
  EXPECT_NEAR(since, 0.0, 1e-6) << std::fixed << a.whole << " " << a.fraction;
}

// A one-pass run (REPLAY -1) with the host clock on the module port, whose
// ring of 65,536 samples at 1 MHz the card fills in 65.5 ms, in transfers
// of 1024 with a check every TCPP transfers and packet records of mode 1:
// the card ends the pass before the host has read its last transfers, and
// the checks after that find the channel ended. They keep the last reading
// taken while it ran: the run ends well, its ramp whole, without a bad
// status, and every record's start time (XSTA) is the time at which the
// card took its first sample, late by less than one of the card's
// transfers (the reading's place is the card's last transfer before it)
// and never early. (Before, each such check was a bad status: with AUTORS
// 1 it restarted the pass, ten restarts ended the run with a failure and
// ten cut-off passes written; with AUTORS 0 it was said.)
TEST_P(SourcequbTcInput, OnePassWhoseLastChecksFindItEndedKeepsTheLastReading) {
  constexpr uint32_t kHxferWord = 24;
  const std::string rec = (dir / "rec.tmp").string();
  const struct {
    const char* autors;
    const char* tcpp;
  } cases[] = {{"/AUTORS=1", "/TCPP=1"}, {"/AUTORS=1", "/TCPP=7"}, {"/AUTORS=0", "/TCPP=1"}, {"/AUTORS=0", "/TCPP=7"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.autors) + " " + k.tcpp);
    b.card.sim.virtual_clock().set_wall(noon_of(64));
    std::string e, said;
    const bool ended = run_to_end(args("QUBM", "1", "0",
                                       {"/SRATE=1e6", "/TL=1024", "/REPLAY=-1", k.autors, k.tcpp, "/TC=CPU",
                                        "/PACKET=" + rec, "/PKTMODE=1", "/DMAC=DMACR"}),
                                  &e, &said);
    ASSERT_TRUE(ended) << said.substr(0, 2000);
    EXPECT_EQ(e, "") << said.substr(0, 2000);
    EXPECT_EQ(said.find("Bad TC"), std::string::npos) << said.substr(0, 2000);
    const auto w = output_as<uint32_t>();
    ASSERT_EQ(w.size(), size_t(kRingElements / 2));
    for (size_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], uint32_t(i)) << "word " << i;
    const double hunit = series5() ? 64 : 4;
    // The module port's DMA channel is the module's.
    const int ch = int(result("DMACR"));
    ASSERT_GE(ch, 1);
    const double transfer = c.card->mem(uint32_t(dmastkloc(c.handle.get(), ch)) + kHxferWord) * hunit / 2;
    ASSERT_GT(transfer, 0);
    ASSERT_LT(transfer, kRingElements / 8);
    const double year = kInputYear + 631152000.0, start = start_of_year_seconds(ch);
    sqtest::RecordFile r;
    ASSERT_TRUE(r.load(rec));
    ASSERT_EQ(r.records(), size_t(kRingElements / 1024));
    double before = 0; // samples ahead of the record's block
    for (size_t n = 0; n < r.records(); ++n) {
      const double late = (r.get<double>(n, "XSTA") - year) - (start + before * kInputPeriod);
      ASSERT_GE(late, -1e-6) << "record " << n;
      ASSERT_LT(late, transfer * kInputPeriod + 10e-6) << "record " << n;
      before += r.get<int32_t>(n, "ELEM");
    }
  }
}

// A pass count (REPLAY -1) with AUTORS 1 or 2 and a time code that never
// decodes: the modes the card library does not decode (QOR, VRT, FILE:
// status -2) and a misspelt one (status -1), on the module port and the
// test-ramp port. Every start's first check restarts the run; restarts in
// a row with no pass read for the bound, 10 s of card time, end it by
// itself with that message, its output holding nothing, and the status is
// said once (with QUIET not at all). (Before, the run restarted for ever,
// saying the status at every restart: 130,000 lines a minute and more.)
TEST_P(SourcequbTcInput, CodeThatNeverDecodesEndsAPassCount) {
  struct Case {
    const char* device;
    const char* mode;
    const char* autors;
    bool quiet;
    int status;
  } cases[] = {{"QUBM", "QOR", "/AUTORS=1", false, -2}, {"QUBA", "QOR", "/AUTORS=2", true, -2},
               {"QUBM", "VRT", "/AUTORS=2", false, -2}, {"QUBA", "VRT", "/AUTORS=1", true, -2},
               {"QUBA", "FILE", "/AUTORS=1", false, -2}, {"QUBM", "FILE", "/AUTORS=2", true, -2},
               {"QUBM", "QRX", "/AUTORS=1", true, -1},   {"QUBA", "QRX", "/AUTORS=2", false, -1}};
  for (const auto& k : cases) {
    const std::string what = std::string(k.device) + " " + k.mode + " " + k.autors + (k.quiet ? " /QUIET" : "");
    SCOPED_TRACE(what);
    std::vector<std::string> sw{"/TL=1000", "/REPLAY=-1", k.autors, std::string("/TC=") + k.mode};
    if (k.quiet) sw.push_back("/QUIET");
    std::string e, said;
    ASSERT_TRUE(run_to_end(args(k.device, "1", "0", sw), &e, &said)) << said.substr(0, 2000);
    EXPECT_NE(e.find(" restarts in a row read no pass in "), std::string::npos) << e;
    EXPECT_NE(e.find(" s (bound 10 s: the longer of 10 s and TIMEOUT; WAIT 0 s between restarts): the run ends with "
                     "the data written so far"),
              std::string::npos)
        << e;
    const std::string line = "*** Bad TC status=" + std::to_string(k.status) + ". See QUB HELP TC.\n";
    EXPECT_EQ(count_of(said, "*** Bad TC status="), k.quiet ? 0u : 1u) << said.substr(0, 2000);
    EXPECT_EQ(count_of(said, line), k.quiet ? 0u : 1u) << said.substr(0, 2000);
    double count = -1;
    EXPECT_TRUE(output(&count).empty());
    EXPECT_EQ(count, 0);
  }
}

// A run that MAXOUT ends, with host decimation and packet records of mode
// 1: the SDDS stamp of the card's clock is checked every 8 transfers, the
// output's epoch is the time of the channel's first sample, and every
// record's start time (XSTA) is the time of its block's first output
// sample, the channel's start plus the output samples before the block at
// the block of B input samples of 1 us each, the tail's block as much as
// the full ones. The blocks by hand: output sample j is input sample j x B
// (the first of its block), so the transfer of input samples 1024n to
// 1024n + 1023 makes the output samples from ceil(1024n / B) up to
// ceil(1024(n + 1) / B): at B 10 103, 102, 103, 102, 102 and so on, at B 4
// 256; MAXOUT (10000 output samples) ends the last block on it: at B 10 the
// 98th, from 9933, holds 67; at B 4 the 40th, from 9984, 16; at B 1 the
// 10th, from 9216, 784. Averaging (DEC -4) stamps an average with the time
// of its block's first sample, as keeping every fourth (DEC 4) stamps the
// sample kept. (Before, each transfer began its decimation anew, so at B
// 10 every transfer made 103 samples, 1024 input samples' time stamped as
// 1030's; and MAXOUT cut a transfer to MAXOUT less the output position
// counted in input samples, so the tail was many ever smaller blocks.)
TEST_P(SourcequbTcInput, MaxoutTailRecordsContinueTheClock) {
  constexpr int kMaxout = 10000;
  const std::string rec = (dir / "rec.tmp").string();
  const struct {
    const char* dec;
    int block; // input samples per output sample
    size_t records;
    int last; // output samples of the last block
  } cases[] = {{"10", 10, 98, 67}, {"4", 4, 40, 16}, {"-4", 4, 40, 16}, {"1", 1, 10, 784}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string("DEC ") + k.dec);
    b.card.sim.virtual_clock().set_wall(noon_of(64));
    std::string said;
    ASSERT_EQ(run_said("QUBA", k.dec,
                       {"/SRATE=1e6", "/POLL=0.001", "/TL=1024", "/REPLAY=2", "/MAXOUT=" + std::to_string(kMaxout),
                        "/TCPP=8", "/TC=SDD", "/TCOFF=0", "/PACKET=" + rec, "/PKTMODE=1"},
                       said),
              "")
        << said;
    EXPECT_EQ(said.find("Bad TC"), std::string::npos) << said;
    // The blocks' output samples, worked out as above.
    std::vector<int> blocks;
    for (int n = 0;; ++n) {
      const int from = (1024 * n + k.block - 1) / k.block;
      if (from >= kMaxout) break;
      blocks.push_back(std::min(kMaxout, (1024 * (n + 1) + k.block - 1) / k.block) - from);
    }
    ASSERT_EQ(blocks.size(), k.records);
    ASSERT_EQ(blocks.back(), k.last);
    if (k.block == 10) {
      const std::vector<int> first{103, 102, 103, 102, 102, 103};
      ASSERT_TRUE(std::equal(first.begin(), first.end(), blocks.begin()));
    }
    const double start = start_of_year_seconds();
    const double period = k.block * kInputPeriod;
    double fraction = -1;
    const double whole = epoch(&fraction);
    EXPECT_NEAR(whole - start + fraction, 0.0, 1e-7);
    sqtest::RecordFile r;
    ASSERT_TRUE(r.load(rec));
    ASSERT_EQ(r.records(), blocks.size());
    double before = 0; // output samples ahead of the block
    for (size_t n = 0; n < blocks.size(); ++n) {
      ASSERT_EQ(r.get<int32_t>(n, "ELEM"), blocks[n]) << n;
      EXPECT_NEAR(r.get<double>(n, "XSTA"), start + before * period, 1e-7)
          << "record " << n << " of " << blocks.size();
      before += blocks[n];
    }
  }
}

// The host clock (CPU) over four passes of the ring (REPLAY -4; at DEC 10
// a ring of 64000 elements in transfers of 1000, whole blocks, on series
// 1-4), on the test-ramp port and on a stream port, with packet records of
// mode 1 and a check every 8 transfers: the output's epoch is the time at
// which the card took the first sample, and every record's start time
// (XSTA) the time at which it took its block's first sample, the channel's
// start plus the ring samples before it (the output samples before it
// times the host block) at 1 us each. A
// check reads the host clock with the card's place in the ring, whose
// sample the card takes after the last transfer it made and before the
// next: the stamps are late by less than one of the card's transfers
// (Hxfer host units; and the few microseconds of the reading's card
// commands), never early; where a record spans at least one of the card's
// transfers, no record starts before the one ahead of it. Under host
// decimation the card's transfer is its automatic block, a quarter of the
// staging buffer and on series 5 halved while above 4095 words and a
// millisecond of the samples the card moves, whatever the host's
// decimation: on series 5 8192 words halved twice to 2048 (4096 samples);
// on series 1-4 the test ramp's staging of 1024 words gives 256 (512
// samples), or for the ring of 64000 the 1000 words that divide it give
// 250 (500 samples), and the stream port's of 8192 words 2048 (4096
// samples), or the 8000 words that divide that ring 2000 (4000 samples).
// (Before, the place was taken inside the ring alone,
// without the passes before it, while the records count every sample
// since the start: the records after a check came late by a pass, 65.536
// ms, for every pass before it. And on series 5 the automatic block of an
// averaging (DEC -4) never halved: the card moved 16,384 samples at a
// time, and the stamps came up to 16 ms late and went backwards. And the
// stream port took the time stored with the TCOFF key, where nothing had
// stored one: its epoch and every record were 0 s of 1950, with a good
// status.)
TEST_P(SourcequbTcInput, HostClockStampsHoldOverHostRingPasses) {
  constexpr int kPasses = 4;
  constexpr uint32_t kHxferWord = 24;
  const std::string rec = (dir / "rec.tmp").string();
  const struct {
    const char* device;
    const char* dec;
    int block;    // ring samples per output sample
    int ring, tl; // ring elements, elements per transfer (whole blocks)
    int transfer; // the card's transfer in ring samples on series 5 (0: the TL's)
    int transfer14; // the same on series 1-4
  } cases[] = {{"QUBA", "1", 1, kRingElements, 1024, 0, 0},
               {"QUBA", "-4", 4, kRingElements, 1024, 4096, 512},
               {"QUBA", "-4", 4, kRingElements, 4096, 4096, 512},
               {"QUBA", "10", 10, 64000, 1000, 0, 500},
               {"QUBS", "1", 1, kRingElements, 1024, 0, 0},
               {"QUBS", "-4", 4, kRingElements, 1024, 4096, 4096},
               {"QUBS", "10", 10, 64000, 1000, 0, 4000}};
  for (const auto& k : cases) {
    if (k.ring != kRingElements && series5()) continue; // a series-5 ring is a power of two
    SCOPED_TRACE(std::string(k.device) + " DEC " + k.dec + ", TL " + std::to_string(k.tl));
    make_input(k.ring, "SI", kInputPeriod);
    b.card.sim.virtual_clock().set_wall(noon_of(64));
    std::string said;
    ASSERT_EQ(run_said(k.device, k.dec,
                       {"/SRATE=1e6", "/POLL=0.001", "/TL=" + std::to_string(k.tl),
                        "/REPLAY=-" + std::to_string(kPasses), "/TCPP=8", "/TC=CPU", "/PACKET=" + rec, "/PKTMODE=1",
                        "/DMAC=DMACR"},
                       said),
              "")
        << said;
    EXPECT_EQ(said.find("Bad TC"), std::string::npos) << said;
    EXPECT_EQ(said.find("behind"), std::string::npos) << said;
    const int ch = int(result("DMACR"));
    ASSERT_GE(ch, 1);
    // The card's transfer in ring samples (2-byte samples).
    const double hunit = series5() ? 64 : 4;
    const double transfer = c.card->mem(uint32_t(dmastkloc(c.handle.get(), ch)) + kHxferWord) * hunit / 2;
    ASSERT_GT(transfer, 0);
    ASSERT_LT(transfer, k.ring / 2);
    if (const int expect = series5() ? k.transfer : k.transfer14; expect != 0) {
      ASSERT_EQ(transfer, expect);
    }
    // The host clock's code is in 1950-epoch seconds, whose double holds a
    // record's time to half a microsecond.
    const double year = kInputYear + 631152000.0, start = start_of_year_seconds(ch);
    const double first = host_clock_epoch_after_start(ch);
    EXPECT_GE(first, -1e-6);
    EXPECT_LT(first, transfer * kInputPeriod + 10e-6);
    sqtest::RecordFile r;
    ASSERT_TRUE(r.load(rec));
    ASSERT_EQ(r.records(), size_t(kPasses * k.ring / k.tl));
    double before = 0; // output samples ahead of the record's block
    for (size_t n = 0; n < r.records(); ++n) {
      const double late = (r.get<double>(n, "XSTA") - year) - (start + before * k.block * kInputPeriod);
      ASSERT_GE(late, -1e-6) << "record " << n;
      ASSERT_LT(late, transfer * kInputPeriod + 10e-6) << "record " << n;
      if (n > 0 && k.tl >= transfer) {
        ASSERT_GT(r.get<double>(n, "XSTA"), r.get<double>(n - 1, "XSTA")) << "record " << n;
      }
      before += r.get<int32_t>(n, "ELEM");
    }
  }
}

// The ARCH switch's live archive, a file per pass of the ring (ARCHSF 1),
// with host decimation: each file's epoch is the time of its first sample,
// the channel's start plus the ring samples before it at 1 us each (the
// output's epoch plus those samples in output samples times the output's
// period). The ring holds 4-byte elements here, so element n of the card's
// run holds n and a file's first element tells the ring samples before it:
// 0 for the first file, 65536 for the second. Keeping every fourth (DEC 4)
// and averaging (DEC -4) archive the ring as it is, so their epochs are
// those of DEC 1: the second file's is 65.536 ms after the start. (Before,
// the archive's start in ring samples was mixed with the capture's offset
// in output samples at DEC 4, and at DEC -4 the ring samples between them
// were taken at the output's period: the second file came 196.608 ms late
// at DEC 4, and at DEC -4 the epochs were off by three times the time
// between the capture and the file's first sample.)
TEST_P(SourcequbTcInput, ArchiveEpochIsItsFirstSampleWithHostDecimation) {
  make_input(kRingElements, "SL", kInputPeriod);
  const struct {
    const char* dec;
    int block; // ring samples per output sample
  } cases[] = {{"1", 1}, {"4", 4}, {"-4", 4}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string("DEC ") + k.dec);
    std::error_code ec;
    for (const char* f : {"arch_1", "arch_2", "arch_3"}) std::filesystem::remove(dir / f, ec);
    b.card.sim.virtual_clock().set_wall(noon_of(64));
    c.card->time_code().set_serial_timing(Timing::Sdn);
    std::string said;
    ASSERT_EQ(run_said("QUBA", k.dec,
                       {"/SRATE=1e6", "/POLL=0.001", "/TL=1024", "/REPLAY=2",
                        "/MAXOUT=" + std::to_string(2 * kRingElements / k.block), "/TC=SDN", "/TCOFF=0",
                        "/ARCHSF=1", "/ARCH=" + (dir / "arch(").string()},
                       said),
              "")
        << said;
    EXPECT_EQ(said.find("Bad TC"), std::string::npos) << said;
    const double start = start_of_year_seconds();
    double fraction = -1;
    const double whole = epoch(&fraction);
    EXPECT_NEAR(whole - start + fraction, 0.0, 1e-6);
    const struct {
      const char* file;
      int32_t first; // ring samples before the file's first
    } files[] = {{"arch_1", 0}, {"arch_2", kRingElements}};
    for (const auto& f : files) {
      SCOPED_TRACE(f.file);
      const sqtest::DataStart a = sqtest::data_start((dir / f.file).string());
      ASSERT_TRUE(a.ok);
      ASSERT_EQ(a.first, f.first);
      EXPECT_NEAR(a.whole - start + a.fraction, f.first * kInputPeriod, 1e-6);
    }
  }
}

// The ARCH switch's live archive, a file per pass, with the default
// offset (the year of the open) and a code without a year, around New
// Year: each file's epoch is the time of its first ring sample by the
// card's clock, as the output's is that of its first sample. The ring
// holds 4-byte elements (element n of the card's run holds n) at 1 us. An
// IRIG-B run opened at 00:00:00.25 on 1 January 2045 finds the frame of
// the old year's last second, latched at 00:00:00.011 and decoded as day
// 366 of 2044 at second 86400, and the first file opens before the first
// check has settled the year; an SDN run started 0.15 s before midnight
// checks its code once (the default TCPP), and the files after midnight
// hold captures that have rolled over since. (Before, an archive took its
// capture with the offset as it stood: the IRIG-B run's first file came
// 366 days late, and the SDN run's files after midnight a year early.)
TEST_P(SourcequbTcInput, ArchiveEpochTakesTheCapturesYearAroundNewYear) {
  make_input(kRingElements, "SL", kInputPeriod);
  const struct {
    const char* device;
    const char* dec;
    const char* mode;
    double wall;   // the card's wall clock at the open, less 2045's start
    double within; // samples the epochs may come early (the code's latch)
  } cases[] = {{"QUBM", "10", "IRB", 0.25, 1}, {"QUBA", "1", "IRB", 0.25, 1}, {"QUBA", "4", "SDN", -0.15, 0}};
  const double year = kInputYear + 631152000.0; // 2045's start in 1950 seconds
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.device) + " DEC " + k.dec + " " + k.mode);
    std::error_code ec;
    for (const char* f : {"arch_1", "arch_2", "arch_3", "arch_4"}) std::filesystem::remove(dir / f, ec);
    b.card.sim.virtual_clock().set_wall(kInputYear + k.wall);
    c.card->time_code().set_serial_timing(Timing::Sdn);
    const int ch = run_clean(k.device, k.dec,
                             {"/SRATE=1e6", "/POLL=0.001", "/TL=1024", "/REPLAY=-3", "/DMAC=DMACR",
                              std::string("/TC=") + k.mode, "/ARCHSF=1", "/ARCH=" + (dir / "arch(").string()});
    ASSERT_GE(ch, 1);
    const double start = start_of_year_seconds(ch);
    double fraction = -1;
    const double whole = epoch(&fraction);
    EXPECT_NEAR(whole - year + fraction - start, 0.0, (k.within + 0.01) * kInputPeriod);
    int after_midnight = 0;
    for (int f = 0; f < 3; ++f) {
      SCOPED_TRACE("archive " + std::to_string(f + 1));
      const sqtest::DataStart a = sqtest::data_start((dir / ("arch_" + std::to_string(f + 1))).string());
      ASSERT_TRUE(a.ok);
      ASSERT_EQ(a.first, f * kRingElements);
      const double truth = start + a.first * kInputPeriod;
      if (truth > 0) ++after_midnight;
      EXPECT_NEAR(a.whole - year + a.fraction - truth, 0.0, (k.within + 0.01) * kInputPeriod)
          << std::fixed << a.whole - year;
    }
    // The SDN run crosses midnight: it starts in the old year, a file opens in the new.
    if (k.wall < 0) {
      EXPECT_LT(start, 0);
      EXPECT_GE(after_midnight, 1);
    }
  }
}

// A positive decimation on a module port (QUBM) and on the test ramp
// (QUBA), with host decimation: the card moves the port's own samples (the
// ring at the port's rate, 1 MHz) and counts its capture in them, the
// host keeps every block-th. The ring holds 64000 4-byte elements, so
// element n of the card's run holds n, and a pass is 64 transfers of 1000
// (whole blocks of 4 and of 10; on series 5, whose ring is a power of two,
// 65536 in transfers of 1024, DEC 4 only). Over three passes (REPLAY -3), with SDDS
// stamps checked every 8 transfers, packet records of mode 1 and the ARCH
// switch's live archive a file per pass: output sample j is ring sample j x
// block; every record's start time (XSTA) is the channel's start plus the
// ring samples before its block at 1 us each; each archive file's epoch is
// the time of its first ring sample; and the card's time from the start to
// the end of the run is that of the three passes at 1 MHz (and not ten
// times more). A long run on series 1-4 (ten times the ring, TL 10000, 24
// passes at DEC 10: 15,360,000 ring samples, which times the decimation
// pass half the 2^28 capture counter's modulus) stamps as truly. (Before,
// the card paced these ports at the rate over the decimation while it
// counted its capture at the rate, and the stamps held the ring's samples
// at 1 us each where the card had taken them at 4 or 10 us each.)
TEST_P(SourcequbTcInput, PositiveDecimationOnModuleAndRampPortsStampsTheRing) {
  const std::string rec = (dir / "rec.tmp").string();
  const struct {
    const char* device;
    const char* dec;
    int block;
    int ring; // elements
    int tl;
    int passes;
  } cases[] = {{"QUBA", "4", 4, 64000, 1000, 3},     {"QUBA", "10", 10, 64000, 1000, 3},
               {"QUBM", "4", 4, 64000, 1000, 3},     {"QUBM", "10", 10, 64000, 1000, 3},
               {"QUBM", "10", 10, 640000, 10000, 24}, {"QUBA", "300", 300, 64000, 1000, 3},
               {"QUBM", "300", 300, 64000, 1000, 3}, {"QUBA", "129", 129, 64000, 1000, 3},
               {"QUBA", "128", 128, 65536, 1024, 3}};
  ASSERT_EQ(qorfw_allow_folder(dir.c_str()), 1);
  for (auto k : cases) {
    // Blocks of 129 and more 4-byte elements move one element a transfer:
    // each transfer is a record of one element, a block after the last.
    const bool one = 4 * (k.block - 1) > 511;
    // A series-5 ring is a power of two elements: 65536, in transfers of
    // 1024, whole blocks of 4 only (or one element a transfer).
    if (series5() && ((k.block != 4 && !one) || k.passes > 3)) continue;
    if (series5()) {
      k.ring = 65536;
      k.tl = 1024;
    }
    SCOPED_TRACE(std::string(k.device) + " DEC " + k.dec + " passes " + std::to_string(k.passes));
    make_input(k.ring, "SL", kInputPeriod);
    std::error_code ec;
    for (const char* f : {"arch_1", "arch_2", "arch_3", "arch_4"}) std::filesystem::remove(dir / f, ec);
    b.card.sim.virtual_clock().set_wall(noon_of(64));
    std::vector<std::string> sw{"/SRATE=1e6", "/POLL=0.001", "/TL=" + std::to_string(k.tl),
                                "/REPLAY=-" + std::to_string(k.passes), "/TCPP=8", "/TC=SDD", "/TCOFF=0",
                                "/PACKET=" + rec, "/PKTMODE=1", "/DMAC=DMACR"};
    if (k.passes == 3) sw.insert(sw.end(), {"/ARCHSF=1", "/ARCH=" + (dir / "arch(").string()});
    const int ch = run_clean(k.device, k.dec, sw);
    ASSERT_GE(ch, 1);
    const double start = start_of_year_seconds(ch);
    const auto t0 = c.card->dma_engine().started_at(ch);
    ASSERT_TRUE(t0.has_value());
    const double samples = double(k.passes) * k.ring;
    const double span = (double(b.card.sim.virtual_clock().time_us()) - double(*t0)) * 1e-6;
    EXPECT_GE(span, samples * kInputPeriod - 1e-6);
    EXPECT_LT(span, 1.5 * samples * kInputPeriod);
    const auto out = output_as<uint32_t>();
    // Ring elements 0, block, 2 x block, ... of the run.
    ASSERT_EQ(out.size(), size_t(std::ceil(samples / k.block)));
    for (size_t j = 0; j < out.size(); ++j) ASSERT_EQ(out[j], uint32_t(j * size_t(k.block))) << "output " << j;
    double fraction = -1;
    const double whole = epoch(&fraction);
    EXPECT_NEAR(whole - start + fraction, 0.0, 1e-7);
    sqtest::RecordFile r;
    ASSERT_TRUE(r.load(rec));
    // A record's first ring element: a transfer's TL, or one block.
    const int ring_step = one ? k.block : k.tl;
    ASSERT_EQ(r.records(), one ? out.size() : size_t(samples / k.tl));
    for (size_t n = 0; n < r.records(); ++n) {
      ASSERT_EQ(r.get<int32_t>(n, "ELEM"), one ? 1 : k.tl / k.block) << n;
      const double want = start + double(n) * ring_step * kInputPeriod, got = r.get<double>(n, "XSTA");
      // The first record off ends the case; the next case is still run.
      EXPECT_NEAR(got, want, 1e-7) << "record " << n;
      if (std::fabs(got - want) > 1e-7) break;
    }
    if (k.passes != 3) continue;
    for (int f = 0; f < 2; ++f) {
      SCOPED_TRACE("archive " + std::to_string(f + 1));
      const sqtest::DataStart a = sqtest::data_start((dir / ("arch_" + std::to_string(f + 1))).string());
      ASSERT_TRUE(a.ok);
      // A pass's live archive starts at the pass's first element moved: with
      // one element a transfer, the first multiple of the block in the pass.
      const int first = one ? (f * k.ring + k.block - 1) / k.block * k.block : f * k.ring;
      ASSERT_EQ(a.first, first);
      EXPECT_NEAR(a.whole - start + a.fraction, a.first * kInputPeriod, 1e-6);
    }
  }
}

// The records of a live archive in numbered files (ARCHSF=1, APACKET named):
// the archive holds the ring's samples, so a record's block time, TCWS +
// TCFS - TCO x the archive's period (the ring's, 1 us), is that of its
// chunk's first ring sample by the card's clock, in every file: record n of
// the file that begins at ring sample F is sample F + n x ARCHTL of the
// run, with host decimation and averaging as without.
TEST_P(SourcequbTcInput, ArchiveRecordsStampTheirFirstRingSample) {
  const struct {
    const char* device;
    const char* dec;
  } cases[] = {{"QUBA", "1"}, {"QUBA", "4"}, {"QUBA", "-4"}, {"QUBA", "10"}, {"QUBM", "4"}};
  // A series-5 ring is a power of two elements: 65536, in transfers of 1024.
  const int ring = series5() ? 65536 : 64000, tl = series5() ? 1024 : 1000;
  ASSERT_EQ(qorfw_allow_folder(dir.c_str()), 1);
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.device) + " DEC " + k.dec);
    make_input(ring, "SL", kInputPeriod);
    std::error_code ec;
    for (const char* f : {"arch_1", "arch_2", "arch_3", "arch_1.pkt", "arch_2.pkt", "arch_3.pkt"})
      std::filesystem::remove(dir / f, ec);
    b.card.sim.virtual_clock().set_wall(noon_of(64));
    const std::vector<std::string> sw{"/SRATE=1e6", "/POLL=0.001", "/TL=" + std::to_string(tl), "/REPLAY=-3",
                                      "/TCPP=8", "/TC=SDD", "/TCOFF=0", "/DMAC=DMACR", "/ARCHSF=1",
                                      "/ARCH=" + (dir / "arch(").string(), "/APACKET=.pkt",
                                      "/ARCHTL=" + std::to_string(tl)};
    const int ch = run_clean(k.device, k.dec, sw);
    ASSERT_GE(ch, 1);
    const double start = start_of_year_seconds(ch);
    for (int f = 0; f < 2; ++f) {
      const std::string name = "arch_" + std::to_string(f + 1);
      SCOPED_TRACE(name);
      const sqtest::DataStart a = sqtest::data_start((dir / name).string());
      ASSERT_TRUE(a.ok);
      ASSERT_EQ(a.first, f * ring);
      expect_archive_records(name, a.first, tl, size_t(ring / tl), start);
    }
  }
}

// One decimation on every port type, with host decimation on and off, at
// DEC 1, 4, 10 and -4: the module port, the test ramp, the internal,
// external, stream and link ports take no decimation in their set-up, so
// the card moves their own samples, at the ring's rate, and the host
// decimates them (keeping every DEC-th ring element, or averaging blocks
// of 4), or with host decimation off nothing does and the output is the
// ring whole; a tuner port decimates on the card (its ring holds the
// tuner's output at the ring's rate) and refuses host decimation. The rate
// is derived from the ring's step of 1 us (no SRATE). Two passes of a ring
// of 32768 4-byte elements, whose element n of the run holds n: output
// element j holds ring element j x block (an average of block j's ring
// elements), the header's step is 1 us times the block, the card took the
// ring at 1 us an element (the run's span on its clock), the epoch is the
// card's time of ring element 0 and every record's start time (XSTA) that
// of its first output element, the output elements before it times the
// block at 1 us. (Before, the card paced the internal, external, stream
// and link ports at the rate over the decimation and the host decimated
// them again, while the stamps took their ring elements at 1 us: at DEC 4
// the card's clock put 4 us on each ring element; and without host
// decimation the test ramp was given DEC times the ring's rate and the card
// filled its ring DEC times too fast.)
TEST_P(SourcequbTcInput, EveryPortTypeIsDecimatedOnce) {
  constexpr int kRing = 32768, kTl = 4096, kPasses = 2;
  const std::string rec = (dir / "rec.tmp").string();
  std::ofstream(dir / "cfg" / "qorhw.tbl", std::ios::app) << "QUBE DEVNO=0,IOM=TEST,PORT=EXTERNAL1\n"
                                                             "QUBL DEVNO=0,IOM=TEST,PORT=LINK1\n";
  make_input(kRing, "SL", kInputPeriod);
  ASSERT_EQ(qorfw_allow_folder(dir.c_str()), 1);
  struct Case {
    const char* device;
    const char* host; // the switch that sets host decimation on or off
    bool tuner;
  };
  const Case ports[] = {{"QUBM", "/HOST=1", false},       {"QUBA", "/HOST=1", false}, {"QUBI", "/HOST=1", false},
                        {"QUBE", "/HOST=1", false},       {"QUBS", "/HOST=1", false}, {"QUBL", "/HOST=1", false},
                        {"QUBT", "/HOST=1", true},        {"QUBM", "/HOST=0", false}, {"QUBA", "/HOST=0", false},
                        {"QUBA", "/SKIPONCARD=1", false}, {"QUBI", "/HOST=0", false}, {"QUBE", "/HOST=0", false},
                        {"QUBS", "/HOST=0", false},       {"QUBL", "/HOST=0", false}, {"QUBT", "/HOST=0", true}};
  // A series-5 card's main FPGA gets a single-channel TFDD tuner core in
  // core windows 1 and 2 (200 MHz, decimations 4 to 4096), as a card
  // described with +TFDD has; the other cards have no tuner to run.
  std::shared_ptr<qor::sim::TunerCores> cores;
  if (series5()) {
    qor::sim::TunerCoreDesc core;
    core.clock_mhz = 200;
    core.o = 1;
    core.mdw = 12;
    for (const uint32_t window : {0x10000000u, 0x20000000u}) qor::sim::fit_card_tuner_core(*c.card, window, core);
    cores = qor::sim::fit_card_tuner_cores(*c.card, {0x10000000u, 0x20000000u}, 1);
  }
  for (const auto& k : ports) {
    const bool host = std::string(k.host) == "/HOST=1";
    if (k.tuner && !host && !cores) continue;
    for (const char* dec : {"1", "4", "10", "-4"}) {
      SCOPED_TRACE(std::string(k.device) + " " + k.host + " DEC " + dec);
      b.card.sim.virtual_clock().set_wall(noon_of(64));
      const std::vector<std::string> sw{"/POLL=0.001",
                                        "/TL=" + std::to_string(kTl),
                                        "/REPLAY=-" + std::to_string(kPasses),
                                        "/TCPP=2",
                                        "/TC=SDD",
                                        "/TCOFF=0",
                                        "/PACKET=" + rec,
                                        "/PKTMODE=1",
                                        "/DMAC=DMACR",
                                        k.host};
      if (k.tuner && host) {
        std::string said;
        EXPECT_EQ(run_said(k.device, dec, sw, said), "Host TUNER mode not supported yet");
        continue;
      }
      const int ch = run_clean(k.device, dec, sw);
      ASSERT_GE(ch, 1);
      const int d = std::atoi(dec);
      const int block = host ? std::abs(d) : 1;
      const double start = start_of_year_seconds(ch);
      const auto t0 = c.card->dma_engine().started_at(ch);
      ASSERT_TRUE(t0.has_value());
      const double samples = double(kPasses) * kRing;
      const double span = (double(b.card.sim.virtual_clock().time_us()) - double(*t0)) * 1e-6;
      EXPECT_GE(span, samples * kInputPeriod - 1e-6);
      EXPECT_LT(span, 1.5 * samples * kInputPeriod);
      CPHEADER out;
      ASSERT_EQ(m_init(&out, (dir / "out.tmp").c_str(), "", ""), 1);
      ASSERT_EQ(m_open(&out, 0x100), 1);
      EXPECT_NEAR(out.x_step, block * kInputPeriod, 1e-15);
      EXPECT_NEAR(out.epoch_whole - start + out.epoch_fraction, 0.0, 1e-7);
      m_close(&out);
      const auto data = output_as<uint32_t>();
      ASSERT_EQ(data.size(), size_t(d < 0 && host ? samples / block : std::ceil(samples / block)));
      for (size_t j = 0; j < data.size(); ++j) {
        // An average of ring elements j x 4 .. j x 4 + 3 lies between them.
        const uint32_t first = uint32_t(j * size_t(block));
        const bool ok = d < 0 && host ? data[j] >= first && data[j] <= first + 3 : data[j] == first;
        ASSERT_TRUE(ok) << "output " << j << " holds " << data[j];
      }
      sqtest::RecordFile r;
      ASSERT_TRUE(r.load(rec));
      ASSERT_EQ(r.records(), size_t(samples / kTl));
      double before = 0; // output elements ahead of the record
      for (size_t n = 0; n < r.records(); ++n) {
        const double want = start + before * block * kInputPeriod, got = r.get<double>(n, "XSTA");
        // The first record off ends the case; the next case is still run.
        EXPECT_NEAR(got, want, 1e-7) << "record " << n;
        if (std::fabs(got - want) > 1e-7) break;
        before += r.get<int32_t>(n, "ELEM");
      }
    }
  }
}

// A ring that the card laps many times between two looks: 8000 4-byte
// elements at 1 MHz, 8 ms a pass, read four times (REPLAY -4) from the
// module port in transfers of 1000 with SDN stamps and packet records of
// mode 1. Element n of the card's run holds n, so the output says which
// pass each block came from: each pass read is one of the card's, whole.
// The passes the card ran that the host did not read are counted and said ("Falling behind one RAM buffer" or "Fell
// behind n RAM buffers"), and every record's start time (XSTA) and the
// output's epoch are the card's time of their first sample: the channel's
// start plus the element's own value at 1 us each. (Before, a type-9 card
// counted a pass only when its place read below the last one: the laps
// between two looks went uncounted, nothing was said, the first pass read
// was half of one pass of the card and half of the one before, and the
// epoch and every record were early by the passes missed, 48 ms for six.
// On every card, a first look that found the card passes on gave them up
// one a transfer, so that the epoch and the first pass's records were early
// by those passes.)
TEST_P(SourcequbTcInput, LapsBetweenLooksAreCountedAndStampedTrue) {
  constexpr int kShort = 8000, kTl = 1000, kPasses = 4;
  const std::string rec = (dir / "rec.tmp").string();
  make_input(kShort, "SL", kInputPeriod);
  b.card.sim.virtual_clock().set_wall(noon_of(64));
  c.card->time_code().set_serial_timing(Timing::Sdn);
  std::string said;
  ASSERT_EQ(run_said("QUBM", "1",
                     {"/SRATE=1e6", "/TL=" + std::to_string(kTl), "/REPLAY=-" + std::to_string(kPasses), "/TC=SDN",
                      "/TCOFF=0", "/PACKET=" + rec, "/PKTMODE=1", "/DMAC=DMACR"},
                     said),
            "")
      << said;
  EXPECT_EQ(said.find("Bad TC"), std::string::npos) << said;
  EXPECT_NE(said.find(" behind "), std::string::npos) << said;
  const int ch = int(result("DMACR"));
  ASSERT_GE(ch, 1);
  const double start = start_of_year_seconds(ch);
  const auto out = output_as<uint32_t>();
  ASSERT_EQ(out.size(), size_t(kPasses * kShort));
  // The first element was written after the card had lapped the ring; each
  // pass the host read is one pass of the card, whole.
  ASSERT_GE(out[0], uint32_t(kShort));
  for (size_t j = 0; j < out.size(); ++j) {
    const size_t first = j / kShort * kShort;
    ASSERT_EQ(out[j], out[first] + uint32_t(j - first)) << "element " << j;
    ASSERT_EQ(out[first] % kShort, 0u) << "element " << j;
  }
  double fraction = -1;
  const double whole = epoch(&fraction);
  EXPECT_NEAR(whole - start + fraction, out[0] * kInputPeriod, 1e-6) << out[0];
  sqtest::RecordFile r;
  ASSERT_TRUE(r.load(rec));
  ASSERT_EQ(r.records(), size_t(kPasses * kShort / kTl));
  size_t at = 0; // output element of the record's first
  for (size_t n = 0; n < r.records(); ++n) {
    ASSERT_EQ(r.get<int32_t>(n, "ELEM"), kTl) << n;
    ASSERT_LT(at, out.size());
    const double want = start + out[at] * kInputPeriod, got = r.get<double>(n, "XSTA");
    EXPECT_NEAR(got, want, 1e-6) << "record " << n << " element " << out[at];
    at += size_t(kTl);
  }
}

// Passes given up under host decimation, on a ring the block does not
// divide: 8192 4-byte elements at 1 MHz (element n of the card's run holds
// n), read four times (REPLAY -4) in transfers of 1024 with SDN stamps
// checked every 4 transfers and packet records of mode 1. The card laps
// the ring before the first look, and the passes it ran are given up and
// said. Host decimation runs on across the passes, so output element j
// holds ring element F + j x block, F the first ring element read (a
// multiple of the ring); the output's epoch is the card's time of F and
// every record's start time (XSTA) that of its first element: the
// channel's start plus the element's ring sample at 1 us. A pass given up
// is 8192 ring samples: at DEC 10 not the output's 820 elements of 10 (8200
// samples), at DEC 7 not 1171 of 7 (8197). Averaging blocks of 4 (which
// divide the ring) and the ring read whole (DEC 1) stamp the same way, an
// average with its block's first sample. (Before, the epoch and every
// record came late by the passes given up times the output's rounded-up
// count times the block less the ring: 8 us a pass at DEC 10, 5 us at DEC
// 7.)
TEST_P(SourcequbTcInput, PassesGivenUpUnderHostDecimationStampTheFirstSampleRead) {
  constexpr int kRing = 8192, kTl = 1024, kPasses = 4;
  const std::string rec = (dir / "rec.tmp").string();
  const struct {
    const char* device;
    const char* dec;
    int block;
    bool mean; // averaging: element j is the mean of its block
  } cases[] = {{"QUBM", "10", 10, false},
               {"QUBM", "7", 7, false},
               {"QUBA", "10", 10, false},
               {"QUBM", "-4", 4, true},
               {"QUBM", "1", 1, false}};
  make_input(kRing, "SL", kInputPeriod);
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.device) + " DEC " + k.dec);
    b.card.sim.virtual_clock().set_wall(noon_of(64));
    c.card->time_code().set_serial_timing(Timing::Sdn);
    std::string said;
    ASSERT_EQ(run_said(k.device, k.dec,
                       {"/SRATE=1e6", "/TL=" + std::to_string(kTl), "/REPLAY=-" + std::to_string(kPasses), "/TC=SDN",
                        "/TCOFF=0", "/TCPP=4", "/PACKET=" + rec, "/PKTMODE=1", "/DMAC=DMACR"},
                       said),
              "")
        << said;
    EXPECT_EQ(said.find("Bad TC"), std::string::npos) << said;
    EXPECT_NE(said.find(" behind "), std::string::npos) << said;
    const int ch = int(result("DMACR"));
    ASSERT_GE(ch, 1);
    const double start = start_of_year_seconds(ch);
    const auto out = output_as<uint32_t>();
    ASSERT_FALSE(out.empty());
    // The first sample read: a pass's first, after at least one given up.
    const uint32_t first = out[0] - (k.mean ? out[0] % kRing : 0);
    ASSERT_GE(first, uint32_t(kRing));
    ASSERT_EQ(first % kRing, 0u);
    ASSERT_EQ(out.size(), size_t(k.mean ? kPasses * kRing / k.block : (kPasses * kRing + k.block - 1) / k.block));
    for (size_t j = 0; j < out.size(); ++j) {
      const uint32_t at = first + uint32_t(j * size_t(k.block));
      ASSERT_TRUE(k.mean ? out[j] >= at && out[j] <= at + 3 : out[j] == at) << "output " << j << " holds " << out[j];
    }
    double fraction = -1;
    const double whole = epoch(&fraction);
    EXPECT_NEAR(whole - start + fraction, first * kInputPeriod, 1e-7) << first;
    sqtest::RecordFile r;
    ASSERT_TRUE(r.load(rec));
    ASSERT_EQ(r.records(), size_t(kPasses * kRing / kTl));
    double before = 0; // output elements ahead of the record
    for (size_t n = 0; n < r.records(); ++n) {
      const double want = start + (first + before * k.block) * kInputPeriod, got = r.get<double>(n, "XSTA");
      // The first record off ends the case; the next case is still run.
      EXPECT_NEAR(got, want, 1e-7) << "record " << n;
      if (std::fabs(got - want) > 1e-7) break;
      before += r.get<int32_t>(n, "ELEM");
    }
  }
}

// A live archive in numbered files (ARCHSF=1, APACKET named) of the run
// above, whose card laps its ring of 8192 4-byte elements before the first
// look (element n of the card's run holds n): the passes given up are said,
// and each archive file holds the ring from the sample it begins at, F (its
// first word), so its epoch is the card's time of ring sample F (the
// channel's start plus F at 1 us) and its record n's block time, TCWS +
// TCFS - TCO x the archive's period (the ring's, 1 us), that of ring sample
// F + n x ARCHTL; with host decimation (DEC 10, averaging at DEC -4) and
// without it (DEC 1, DEC 10 with HOST 0). (Before, every file's epoch came
// early by the passes given up: 32.768 ms after four.)
TEST_P(SourcequbTcInput, ArchiveAfterPassesGivenUpStampsItsFirstRingSample) {
  constexpr int kRing = 8192, kTl = 1024, kPasses = 4;
  const struct {
    const char* device;
    const char* dec;
    const char* host;
  } cases[] = {{"QUBM", "1", "/HOST=1"},
               {"QUBM", "10", "/HOST=1"},
               {"QUBA", "10", "/HOST=1"},
               {"QUBM", "-4", "/HOST=1"},
               {"QUBM", "10", "/HOST=0"}};
  make_input(kRing, "SL", kInputPeriod);
  ASSERT_EQ(qorfw_allow_folder(dir.c_str()), 1);
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.device) + " DEC " + k.dec + " " + k.host);
    std::error_code ec;
    for (int f = 1; f <= kPasses + 1; ++f) {
      std::filesystem::remove(dir / ("arch_" + std::to_string(f)), ec);
      std::filesystem::remove(dir / ("arch_" + std::to_string(f) + ".pkt"), ec);
    }
    b.card.sim.virtual_clock().set_wall(noon_of(64));
    c.card->time_code().set_serial_timing(Timing::Sdn);
    std::string said;
    ASSERT_EQ(run_said(k.device, k.dec,
                       {"/SRATE=1e6", "/TL=" + std::to_string(kTl), "/REPLAY=-" + std::to_string(kPasses), "/TC=SDN",
                        "/TCOFF=0", "/TCPP=4", "/DMAC=DMACR", k.host, "/ARCHSF=1", "/ARCH=" + (dir / "arch(").string(),
                        "/APACKET=.pkt", "/ARCHTL=" + std::to_string(kTl)},
                       said),
              "")
        << said;
    EXPECT_EQ(said.find("Bad TC"), std::string::npos) << said;
    EXPECT_NE(said.find(" behind "), std::string::npos) << said;
    const int ch = int(result("DMACR"));
    ASSERT_GE(ch, 1);
    const double start = start_of_year_seconds(ch);
    for (int f = 1; f < kPasses; ++f) {
      const std::string name = "arch_" + std::to_string(f);
      SCOPED_TRACE(name);
      const sqtest::DataStart a = sqtest::data_start((dir / name).string());
      ASSERT_TRUE(a.ok);
      // A pass's first ring sample, after at least one pass given up.
      ASSERT_GE(a.first, kRing);
      ASSERT_EQ(a.first % kRing, 0);
      EXPECT_NEAR(a.whole - start + a.fraction, a.first * kInputPeriod, 1e-7) << a.first;
      expect_archive_records(name, a.first, kTl, size_t(kRing / kTl), start);
    }
  }
}

// A pass count whose channels stop at every pass end and start again
// (REPLAY -3 with AUTORS -1, or -3, which sets the ports up again too):
// the output's epoch is the time of its first sample, the first pass's
// sample 0, and so the first record's start time (XSTA), with SDN stamps
// from the card's own input and with the host clock (CPU, whose stamps are
// late by less than one of the card's transfers), on the module port, a
// ring of 65536 4-byte elements of 1 us in transfers of 1024 with packet
// records of mode 1. By the card's clock that start came after the run
// began and at least two passes (2 x 65.536 ms) before the last start;
// with AUTORS 0 the channels start once and the epoch is that start. (Before,
// every start stamped the epoch again: it was the last pass's start, 0.15
// s after the first record's.)
TEST_P(SourcequbTcInput, EpochOfAPassCountThatStartsEveryPassIsTheFirstSample) {
  constexpr int kTl = 1024, kPasses = 3;
  constexpr uint32_t kHxferWord = 24;
  const std::string rec = (dir / "rec.tmp").string();
  make_input(kRingElements, "SL", kInputPeriod);
  const struct {
    const char* mode;
    const char* autors;
  } cases[] = {{"SDN", "/AUTORS=-1"}, {"SDN", "/AUTORS=-3"}, {"SDN", "/AUTORS=0"},
               {"CPU", "/AUTORS=-1"}, {"CPU", "/AUTORS=-3"}, {"CPU", "/AUTORS=0"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.mode) + " " + k.autors);
    const bool cpu = std::string(k.mode) == "CPU";
    const bool once = std::string(k.autors) == "/AUTORS=0";
    qor::os::VirtualClock& clock = b.card.sim.virtual_clock();
    clock.set_wall(noon_of(64));
    c.card->time_code().set_serial_timing(Timing::Sdn);
    const double before = clock.wall() - kInputYear;
    std::vector<std::string> sw{"/SRATE=1e6",
                                "/TL=" + std::to_string(kTl),
                                "/REPLAY=-" + std::to_string(kPasses),
                                k.autors,
                                std::string("/TC=") + k.mode,
                                "/PACKET=" + rec,
                                "/PKTMODE=1",
                                "/DMAC=DMACR"};
    if (!cpu) sw.push_back("/TCOFF=0");
    std::string said;
    ASSERT_EQ(run_said("QUBM", "1", sw, said), "") << said;
    EXPECT_EQ(said.find("Bad TC"), std::string::npos) << said;
    const int ch = int(result("DMACR"));
    ASSERT_GE(ch, 1);
    // The host clock's code is in 1950-epoch seconds.
    const double year = cpu ? kInputYear + 631152000.0 : 0, last = start_of_year_seconds(ch);
    // A stamp's allowance: the host clock's reading is late by less than
    // one of the card's transfers (Hxfer host units of 2-byte samples).
    const double hunit = series5() ? 64 : 4;
    const double transfer = c.card->mem(uint32_t(dmastkloc(c.handle.get(), ch)) + kHxferWord) * hunit / 2;
    const double within = cpu ? (transfer + 10) * kInputPeriod : 1e-7;
    double fraction = -1;
    const double whole = epoch(&fraction);
    const double at = whole - year + fraction;
    sqtest::RecordFile r;
    ASSERT_TRUE(r.load(rec));
    ASSERT_EQ(r.records(), size_t(kPasses * kRingElements / kTl));
    EXPECT_NEAR(at, r.get<double>(0, "XSTA") - year, within) << std::fixed << at;
    if (once) {
      EXPECT_GE(at, last - 1e-6);
      EXPECT_NEAR(at, last, within);
    } else {
      EXPECT_GT(at, before);
      EXPECT_LT(at, last - (kPasses - 1) * kRingElements * kInputPeriod + within) << std::fixed << last - at;
    }
  }
}

// Card type 12 (TOVK3) stamps a channel without a time code (ZTC, STC) from
// the start time its Start recorded: a whole 1950-epoch time, not seconds
// of year. With the default offset (no TCOFF) a one-pass run of 65536
// 2-byte elements at 1 MHz, stamped in packet records of 1024, has the
// epoch of its first sample, 2045's start in 1950 seconds (2997993600)
// plus the card's time of the channel's start on day 64, to a microsecond,
// and every record's start time (XSTA) is that of its first element, 1 us
// an element on; SDN, whose code is seconds of year, takes the year's
// start and stamps the same. (Before, ZTC and STC took the year's start on
// top of the start time: 5995987200 s, the year 2140.)
class SourcequbTcStartTime : public SourcequbTcInput {};

TEST_P(SourcequbTcStartTime, DefaultOffsetTakesNoYearStartForAWholeTime) {
  constexpr int kTl = 1024;
  const std::string rec = (dir / "rec.tmp").string();
  const double year = kInputYear + 631152000.0;
  for (const char* mode : {"ZTC", "STC", "SDN"}) {
    SCOPED_TRACE(mode);
    b.card.sim.virtual_clock().set_wall(noon_of(64));
    c.card->time_code().set_serial_timing(Timing::Sdn);
    std::string said;
    ASSERT_EQ(run_said("QUBA", "1",
                       {"/SRATE=1e6", "/TL=" + std::to_string(kTl), "/REPLAY=-1", std::string("/TC=") + mode,
                        "/PACKET=" + rec, "/PKTMODE=1", "/DMAC=DMACR"},
                       said),
              "")
        << said;
    EXPECT_EQ(said.find("Bad TC"), std::string::npos) << said;
    const int ch = int(result("DMACR"));
    ASSERT_GE(ch, 1);
    const double start = start_of_year_seconds(ch);
    ASSERT_GT(start, 63 * 86400.0 + 43200.25);
    ASSERT_LT(start, 63 * 86400.0 + 43201.0);
    const auto out = output_as<uint16_t>();
    ASSERT_EQ(out.size(), size_t(kRingElements));
    double fraction = -1;
    const double whole = epoch(&fraction);
    EXPECT_EQ(whole - year, std::floor(start)) << std::fixed << whole;
    EXPECT_NEAR(whole - year + fraction, start, 1e-6) << std::fixed << whole << " " << fraction;
    sqtest::RecordFile r;
    ASSERT_TRUE(r.load(rec));
    ASSERT_EQ(r.records(), size_t(kRingElements / kTl));
    for (size_t n = 0; n < r.records(); ++n) {
      const double got = r.get<double>(n, "XSTA") - year;
      EXPECT_NEAR(got, start + double(n * kTl) * kInputPeriod, 1e-6) << std::fixed << "record " << n;
      if (std::fabs(got - start - double(n * kTl) * kInputPeriod) > 1e-6) break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, SourcequbTcInput, testing::Values(3, 4, 5, 9),
                         [](const testing::TestParamInfo<int>& i) { return "type" + std::to_string(i.param); });
INSTANTIATE_TEST_SUITE_P(Cards, SourcequbTcStartTime, testing::Values(12),
                         [](const testing::TestParamInfo<int>& i) { return "type" + std::to_string(i.param); });

} // namespace
