// Throughput of the image CRC over a 32 MiB image: the bit-serial definition,
// the sliced fast form, and zlib's crc32 over the same bytes as a yardstick.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qub.h"

namespace {

// Measures three CRC routines over one shared buffer of random words, 33,554,432 bytes or
// 8,388,608 words. Each benchmark fetches the buffer before its timed loop and reports bytes per
// second over the same size, so the rates compare directly.
constexpr size_t kImageBytes = size_t(32) << 20;

// Filled once, on the first call, and then shared; the fixed seed gives the same words in each
// run.
const std::vector<uint32_t>& image() {
  static const std::vector<uint32_t> words = [] {
    std::vector<uint32_t> w(kImageBytes / 4);
    std::mt19937 rng(42);
    for (uint32_t& x : w) x = rng();
    return w;
  }();
  return words;
}

void BM_CRC32_BitSerial(benchmark::State& state) {
  const auto& w = image();
  for (auto _ : state) {
    uint32_t crc = 0;
    // Each result seeds the next call, so the words form one running CRC and their order matters.
    for (uint32_t x : w) crc = CRC32(crc, x, 32);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
}

void BM_CRC32_Fast(benchmark::State& state) {
  const auto& w = image();
  for (auto _ : state) {
    uint32_t crc = CRC32words(0, w.data(), w.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
}

void BM_Zlib_crc32(benchmark::State& state) {
  const auto& w = image();
  for (auto _ : state) {
    // The length here is in bytes, whereas CRC32words takes a count of words.
    uLong crc = crc32_z(0L, reinterpret_cast<const Bytef*>(w.data()), kImageBytes);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
}

} // namespace

BENCHMARK(BM_CRC32_BitSerial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CRC32_Fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zlib_crc32)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
