// sourcequb on a simulated card in virtual time: channels, data movement
// from the ring into the output, and the replay states. The first run on a
// test's card boots it from the made-up firmware.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hw/blocks.h"
#include "qorfw.h"
#include "sq_fixture.h"

namespace {

using qor::test::Capture;
namespace fs = std::filesystem;

class SourcequbRun : public sqtest::SourcequbFixture {
protected:
  // A 1 MHz card polled every millisecond: two 1024-element transfers per
  // poll at most.
  std::vector<std::string> slow(std::vector<std::string> more = {}) {
    std::vector<std::string> s{"/SRATE=1e6", "/POLL=0.001", "/TL=1024"};
    s.insert(s.end(), more.begin(), more.end());
    return s;
  }
  std::string run_quiet(const char* device, const char* dec, const char* freq, std::vector<std::string> sw,
                        std::string* said = nullptr) {
    Capture out;
    const std::string e = run(sqtest::kPlugin, args(device, dec, freq, sw));
    if (said) *said = out.text();
    return e;
  }
  // Continuous passes over a ring of 32768 elements (64 KiB, 2 MB/s by
  // SRATE, POLL 100 ms) up to MAXOUT of five rings, losses counted in
  // LOSTR; the output's 32-bit words.
  std::vector<uint32_t> small_ring_run(std::string* said) {
    make_input(32768);
    EXPECT_EQ(run_quiet("QUBA", "1", "0",
                        {"/SRATE=1e6", "/POLL=0.1", "/TL=1024", "/REPLAY=2", "/MAXOUT=163840", "/LOST=LOSTR"}, said),
              "");
    return output_as<uint32_t>();
  }
};

// One pass (REPLAY absent, no continuous run): the ring's ramp, whole, in
// the output; the run's boot on the card handle started the card again.
TEST_F(SourcequbRun, OnePassOfTheRamp) {
  ASSERT_EQ(run_quiet("QUBA", "0", "0", slow()), "");
  double count = 0;
  output(&count);
  EXPECT_EQ(count, 65536);
  const auto w = output_as<uint32_t>();
  ASSERT_EQ(w.size(), 32768u);
  for (uint32_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], i) << "word " << i;
  EXPECT_EQ(boots(), 2);
}

// On a port handle of the booted card the boot (flags 0) only sets the
// port up again; REBOOT boots with flags 4096, which boots the card from a
// port handle too.
TEST_F(SourcequbRun, RebootBootsWithFlags4096) {
  ASSERT_EQ(run_quiet("QUBI", "1", "0", slow({"/MAXOUT=10"})), "");
  EXPECT_EQ(boots(), 1);
  ASSERT_EQ(run_quiet("QUBI", "1", "0", slow({"/REBOOT", "/MAXOUT=10"})), "");
  EXPECT_EQ(boots(), 2);
}

// MAXOUT 1000 with TL 512: 512 and 488 elements, then Abort.
TEST_F(SourcequbRun, MaxoutEndsTheRun) {
  const int id = start(sqtest::kPlugin,
                       args("QUBA", "1", "0", {"/SRATE=1e6", "/POLL=0.001", "/TL=512", "/MAXOUT=1000", "/REPLAY=2"}));
  ASSERT_GT(id, 0);
  Capture quiet;
  ASSERT_EQ(finish(id), "");
  EXPECT_EQ(widget(id, "Replay Mode"), 8);
  const auto w = output_as<uint32_t>();
  ASSERT_EQ(w.size(), 500u);
  for (uint32_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], i);
}

// Frequency -1 is a quarter of the rate: 100 MHz from the input's step.
TEST_F(SourcequbRun, QuarterRateFrequency) {
  const int id = start(sqtest::kPlugin, args("QUBA", "1", "-1", {"/MAXOUT=10", "/POLL=0.001"}));
  ASSERT_GT(id, 0);
  Capture quiet;
  ASSERT_EQ(finish(id), "");
  EXPECT_EQ(dwidget(id, "Sample Rate"), 100e6);
  EXPECT_EQ(dwidget(id, "Tuner Freq"), 25e6);
}

// Host decimation on 2-byte elements: 4 keeps every fourth element of
// 1024-element transfers; 300 moves one element per transfer and skips 299.
// The ramp's 32-bit word k holds k, so element 2k (the low half) is k.
TEST_F(SourcequbRun, HostDecimation) {
  struct Case {
    const char* dec;
    size_t count;
    int step;
  } cases[] = {{"4", 16384, 2}, {"300", 219, 150}};
  for (const auto& k : cases) {
    ASSERT_EQ(run_quiet("QUBA", k.dec, "0", slow()), "") << k.dec;
    double count = 0;
    output(&count);
    EXPECT_EQ(count, double(k.count)) << k.dec;
    const auto e = output_as<int16_t>();
    ASSERT_EQ(e.size(), k.count) << k.dec;
    for (size_t j = 0; j < e.size(); ++j) ASSERT_EQ(e[j], int16_t(j * k.step)) << k.dec << " element " << j;
  }
}

// Averaging blocks of 4 elements: (2k, 0, 2k+1, 0) average to k + 1/4,
// rounded to k.
TEST_F(SourcequbRun, BlockAveraging) {
  ASSERT_EQ(run_quiet("QUBA", "-4", "0", slow()), "");
  const auto e = output_as<int16_t>();
  ASSERT_EQ(e.size(), 16384u);
  for (size_t j = 0; j < e.size(); ++j) ASSERT_EQ(e[j], int16_t(j)) << "element " << j;
}

// The card's ramp as the ring holds it: a stream of 32-bit words, word k
// holding k (counted on across the passes of a continuous run); scalar t
// of 2 bytes is a half of word t / 2 (the low half first), of 4 bytes word
// t itself.
double ramp_scalar(int64_t t, int scalar_bytes) {
  if (scalar_bytes == 4) return double(int32_t(uint32_t(t)));
  const uint32_t word = uint32_t(t / 2);
  return double(int16_t(uint16_t(t % 2 == 0 ? word & 0xFFFF : word >> 16)));
}

// Host decimation is one decimation of the ring, whatever the transfers'
// lengths, across the passes of a continuous run (the ring of 65536
// elements is no multiple of 10, 3 or 300) and up to MAXOUT: output element
// j is ring element j x DEC at a positive decimation, and the mean of ring
// elements j x B to j x B + B - 1 (rounded to the nearest) when averaging
// blocks of B = -DEC. On SI (two elements to the ramp's word), SL (one) and
// CI (an element is a pair of 2-byte scalars: a word). MAXOUT ends the run
// on exactly that many output elements. (Before, every transfer began its
// decimation anew: at DEC 10 with TL 1024 the ramp's steps of 5 had a step
// of 2 at every transfer's end, at DEC 4 with TL 1022 the second transfer
// kept the high halves of the words (0), averaging made a short block at
// every transfer's end, and a pass began anew too, at DEC 300 too.)
TEST_F(SourcequbRun, HostDecimationIsOneDecimationOfTheRing) {
  struct Case {
    const char* format;
    const char* dec;
    int tl, maxout;
  } cases[] = {
      {"SI", "10", 1024, 7000},  {"SI", "4", 1022, 20000},  {"SI", "-4", 1022, 20000}, {"SI", "-3", 1024, 25000},
      {"SI", "300", 1024, 500},  {"SL", "10", 1000, 7000},  {"SL", "-4", 1022, 20000}, {"CI", "4", 1022, 20000},
      {"CI", "-4", 1022, 20000}, {"CI", "-3", 1000, 25000},
  };
  for (const auto& k : cases) {
    const std::string what = std::string(k.format) + " DEC " + k.dec + " TL " + std::to_string(k.tl);
    SCOPED_TRACE(what);
    make_input(65536, k.format, 1e-8);
    ASSERT_EQ(run_quiet("QUBA", k.dec, "0",
                        {"/SRATE=1e6", "/POLL=0.001", "/TL=" + std::to_string(k.tl), "/REPLAY=2",
                         "/MAXOUT=" + std::to_string(k.maxout)}),
              "");
    const int dec = std::atoi(k.dec), block = std::abs(dec);
    const int scalars = k.format[0] == 'C' ? 2 : 1;
    const int scalar_bytes = k.format[1] == 'L' ? 4 : 2;
    double count = 0;
    const auto bytes = output(&count);
    EXPECT_EQ(count, k.maxout);
    if (bytes.size() != size_t(k.maxout) * size_t(scalars * scalar_bytes)) {
      ADD_FAILURE() << bytes.size() << " bytes";
      continue;
    }
    // The first element that differs, if any (one message a case).
    int64_t wrong = -1;
    double got_wrong = 0, want_wrong = 0;
    for (int64_t j = 0; j < k.maxout && wrong < 0; ++j) {
      for (int c = 0; c < scalars; ++c) {
        double want = 0;
        if (dec > 0) {
          want = ramp_scalar(j * block * scalars + c, scalar_bytes);
        } else {
          double sum = 0;
          for (int64_t e = j * block; e < (j + 1) * block; ++e) sum += ramp_scalar(e * scalars + c, scalar_bytes);
          want = double(std::llround(sum / block));
        }
        const size_t at = size_t(j * scalars + c) * size_t(scalar_bytes);
        double got = 0;
        if (scalar_bytes == 4) {
          int32_t v = 0;
          std::memcpy(&v, bytes.data() + at, 4);
          got = v;
        } else {
          int16_t v = 0;
          std::memcpy(&v, bytes.data() + at, 2);
          got = v;
        }
        if (got != want && wrong < 0) {
          wrong = j;
          got_wrong = got;
          want_wrong = want;
        }
      }
    }
    EXPECT_EQ(wrong, -1) << "output element " << wrong << " is " << got_wrong << ", not " << want_wrong;
  }
}

// REPLAY=-3: three passes then the run ends; chained (AUTORS 0) the ramp
// runs on, started and stopped (AUTORS -1) each pass begins it again.
TEST_F(SourcequbRun, ThreePasses) {
  for (const char* autors : {"/AUTORS=0", "/AUTORS=-1"}) {
    ASSERT_EQ(run_quiet("QUBA", "1", "0", slow({"/REPLAY=-3", autors})), "") << autors;
    const auto w = output_as<uint32_t>();
    ASSERT_EQ(w.size(), 3u * 32768u) << autors;
    const bool chained = std::string(autors) == "/AUTORS=0";
    for (uint32_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], chained ? i : i % 32768u) << autors << " word " << i;
  }
}

// Host decimation over passes whose channels stop and start again
// (REPLAY -3, AUTORS -1): the card begins the ramp again at each start, and
// the decimation begins again with it at ring element 0. The ring holds
// 65536 4-byte elements (element n of a pass holds n), no multiple of 7:
// keeping every seventh makes elements 0, 7, ..., 65534 of each pass, 9363,
// element i holding 7i; averaging blocks of 7 makes the 9362 whole blocks
// of each pass, block i holding the mean 7i + 3 (the two elements left at
// the pass's end are no block of 7 and are not written). (Before the
// carried decimation was restarted at the channels' start and their stop,
// each later pass went on with the block the pass before left unfinished:
// its elements came one, or two, ring elements late.)
TEST_F(SourcequbRun, HostDecimationBeginsAgainWithTheChannels) {
  make_input(65536, "SL", 1e-8);
  const struct {
    const char* dec;
    int64_t per_pass; // output elements a pass
    int64_t mean;     // the value of output element i of a pass, less 7i
  } cases[] = {{"7", 9363, 0}, {"-7", 9362, 3}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string("DEC ") + k.dec);
    ASSERT_EQ(run_quiet("QUBA", k.dec, "0", slow({"/REPLAY=-3", "/AUTORS=-1"})), "");
    const auto w = output_as<int32_t>();
    ASSERT_EQ(w.size(), size_t(3 * k.per_pass));
    int64_t wrong = 0, first = -1;
    for (size_t j = 0; j < w.size(); ++j) {
      const int64_t i = int64_t(j) % k.per_pass;
      if (w[j] != 7 * i + k.mean) {
        ++wrong;
        if (first < 0) first = int64_t(j);
      }
    }
    EXPECT_EQ(wrong, 0) << "first wrong: output element " << first << " of pass " << first / k.per_pass + 1;
  }
}

// A card faster than the host: every ring pass the host gives up is counted
// once, by "Fell behind n RAM buffers" or "Falling behind one RAM buffer"
// (the passes a look finds the card ahead are said in one line).
TEST_F(SourcequbRun, FallingBehindIsCountedOncePerDetection) {
  std::string said;
  {
    // Captured from before the start: the run may warn before start returns.
    Capture out;
    const int id = start(sqtest::kPlugin, args("QUBA", "1", "0",
                                               {"/SRATE=70e6", "/POLL=0.001", "/TL=16384", "/REPLAY=-8", "/LOST=LOSTR"}));
    ASSERT_GT(id, 0);
    ASSERT_EQ(finish(id), "");
    said = out.text();
  }
  const int falling = int(sqtest::count_of(said, "WARNING: Falling behind one RAM buffer\n"));
  int fell = 0;
  const std::string tag = "WARNING: Fell behind ";
  for (size_t at = 0; (at = said.find(tag, at)) != std::string::npos; ++at)
    fell += std::atoi(said.c_str() + at + tag.size());
  EXPECT_GT(falling + fell, 0) << said;
  EXPECT_EQ(result("LOSTR"), falling + fell) << said;
}

// A ring shorter than what the card writes in one POLL: 32768 elements
// (64 KiB) at 2 MB/s fill in 32.8 ms, and POLL is 100 ms. Continuous
// passes up to MAXOUT of five rings keep every sample: the output's 32-bit
// word k holds k, across the pass boundaries, with no loss reported.
TEST_F(SourcequbRun, SmallRingKeepsEverySample) {
  std::string said;
  const auto w = small_ring_run(&said);
  ASSERT_EQ(w.size(), 81920u) << said;
  for (uint32_t k = 0; k < w.size(); ++k) ASSERT_EQ(w[k], k) << "word " << k << "\n" << said;
  EXPECT_EQ(said.find("behind"), std::string::npos) << said;
  EXPECT_EQ(result("LOSTR"), -1) << said;
}

// A card far faster than the host believes (2 MB/s by SRATE, 100 MB/s in
// fact) on the same small ring: passes are lost, and every loss is said and
// counted. The output's words show the loss as jumps of the ramp; each jump
// has a warning.
TEST_F(SourcequbRun, LostPassesAreNeverSilent) {
  c.card->dma_engine().set_rate(100e6);
  std::string said;
  const auto w = small_ring_run(&said);
  ASSERT_EQ(w.size(), 81920u) << said;
  int jumps = 0;
  for (uint32_t k = 1; k < w.size(); ++k)
    if (w[k] != w[k - 1] + 1) ++jumps;
  if (w[0] != 0) ++jumps;
  const int warnings = int(sqtest::count_of(said, "WARNING: Falling behind one RAM buffer\n") +
                           sqtest::count_of(said, "WARNING: Fell behind "));
  EXPECT_GT(jumps, 0) << said;
  EXPECT_GE(warnings, jumps) << said;
  EXPECT_GE(result("LOSTR"), jumps) << said;
}

// Replay states written into "Replay Mode" while the run idles or reads.
class SourcequbReplay : public SourcequbRun {
protected:
  int begin(const char* device, std::vector<std::string> sw) {
    quiet = std::make_unique<Capture>();
    const int id = start(sqtest::kPlugin, args(device, "1", "0", slow(sw)));
    if (id > 0) qorfw_wait_sync(id);
    return id;
  }
  std::string end(int id) {
    qorfw_set_break(id, 1);
    const std::string e = finish(id);
    said = quiet->text();
    quiet.reset();
    return e;
  }
  bool shows(int id, const char* label, int value) {
    return until(id, [&] { return widget(id, label) == value; });
  }
  std::unique_ptr<Capture> quiet;
  std::string said;
};

// Play One from idle reads one pass and idles again with the channels
// stopped.
TEST_F(SourcequbReplay, PlayOneReadsOnePass) {
  const int id = begin("QUBA", {"/REPLAY=0"});
  ASSERT_GT(id, 0);
  EXPECT_EQ(widget(id, "Replay Mode"), 0);
  put(id, "Replay Mode", 1);
  EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") == 1 && widget(id, "Replay Mode") == 0; }));
  EXPECT_EQ(end(id), "");
  EXPECT_EQ(output_as<uint32_t>().size(), 32768u);
}

// A card that never writes: the pass waits; Stop Now ends it, the state
// becomes 0, and the break word ends the run.
TEST_F(SourcequbReplay, StopNowEndsAPassOnACardThatNeverWrites) {
  c.card->dma_engine().set_rate(1e-9);
  const int id = begin("QUBA", {"/REPLAY=2"});
  ASSERT_GT(id, 0);
  EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") == 1; }));
  put(id, "Replay Mode", 4);
  EXPECT_TRUE(shows(id, "Replay Mode", 0));
  EXPECT_EQ(end(id), "");
  EXPECT_TRUE(output().empty());
}

// The break word alone ends a pass waiting for a card that never writes.
TEST_F(SourcequbReplay, BreakEndsAWaitForACardThatNeverWrites) {
  c.card->dma_engine().set_rate(1e-9);
  const int id = begin("QUBA", {"/REPLAY=2", "/AUTORS=0"});
  ASSERT_GT(id, 0);
  EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") == 1; }));
  EXPECT_EQ(end(id), "");
  EXPECT_EQ(qorfw_ended(id), 1);
}

// A card that never writes, with AUTORS 1 and TIMEOUT 10 ms: every pass
// stalls and restarts until the bound (10 s of card time) ends the pass
// count. The stall is said once, at the first restart, and once more with
// the count of stalls in a row when the run ends, the count the bound's
// message gives: a restart takes at least TIMEOUT, so at most 1001 of them
// fit in the bound. (Before, a line at every restart: 401 of them.)
TEST_F(SourcequbReplay, StallRestartsOfAPassCountAreSaidOnceWithTheirCount) {
  c.card->dma_engine().set_rate(1e-9);
  std::string e, text;
  ASSERT_TRUE(run_to_end(args("QUBA", "1", "0", slow({"/REPLAY=-2", "/AUTORS=1", "/TIMEOUT=0.01"})), &e, &text))
      << text.substr(0, 2000);
  int restarts = 0;
  ASSERT_EQ(std::sscanf(e.c_str(), "%d restarts in a row read no pass in ", &restarts), 1) << e;
  EXPECT_GE(restarts, 2) << e;
  EXPECT_LE(restarts, 1001) << e;
  EXPECT_EQ(sqtest::count_of(text, "Detected DMA stall"), 2u) << text.substr(0, 2000);
  EXPECT_EQ(sqtest::count_of(text, "WARNING: Detected DMA stall - auto restarting\n"), 1u) << text.substr(0, 2000);
  const std::string counted =
      "WARNING: Detected DMA stall - auto restarting (" + std::to_string(restarts) + " times in a row)\n";
  EXPECT_EQ(sqtest::count_of(text, counted), 1u) << text.substr(0, 2000);
  EXPECT_LT(text.find("auto restarting\n"), text.find(counted)) << text.substr(0, 2000);
  EXPECT_TRUE(output().empty());
}

// A continuous run (no bound) on a card that stops writing, writes again
// and stops again, AUTORS 1 and TIMEOUT 10 ms: each time it stops, the
// stall is said at its first restart, and the count of stalls in a row
// once data moves again or the run ends (the break word): two rows of
// stalls, each said once and counted once, in that order.
TEST_F(SourcequbReplay, StallsInARowEndWhenDataMoves) {
  auto& engine = c.card->dma_engine();
  auto& clock = b.card.sim.virtual_clock();
  engine.set_rate(1e-9);
  const uint64_t t0 = clock.time_us();
  const int id = begin("QUBA", {"/REPLAY=2", "/AUTORS=1", "/TIMEOUT=0.01"});
  ASSERT_GT(id, 0);
  // Half a second of card time: tens of stalls.
  EXPECT_TRUE(until(id, [&] { return clock.time_us() >= t0 + 500000; }));
  engine.set_rate(0);
  EXPECT_TRUE(until(id, [&] {
    std::error_code ec;
    const auto bytes = fs::file_size(dir / "out.tmp", ec);
    return !ec && bytes >= 4096 + 65536;
  }));
  engine.set_rate(1e-9);
  const uint64_t t1 = clock.time_us();
  EXPECT_TRUE(until(id, [&] { return clock.time_us() >= t1 + 500000; }));
  EXPECT_EQ(qorfw_ended(id), 0);
  EXPECT_EQ(end(id), "");
  const std::string plain = "WARNING: Detected DMA stall - auto restarting\n";
  const std::string counted = "WARNING: Detected DMA stall - auto restarting (";
  EXPECT_EQ(sqtest::count_of(said, "Detected DMA stall"), 4u) << said.substr(0, 2000);
  EXPECT_EQ(sqtest::count_of(said, plain), 2u) << said.substr(0, 2000);
  EXPECT_EQ(sqtest::count_of(said, counted), 2u) << said.substr(0, 2000);
  size_t at = 0;
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE("row " + std::to_string(row + 1));
    at = said.find(plain, at);
    ASSERT_NE(at, std::string::npos) << said.substr(0, 2000);
    at = said.find(counted, at);
    ASSERT_NE(at, std::string::npos) << said.substr(0, 2000);
    int n = 0;
    ASSERT_EQ(std::sscanf(said.c_str() + at + counted.size(), "%d times in a row)\n", &n), 1);
    EXPECT_GE(n, 2);
    ++at;
  }
}

// A card that takes no channel: the start fails with a warning and the
// state becomes 99 (idle until changed).
TEST_F(SourcequbReplay, FailedStart) {
  c.card->dma_engine().set_stalled(true);
  const int id = begin("QUBA", {"/REPLAY=2"});
  ASSERT_GT(id, 0);
  EXPECT_TRUE(shows(id, "Replay Mode", 99));
  EXPECT_EQ(end(id), "");
  EXPECT_NE(said.find("WARNING: Problem starting port: QUBA\n"), std::string::npos) << said;
}

// ReStart from idle: AUTORS 0 simply continues (2); AUTORS 5 goes through
// the shutdown and then shows 5.
TEST_F(SourcequbReplay, RestartFromIdle) {
  struct Case {
    const char* autors;
    int after;
  } cases[] = {{"/AUTORS=0", 2}, {"/AUTORS=5", 5}};
  for (const auto& k : cases) {
    const int id = begin("QUBA", {"/REPLAY=0", k.autors});
    ASSERT_GT(id, 0);
    put(id, "Replay Mode", 7);
    EXPECT_TRUE(shows(id, "Replay Mode", k.after)) << k.autors;
    EXPECT_EQ(end(id), "") << k.autors;
  }
}

// A port that moves no data through host DMA starts with code -20 and
// spins.
TEST_F(SourcequbReplay, NoDmaPortSpins) {
  const int id = begin("QUBN", {"/REPLAY=2"});
  ASSERT_GT(id, 0);
  EXPECT_TRUE(shows(id, "Replay Mode", 5));
  EXPECT_EQ(end(id), "");
  EXPECT_TRUE(output().empty());
}

// A slave shows "Sync Mode" 2 until started, 3 while its channels run, 2
// after its pass end; a ReStart it receives becomes 0.
TEST_F(SourcequbReplay, SlaveSyncMode) {
  c.card->dma_engine().set_rate(1e-9);
  const int id = begin("QUBA", {"/SLAVE", "/REPLAY=2"});
  ASSERT_GT(id, 0);
  EXPECT_EQ(widget(id, "Replay Mode"), 0); // a slave starts idle
  EXPECT_EQ(widget(id, "Sync Mode"), 2);
  put(id, "Replay Mode", 2);
  EXPECT_TRUE(shows(id, "Sync Mode", 3));
  put(id, "Replay Mode", 7);
  EXPECT_TRUE(until(id, [&] { return widget(id, "Sync Mode") == 2 && widget(id, "Replay Mode") == 0; }));
  EXPECT_EQ(end(id), "");
}

// Archive after the card stopped at read-back position 0: the whole ring
// once, then Spin.
TEST_F(SourcequbReplay, ArchiveReadsTheRingOnceThenSpins) {
  const int id = begin("QUBA", {"/REPLAY=0"});
  ASSERT_GT(id, 0);
  put(id, "Replay Mode", 6);
  EXPECT_TRUE(shows(id, "Replay Mode", 5));
  EXPECT_EQ(end(id), "");
  double count = 0;
  output(&count);
  EXPECT_EQ(count, 65536);
}

// Archive under host decimation (DEC 4) after the card ran more than a
// pass of a ring of 65536 4-byte elements (element n of the run holds n):
// the read-back starts at the ring element where the card stopped, the
// oldest, and reads the ring once, every fourth element, as one run of the
// ramp: 16384 elements, each 4 above the one before. (Before, it started
// at the stop position divided by the host block, used as a ring element:
// a quarter of the way to it, among the newest elements, and the ramp
// jumped back where the card had stopped.)
TEST_F(SourcequbReplay, ArchiveUnderHostDecimationStartsWhereTheCardStopped) {
  make_input(65536, "SL");
  quiet = std::make_unique<Capture>();
  const int id = start(sqtest::kPlugin, args("QUBA", "4", "0", slow({"/REPLAY=5"})));
  ASSERT_GT(id, 0);
  qorfw_wait_sync(id);
  // 100 ms of the card's time at 1 MHz: past its first pass of 65.536 ms.
  auto& clock = b.card.sim.virtual_clock();
  const uint64_t from = clock.time_us();
  EXPECT_TRUE(until(id, [&] { return clock.time_us() > from + 100000; }));
  put(id, "Replay Mode", 6);
  EXPECT_TRUE(shows(id, "Replay Mode", 5));
  EXPECT_EQ(end(id), "");
  const auto out = output_as<uint32_t>();
  ASSERT_EQ(out.size(), 16384u);
  // The card stopped past its first pass, so the oldest element is not the
  // run's first (how far past depends on when the request reached the
  // run, which a busy host delays).
  EXPECT_GT(out[0], 0u);
  for (size_t j = 1; j < out.size(); ++j) ASSERT_EQ(out[j], out[j - 1] + 4) << "output " << j;
}

// A group of internal ports on an 8 MiB ring: each channel gets its share
// (4 MiB for two, at 0 and 4 MiB), and the port indices step by one or,
// with AUTOSS, by TINC (2 on this card).
TEST_F(SourcequbReplay, ChannelGroups) {
  struct Case {
    const char* what;
    std::vector<std::string> sw;
    int n;
    int ports[4];
  } cases[] = {
      {"MULTI 2", {"/MULTI=2"}, 2, {1, 2}},
      {"MULTI 2 AUTOSS", {"/MULTI=2", "/AUTOSS"}, 2, {1, 3}},
      {"MULTI 4", {"/MULTI=4"}, 4, {1, 2, 3, 4}},
  };
  make_input(4 << 20);
  for (const auto& k : cases) {
    auto sw = k.sw;
    sw.push_back("/REPLAY=0");
    const int id = begin("QUBI", sw);
    ASSERT_GT(id, 0) << k.what;
    const uint64_t share = (8u << 20) / uint64_t(k.n);
    uint64_t first = 0;
    for (int i = 0; i < k.n; ++i) {
      const int ch = 32 + k.ports[i]; // internal port p is channel p + 32
      ASSERT_GE(loaddmacs(&c.h, ch), 0);
      const int32_t* b = c.h.dmac[ch - 1];
      const uint64_t ring = uint64_t(uint32_t(b[qor::hw::Haddr])) << c.h.hshift;
      if (i == 0) first = ring;
      EXPECT_EQ(ring - first, uint64_t(i) * share) << k.what << " channel " << i + 1;
      EXPECT_EQ(uint64_t(uint32_t(b[qor::hw::Hsize])) << c.h.hshift, share) << k.what;
      EXPECT_EQ(b[qor::hw::Port], k.ports[i]) << k.what << " channel " << i + 1;
    }
    EXPECT_EQ(end(id), "") << k.what;
  }
}

// NewDevice takes the device text from the result the device argument
// names and opens the card again; a reopen never boots, and the run idles.
TEST_F(SourcequbReplay, ReopenNeverBoots) {
  m_arslt("QUBA", "QUBA");
  const int id = begin("QUBA", {"/REPLAY=0"});
  ASSERT_GT(id, 0);
  const int booted = boots();
  put(id, "Replay Mode", 9);
  EXPECT_TRUE(shows(id, "Replay Mode", 0));
  put(id, "Replay Mode", 1);
  EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") == 1 && widget(id, "Replay Mode") == 0; }));
  EXPECT_EQ(end(id), "");
  EXPECT_EQ(boots(), booted);
  EXPECT_EQ(output_as<uint32_t>().size(), 32768u);
}

// A master and its slave in one process: the master passes Play One to
// the slave, waits until the slave's channels run, reads its pass, waits for
// the slave's pass end, and both idle with one pass each. (The simulated
// card starts the slave's channel at once, not with the master's: the
// slave's ring is 64 times the master's, so its pass outlasts the master's
// look at its "Sync Mode".)
TEST_F(SourcequbReplay, MasterDrivesItsSlave) {
  Capture out;
  make_input(1 << 22, "SI", 1e-8, "slavein.tmp");
  auto slave_args = args("QUBI", "1", "0", slow({"/SLAVE"}));
  slave_args[1] = (dir / "slavein.tmp").string();
  slave_args[2] = (dir / "slave.tmp").string();
  const int slave = start(sqtest::kPlugin, slave_args);
  ASSERT_GT(slave, 0);
  ASSERT_EQ(qorfw_wait_sync(slave), 1);
  const int sync = qorfw_widget(slave, "Sync Mode");
  ASSERT_GT(sync, 0);
  const int master =
      start(sqtest::kPlugin, args("QUBA", "1", "0", slow({"/MASTER=" + std::to_string(sync), "/REPLAY=1"})));
  ASSERT_GT(master, 0);
  EXPECT_TRUE(until(master, [&] {
    return widget(master, "Curr Cycle") == 1 && widget(master, "Replay Mode") == 0 &&
           widget(slave, "Curr Cycle") == 1 && widget(slave, "Replay Mode") == 0 && widget(slave, "Sync Mode") == 2;
  }));
  qorfw_set_break(master, 1);
  qorfw_set_break(slave, 1);
  EXPECT_EQ(finish(master), "");
  EXPECT_EQ(finish(slave), "");
  EXPECT_EQ(output_as<uint32_t>().size(), 32768u);
  said = out.text();
  EXPECT_EQ(fs::file_size(dir / "slave.tmp"), 512u + (2u << 22)) << said;
}

// The bits the port is set up with: 2-byte real elements of one atom give
// 16; 4-byte complex elements (a complex output) give -16.
TEST_F(SourcequbReplay, BitsOfThePort) {
  struct Case {
    const char* format;
    int bits;
  } cases[] = {{"SI", 16}, {"CI", -16}};
  for (const auto& k : cases) {
    make_input(65536, k.format);
    const int id = begin("QUBA", {"/REPLAY=0"});
    ASSERT_GT(id, 0) << k.format;
    ASSERT_GE(loaddmacs(&c.h, 1), 0);
    EXPECT_EQ(c.h.dmac[0][qor::hw::Bits], k.bits) << k.format;
    EXPECT_EQ(end(id), "") << k.format;
  }
}

} // namespace
