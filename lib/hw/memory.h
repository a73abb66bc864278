// Card memory layout: the two memory bases, and the words of the DMA
// machinery and the card's shared words relative to memory base 1.
//
// Card addresses are 32-bit word addresses in the card controller's space.
// The offsets below marked "ORed into base 1" are ORed into the handle's
// card memory base 1 (cbase): base | kDmaStack is the channel queue.
#pragma once

#include <array>
#include <cstdint>

namespace qor::hw {

// ---------------------------------------------------------------------------
// Memory bases
// ---------------------------------------------------------------------------
// Card memory base 1: the controller's block area.
inline constexpr uint32_t kCardBase1 = 0x20000;
inline constexpr uint32_t kCardBase1Series4 = 0x40000; // series-4 cards that are not series 5
// Card memory base 2: the card FIFO region.
inline constexpr uint32_t kCardBase2 = 0x400000;
inline constexpr uint32_t kCardBase2Series4 = 0x800000;

// The card FIFO: base 2 + kFifoOffset; series-5 cards take the commands
// that address it (functions 0-2) at kFifoAddrS5.
inline constexpr uint32_t kFifoOffset = 0x400000;
inline constexpr uint32_t kFifoAddrS5 = 0x800000;

// The card-side view of the bridge registers: word (register offset / 4)
// from base 2 + kBridgeViewOffset, from kBridgeViewS5 on series-5 cards.
inline constexpr uint32_t kBridgeViewOffset = 0x100000;
inline constexpr uint32_t kBridgeViewS5 = 0x800000;

// Host units of the ring words (Haddr, Hsize, Hindex...): bytes and shift.
inline constexpr int kHostUnit = 4;
inline constexpr int kHostShift = 2;
inline constexpr int kHostUnitS5 = 64; // series-5 cards
inline constexpr int kHostShiftS5 = 6;

// ---------------------------------------------------------------------------
// DMA channel blocks, application blocks, chain entries (ORed into base 1)
// ---------------------------------------------------------------------------
inline constexpr int kChannels = 48;            // channels 1-48
inline constexpr int kChannelsS5 = 76;          // 1-76 on series-5 cards
inline constexpr uint32_t kBlocks = 0x7000;     // blocks of channels 1-48, 48 words each
inline constexpr uint32_t kBlocksHigh = 0x7A00; // blocks of channels 49-76 (series 5)
inline constexpr uint32_t kAppBlocks = 0x7900;  // 14 application blocks, 16 words each
inline constexpr int kAppSlots = 14;
inline constexpr uint32_t kChainOdd = 0x4800;  // chain region of odd channels (series 1-4)
inline constexpr uint32_t kChainEven = 0x4C00; // chain region of even channels (series 1-4)
inline constexpr uint32_t kChainS5 = 0x7A00;   // chain region of series-5 cards
inline constexpr int kChainRegionWords = 1024;

// The shared staging area: 1024 words lent to short-lived card buffers.
// On series-5 cards the same words hold the blocks of channels 49-76.
inline constexpr uint32_t kStaging = 0x7A00;
inline constexpr int kStagingWords = 1024;

// ---------------------------------------------------------------------------
// Staging buffers of series 1-4 cards (word offsets added to base 1)
// ---------------------------------------------------------------------------
inline constexpr uint32_t kStageInternal = 0x7000; // internal ports: + port * 4096
inline constexpr uint32_t kStageMain = 0x8000;     // the main staging memory, 0x8000 words
inline constexpr uint32_t kStageMainWords = 0x8000;
inline constexpr uint32_t kStageSixByte = 0x5558; // six-byte elements, 0x4000 words
inline constexpr uint32_t kStageSixByteWords = 0x4000;
inline constexpr uint32_t kStageEven = 0xA000;     // second half of the main memory: even ports
inline constexpr uint32_t kStageTuner = 0xC000;    // tuner and core ports
inline constexpr uint32_t kStageTunerS23 = 0xD000; // tuner ports of card types 2-3: + port * 4096
inline constexpr uint32_t kStageExternal = 0xE000; // external ports: + port * 8192
inline constexpr uint32_t kStageExt = 0x10000;     // external memory (also tuner banks), 0xF000 words
inline constexpr uint32_t kStageExtWords = 0xF000;
inline constexpr uint32_t kStageExtEven = 0x8000; // + for even ports in external memory

// ---------------------------------------------------------------------------
// Transfer control blocks
// ---------------------------------------------------------------------------
inline constexpr uint32_t kChainedTcb = 0x7F00; // eight-word chained TCB records (ORed into base 1)
inline constexpr uint32_t kNoTcbSlot = 0x7F78;  // TCB of channels without a slot (ORed into base 1)

// Series 1-4: TCB address by TCB index k (entry 0: base | kNoTcbSlot).
inline constexpr std::array<uint32_t, 11> kTcbSeries13 = {0x20000 | 0x7F78, 96, 104, 112, 120, 48, 56, 64, 72, 80, 88};
inline constexpr std::array<uint32_t, 15> kTcbSeries4 = {
    0x40000 | 0x7F78, 96, 104, 144, 152, 48, 56, 128, 136, 144, 152, 64, 72, 80, 88};
// The range of valid series 1-4 TCB addresses.
inline constexpr uint32_t kTcbFirst = 48;
inline constexpr uint32_t kTcbLast = 152;

// Series 5: the TCB words in the controller's space.
inline constexpr uint32_t kTcbS5In = 0x3F604000;      // inputs: + M (channels 9-12: see the planner)
inline constexpr uint32_t kTcbS5Out = 0x3F604380;     // outputs: + 2M
inline constexpr uint32_t kTcbS5Low = 0x3F6043C0;     // channels below the TCB count: + table entry
inline constexpr uint32_t kTcbS5LowLast = 0x3F6043DB; // last word of that area
inline constexpr uint32_t kTcbS5Net = 0x3F6043F0;     // network-streamed channels: + 2M
inline constexpr std::array<uint32_t, 17> kTcbS5LowTable = {0, 20, 22, 24, 26, 28, 29, 30, 31,
                                                            4, 6,  8,  10, 12, 13, 14, 15};
// A TCB at this address (ORed into base 1) has its end word at kTcbEnd set
// at start.
inline constexpr uint32_t kTcbEndTcbp = 0x7FD0;
inline constexpr uint32_t kTcbEnd = 0x7FD4;
inline constexpr int32_t kTcbEndValue = 0xFFFF;

// ---------------------------------------------------------------------------
// Queues and shared words (ORed into base 1)
// ---------------------------------------------------------------------------
inline constexpr uint32_t kActiveCount = 0x7F7D;  // series 5: the card's count of active channels
inline constexpr uint32_t kDmaStack = 0x7F80;     // queue of live channel blocks, 0-ended
inline constexpr uint32_t kAppStack = 0x7FB0;     // queue of live application blocks, 14 slots
inline constexpr uint32_t kIocClockRate = 0x7FDF; // stored actual rate of IOC clock 1
inline constexpr uint32_t kTunerCfg = 0x7FE0;     // tuner cfg words, a pair per tuner core
inline constexpr uint32_t kOversampling = 0x7FEC; // oversampling A (low half), B (high half)
inline constexpr uint32_t kRouteControl = 0x7FED; // route-control word
inline constexpr uint32_t kTcCapture = 0x7FF0;    // time-code capture registers (11 words)
inline constexpr uint32_t kStagingCount = 0x7FFA; // series 5: staging sample counter
inline constexpr uint32_t kSideCfg = 0x7FFC;      // + side: side configuration words (+0: pending)

// ---------------------------------------------------------------------------
// Driver index registers
// ---------------------------------------------------------------------------
// Series 1-4: channel index i reads its ring index from word
// (base 2 + kBridgeViewOffset) | kIndexRegFirst + i, for i below 32.
inline constexpr uint32_t kIndexRegFirst = 0x20;
inline constexpr int kIndexRegs = 32;
// Series 5: channel ch reads it from word kIndexBaseS5 + ch.
inline constexpr uint32_t kIndexBaseS5 = 0x80007F;
// Byte offset of such a word in the register space: (word * 4) & kRegWindowMask.
inline constexpr uint32_t kRegWindowMask = 0xFFF;

} // namespace qor::hw
