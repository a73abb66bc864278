// CRCs. None inverts its result; the caller gives the start value.
//
// CRC32 is the card's image checksum: each data bit, least significant bit
// of the word first, is XORed into bit 31 of the register; the register
// shifts left with that bit entering bit 0, and 0xEDB88320 is XORed in when
// the bit is 1. It is not the usual reflected CRC-32.
//
// The fast form works in the mirror image of that register: reversing the
// register's bit order turns the left shift into a right shift and makes the
// words' bits arrive low bit first, byte 0 of each word first - the shape of
// an ordinary reflected table CRC, with the constant 0x84C11DB7 (the mirror
// of 0xEDB88321). So the words run through a sliced table over whole 32-bit
// values, and only the start and the result are bit-reversed.
#include <array>
#include <cstdint>
#include <cstring>

#include "device/numeric.h"
#include "qub.h"

namespace {

constexpr uint32_t kMirror = 0x84C11DB7u; // brev32(0xEDB88321)

constexpr int kSlices = 16;
using Tables = std::array<std::array<uint32_t, 256>, kSlices>;

// t[0][i]: one byte through the mirrored register; t[k][i]: the same byte
// followed by k zero bytes.
constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int b = 0; b < 8; ++b) r = (r & 1u) ? (r >> 1) ^ kMirror : r >> 1;
    t[0][i] = r;
  }
  for (int k = 1; k < kSlices; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Tables kTab = make_tables();

inline uint32_t fold(uint32_t v, int k) {
  return kTab[k + 3][v & 0xFF] ^ kTab[k + 2][(v >> 8) & 0xFF] ^ kTab[k + 1][(v >> 16) & 0xFF] ^ kTab[k][v >> 24];
}

// Byte tables of the ordinary byte-wise CRCs.
template <uint32_t Poly, bool Reflected, int Width> constexpr std::array<uint32_t, 256> byte_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r;
    if (Reflected) {
      r = i;
      for (int b = 0; b < 8; ++b) r = (r & 1u) ? (r >> 1) ^ Poly : r >> 1;
    } else {
      constexpr uint32_t top = 1u << (Width - 1);
      constexpr uint32_t mask = Width == 32 ? 0xFFFFFFFFu : (1u << Width) - 1u;
      r = i << (Width - 8);
      for (int b = 0; b < 8; ++b) r = ((r & top) ? (r << 1) ^ Poly : r << 1) & mask;
    }
    t[i] = r;
  }
  return t;
}

constexpr auto kCrc32Le = byte_table<0xEDB88320u, true, 32>();
constexpr auto kCrc32Be = byte_table<0x04C11DB7u, false, 32>();
constexpr auto kCrc16Le = byte_table<0x8408u, true, 16>();
constexpr auto kCrc16Be = byte_table<0x1021u, false, 16>();

} // namespace

extern "C" {

// The definition, one bit at a time.
uint32_t CRC32(uint32_t crc, uint32_t word, int nbits) {
  if (nbits > 32) nbits = 32;
  for (int i = 0; i < nbits; ++i) {
    uint32_t b = (crc >> 31) ^ ((word >> i) & 1u);
    crc = (crc << 1) ^ (b ? 0xEDB88321u : 0u);
  }
  return crc;
}

uint32_t CRC32words(uint32_t crc, const uint32_t* words, size_t count) {
  if (words == nullptr) return crc;
  uint32_t r = qor::device::brev32(crc);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    // The last three words do not depend on the register: their lookups
    // run ahead while the first word waits for it.
    uint32_t rest = fold(words[i + 1], 8) ^ fold(words[i + 2], 4) ^ fold(words[i + 3], 0);
    r = fold(words[i] ^ r, 12) ^ rest;
  }
  for (; i < count; ++i) r = fold(words[i] ^ r, 0);
  return qor::device::brev32(r);
}

uint32_t CRC16(uint32_t crc, uint32_t word, int nbits) {
  if (nbits > 32) nbits = 32;
  for (int i = 0; i < nbits; ++i) {
    uint32_t b = ((crc >> 15) ^ (word >> i)) & 1u;
    crc = (crc << 1) ^ (b ? 0x8005u : 0u);
  }
  return crc & 0xFFFFu;
}

uint32_t crc32_le(uint32_t crc, const void* bytes, size_t n) {
  auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; p && i < n; ++i) crc = (crc >> 8) ^ kCrc32Le[(crc ^ p[i]) & 0xFF];
  return crc;
}

uint32_t crc32_be(uint32_t crc, const void* bytes, size_t n) {
  auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; p && i < n; ++i) crc = (crc << 8) ^ kCrc32Be[(crc >> 24) ^ p[i]];
  return crc;
}

uint32_t crc16_le(uint32_t crc, const void* bytes, size_t n) {
  auto* p = static_cast<const unsigned char*>(bytes);
  crc &= 0xFFFFu;
  for (size_t i = 0; p && i < n; ++i) crc = (crc >> 8) ^ kCrc16Le[(crc ^ p[i]) & 0xFF];
  return crc;
}

uint32_t crc16_be(uint32_t crc, const void* bytes, size_t n) {
  auto* p = static_cast<const unsigned char*>(bytes);
  crc &= 0xFFFFu;
  for (size_t i = 0; p && i < n; ++i) crc = ((crc << 8) ^ kCrc16Be[((crc >> 8) ^ p[i]) & 0xFF]) & 0xFFFFu;
  return crc;
}

} // extern "C"
