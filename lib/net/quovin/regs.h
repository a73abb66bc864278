// The 10 GbE SDDS module's registers: per port, and the shared settings on
// module port 2.
#pragma once

#include <cstdint>

namespace qor::net::quovin {

// Port registers.
inline constexpr int32_t kCtl = 0x10000, kMode = 0, kMdio = 0x40000, kMdioBoth = 0xA0000, kReset = 0x30000;
inline constexpr int32_t kSynthPhy = 0x50000, kSynthOut = 0x60000, kPayload = 0xE0000, kClkEn = 0xF0000;
inline constexpr int32_t kHdrA = 0xB0000, kHdrB = 0xC0000, kPhyRst = 0xDC000, kPhyCfg = 0xD4044;
inline constexpr int32_t kRxMode = 0x70100, kRxGeom = 0x74000, kRxRaw = 0x72000, kRxUser = 0x78000;
inline constexpr int32_t kJoin = 0x70800, kDump = 0xD0000, kSignals = 0xD8000, kVersion = 0x40000;
inline constexpr int32_t kUntagged = 0x80000, kTagged = 0x90000;
inline constexpr int32_t kUdpLen = 0x81000, kUdpSum = 0x82000, kHdrCode = 0x80800, kHdrTag = 0x90800;

// Settings on module port 2: W0..W4 of port p at 0x20000 | p << 4 | k.
inline constexpr int32_t kSettings = 0x20000, kPhyReady = 0x20000, kVlanMode = 0x20001, kOutClock = 0x20002;
inline constexpr uint32_t kPhyLoaded = 0xFFFFFFFFu;
inline constexpr int32_t setting(int port, int k) { return kSettings | port << 4 | k; }

// PHY registers (MMD << 16 | register).
inline constexpr uint32_t kHeartbeat = 0x3D7EE, kInit = 0x3D7FD, kFwStart = 0x3E854;

} // namespace qor::net::quovin
