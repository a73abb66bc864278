// Card commands: the function word of the five-word command the controller
// executes ({function, address, data, length, check}, check = the XOR of the
// other four), and the answer of a command that timed out.
#pragma once

#include <cstdint>

namespace qor::hw {

enum CardCommand : int32_t {
  kCmdPing = 0,        // start or ping the controller
  kCmdWrite = 1,       // write a word of card memory (length -1: all bits)
  kCmdRead = 2,        // read a word of card memory
  kCmdMaskedWrite = 3, // data under mask (length); mask 0 reads
  kCmdFifoBlock = 4,   // block transfer through the FIFO
  kCmdIocLoad = 5,     // I/O controller load
  kCmdTuner = 6,       // tuner chip control words, coefficient moves
  kCmdSideStart = 7,   // DMA side start and synchronisation
  kCmdPmBusWrite = 8,  // processor-module bus write (card family 8)
  kCmdPlatform = 9,    // the platform kind, told at boot
  kCmdTimeCodeRead = 10,
  kCmdSideConfig = 11, // DMA side configuration
  kCmdDmaStatus = 12,
  kCmdDmaIndex = 13,
  kCmdIocWrite = 14,  // I/O controller register write
  kCmdIocRead = 15,   // I/O controller register read
  kCmdNodeWrite = 16, // node mailbox write through a JTAG select
  kCmdNodeRead = 17,  // node mailbox read through a JTAG select
  kCmdPortClock = 18, // port clock measurement
  kCmdTimeCodeStatus = 19,
  kCmdJtag = 20,     // JTAG shift
  kCmdIocClock = 21, // I/O controller clock set-up
  kCmdFlash = 22,    // AMPC and flash access
  kCmdFlashA = 23,   // flash and module register access (23, 25, 27, 28)
  kCmdFlashB = 25,
  kCmdDmaRestart = 26, // DMA restart at a buffer index
  kCmdFlashC = 27,
  kCmdFlashD = 28,
  kCmdPartFlush = 29, // module part command flush
  kCmdTimeCodeInsert = 31,
  kCmdSoftWrite = 32, // soft-processor memory write
  kCmdSoftRead = 33,  // soft-processor memory read
};

// A card command is five words; the driver's status kCmdAnswered says that
// word 0 holds the card's answer.
inline constexpr int kCmdWords = 5;
inline constexpr int kCmdAnswered = 4;

// The answer of kCmdDmaStatus for a channel: bit 15 set once it started,
// kDmaStatusStopped and above once it stopped.
inline constexpr uint32_t kDmaStatusStarted = 1u << 15;
inline constexpr uint32_t kDmaStatusStopped = 0x10000;

// The answer of a card command that timed out (the card does not answer).
inline constexpr uint32_t kAnswerTimeout = 0xFFFF9999u;

// Block transfer through the FIFO (kCmdFifoBlock {address, e << 16 | w,
// mode}): e elements and w words, each at most kFifoCountMax; the mode word
// is a format, plus kFifoModeRead for reads, ORed with the bus word.
inline constexpr int kFifoCountShift = 16;
inline constexpr int kFifoCountMax = 0xFFFF;
inline constexpr int kFifoMode32 = 0x01;       // 32-bit words
inline constexpr int kFifoMode16 = 0x41;       // 16-bit values, one per 32-bit word
inline constexpr int kFifoMode48 = 0xA1;       // 48-bit words, 16-bit parts one per 32-bit word
inline constexpr int kFifoMode48Packed = 0xE1; // 48-bit words packed
inline constexpr int kFifoModeRead = 4;
inline constexpr int kFifoModeSeries4 = 0x400;
inline constexpr int kFifoModeBus = 0x200; // all other cards

} // namespace qor::hw
