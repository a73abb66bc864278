// The ramp a simulated card writes: both store widths give word n = v + n,
// little-endian, in whole words only, and return the word after the last.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/sim/dma/ramp.h"

namespace {

using Fill = uint32_t (*)(std::span<uint8_t>, uint32_t);

struct RampCase {
  size_t offset, bytes;
  uint32_t from;
};

class Ramp : public ::testing::TestWithParam<Fill> {};

// Four words from 0xFFFFFFFE run FFFFFFFE, FFFFFFFF, 0, 1, so the returned next word is 2, modulo
// 2^32.
TEST_P(Ramp, WrapsPastTheTopWordLittleEndian) {
  std::vector<uint8_t> m(16, 0xAA);
  EXPECT_EQ(GetParam()(m, 0xFFFFFFFEu), 2u);
  const std::vector<uint8_t> want = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(m, want);
}

TEST_P(Ramp, WholeWordsAtAnyOffsetAndLength) {
  // Three bytes hold no whole word: nothing is written and 5 comes back. The last case wraps
  // midway: 1024 words from 0xFFFFFF00 return 0x300.
  const RampCase cases[] = {
      {0, 0, 5}, {0, 3, 5}, {0, 4, 5}, {1, 28, 100}, {3, 36, 7}, {0, 1000 * 4 + 2, 0x12345678}, {2, 4096, 0xFFFFFF00u},
  };
  for (const RampCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " bytes " << c.bytes << " from " << c.from);
    // Eight spare bytes follow the span, so a store running past its end shows up as a changed
    // 0xAA.
    std::vector<uint8_t> buffer(c.offset + c.bytes + 8, 0xAA);
    const uint32_t next = GetParam()(std::span<uint8_t>(buffer).subspan(c.offset, c.bytes), c.from);
    const size_t words = c.bytes / 4;
    EXPECT_EQ(next, uint32_t(c.from + words));
    for (size_t i = 0; i < words; ++i) {
      uint32_t w;
      // Copied rather than dereferenced, since odd offsets leave the words unaligned.
      std::memcpy(&w, buffer.data() + c.offset + 4 * i, 4);
      ASSERT_EQ(w, uint32_t(c.from + i)) << "word " << i;
    }
    for (size_t i = 0; i < buffer.size(); ++i) {
      // Covers the bytes before the offset, a trailing partial word and the spare bytes.
      if (i < c.offset || i >= c.offset + 4 * words) {
        ASSERT_EQ(buffer[i], 0xAA) << "byte " << i << " written";
      }
    }
  }
}

// Both fills must pass the same cases, so they stay interchangeable.
INSTANTIATE_TEST_SUITE_P(StoreWidths, Ramp, ::testing::Values(&qor::sim::fill_ramp, &qor::sim::fill_ramp_sse2));

} // namespace
