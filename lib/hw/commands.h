// Card commands: the function word of the five-word command the controller
// executes ({function, address, data, length, check}, check = the XOR of the
// other four), and the answer of a command that timed out.
#pragma once

#include <cstdint>

namespace qor::hw {

enum CardCommand : int32_t {
  kCmdPing = 0,            // start or ping the controller
  kCmdWrite = 1,           // write a word of card memory (length -1: all bits)
  kCmdRead = 2,            // read a word of card memory
  kCmdMaskedWrite = 3,     // data under mask (length); mask 0 reads
  kCmdFifoBlock = 4,       // block transfer through the FIFO
  kCmdIocLoad = 5,         // I/O controller load
  kCmdTuner = 6,           // tuner chip control words, coefficient moves
  kCmdSideStart = 7,       // DMA side start and synchronisation
  kCmdPmBusWrite = 8,      // processor-module bus write (card family 8)
  kCmdPlatform = 9,        // the platform kind, told at boot
  kCmdTimeCodeRead = 10,
  kCmdSideConfig = 11,     // DMA side configuration
  kCmdDmaStatus = 12,
  kCmdDmaIndex = 13,
  kCmdIocWrite = 14,       // I/O controller register write
  kCmdIocRead = 15,        // I/O controller register read
  kCmdNodeWrite = 16,      // node mailbox write through a JTAG select
  kCmdNodeRead = 17,       // node mailbox read through a JTAG select
  kCmdPortClock = 18,      // port clock measurement
  kCmdTimeCodeStatus = 19,
  kCmdJtag = 20,           // JTAG shift
  kCmdIocClock = 21,       // I/O controller clock set-up
  kCmdFlash = 22,          // AMPC and flash access
  kCmdFlashA = 23,         // flash and module register access (23, 25, 27, 28)
  kCmdFlashB = 25,
  kCmdDmaRestart = 26,     // DMA restart at a buffer index
  kCmdFlashC = 27,
  kCmdFlashD = 28,
  kCmdPartFlush = 29,      // module part command flush
  kCmdTimeCodeInsert = 31,
  kCmdSoftWrite = 32,      // soft-processor memory write
  kCmdSoftRead = 33,       // soft-processor memory read
};

} // namespace qor::hw
