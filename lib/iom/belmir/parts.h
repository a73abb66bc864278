// The belmir module's parts, state block bytes and option bits, shared by
// its driver files.
#pragma once

#include <cstdint>

#include "hw/iom_hw.h"
#include "hw/modstate.h"
#include "iom/keyargs.h"
#include "part/lmx2582.h"

namespace qor::iom::belmir {

using namespace qor::hw::belmir_state;
using qor::iom::set_state_field;
using qor::iom::state_field;
namespace bt = qor::iom::belmir;
namespace lmx = qor::part::lmx2582;

// The gain setter's keys: normalised gain, attenuation, VGA.
inline constexpr int kKeyGain = 62, kKeyAttn = 65, kKeyVga = 72;
// Part command masks.
inline constexpr int kMask8 = 0xFF, kMask16 = 0xFFFF, kMaskAll = int32_t(0xFFFFFFFFu);

inline constexpr int kStateBytes = 56;

// Parts of the module.
inline constexpr int kPartControl = 0, kPartDac = qor::hw::kBelmirPins, kPartVga = 3, kPartPathA = 4, kPartPathB = 5,
                     kPartAttn = 6, kPartPathZone = 7, kPartDetector = 8, kPartRefA = 9, kPartRefB = 10,
                     kPartRefPulse = 11, kPartLmx = 12, kPartDelay = 13, kPartPoly = qor::hw::kBelmirLink,
                     kPartTemp = 17, kPartSys = qor::hw::kBelmirSys, kPartLevel = 20;

// Part operations.
inline constexpr int kOpControl = 0, kOpStatus = 1, kOpWrite = 2, kOpRead = 3;

// DAC pins (part 2 control value).
inline constexpr int kPinA = 0x0001, kPinMute = int(qor::hw::kBelmirMutePin), kPinB = 0x0100, kPinHold = 0x0200,
                     kPinClkInv = 0x1000, kPinSync = 0x2000, kPinsAll = 0xFFFF;

// Option bits.
inline constexpr uint32_t kOptEnable = 0x1, kOptXref = 0x2, kOptMute = qor::hw::kBelmirOptMute;
inline constexpr const char* kOptNames = "ENABLE,XREF,XADCLK,ATTEN,LNA,DCS,AIS,AGC,BBAMP,MUTE";

// The offset that asks for no output delay (ns).
inline constexpr double kNoOffset = -1000000000.0;

} // namespace qor::iom::belmir
