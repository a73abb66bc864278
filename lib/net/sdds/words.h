// The 1 GbE SDDS module's command words, template layout and programs.
#pragma once

#include <array>
#include <cstdint>

namespace qor::net::sdds {

// Address words of the command pairs to module register 0.
inline constexpr uint32_t kModCtl = 0xC000; // 0 resets; 5 after the no-link settings
inline constexpr uint32_t kCtlReg = 0x8000; // + control register
inline constexpr uint32_t kConfig = 0x0100; // receive or transmit configuration
inline constexpr uint32_t kRxAddr0 = 0x0204, kRxAddr1 = 0x0207, kRxAddr2 = 0x0247, kRxAddr3 = 0x024A;
inline constexpr uint32_t kLeak = 0x0400;      // leak enable, then count
inline constexpr uint32_t kGroup = 0x0800;     // group and own-address words
inline constexpr uint32_t kDataCtl = 0x1000;   // data path control
inline constexpr uint32_t kWatermark = 0x2000; // receive FIFO watermark
inline constexpr uint32_t kProgram = 0x4100;   // + program word
inline constexpr uint32_t kTemplate = 0x4200;  // + template word
inline constexpr uint32_t kSend = 0x4400;      // + first template word; data: length in words
inline constexpr uint32_t kRate = 0x4800;      // transmit rate and mode (three words)
inline constexpr uint32_t kTcOffset = 0x8100;  // time-code offset (four words)

// Series-5 module registers (16-bit writes): the last join and the VLAN.
inline constexpr int32_t kRegJoinLo = 0x100000, kRegJoinHi = 0x100001, kRegVlan = 0x100002;

// Template memory: frames at words 0x00 (data), 0x40 and 0x60 (ARP), 0x80
// and 0xC0 (IPv4); the group block from 0xAA.
inline constexpr uint32_t kTemplateWords = 0x100;
inline constexpr uint32_t kArpFrame = 0x40, kArpWords = 32;
inline constexpr uint16_t kArpTail = 0x3736;
inline constexpr uint32_t kGroupWord = 0xAA; // group lo, hi; 0xAC the tag
inline constexpr uint32_t kJoinFrame = 0xAE, kLeaveFrame = 0xB0;
inline constexpr std::array<uint32_t, 4> kGroupTriples = {0xAD, 0xB0, 0xB3, 0xB6};

inline constexpr uint32_t kEtherArp = 0x0806, kEtherIpv4 = 0x0800, kEtherVlan = 0x8100;
inline constexpr int kDataIpLength = 20 + 8 + 56 + 1024;
inline constexpr uint32_t kDefaultAddress = 0x02000081; // 129.0.0.2
inline constexpr int kDefaultWatermark = 12;
inline constexpr int kPairUs = 100;
inline constexpr double kMaxWord = 0xFFFF; // the largest data word of a pair

// The 10 GbE SDDS module's group registers the join reaches.
inline constexpr int32_t kTgJoinReg = 0x70800, kTgVlanMode = 0x20001;
inline constexpr int32_t kTgUntagged = 0x80000, kTgTagged = 0x90000;

// Programs: general (own-address filters) and strict SDDS receive, without
// and with a VLAN tag.
inline constexpr uint32_t kProgramFirst = 0x58, kProgramFirstVlan = 0x4B;
// clang-format off
inline constexpr std::array<uint16_t, 18> kGeneralProgram = {0xECAA, 0x00B0, 0xF05E, 0xFCAB, 0x00B1, 0xF081, 0xECAA, 0x00B3, 0xF064, 0xFCAB, 0x00B4, 0xF081, 0xECAA, 0x00B6, 0xF06A, 0xFCAB, 0x00B7, 0xF081};
inline constexpr std::array<uint16_t, 27> kGeneralProgramVlan = {0xECAA, 0x00B0, 0xF054, 0xECAB, 0x00B1, 0xF054, 0xFCAC, 0x00B2, 0xF07D, 0xECAA, 0x00B3, 0xF05D, 0xECAB, 0x00B4, 0xF05D, 0xFCAC, 0x00B5, 0xF07D, 0xECAA, 0x00B6, 0xF066, 0xECAB, 0x00B7, 0xF066, 0xFCAC, 0x00B8, 0xF07D};
inline constexpr std::array<uint16_t, 18> kStrictProgram = {0xFCAD, 0x00BE, 0xF063, 0xFABD, 0x9101, 0xFAAD, 0x9302, 0xFABA, 0x8F02, 0xFD63, 0xF0B2, 0xFAAA, 0xAD02, 0xF081, 0x0000, 0x0000, 0x0000, 0x0000};
inline constexpr std::array<uint16_t, 27> kStrictProgramVlan = {0xFCAD, 0x00BE, 0xF058, 0xFAAF, 0x8701, 0xFABD, 0x9301, 0xFABA, 0x9102, 0xFAAD, 0x9502, 0xFD58, 0xF0BC, 0xFAAA, 0xAD03, 0xF07D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// clang-format on

} // namespace qor::net::sdds
