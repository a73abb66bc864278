// Constants of the card boot: the reset flags, the card words it clears and
// stamps, the bridge and IOC registers it writes, the processor-module
// identification table and the bus-setting fields it checks.
#pragma once

#include <array>
#include <cstdint>

namespace qor::hw {

// Reset flags (ORed with the handle's mode word).
inline constexpr uint32_t kResetHold = 0x200;  // stop the card and return
inline constexpr uint32_t kResetBoot = 0x1000; // full boot even on a port handle
inline constexpr uint32_t kResetNoBrk = 0x2;   // ignore the caller's break word

// Results.
inline constexpr int kResetBooted = 1;
inline constexpr int kResetPort = 2;
inline constexpr int kResetHeld = 3;

// The software version a boot stamps into the card, and the oldest card
// version whose load CRC words a running card can be trusted to keep.
inline constexpr int kSoftwareVersion = 399;
inline constexpr int kCrcWordsSince = 318;

// Card types that are not boards: RAM disk, mapped memory, stand-alone PM.
inline constexpr int kTypeRamDisk = 13, kTypeMemory = 14, kTypeStandalonePm = 99;
// Card types above this run with their main-FPGA generation byte.
inline constexpr int kTypeNoGeneration = 6;
// Card type with the SL memory clock and the clock-multiplexed IOC.
inline constexpr int kTypeSlr = 7;

// Card words (ORed into base 1).
inline constexpr uint32_t kSocSigWord = 0x79FD; // series 5: the SoC signature
inline constexpr uint32_t kTimeWords = 0x79F8;  // card, port 1, port 2
inline constexpr int kTimeWordCount = 3;
inline constexpr uint32_t kTunerCfgWords = 0x7FE0; // eight tuner configuration words
inline constexpr int kTunerCfgCount = 8;
inline constexpr uint32_t kFeatureWord = 0x7FED;   // series 5 feature word
inline constexpr uint32_t kJtagIrWord = 0x7FEF;    // series 4: the PM chain's bypass pattern
inline constexpr uint32_t kJtagIrPattern = 0x3FC3; // the user-2 instruction
inline constexpr uint32_t kSideWordsFrom = 0x7FFC; // cleared after boot, to kSideWordsTo
inline constexpr uint32_t kSideWordsTo = 0x7FFE;
inline constexpr uint32_t kSideWordExtra = 0x7FFB;

// Series-5 feature word bits.
inline constexpr uint32_t kFeatureWide = 16;          // card type 8 with a bus width above 1
inline constexpr uint32_t kFeatureNvme = 0x80000000u; // NVMe controllers configured
// Series-5 card addresses written after the PM loads.
inline constexpr uint32_t kS5FeatureAddr = 0x402001;
inline constexpr uint32_t kS5MaskAddr = 0x402003;
inline constexpr uint32_t kS5ClearA = 0x4000000;
inline constexpr uint32_t kS5ClearB = 0x8000000;

// Bridge registers the stop clears, in order (IMB4 down to OMB1, then the
// DMA count, address and upper address).
inline constexpr std::array<int, 11> kStopClears = {0x7C, 0x78, 0x74, 0x70, 0x6C, 0x68, 0x64, 0x60, 0x5C, 0x58, 0x44};
inline constexpr uint64_t kStopSettleUs = 10;
// Series 5: the NVMe status register cleared before the controller code,
// the IOC byte-port words of the boot, and the wait after the first.
inline constexpr int kRegBootNvme = 0x80;
inline constexpr uint32_t kAiocBootStart = 0x10000F01;
inline constexpr uint32_t kAiocClockHs = 0x10000F08;
inline constexpr uint32_t kAiocClockLs = 0x10000F88;
inline constexpr uint64_t kAiocSettleUs = 20;
// The key the flag TPOE sets.
inline constexpr int kKeyTpoe = 132;
// The SL clock default (MHz) and the wait after its set-up.
inline constexpr int kMemSpeedDefault = 250;
inline constexpr uint64_t kSlrSettleUs = 10000;
inline constexpr uint64_t kIocClockSettleUs = 10000;

// PM-bus words of the boot.
inline constexpr int32_t kPmBusReset0 = int32_t(0xF0410000u);
inline constexpr int32_t kPmBusReset1 = int32_t(0xF0800000u);
inline constexpr int32_t kTunerWindow = 0x10000000; // the card's own tuner engine
inline constexpr int32_t kPmWindow = 0x40000000;    // a processor module's tuner engine
inline constexpr int32_t kEngineSig = 0x7E0;
inline constexpr int32_t kEngineSize = 0x7EC;
inline constexpr uint32_t kTfddSig = 0x44444654; // "TFDD"
inline constexpr int32_t kPmMemCtl = 0x28;       // | module << 30
inline constexpr int kPmMemShift = 30;
inline constexpr int32_t kPmJtagZero = 0x800008; // node 0 word written at the end

// Processor modules (JTAG instructions in keys_hw.h): the code-port
// control address and the hestra tuner start word.
inline constexpr uint32_t kIdMask = 0x0FFFFFFF;
inline constexpr uint32_t kJadrikX = 0x401D093;
inline constexpr uint32_t kCodeCtl = 0x80; // ORed into the JTAG select word
inline constexpr uint32_t kTpoeOn = 0x10;
inline constexpr uint32_t kHestraTuner = 0xFF80;
inline constexpr int32_t kHestraTunerGo = 15;
inline constexpr int kPmTest = -100; // PM type TEST
inline constexpr int kPmFirstPort = 11;
inline constexpr int kPmAllPort = 15;
inline constexpr int kFilterPortBase = 113; // + 10 per site
inline constexpr int kNodeMsgInit = 6;

struct PmModel {
  int type;
  uint32_t idcode;
  int irlen;
  const char* stem;
  bool ppc;
};
// The identification table (types not in it: IDCODE 0, IR length 14).
inline constexpr std::array<PmModel, 9> kPmModels = {{
    {1, 0x124A093, 18, "qorhestra", true},
    {2, 0x1292093, 14, "qorhestrax", true},
    {3, 0x2ECE093, 18, "qorilvan", false},
    {4, 0x4011093, 18, "qorjadrik", false},
    {5, 0x2AD6093, 18, "qorkolvar", false},
    {6, 0x4250093, 18, "qorlenvik", false},
    {8, 0x3822093, 18, "qormorvan", false},
    {9, 0x4A52093, 18, "qornalvik", false},
    {10, 0x2E250DD, 18, "qororvek", false},
}};
inline constexpr int kPmUnknownIr = 14;
inline constexpr int kPmJadrik = 4;
// Tuner-option bits that pick the PM image suffix.
inline constexpr uint32_t kToptWbTr = 0x40000;
inline constexpr uint32_t kToptWbT = 0x80000;
// Tuner kinds.
inline constexpr int kTunerKindHestra = 2;
inline constexpr int kTunerKindEngine = 4;

// Card command 7 and the IOC registers of step "IOC writes".
inline constexpr int32_t kSideStartAll = 3;
inline constexpr int32_t kIocRegA = 196, kIocRegB = 198, kIocRegC = 199, kIocRegD = 204, kIocRegS4 = 200;
inline constexpr int32_t kIocMuxSel = 49, kIocMuxCtl = 48;

// Series 4: channel blocks reset to the spare staging area.
inline constexpr int kSpareBlockFirst = 10, kSpareBlockLast = 47;
inline constexpr uint32_t kSpareStaging = 0x7E00;
inline constexpr int32_t kSpareSize = 256;

// Bus settings.
inline constexpr int kPcieClock = 250;      // bus clock (MHz) from which the bus is PCIe
inline constexpr int kPciLatencyCfg = 0x0C; // configuration word holding the latency timer (byte 1)
inline constexpr int kPciLatencyShift = 8;
inline constexpr uint32_t kPciLatencyMin = 16;
inline constexpr int kRegPlat = 0x0C;
inline constexpr int32_t kPlatOverride = 0x4000;
inline constexpr int kRegDevCtl = 0xE4;
inline constexpr int kReadReqShift = 12, kPayloadShift = 5;
inline constexpr uint32_t kFieldMask = 7;
inline constexpr uint32_t kReadReqDefault = 2, kReadReqMin = 1, kReadReqMax = 3;

// Network engine and QSFP bring-up.
inline constexpr int kTpMpcA = 0x4100, kTpMpcB = 0x4140;
inline constexpr double kQlrDefault = 10.3125;
inline constexpr int32_t kQsfpLaneWord = 0x1008018;
inline constexpr int kQsfpLanes = 64;
inline constexpr int kPlatNvmeDirect = 3;

// NVMe queue words.
inline constexpr uint32_t kNvmeQueueWords = 0x3F6043E0;
inline constexpr int kNvmeQueues = 8;
inline constexpr int kNvmeStatusArg = 8;

// I/O-module debug dump.
inline constexpr uint32_t kIomDumpFirst = 0xFD000020;
inline constexpr uint32_t kIomDumpBase = 0xFD000000;
inline constexpr int kIomDumpWords = 16;
inline constexpr uint32_t kIomDumpStep = 0x10;

} // namespace qor::hw
