// Registers of the card's I/O controller (IOC), written with card command
// kCmdIocWrite and read with kCmdIocRead. The registers of a side (or port)
// s lie at s * kIocSideStride + r: 0x40 + r for side 1 (odd ports), 0x80 + r
// for side 2 (even ports).
#pragma once

#include <cstdint>

namespace qor::hw {

inline constexpr int kIocSideStride = 64;
inline constexpr int kIocSide1 = 0x40;
inline constexpr int kIocSide2 = 0x80;

// Registers of a side, relative to its base.
inline constexpr int kIocStatus = 0;          // side status
inline constexpr int kIocFrame = 4;           // framed decimation word of a port
inline constexpr int kIocTcMode = 7;          // time-code mode
inline constexpr int kIocCaptureCount = 0x0C; // time-code capture counter
inline constexpr int kIocApp = 0x10;          // application register

// Bits of the side status register.
inline constexpr uint32_t kIocStatusData = 1u << 1; // data present
inline constexpr uint32_t kIocStatusSync = 1u << 3; // sync

// Bits of the time-code mode register.
inline constexpr int32_t kTcModeSlowRate = 0x80; // sample rate below 50 MHz
inline constexpr int32_t kTcModeIrb = 0x20;
inline constexpr int32_t kTcModeSdd = 0x200;
inline constexpr int32_t kTcModeSdn = 0x2100; // SDN and DTL
inline constexpr int32_t kTcModeFlag1 = 0x08; // time-code flag bits 1, 2 and 3
inline constexpr int32_t kTcModeFlag2 = 0x10;
inline constexpr int32_t kTcModeFlag3 = 0x40;

// Registers of the controller as a whole.
inline constexpr int kIocIrig = 8;          // IRIG-B register value of the mode text (series 4)
inline constexpr int kIocTimerDiv = 32;     // divider of the on-board sample clock
inline constexpr int kIocClockControl = 48; // clock control (GMCR)

} // namespace qor::hw
