// Processor-module crossbar: the fields of a channel's feed word, the
// route-control bits of the card, the enable masks, the registers and values
// of the route set-up, and the rows of the route word a processor module
// takes in an activate or deactivate message.
#pragma once

#include <cstdint>

namespace qor::hw {

// Fields of a feed word (4 bits each): the hosting PM, the port's own
// routing code, the IPORT source code and PM, the OPORT destination code and PM.
inline constexpr int kFeedPmShift = 0, kFeedCodeShift = 8, kFeedInShift = 16, kFeedInPmShift = 20, kFeedOutShift = 24,
                     kFeedOutPmShift = 28;
inline constexpr uint32_t kFeedField = 0xF;

// Routing codes of a feed field.
enum RouteCode : int {
  kRcHost = 1,
  kRcSite1 = 2,
  kRcSite2 = 3,
  kRcCore1 = 4,
  kRcCore2 = 5,
  kRcCore3 = 6,
  kRcCore4 = 7,
  kRcThru1 = 8,
  kRcThru2 = 9,
};

// Port types the route rules look at (channel block word Type).
inline constexpr int kRouteTuner = 4, kRouteCore = 7, kRouteMcore = 8, kRouteTbank = 9;

// PM bus registers: the route a cross-PM source sends (set on activate,
// cleared otherwise). kPmRouteSet is in keys_hw.h.
inline constexpr int32_t kPmRouteClear = 0x100800C;
// What the source PM sends by its own routing code: core 3, core 4, core 2, core 1.
inline constexpr int32_t kXpmCore3 = 0x100, kXpmCore4 = 0x800, kXpmCore2 = 8, kXpmCore1 = 1;

// Bits of the card's route-control word (card memory base 1 | kRouteControl).
inline constexpr uint32_t kRcwCore2ToCore1 = 0x100; // main FPGA: core 2 fed from core 1
inline constexpr uint32_t kRcwCore1ToCore2 = 0x200; // main FPGA: core 1 fed from core 2
inline constexpr uint32_t kRcwPm1ToPm2 = 0x400;     // PM 2 fed from PM 1
inline constexpr uint32_t kRcwPm2ToPm1 = 0x800;     // PM 1 fed from PM 2
inline constexpr uint32_t kRcwPm1ToSite = 0x40000;  // PM 1 output to a module site
inline constexpr uint32_t kRcwPm2ToSite = 0x80000;  // PM 2 output to a module site
inline constexpr uint32_t kRcwCtag = 0x800000;      // channel tags

// Enable-word masks.
inline constexpr uint32_t kEnbInNoSite = 0xFFF30F0Fu;  // input not fed from a module site
inline constexpr uint32_t kEnbOutNoSite = 0xF3FFF6F0u; // output not going to a module site
inline constexpr uint32_t kEnbPm2FromPm1 = 0x7FFF3AFFu;
inline constexpr uint32_t kEnbPm1FromPm2 = 0xBFFFC5FFu;
inline constexpr uint32_t kEnbCoreField = 0xF000u; // card-side core source of a PM channel
inline constexpr uint32_t kEnbPm1Core2 = 0x800, kEnbPm1Core1 = 0x200, kEnbPm2Core2 = 0x400, kEnbPm2Core1 = 0x100;

// The card-side core of a module site (node 0 core windows 1 and 2), made
// ready for a PM output: a multi-core FPGA takes kSiteMcValue at window |
// kSiteMcReg; a single core has its register kSiteCoreReg cleared and its
// control word set.
inline constexpr uint32_t kSiteCore1 = 0x10000000u, kSiteCore2 = 0x20000000u;
inline constexpr uint32_t kSiteMcReg = 0x800000u;
inline constexpr int32_t kSiteMcValue = 0x40;
inline constexpr uint32_t kSiteCoreReg = 0x1C;
inline constexpr int32_t kSiteCoreOn = 0x8803, kSiteCoreOff = 0x8800;

// Node messages of a PM's crossbar (node kRouteNodeBase + pm, address
// Type << 16 | port, three payload words).
inline constexpr int kRouteNodeBase = 10;
inline constexpr int kMsgRouteOn = 8, kMsgRouteOff = 9;
inline constexpr int kRouteAddrTypeShift = 16;
inline constexpr int kRouteWords = 3;
// Payload word 1 with delay lines: source << 8 | code << 12 | kRouteDelayLow;
// word 0 carries bit (source + kRouteDelayBit).
inline constexpr int kRouteDelaySrcShift = 8, kRouteDelayCodeShift = 12, kRouteDelayBit = 16;
inline constexpr uint32_t kRouteDelayLow = 0xF;

// The rows of the route word. A row sets `bits` when the port's own code is
// `code`, the source (in) or destination (out) code is `other`, and the type
// rule holds; a delay row only when delay lines are off.
enum class RouteSide : uint8_t { In, Out, Always };
enum class RouteType : uint8_t { Any, NotTbank, Tbank };
struct RouteRow {
  uint32_t bits;
  int code;
  RouteSide side;
  int other;
  RouteType type;
  bool delay;
};
inline constexpr RouteRow kRouteRows[] = {
    {0x1, kRcCore1, RouteSide::Out, kRcSite1, RouteType::Any, false},
    {0x2, kRcCore2, RouteSide::Out, kRcSite1, RouteType::Any, false},
    {0x2, kRcCore1, RouteSide::In, kRcCore3, RouteType::Any, false},
    {0x2, kRcCore3, RouteSide::Out, kRcCore1, RouteType::NotTbank, false},
    {0x4, kRcCore1, RouteSide::Out, kRcSite2, RouteType::Any, false},
    {0x4, kRcCore2, RouteSide::In, kRcCore4, RouteType::Any, false},
    {0x4, kRcCore4, RouteSide::Out, kRcCore2, RouteType::NotTbank, false},
    {0x8, kRcCore2, RouteSide::Out, kRcSite2, RouteType::Any, false},
    {0x8, kRcCore4, RouteSide::Out, kRcThru2, RouteType::Tbank, false},
    {0x3, kRcCore3, RouteSide::Out, kRcThru1, RouteType::NotTbank, false},
    {0xC, kRcCore4, RouteSide::Out, kRcThru2, RouteType::NotTbank, false},
    {0x1, kRcCore3, RouteSide::Out, kRcThru1, RouteType::Tbank, false},
    {0x10, kRcCore1, RouteSide::In, kRcSite1, RouteType::Any, true},
    {0x20, kRcCore1, RouteSide::In, kRcSite2, RouteType::Any, true},
    {0x40, kRcCore2, RouteSide::In, kRcSite1, RouteType::Any, true},
    {0x80, kRcCore2, RouteSide::In, kRcSite2, RouteType::Any, true},
    {0x100, kRcCore3, RouteSide::Out, kRcSite1, RouteType::NotTbank, false},
    {0x200, kRcCore3, RouteSide::In, kRcCore1, RouteType::Any, false},
    {0x400, kRcCore4, RouteSide::In, kRcCore2, RouteType::Any, false},
    {0x800, kRcCore4, RouteSide::Out, kRcSite2, RouteType::NotTbank, false},
    {0x1000, kRcCore3, RouteSide::In, kRcSite1, RouteType::Any, true},
    {0x2000, kRcCore3, RouteSide::In, kRcSite2, RouteType::Any, true},
    {0x4000, kRcCore4, RouteSide::In, kRcSite1, RouteType::Any, true},
    {0x8000, kRcCore4, RouteSide::In, kRcSite2, RouteType::Any, true},
    {0x100000, kRcCore1, RouteSide::Out, kRcHost, RouteType::Any, false},
    {0x200000, kRcCore2, RouteSide::Out, kRcHost, RouteType::Any, false},
    {0x400000, kRcCore3, RouteSide::Out, kRcHost, RouteType::NotTbank, false},
    {0x800000, kRcCore4, RouteSide::Out, kRcHost, RouteType::NotTbank, false},
    {0xC00000, 0, RouteSide::Always, 0, RouteType::Tbank, false},
};

// Route bits of a tuner bank's ports and of the through-core paths.
inline constexpr uint32_t kRouteTbSite1 = 0x4000, kRouteTbSite2 = 0x8000, kRouteTbAlt = 0x2000;
inline constexpr int kTbankThirdPort = 3; // Port mod 10 of a bank's third port
inline constexpr int kTbankModeWide = 2;  // FTTM from which the bank's third port is routed apart
// Delay-line routes through cores 1 and 2 (pre-route to cores): the core
// bits each group needs, and what each route bit becomes.
inline constexpr uint32_t kRouteCore3Group = 0x3000, kRouteCore4Group = 0xC000;
inline constexpr uint32_t kRouteBit12 = 0x1000, kRouteBit12As = 0x210;
inline constexpr uint32_t kRouteBit15 = 0x8000, kRouteBit15As = 0x480;
inline constexpr uint32_t kRouteBit14 = 0x4000, kRouteBit14As = 0x440;
inline constexpr uint32_t kRouteBit13 = 0x2000, kRouteBit13As = 0x220;

} // namespace qor::hw
