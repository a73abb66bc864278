// sourcequb's time-code tracking on a simulated card whose time-code source
// the test scripts capture by capture, in virtual time. The captures are
// SDDS codes: the card's count is the capture's sample (the channel's count
// starts at 0), the code the seconds of the year and their fraction.
#include <algorithm>
#include <fstream>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/sim/timecode.h"
#include "sourcequb_records.h"
#include "sourcequb_update_support.h"

namespace {

using qor::sim::TcCapture;
using qor::sim::TcSource;
using qor::test::Capture;
using sqtest::count_of;

constexpr double kDay = 86400;

TcCapture code(int day, int second, double fraction, uint32_t sample, uint32_t status = 3) {
  TcCapture c;
  c.format = TcCapture::Sdds;
  c.day = day;
  c.second = second;
  c.fraction = fraction;
  c.tcount = sample;
  c.status = status;
  return c;
}

// An SDDS code of `at` seconds of day 1 captured at the card's sample
// count `sample`.
TcCapture code_at(double at, uint32_t sample, uint32_t status) {
  const double whole = std::floor(at);
  return code(1, int(whole), at - whole, sample, status);
}

class SourcequbTc : public sqtest::SourcequbTalk {
protected:
  void SetUp() override {
    SourcequbTalk::SetUp();
    // 65536 2-byte elements of 1 us: one pass is 64 transfers of 1024.
    make_input(65536, "SI", 1e-6);
    src = std::make_unique<TcSource>(*c.card);
    ASSERT_TRUE(src->fitted());
  }
  // The captures from now on answer from the table, in order (its last row
  // from then on).
  void script(std::vector<TcCapture> rows) {
    const int base = src->captures();
    src->script([rows, base](int n, TcCapture& c) { c = rows[size_t(std::min<int>(n - base, int(rows.size()) - 1))]; });
  }
  std::vector<std::string> sw(std::vector<std::string> more, const char* srate = "/SRATE=1e6") {
    std::vector<std::string> s{srate, "/POLL=0.001", "/TL=1024"};
    s.insert(s.end(), more.begin(), more.end());
    return s;
  }
  std::string run_said(std::vector<std::string> more, std::string* said, const char* out = nullptr) {
    Capture text;
    auto a = args("QUBA", "1", "0", sw(std::move(more)));
    if (out) a[2] = out;
    const std::string e = run(sqtest::kPlugin, a);
    *said = text.text();
    return e;
  }
  // A run on QUBA to its end (see run_to_end).
  bool run_bounded(std::vector<std::string> more, std::string* error, std::string* said,
                   const char* srate = "/SRATE=1e6") {
    return run_to_end(args("QUBA", "1", "0", sw(std::move(more), srate)), error, said);
  }
  double epoch(double* fraction) {
    CPHEADER out;
    if (m_init(&out, (dir / "out.tmp").c_str(), "", "") != 1 || m_open(&out, 0x100) != 1) return -1;
    *fraction = out.epoch_fraction;
    return out.epoch_whole;
  }
  std::unique_ptr<TcSource> src;
};

// Without a time-code mode the card is never asked, the output has no
// epoch, and the records' time fields stay 0 while TCO falls by ELEM (1024,
// skip factor 1) per transfer.
TEST_F(SourcequbTc, AbsentWritesNoEpochAndChecksNothing) {
  std::string said;
  const std::string rec = (dir / "rec.tmp").string();
  ASSERT_EQ(run_said({"/PACKET=" + rec}, &said), "") << said;
  EXPECT_EQ(src->captures(), 0);
  double fraction = -1;
  EXPECT_EQ(epoch(&fraction), 0);
  EXPECT_EQ(fraction, 0);
  sqtest::RecordFile r;
  ASSERT_TRUE(r.load(rec));
  ASSERT_EQ(r.records(), 64u);
  for (size_t k : {size_t(0), size_t(1), size_t(63)}) {
    EXPECT_EQ(r.get<int8_t>(k, "TCS "), 0) << k;
    EXPECT_EQ(r.get<double>(k, "TCWS"), 0) << k;
    EXPECT_EQ(r.get<double>(k, "TCFS"), 0) << k;
    EXPECT_EQ(r.get<double>(k, "TCO "), -1024.0 * double(k)) << k;
  }
}

// TCPS (checks per second) gives TCPP when TCPP is absent: max(1,
// int(1 / (TCPS x 1 us x 1 atom x 1024 elements x 1) + 0.5)): TCPS 250 is
// int(4.41) = 4 transfers, TCPS 125 int(8.31) = 8; a given TCPP wins. A pass
// of 64 transfers then asks the card once for the epoch and once per check.
TEST_F(SourcequbTc, ChecksPerSecond) {
  struct Case {
    std::vector<std::string> sw;
    int captures;
  } cases[] = {
      {{"/TCPS=250"}, 1 + 64 / 4},
      {{"/TCPS=125"}, 1 + 64 / 8},
      {{"/TCPS=250", "/TCPP=8"}, 1 + 64 / 8},
  };
  for (const auto& k : cases) {
    const int before = src->captures();
    script({code(1, 100, 0.5, 250000)});
    auto more = k.sw;
    more.insert(more.end(), {"/TC=SDD", "/TCOFF=1000", "/TCTOLR=0"});
    std::string said;
    ASSERT_EQ(run_said(more, &said), "") << said;
    EXPECT_EQ(src->captures() - before, k.captures) << k.sw[0] << "\n" << said;
  }
}

// The epoch is the time of sample 0: the code at sample 250000 says
// 100.5 s, so sample 0 was 0.25 s earlier (1 us samples); TCOFF 1000 adds.
// The first check records, the second (at transfer 4) estimates the period
// (1 s over 500000 samples: 2 us), the third measures against it (no slip),
// the fourth (1 s over 1000000 samples) slips by -1 s. With TCTOLR 0 no slip
// is reported.
TEST_F(SourcequbTc, FirstChecksRecordThenEstimateThenMeasure) {
  struct Case {
    const char* tolr;
    size_t slips;
  } cases[] = {{"/TCTOLR=0.001", 1}, {"/TCTOLR=0", 0}};
  for (const auto& k : cases) {
    const int before = src->captures();
    script({code(1, 100, 0.5, 250000),    // the epoch
            code(1, 100, 0.5, 250000),    // check 1, transfer 0
            code(1, 101, 0.5, 750000),    // check 2, transfer 4: 1 s / 500000
            code(1, 102, 0.5, 1250000),   // check 3, transfer 8: as estimated
            code(1, 103, 0.5, 2250000),   // check 4, transfer 12: 1 s / 1000000
            code(1, 103, 0.5, 2250000)}); // nothing moves from here on
    std::string said;
    ASSERT_EQ(run_said({"/TC=SDD", "/TCOFF=1000", "/TCPP=4", k.tolr, "/TCSTAT=TCSTATR"}, &said), "") << said;
    EXPECT_EQ(src->captures() - before, 1 + 16) << k.tolr;
    double fraction = -1;
    EXPECT_EQ(epoch(&fraction), 1100) << k.tolr;
    EXPECT_NEAR(fraction, 0.25, 1e-9) << k.tolr;
    EXPECT_EQ(count_of(said, "Time code slip="), k.slips) << k.tolr << said;
    if (k.slips) {
      EXPECT_NE(said.find("Time code slip=-1.000000 > tolr=0.001000 cnt=12 dmac="), std::string::npos) << said;
    }
    double v = 0;
    ASSERT_EQ(m_rfind("TCSTATR", nullptr, 0, &v), 'D');
    EXPECT_NEAR(v, 1103.5, 1e-6) << k.tolr;
    EXPECT_EQ(said.find("Bad TC"), std::string::npos) << said;
  }
}

// AUTORS 1: a slip restarts the run. The fourth check slips (as above); the
// restart stops the channels at transfer 12, and the run goes on
// (Continuous) with the epoch and a first check, which only records.
TEST_F(SourcequbTc, SlipRestartsWithAutors) {
  script({code(1, 100, 0.5, 250000), code(1, 100, 0.5, 250000), code(1, 101, 0.5, 750000), code(1, 102, 0.5, 1250000),
          code(1, 103, 0.5, 2250000), code(1, 103, 0.5, 2250000)});
  auto text = std::make_unique<Capture>();
  const int id =
      start(sqtest::kPlugin,
            args("QUBA", "1", "0", sw({"/TC=SDD", "/TCOFF=0", "/TCPP=4", "/TCTOLR=0.001", "/AUTORS=1", "/REPLAY=2"})));
  ASSERT_GT(id, 0);
  // After the restart: the epoch and the first check, captures 5 and 6.
  // The transfer after the restart must be in the file before the break:
  // 6145 words past a header of at most 4 KiB.
  EXPECT_TRUE(until(id, [&] {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(dir / "out.tmp", ec);
    return src->captures() >= 7 && !ec && bytes >= 4096 + 6145 * 4;
  }));
  qorfw_set_break(id, 1);
  EXPECT_EQ(finish(id), "");
  const std::string said = text->text();
  text.reset();
  EXPECT_EQ(count_of(said, "Time code slip="), 1u) << said;
  // Transfers 0-11 (6144 ramp words) were moved before the restart; the
  // card's ramp begins again with the restarted channels.
  const auto w = output_as<uint32_t>();
  ASSERT_GT(w.size(), 6144u);
  EXPECT_EQ(w[6143], 6143u);
  EXPECT_EQ(w[6144], 0u);
}

// A year-relative code that rolls over: 10 s before the year's end, then
// whole seconds 12. The offset grows by the year (365 or 366 days) and the
// elapsed time is 22 s: over 11000000 samples a 2 us estimate, which the
// next 11 s over 5500000 samples meet; the one after (11 s over 11000000)
// slips by -11 s.
TEST_F(SourcequbTc, YearRollOver) {
  struct Case {
    int days;
  } cases[] = {{365}, {366}};
  for (const auto& k : cases) {
    script({code(k.days, 86390, 0, 1000), code(k.days, 86390, 0, 1000), code(1, 12, 0, 11001000),
            code(1, 23, 0, 16501000), code(1, 34, 0, 27501000), code(1, 34, 0, 27501000)});
    std::string said;
    ASSERT_EQ(run_said({"/TC=SDD", "/TCOFF=0", "/TCPP=4", "/TCTOLR=0.5", "/TCSTAT=TCSTATR"}, &said), "") << said;
    EXPECT_EQ(count_of(said, "Time code slip="), 1u) << k.days << said;
    EXPECT_NE(said.find("Time code slip=-11.000000 > tolr=0.500000 cnt=12 dmac="), std::string::npos) << said;
    double v = 0;
    ASSERT_EQ(m_rfind("TCSTATR", nullptr, 0, &v), 'D');
    EXPECT_NEAR(v, k.days * kDay + 34, 1e-6) << k.days;
  }
}

// A pipe output gets no epoch (the card is asked only by the checks: at
// transfers 0, 16, 32 and 48), a file output one more capture for it.
TEST_F(SourcequbTc, PipeOutputGetsNoEpochButChecks) {
  script({code(1, 100, 0, 1000)});
  const std::string fifo = (dir / "out.pipe").string();
  // The reader opens the pipe first (blocking until the plug-in opens it for
  // writing) and reads it to its end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    char buf[65536];
    while (::read(fd, buf, sizeof buf) > 0) {}
    ::close(fd);
  });
  std::string said;
  const std::string out = "pipe:" + fifo;
  const std::string e = run_said({"/TC=SDD", "/TCOFF=0", "/TCPP=16"}, &said, out.c_str());
  // A run that never opened the pipe leaves the reader waiting: a writer
  // that comes and goes releases it.
  const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (w >= 0) ::close(w);
  reader.join();
  ASSERT_EQ(e, "") << said;
  EXPECT_EQ(src->captures(), 4);
  EXPECT_EQ(said.find("Bad TC"), std::string::npos) << said;

  ASSERT_EQ(run_said({"/TC=SDD", "/TCOFF=0", "/TCPP=16"}, &said), "") << said;
  EXPECT_EQ(src->captures(), 4 + 5);
}

// A ring the card reads once (REPLAY -1 starts the channel for one pass)
// in less time than the channel's start takes (64 or 128 KiB at 100 MHz):
// the pass has ended before the first transfer looks, and the write index
// is back at the ring start.
// The finished pass ends the first transfer's wait (there is no time-out
// with AUTORS 0), the epoch is that pass's (the code at sample 250000 says
// 100.5 s, so sample 0 was 0.25 s earlier; TCOFF 1000 adds) and the run
// ends with the pass moved: the ramp from 0.
TEST_F(SourcequbTc, OnePassEndedBeforeTheFirstLook) {
  struct Case {
    int elements; // 2-byte elements (of 1 us in the file; the card runs at 100 MHz)
  } cases[] = {{32768}, {65536}};
  for (const auto& k : cases) {
    make_input(k.elements, "SI", 1e-6);
    script({code(1, 100, 0.5, 250000)});
    std::string error, said;
    ASSERT_TRUE(run_bounded({"/TC=SDD", "/TCOFF=1000", "/REPLAY=-1"}, &error, &said, "/SRATE=1e8"))
        << k.elements << "\n"
        << said.substr(0, 2000);
    EXPECT_EQ(error, "") << said;
    const auto w = output_as<uint32_t>();
    ASSERT_EQ(w.size(), size_t(k.elements / 2)) << k.elements;
    for (size_t i = 0; i < w.size(); ++i)
      ASSERT_EQ(w[i], uint32_t(i)) << k.elements << " word " << i;
    double fraction = -1;
    EXPECT_EQ(epoch(&fraction), 1100) << k.elements;
    EXPECT_NEAR(fraction, 0.25, 1e-9) << k.elements;
    EXPECT_EQ(said.find("Bad TC"), std::string::npos) << said;
  }
}

// A card that moves its whole ring in one transfer (BLOCK = the ring's
// 131072 bytes) keeps its write index at the ring start while it runs on,
// pass after pass: the first pass ending (its pass count above 0) ends the
// first transfer's wait, though the channel still runs. At 1 MHz a pass of
// 65536 two-byte elements takes 65.536 ms: the epoch's capture comes after
// the first pass and before the second ends, not after the 5 s TIMEOUT of
// AUTORS 1, and the host does not fall behind. (Waiting for a stopped
// channel alone, the capture came 5 s late, after 11 passes lost.)
TEST_F(SourcequbTc, FirstPassDoneEndsTheFirstLookOfARunningChannel) {
  std::ofstream(dir / "cfg" / "qorhw.tbl", std::ios::app) << "QUBB DEVNO=0,IOM=TEST,BLOCK=131072\n";
  constexpr uint64_t kPassUs = 65536;
  auto& clock = b.card.sim.virtual_clock();
  std::vector<uint64_t> at; // card time of every capture
  src->script([&](int, TcCapture& k) {
    k = code(1, 100, 0.5, 250000);
    at.push_back(clock.time_us());
  });
  Capture text;
  const int id = start(sqtest::kPlugin, args("QUBB", "1", "0",
                                             {"/SRATE=1e6", "/POLL=0.001", "/TL=1024", "/TC=SDD", "/TCOFF=1000",
                                              "/REPLAY=2", "/MAXOUT=262144", "/AUTORS=1", "/TIMEOUT=5"}));
  ASSERT_GT(id, 0);
  const bool ended = until(id, [&] { return qorfw_ended(id) == 1; });
  if (!ended) qorfw_set_break(id, 1);
  const std::string error = finish(id);
  const std::string said = text.text();
  ASSERT_TRUE(ended) << said.substr(0, 2000);
  EXPECT_EQ(error, "") << said;
  EXPECT_EQ(said.find("Fell behind"), std::string::npos) << said;
  const auto t0 = c.card->dma_engine().started_at(1);
  ASSERT_TRUE(t0.has_value());
  ASSERT_FALSE(at.empty());
  EXPECT_GE(at[0], *t0 + kPassUs);
  EXPECT_LT(at[0], *t0 + 2 * kPassUs);
  double fraction = -1;
  EXPECT_EQ(epoch(&fraction), 1100);
  EXPECT_NEAR(fraction, 0.25, 1e-9);
}

// A ReStart during a pass count keeps the count, whatever AUTORS is: the
// first two checks find no capture (status -1), and with AUTORS 1 or more
// each restarts the run before a transfer is moved. The passes asked for
// are then read whole and the run ends: REPLAY -1 one pass of 65536
// elements, REPLAY -2 two. (Before, the restart left the run in Continuous,
// or with AUTORS 5 in state 5, Spin, and it read on until MAXOUT, four
// passes, or never ended.)
TEST_F(SourcequbTc, RestartKeepsThePassCount) {
  struct Case {
    const char* replay;
    const char* autors;
    size_t passes;
  } cases[] = {{"/REPLAY=-1", "/AUTORS=1", 1}, {"/REPLAY=-2", "/AUTORS=1", 2}, {"/REPLAY=-1", "/AUTORS=2", 1},
               {"/REPLAY=-1", "/AUTORS=5", 1}};
  for (const auto& k : cases) {
    const int base = src->captures();
    // Each capture of the epoch and of the first check is asked until the
    // card gives up on it: the first six captures find none.
    src->script([base](int n, TcCapture& c) { c = code(1, 100, 0.5, 250000, n - base < 6 ? 0 : 3); });
    std::string error, said;
    const std::string what = std::string(k.replay) + " " + k.autors;
    ASSERT_TRUE(run_bounded({"/TC=SDD", "/TCOFF=1000", k.replay, k.autors, "/MAXOUT=262144"}, &error, &said))
        << what << "\n"
        << said.substr(0, 2000);
    EXPECT_EQ(error, "") << what << "\n" << said.substr(0, 2000);
    EXPECT_GE(count_of(said, "*** Bad TC status=-1. See QUB HELP TC.\n"), 1u) << what << "\n" << said.substr(0, 2000);
    const auto w = output_as<uint32_t>();
    ASSERT_EQ(w.size(), k.passes * 32768) << what << "\n" << said.substr(0, 2000);
    for (size_t i = 0; i < w.size(); ++i)
      ASSERT_EQ(w[i], uint32_t(i)) << what << " word " << i;
  }
}

// A pass count whose time code goes bad for good after its first pass:
// the first pass asks five good captures (the epoch and the checks at
// transfers 0, 16, 32 and 48) and is read whole; the second pass's first
// check (transfer 64) finds no capture (status -1) and restarts the run,
// as does every start after it. Restarts in a row with no pass read end
// the run once they have gone on for the bound, the longer of 10 s and
// TIMEOUT, from the first of them, with a message that says how many, how
// long, the bound and WAIT; the output keeps the first pass, and the
// status, the same at every restart, is said once. The run ends in seconds
// of card time: within the bound and the last restart (AUTORS 2 shuts
// down for 0.6 s and WAIT pauses before each start). (Before, the bound
// was ten restarts, half a second of card time with AUTORS 1, too short
// for a source that locks once a second.)
TEST_F(SourcequbTc, PassCountEndsWhenRestartsReadNoPassForTheBound) {
  const struct {
    const char* autors;
    const char* more; // a further switch ("" none)
    double bound;     // seconds
    const char* wait; // as said
    double restart;   // card seconds a restart takes at most
  } cases[] = {{"/AUTORS=1", "", 10, "0", 0.1},           {"/AUTORS=2", "", 10, "0", 0.7},
               {"/AUTORS=1", "/TIMEOUT=12", 12, "0", 0.1}, {"/AUTORS=2", "/TIMEOUT=12", 12, "0", 0.7},
               {"/AUTORS=1", "/WAIT=0.5", 10, "0.5", 0.6}};
  for (const auto& k : cases) {
    const std::string what = std::string(k.autors) + " " + k.more;
    SCOPED_TRACE(what);
    const int base = src->captures();
    src->script([base](int n, TcCapture& c) { c = code(1, 100, 0.5, 250000, n - base < 5 ? 3 : 0); });
    std::vector<std::string> more{"/TC=SDD", "/TCOFF=1000", "/TCPP=16", "/REPLAY=-2", k.autors};
    if (*k.more) more.push_back(k.more);
    const uint64_t from = b.card.sim.virtual_clock().time_us();
    std::string error, said;
    ASSERT_TRUE(run_bounded(more, &error, &said)) << said.substr(0, 2000);
    const double took = double(b.card.sim.virtual_clock().time_us() - from) * 1e-6;
    // "N restarts in a row read no pass in T s (bound B s: ...)".
    int restarts = 0;
    double in = 0;
    ASSERT_EQ(std::sscanf(error.c_str(), "%d restarts in a row read no pass in %lf s", &restarts, &in), 2) << error;
    char bound[32];
    std::snprintf(bound, sizeof bound, "%g", k.bound);
    EXPECT_EQ(error.substr(error.find(" s (")), std::string(" s (bound ") + bound +
                                                   " s: the longer of 10 s and TIMEOUT; WAIT " + k.wait +
                                                   " s between restarts): the run ends with the data written so far")
        << error;
    EXPECT_GE(in, k.bound);
    EXPECT_LT(in, k.bound + k.restart) << error;
    EXPECT_GE(restarts, int(k.bound / k.restart)) << error;
    EXPECT_GE(took, k.bound);
    EXPECT_LT(took, k.bound + 2) << error;
    EXPECT_EQ(count_of(said, "*** Bad TC status="), 1u) << said.substr(0, 2000);
    EXPECT_EQ(count_of(said, "*** Bad TC status=-1. See QUB HELP TC.\n"), 1u);
    const auto w = output_as<uint32_t>();
    ASSERT_EQ(w.size(), 32768u);
    for (size_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], uint32_t(i)) << "word " << i;
  }
}

// A pass count (REPLAY -2, AUTORS 1) whose time code needs time to lock
// after each start: the card has no capture (status 0) for its first 80 or
// 200 captures, up to two seconds of restarts. The restarts go on until
// the code locks, and both passes are then read whole, one after the other
// (the channels run on between them). (Before, ten restarts, 0.49 s of
// card time, ended the run with no data.)
TEST_F(SourcequbTc, PassCountWaitsForACodeThatLocksLate) {
  for (const int absent : {80, 200}) {
    SCOPED_TRACE(std::to_string(absent) + " captures without a code");
    const int base = src->captures();
    src->script([base, absent](int n, TcCapture& c) { c = code(1, 100, 0.5, 250000, n - base < absent ? 0 : 3); });
    std::string error, said;
    ASSERT_TRUE(run_bounded({"/TC=SDD", "/TCOFF=1000", "/TCPP=16", "/REPLAY=-2", "/AUTORS=1"}, &error, &said))
        << said.substr(0, 2000);
    EXPECT_EQ(error, "") << said.substr(0, 2000);
    EXPECT_EQ(count_of(said, "*** Bad TC status=-1. See QUB HELP TC.\n"), 1u) << said.substr(0, 2000);
    const auto w = output_as<uint32_t>();
    ASSERT_EQ(w.size(), 2u * 32768u);
    for (size_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], uint32_t(i)) << "word " << i;
  }
}

// A pass count whose passes are longer than the bound (65536 samples at
// 4 kHz: 16.4 s, a check every 16 transfers of 1024 samples, 4.1 s), REPLAY
// -3 and AUTORS 1, with two time-code faults one pass apart; the code
// follows the card's clock (its sample count at 4 kHz) between them. The
// first fault, at 20.5 s of card time, is the check at the second pass's
// 16th transfer; the second is the first check at or after `again`.
// - No capture (status 0) for 1 s, restarts every 0.3 s
//   until the code decodes at 21.7 s, then no capture from 33.6 s: the check at 33.7 s,
//   the restarted channels' 48th transfer: the code decoded between the
//   faults, and the channels ran 12 s without a restart.
// - No capture for 3 s, then at 31 s (the 32nd transfer of channels that
//   ran 8 s): the code decoded between the faults.
// - A code 1 s ahead at 20.5 s and at 32 s (TCTOLR 0.01: a slip, a restart
//   each), the restarted channels' 48th transfer: every check read a good
//   status, and the channels ran 12 s without a restart.
// Each run reads its three passes and ends well: the first pass and the
// second's 16 transfers before the first fault, the restarted channels'
// transfers before the second, then two passes whole (the card's ramp
// begins again at each start). (Before, the row of restarts that began at
// the first fault ran on to the second, 11 to 13 s later: "5 restarts in a
// row read no pass in 13.2 s", and the run ended there.)
TEST_F(SourcequbTc, PassCountGoesOnAfterTheCodeRecovers) {
  const struct {
    const char* what;
    bool slip;        // the faults are a code 1 s ahead, else no capture
    double first_for; // seconds of the first fault (no capture)
    double again;     // card seconds of the second fault
    uint32_t before;  // transfers the restarted channels read before it
  } cases[] = {{"decoded, ran past the bound", false, 1, 33.6, 48},
               {"decoded, ran 8 s", false, 3, 31, 32},
               {"slips, ran past the bound", true, 0, 32, 48}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto& clock = b.card.sim.virtual_clock();
    const uint64_t from = clock.time_us();
    // The card time of the second fault's first capture, once asked.
    auto second = std::make_shared<double>(-1);
    const bool slip = k.slip;
    const double first_for = k.first_for, again = k.again;
    src->script([&clock, from, second, slip, first_for, again](int, TcCapture& c) {
      const double t = double(clock.time_us() - from) * 1e-6;
      if (t >= again && *second < 0) *second = t;
      const bool first = t >= 20.5 && (slip ? t < 20.6 : t < 20.5 + first_for);
      const bool fault = first || (*second >= 0 && t < *second + 0.1);
      const double code = t + (slip && fault ? 1 : 0);
      c = code_at(code, uint32_t(t * 4000), slip || !fault ? 3 : 0);
    });
    std::vector<std::string> more{"/TC=SDD", "/TCOFF=1000", "/TCPP=16", "/REPLAY=-3", "/AUTORS=1"};
    if (k.slip) more.push_back("/TCTOLR=0.01");
    std::string error, said;
    ASSERT_TRUE(run_bounded(more, &error, &said, "/SRATE=4000")) << said.substr(0, 2000);
    EXPECT_EQ(error, "") << said.substr(0, 2000);
    EXPECT_GE(*second, again);
    EXPECT_EQ(count_of(said, k.slip ? "Time code slip=" : "*** Bad TC status=-1. See QUB HELP TC.\n"), 2u)
        << said.substr(0, 2000);
    std::vector<uint32_t> want;
    for (uint32_t v = 0; v < 32768 + 16 * 512; ++v) want.push_back(v);
    for (uint32_t v = 0; v < k.before * 512; ++v) want.push_back(v);
    for (uint32_t v = 0; v < 2 * 32768; ++v) want.push_back(v);
    const auto w = output_as<uint32_t>();
    ASSERT_EQ(w.size(), want.size());
    for (size_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], want[i]) << "word " << i;
  }
}

// A pass count whose code decodes at every check but stands still (the
// same time at every capture while the card's count runs on): each start's
// third check, at its 32nd transfer, slips by the 16 ms of samples (16,384
// of 1 us) since the 16th (TCTOLR 1 ms, AUTORS 1). The checks before it
// read a good status, no bad one: restarts in a row go on until the bound
// (10 s) ends the run, each after 32 transfers (33 ms), far short of it.
TEST_F(SourcequbTc, PassCountEndsWhenTheCodeSlipsAtEveryStart) {
  auto& clock = b.card.sim.virtual_clock();
  src->script([&clock](int, TcCapture& c) { c = code(1, 100, 0.5, uint32_t(clock.time_us())); });
  std::string error, said;
  ASSERT_TRUE(
      run_bounded({"/TC=SDD", "/TCOFF=1000", "/TCPP=16", "/TCTOLR=0.001", "/REPLAY=-2", "/AUTORS=1"}, &error, &said))
      << said.substr(0, 2000);
  EXPECT_NE(error.find(" restarts in a row read no pass in "), std::string::npos) << error;
  EXPECT_NE(error.find(" s (bound 10 s: "), std::string::npos) << error;
  EXPECT_GE(count_of(said, "Time code slip="), 2u) << said.substr(0, 2000);
  EXPECT_EQ(said.find("Bad TC status"), std::string::npos) << said.substr(0, 2000);
}

// A pass broken off by a restart writes what the card had moved of it, and
// the pass read after the restart is the card's new run: REPLAY -2, AUTORS
// 1, a check every 16 transfers, the second pass's check at its 32nd
// transfer finding no code (its capture and both retries). The output holds the first
// pass (ramp 0 to 32,767), the 32 transfers of the second pass read before
// the check (32,768 to 49,151: the card runs on from one pass into the
// next) and the pass after the restart whole, whose ramp starts at 0 again
// since the card's ramp counts from the channel's start: a restarted pass
// reads as a jump back to 0 in the ramp, not as data the card did not move.
TEST_F(SourcequbTc, RestartedPassWritesWhatTheCardMoved) {
  const int base = src->captures();
  src->script([base](int n, TcCapture& c) { c = code(1, 100, 0.5, 250000, n - base >= 7 && n - base < 10 ? 0 : 3); });
  std::string error, said;
  ASSERT_TRUE(run_bounded({"/TC=SDD", "/TCOFF=1000", "/TCPP=16", "/REPLAY=-2", "/AUTORS=1"}, &error, &said))
      << said.substr(0, 2000);
  EXPECT_EQ(error, "") << said.substr(0, 2000);
  EXPECT_EQ(count_of(said, "*** Bad TC status=-1. See QUB HELP TC.\n"), 1u) << said.substr(0, 2000);
  std::vector<uint32_t> want;
  for (uint32_t v = 0; v < 49152; ++v) want.push_back(v);
  for (uint32_t v = 0; v < 32768; ++v) want.push_back(v);
  const auto w = output_as<uint32_t>();
  ASSERT_EQ(w.size(), want.size());
  for (size_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], want[i]) << "word " << i;
}

// Modes whose code the card library does not decode (QOR, VRT, FILE: status
// -2) give no time of their own: the output's epoch is TCOFF (and a
// fraction of 0), as for a code of zero time; every check reports the
// status (at transfers 0, 16, 32 and 48).
TEST_F(SourcequbTc, UndecodedModeEpochIsTheOffset) {
  for (const char* mode : {"QOR", "VRT", "FILE"}) {
    std::string said;
    ASSERT_EQ(run_said({std::string("/TC=") + mode, "/TCOFF=1000", "/TCPP=16"}, &said), "") << mode << "\n" << said;
    EXPECT_EQ(count_of(said, "*** Bad TC status=-2. See QUB HELP TC.\n"), 4u) << mode << "\n" << said;
    EXPECT_EQ(output().size(), 131072u) << mode;
    double fraction = -1;
    EXPECT_EQ(epoch(&fraction), 1000) << mode;
    EXPECT_EQ(fraction, 0) << mode;
  }
}

// Bad status without AUTORS: printed at every check, the run goes on and
// moves the whole pass.
TEST_F(SourcequbTc, BadStatusWithoutAutors) {
  script({code(1, 100, 0, 1000, 0)});
  std::string said;
  ASSERT_EQ(run_said({"/TC=SDD", "/TCOFF=0", "/TCPP=16", "/TCSTAT=TCSTATR"}, &said), "") << said;
  EXPECT_EQ(count_of(said, "*** Bad TC status=-1. See QUB HELP TC.\n"), 4u) << said;
  EXPECT_EQ(output().size(), 131072u);
  double v = 0;
  ASSERT_EQ(m_rfind("TCSTATR", nullptr, 0, &v), 'D');
  EXPECT_EQ(v, -1);
}

// AUTORS 1: every bad status restarts the run (nothing is moved), and a
// continuous run goes on restarting; a status that stays bad through
// restart after restart is said once, and each new status once. (Before,
// the restart's stopping pass end forgot the status, and the line came
// again at every restart: thousands a second.)
TEST_F(SourcequbTc, AutorsRestartsOnEveryBadStatus) {
  std::atomic<int> phase{0};
  src->script([&](int, TcCapture& c) {
    c = code(1, 100, 0, 1000, 0); // no capture: status -1
    if (phase.load() == 1) {
      // A serial code whose Barker code is spoiled: status -4.
      c.status = 3;
      c.format = TcCapture::Serial;
      c.no_barker = true;
    }
  });
  std::unique_ptr<Capture> text = std::make_unique<Capture>();
  const int id = start(sqtest::kPlugin, args("QUBA", "1", "0", sw({"/TC=SDN4", "/TCOFF=0", "/AUTORS=1", "/REPLAY=2"})));
  ASSERT_GT(id, 0);
  // Each bad capture is asked three times; a restart asks twice (the epoch,
  // then the check): 60 captures are ten restarts.
  EXPECT_TRUE(until(id, [&] { return src->captures() >= 60; }));
  phase = 1;
  const int from = src->captures();
  EXPECT_TRUE(until(id, [&] { return src->captures() >= from + 60; }));
  EXPECT_EQ(qorfw_ended(id), 0);
  qorfw_set_break(id, 1);
  EXPECT_EQ(finish(id), "");
  const std::string said = text->text();
  text.reset();
  EXPECT_EQ(count_of(said, "*** Bad TC status=-1. See QUB HELP TC.\n"), 1u) << said;
  EXPECT_EQ(count_of(said, "*** Bad TC status=-4. See QUB HELP TC.\n"), 1u) << said;
  EXPECT_EQ(count_of(said, "*** Bad TC status="), 2u) << said;
  EXPECT_LT(said.find("status=-1."), said.find("status=-4.")) << said;
  EXPECT_TRUE(output().empty());
}

// The TC message after one pass of 65536 elements (the run idles with the
// channels stopped, the start position the pass's output). The code at
// sample 250000 says 100.5 s (TCOFF 1000, 1 us samples); no packet
// records, so the last check's TCO stays the capture's output sample.
// DEC 1:
//   u = -3: the capture itself: 1100 + 0.5, status 1, u -3.
//   u = -2: 250000 x 1 us + 0.5 = 0.75: 1100 + 0.75, u the start position.
//   u = -1: the output position 65536, sample 0 of the run: 1100 + 0.25.
//   u = 66536: sample 1000: 100.5 - 249000 us: 1100 + 0.251.
// DEC -4, averages of 4 samples (4 us each; the card counts input
// samples): the pass is 16384 averages, the capture is at average 62500.
//   u = -2: 62500 x 4 us + 0.5 = 0.75: 1100 + 0.75, u 16384.
//   u = -1: average 0 of the run, input sample 0: 1100 + 0.25.
//   u = 16634: average 250, input sample 1000: 1100 + 0.251.
// DEC 4 on the test ramp and on a module port (QUBM), every fourth kept:
// the card moves the ring's samples and counts its capture in them, so the
// answers are those of DEC -4 (on the module port the documented factor,
// the decimation, takes the output sample to the ring's, and the time
// code's scale is not applied again).
// (Before, with averaging the input sample of the capture was taken as an
// average: -2 gave 1100 + 1.5, -1 and 16634 a second early.)
TEST_F(SourcequbTc, MessageAnswers) {
  struct Case {
    double u;
    double reply_u, whole, fraction;
  };
  const std::vector<Case> kept = {
      {-3, -3, 1100, 0.5}, {-2, 16384, 1100, 0.75}, {-1, 16384, 1100, 0.25}, {16634, 16634, 1100, 0.251}};
  const struct {
    const char* device;
    const char* dec;
    std::vector<Case> cases;
  } runs[] = {
      {"QUBA",
       "1",
       {{-3, -3, 1100, 0.5}, {-2, 65536, 1100, 0.75}, {-1, 65536, 1100, 0.25}, {66536, 66536, 1100, 0.251}}},
      {"QUBA", "-4", kept},
      {"QUBA", "4", kept},
      {"QUBM", "4", kept},
  };
  std::ofstream(dir / "cfg" / "qorhw.tbl", std::ios::app) << "QUBM DEVNO=0,IOM=TEST,PORT=MODULE1\n";
  for (const auto& run : runs) {
    SCOPED_TRACE(std::string(run.device) + " DEC " + run.dec);
    script({code(1, 100, 0.5, 250000)});
    const int id = begin(run.device, {"/TC=SDD", "/TCOFF=1000", "/REPLAY=0"}, run.dec);
    ASSERT_GT(id, 0);
    put(id, "Replay Mode", 1);
    ASSERT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") == 1 && widget(id, "Replay Mode") == 0; }));
    for (const auto& k : run.cases) {
      ASSERT_EQ(send(id, "TC", 0, {k.u}), 1);
      const sqtest::Reply r = receive(id);
      ASSERT_EQ(r.name, "=TC") << k.u;
      EXPECT_EQ(r.info, 1) << k.u;
      ASSERT_EQ(r.count, 3) << k.u;
      ASSERT_EQ(r.values.size(), 3u) << k.u;
      EXPECT_EQ(r.values[0], k.reply_u) << k.u;
      EXPECT_EQ(r.values[1], k.whole) << k.u;
      EXPECT_NEAR(r.values[2], k.fraction, 1e-9) << k.u;
    }
    EXPECT_EQ(end(id), "");
  }
}

// The TC message's answers from a capture (u = -3) and for a sample (u =
// -1, sample 0 of the idle run's next start, and that start's position
// + 1000, its sample 1000) take the capture's year as the checks do. A code without a year that
// rolled over since the last check: the pass's checks read day 365 at
// second 86399.5 (TCOFF 1000), then the card captures day 1 at 0.5 s at
// sample 250000 (1 us samples), so the year has 365 days: 1000 + 365 x
// 86400 = 31537000, + 0.5, + 0.25 and + 0.251. A year the first check has not settled: with
// the default offset, an idle run opened at 00:00:00.25 on 1 January 2045
// asked before any start, the capture being the old year's day 366 at
// second 86400 + 0.011 (an IRIG-B frame of the first second): 2045's start
// (2044 has 366 days), + 0.011, + 0.011 - 0.25 (0.239 s before it) and
// 0.238 s before it. (Before, each took the offset as it stood: the first
// a year early, the second 366 days late.)
TEST_F(SourcequbTc, MessageAnswersTakeTheCapturesYear) {
  constexpr double kYear2045 = 2366841600.0 + 631152000.0; // 2045's start in 1950 seconds
  const struct {
    const char* what;
    bool play;     // one pass read before the message
    TcCapture before, after;
    std::vector<std::string> sw;
    double whole; // the capture's whole seconds as answered
    double fraction;
    double start; // the output position of the next start's sample 0
  } cases[] = {
      {"roll-over", true, code(365, 86399, 0.5, 250000), code(1, 0, 0.5, 250000), {"/TCOFF=1000"}, 31537000, 0.5,
       65536},
      {"year pending", false, code(366, 86400, 0.011, 250000), code(366, 86400, 0.011, 250000), {}, kYear2045, 0.011,
       0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    b.card.sim.virtual_clock().set_wall(2366841600.25);
    script({k.before});
    auto sw = k.sw;
    sw.insert(sw.end(), {"/TC=SDD", "/TCPP=8", "/REPLAY=0"});
    const int id = begin("QUBA", sw);
    ASSERT_GT(id, 0);
    if (k.play) {
      put(id, "Replay Mode", 1);
      ASSERT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") == 1 && widget(id, "Replay Mode") == 0; }));
    }
    script({k.after});
    const struct {
      double u, whole, fraction;
    } asks[] = {{-3, k.whole, k.fraction}, {-1, k.whole, k.fraction - 0.25}, {k.start + 1000, k.whole, k.fraction - 0.249}};
    std::vector<sqtest::Reply> replies;
    for (const auto& a : asks) {
      if (send(id, "TC", 0, {a.u}) != 1) break;
      replies.push_back(receive(id));
    }
    // (Checked once the run ended: its output is captured until then.)
    EXPECT_EQ(end(id), "");
    ASSERT_EQ(replies.size(), std::size(asks));
    for (size_t n = 0; n < replies.size(); ++n) {
      SCOPED_TRACE(asks[n].u);
      const sqtest::Reply& r = replies[n];
      ASSERT_EQ(r.name, "=TC");
      EXPECT_GE(r.info, 1);
      ASSERT_EQ(r.values.size(), 3u);
      // Whole and fraction as one time (a negative fraction borrows a second).
      EXPECT_NEAR(r.values[1] - asks[n].whole + r.values[2] - asks[n].fraction, 0.0, 1e-6)
          << std::fixed << r.values[1] << " " << r.values[2];
    }
  }
}

// The TC message with the host clock (CPU) after Play One has read its
// pass and stopped the channel: the card library gives no host-clock
// reading of a channel that no longer runs, and the output's positions now
// count from the next start, which no reading of the stopped channel
// stamps: every answer is the bad status, -1, with no time (TCOFF's 0 s).
// (The last reading of the stopped run, taken for the next start's
// positions, would stamp them a pass early: 65.5 ms.)
TEST_F(SourcequbTc, MessageAfterTheChannelStoppedHasNoHostClockReading) {
  const int id = begin("QUBA", {"/TC=CPU", "/TCPP=8", "/REPLAY=0"});
  ASSERT_GT(id, 0);
  put(id, "Replay Mode", 1);
  ASSERT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") == 1 && widget(id, "Replay Mode") == 0; }));
  for (const double u : {-3.0, -1.0, 0.0, 32768.0}) {
    SCOPED_TRACE(u);
    ASSERT_EQ(send(id, "TC", 0, {u}), 1);
    const sqtest::Reply r = receive(id);
    ASSERT_EQ(r.name, "=TC");
    EXPECT_EQ(r.info, -1);
    ASSERT_EQ(r.values.size(), 3u);
    EXPECT_EQ(r.values[1], 0);
    EXPECT_EQ(r.values[2], 0);
  }
  EXPECT_EQ(end(id), "");
}

// The TC message for the output position (u = -1) of a run that has given
// up passes, on a ring the host block does not divide: 8192 4-byte
// elements of 1 us (element n of the card's run holds n) on the test ramp,
// read pass after pass at DEC 10 (every tenth kept), the code at ring
// sample 250000 saying 100.5 s (TCOFF 1000). The card laps the ring before
// the first look; host decimation runs on across the passes, so the
// position u (the output element the next transfer begins with) is ring
// sample out[u - 1] + 10 when no pass was given up between it and the
// element before, else out[u]: the answer is 1100.5 s + (that sample -
// 250000) us. (Before, a pass given up counted the output's 820 elements
// of 10 ring samples, 8200, and the answer came 8 us late a pass.)
TEST_F(SourcequbTc, MessageForThePositionAfterPassesGivenUpUnderHostDecimation) {
  constexpr int kRing = 8192, kBlock = 10;
  make_input(kRing, "SL", 1e-6);
  script({code(1, 100, 0.5, 250000)});
  // Polled at the default 25 ms, in which the card runs three passes.
  quiet = std::make_unique<Capture>();
  const int id = start(sqtest::kPlugin,
                       args("QUBA", "10", "0", {"/SRATE=1e6", "/TL=1024", "/TC=SDD", "/TCOFF=1000", "/REPLAY=2"}));
  ASSERT_GT(id, 0);
  qorfw_wait_sync(id);
  ASSERT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= 3; }));
  ASSERT_EQ(send(id, "TC", 0, {-1}), 1);
  const sqtest::Reply r = receive(id);
  EXPECT_EQ(end(id), "");
  ASSERT_EQ(r.name, "=TC");
  EXPECT_EQ(r.info, 1);
  ASSERT_EQ(r.values.size(), 3u);
  const auto out = output_as<uint32_t>();
  ASSERT_FALSE(out.empty());
  // The first pass read began after at least one given up.
  ASSERT_GE(out[0], uint32_t(kRing)) << said;
  const auto u = size_t(r.values[0]);
  ASSERT_GE(u, 1u);
  ASSERT_LT(u, out.size());
  const double answer = r.values[1] - 1000 + r.values[2];
  const double next = 100.5 + (double(out[u - 1]) + kBlock - 250000) * 1e-6,
               read = 100.5 + (double(out[u]) - 250000) * 1e-6;
  EXPECT_TRUE(std::fabs(answer - next) < 1e-7 || std::fabs(answer - read) < 1e-7)
      << std::fixed << answer << " u " << u << " out " << out[u - 1] << " " << out[u];
}

// The TC message with the host clock (CPU) for samples asked after a
// one-pass channel ended, before the run has read its pass and stopped it:
// the card library gives no host-clock reading of a channel the card no
// longer runs, and the answer is estimated from the last reading taken
// while it ran (a check every 8 transfers), at the output's period. The
// output is a pipe that holds less than the pass and that the test reads
// only once it has asked, so the run cannot end its pass before it
// answers; once the run has written half the pipe, the card's clock moves
// 200 ms on, past the pass's 65.5 ms. Sample u was taken u us after the
// card's start: each answer is that time, late by less than one of the
// card's transfers (1024 samples; the reading's place is the card's last
// transfer before it) and never early. (Taken as the reading's own time,
// every sample asked would get the time of the reading's sample: tens of
// milliseconds off.)
TEST_F(SourcequbTc, MessageAfterTheChannelEndedEstimatesFromTheLastReading) {
  const std::string fifo = (dir / "out.pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Opened first, without waiting for a writer, so that the plug-in's open
  // finds its reader; read only once the questions are asked.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  ASSERT_LT(capacity, 65536 * 2); // less than the pass's output
  auto a = args("QUBA", "1", "0", sw({"/TC=CPU", "/TCOFF=0", "/TCPP=8", "/REPLAY=-1"}));
  a[2] = "pipe:" + fifo;
  quiet = std::make_unique<Capture>();
  const int id = start(sqtest::kPlugin, a);
  ASSERT_GT(id, 0);
  qorfw_wait_sync(id);
  // Half the pipe written: the run has read a quarter of the pass, its
  // first checks done while the channel ran.
  int held = 0;
  const bool running = until(id, [&] { return ::ioctl(fd, FIONREAD, &held) == 0 && held >= capacity / 2; });
  auto& clock = b.card.sim.virtual_clock();
  const double us[] = {0, 30000, 65535};
  if (running) {
    clock.sleep_us(200000);
    for (const double u : us) EXPECT_EQ(send(id, "TC", 0, {u}), 1);
  }
  // The rest of the pass through the pipe, to its end.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::thread reader([fd] {
    char buf[65536];
    while (::read(fd, buf, sizeof buf) > 0) {}
  });
  std::vector<sqtest::Reply> replies;
  if (running)
    for (size_t n = 0; n < std::size(us); ++n) replies.push_back(receive(id));
  const std::string e = end(id);
  reader.join();
  ::close(fd);
  ASSERT_TRUE(running) << "the pipe holds " << held << " of " << capacity << " bytes\n" << said;
  EXPECT_EQ(e, "") << said;
  // The card's start in 1950-epoch seconds: the wall clock at card time 0
  // (whole microseconds) and the start's card time.
  const auto t0 = c.card->dma_engine().started_at(1);
  ASSERT_TRUE(t0);
  const int64_t at_us = std::llround((clock.wall() - double(clock.time_us()) * 1e-6) * 1e6) + int64_t(*t0);
  const double whole = double(at_us / 1000000) + 631152000.0, fraction = double(at_us % 1000000) * 1e-6;
  ASSERT_EQ(replies.size(), std::size(us));
  for (size_t n = 0; n < replies.size(); ++n) {
    SCOPED_TRACE(us[n]);
    const sqtest::Reply& r = replies[n];
    ASSERT_EQ(r.name, "=TC") << said;
    EXPECT_EQ(r.info, 1);
    ASSERT_EQ(r.values.size(), 3u);
    EXPECT_EQ(r.values[0], us[n]);
    const double late = (r.values[1] - whole) + (r.values[2] - fraction) - us[n] * 1e-6;
    EXPECT_GE(late, -1e-6) << std::fixed << r.values[1] << " " << r.values[2] << " start " << whole + fraction;
    EXPECT_LT(late, 1024e-6 + 10e-6) << std::fixed << r.values[1] << " " << r.values[2] << " start "
                                     << whole + fraction;
  }
}

// The TC message's answer from the last check (u = -2) without packet
// records, after one pass with a check every 8 transfers: the last check
// is at the pass's 57th transfer (transfers 0, 8, ..., 56), its TCO the
// capture's output sample less the output samples the 56 transfers before
// it made, and the answer TCWS + TCO x the output's period + TCFS. The
// code at ring sample 250000 says 100.5 s (TCOFF 1000, ring samples of 1
// us). At DEC 1 a transfer makes 1024 output samples of 1 us: (250000 -
// 57344) x 1 us + 0.5 = 0.692656. At DEC 4 (every fourth kept) and -4
// (averages of 4) it makes 256 of 4 us, the capture at output sample
// 62500: (62500 - 14336) x 4 us + 0.5, the same. (Before a transfer
// counted the outputs it made only when it wrote a record: without records
// each counted the TL's 1024, and under host decimation the answer was
// (62500 - 57344) x 4 us + 0.5 = 0.520624.)
TEST_F(SourcequbTc, MessageFromTheLastCheckCountsTheOutputSamples) {
  for (const char* dec : {"1", "4", "-4"}) {
    SCOPED_TRACE(std::string("DEC ") + dec);
    script({code(1, 100, 0.5, 250000)});
    const int id = begin("QUBA", {"/TC=SDD", "/TCOFF=1000", "/TCPP=8", "/REPLAY=0"}, dec);
    ASSERT_GT(id, 0);
    put(id, "Replay Mode", 1);
    ASSERT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") == 1 && widget(id, "Replay Mode") == 0; }));
    ASSERT_EQ(send(id, "TC", 0, {-2}), 1);
    const sqtest::Reply r = receive(id);
    EXPECT_EQ(end(id), "");
    ASSERT_EQ(r.name, "=TC");
    EXPECT_EQ(r.info, 1);
    ASSERT_EQ(r.values.size(), 3u);
    EXPECT_EQ(r.values[1], 1100);
    EXPECT_NEAR(r.values[2], 0.692656, 1e-9);
  }
}

// A live archive (ARCHIVE message, start 0, length -1) on 4-byte elements of
// 1 us, element n of the card's run holding n, so the archive's first
// element f is the ring sample it starts at. The code at ring sample 250000
// says 100.5 s (TCOFF 1000); the archive counts ring samples whatever the
// host decimation (1, every fourth kept, averages of 4), so the reply is
// 250000 - f, 1100, 0.5 and the archive's epoch 1100.5 s + (f - 250000) us.
// (Before, at DEC 4 the card library's count of kept samples, 62500, was
// taken as ring samples in the reply and the epoch, and at DEC -4 the ring
// samples from the capture were taken at 4 us each.)
TEST_F(SourcequbTc, LiveArchiveCountsRingSamples) {
  make_input(65536, "SL", 1e-6);
  ASSERT_EQ(qorfw_allow_folder(dir.c_str()), 1);
  for (const char* dec : {"1", "4", "-4"}) {
    SCOPED_TRACE(std::string("DEC ") + dec);
    const std::filesystem::path file = dir / (std::string("live") + dec + ".tmp");
    script({code(1, 100, 0.5, 250000)});
    const int id = begin("QUBA", {"/TC=SDD", "/TCOFF=1000", "/REPLAY=2"}, dec);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= 1; }));
    ASSERT_LT(file.string().size(), 80u);
    ASSERT_EQ(archive(id, file.string(), 0, -1), 1);
    const sqtest::Reply r = receive(id);
    const int from = widget(id, "Curr Cycle");
    EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= from + 1; }));
    ASSERT_EQ(send(id, "ARCHDONE", 0, {}), 1);
    EXPECT_EQ(receive(id).name, "ARCHDONE");
    EXPECT_EQ(end(id), "");
    ASSERT_EQ(r.name, "=ARCHIVE");
    EXPECT_EQ(r.info, 1);
    ASSERT_EQ(r.values.size(), 3u);
    const sqtest::DataStart a = sqtest::data_start(file.string());
    ASSERT_TRUE(a.ok);
    const int32_t first = a.first;
    const double whole = a.whole, fraction = a.fraction;
    ASSERT_GE(first, 0);
    EXPECT_EQ(r.values[0], 250000.0 - first);
    EXPECT_EQ(r.values[1], 1100);
    EXPECT_NEAR(r.values[2], 0.5, 1e-9);
    EXPECT_NEAR(whole - 1100 + fraction, 0.5 + (first - 250000) * 1e-6, 1e-9) << "first " << first;
  }
}

} // namespace
