// Card-memory layout of the DMA machinery: channel blocks, transfer control
// blocks, application blocks, chain entries and the two card queues, with
// their word addresses for every card series. Everything here is pure
// arithmetic on the handle's series flags and card memory bases.
//
// Card addresses are 32-bit word addresses in the card controller's space;
// "base" is the handle's card memory base 1 (cbase). An address written
// base | 0x7000 has the constant ORed into base.
//
// ---------------------------------------------------------------------------
// The card word area base | 0x7A00 (shared staging area)
// ---------------------------------------------------------------------------
// On series 1-4 cards the 1024 words from base | 0x7A00 hold no channel
// block: they are a staging area lent to whoever needs a short-lived card
// buffer (long JTAG shifts, time-code update records, module and processor
// loaders, card self-tests, the card-memory test transfer of the DMA set-up).
//
// On series-5 cards the same words are the home of the blocks of channels
// 49-76 (base | 0x7A00 .. + 1343) and of the chain entries. The two uses
// coexist by these rules:
//   1. The staging area is lent, never owned: code that wants it asks
//      a StagingLease (dmacard.h) for a number of words; the lease holds
//      the card lock for its whole life, so no other process queues a
//      channel meanwhile. It is refused (a message, address 0) while any
//      channel whose block overlaps the words asked for is on the card's
//      dmaStack, so a live block that the card firmware executes is never
//      overwritten.
//   2. When the lease ends, every overlapped channel block of 49-76 whose
//      host copy is set up in this handle is written back from the host
//      copy, so a channel that was set up but not yet queued starts from
//      its planned block and not from staging data. (Host copy first, card
//      second: Set-up and Reset rewrite the whole block anyway.)
//   3. Chain entries on series-5 cards are refused the same way when the
//      entry falls inside the block of a queued channel.
// Series 1-4 leases always succeed and restore nothing.
// ---------------------------------------------------------------------------
#pragma once

#include <array>
#include <cstdint>

#include "qub.h"

namespace qor::dma {

// Words of the channel block (dmaChannelBlock), in card order.
enum BlockWord : int {
  Haddr = 0, Hsize, Hindex, Hcycle, Caddr, Csize, Cindex, Ccycle,
  Stat, Dir, ToDo, Block, Cntrl, Tcbp, Reg, Mcsr,
  Enb, Enbx, Mcfg, Mcfgx, Err, Miss, Iper, Multi,
  Hxfer, Hxfes, Cxfer, Cxfes, Cindp, Hindp, Cind, Hind,
  Type, Port, Bits, Dec, Rate, Gain, Fcyn, Frame,
  Master, Slave, Feed, TCOff, Alg, Appp, Chain, Flags,
};
inline constexpr int kBlockWords = 48;

// Labels of the block words as the dump prints them.
inline constexpr std::array<const char*, kBlockWords> kBlockLabels = {
    "Haddr", "Hsize", "Hindex", "Hcycle", "Caddr", "Csize", "Cindex", "Ccycle",
    "Stat", "Dir", "ToDo", "Block", "Cntrl", "Tcbp", "Reg", "Mcsr",
    "Enb", "Enbx", "Mcfg", "Mcfgx", "Err", "Miss", "Iper", "Multi",
    "Hxfer", "Hxfes", "Cxfer", "Cxfes", "Cindp", "Hindp", "Cind", "Hind",
    "Type", "Port", "Bits", "Dec", "Rate", "Gain", "Fcyn", "Frame",
    "Master", "Slave", "Feed", "TCOff", "Alg", "Appp", "Chain", "Flags"};

// Words of an application block (appBlock).
enum AppWord : int {
  Ena = 0, AAlg, XferI, XferO, DmaI, DmaO, IndI, IndO,
  Arg1, Arg2, Arg3, Arg4, IcI, IcO, Tc, ATcbp,
};
inline constexpr std::array<const char*, 16> kAppLabels = {
    "Ena", "Alg", "XferI", "XferO", "DmaI", "DmaO", "IndI", "IndO",
    "Arg1", "Arg2", "Arg3", "Arg4", "IcI", "IcO", "Tc", "Tcbp"};

// Words of a series 1-4 transfer control block (dmaTcb).
enum TcbWord : int { XInd = 0, XInc, XCnt, TChain, YCnt, YInc };

// Port types of the Type word.
enum PortType : int {
  PT_RAMP = 0, PT_STREAM = 1, PT_LINK = 2, PT_MODULE = 3, PT_TUNER = 4,
  PT_INTERNAL = 5, PT_EXTERNAL = 6, PT_CORE = 7, PT_MCORE = 8, PT_TBANK = 9,
  PT_CBANK = 10,
};

// Offsets ORed into base.
inline constexpr uint32_t kBlocks = 0x7000;     // channels 1-48
inline constexpr uint32_t kBlocksHigh = 0x7A00; // channels 49-76 (series 5)
inline constexpr uint32_t kAppBlocks = 0x7900;  // 14 application blocks
inline constexpr uint32_t kChainedTcb = 0x7F00; // eight-word chained TCB records
inline constexpr uint32_t kNoTcbSlot = 0x7F78;  // TCB of channels without a slot
inline constexpr uint32_t kActiveCount = 0x7F7D; // series 5: card's active count
inline constexpr uint32_t kDmaStack = 0x7F80;
inline constexpr uint32_t kAppStack = 0x7FB0;
inline constexpr uint32_t kSideCfg = 0x7FFC;    // + side
inline constexpr uint32_t kChainOdd = 0x4800;   // series 1-4 chain regions
inline constexpr uint32_t kChainEven = 0x4C00;
inline constexpr uint32_t kChainS5 = 0x7A00;    // series 5 chain region
inline constexpr uint32_t kStaging = 0x7A00;    // shared staging area (see above)
inline constexpr int kStagingWords = 1024;
inline constexpr int kAppSlots = 14;

inline bool series5(const QUBSTRUCT& p) { return p.isY5 != 0; }
inline int maxChannel(const QUBSTRUCT& p) { return series5(p) ? 76 : 48; }
inline uint32_t at(const QUBSTRUCT& p, uint32_t off) { return p.cbase | off; }

// Bits word of a channel block: bits per sample, negative for complex
// samples. The card moves samples of 1 to 64 bits; 0 means not set yet.
inline constexpr int32_t kMaxSampleBits = 64;
inline bool bitsInRange(int64_t bits) { return bits >= -kMaxSampleBits && bits <= kMaxSampleBits; }
// Prints why a bit count of channel ch is refused; true when it is out of range.
bool refuseBits(int ch, int64_t bits);

// Card address of channel ch's block; 0 when ch is outside 1..maxChannel.
uint32_t blockAddress(const QUBSTRUCT& p, int ch);
// Channel whose block starts at card address a, 0 when none.
int blockChannel(const QUBSTRUCT& p, uint32_t a);
// Application block slot k (0..13).
inline uint32_t appAddress(const QUBSTRUCT& p, int k) { return at(p, kAppBlocks) + 16u * uint32_t(k); }
// Chain entry e (from 1) of channel ch.
uint32_t chainAddress(const QUBSTRUCT& p, int ch, int e);
// First and one-past-last word of the chain region of channel ch.
uint32_t chainRegion(const QUBSTRUCT& p, int ch);
inline constexpr int kChainRegionWords = 1024;

// Slots of the channel queue. The queue keeps its terminating 0 inside its
// own slots, so at most dmaSlots()-1 channels are live at once. On series 1-4
// the 48 slots end exactly where the application queue begins; on series-5
// cards the 76 slots (base | 0x7F80 .. 0x7FCB) cover the words the
// application queue uses on the other series, so series-5 cards keep no
// application queue: those words belong to the channel queue alone.
inline int dmaSlots(const QUBSTRUCT& p) { return maxChannel(p); }
inline bool hasAppStack(const QUBSTRUCT& p) { return !series5(p); }

// TCB index k of a channel (0 = no slot) and its card address.
int tcbIndex(const QUBSTRUCT& p, int ch, const int32_t* block);
// Card address of the channel's TCB as set-up places it (0 = none).
uint32_t tcbAddress(const QUBSTRUCT& p, int ch, const int32_t* block, int dir);
// Bytes a TCB write moves at that address (0 = none).
int tcbBytes(const QUBSTRUCT& p, uint32_t tcbp, int dir);

// Index registers of the driver.
bool usesIndexRegister(const QUBSTRUCT& p);
// Hindp of channel ch when index registers are used, else 0.
uint32_t indexRegister(const QUBSTRUCT& p, int ch);
// Threshold from which Hindp names a driver register (series 1-4).
inline uint32_t indexThreshold(const QUBSTRUCT& p) { return (p.cbase2 + 0x100000u) | 0x20u; }
inline constexpr uint32_t kS5IndexBase = 0x80007F;

} // namespace qor::dma
