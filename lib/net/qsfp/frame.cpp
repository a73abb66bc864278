// Frame templates of the QSFP network engine: an Ethernet frame behind a
// two-byte length prefix, with an IPv4 header and a UDP, ICMP or IGMP
// message, or an ARP request; and the checksum helpers.
#include <cstring>

#include "net/qsfp/qsfp.h"

namespace {

// Bytes of the template in memory order (the words are little-endian).
class Bytes {
public:
  Bytes(uint32_t* words, int index) : b_(reinterpret_cast<uint8_t*>(words + index)) {}
  void u8(int at, unsigned v) { b_[at] = uint8_t(v); }
  void be16(int at, unsigned v) {
    b_[at] = uint8_t(v >> 8);
    b_[at + 1] = uint8_t(v);
  }
  void be32(int at, uint32_t v) {
    be16(at, v >> 16);
    be16(at + 2, v & 0xFFFF);
  }
  void mac(int at, uint64_t v) {
    for (int i = 0; i < 6; ++i) b_[at + i] = uint8_t(v >> (8 * (5 - i)));
  }
  void zero(int at, int n) { std::memset(b_ + at, 0, size_t(n)); }
  // The checksum of n bytes from at, stored in the field at field.
  void checksum(int at, int n, int field) {
    const uint16_t c = oneschksum(b_ + at, n / 2);
    std::memcpy(b_ + field, &c, 2);
  }

private:
  uint8_t* b_;
};

constexpr uint64_t kBroadcast = 0xFFFFFFFFFFFFull;
constexpr uint16_t kIdent = 0x05A7;

uint64_t own_mac(uint32_t myip) { return 0x5A7000000000ull | myip; }

uint64_t destination_mac(const PKTSTRUCT& r) {
  if (r.mcip == 0xFFFFFFFFu) return kBroadcast;
  if (r.eth > 0) return uint64_t(r.eth) & kBroadcast;
  return 0x01005E000000ull | (r.mcip & 0x7FFFFF);
}

// Zero words of padding for b bytes beyond the first skip bytes.
int pad_words(int b, int skip) { return b > skip ? (b - skip - 1) / 4 + 1 : 0; }

// The IPv4 header at byte 16: version 4, header words, total length,
// flags, TTL, protocol; its checksum after the addresses are in place.
void ipv4(Bytes& o, const PKTSTRUCT& r, int words, int total, unsigned flags, int ttl, int proto) {
  o.u8(16, 0x40 | words);
  o.u8(17, 0);
  o.be16(18, unsigned(total));
  o.be16(20, kIdent);
  o.be16(22, flags);
  o.u8(24, unsigned(ttl));
  o.u8(25, unsigned(proto));
  o.be16(26, 0);
  o.be32(28, r.myip);
  o.be32(32, r.mcip);
}

} // namespace

extern "C" {

int PKT_ipeth(const PKTSTRUCT* rec, uint32_t* words, int index, int a, int b, int type) {
  const PKTSTRUCT& r = *rec;
  Bytes o(words, index);
  const int total = a + b + (type == kFrameIgmp ? 32 : 28);
  o.u8(0, unsigned(total + 16) & 0xFF);
  o.u8(1, unsigned(total + 16) >> 8);
  o.mac(2, type == kFrameArp ? kBroadcast : destination_mac(r));
  o.mac(8, own_mac(r.myip));
  o.be16(14, type == kFrameArp ? 0x0806 : 0x0800);
  switch (type) {
  case kFrameArp:
    o.be16(16, 1);
    o.be16(18, 0x0800);
    o.u8(20, 6);
    o.u8(21, 4);
    o.be16(22, 1);
    o.mac(24, own_mac(r.myip));
    o.be32(30, r.myip);
    o.mac(34, 0);
    o.be32(40, r.mcip);
    o.zero(44, 4 * pad_words(b, 0));
    return index + 11 + pad_words(b, 0);
  case kFrameUdp:
    ipv4(o, r, 5, total, 0, 64, 17);
    o.checksum(16, 20, 26);
    o.be16(36, unsigned(r.port));
    o.be16(38, unsigned(r.port));
    o.be16(40, unsigned(a + 8));
    o.be16(42, 0);
    return index + 11;
  case kFrameIcmp:
    ipv4(o, r, 5, total, 0x4000, 64, 1);
    o.checksum(16, 20, 26);
    o.u8(36, 8);
    o.u8(37, 0);
    o.be16(38, 0);
    o.be16(40, kIdent);
    o.be16(42, 1);
    o.checksum(36, 8, 38);
    o.zero(44, 4 * pad_words(b, 0));
    return index + 11 + pad_words(b, 0);
  case kFrameIgmp: {
    // The datagram is the 24-byte header and the 8-byte report; the leave
    // word behind it (kept for the engine's leave command) and the zeros are
    // Ethernet padding.
    ipv4(o, r, 6, a + 32, 0x4000, 1, 2);
    o.be32(36, 0x94040000u);
    o.checksum(16, 24, 26);
    o.u8(40, 0x16);
    o.u8(41, 0);
    o.be16(42, 0);
    o.be32(44, r.mcip);
    o.checksum(40, 8, 42);
    // The leave message: the same group with type 0x17.
    o.u8(48, 0x17);
    o.u8(49, 0);
    o.be16(50, 0);
    uint8_t leave[8];
    std::memcpy(leave, reinterpret_cast<const uint8_t*>(words + index) + 48, 4);
    std::memcpy(leave + 4, reinterpret_cast<const uint8_t*>(words + index) + 44, 4);
    const uint16_t c = oneschksum(leave, 4);
    std::memcpy(reinterpret_cast<uint8_t*>(words + index) + 50, &c, 2);
    o.zero(52, 4 * pad_words(b, 4));
    return index + 13 + pad_words(b, 4);
  }
  default: return index + 4;
  }
}

uint16_t oneschksum(const void* words, int count) {
  const auto* b = static_cast<const uint8_t*>(words);
  uint32_t sum = 0;
  for (int i = 0; i < count; ++i) {
    uint16_t u;
    std::memcpy(&u, b + 2 * i, 2);
    sum += u;
    if (sum > 0xFFFF) sum = (sum & 0xFFFF) + 1;
  }
  return uint16_t(~sum);
}

uint32_t PKT_checksum(const uint32_t* words, int count, int bit, uint32_t crc) {
  for (int w = 0; w < count; ++w) {
    for (int k = w == 0 ? bit : 0; k < 32; ++k) {
      const uint32_t in = (words[w] >> k) & 1;
      const uint32_t mix = (crc ^ in) & 1;
      crc >>= 1;
      if (mix) crc ^= 0xEDB88320u;
    }
  }
  return crc;
}

} // extern "C"
