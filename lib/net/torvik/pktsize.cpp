// The VITA-49 packet size of the 10 GbE VITA-49 module's site 1: the IPv4
// and UDP lengths and the IPv4 checksum of its header template, and the
// packet size register.
#include <array>
#include <cstdint>
#include <cstdio>

#include "bus/modreg.h"
#include "net/sdds/header.h"
#include "net/torvik/regs.h"
#include "net/torvik/torvik.h"

using namespace qor::net::torvik;

extern "C" {

int tgvita_pktsize(QUBSTRUCT* p, int site) {
  constexpr int kDefault = 1472;
  const int size = p->config == nullptr ? kDefault : findintflagdef("VRTSIZE", p->config, kDefault);
  if (site != 1) return 0;
  for (int32_t r = kSizeErr; r < kSizeErr + 6; ++r) qub_wmodreg(p, site, r, 0, 32);
  if (size < kVrtMin || size > kVrtMax) {
    std::printf("Error: Vita Pkt Size Range %d <= pkt size <= %d\n", kVrtMin, kVrtMax);
    std::printf("Error: Requested Vita Packet Size %d Out Of Range\n", size);
    return -1;
  }
  const bool tagged = qor::bus::rmodreg_value(p, site, kTag, 32) != 0;
  const int words = tagged ? 12 : 11, o = tagged ? 2 : 0;
  // The template as halfwords of wire bytes (the first byte in bits 0-7).
  std::array<uint16_t, 24> h{};
  for (int i = 0; i < words; ++i) {
    const uint32_t w = uint32_t(qor::bus::rmodreg_value(p, site, kHdr + i, 32));
    h[size_t(2 * i)] = qor::net::swap16(w >> 16);
    h[size_t(2 * i + 1)] = qor::net::swap16(w & 0xFFFF);
  }
  h[size_t(o + 8)] = qor::net::swap16(uint32_t(size + 28));
  h[size_t(o + 19)] = qor::net::swap16(uint32_t(size + 8));
  h[size_t(o + 12)] = 0;
  h[size_t(o + 12)] = sdds_compute_checksum(10, &h[size_t(o + 7)]);
  for (int i = 0; i < words; ++i) {
    const uint32_t w = uint32_t(qor::net::swap16(h[size_t(2 * i)])) << 16 | qor::net::swap16(h[size_t(2 * i + 1)]);
    qub_wmodreg(p, site, kHdr + i, int32_t(w), 32);
  }
  qub_wmodreg(p, site, kPktSize, size + kPktSizeBase, 32);
  return 0;
}

} // extern "C"
