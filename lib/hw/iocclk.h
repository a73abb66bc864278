// Clock sources of the I/O controller and the processor modules, the
// CY22150 clock chip, the Si514 oscillator, the rate meters and the UKEB
// capture front end.
#pragma once

#include <cstdint>

namespace qor::hw {

// Card memory words (ORed into base 1).
inline constexpr uint32_t kIocClk1Actual = 0x7FDF; // actual rate of IOC clock 1
inline constexpr uint32_t kSpeedStamp = 0x79FC;    // time stamp of the last rate reading, ms

// Processor-module bus words of node 0 and the PM nodes.
inline constexpr int32_t kIocClockWord = 0x1001000; // MHz word of a card with a family code
inline constexpr int32_t kClockAdjust = 0x1004000;  // PM clock adjust
inline constexpr int32_t kRouteReg = 0x1008000;     // crossbar routes
inline constexpr int32_t kRateMeter = 0x1008014;    // write: channel; read: e << 28 | n, 64 << e bytes per n
inline constexpr int32_t kSi514Reset = 0x510000;    // oscillator output reset after a change
inline constexpr int32_t kUkebWord = 0x200000;      // UKEB front-end word (message type 2, node 0)
inline constexpr int32_t kUkebStatus = 0x40004;     // UKEB status words of port p at (p - 1) << 14 | this
// The UKEB trace memory of node 0: 1024 words from kUkebTraceFirst up to
// kUkebTraceEnd; a negative word is an entry, any other a repeat count of
// the entry before it, of which at most kUkebTraceMaxRepeat count.
inline constexpr int32_t kUkebTraceFirst = 0x201000;
inline constexpr int32_t kUkebTraceEnd = 0x202000;
inline constexpr int kUkebTraceWords = (kUkebTraceEnd - kUkebTraceFirst) / 4;
inline constexpr int kUkebTraceMaxRepeat = 1024;

// Reference of the synthesizer and of the CY22150.
inline constexpr double kClockRef = 10e6;
// CY22150 registers (card command kCmdIocClock: address = register, length 1).
inline constexpr int kCyClkOe = 0x09, kCyDiv1 = 0x0C, kCyInput = 0x12, kCyInput2 = 0x13, kCyPll0 = 0x40, kCyPll1 = 0x41,
                     kCyPll2 = 0x42, kCyMatrix0 = 0x44, kCyMatrix1 = 0x45, kCyMatrix2 = 0x46, kCyDiv2 = 0x47;

// Si514 oscillator registers.
inline constexpr int kSiLoop = 0, kSiMFrac = 5, kSiMInt = 9, kSiCal = 14, kSiControl = 132, kSiReset = 128;
inline constexpr double kSiFxo = 31.98; // MHz
inline constexpr double kSiVcoMin = 2080, kSiVcoMax = 2500;
inline constexpr int kSiDefaultBus = 4, kSiDefaultDevice = 0x55;

// Port clock measurement (card command kCmdPortClock): cycles counted, the
// bridge registers with the two raw counters.
inline constexpr int32_t kClockCycles = 0x40000;
inline constexpr int kRegCount2 = 116, kRegCount1 = 120;
inline constexpr uint32_t kCountSpan = 0x10000000;

} // namespace qor::hw
