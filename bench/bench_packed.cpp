// Unpacking an 8 MiB packed firmware image (both passes) with its image CRC,
// against zlib inflating the same image, made in the run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "qub.h"

namespace {

// Both benchmarks restore the same image, which image() builds once from a fixed seed and keeps
// for the process. packed() derives the doubly packed form from it, also once, while the zlib
// benchmark deflates it itself; both happen before the timed loops. Throughput counts restored
// bytes, so the two rates compare directly.
constexpr size_t kImageBytes = size_t(8) << 20;

// Bitstream-like content: long runs of filler and frames of skewed bytes.
const std::vector<uint8_t>& image() {
  static const std::vector<uint8_t> img = [] {
    std::vector<uint8_t> b(kImageBytes);
    std::mt19937 rng(1234);
    std::geometric_distribution<int> g(0.25);
    size_t i = 0;
    while (i < b.size()) {
      // A run is 64 to 4159 bytes, cut at the end to what is left so that the last one fills the
      // buffer exactly.
      const size_t run = std::min<size_t>(b.size() - i, 64 + rng() % 4096);
      const bool filler = rng() % 4 == 0;
      for (size_t k = 0; k < run; ++k) b[i + k] = filler ? 0xFF : uint8_t(std::min(g(rng), 255));
      i += run;
    }
    return b;
  }();
  return img;
}

struct Packed {
  std::vector<uint8_t> once, twice;
};

const Packed& packed() {
  static const Packed p = [] {
    const auto& img = image();
    Packed r;
    // Starts 320 bytes larger than the input, then shrinks to the length qub_compress returns,
    // which the second pass takes as its input size.
    r.once.resize(img.size() + 320);
    r.once.resize(size_t(qub_compress(img.data(), int(img.size()), r.once.data(), int(r.once.size()), 1)));
    r.twice.resize(r.once.size() + 320);
    r.twice.resize(size_t(qub_compress(r.once.data(), int(r.once.size()), r.twice.data(), int(r.twice.size()), 1)));
    return r;
  }();
  return p;
}

void BM_UnpackTwoPassesWithCrc(benchmark::State& state) {
  const Packed& p = packed();
  std::vector<uint8_t> mid(p.once.size() + 512), out(kImageBytes);
  for (auto _ : state) {
    // The passes are undone in reverse order: twice unpacks to once in mid, then mid to the image.
    qub_compress(p.twice.data(), int(p.twice.size()), mid.data(), int(p.once.size()), 0);
    qub_compress(mid.data(), int(p.once.size()), out.data(), int(out.size()), 0);
    uint32_t crc = CRC32words(0, reinterpret_cast<const uint32_t*>(out.data()), out.size() / 4);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
  state.counters["stored_bytes"] = double(p.twice.size());
}

void BM_ZlibInflate(benchmark::State& state) {
  const auto& img = image();
  uLongf zlen = compressBound(uLong(img.size()));
  std::vector<uint8_t> z(zlen);
  compress2(z.data(), &zlen, img.data(), uLong(img.size()), Z_DEFAULT_COMPRESSION);
  z.resize(zlen);
  std::vector<uint8_t> out(kImageBytes);
  for (auto _ : state) {
    // uncompress overwrites n with the length it produced, so the capacity is set again before
    // each call.
    uLongf n = uLongf(out.size());
    uncompress(out.data(), &n, z.data(), uLong(z.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
  state.counters["stored_bytes"] = double(z.size());
}

BENCHMARK(BM_UnpackTwoPassesWithCrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
