// Golden values of the hardware constants. Every expected number is written
// out by hand from the card's documentation (register map, MCSR bits, driver
// functions, card commands, card memory layout, DMA record words), never
// taken from the headers, so a constant that drifts fails here.
#include <gtest/gtest.h>

#include "hw/golden.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hw/blocks.h"
#include "hw/bridge.h"
#include "hw/classcodes.h"
#include "hw/commands.h"
#include "hw/drvfunc.h"
#include "hw/ioc.h"
#include "hw/keys_hw.h"
#include "hw/memory.h"
#include "hw/pm_hw.h"

namespace {

namespace hw = qor::hw;

using qor::test::check;

// G turns each name into text and also looks it up in hw, so a failing row prints the constant it
// belongs to. The rows are independent: check uses EXPECT_EQ, which reports a mismatch and goes
// on, so one run shows every constant that drifted.
TEST(HwConstants, BridgeRegisterOffsets) {
  // Both sides are widened to int64_t before they are compared, which keeps the sign visible.
  // 0x88888888 must arrive as 2290649224; the same bits held in a signed 32-bit constant would
  // arrive as -2004318072 and fail.
  check({
      G(kRegRevision, 0x08),    G(kRegBar0, 0x10),
      G(kRegFifo, 0x40),        G(kRegDmaHigh, 0x44),
      G(kRegMcsr, 0x48),        G(kRegIocByte, 0x54),
      G(kRegDmaAddr, 0x58),     G(kRegDmaCount, 0x5C),
      G(kRegOmb1, 0x60),        G(kRegOmb2, 0x64),
      G(kRegOmb3, 0x68),        G(kRegOmb4, 0x6C),
      G(kRegImb1, 0x70),        G(kRegImb2, 0x74),
      G(kRegImb3, 0x78),        G(kRegImb4, 0x7C),
      G(kRegNvmeStatus, 0x80),  G(kRegEngineId0, 0x94),
      G(kRegEngineId1, 0x98),   G(kRegPcieCopy, 0xE4),
      G(kEngineIdMark, 0x5A70), G(kIocSelect, 0x10000000),
      G(kPciCapPointer, 0x34),  G(kPciHeaderBytes, 0x40),
      G(kPciCapPcie, 16),       G(kHeartbeatWantsReset, 0x88888888u),
  });
}

TEST(HwConstants, McsrBits) {
  // Shifts and ready-made flags describe the same bits and have to move together: 1 << 16 is
  // kMcsrOmb1Full, 1 << 20 kMcsrImb1Full, 1 << 24 kMcsrH2cFull and 1 << 28 kMcsrC2hFull. Likewise
  // 1 << 14 and 2 << 14 give kMcsrWidthLow and kMcsrWidthHigh. The masks are written unshifted: 7
  // << 8 covers 0x700 and ends just below kMcsrDac.
  check({
      G(kMcsrProcReset, 0x1),
      G(kMcsrIocReset, 0x2),
      G(kMcsrBusMaster, 0x10),
      G(kMcsrToHost, 0x20),
      G(kMcsr64Bit, 0x40),
      G(kMcsrEndianShift, 8),
      G(kMcsrEndianMask, 7),
      G(kMcsrDac, 0x800),
      G(kMcsrClockShift, 12),
      G(kMcsrWidthShift, 14),
      G(kMcsrCodeMask, 3),
      G(kMcsrWidthLow, 0x4000),
      G(kMcsrWidthHigh, 0x8000),
      G(kMcsrOmbShift, 16),
      G(kMcsrImbShift, 20),
      G(kMcsrH2cShift, 24),
      G(kMcsrC2hShift, 28),
      G(kMcsrOmb1Full, 0x10000),
      G(kMcsrImb1Full, 0x100000),
      G(kMcsrH2cFull, 0x1000000),
      G(kMcsrH2cAlmostFull, 0x2000000),
      G(kMcsrH2cNotAlmostEmpty, 0x4000000),
      G(kMcsrH2cEmpty, 0x8000000),
      G(kMcsrC2hFull, 0x10000000),
      G(kMcsrC2hAlmostFull, 0x20000000),
      G(kMcsrC2hNotAlmostEmpty, 0x40000000),
      G(kMcsrC2hEmpty, 0x80000000u),
      G(kMcsrStopProcessors, 13),
      G(kMcsrHoldCard, 15),
  });
}

TEST(HwConstants, DriverFunctionsAndRequestBlock) {
  // The function numbers have gaps (7 to 11, 13 to 15, 16 to 99), so each is pinned by itself and
  // none can be derived from its neighbour.
  check({
      G(kDriverRequest, 0x80186601u),
      G(kDrvVersion, 0),
      G(kDrvRegRead, 1),
      G(kDrvRegWrite, 2),
      G(kDrvCardCommand, 3),
      G(kDrvDmaAlloc, 4),
      G(kDrvDmaFree, 5),
      G(kDrvDmaCheck, 6),
      G(kDrvBytePort, 7),
      G(kDrvRamdiskBase, 11),
      G(kDrvHealthStore, 12),
      G(kDrvHealthRead, 13),
      G(kDrvPciConfig, 15),
      G(kDrvPassThrough, 16),
      G(kDrvReattach, 99),
      G(kBytePortMax, 1024),
  });
  // The size alone would not notice two fields of equal width changing places, so every offset is
  // pinned as well. The fields fill the block without padding: 4 + 4 + 8 + 4 + 4 = 24. The u
  // suffix matches the unsigned size_t that sizeof and offsetof yield.
  EXPECT_EQ(sizeof(hw::DriverBlock), 24u);
  EXPECT_EQ(offsetof(hw::DriverBlock, function), 0u);
  EXPECT_EQ(offsetof(hw::DriverBlock, offset), 4u);
  // Offset 8 is a multiple of 8, so an eight-byte field sits here without padding before it; the
  // next field at 16 leaves it exactly that room.
  EXPECT_EQ(offsetof(hw::DriverBlock, buffaddr), 8u);
  EXPECT_EQ(offsetof(hw::DriverBlock, bytes), 16u);
  EXPECT_EQ(offsetof(hw::DriverBlock, status), 20u);
}

TEST(HwConstants, CardCommands) {
  // Command numbers run from 0 to 33 with 24 and 30 left out. The rows from kCmdWords on are not
  // part of that sequence and may repeat a number from it, as 5 and 4 do. A count of kFifoCountMax
  // shifted by kFifoCountShift gives 0xFFFF0000, the largest that still fits a 32-bit word.
  check({
      G(kCmdPing, 0),
      G(kCmdWrite, 1),
      G(kCmdRead, 2),
      G(kCmdMaskedWrite, 3),
      G(kCmdFifoBlock, 4),
      G(kCmdIocLoad, 5),
      G(kCmdTuner, 6),
      G(kCmdSideStart, 7),
      G(kCmdPmBusWrite, 8),
      G(kCmdPlatform, 9),
      G(kCmdTimeCodeRead, 10),
      G(kCmdSideConfig, 11),
      G(kCmdDmaStatus, 12),
      G(kCmdDmaIndex, 13),
      G(kCmdIocWrite, 14),
      G(kCmdIocRead, 15),
      G(kCmdNodeWrite, 16),
      G(kCmdNodeRead, 17),
      G(kCmdPortClock, 18),
      G(kCmdTimeCodeStatus, 19),
      G(kCmdJtag, 20),
      G(kCmdIocClock, 21),
      G(kCmdFlash, 22),
      G(kCmdFlashA, 23),
      G(kCmdFlashB, 25),
      G(kCmdDmaRestart, 26),
      G(kCmdFlashC, 27),
      G(kCmdFlashD, 28),
      G(kCmdPartFlush, 29),
      G(kCmdTimeCodeInsert, 31),
      G(kCmdSoftWrite, 32),
      G(kCmdSoftRead, 33),
      G(kCmdWords, 5),
      G(kCmdAnswered, 4),
      G(kAnswerTimeout, 0xFFFF9999u),
      G(kDmaStatusStarted, 0x8000),
      G(kDmaStatusStopped, 0x10000),
      G(kFifoCountShift, 16),
      G(kFifoCountMax, 0xFFFF),
      G(kFifoMode32, 0x01),
      G(kFifoMode16, 0x41),
      G(kFifoMode48, 0xA1),
      G(kFifoMode48Packed, 0xE1),
      G(kFifoModeRead, 4),
      G(kFifoModeSeries4, 0x400),
      G(kFifoModeBus, 0x200),
  });
}

TEST(HwConstants, IocRegisters) {
  // The two sides lie at one and two strides: 1 * 64 is 0x40 and 2 * 64 is 0x80. The kTcMode
  // values share no bit with each other, so they can be combined by OR; kTcModeSdn alone takes two
  // bits, 0x2000 and 0x100.
  check({
      G(kIocSideStride, 64),  G(kIocSide1, 0x40),     G(kIocSide2, 0x80),        G(kIocStatus, 0),
      G(kIocFrame, 4),        G(kIocTcMode, 7),       G(kIocCaptureCount, 0x0C), G(kIocApp, 0x10),
      G(kIocStatusData, 0x2), G(kIocStatusSync, 0x8), G(kTcModeSlowRate, 0x80),  G(kTcModeIrb, 0x20),
      G(kTcModeSdd, 0x200),   G(kTcModeSdn, 0x2100),  G(kTcModeFlag1, 0x08),     G(kTcModeFlag2, 0x10),
      G(kTcModeFlag3, 0x40),  G(kIocIrig, 8),         G(kIocTimerDiv, 32),       G(kIocClockControl, 48),
  });
}

TEST(HwConstants, CardMemoryLayout) {
  // Several regions touch, so moving or growing one means checking the next. kChannels blocks of
  // kBlockWords words take 48 * 48 = 0x900, which leads from kBlocks at 0x7000 to kAppBlocks at
  // 0x7900. kChainOdd plus 1024 words ends at kChainEven, and kStageMain plus kStageMainWords at
  // kStageExt. Each unit is also 1 shifted by its shift: 1 << 2 is 4, 1 << 6 is 64. kBlocksHigh,
  // kChainS5 and kStaging share the address 0x7A00.
  check({
      G(kCardBase1, 0x20000),
      G(kCardBase1Series4, 0x40000),
      G(kCardBase2, 0x400000),
      G(kCardBase2Series4, 0x800000),
      G(kFifoOffset, 0x400000),
      G(kFifoAddrS5, 0x800000),
      G(kBridgeViewOffset, 0x100000),
      G(kBridgeViewS5, 0x800000),
      G(kHostUnit, 4),
      G(kHostShift, 2),
      G(kHostUnitS5, 64),
      G(kHostShiftS5, 6),
      G(kChannels, 48),
      G(kChannelsS5, 76),
      G(kBlocks, 0x7000),
      G(kBlocksHigh, 0x7A00),
      G(kAppBlocks, 0x7900),
      G(kAppSlots, 14),
      G(kChainOdd, 0x4800),
      G(kChainEven, 0x4C00),
      G(kChainS5, 0x7A00),
      G(kChainRegionWords, 1024),
      G(kStaging, 0x7A00),
      G(kStagingWords, 1024),
      G(kStageInternal, 0x7000),
      G(kStageMain, 0x8000),
      G(kStageMainWords, 0x8000),
      G(kStageSixByte, 0x5558),
      G(kStageSixByteWords, 0x4000),
      G(kStageEven, 0xA000),
      G(kStageTuner, 0xC000),
      G(kStageTunerS23, 0xD000),
      G(kStageExternal, 0xE000),
      G(kStageExt, 0x10000),
      G(kStageExtWords, 0xF000),
      G(kStageExtEven, 0x8000),
      G(kChainedTcb, 0x7F00),
      G(kNoTcbSlot, 0x7F78),
      G(kTcbFirst, 48),
      G(kTcbLast, 152),
      G(kTcbS5In, 0x3F604000),
      G(kTcbS5Out, 0x3F604380),
      G(kTcbS5Low, 0x3F6043C0),
      G(kTcbS5LowLast, 0x3F6043DB),
      G(kTcbS5Net, 0x3F6043F0),
      G(kTcbEndTcbp, 0x7FD0),
      G(kTcbEnd, 0x7FD4),
      G(kTcbEndValue, 0xFFFF),
      G(kActiveCount, 0x7F7D),
      G(kDmaStack, 0x7F80),
      G(kAppStack, 0x7FB0),
      G(kIocClockRate, 0x7FDF),
      G(kTunerCfg, 0x7FE0),
      G(kOversampling, 0x7FEC),
      G(kRouteControl, 0x7FED),
      G(kTcCapture, 0x7FF0),
      G(kStagingCount, 0x7FFA),
      G(kSideCfg, 0x7FFC),
      G(kIndexRegFirst, 0x20),
      G(kIndexRegs, 32),
      G(kIndexBaseS5, 0x80007F),
      G(kRegWindowMask, 0xFFF),
  });
}

TEST(HwConstants, TcbAddressTables) {
  // Entry 0 differs in kind from the rest: 163704 is 0x27F78, the sum of kCardBase1 (0x20000) and
  // kNoTcbSlot (0x7F78). The other entries lie between kTcbFirst and kTcbLast in steps of 8.
  const std::vector<uint32_t> s13 = {163704, 96, 104, 112, 120, 48, 56, 64, 72, 80, 88};
  // Entry 0 is again a base plus kNoTcbSlot, here kCardBase1Series4: 0x40000 + 0x7F78 = 294776.
  // The values 144 and 152 occur twice, at indexes 3 and 4 and at 9 and 10, so an address does not
  // lead back to a single index.
  const std::vector<uint32_t> s4 = {294776, 96, 104, 144, 152, 48, 56, 128, 136, 144, 152, 64, 72, 80, 88};
  // After the leading 0 come two groups of eight, the second being the first less 16: 20 becomes
  // 4, 28 becomes 12, 31 becomes 15.
  const std::vector<uint32_t> s5 = {0, 20, 22, 24, 26, 28, 29, 30, 31, 4, 6, 8, 10, 12, 13, 14, 15};
  // Copying into vectors of one type lets EXPECT_EQ compare length and order too, so a dropped,
  // added or swapped entry fails as well as a wrong one.
  EXPECT_EQ(std::vector<uint32_t>(hw::kTcbSeries13.begin(), hw::kTcbSeries13.end()), s13);
  EXPECT_EQ(std::vector<uint32_t>(hw::kTcbSeries4.begin(), hw::kTcbSeries4.end()), s4);
  EXPECT_EQ(std::vector<uint32_t>(hw::kTcbS5LowTable.begin(), hw::kTcbS5LowTable.end()), s5);
}

TEST(HwConstants, ChannelBlockWords) {
  // The indexes run from 0 to 47 without a gap and kBlockWords is one past the last, so a word
  // inserted in the middle would shift all that follow. Some names differ by little but lie far
  // apart: Hindex is 2 and Hind 31, Cindex is 6 and Cind 30.
  check({
      G(Haddr, 0),  G(Hsize, 1),  G(Hindex, 2), G(Hcycle, 3), G(Caddr, 4),  G(Csize, 5),   G(Cindex, 6),
      G(Ccycle, 7), G(Stat, 8),   G(Dir, 9),    G(ToDo, 10),  G(Block, 11), G(Cntrl, 12),  G(Tcbp, 13),
      G(Reg, 14),   G(Mcsr, 15),  G(Enb, 16),   G(Enbx, 17),  G(Mcfg, 18),  G(Mcfgx, 19),  G(Err, 20),
      G(Miss, 21),  G(Iper, 22),  G(Multi, 23), G(Hxfer, 24), G(Hxfes, 25), G(Cxfer, 26),  G(Cxfes, 27),
      G(Cindp, 28), G(Hindp, 29), G(Cind, 30),  G(Hind, 31),  G(Type, 32),  G(Port, 33),   G(Bits, 34),
      G(Dec, 35),   G(Rate, 36),  G(Gain, 37),  G(Fcyn, 38),  G(Frame, 39), G(Master, 40), G(Slave, 41),
      G(Feed, 42),  G(TCOff, 43), G(Alg, 44),   G(Appp, 45),  G(Chain, 46), G(Flags, 47),  G(kBlockWords, 48),
  });
}

TEST(HwConstants, ChannelBlockValues) {
  // Some values are built from others: kBlockMcsrOut is 1 << 12 with kBlockMcsrMaster, and
  // kBlockMcsrOutS4Rev9 is 3 << 12 with the same bit. Others overlap: kCfgAltBits (0xE0) contains
  // kCfgPreconfig (0x20), so clearing the first clears the second. kCfgSideMask applies after the
  // shift; in place it is 0x30000000, inside kCfgHighBits.
  check({
      G(kCntrl, 0x201),
      G(kCntrlSixByte, 0x2E1),
      G(kCntrlSeries4, 0x501),
      G(kCntrlSeries4Wide, 0x401),
      G(kCntrlInput, 4),
      G(kCntrlSixByteS4, 0x10000000),
      G(kCntrlMasterSlaveS4, 0x1000000),
      G(kBlockMcsrOut, 0x1010),
      G(kBlockMcsrIn, 0x30),
      G(kBlockMcsrOutPcie, 0x10),
      G(kBlockMcsrOutS4Rev9, 0x3010),
      G(kBlockMcsrMaster, 0x10),
      G(kBlockMcsrWide, 0x40),
      G(kBlockMcsrNarrow, 0x400),
      G(kBlockMcsrHigh, 0x800),
      G(kBlockMcsrPplmShift, 12),
      G(kFlagsNetwork, 0x80000000u),
      G(kCfgEnable, 0x1),
      G(kCfgTunerSync, 0x4),
      G(kCfgTcSync, 0x8),
      G(kCfgTcSyncShift, 3),
      G(kCfgKeepAlt, 0x10),
      G(kCfgPreconfig, 0x20),
      G(kCfgAltBits, 0xE0),
      G(kCfgWidth, 0x300),
      G(kCfgType12Tuner, 0x10000),
      G(kCfgInterleaveShift, 20),
      G(kCfgAltPort, 0x800000),
      G(kCfgResources, 0x7000000),
      G(kCfgSideShift, 28),
      G(kCfgSideMask, 3),
      G(kCfgHighBits, 0xF0000000u),
      G(kCfgBothSideTc, 0x80000000u),
  });
}

TEST(HwConstants, ApplicationTcbChainAndCaptureWords) {
  // Several separate layouts follow one another, each counting from 0 again and closed by its word
  // count, such as kAppWords or kTcbWords. AAlg and ATcbp are 1 and 15 here, while Alg and Tcbp of
  // the channel block are 44 and 13, so the two sets cannot be exchanged. The capture indexes step
  // from CapData at 3 to CapTcount at 6, yet words 4 and 5 count towards the 11.
  check({
      G(Ena, 0),
      G(AAlg, 1),
      G(XferI, 2),
      G(XferO, 3),
      G(DmaI, 4),
      G(DmaO, 5),
      G(IndI, 6),
      G(IndO, 7),
      G(Arg1, 8),
      G(Arg2, 9),
      G(Arg3, 10),
      G(Arg4, 11),
      G(IcI, 12),
      G(IcO, 13),
      G(Tc, 14),
      G(ATcbp, 15),
      G(kAppWords, 16),
      G(XInd, 0),
      G(XInc, 1),
      G(XCnt, 2),
      G(TChain, 3),
      G(YCnt, 4),
      G(YInc, 5),
      G(kTcbWords, 6),
      G(kTcbYCount, 0xFFFF),
      G(XAddr, 0),
      G(XEnd, 1),
      G(kTcbWordsS5, 2),
      G(kTcbS5SizeBase, 12),
      G(kTcbS5SizeMask, 15),
      G(kChainedTcbWords, 8),
      G(kChainedTcbMask, 0x1FFFF),
      G(ChHaddr, 0),
      G(ChHsize, 1),
      G(ChCount, 2),
      G(ChNext, 3),
      G(kChainEntryWords, 4),
      G(CapCI, 0),
      G(CapCC, 1),
      G(CapHC, 2),
      G(CapData, 3),
      G(CapTcount, 6),
      G(CapCS, 7),
      G(CapMCI, 8),
      G(CapMCC, 9),
      G(CapMHC, 10),
      G(kCaptureWords, 11),
  });
}

TEST(HwConstants, KeyRegistersAndModuleClasses) {
  // Module classes may be negative and need a signed type: -20 kept as an unsigned 32-bit number
  // would widen to 4294967276 and fail.
  check({
      G(kIrIdcode, 0x3FC9),
      G(kIrUidcode, 0x3FC8),
      G(kIrUser1, 0x3FC2),
      G(kIrUser2, 0x3FC3),
      G(kIrSysmon, 0x3FF7),
      G(kIrTempSensor, 0x3FFF),
      G(kSysmonBase, 0x600000),
      G(kSysmonMaker, 0x5A7),
      G(kIocTypeWord, 0x79FE),
      G(kIocDesignWord, 0x79FD),
      G(kHwrevAmpc7, 0xA00078),
      G(kHwrevAmpc8, 0xA0FFF8),
      G(kCoreSig, 0x7E0),
      G(kPmTestReg, 0x540000),
      G(kRfxd, -20),
      G(kLb2d, -18),
      G(kAxd, -35),
      G(kA2d, -3),
      G(kCxd, -4),
      G(kD2awg, 27),
      G(kD2rf, 32),
      G(kGps, 29),
      G(kSdds, 14),
      G(kTgSdds, 26),
      G(kTgVita, 31),
      G(kSonet, 13),
      G(kModTest, -100),
      G(kModNone, -101),
  });
  // The lookup must give the same addresses as kHwrevAmpc7 and kHwrevAmpc8 above; literals are
  // used again so that function and constants cannot drift together unseen.
  EXPECT_EQ(hw::hwrevAddr(7), 0xA00078);
  EXPECT_EQ(hw::hwrevAddr(8), 0xA0FFF8);
  // An argument of 6 yields 0 instead of the address of a neighbouring number.
  EXPECT_EQ(hw::hwrevAddr(6), 0);
}

#undef G

} // namespace
