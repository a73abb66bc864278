// The SDDS packet header and the IPv4 header pieces that the SDDS and 10 GbE
// modules, the card's packet engine and the host stream share.
#pragma once

#include <array>
#include <cstdint>

#include "qub.h"

extern "C" {

// The 56-byte SDDS packet header; multi-byte fields big-endian on the wire.
typedef struct sddsHeader {
  uint8_t format;     // 0x80; 0x81 with 8-bit, 0x82 with 16-bit samples in the module's template
  uint8_t bits;       // bits per sample
  uint16_t frame;     // frame sequence number
  uint16_t tcinfo;    // time-code info
  uint16_t tccorr;    // time-code correction
  uint32_t tctics[2]; // time-code ticks
  uint32_t tcext;     // time-code extension
  uint8_t ssc[12];    // SSC info
  uint8_t ssd[4];     // SSD info
  uint8_t aad[20];    // AAD info
} sddsHeader;

// The packet engine's record of a stream: an 8-byte prefix, then the header.
typedef struct sddsRecord {
  uint16_t keys;     // host order
  uint16_t udp_port; // big-endian
  uint32_t udp_addr; // big-endian
  sddsHeader hdr;
} sddsRecord;

// The 16-bit IPv4 header checksum of count words: their ones'-complement sum
// with every carry folded back, complemented.
uint16_t sdds_compute_checksum(int count, const uint16_t* words);
// Prints a card header record (an sddsRecord): 0.
int dump_sdds(QUBSTRUCT* p, const int32_t* record);
}

static_assert(sizeof(sddsHeader) == 56, "the SDDS header is 56 bytes");
static_assert(sizeof(sddsRecord) == 64, "the packet engine's record is 64 bytes");

namespace qor::net {

// The ten words of an IPv4 header as the modules' templates hold them (each
// word two wire bytes, the first in bits 0-7), with its checksum: version 4,
// header length 5, the total length, the identification, no fragments, the
// time to live, the protocol, the source and destination addresses (first
// octet in the low byte).
struct moduleHeaderTemplate {
  std::array<uint16_t, 10> w{};
};
moduleHeaderTemplate ipv4_header(int total_length, uint16_t ident, int ttl, int protocol, uint32_t src, uint32_t dst);

inline constexpr uint16_t swap16(uint32_t v) { return uint16_t(((v & 0xFF) << 8) | ((v >> 8) & 0xFF)); }
// A multicast group: first octet (the low byte) 224 to 239.
inline constexpr bool is_multicast(uint32_t ip) { return (ip & 0xF0) == 0xE0; }

} // namespace qor::net
