// The host side of the newest family's flash plan: the SHA-512 digests of
// the 16 MiB configuration window, one per 64 KiB region, of the content
// the flash layout makes of a raw configuration file (built 4 KiB block by
// block), against OpenSSL's SHA-512 of one contiguous 16 MiB buffer in the
// same run. Both report bytes per second over the same 16 MiB; their ratio
// is what the layout's block building costs on top of the digest itself.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "boot/flash/agilex_flash.h"

namespace {

constexpr uint32_t kWindow = 0x1000000, kRegion = 0x10000;
constexpr uint32_t kIdcode = 0x34310DD; // the device whose boot part is 0x60000 bytes
constexpr uint32_t kBoot = 0x60000, kBody = 0x200000;
// An image that fills the window: its boot part, then a body up to the end.
constexpr uint32_t kLength = kBoot + (kWindow - kBody);

const std::vector<uint8_t>& bytes(size_t n) {
  static std::vector<uint8_t> b = [n] {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(7);
    for (auto& x : v) x = uint8_t(rng());
    return v;
  }();
  return b;
}

void BM_PlanHostDigests16MiB(benchmark::State& state) {
  agx_flash_target_idcode = kIdcode;
  const std::vector<uint8_t>& rbf = bytes(kLength > kWindow ? kLength : kWindow);
  uint32_t end = 0;
  if (agx_rbf_flash_image_end(kLength, &end) < 0 || end != kWindow) {
    state.SkipWithError("the image does not fill the window");
    return;
  }
  uint8_t digest[64];
  for (auto _ : state) {
    for (uint32_t base = 0; base < kWindow; base += kRegion) {
      if (agx_flash_target_hash(rbf.data(), kLength, base, kRegion, digest, nullptr) < 0) {
        state.SkipWithError("target hash failed");
        return;
      }
      benchmark::DoNotOptimize(digest);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWindow);
}
BENCHMARK(BM_PlanHostDigests16MiB)->Unit(benchmark::kMillisecond);

void BM_OpenSslSha512Contiguous16MiB(benchmark::State& state) {
  const std::vector<uint8_t>& buf = bytes(kLength > kWindow ? kLength : kWindow);
  uint8_t digest[64];
  unsigned n = 0;
  for (auto _ : state) {
    if (EVP_Digest(buf.data(), kWindow, digest, &n, EVP_sha512(), nullptr) != 1) {
      state.SkipWithError("EVP_Digest failed");
      return;
    }
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWindow);
}
BENCHMARK(BM_OpenSslSha512Contiguous16MiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
