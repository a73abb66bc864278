// QT tuner cores, the fractional resampler of a tuner core or GC4016 chip,
// up-converter (DUC) cores and the tuner-bank record in processor-module
// memory.
#pragma once

#include <cstdint>

namespace qor::hw {

// Registers of a QT tuner core (byte offsets in its core window).
inline constexpr int32_t kQtCtl = 0x00;   // formats, bit 0 run
inline constexpr int32_t kQtDec = 0x04;   // decimation code - 1
inline constexpr int32_t kQtPhinc = 0x18; // phase increment
inline constexpr int32_t kQtLo = 0x30;    // local-oscillator table port
inline constexpr uint32_t kQtRun = 0x1;
// Sample format codes in a tuner core's control word: input, output.
inline constexpr int kFmtInShift = 8, kFmtOutShift = 12;
inline constexpr int kQtLoPoints = 256;
inline constexpr int32_t kQtMaxRate = 1328000000;
// Load code of QT tuner filter coefficients (| port).
inline constexpr int32_t kQtFirLoad = 0x7003400;

// Resampler registers of an FPGA tuner core (ORed into its address).
inline constexpr uint32_t kResMon = 0x0C;   // m << 16 | n
inline constexpr uint32_t kResRatio = 0x10; // base / ratio
// Register bases: FPGA tuner cores, GC4016 chips.
inline constexpr double kResBaseCore = 268435456.0; // 0x10000000
inline constexpr double kResBaseChip = 67108864.0;  // 0x4000000
// GC4016: the page of the resampler ratio registers (4 bytes per channel).
inline constexpr uint32_t kGcResRatioPage = 0x82;
inline constexpr int kResFractionTries = 9999;
// Flag of qub_tuner_ratio: compute and record only.
inline constexpr int kResRecordOnly = 0x1000000;

// Tuner core control register and its run bit (the pre-tuner's state).
inline constexpr uint32_t kTcoreCtl = 0x00;
// Channel select of a tuner core address: one channel (<< 16) or all.
inline constexpr int kTcoreChanShift = 16;
inline constexpr uint32_t kTcoreAllChans = 0x410000u;
inline constexpr uint32_t kTcoreBank3 = 0xC0000000u; // chip 3 of a bank

// Up-converter cores: multi-channel option word and the enable register
// (ORed into the core window on the PM bus), the core clock in MHz.
inline constexpr uint32_t kDucOpt = 0x800000u;
inline constexpr uint32_t kDucEnable = 0x800018u;
inline constexpr uint32_t kDucClock = 0x8007FCu;
inline constexpr uint32_t kDucOptBase = 0x800409u, kDucOptUps = 0x4000u;
inline constexpr int kDucOptChanShift = 16;
inline constexpr int kDucConfigChan = 6; // configuration slot of the channel number

// Tuner-bank configuration record: 90 words at this PM memory address (the
// second sub-port of a single-stage bank on series 5 at kBankRecordAlt).
inline constexpr int32_t kBankRecord = 1152, kBankRecordAlt = 1536;
inline constexpr int kBankWords = 90;
inline constexpr int kBankStages = 0, kBankMinus1a = 3, kBankMinus1b = 4, kBankBits = 6, kBankSpeed = 7, kBankGcA = 8,
                     kBankGcB = 16, kBankStage = 24, kBankStageWords = 20, kBankLinks = 84, kBankFfts = 24;
// Offsets within a stage record.
inline constexpr int kStM = 0, kStN = 1, kStDec = 2, kStCpc = 3, kStXfer = 4, kStCons = 5, kStProd = 6, kStPipeLog = 9,
                     kStPipeStr = 10, kStPipeSz = 11, kStPipeSz64 = 12, kStPhinc = 14, kStDphinc = 15, kStSumA = 16,
                     kStSumB = 17;
inline constexpr uint32_t kBankGcFlag = 0x80000000u;
// The FFT channeliser core's registers (core-register keys of its port).
inline constexpr int32_t kFftCtl = 0x1000000, kFftN = 0x1000004, kFftScale = 0x1000008, kFftGain = 0x1000010,
                         kFftSize = 0x1000014, kFftFreq = 0x1000018, kFftFlags = 0x100001C, kFftMode = 0x1000024;
inline constexpr int32_t kFftModeValue = 7;
inline constexpr int32_t kFppfLoad = 0x7062800, kFftResLoad = 0x7002C00;
// Tuner-bank option bit of the module-port flags, and the IOC interface form.
inline constexpr int32_t kBankMport = 0x2000000, kBankMportIoc = 0x42000000;

} // namespace qor::hw
