// sourcequb's ring-to-file throughput against its yardstick: the plug-in
// reads a simulated card's test ramp from a 4 MiB host ring into an output
// file (64 MiB a run) in transfers of 512 KiB or 8 KiB, and a plain write
// loop writes the same bytes into the same folder in writes of the same
// size. The card is booted from the boot tests' made-up firmware before the
// runs; each run's boot on its port handle only sets the port up again. A
// run's time is that of its data movement, from the end of the plug-in's
// set-up to its end, less the host time the simulated card spent writing
// its ramp into the ring (its engine steps on the plug-in's thread as the
// virtual clock moves): what is timed is the host's path, as a real card's
// DMA costs the host nothing. The ratios of each transfer size against the
// plain loop of its size are printed at the end of the run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "card/boot_fixture.h"
#include "platform/sim/dma/dmaengine.h"
#include "qorfw.h"
#include "qub.h"
#include "qubmap.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kOutBytes = 64ll << 20;
constexpr int kLarge = 1 << 19, kSmall = 8192; // bytes per transfer and per plain write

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
    reinterpret_cast<const void*>(&qub_lock),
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
  // /RTFILE as the main job runs it: the input's header follows every transfer.
  std::vector<const char*> argv = {"sourcequb", in.c_str(),     out.c_str(), "QUBA",   "1",      "0",
                                   "0",         "/REPLAY=2",    maxout.c_str(), tl.c_str(), "/RTFILE"};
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
    const uint64_t card_from = qor::sim::DmaEngine::stepped_ns();
    if (id <= 0 || qorfw_join(id) != 0 || !set_up) {
      char text[256] = "";
      if (id > 0) qorfw_error_text(id, text, int(sizeof text));
      std::fprintf(stderr, "sourcequb: %s\n", text);
      state.SkipWithError("sourcequb run failed");
      return;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    const double card = double(qor::sim::DmaEngine::stepped_ns() - card_from) * 1e-9;
    state.SetIterationTime(std::max(wall - card, 1e-9));
    state.counters["card_ms"] = benchmark::Counter(card * 1e3, benchmark::Counter::kAvgIterations);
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
    ->ArgsProduct({{0, 1, 2}, {kLarge, kSmall}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The yardstick: the same bytes written by a plain write loop into the same
// folder, in writes of the argument's size.
void BM_PlainWriteLoop(benchmark::State& state) {
  Setup s;
  const std::string out = (s.dir / "plain.tmp").string();
  std::vector<char> buffer(size_t(state.range(0)), 1);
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
BENCHMARK(BM_PlainWriteLoop)->Arg(kLarge)->Arg(kSmall)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's time per iteration (the median of its repetitions) for
// the ratios printed after the table.
class Keeper : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Iteration) times[r.run_name.str()].push_back(r.GetAdjustedRealTime());
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        medians[r.run_name.str()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median time of the runs whose name starts with `name`, 0 when none.
  double median(const std::string& name) const {
    for (const auto& [n, t] : medians)
      if (n.rfind(name, 0) == 0) return t;
    for (const auto& [n, t] : times) {
      if (n.rfind(name, 0) != 0) continue;
      std::vector<double> v = t;
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    }
    return 0;
  }
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, double> medians; // of repetitions, when asked for
};

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Keeper keeper;
  benchmark::RunSpecifiedBenchmarks(&keeper);
  std::printf("\nThroughput of the plug-in's host path against a plain write loop of the same size "
              "(the card's ramp generation not timed; above 1: faster than the loop):\n");
  const char* forms[] = {"data only", "records in a separate file", "records interleaved"};
  for (const int chunk : {kLarge, kSmall}) {
    const double plain = keeper.median("BM_PlainWriteLoop/" + std::to_string(chunk));
    for (int form = 0; form < 3; ++form) {
      const double ours =
          keeper.median("BM_SourcequbRingToFile/" + std::to_string(form) + "/" + std::to_string(chunk));
      if (plain > 0 && ours > 0)
        std::printf("  %3d KiB transfers, %-27s: %.2f of the plain %d KiB write loop\n", chunk / 1024, forms[form],
                    plain / ours, chunk / 1024);
    }
  }
  benchmark::Shutdown();
  return 0;
}
