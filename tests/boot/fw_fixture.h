// Test fixtures of firmware loading: a temporary installation root with its
// firmware folder, and small firmware files written into it.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/datafile.h"
#include "fwimage.h"
#include "qub.h"

namespace fwtest {

using Bytes = std::vector<uint8_t>;

// A temporary QORROOT (lower case, so that full paths survive the loader's
// lower-casing) holding dat/; the previous QORROOT comes back at the end.
class FwRoot {
public:
  FwRoot() {
    static int n = 0;
    root_ = "/tmp/qubfw_" + std::to_string(::getpid()) + "_" + std::to_string(n++);
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ + "/dat");
    if (const char* old = std::getenv("QORROOT")) {
      had_ = true;
      old_ = old;
    }
    ::setenv("QORROOT", root_.c_str(), 1);
  }
  ~FwRoot() {
    std::filesystem::remove_all(root_);
    if (had_) ::setenv("QORROOT", old_.c_str(), 1);
    else ::unsetenv("QORROOT");
  }
  const std::string& root() const { return root_; }
  std::string dat(const std::string& file) const { return root_ + "/dat/" + file; }

  void write(const std::string& path, const Bytes& b) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }

private:
  std::string root_, old_;
  bool had_ = false;
};

// Firmware files, ELF files and the controller code: the builder the
// installation root's made-up firmware comes from.
using fwimage::elf;
using fwimage::prm;
using fwimage::put32;
using fwimage::Seg;

// A raw bitstream file: a text header with an 'e' length field (big-endian)
// in front of the image, which starts with the dummy and sync words.
inline Bytes bitfile(const Bytes& image, uint32_t length) {
  Bytes out = {0x00, 0x09, 0x0F, 0xF0, 'a', 0, 4, 'x', 'y', 'z', 0, 'e'};
  out.push_back(uint8_t(length >> 24));
  out.push_back(uint8_t(length >> 16));
  out.push_back(uint8_t(length >> 8));
  out.push_back(uint8_t(length));
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

// The image CRC by its definition: every 32-bit word, one bit at a time.
inline uint32_t crc_words(const std::vector<uint32_t>& w) {
  uint32_t c = 0;
  for (uint32_t x : w) c = CRC32(c, x, 32);
  return c;
}
// Little-endian words of bytes (a multiple of 4).
inline std::vector<uint32_t> le_words(const Bytes& b) {
  std::vector<uint32_t> w(b.size() / 4);
  for (size_t i = 0; i < w.size(); ++i)
    w[i] =
        uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 | uint32_t(b[4 * i + 3]) << 24;
  return w;
}
// Big-endian words (a bitstream after the loader's byte swap).
inline std::vector<uint32_t> be_words(const Bytes& b) {
  std::vector<uint32_t> w(b.size() / 4);
  for (size_t i = 0; i < w.size(); ++i)
    w[i] =
        uint32_t(b[4 * i]) << 24 | uint32_t(b[4 * i + 1]) << 16 | uint32_t(b[4 * i + 2]) << 8 | uint32_t(b[4 * i + 3]);
  return w;
}

// A class 5+ bitstream image of n words: dummy, sync, then payload words.
inline Bytes bit_image(size_t n, uint32_t seed) {
  Bytes b = {0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66};
  uint32_t x = seed;
  while (b.size() < 4 * n) {
    x = x * 1664525u + 1013904223u;
    b.push_back(uint8_t(x >> 24));
  }
  return b;
}

} // namespace fwtest
