// The SDDS packet header's dump, the IPv4 header checksum and the modules'
// IPv4 header template.
#include "net/sdds/header.h"

#include <cstdio>
#include <cstring>

namespace {

uint16_t be16(uint16_t v) { return qor::net::swap16(v); }
uint32_t be32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

void bytes(const char* label, const uint8_t* b, size_t n) {
  std::printf("%s", label);
  for (size_t i = 0; i < n; ++i) std::printf("%02hhx ", b[i]);
  std::printf("\n");
}

} // namespace

extern "C" {

uint16_t sdds_compute_checksum(int count, const uint16_t* words) {
  // 0xFFFF is also the complement of an empty sum.
  if (words == nullptr || count <= 0) return 0xFFFF;
  uint64_t sum = 0;
  // The 64-bit sum cannot overflow for an int count of 16-bit words, so carries can wait until the
  // end. Folding repeats because one fold can carry again.
  for (int i = 0; i < count; ++i) sum += words[i];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

int dump_sdds(QUBSTRUCT*, const int32_t* record) {
  if (record == nullptr) return -1;
  sddsRecord r;
  // Copies 64 bytes, which the caller must provide; the copy avoids reading the structure through
  // an int32_t pointer.
  std::memcpy(&r, record, sizeof r);
  const sddsHeader& h = r.hdr;
  std::printf("SDDS Packet Hex Dump\n");
  std::printf(" QOR Keys = %04hx\n", r.keys);
  std::printf(" UDP Port = %04hx\n", be16(r.udp_port));
  std::printf(" UDP Addr = %08x\n", be32(r.udp_addr));
  std::printf(" Format   = %02hhx\n", h.format);
  std::printf(" Bits     = %02hhx\n", h.bits);
  std::printf(" Frame    = %04hx\n", be16(h.frame));
  std::printf(" TC info  = %04hx\n", be16(h.tcinfo));
  std::printf(" TC corr  = %04hx\n", be16(h.tccorr));
  std::printf(" TC tics  = %08x %08x\n", be32(h.tctics[1]), be32(h.tctics[0]));
  std::printf(" TC extp  = %08x\n", be32(h.tcext));
  bytes(" SSC info = ", h.ssc, sizeof h.ssc);
  bytes(" SSD info = ", h.ssd, sizeof h.ssd);
  bytes(" AAD info = ", h.aad, sizeof h.aad);
  return 0;
}

} // extern "C"

namespace qor::net {

moduleHeaderTemplate ipv4_header(int total_length, uint16_t ident, int ttl, int protocol, uint32_t src, uint32_t dst) {
  moduleHeaderTemplate t;
  // The first wire byte sits in the low half, so 0x0045 sends 0x45 first and a length of 1108
  // (0x0454) is stored as 0x5404. The addresses need no swap because their first octet is already
  // lowest.
  t.w = {0x0045,
         swap16(uint32_t(total_length)),
         swap16(ident),
         0,
         uint16_t((ttl & 0xFF) | (protocol & 0xFF) << 8),
         0,
         uint16_t(src),
         uint16_t(src >> 16),
         uint16_t(dst),
         uint16_t(dst >> 16)};
  // The checksum covers its own word, which must still be 0 here, so this comes after the other
  // nine are set.
  t.w[5] = sdds_compute_checksum(10, t.w.data());
  return t;
}

} // namespace qor::net
