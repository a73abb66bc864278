// The 10 GbE VITA-49 module's registers (port 1; the group block B at
// 0x10040 + 16 x port).
#pragma once

#include <cstdint>

namespace qor::net::torvik {

inline constexpr int32_t kCtl = 1, kPktSize = 7, kSynthPhy = 8, kSynthOut = 9, kIgmpSend = 10;
inline constexpr int32_t kDbgCfg = 12, kDbgStat = 13, kStatusRegs[] = {3, 4, 5, 6, 14};
inline constexpr int32_t kClear = 0x10000, kHdrCtl = 0x10001, kHdr = 0x10002;
// Eight slots at 0x10050 to 0x10057, then the tag and the own address; set-up clears 16 registers
// from kBlock on.
inline constexpr int32_t kBlock = 0x10050, kSlots = 8, kTag = kBlock + 8, kOwnIp = kBlock + 9;
inline constexpr int32_t kIgmpCtlA = 0x10081, kIgmpA = 0x10082, kIgmpCtlB = 0x10181, kIgmpB = 0x10182;
inline constexpr int32_t kGroupCtl = 0x101C0, kSizeErr = 0x101E0, kCapture = 0x10201, kCaptured = 0x10202;
inline constexpr int32_t kKeyWrite = 0xE0C00, kPhyCtl = 0xD0044;

inline constexpr uint32_t kHdrUntagged = 0x1000002A, kHdrTagged = 0x1800002E, kHdrIgmp = 1u << 26;
// Bit 27 sets the tagged variants apart, here and in kHdrTagged; bit 25 sets the B words apart
// from the A words.
inline constexpr uint32_t kIgmpCtlTaggedA = 0x2C000040, kIgmpCtlUntaggedA = 0x24000040;
inline constexpr uint32_t kIgmpCtlTaggedB = 0x2E000040, kIgmpCtlUntaggedB = 0x26000040;
inline constexpr int kIgmpSendValue = 10;
// 0x5C0 is 1472, so the default equals kPktSizeBase plus kVrtMax, the sum tgvita_pktsize writes
// for that size.
inline constexpr int32_t kPktSizeDefault = 0x405C0, kPktSizeBase = 0x40000;
inline constexpr int kVrtMin = 256, kVrtMax = 1472;
inline constexpr uint16_t kUdpPort = 0x7337;
// Fills the template's destination address for an input, whose destination MAC stays broadcast.
inline constexpr uint32_t kDefaultDest = 0x01000081; // 129.0.0.1

} // namespace qor::net::torvik
