// The packet modes of the network streams: the engine mode (flag NIO) and
// the packet mode (flags PKTMODE, PKTY) take one of these, by name in the
// configuration string and by number in the handle and the engine's route
// words. One row per mode, in number order from AUTO: a mode's row is
// kPacketModes[number + 1] and its choice index (from 1) is number + 2.
// The network layer's QSFP engine and stream over UDP, the time code and
// the keys all read their facts from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qor::hw {

inline constexpr int kPktAuto = -1;
inline constexpr int kPktNone = 0;
inline constexpr int kPktEth = 1;
inline constexpr int kPktUdp = 2;
inline constexpr int kPktQor = 3; // the card's own 64-byte packet header
inline constexpr int kPktSdds = 4;
inline constexpr int kPktVrt = 5; // VITA-49, five kinds of header
inline constexpr int kPktVrtl = 6;
inline constexpr int kPktVrtw = 7;
inline constexpr int kPktVrtx = 8;
inline constexpr int kPktVrtd = 9;

// Packet flags (PKTFLG) of an engine stream that shape its header.
inline constexpr uint32_t kPktNoTrailer = 0x01;   // VITA-49: no trailer word
inline constexpr uint32_t kPktNoStreamId = 0x02;  // VITA-49: no stream identifier
inline constexpr uint32_t kPktNoClassId = 0x04;   // VITA-49: no class identifier
inline constexpr uint32_t kPktNetworkOrder = 0x40; // header built byte-swapped

struct PacketMode {
  int number;
  const char* name;
  // The stream over UDP: bytes of header in front of and of trailer behind
  // each payload, bits of the packet sequence field (0: none, every packet
  // in order), and whether a received stream can be read at all.
  int header_bytes;
  int trailer_bytes;
  int sequence_bits;
  bool readable;
  // Header fields in network byte order (else the host's).
  bool network_order;
  bool vita;
  // The engine's stream: the default packet flags (PKTFLG), the class
  // byte of the VITA-49 class identifier, whether the engine packs 12, 16
  // and 32-bit data into the payload, the class OUI (0: the handle's) and
  // the default UDP port (PKTPORT).
  uint32_t flags;
  uint8_t class_byte;
  bool packed_data;
  uint32_t oui;
  int udp_port;
  // Context packets: sent unless VCTX says otherwise, and the context word
  // that VCTX=1 stands for.
  bool context;
  uint32_t context_word;
};

inline constexpr int kPktDefaultPort = 7000;
inline constexpr uint32_t kPktContextWord = 0x513;
// The class OUI of a handle without its own (OUID).
inline constexpr uint32_t kPktOuiDefault = 0x104D77;

// clang-format off
inline constexpr std::array<PacketMode, 11> kPacketModes = {{
//  number     name    hdr trl seq  read   netord vita   flags  class packed  oui       port   ctx    ctx word
  {kPktAuto, "AUTO",  64, 0,  0,  false, false, false, 0x00, 0,    false, 0,        kPktDefaultPort, false, kPktContextWord},
  {kPktNone, "NONE",  64, 0,  0,  false, false, false, 0x00, 0,    false, 0,        kPktDefaultPort, false, kPktContextWord},
  {kPktEth,  "ETH",   64, 0,  0,  false, false, false, 0x00, 0,    false, 0,        kPktDefaultPort, false, kPktContextWord},
  {kPktUdp,  "UDP",   0,  0,  0,  true,  false, false, 0x00, 0,    false, 0,        kPktDefaultPort, false, kPktContextWord},
  {kPktQor,  "QOR",   64, 0,  32, true,  false, false, 0x00, 0,    false, 0,        kPktDefaultPort, false, kPktContextWord},
  {kPktSdds, "SDDS",  56, 0,  16, true,  true,  false, 0x40, 0,    false, 0,        29495,           false, kPktContextWord},
  {kPktVrt,  "VRT",   28, 4,  4,  true,  true,  true,  0x40, 0x80, false, 0,        kPktDefaultPort, false, kPktContextWord},
  {kPktVrtl, "VRTL",  24, 0,  4,  true,  true,  true,  0x43, 0x80, false, 0,        kPktDefaultPort, false, kPktContextWord},
  {kPktVrtw, "VRTW",  24, 0,  4,  true,  true,  true,  0x43, 0xC0, true,  0,        kPktDefaultPort, false, kPktContextWord},
  {kPktVrtx, "VRTX",  20, 4,  4,  true,  true,  true,  0x44, 0xC0, true,  0,        kPktDefaultPort, true,  0x1010592},
  {kPktVrtd, "VRTD",  28, 0,  4,  true,  true,  true,  0x41, 0xC0, true,  0x6A621E, kPktDefaultPort, true,  kPktContextWord},
}};
// clang-format on

// What no mode has: a number outside the table reads as this row.
inline constexpr PacketMode kPktUnknown = {0, "?", 64, 0, 0, false, false, false, 0, 0, false, 0, kPktDefaultPort, false,
                                           kPktContextWord};

constexpr const PacketMode& packet_mode(int number) {
  return number >= kPktAuto && number <= kPktVrtd ? kPacketModes[size_t(number + 1)] : kPktUnknown;
}

// The names as one choice list ("AUTO,NONE,...") for the flag reader.
inline constexpr auto kPacketModeChoices = [] {
  std::array<char, 64> s{};
  size_t n = 0;
  for (const PacketMode& m : kPacketModes) {
    if (n > 0) s[n++] = ',';
    for (const char* c = m.name; *c != '\0'; ++c) s[n++] = *c;
  }
  return s;
}();

// The choice index of a mode (from 1) and the mode of a choice index.
constexpr int packet_mode_choice(int number) { return number + 2; }
constexpr int packet_mode_of_choice(int choice) { return choice - 2; }

// A mode's number in a 4-bit field (AUTO is 15) and back.
constexpr uint32_t packet_mode_nibble(int number) { return uint32_t(number) & 0xF; }
constexpr int packet_mode_of_nibble(uint32_t nibble) { return nibble == 0xF ? kPktAuto : int(nibble); }

namespace pktcheck {
// The rows stand in number order, and each VITA-49 mode's default flags
// give the header the stream over UDP puts in front: a header word, a
// stream identifier, a two-word class identifier, three time-stamp words,
// and a trailer word behind.
constexpr bool rows_in_order() {
  for (size_t i = 0; i < kPacketModes.size(); ++i)
    if (kPacketModes[i].number != int(i) - 1) return false;
  return true;
}
constexpr bool vita_shapes_agree() {
  for (const PacketMode& m : kPacketModes) {
    if (!m.vita) continue;
    const int hdr = 4 + (m.flags & kPktNoStreamId ? 0 : 4) + (m.flags & kPktNoClassId ? 0 : 8) + 12;
    const int trl = m.flags & kPktNoTrailer ? 0 : 4;
    if (hdr != m.header_bytes || trl != m.trailer_bytes || !(m.flags & kPktNetworkOrder) || !m.network_order)
      return false;
  }
  return true;
}
static_assert(rows_in_order());
static_assert(vita_shapes_agree());
} // namespace pktcheck

} // namespace qor::hw
