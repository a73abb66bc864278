// The packet-mode table against the values written out by hand from the
// stream and engine documentation: the choice names and numbers, the stream
// header and trailer sizes and sequence fields, the engine's default packet
// flags, class OUI, UDP port and context words.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "hw/pktmodes.h"

namespace {

namespace hw = qor::hw;

// The flag choices, in the order that gives -1 (AUTO) to 9 (VRTD).
TEST(PacketModes, ChoiceNamesAndNumbers) {
  EXPECT_EQ(std::string(hw::kPacketModeChoices.data()), "AUTO,NONE,ETH,UDP,QOR,SDDS,VRT,VRTL,VRTW,VRTX,VRTD");
  const char* names[] = {"AUTO", "NONE", "ETH", "UDP", "QOR", "SDDS", "VRT", "VRTL", "VRTW", "VRTX", "VRTD"};
  for (int n = -1; n <= 9; ++n) {
    EXPECT_EQ(hw::packet_mode(n).number, n);
    EXPECT_STREQ(hw::packet_mode(n).name, names[n + 1]);
    EXPECT_EQ(hw::packet_mode_choice(n), n + 2); // choices count from 1
  }
  // A route word's 4-bit field holds AUTO as 15.
  EXPECT_EQ(hw::packet_mode_nibble(hw::kPktAuto), 15u);
  EXPECT_EQ(hw::packet_mode_of_nibble(15), -1);
  EXPECT_EQ(hw::packet_mode_of_nibble(5), 5);
}

// Per mode: stream header and trailer bytes, sequence bits, read or not,
// network byte order, VITA-49, default packet flags, class byte, packed
// data, OUI, UDP port, context by default and the word VCTX=1 stands for.
TEST(PacketModes, FactsOfEachMode) {
  struct Row {
    int number, hdr, trl, seq;
    bool read, netorder, vita;
    uint32_t flags;
    int class_byte;
    bool packed;
    uint32_t oui;
    int port;
    bool ctx;
    uint32_t ctx_word;
  } rows[] = {
      {-1, 64, 0, 0, false, false, false, 0x00, 0, false, 0, 7000, false, 0x513},
      {0, 64, 0, 0, false, false, false, 0x00, 0, false, 0, 7000, false, 0x513},
      {1, 64, 0, 0, false, false, false, 0x00, 0, false, 0, 7000, false, 0x513},
      {2, 0, 0, 0, true, false, false, 0x00, 0, false, 0, 7000, false, 0x513},
      {3, 64, 0, 32, true, false, false, 0x00, 0, false, 0, 7000, false, 0x513},
      {4, 56, 0, 16, true, true, false, 0x40, 0, false, 0, 29495, false, 0x513},
      {5, 28, 4, 4, true, true, true, 0x40, 0x80, false, 0, 7000, false, 0x513},
      {6, 24, 0, 4, true, true, true, 0x43, 0x80, false, 0, 7000, false, 0x513},
      {7, 24, 0, 4, true, true, true, 0x43, 0xC0, true, 0, 7000, false, 0x513},
      {8, 20, 4, 4, true, true, true, 0x44, 0xC0, true, 0, 7000, true, 0x1010592},
      {9, 28, 0, 4, true, true, true, 0x41, 0xC0, true, 0x6A621E, 7000, true, 0x513},
  };
  for (const Row& r : rows) {
    const hw::PacketMode& m = hw::packet_mode(r.number);
    EXPECT_EQ(m.header_bytes, r.hdr) << m.name;
    EXPECT_EQ(m.trailer_bytes, r.trl) << m.name;
    EXPECT_EQ(m.sequence_bits, r.seq) << m.name;
    EXPECT_EQ(m.readable, r.read) << m.name;
    EXPECT_EQ(m.network_order, r.netorder) << m.name;
    EXPECT_EQ(m.vita, r.vita) << m.name;
    EXPECT_EQ(m.flags, r.flags) << m.name;
    EXPECT_EQ(m.class_byte, r.class_byte) << m.name;
    EXPECT_EQ(m.packed_data, r.packed) << m.name;
    EXPECT_EQ(m.oui, r.oui) << m.name;
    EXPECT_EQ(m.udp_port, r.port) << m.name;
    EXPECT_EQ(m.context, r.ctx) << m.name;
    EXPECT_EQ(m.context_word, r.ctx_word) << m.name;
  }
  EXPECT_EQ(hw::kPktOuiDefault, 0x104D77u);
}

// A number no mode has reads as a mode without header facts: nothing to
// read, no VITA-49, the 64-byte header of the modes without one.
TEST(PacketModes, UnknownNumberHasNoFacts) {
  for (int n : {-2, 10, 15, 127}) {
    const hw::PacketMode& m = hw::packet_mode(n);
    EXPECT_FALSE(m.vita) << n;
    EXPECT_FALSE(m.readable) << n;
    EXPECT_EQ(m.header_bytes, 64) << n;
    EXPECT_EQ(m.flags, 0u) << n;
  }
}

} // namespace
