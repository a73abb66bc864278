// The bridge's bus master as the bus throughput test drives it: MCSR
// command words, the bus clocks the rates count in, the waits, and the
// time-stamp layout of an input transfer.
#pragma once

#include <cstdint>

namespace qor::hw {

inline constexpr int kSpecReserve = 64;            // buffer words the transfer leaves out
inline constexpr uint32_t kSpecKeepMask = 0xF;     // MCSR bits kept across the test
inline constexpr uint32_t kSpecOutputCmd = 0x1090; // host to card
inline constexpr uint32_t kSpecInputCmd = 0xB0;    // card to host
inline constexpr uint32_t kSpecOldCardCmd = 0x4;   // card types up to 4
inline constexpr uint32_t kSpecHighAddrCmd = 0x800; // a buffer at 4 GiB or above
inline constexpr uint32_t kSpecNarrowCmd = 0x40;   // count in 8-byte bus words
inline constexpr int kSpecPplmShift = 12;          // PPLM 0-3 on card types 6-9
// Bus clocks (MHz).
inline constexpr double kSpecClockType6 = 250;
inline constexpr double kSpecClockGen = 500;
inline constexpr double kSpecClockGen8 = 1000;
inline constexpr double kSpecClockGen8Fast = 2000; // generation 8, card revision 5
// The end of the transfer: MCSR bit 4 polled.
inline constexpr int kSpecPolls = 100, kSpecStepUs = 10000;
inline constexpr int kSpecSwampPolls = 10000, kSpecSwampStepUs = 100;
// Output on older cards: bytes per clock count of MDAR progress.
inline constexpr uint32_t kSpecOldWindow = 0x400000;
// Input: a time stamp every stride words (types 6-9, others).
inline constexpr int kSpecStrideNew = 128, kSpecStrideOld = 2;
inline constexpr int64_t kSpecBlockRound = 4096, kSpecBlockMin = 256;
inline constexpr int64_t kSpecNoCycles = 1000000000;  // cycles taken for none measured
// The bus master's cycle counter behind the I/O controller's byte port
// (select kIocSelect | kIocBusCycles, then read): the negated count of
// elapsed cycles in bits 31-8.
inline constexpr uint32_t kIocBusCycles = 0;
inline constexpr int kIocBusCyclesShift = 8;

} // namespace qor::hw
