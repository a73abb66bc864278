// The wire's frames as a pcap file.
#include "platform/sim/net/wire.h"

#include <cstdio>
#include <memory>

namespace qor::sim {

namespace {

// Shifting the bytes out low end first gives the same file on any host; readers learn the byte
// order from the magic number.
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

} // namespace

bool Wire::write_pcap(const std::string& path) const {
  constexpr uint32_t kMagic = 0xA1B2C3D4, kSnap = 65535, kEthernet = 1;
  std::vector<uint8_t> b;
  put32(b, kMagic);
  put16(b, 2);
  put16(b, 4);
  put32(b, 0);
  put32(b, 0);
  put32(b, kSnap);
  put32(b, kEthernet);
  for (const Frame& f : frames) {
    // This magic number means microsecond stamps, so 2500000 us is written as 2 and 500000.
    put32(b, uint32_t(f.us / 1000000));
    put32(b, uint32_t(f.us % 1000000));
    // The captured and the original length are equal because frames are stored whole.
    put32(b, uint32_t(f.bytes.size()));
    put32(b, uint32_t(f.bytes.size()));
    b.insert(b.end(), f.bytes.begin(), f.bytes.end());
  }
  // The file is closed on both returns after a successful open; a null pointer is never passed to
  // fclose.
  std::unique_ptr<FILE, int (*)(FILE*)> fp(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!fp) return false;
  return std::fwrite(b.data(), 1, b.size(), fp.get()) == b.size();
}

} // namespace qor::sim
