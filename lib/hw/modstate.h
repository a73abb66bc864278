// The state block layouts of the newer modules: byte offsets inside the
// per-port state block (word 0 the block's checksum), little-endian, doubles
// IEEE 754. The keys, the dumps and the getters all read these offsets.
#pragma once

#include "hw/iom_hw.h"

namespace qor::hw {

// The ADC module of revision 14 (pavik); the gain and option bytes are the
// ones the bus layer's key reads take.
namespace pavik_state {
constexpr int kChksum = 0, kOpsize = 4, kSamprate = 8, kRefclk = 16, kFoffset = 20, kEnable = 24, kBits = 25,
              kPga = kPavikGainByte, kTcxo = 27, kTest = 28, kOpts = kPavikOptsByte;
static_assert(kPga == 26 && kOpts == 29);
} // namespace pavik_state

// The L-band tuner of revision 3 (corvil): rate, reference, frequency,
// bandwidth and gain in MHz/dB doubles.
namespace corvil_state {
constexpr int kChksum = 0, kToggles = 4, kSamprate = 8, kVcoref = 16, kRfFreq = 24, kRfBw = 32, kRfGain = 40,
              kRfOpts = 48, kRefclk = 52, kMtgoOff = 56, kBits = 60, kDcsbn = 61, kStatbn = 62, kHwVer = 63,
              kCoesel = 64, kPresel = 65;
// The toggle bit by which the presel byte decides the preselector.
constexpr unsigned kPreselToggle = 1u << 10;
} // namespace corvil_state

// The wideband DAC (belmir): rates as 64-bit integers in Hz. The time offset
// word sits in the reserved word at 0x2C.
namespace belmir_state {
constexpr int kChksum = 0, kSysreg = 4, kSamprate = 8, kDacrate = 16, kRfFreq = 24, kRfGain = 32, kAttnX = 36,
              kRfOpts = 40, kMtoff = 44, kFpgaInterp = 48, kDacInterp = 50, kQdrx = 52, kAttn = 53, kVga = 54,
              kZone = 55;
} // namespace belmir_state

// The JESD ADC (selvik): one block on port 1 for both sides.
// The bandwidth key reads the ADC rate double.
namespace selvik_state {
constexpr int kAdcRate = 8, kRfFreq = 16, kFreqStride = 16, kMode = 100, kGain = 0x8C, kAttn = 0x94;
// The mode in which every channel reads channel 1's frequency.
constexpr int kModeSharedFreq = 2;
} // namespace selvik_state

} // namespace qor::hw
