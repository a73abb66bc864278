// Word layouts of the DMA records in card memory: the channel block, the
// application block, the transfer control blocks, the chain entry and the
// time-code capture registers. Each enumerator is a word index into its
// record.
#pragma once

#include <cstdint>

namespace qor::hw {

// Words of the 48-word DMA channel block (dmaChannelBlock), in card order.
enum BlockWord : int {
  Haddr = 0,  // bus address of the host ring, in host units (0: none mapped)
  Hsize = 1,  // size of the host ring, in host units
  Hindex = 2, // the card's position in the host ring
  Hcycle = 3, // completed passes over the host ring
  Caddr = 4,  // card address of the staging buffer
  Csize = 5,  // staging-buffer size in card words
  Cindex = 6, // the card's position in the staging buffer
  Ccycle = 7, // passes over the staging buffer
  Stat = 8,   // non-zero while the card runs the channel
  Dir = 9,    // negative: input to the host; positive: output
  ToDo = 10,  // the function the card is to perform; the card writes 0 when done
  Block = 11, // transfer block in card words
  Cntrl = 12, // control word
  Tcbp = 13,  // card address of the channel's transfer control block
  Reg = 14,   // port register word
  Mcsr = 15,  // bus-master control word
  Enb = 16,   // port enable word
  Enbx = 17,
  Mcfg = 18, // port configuration word, merged into the side word at start
  Mcfgx = 19,
  Err = 20,   // error count
  Miss = 21,  // missed-buffer count
  Iper = 22,  // card buffers per host buffer
  Multi = 23, // interleave factor of the staging buffer
  Hxfer = 24, // host transfer size in host units
  Hxfes = 25, // host transfer size with the prefetch words
  Cxfer = 26, // card transfer size in words
  Cxfes = 27, // card transfer size per interleaved channel
  Cindp = 28, // where the card publishes its staging index
  Hindp = 29, // where the host reads the ring index
  Cind = 30,  // staging index as published
  Hind = 31,  // the host's consumed position in the ring
  Type = 32,  // port type
  Port = 33,  // port index
  Bits = 34,  // bits per sample; negative: complex
  Dec = 35,   // decimation
  Rate = 36,  // sample rate in Hz
  Gain = 37,
  Fcyn = 38,   // tuned frequency as a signed Q31 fraction of the rate
  Frame = 39,  // frame length
  Master = 40, // master channel (-1: driven by another)
  Slave = 41,  // slave channel; slaves chain through this word
  Feed = 42,   // routing word of the port
  TCOff = 43,  // sample offset of the time-code capture (-999: none)
  Alg = 44,    // algorithm word of the channel's application block
  Appp = 45,   // card address of the channel's application block
  Chain = 46,  // card address of the active chain entry (0: no chain)
  Flags = 47,  // bit 31: streamed to or from the network engine
};
inline constexpr int kBlockWords = 48;

// Values of the Cntrl word.
inline constexpr int32_t kCntrl = 0x201;
inline constexpr int32_t kCntrlSixByte = 0x2E1; // six-byte elements
inline constexpr int32_t kCntrlSeries4 = 0x501;
inline constexpr int32_t kCntrlSeries4Wide = 0x401;       // series 4 with a 64-bit bus
inline constexpr int32_t kCntrlInput = 4;                 // added for input channels
inline constexpr int32_t kCntrlSixByteS4 = 0x10000000;    // series 4: six-byte elements
inline constexpr int32_t kCntrlMasterSlaveS4 = 0x1000000; // series 4: a driven master with a slave
inline constexpr int32_t kCntrlSixByteBits = 0xE0;         // series 1-3: the bits six-byte elements set

// Whether a channel's Cntrl word moves six-byte elements: series 4 marks
// them with a bit of its own, series 1-3 with kCntrlSixByteBits.
inline constexpr bool cntrl_six_byte(bool series4, int32_t cntrl) {
  return series4 ? (cntrl & kCntrlSixByteS4) != 0 : (cntrl & kCntrlSixByteBits) == kCntrlSixByteBits;
}

// Values and bits of the Mcsr word (bus-master control).
inline constexpr uint32_t kBlockMcsrOut = 0x1010;       // outputs (Dir 1-2)
inline constexpr uint32_t kBlockMcsrIn = 0x30;          // inputs and other directions
inline constexpr uint32_t kBlockMcsrOutPcie = 0x10;     // outputs on a bus above 133 MHz
inline constexpr uint32_t kBlockMcsrOutS4Rev9 = 0x3010; // outputs of series-4 revision-9 cards
inline constexpr uint32_t kBlockMcsrMaster = 0x10;      // cleared without a host ring
inline constexpr uint32_t kBlockMcsrWide = 0x40;        // 64-bit bus transfers
inline constexpr uint32_t kBlockMcsrNarrow = 0x400;     // 32-bit bus transfers
inline constexpr uint32_t kBlockMcsrHigh = 0x800;       // series 5: a ring above 4 GB
inline constexpr int kBlockMcsrPplmShift = 12;          // bits 12-13: the PPLM setting

// Fields of a port configuration word: the Mcfg word of a block and the
// side configuration words (kSideCfg) it is merged into.
inline constexpr int32_t kCfgEnable = 1 << 0; // module on
inline constexpr int32_t kCfgTunerSync = 1 << 2;
inline constexpr int32_t kCfgTcSync = 1 << 3; // time-code sync request
inline constexpr int kCfgTcSyncShift = 3;
inline constexpr int32_t kCfgKeepAlt = 1 << 4;      // keep the alternate-port bits
inline constexpr int32_t kCfgPreconfig = 1 << 5;    // pre-configure before enable
inline constexpr int32_t kCfgAltBits = 0xE0;        // bits 5-7: alternate-port bits
inline constexpr int32_t kCfgWidth = 0x300;         // bits 8-9: input width (series 5)
inline constexpr int32_t kCfgType12Tuner = 1 << 16; // tuner start on card type 12
inline constexpr int kCfgInterleaveShift = 20;      // bits 20-22: interleave selection
inline constexpr int32_t kCfgAltPort = 1 << 23;     // alternate port
inline constexpr int32_t kCfgResources = 0x7000000; // bits 24-26: port resources
inline constexpr int kCfgSideShift = 28;            // bits 28-29: side (3: both)
inline constexpr int32_t kCfgSideMask = 3;
inline constexpr uint32_t kCfgHighBits = 0xF0000000u; // bits 28-31
inline constexpr uint32_t kCfgBothSideTc = 1u << 31;  // series 5: time code on both sides

// Bits of the Flags word.
inline constexpr uint32_t kFlagsNetwork = 0x80000000u; // streamed to or from the network engine

// Port types of the channel block's Type word.
enum PortType : int {
  PT_RAMP = 0,
  PT_STREAM = 1,
  PT_LINK = 2,
  PT_MODULE = 3,
  PT_TUNER = 4,
  PT_INTERNAL = 5,
  PT_EXTERNAL = 6,
  PT_CORE = 7,
  PT_MCORE = 8,
  PT_TBANK = 9,
  PT_CBANK = 10,
};

// Whether the set-up of a port type takes a decimation on the card: tuner,
// core and bank ports decimate there; the test ramp, stream, link, module,
// internal and external ports move the port's own samples, and a decimation
// given with them is the host's.
constexpr bool card_decimates(int type) {
  return type == PT_TUNER || type == PT_CORE || type == PT_MCORE || type == PT_TBANK;
}
// The decimation the card applies to a channel's samples: its Dec word on
// a port whose set-up takes one, 1 on the others and for a Dec below 1 (a
// host averaging, or none).
constexpr double card_decimation(int type, int32_t dec) { return card_decimates(type) && dec > 1 ? double(dec) : 1.0; }

// Words of a 16-word application block (appBlock). The algorithm and TCB
// words carry an A prefix where the channel block has words of the same name.
enum AppWord : int {
  Ena = 0,
  AAlg = 1,
  XferI = 2,
  XferO = 3,
  DmaI = 4,
  DmaO = 5,
  IndI = 6,
  IndO = 7,
  Arg1 = 8,
  Arg2 = 9,
  Arg3 = 10,
  Arg4 = 11,
  IcI = 12,
  IcO = 13,
  Tc = 14,
  ATcbp = 15,
};
inline constexpr int kAppWords = 16;

// Words of a series 1-4 transfer control block (dmaTcb).
enum TcbWord : int { XInd = 0, XInc = 1, XCnt = 2, TChain = 3, YCnt = 4, YInc = 5 };
inline constexpr int kTcbWords = 6;
// A series-5 transfer control block: {X-addr, X-End}.
enum TcbS5Word : int { XAddr = 0, XEnd = 1 };
inline constexpr int kTcbWordsS5 = 2;
// X-addr = (Caddr << 2) | (log2 of the staging bytes - kTcbS5SizeBase); the
// size code takes the low four bits.
inline constexpr int kTcbS5SizeBase = 12;
inline constexpr uint32_t kTcbS5SizeMask = 15;
// An eight-word chained TCB record {0, 0, Y-inc, Y-cnt, chain, X-cnt, X-inc, X-ind}.
inline constexpr int kChainedTcbWords = 8;
// The chain word of a chained TCB: its record's last word, masked.
inline constexpr uint32_t kChainedTcbMask = 0x1FFFF;
// Y-cnt of a TCB as set-up writes it.
inline constexpr int32_t kTcbYCount = 0xFFFF;

// Words of a chain entry (dmaChainEntry).
enum ChainWord : int { ChHaddr = 0, ChHsize = 1, ChCount = 2, ChNext = 3 };
inline constexpr int kChainEntryWords = 4;

// Words of the time-code capture registers.
enum CaptureWord : int {
  CapCI = 0,     // card index at capture
  CapCC = 1,     // card cycle count
  CapHC = 2,     // host cycle count
  CapData = 3,   // three words of captured code bits
  CapTcount = 6, // capture counter
  CapCS = 7,     // current position
  CapMCI = 8,    // the master's index and cycles (multi-core channels)
  CapMCC = 9,
  CapMHC = 10,
};
inline constexpr int kCaptureWords = 11;

} // namespace qor::hw
