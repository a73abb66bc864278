// The bridge's bus master as the bus throughput test drives it: MCSR
// command words, the bus clocks the rates count in, the waits, and the
// time-stamp layout of an input transfer.
#pragma once

#include <cstdint>

namespace qor::hw {

inline constexpr int kBusTestReserve = 64;             // buffer words the transfer leaves out
inline constexpr uint32_t kBusTestKeepMask = 0xF;      // MCSR bits kept across the test
inline constexpr uint32_t kBusTestOutputCmd = 0x1090;  // host to card
inline constexpr uint32_t kBusTestInputCmd = 0xB0;     // card to host
inline constexpr uint32_t kBusTestOldCardCmd = 0x4;    // card types up to 4
inline constexpr uint32_t kBusTestHighAddrCmd = 0x800; // a buffer at 4 GiB or above
inline constexpr uint32_t kBusTestNarrowCmd = 0x40;    // count in 8-byte bus words
inline constexpr int kBusTestPplmShift = 12;           // PPLM 0-3 on card types 6-9
// Bus clocks (MHz).
inline constexpr double kBusTestClockType6 = 250;
inline constexpr double kBusTestClockGen = 500;
inline constexpr double kBusTestClockGen8 = 1000;
inline constexpr double kBusTestClockGen8Fast = 2000; // generation 8, card revision 5
// The end of the transfer: MCSR bit 4 polled.
inline constexpr int kBusTestPolls = 100, kBusTestStepUs = 10000;
inline constexpr int kBusTestSwampPolls = 10000, kBusTestSwampStepUs = 100;
// Output on older cards: bytes per clock count of MDAR progress.
inline constexpr uint32_t kBusTestOldWindow = 0x400000;
// Input: a time stamp every stride words (types 6-9, others).
inline constexpr int kBusTestStrideNew = 128, kBusTestStrideOld = 2;
inline constexpr int64_t kBusTestBlockRound = 4096, kBusTestBlockMin = 256;
inline constexpr int64_t kBusTestNoCycles = 1000000000; // cycles taken for none measured
// The bus master's cycle counter behind the I/O controller's byte port
// (select kIocSelect | kIocBusCycles, then read): the negated count of
// elapsed cycles in bits 31-8.
inline constexpr uint32_t kIocBusCycles = 0;
inline constexpr int kIocBusCyclesShift = 8;

} // namespace qor::hw
