// The made-up firmware images of the simulated cards, as one builder for
// the program that lays them out in an installation root (qubfwgen) and for
// the tests that write them: firmware files (the 512-byte header, then the
// data), big-endian ELF files of program segments, the controller code of
// series-5 cards and of the cards before them, and clock-generator lists.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qub.h"
#include "qub_datafile.h"

namespace fwimage {

using Bytes = std::vector<uint8_t>;

// A firmware file: header with the keyword text (items separated by
// commas) and format, then data; data_bytes below 0 takes the data's size.
inline Bytes prm(const Bytes& data, const std::string& keywords = "", const char format[2] = "SB",
                 double data_bytes = -1.0) {
  dataFileHeader h;
  qub_datafile_header(&h, data_bytes >= 0 ? data_bytes : double(data.size()), format);
  std::string k = keywords;
  for (char& c : k)
    if (c == ',') c = '\0';
  std::memcpy(h.keyword_text, k.data(), std::min(k.size(), sizeof h.keyword_text));
  Bytes out(sizeof h + data.size());
  std::memcpy(out.data(), &h, sizeof h);
  std::copy(data.begin(), data.end(), out.begin() + sizeof h);
  return out;
}

inline void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// A program segment: its address, file and memory sizes, and its bytes.
struct Seg {
  uint32_t va, filesz, memsz;
  Bytes data;
};

// An ELF32 big-endian file: 52-byte header, program headers at 52, then the
// segments' data one after another.
inline Bytes elf(const std::vector<Seg>& segs) {
  Bytes b(52 + 32 * segs.size());
  b[0] = 0x7F;
  b[1] = 'E';
  b[2] = 'L';
  b[3] = 'F';
  put32(b, 28, 52);
  b[42] = 0;
  b[43] = 32;
  b[44] = 0;
  b[45] = uint8_t(segs.size());
  uint32_t off = uint32_t(b.size());
  for (size_t n = 0; n < segs.size(); ++n) {
    const size_t h = 52 + 32 * n;
    put32(b, h, 1);
    put32(b, h + 4, off);
    put32(b, h + 8, segs[n].va);
    put32(b, h + 12, segs[n].va);
    put32(b, h + 16, segs[n].filesz);
    put32(b, h + 20, segs[n].memsz);
    off += uint32_t(segs[n].data.size());
  }
  for (const Seg& s : segs) b.insert(b.end(), s.data.begin(), s.data.end());
  return b;
}

// The controller code of series-5 cards: an ELF with a low segment of 8
// bytes and a 64-byte body, both starting at seed.
inline Bytes controller_elf(uint8_t seed) {
  Bytes body(64);
  for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(seed + i);
  return elf({{QUB_ELF_LOW + 0x100, 8, 8, {seed, 1, 2, 3, 4, 5, 6, 7}},
              {QUB_ELF_BODY, uint32_t(body.size()), uint32_t(body.size()), body}});
}

// The PowerPC code of a processor module: an ELF with a word in the
// module's low RAM (0xFD000100) and a one-word body (0xFE000000), both
// carrying seed.
inline Bytes ppc_code(uint8_t seed) {
  return elf({{0xFD000100, 4, 4, {seed, 0x22, 0x33, 0x44}}, {0xFE000000, 4, 4, {0xAA, 0xBB, 0xCC, seed}}});
}

// Soft-processor code of n words (9 bits each), starting at seed, and its
// bytes as a firmware file stores them (each word low byte first).
inline std::vector<uint16_t> soft_code(int n, uint16_t seed) {
  std::vector<uint16_t> c(size_t(n), 0);
  for (int i = 0; i < n; ++i) c[size_t(i)] = uint16_t((seed + 37 * i) & 0x1FF);
  return c;
}
inline Bytes code_bytes(const std::vector<uint16_t>& c) {
  Bytes b;
  for (uint16_t w : c) {
    b.push_back(uint8_t(w));
    b.push_back(uint8_t(w >> 8));
  }
  return b;
}

// The controller code of cards before series 5, a DSP loader image of
// 48-bit words, 6 bytes each (byte 5 highest): 256 unused words, the final
// section's header (tag 0, count 0, address 0) and 256 words from seed,
// then the 256-word kernel (words from seed << 20).
inline Bytes sharc_image(uint64_t seed) {
  Bytes b(6 * 256 + 12, 0); // the unused words and the header, all 0
  auto word = [&](uint64_t v) {
    for (int i = 0; i < 6; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  for (uint64_t i = 0; i < 256; ++i) word(seed + i);
  for (uint64_t i = 0; i < 256; ++i) word((seed << 20) + i);
  return b;
}

// IOC code of n words for the cards before series 5, which load it by the
// module kinds' name: byte i is seed + 7i.
inline Bytes ioc_image(size_t n, uint32_t seed) {
  Bytes b;
  for (size_t i = 0; i < 4 * n; ++i) b.push_back(uint8_t(seed + 7 * i));
  return b;
}

// A clock-generator register list, one little-endian word per register:
// register << 16 | value << 8 | mask. The SL clock list of type-7 cards
// sets register 31 to 0x0A and register 32 to 0xF0.
inline Bytes slr_list() {
  const uint32_t words[] = {31u << 16 | 0x0A << 8 | 0xFF, 32u << 16 | 0xF0 << 8 | 0xFF};
  Bytes b;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
  return b;
}

// A processor-module FPGA image as a firmware file stores it: the
// bitstream's words little-endian. The bitstream is made of whole packets,
// so that every FPGA class parses it: dummy and sync words, a command
// write, the frame data as one long write of `frames` words (with the pad
// word the oldest class reads with it), the start command, no-ops.
inline std::vector<uint32_t> pm_bitstream(size_t frames, uint32_t seed) {
  constexpr uint32_t kCmdWrite1 = 0x30008001, kFdriWrite0 = 0x30004000, kLongWrite = 0x48000000, kNoop = 0x20000000;
  std::vector<uint32_t> w = {0xFFFFFFFFu, 0xAA995566u, kCmdWrite1, 7, kFdriWrite0, kLongWrite | uint32_t(frames)};
  uint32_t x = seed;
  for (size_t i = 0; i < frames; ++i) {
    x = x * 1664525u + 1013904223u;
    w.push_back(x);
  }
  w.insert(w.end(), {kNoop, kCmdWrite1, 5, kNoop, kNoop});
  return w;
}
inline Bytes pm_image(size_t frames, uint32_t seed) {
  Bytes b;
  for (uint32_t v : pm_bitstream(frames, seed))
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  return b;
}

} // namespace fwimage
