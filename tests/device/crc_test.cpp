/*
 * Checks the CRC routines against fixed results and against each other. CRC32 and CRC16 take one
 * data word and a bit count, the _be and _le forms run over bytes, and CRC32words runs over whole
 * words. All of them take the running value first and return the new one, so a long run can be
 * split and chained.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qub.h"

TEST(Crc, KnownValues) {
  EXPECT_EQ(CRC32(0, 1, 1), 0xEDB88321u);
  EXPECT_EQ(CRC32(0, 0, 32), 0u);
  EXPECT_EQ(CRC32(0xFFFFFFFFu, 0x80000000u, 32), 0x1E577FD9u);
  uint32_t c = 0;
  for (uint32_t w : {0x12345678u, 0x9ABCDEF0u, 0xFFFFFFFFu, 0x00000001u}) c = CRC32(c, w, 32);
  EXPECT_EQ(c, 0x953901E8u);
  EXPECT_EQ(CRC16(0, 1, 1), 0x8005u);
  EXPECT_EQ(CRC16(0, 0x31, 8), 0x832Bu);
  EXPECT_EQ(CRC16(0, 0x1234, 16), 0x69B3u);
}

TEST(Crc, ByteWiseCheckValues) {
  const char* s = "123456789";
  EXPECT_EQ(crc16_be(0, s, 9) & 0xFFFFu, 0x31C3u);
  EXPECT_EQ(crc32_be(0, s, 9), 0x89A1897Fu);
  EXPECT_EQ(crc32_le(0, s, 9), 0x2DFD2D88u);
  EXPECT_EQ(crc16_le(0, s, 9), 0x2189u);
  // Usual presets and final inversions, applied by the caller.
  EXPECT_EQ(crc32_le(0xFFFFFFFFu, s, 9) ^ 0xFFFFFFFFu, 0xCBF43926u);
  EXPECT_EQ(crc32_be(0xFFFFFFFFu, s, 9) ^ 0xFFFFFFFFu, 0xFC891918u);
  EXPECT_EQ(crc16_be(0xFFFFu, s, 9), 0x29B1u);
  // Runs in pieces continue where they stopped.
  EXPECT_EQ(crc32_le(crc32_le(0, s, 4), s + 4, 5), 0x2DFD2D88u);
  EXPECT_EQ(crc16_be(crc16_be(0, s, 4), s + 4, 5), 0x31C3u);
}

TEST(Crc, PartialWordsUseLowBitsFirst) {
  // 8 bits of 0xAB then 24 bits of the rest equal the whole word.
  uint32_t w = 0x123456ABu;
  // The second call gets 0x123456, the word without the 8 bits already used, because a call reads
  // its word from bit 0 upwards.
  EXPECT_EQ(CRC32(CRC32(7, w, 8), w >> 8, 24), CRC32(7, w, 32));
  EXPECT_EQ(CRC16(CRC16(7, w, 8), w >> 8, 24), CRC16(7, w, 32));
}

TEST(Crc, FastFormMatchesBitSerialOnRandomData) {
  std::mt19937 rng(20261214);
  std::vector<uint32_t> data(5000);
  for (uint32_t& w : data) w = rng();
  std::vector<size_t> lengths = {0,  1,  2,  3,  4,  5,  7,   8,   15,   16,   17,
                                 31, 32, 33, 63, 64, 65, 255, 256, 1000, 4093, 5000};
  for (int i = 0; i < 40; ++i) lengths.push_back(rng() % data.size());
  for (size_t n : lengths) {
    for (uint32_t start : {0u, 0xFFFFFFFFu, uint32_t(rng())}) {
      // For n = 5000 the modulus is 1 and the offset 0; without the + 1 it would be a division by
      // zero.
      size_t off = rng() % (data.size() - n + 1);
      uint32_t slow = start;
      // For n = 0 this loop leaves slow at start, so an empty run must hand its start value back.
      for (size_t i = 0; i < n; ++i) slow = CRC32(slow, data[off + i], 32);
      ASSERT_EQ(CRC32words(start, data.data() + off, n), slow) << "n=" << n << " start=" << start;
    }
  }
}

TEST(Crc, FastFormChainsAcrossCalls) {
  std::vector<uint32_t> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint32_t(i * 0x9E3779B9u);
  uint32_t whole = CRC32words(0, data.data(), data.size());
  uint32_t parts = CRC32words(CRC32words(0, data.data(), 37), data.data() + 37, 63);
  EXPECT_EQ(parts, whole);
  // A null data pointer returns the start value even though the count is 5.
  EXPECT_EQ(CRC32words(0x1234u, nullptr, 5), 0x1234u);
}
