// The PCI bridge of the card: register offsets (bytes into the register
// space) and the bits of its control and status register (MCSR).
#pragma once

#include <cstdint>

namespace qor::hw {

// Register offsets.
inline constexpr int kRegRevision = 0x08; // PCI revision byte: the card type
inline constexpr int kRegBar0 = 0x10;     // base address register 0
inline constexpr int kRegFifo = 0x40;     // both FIFOs
inline constexpr int kRegDmaHigh = 0x44;  // upper DMA address
inline constexpr int kRegMcsr = 0x48;     // control and status
inline constexpr int kRegIocByte = 0x54;  // byte port of the I/O controller
inline constexpr int kRegDmaAddr = 0x58;
inline constexpr int kRegDmaCount = 0x5C;
inline constexpr int kRegOmb1 = 0x60; // outgoing mailboxes OMB1-OMB4
inline constexpr int kRegOmb2 = 0x64;
inline constexpr int kRegOmb3 = 0x68;
inline constexpr int kRegOmb4 = 0x6C;
inline constexpr int kRegImb1 = 0x70; // incoming mailboxes IMB1-IMB4
inline constexpr int kRegImb2 = 0x74;
inline constexpr int kRegImb3 = 0x78;
inline constexpr int kRegImb4 = 0x7C; // the controller's heartbeat
inline constexpr int kRegNvmeStatus = 0x80;
inline constexpr int kRegEngineId0 = 0x94;
inline constexpr int kRegEngineId1 = 0x98;
inline constexpr uint32_t kEngineIdMark = 0x5A70; // upper half of an engine identity word
inline constexpr int kRegPcieCopy = 0xE4;         // PCIe control copy

// MCSR bits.
inline constexpr uint32_t kMcsrProcReset = 1u << 0;
inline constexpr uint32_t kMcsrIocReset = 1u << 1;
inline constexpr uint32_t kMcsrBusMaster = 1u << 4;
inline constexpr uint32_t kMcsrToHost = 1u << 5;
inline constexpr uint32_t kMcsr64Bit = 1u << 6;
inline constexpr int kMcsrEndianShift = 8; // bits 8-10: byte order
inline constexpr uint32_t kMcsrEndianMask = 7;
inline constexpr uint32_t kMcsrDac = 1u << 11;      // dual-address cycles (series 5)
inline constexpr int kMcsrClockShift = 12;          // bits 12-13: bus clock code
inline constexpr int kMcsrWidthShift = 14;          // bits 14-15: bus width code
inline constexpr uint32_t kMcsrCodeMask = 3;        // mask of a clock or width code
inline constexpr uint32_t kMcsrWidthLow = 1u << 14; // the width code's two bits
inline constexpr uint32_t kMcsrWidthHigh = 1u << 15;
inline constexpr int kMcsrOmbShift = 16;            // OMB1-OMB4 full: bits 16-19
inline constexpr int kMcsrImbShift = 20;            // IMB1-IMB4 full: bits 20-23
inline constexpr int kMcsrH2cShift = 24;            // the four host-to-card FIFO bits
inline constexpr int kMcsrC2hShift = 28;            // the four card-to-host FIFO bits
inline constexpr uint32_t kMcsrOmb1Full = 1u << 16; // 16-19: OMB1-OMB4 full
inline constexpr uint32_t kMcsrImb1Full = 1u << 20; // 20-23: IMB1-IMB4 full (an answer waits)
inline constexpr uint32_t kMcsrH2cFull = 1u << 24;  // host-to-card FIFO
inline constexpr uint32_t kMcsrH2cAlmostFull = 1u << 25;
inline constexpr uint32_t kMcsrH2cNotAlmostEmpty = 1u << 26;
inline constexpr uint32_t kMcsrH2cEmpty = 1u << 27;
inline constexpr uint32_t kMcsrC2hFull = 1u << 28; // card-to-host FIFO
inline constexpr uint32_t kMcsrC2hAlmostFull = 1u << 29;
inline constexpr uint32_t kMcsrC2hNotAlmostEmpty = 1u << 30;
inline constexpr uint32_t kMcsrC2hEmpty = 1u << 31;

// The I/O controller's byte port (kRegIocByte): a write of kIocSelect | a
// selects IOC byte address a; a following byte write writes it there, a
// read returns the selected byte in bits 0-7.
inline constexpr uint32_t kIocSelect = 0x10000000;

// MCSR values written to stop the card.
inline constexpr uint32_t kMcsrStopProcessors = 13; // the card processors held in reset
inline constexpr uint32_t kMcsrHoldCard = 15;       // processors and I/O controller held in reset

// PCI configuration space (driver function kDrvPciConfig): the capability
// list starts at the pointer kPciCapPointer and its entries lie above the
// header; an entry's first byte is its id (kPciCapPcie: PCI Express).
inline constexpr int kPciCapPointer = 0x34;
inline constexpr int kPciHeaderBytes = 0x40;
inline constexpr uint32_t kPciCapPcie = 0x10;

// The heartbeat word of a controller that asks for its initial reset.
inline constexpr uint32_t kHeartbeatWantsReset = 0x88888888u;

} // namespace qor::hw
