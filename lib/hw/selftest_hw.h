// What the numbered self-tests write to the card: the MCSR test modes, the
// card memory they overwrite, the I/O controller registers they exercise,
// the configuration-port items of the transceiver and fault-injection
// tests, and the card words and registers of the module, processor-module
// and clock probes.
#pragma once

#include <cstdint>

namespace qor::hw {

// MCSR values of the bridge tests.
inline constexpr uint32_t kMcsrFifoLoop = 4;      // host FIFO words come back to the host
inline constexpr uint32_t kMcsrPinLatch = 77;     // latch OMB4 on the card side of the bus pins
inline constexpr uint32_t kMcsrPinClear = 205;    // clear the latch
inline constexpr uint32_t kMcsrPinRestore = 13;   // drive the latch back into OMB4
inline constexpr uint32_t kMcsrTestStop = 0x8000; // test 93
inline constexpr uint32_t kMcsrTestWrite = 2096;  // test 227

// Card memory the tests use (ORed into base 1): the ramp of the card memory
// and card DMA tests, the word the DMA test clears around its transfer, and
// the word whose answer the checksum adds (a plain card address).
inline constexpr uint32_t kTestRamp = 0x7A00;
inline constexpr int kTestRampWords = 1024;
inline constexpr uint32_t kTestDmaWord = 0x7F80;
// Series-5 cards: a channel's staging holds at least 4096 words, so the
// card DMA test moves 4096.
inline constexpr int kTestDmaWordsS5 = 4096;
inline constexpr int32_t kTestChecksumWord = 14;

// I/O controller registers of the register test: bank A and bank B, each
// eight words 4 apart.
inline constexpr int kTestIocBankA = 96;
inline constexpr int kTestIocBankB = 160;
inline constexpr int kTestIocSpan = 32;

// Configuration-port items (written to the I/O controller byte port).
inline constexpr uint32_t kCfgDrpAddr = 0x30000200;    // | address × 2: transceiver DRP address
inline constexpr int kCfgDrpFirst = 64;                // first DRP address dumped
inline constexpr int kCfgDrpLast = 127;                // last DRP address dumped
inline constexpr uint32_t kCfgNackInject = 0x10010000; // then the NACK count byte
inline constexpr uint32_t kCfgNackDone = 0x10000000;
inline constexpr uint32_t kCfgItem7 = 0x10000700; // | item, then its data byte
inline constexpr int kCfgItem7Count = 8;

// I/O controller tap stepping: tap and result registers of the two ports.
inline constexpr int kIocTapA = 70;
inline constexpr int kIocTapB = 134;
inline constexpr int kIocTapResultA = 82;
inline constexpr int kIocTapResultB = 146;
inline constexpr int kTapReset = 1; // tap register: back to the start
inline constexpr int kTapDown = 2;  // one step down
inline constexpr int kTapUp = 6;    // one step up

// The calibration word of a plug-in module and its tap commands.
inline constexpr uint32_t kModCalib = 0x6F00;
inline constexpr int kModCalibWords = 8;
inline constexpr int kModCalibStep = 4;  // one tap up
inline constexpr int kModCalibIdle = 12; // run without a step
inline constexpr int kModCalibReset = 2; // back to the start
inline constexpr int kMsgModTap = 14;    // module message: tap command
inline constexpr int kMsgModMemReg = 15; // module message: memory register word
inline constexpr int kModTapTries = 10000;

// Processor-module probes.
inline constexpr uint32_t kPmTestMemA = 0xFD813F48u;
inline constexpr uint32_t kPmTestMemB = 0xFD813F4Cu;
inline constexpr int32_t kPmTestWordA = 0x0100000F;
inline constexpr int32_t kPmTestWordB = 0x0180000F;
inline constexpr int32_t kPmTestBusReg = 0x1008008;
inline constexpr int32_t kPmTestBusWord = 0x20000;
inline constexpr int32_t kPmSrcfgReg = 0x1002000;
inline constexpr int32_t kPmMemRegDefault = int32_t(0x86040040u);
inline constexpr uint32_t kNodeSelTest = 0xC000; // ORed into a JTAG select for test 20

// Soft-processor images of tests 25 and 26 and their load options.
inline constexpr int32_t kLoadJvmWin2 = 0x0C020000;
inline constexpr int32_t kLoadJvmWin1 = 0x0C010000;

// I2C defaults of the I2C write test.
inline constexpr int kMpcAddrDefault = 248;
inline constexpr int kMpcBytesMax = 8;

// Time-code output generator: clock control value, divider register, the
// sequence card address, and the start commands.
inline constexpr int kIocClockTcGen = 5;
inline constexpr int kIocTcGenDiv = 208;
inline constexpr uint32_t kTcGenSeqAddr = 0x3000002;
inline constexpr int kTcGenSeqWords = 19;
inline constexpr int32_t kTcGenStartAddr = 3;
inline constexpr int32_t kTcGenStartAddr2 = 2;
inline constexpr int32_t kTcGenStartSeries = 0x1033;
inline constexpr int32_t kTcGenStart = 0x33;
inline constexpr int32_t kTcGenStart2 = 0x2033;
inline constexpr int kTcGenPortClock = 0x2000000; // qub_timer: the synthesizer
inline constexpr int kTcGenMcfg = 51;             // module packing sequence of the generator

// The raw capture of test 225: the bus master's command over the MCSR bits
// the card keeps (card to host, or host to card), the I/O-controller
// register that switches the capture on, the file it writes.
inline constexpr uint32_t kCaptureInCmd = 0x30;    // card to host
inline constexpr uint32_t kCaptureOutCmd = 0x1010; // host to card
inline constexpr int kIocCapture = 64;
inline constexpr const char* kCaptureFile = "qub9capture_2chan.dat";

} // namespace qor::hw
