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
//      a StagingLease (device/stage.h) for a number of words; the lease holds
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

#include "device/stage.h"
#include "hw/blocks.h"
#include "hw/memory.h"
#include "qub.h"

namespace qor::datapath {

// The handle's host copies have the card's record sizes.
static_assert(QUB_DMACWORDS == hw::kBlockWords);
static_assert(QUB_MAXDMAC == hw::kChannelsS5);
static_assert(QUB_NAPPB == hw::kAppSlots);

// Words of the channel block, the application block and the TCB.
using hw::BlockWord;
using enum hw::BlockWord;
using hw::AppWord;
using hw::kBlockWords;
using enum hw::AppWord;
using hw::TcbWord;
using enum hw::TcbWord;

// Labels of the block words as the dump prints them.
inline constexpr std::array<const char*, kBlockWords> kBlockLabels = {
    "Haddr", "Hsize", "Hindex", "Hcycle", "Caddr",  "Csize", "Cindex", "Ccycle", "Stat", "Dir",  "ToDo",  "Block",
    "Cntrl", "Tcbp",  "Reg",    "Mcsr",   "Enb",    "Enbx",  "Mcfg",   "Mcfgx",  "Err",  "Miss", "Iper",  "Multi",
    "Hxfer", "Hxfes", "Cxfer",  "Cxfes",  "Cindp",  "Hindp", "Cind",   "Hind",   "Type", "Port", "Bits",  "Dec",
    "Rate",  "Gain",  "Fcyn",   "Frame",  "Master", "Slave", "Feed",   "TCOff",  "Alg",  "Appp", "Chain", "Flags"};
inline constexpr std::array<const char*, hw::kAppWords> kAppLabels = {"Ena",  "Alg",  "XferI", "XferO", "DmaI", "DmaO",
                                                                      "IndI", "IndO", "Arg1",  "Arg2",  "Arg3", "Arg4",
                                                                      "IcI",  "IcO",  "Tc",    "Tcbp"};

// Port types of the Type word.
using hw::PortType;
using enum hw::PortType;

// The series, the channel count, word addresses base | off and the channel
// blocks' addresses are device/stage.h's (the staging lease needs them).
using device::at;
using device::blockAddress;
using device::blockChannel;
using device::dmaSlots;
using device::maxChannel;
using device::queuedBlockIn;
using device::readDmaStack;
using device::readQueue;
using device::series5;
using device::StagingLease;

// Card memory words of the DMA machinery (offsets ORed into base).
using hw::kActiveCount;
using hw::kAppBlocks;
using hw::kAppSlots;
using hw::kAppStack;
using hw::kBlocks;
using hw::kBlocksHigh;
using hw::kChainedTcb;
using hw::kChainEven;
using hw::kChainOdd;
using hw::kChainS5;
using hw::kDmaStack;
using hw::kNoTcbSlot;
using hw::kSideCfg;
using hw::kStaging; // shared staging area (see above)
using hw::kStagingWords;


// Bits word of a channel block: bits per sample, negative for complex
// samples. The card moves samples of 1 to 64 bits; 0 means not set yet.
inline constexpr int32_t kMaxSampleBits = 64;
inline bool bitsInRange(int64_t bits) { return bits >= -kMaxSampleBits && bits <= kMaxSampleBits; }
// Prints why a bit count of channel ch is refused; true when it is out of range.
bool refuseBits(int ch, int64_t bits);
// Bytes per sample of channel ch whose Bits word is bits (a complex sample
// counts both parts; at least 1), or 0 after refuseBits' message when bits
// is out of range.
int sampleBytes(int ch, int32_t bits);

// Application block slot k (0..13).
inline uint32_t appAddress(const QUBSTRUCT& p, int k) {
  return at(p, kAppBlocks) + uint32_t(hw::kAppWords) * uint32_t(k);
}
// Chain entry e (from 1) of channel ch.
uint32_t chainAddress(const QUBSTRUCT& p, int ch, int e);
// First and one-past-last word of the chain region of channel ch.
uint32_t chainRegion(const QUBSTRUCT& p, int ch);
using hw::kChainRegionWords;

// Slots of the channel queue (dmaSlots, device/stage.h). The queue keeps its
// terminating 0 inside its own slots, so at most dmaSlots()-1 channels are
// live at once. On series 1-4 the 48 slots end exactly where the application
// queue begins; on series-5 cards the 76 slots (base | 0x7F80 .. 0x7FCB)
// cover the words the application queue uses on the other series, so
// series-5 cards keep no application queue: those words belong to the
// channel queue alone.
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
inline uint32_t indexThreshold(const QUBSTRUCT& p) { return (p.cbase2 + hw::kBridgeViewOffset) | hw::kIndexRegFirst; }
inline constexpr uint32_t kS5IndexBase = hw::kIndexBaseS5;

} // namespace qor::datapath
