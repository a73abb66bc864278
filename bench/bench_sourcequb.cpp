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
// DMA costs the host nothing. The plain loop is timed from its file's
// creation: the removal of the previous run's file (freeing its 64 MiB of
// cached pages costs about as much as a plain run on this machine) is outside both regions.
// Counters: card_ms, the card's host time taken out; cpu_ms, the processor
// time of the region (less the card's), which a loaded machine sways less
// than the wall clock. The ratios of each transfer size against the plain
// loops of its size are printed at the end of the run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstring>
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
constexpr int kRingBytes = 4 << 20;             // the input file's data: the host ring
constexpr size_t kHeaderBytes = 512;            // a data file's header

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

// The processor time of this process (every thread) in seconds.
double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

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
    std::vector<int16_t> zero(kRingBytes / 2);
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
  double card_seconds = 0, host_cpu = 0;
  for (auto _ : state) {
    fs::remove(out);
    qor::test::Capture quiet;
    const int id = qorfw_start(QUB_SOURCEQUB_BENCH, int(argv.size()), argv.data(), nullptr);
    // The measured region is the data movement: from the end of the
    // plug-in's set-up (its m_sync: card opened and booted, ring mapped,
    // channels set up, output open) to its end.
    const bool set_up = id > 0 && qorfw_wait_sync(id) == 1;
    const double cpu_from = cpu_seconds();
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
    card_seconds += card;
    host_cpu += cpu_seconds() - cpu_from - card;
    // A run that lost ring passes ("Falling behind", "Fell behind") does not count.
    char text[256] = "";
    if (qorfw_warnings(id, text, int(sizeof text)) > 0) {
      std::fprintf(stderr, "sourcequb: %s\n", text);
      state.SkipWithError("sourcequb warned (lost data?)");
      return;
    }
  }
  state.counters["card_ms"] = benchmark::Counter(card_seconds * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["cpu_ms"] = benchmark::Counter(host_cpu * 1e3, benchmark::Counter::kAvgIterations);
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
// folder, in writes of the first argument's size. Second argument 0: every
// write from one buffer of its size (which stays in the processor's
// nearest cache); 1: the writes take their bytes one after another from a
// ring of the plug-in's size, each quarter of it rewritten before it is
// written out (as the simulated card writes a quarter of the ring while
// the plug-in waits), the rewriting not timed: the plain loop with the
// plug-in's memory traffic, which no ring-to-file path avoids; 2: as 0, but
// the file is a data file as the plug-in's output is: its 512-byte header
// first, the data behind it from byte 512, the header written again at the
// end (the plain way to write a data file). Data behind a 512-byte header
// never starts a write on a page boundary: on this machine's file system
// the same writes then cost about a quarter more (8 KiB and 512 KiB alike),
// which no writer of that file avoids without holding data back.
void BM_PlainWriteLoop(benchmark::State& state) {
  Setup s;
  const std::string out = (s.dir / "plain.tmp").string();
  const size_t chunk = size_t(state.range(0));
  const bool from_ring = state.range(1) == 1;
  const bool data_file = state.range(1) == 2;
  const std::vector<char> header(kHeaderBytes, 0);
  std::vector<char> buffer(from_ring ? size_t(kRingBytes) : chunk, 1);
  const size_t quarter = buffer.size() / 4;
  double cpu = 0;
  for (auto _ : state) {
    fs::remove(out);
    const double cpu_from = cpu_seconds();
    const auto from = std::chrono::steady_clock::now();
    double untimed = 0;
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      state.SkipWithError("cannot create the file");
      break;
    }
    if (data_file && ::write(fd, header.data(), header.size()) != ssize_t(header.size())) {
      ::close(fd);
      state.SkipWithError("cannot write the header");
      break;
    }
    size_t at = 0;
    for (int64_t done = 0; done < kOutBytes;) {
      if (from_ring && at % quarter == 0) {
        const auto t = std::chrono::steady_clock::now();
        std::memset(buffer.data() + at, int(done / int64_t(quarter)), quarter);
        untimed += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
      }
      const ssize_t n = ::write(fd, buffer.data() + at, chunk);
      if (n <= 0) break;
      done += n;
      at = (at + chunk) % buffer.size();
    }
    if (data_file && ::pwrite(fd, header.data(), header.size(), 0) != ssize_t(header.size()))
      state.SkipWithError("cannot write the header");
    ::close(fd);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    state.SetIterationTime(std::max(wall - untimed, 1e-9));
    cpu += cpu_seconds() - cpu_from - untimed;
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(int64_t(state.iterations()) * kOutBytes);
}
BENCHMARK(BM_PlainWriteLoop)
    ->ArgsProduct({{kLarge, kSmall}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// Keeps each repetition's time per iteration for the ratios printed after
// the table.
class Keeper : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) times[r.run_name.str()].push_back(r.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  // The times of the runs whose name starts with `name`.
  std::vector<double> of(const std::string& name) const {
    for (const auto& [n, t] : times)
      if (n.rfind(name, 0) == 0) return t;
    return {};
  }
  std::map<std::string, std::vector<double>> times;
};

// "min / median / max" of yardstick time over the plug-in's time, the
// repetitions taken in pairs (the k-th of each), or "-" when either has none.
std::string ratios(const std::vector<double>& yardstick, const std::vector<double>& ours) {
  std::vector<double> r;
  for (size_t k = 0; k < std::min(yardstick.size(), ours.size()); ++k)
    if (ours[k] > 0) r.push_back(yardstick[k] / ours[k]);
  if (r.empty()) return "-";
  std::sort(r.begin(), r.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f", r.front(), r[r.size() / 2], r.back());
  return text;
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Keeper keeper;
  benchmark::RunSpecifiedBenchmarks(&keeper);
  std::printf("\nThroughput of the plug-in's host path (the card's ramp generation not timed) against a plain write "
              "loop of the same size, min / median / max over the repetitions (above 1: faster than the loop; "
              "--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true for five runs taken in turn). "
              "The plug-in's output is a data file, its data behind a 512-byte header, so no write of it starts on "
              "a page boundary; the third yardstick writes that same file (header, data from byte 512, header "
              "again), as any writer of it must, where the first two write the data from byte 0:\n");
  const char* forms[] = {"data only", "records in a separate file", "records interleaved"};
  for (const int chunk : {kLarge, kSmall}) {
    const std::string size = std::to_string(chunk);
    const std::vector<double> one = keeper.of("BM_PlainWriteLoop/" + size + "/0/");
    const std::vector<double> ring = keeper.of("BM_PlainWriteLoop/" + size + "/1/");
    const std::vector<double> file = keeper.of("BM_PlainWriteLoop/" + size + "/2/");
    for (int form = 0; form < 3; ++form) {
      const std::vector<double> ours = keeper.of("BM_SourcequbRingToFile/" + std::to_string(form) + "/" + size + "/");
      if (ours.empty()) continue;
      std::printf("  %3d KiB transfers, %-27s: %s of the plain loop from one %d KiB buffer; %s of the plain loop "
                  "from a %d MiB ring; %s of the plain loop writing a data file (data from byte 512)\n",
                  chunk / 1024, forms[form], ratios(one, ours).c_str(), chunk / 1024, ratios(ring, ours).c_str(),
                  kRingBytes >> 20, ratios(file, ours).c_str());
    }
  }
  benchmark::Shutdown();
  return 0;
}
