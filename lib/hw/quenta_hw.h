// The wideband ADC module of revision 18 behind its command module: its
// parts, state registers, change flags and pin word.
#pragma once

#include <cstdint>

namespace qor::hw::quenta {

// The module port the host always reaches it on, whichever channel is meant.
inline constexpr int kPort = 2;

// Parts (sub-units in brackets).
inline constexpr int kPartControl = 0;      // data 5/0 hard reset, 1/0 reset, 2 outputs on, 0 off
inline constexpr int kPartPins = 1;         // the state part: op 0 writes the pin word to the pins
inline constexpr int kPartTemperature = 17; // op 3 arg 0
inline constexpr int kPartLevel = 26;       // (channel - 1): op 2 args 1-3 parameters, op 3 arg 0 the level
inline constexpr int kPartAttenuator = 32;  // (0, 1 channel 1; 2, 3 channel 2): op 2 arg 0, mask 0x3F
inline constexpr int kPartAdc = 33;         // ADC12D: op 0 control, op 2/3 registers, op 1 arg 1 status
inline constexpr int kPartSynth = 34;       // ADF4350: op 0 enable, op 2 R0-R5, op 1 arg 1 status
inline constexpr int kPartTuner = 35;       // (channel - 1): op 2 image words
inline constexpr int kArgStatus = 1;        // op 1 argument of the status reads

// Part 0 values.
inline constexpr int32_t kHardReset = 5, kReset = 1, kOutputsOn = 2, kOutputsOff = 0;

// State registers.
inline constexpr int kRegClock = 0; // 0-1: converter clock MHz, udb
inline constexpr int kRegGain1 = 2, kRegGain2 = 3;
inline constexpr int kRegFreq1 = 4, kRegFreq2 = 6; // and the next: tuner frequency MHz, udb
inline constexpr int kRegTunerMode = 8;            // 0 off, 1 (RFDEC 4), 2 (RFDEC 8)
inline constexpr int kRegLevelB1 = 10, kRegLevelB2 = 11, kRegLevelD = 12;
inline constexpr int kRegAdcBit12 = 13; // 1: ADC12D register 0 bit 12 at bring-up
inline constexpr int kRegFlags = 21;
inline constexpr int kRegPins = 22;

// Change flags (register 21).
inline constexpr uint32_t kFlagSetup = 0x0002, kFlagOutputs = 0x0004, kFlagFreq1 = 0x0020, kFlagFreq2 = 0x0040,
                          kFlagGain1 = 0x0080, kFlagGain2 = 0x0100, kFlagRequest = 0x1000, kFlagTuner2 = 0x2000;

// Pin word (register 22).
inline constexpr uint32_t kPinPrefx = 0x21, kPin16Bit = 1u << 1, kPinPorts3 = 1u << 2, kPinPorts5Ch2 = 1u << 3,
                          kPinRsel = 1u << 4, kPinMult = 0xC0, kPinMult4 = 0x300, kPinPpst = 1u << 10,
                          kPinPorts5 = 1u << 11, kPinLsbp = 1u << 13, kPinPpsp = 1u << 14, kPinBsel = 1u << 15,
                          kPinOutputs = 1u << 31;

// ADC12D: register 0's reset bits, bit 12, calibration start; register 4's bit set before it.
inline constexpr uint16_t kAdcReset = 0x0C00, kAdcBit12 = 0x1000, kAdcCal = 0x8000, kAdcReg4Bit = 0x4000;
inline constexpr int kAdcControlWord = 16; // image word sent as the part's value
inline constexpr int kAdcRegs = 16;
inline constexpr int kSynthRegs = 6;
// FPGA tuner image: run word, mode, frequency, the LO table.
inline constexpr int kTunerRun = 0, kTunerMode = 1, kTunerFreq = 2, kTunerTable = 16, kTunerWords = 272;

} // namespace qor::hw::quenta
