// The elvon converter module behind the type-9 part bridge: parts,
// functions and addresses of its CPLD, converter, JESD core, level meters
// and clock-chip EEPROM.
#pragma once

#include <cstdint>

namespace qor::hw::elvon {

// Parts of the module.
inline constexpr int kCpld = 0;      // the CPLD and the devices behind its SPI bus
inline constexpr int kJesd = 2;      // the module FPGA's JESD core (and the DMA registers)
inline constexpr int kConv = 5;      // the AD9082, reached directly by SPI
inline constexpr int kCoreReset = 6; // JESD core reset: 1 assert, 0 release
inline constexpr int kDone = 7;      // written kDoneWord after a successful bring-up
inline constexpr int kEeprom = 8;    // the ZL30265's EEPROM
inline constexpr int kMeter1 = 11;   // ADC level meter of channel 1 (channel 2: kMeter1 + 1)
inline constexpr uint32_t kDoneWord = 0x8700;

// Functions of a part.
inline constexpr int kFnCtl = 0, kFnStatus = 1, kFnWrite = 2, kFnRead = 3;

// CPLD addresses (part 0): bits 20-23 the device, bits 16-19 the operation.
inline constexpr int32_t kCpldControl = 0; // function 0: the control word
inline constexpr uint32_t kCpldControlFirst = 0x40, kCpldControlRetry = 0x8040;
inline constexpr int32_t kClockStatus = 1; // function 1: bits 0-2 all set = locked
inline constexpr uint32_t kClockLocked = 7;
inline constexpr int kDevShift = 20, kOpShift = 16;
inline constexpr int kDevHmc = 1, kDevConvReset = 2, kDevRx1 = 3, kDevTx0 = 4, kDevRx2 = 5, kDevTx1 = 6, kDevCpld = 8;
inline constexpr int kOpPin = 0, kOpWrite = 2, kOpRead = 3, kOpResult = 4;
inline constexpr int32_t kHmcReset = 0x100000;
inline constexpr int32_t kHmcWrite = 0x120000, kHmcRequest = 0x130000, kHmcResult = 0x140000;
inline constexpr int32_t kConvResetPin = 0x200000;
inline constexpr int32_t kRx1Write = 0x320000, kRx1Read = 0x330000;
inline constexpr int32_t kRx2Write = 0x520000, kRx2Read = 0x530000;
inline constexpr int32_t kTx0Write = 0x420000, kTx0Read = 0x430000;
inline constexpr int32_t kTx1Write = 0x620000, kTx1Read = 0x630000;
inline constexpr int32_t kCpldTest = 0x830000;
inline constexpr uint32_t kCpldTestAnswer = 0x12345678u;
// Registers of a receive front end.
inline constexpr int kFeBypass = 0, kFeAttn = 1, kFeThird = 2;
// Sub-part numbers of elvon_rd (bit 8 set: a CPLD device, the low byte).
inline constexpr int kSub = 0x100;
inline constexpr int kSubHmc = kSub | kDevHmc;

// Part 5: the SPI select word (bit 0: the bus goes to the AD9082).
inline constexpr int32_t kSpiSelect = 0;
inline constexpr uint32_t kSpiConv = 1;
inline constexpr uint32_t kConvReadFlag = 0x8000; // the kit's read flag in a register address

// JESD core (part 2).
inline constexpr int32_t kJesdControl = 0; // function 0
inline constexpr int32_t kJesdStatus = 1;  // function 1: low four bits kLinksUp = links up
inline constexpr uint32_t kLinksUp = 0xD, kLinksMask = 0xF;
inline constexpr uint32_t kJesdCtlRx1 = 0x1100, kJesdCtlRx2 = 0x1200;

// The ZL30265's EEPROM (part 8, function 2 / 3).
inline constexpr int32_t kEeMode = 0;
inline constexpr uint32_t kEeEnter = 0x80, kEeLeave = 0;
inline constexpr int32_t kEeStrobe = 0x800000;
inline constexpr int kEeBytes = 2036;

// AD9082 registers the driver itself touches.
inline constexpr int kAdScratch = 0x000A;
inline constexpr int kAdPage = 0x0018; // coarse DDC page
inline constexpr int kAdPageRx1 = 0x10, kAdPageRx2 = 0x20, kAdPageBoth = 0x30;
inline constexpr int kAdDdcSync = 0x0A03; // written 0 before the tuning word
inline constexpr int kAdDdcFtw = 0x0A05;  // six bytes, least significant first
inline constexpr int kAdNcoTone1 = 0x001C, kAdNcoTone2 = 0x01A0;
inline constexpr int kAdRfSelect = 0x0B12;
inline constexpr uint32_t kAdRf1 = 4, kAdRf2 = 6;

// Level meter registers (parts 11, 12): settings at 1, 2, 3 (function 2),
// the level word at 0 (function 3).
inline constexpr int32_t kMeterWord = 0;

// HMC7044 registers the set-up reads (PLL2 N2, output dividers).
inline constexpr int kHmcN2Low = 0x35, kHmcN2High = 0x36;
inline constexpr int kHmcDivLow = 0xC9, kHmcDivHigh = 0xCA, kHmcDivStride = 10;
inline constexpr int kHmcSoftReset = 0x04; // written 0x7F when the HMC7044 is kept

} // namespace qor::hw::elvon
