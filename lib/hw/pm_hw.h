// Processor-module access: node message types, block sizes, JTAG window
// address forms, identity codes and the registers the identity and
// temperature code touch.
#pragma once

#include <cstdint>

namespace qor::hw {

// Node message types on a processor-module bus node (word 0: bytes << 16 | type).
inline constexpr int32_t kMsgReadFixed = 1, kMsgWriteFixed = 2, kMsgReadInc = 3, kMsgWriteInc = 4;
inline constexpr int32_t kMsgWord = 4 << 16; // one 32-bit word
inline constexpr int kPmChunk = 1024;        // node message chunk of a block, bytes
inline constexpr int kPmReadTries = 8, kPmWriteTries = 64;
inline constexpr uint32_t kPmCardMemory = 0x1000000u; // node 0 at or above: card memory words
inline constexpr int kRpmFixed = 1, kRpmJtag = 2;     // qub_rpm/qub_wpm flags

// JTAG window low-half forms (card commands 16 and 17).
inline constexpr uint32_t kJwMemAddr = 0x104, kJwMemData = 0x100; // soft-processor memory phases
inline constexpr uint32_t kJwCoreReg = 0x4000;                    // module core register
inline constexpr uint32_t kJwSerial = 0x8000, kJwSerialByte = 0x4000;
inline constexpr uint32_t kJwSerialRead = 0x05, kJwSerialWrite = 0x06; // 0xA0, 0x60 bit-reversed
inline constexpr uint32_t kSoftMemTop = 0xFD;                          // top byte of soft-processor memory
inline constexpr uint32_t kCoreRegForm = 0x70000;                      // module core register form

// Processor-module type codes (handle pmtype byte).
enum PmType : int {
  kPmNone = 0,
  kPmHestra = 1,
  kPmHestrax = 2,
  kPmIlvan = 3,
  kPmJadrik = 4,
  kPmKolvar = 5,
  kPmLenvik = 6,
  kPmMorvan = 8,
  kPmNalvik = 9,
  kPmOrvek = 10,
  kPmPendrik = 11,
  kPmTest = -100,
};
// IDCODEs without their version nibble.
inline constexpr uint32_t kIdMask = 0x0FFFFFFFu;
inline constexpr uint32_t kIdHestra = 0x124A093, kIdHestrax = 0x1292093, kIdIlvan = 0x2ECE093, kIdJadrik = 0x4011093,
                          kIdJadrik2 = 0x401D093, kIdKolvar = 0x2AD6093, kIdLenvik = 0x4250093, kIdMorvan = 0x3822093,
                          kIdNalvik = 0x4A52093, kIdOrvek = 0x2E250DD, kIdNone = 0x0FFFFFFF;
inline constexpr int kPmPortBase = 11;          // JTAG port of PM site 1
inline constexpr uint32_t kLenvikRevReg = 0x88; // LENVIK revision register (JTAG window)
inline constexpr int kLenvikRev2 = 140;

// FPGA configuration status over JTAG.
inline constexpr int kJtagCfgIn = 0x200040C5, kJtagCfgOut = 0x100040C4;
inline constexpr uint32_t kCfgSync0 = 0xFFFFFFFFu, kCfgSync1 = 0xAA995566u;
inline constexpr uint32_t kCfg16Read = 0x29012000u, kCfgNoop16 = 0x20002000u;
inline constexpr uint32_t kCfg32Read = 0x2800E001u, kCfgNoop32 = 0x20000000u;
inline constexpr uint32_t kCfgGood16Mask2 = 0xEFFB, kCfgGood16Want2 = 0x2738;
inline constexpr uint32_t kCfgGood16Mask1 = 0xFFFB, kCfgGood16Want1 = 0x3738;
inline constexpr uint32_t kCfgGood32Mask = 0x90EF, kCfgGood32Want = 0x10EC;
inline constexpr uint32_t kCfgBad = 0x80000000u;

// IOC design word in card memory (ORed into base 1; the signature word is
// kIocTypeWord of keys_hw.h) and the flag registers.
inline constexpr uint32_t kIocDesignWord = 0x79FD;
inline constexpr int32_t kIocFlags1 = 0x50, kIocFlags2 = 0x90;

// System monitor set-up on node 0 (family code 8); its JTAG instruction is
// kIrSysmon of keys_hw.h.
inline constexpr int32_t kSysmonCfg0 = 0x600040, kSysmonCfg1 = 0x600041, kSysmonCfg2 = 0x600042, kSysmonSeq = 0x600048,
                         kSysmonReset = 0x600003;
inline constexpr int kPtempWarnings = 16;

// Gen3 link window on the processor-module bus of both ends (node 0 the
// mainboard, a PM by its port): registers as byte offsets from kRio3Base.
// Two addresses per register: lane 0 and lane 1 (4 further on, the words 16).
inline constexpr int32_t kRio3Base = 0x200000;
inline constexpr int kRio3Ctl = 0x00, kRio3Stat = 0x08, kRio3Sig = 0x10, kRio3Pattern = 0x14, kRio3Stat2 = 0x18,
                     kRio3Words = 0x20;
inline constexpr int kRio3LaneStep = 4, kRio3WordsLaneStep = 16;
// Control values: reset and release, one training attempt, scrambling on.
inline constexpr int32_t kRio3Reset[] = {0x37, 0x36, 0x34, 0x24}, kRio3Release = 0x20;
inline constexpr int32_t kRio3Train[] = {0x60, 0x20, 0x00}, kRio3TrainGo = 0x08;
inline constexpr int32_t kRio3Scramble = 0x80;
inline constexpr uint32_t kRio3Trained = 0xFC;          // status bits 24-31 of a trained lane
inline constexpr uint32_t kRio3Scrambled = 0xFF000000u; // status of both ends once scrambled
inline constexpr uint32_t kRio3Patterns[] = {0x00FF11EE, 0x22DD33CC, 0x44BB55AA, 0x66997788,
                                             0x88779966, 0xAA55BB44, 0xCC33DD22, 0xEE11FF00};
inline constexpr int kRio3Tries = 16;    // training attempts of one retrain
inline constexpr int kRio3Retrains = 8;  // mainboard retrains after a failed scrambled check
inline constexpr int kRio3Restarts = 16; // restarts after a successful retrain
inline constexpr int kRio3StepUs = 1000; // wait after a training step

// Memory and link calibration of the card and its PMs (bus addresses of a
// node unless said otherwise).
inline constexpr int32_t kMemCfg = 0x1002000;     // memory configuration
inline constexpr int32_t kClkAdj = 0x1004000;     // clock-adjust register
inline constexpr int32_t kMemStatus = 0x100000;   // memory status (also the memory-test address)
inline constexpr uint32_t kMemCalDone = 1u << 24; // status: calibration done
inline constexpr int32_t kMemWindow = 0x100040;   // 64-byte test window
inline constexpr int kMemWindowBytes = 64;
inline constexpr int32_t kMemPatternAt[3] = {0x100040, 0x1000C0, 0x108000};
inline constexpr int32_t kMemTestLong = 0x1F00000; // long memory test (message 5)
// Clock-adjust values.
inline constexpr int32_t kAdjPulse = 0x10, kAdjReset1 = 0x1000000, kAdjReset2 = 0x2000000;
inline constexpr int32_t kAdjTapReset = 4, kAdjStep = 8, kAdjAdvance = 0x108, kAdjTrsv = 0x20;
inline constexpr int32_t kAdjTrsm = 0xC90040, kAdjTrsm6 = 0x960040;
inline constexpr int kAdjPulseUs = 250, kAdjSettleUs = 500, kAdjResetUs = 10, kAdjReset2Us = 10000;
// Memory configuration defaults: family 8, family 7 at 333 MHz and below.
inline constexpr int kMemCfg8 = 0x8F64, kMemCfg7Fast = 0x2177, kMemCfg7 = 0x4354;
inline constexpr int kMemSpeed = 250, kMemSpeedFast = 333;
// Node message types of the calibration.
inline constexpr int kMsgMemTest = 5, kMsgRestart = 6, kMsgMemCal = 11, kMsgMemSweep4 = 12, kMsgPair = 14,
                     kMsgInitTable = 15;
inline constexpr int32_t kMemCalFlag = 0x20000;    // memory calibration address: taps << 8 | steps | this
inline constexpr int32_t kMemCalDefault = 0x2A000; // ... of PMs without a table entry
inline constexpr int32_t kMemSweep4At = 0x400;
inline constexpr int32_t kLinkPmiAt = 0x4000000; // PM input link sweep address     // series-4 link sweep window
inline constexpr int kMemTaps = 256;             // entries of an error-count array
inline constexpr int kMemPolls = 160, kMemPollUs = 10000;
inline constexpr int kClkAdjTries = 1000, kCalMsgTries = 10000;
inline constexpr int kMemMinWidth = 40, kLinkMinWidth = 25;
inline constexpr int kLinkCalTries = 8, kLinkRetrains = 32;
// Link control: the PM-side link words, the node-0 link control block and
// the link registers of both ends.
inline constexpr uint32_t kLinkBlock = 0xFD810F40u;
inline constexpr int kLinkBlockStride = 8;
inline constexpr int32_t kLinkBusOn = 0x10000, kLinkPmoOn = 0x20000, kLinkPmoRun = int32_t(0x80000001u);
inline constexpr int32_t kLinkBlockOn = 0x100000;
inline constexpr int32_t kLinkCtl = 0x1008000, kLinkSet = 0x1008008, kLinkClear = 0x100800C, kLinkPmEnable = 0x1008010;
inline constexpr uint32_t kLinkRouteWord = 0x7FED; // card memory base 1 | this
inline constexpr int32_t kLinkRoutePmo = 0x80, kLinkRouteIom = 0x20;
inline constexpr int32_t kIomLinkOn = 0x140003, kIomLinkSeq = 0x140002;
inline constexpr int kIocLinkReg = 6;                          // series-4 PM input link sweep
inline constexpr int kOimReg = 0x6F00;                         // optical module link register
inline constexpr int32_t kOimTrack = 0x90, kOimTrackStart = 2; // auto-track on, start
inline constexpr int32_t kOimTrackIn = 4, kOimTrackOut = 12;   // a step inside, outside the window
inline constexpr int kOimTrackFrom = -16, kOimTrackTo = 47, kOimTrackWidth = 32;
inline constexpr int kOimTrackUs = 2000;
inline constexpr int kQuentaRev = 18, kCorvilRev = 3, kD2awgLinkRev = 3;
inline constexpr int32_t kPartReset = 5; // module part 0 data: hard reset
inline constexpr int kPartResetUs = 10000;
inline constexpr uint32_t kFlagNoIomOffset = 0x10000; // handle flag: no IOM link offset on card type 8
inline constexpr int kIocOimReg3 = 0x40, kIocOimReg = 0x80;
// Main-FPGA soft-processor memory check (mode 8).
inline constexpr uint32_t kSoftMemWrite = 4, kSoftMemRead = 12;
inline constexpr int kSoftMemWords = 128;

} // namespace qor::hw
