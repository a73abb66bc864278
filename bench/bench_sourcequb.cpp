// sourcequb's ring-to-file throughput: the plug-in reads a simulated card's
// test ramp from a 4 MiB host ring into an output file (64 MiB a run), against
// writing the same bytes with a plain write loop into the same folder. The
// card is booted from the boot tests' made-up firmware before the runs; each
// run's boot on its port handle only sets the port up again. A run's time is
// that of its data movement, from the end of the plug-in's set-up to its end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "card/boot_fixture.h"
#include "qorfw.h"
#include "qub.h"
#include "qubmap.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kOutBytes = 64ll << 20;
constexpr int kChunk = 1 << 19; // bytes per transfer and per plain write

// The card library's calls the plug-in makes, kept in this program for it.
const void* const kKeep[] = {
    reinterpret_cast<const void*>(&qub_open),       reinterpret_cast<const void*>(&qub_close),
    reinterpret_cast<const void*>(&qub_ioport),     reinterpret_cast<const void*>(&qub_dmasetup),
    reinterpret_cast<const void*>(&qub_dmafunc),    reinterpret_cast<const void*>(&qub_dmafuncx),
    reinterpret_cast<const void*>(&qub_getkeyl),    reinterpret_cast<const void*>(&qub_setkeyl),
    reinterpret_cast<const void*>(&qub_getkeyd),    reinterpret_cast<const void*>(&qub_setkeyd),
    reinterpret_cast<const void*>(&qub_mapmem),     reinterpret_cast<const void*>(&qub_unmapcheck),
    reinterpret_cast<const void*>(&qub_badmagic),   reinterpret_cast<const void*>(&qub_tuner_dec),
    reinterpret_cast<const void*>(&qub_tuner_freq), reinterpret_cast<const void*>(&qub_time),
    reinterpret_cast<const void*>(&qub_sleep),      reinterpret_cast<const void*>(&qub_mapfile),
    reinterpret_cast<const void*>(&qub_tc),         reinterpret_cast<const void*>(&qub_reset),
};

struct Setup {
  Setup() : card(qor::sim::CardDesc::of_type(5)) {
    benchmark::DoNotOptimize(kKeep);
    card.write_controller();
    {
      qor::test::Capture quiet;
      if (qub_reset(card.card.handle.get(), 0) < 1) std::abort();
    }
    dir = card.root.root();
    fs::create_directories(dir / "cfg");
    std::ofstream(dir / "cfg" / "qorhw.tbl") << "QUBA DEVNO=0,IOM=TEST,PORT=INTERNAL1\n";
    CPHEADER in;
    m_init(&in, (dir / "in.tmp").c_str(), "1000", "SI");
    // 200 MB/s: the plug-in waits for each 512 KiB transfer about 2.6 ms of
    // card time, well inside the ring; the card library's health record
    // (10 ms of card time every few seconds) takes 2 MB of it.
    in.x_step = 1e-8;
    m_open(&in, 0xA00);
    std::vector<int16_t> zero(2u << 20);
    m_filad(&in, zero.data(), int(zero.size()));
  }
  boottest::BootCard card;
  fs::path dir;
};

// First argument 1: with a packet record before every block, in a record
// file beside the output; 2: interleaved into the output (which then holds
// 64 MiB of records and data). Second argument: bytes per transfer, 512 KiB
// or 8 KiB (8192 blocks and records a run).
void BM_SourcequbRingToFile(benchmark::State& state) {
  Setup s;
  const std::string in = (s.dir / "in.tmp").string();
  const std::string out = (s.dir / "out.tmp").string();
  const std::string maxout = "/MAXOUT=" + std::to_string(kOutBytes / 2);
  const int64_t chunk = state.range(1);
  const std::string tl = "/TL=" + std::to_string(chunk / 2);
  const std::string packet = "/PACKET=" + (s.dir / "rec.tmp").string();
  std::vector<const char*> argv = {"sourcequb", in.c_str(), out.c_str(), "QUBA",         "1",
                                   "0",         "0",        "/REPLAY=2", maxout.c_str(), tl.c_str()};
  if (state.range(0) == 1) argv.push_back(packet.c_str());
  if (state.range(0) == 2) argv.push_back("/PACKET");
  for (auto _ : state) {
    fs::remove(out);
    qor::test::Capture quiet;
    const int id = qorfw_start(QUB_SOURCEQUB_BENCH, int(argv.size()), argv.data(), nullptr);
    // The measured region is the data movement: from the end of the
    // plug-in's set-up (its m_sync: card opened and booted, ring mapped,
    // channels set up, output open) to its end.
    const bool set_up = id > 0 && qorfw_wait_sync(id) == 1;
    const auto from = std::chrono::steady_clock::now();
    if (id <= 0 || qorfw_join(id) != 0 || !set_up) {
      char text[256] = "";
      if (id > 0) qorfw_error_text(id, text, int(sizeof text));
      std::fprintf(stderr, "sourcequb: %s\n", text);
      state.SkipWithError("sourcequb run failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count());
    // A run that lost ring passes ("Falling behind", "Fell behind") does not count.
    char text[256] = "";
    if (qorfw_warnings(id, text, int(sizeof text)) > 0) {
      std::fprintf(stderr, "sourcequb: %s\n", text);
      state.SkipWithError("sourcequb warned (lost data?)");
      return;
    }
  }
  std::error_code e;
  // MAXOUT counts interleaved records too: the last record may pass it.
  const uint64_t size = fs::file_size(out, e), want = uint64_t(kOutBytes) + 512;
  if (size != want && !(state.range(0) == 2 && size == want + 64))
    state.SkipWithError("output file has the wrong size");
  if (state.range(0) == 1) {
    // One record per block in the record file.
    const uint64_t records = (fs::file_size(s.dir / "rec.tmp", e) - 512) / 64;
    if (records != uint64_t(kOutBytes / chunk)) state.SkipWithError("record file has the wrong size");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kOutBytes);
}
BENCHMARK(BM_SourcequbRingToFile)
    ->ArgsProduct({{0, 1, 2}, {kChunk, 8192}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The same bytes written by a plain write loop into the same folder.
void BM_PlainWriteLoop(benchmark::State& state) {
  Setup s;
  const std::string out = (s.dir / "plain.tmp").string();
  std::vector<char> buffer(kChunk, 1);
  for (auto _ : state) {
    fs::remove(out);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      state.SkipWithError("cannot create the file");
      break;
    }
    for (int64_t done = 0; done < kOutBytes;) {
      const ssize_t n = ::write(fd, buffer.data(), buffer.size());
      if (n <= 0) break;
      done += n;
    }
    ::close(fd);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kOutBytes);
}
BENCHMARK(BM_PlainWriteLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
