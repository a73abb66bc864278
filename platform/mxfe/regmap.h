// The register map of the wideband module's converter (AD9082) and clock
// generator (HMC7044) that the device-API stand-in writes and reads and the
// simulated chips answer. The addresses the module driver itself uses are
// in lib/hw/elvon_hw.h; those below are the stand-in's own choice.
#pragma once

#include <cstdint>

namespace qor::mxfe::reg {

// HMC7044.
inline constexpr int kHmcSoftReset = 0x0000; // bit 0: soft reset
inline constexpr int kHmcRequest = 0x0001;   // bit 1: restart dividers, bit 3: pulse generator, bit 7: reseed
inline constexpr int kHmcPllEnable = 0x0003; // bit 0 PLL1, bit 1 PLL2 (the VCO selection in bits 3-4)
inline constexpr int kHmcRefPriority = 0x0014;
inline constexpr int kHmcLos = 0x0015;
inline constexpr int kHmcClkinDiv = 0x000E;    // 0x0E + input: enable (bit 0), level (bits 1-2), mode (bit 3)
inline constexpr int kHmcPll1R = 0x001C;       // 16-bit, low byte first: PLL1 reference divider
inline constexpr int kHmcPll1N = 0x0026;       // 16-bit: PLL1 feedback divider
inline constexpr int kHmcPll2Doubler = 0x0032; // bit 0: the PLL2 input doubler bypassed
inline constexpr int kHmcPll2R = 0x0033;       // 12-bit, low byte first
inline constexpr int kHmcPll2N = 0x0035;       // 16-bit, low byte first (0x0035 low, 0x0036 high)
inline constexpr int kHmcSysrefTimer = 0x005C; // 12-bit, low byte first
inline constexpr int kHmcPulseGen = 0x005A;
inline constexpr int kHmcSync = 0x005B;
inline constexpr int kHmcGpo = 0x0050;   // 0x50 + gpo: selection << 2 | mode << 1 | enable
inline constexpr int kHmcAlarm = 0x007D; // bit 2: PLL1 and PLL2 locked
inline constexpr uint8_t kHmcLocked = 0x04;
inline constexpr int kHmcHighPerf = 0x009F;
inline constexpr int kHmcOutBase = 0x00C8; // output n: 0xC8 + 10n control, +1/+2 divider (12 bits), +8 driver
inline constexpr int kHmcOutStride = 10;
inline constexpr int kHmcOutDivLow = 1, kHmcOutDivHigh = 2, kHmcOutDriver = 8, kHmcOutMux = 7;
inline constexpr int kHmcOutputs = 14;
// Outputs: the converter's reference, the FPGA references, the SYSREF pair.
inline constexpr double kHmcVcoLowMin = 2150e6, kHmcVcoLowMax = 2880e6;
inline constexpr double kHmcVcoHighMin = 2650e6, kHmcVcoHighMax = 3200e6;

// AD9082.
inline constexpr int kAdSpiConfig = 0x0000; // 0x81 soft reset (the scratch register kept)
inline constexpr int kAdChipType = 0x0003;
inline constexpr int kAdProdLsb = 0x0004, kAdProdMsb = 0x0005, kAdGrade = 0x0006;
inline constexpr int kAdScratch = 0x000A;
inline constexpr int kAdDacPage = 0x001B;
inline constexpr int kAdDacPowerDown = 0x0090; // bits 0-3: DAC j off
inline constexpr int kAdDacAccess = 0x00D0;
inline constexpr int kAdDllStatus = 0x0063;
inline constexpr int kAdInterp = 0x01FF; // main << 4 | channel
inline constexpr int kAdJrxMode = 0x01FE;
inline constexpr int kAdXbar = 0x01C8;
inline constexpr int kAdDdsmCfg = 0x01C9;
inline constexpr int kAdMainFtw = 0x01CB; // six bytes, least significant first
inline constexpr int kAdCalModeDef = 0x01E9;
inline constexpr int kAdDcOffset = 0x01E0; // 16-bit, low byte first
inline constexpr int kAdClkPll = 0x2008;   // bits 0-1: locked
inline constexpr int kAdBoot0 = 0x3740, kAdBoot1 = 0x3741, kAdBoot2 = 0x3742, kAdBoot3 = 0x3743;
inline constexpr int kAdUpClkDiv = 0x21B3;
inline constexpr int kAdJrx204c = 0x055E;
inline constexpr int kAdBlanking = 0x0321;
inline constexpr int kAdJtxLinkEnable = 0x0596; // bits 0-1: JTX links 0 and 1
inline constexpr int kAdJrxLinkEnable = 0x0598; // bits 0-1: JRX links 0 and 1
inline constexpr int kAdJrxLinkSelect = 0x0597;
inline constexpr int kAdJrxStatus = 0x0562; // 16-bit per link: 0x0562 + 2·link
inline constexpr int kAdJtxStatus = 0x0680; // 16-bit per link: 0x0680 + 2·link
inline constexpr int kAdJesdPll = 0x0728;   // bit 0: the JESD PLL locked
inline constexpr int kAdTplStatus = 0x04A0;
inline constexpr int kAdLoopback = 0x05A0;
inline constexpr int kAdClkPllEnable = 0x2000; // bit 0: the clock PLL on
inline constexpr int kAdDllPowerDown = 0x00C0;
inline constexpr int kAdDesPowerDown = 0x0401;
inline constexpr int kAdChanGain = 0x0146; // 16-bit per channel, low byte first
inline constexpr int kAdCddcSelect = 0x0280, kAdFddcSelect = 0x0281;
inline constexpr int kAdCddcPage = 0x0018; // bits 4-7: the coarse DDCs paged
inline constexpr int kAdCddcDcm = 0x0A00;
inline constexpr int kAdCddcFtw = 0x0A05;
inline constexpr int kAdJtxMode = 0x0611, kAdJtxLanes = 0x0612;
inline constexpr int kAdNyquist = 0x2110;
inline constexpr int kAdSysrefInput = 0x00B8;
inline constexpr int kAdCddcSync = 0x0A0C, kAdCddcTrig = 0x0A0D;
inline constexpr int kAdSyncMode = 0x0B00;
inline constexpr int kAdSysrefPhase = 0x0B08; // 16-bit, low byte first
inline constexpr int kAdJrxCal = 0x0570;

} // namespace qor::mxfe::reg
