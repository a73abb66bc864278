#include "platform/sim/dma/ramp.h"

#include <cstring>

namespace qor::sim {
namespace {

typedef uint32_t Words4 __attribute__((vector_size(16)));
#if defined(__x86_64__)
typedef uint32_t Words8 __attribute__((vector_size(32)));
#endif

// N words a store, each store one vector; then the odd words one by one.
template <class Words, int N> [[gnu::always_inline]] inline uint32_t fill(std::span<uint8_t> m, uint32_t v) {
  const size_t words = m.size() / 4;
  uint8_t* out = m.data();
  Words ramp, step;
  for (int k = 0; k < N; ++k) {
    ramp[k] = v + uint32_t(k);
    step[k] = uint32_t(N);
  }
  size_t i = 0;
  for (; i + N <= words; i += N) {
    std::memcpy(out + 4 * i, &ramp, sizeof ramp);
    ramp += step;
  }
  for (; i < words; ++i) {
    const uint32_t w = v + uint32_t(i);
    std::memcpy(out + 4 * i, &w, 4);
  }
  return v + uint32_t(words);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) uint32_t fill_ramp_avx2(std::span<uint8_t> m, uint32_t v) {
  return fill<Words8, 8>(m, v);
}
#endif

} // namespace

uint32_t fill_ramp_sse2(std::span<uint8_t> m, uint32_t v) { return fill<Words4, 4>(m, v); }

// 32-byte stores fill a ring in L3 about twice as fast as 16-byte ones.
uint32_t fill_ramp(std::span<uint8_t> m, uint32_t v) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return fill_ramp_avx2(m, v);
#endif
  return fill_ramp_sse2(m, v);
}

} // namespace qor::sim
