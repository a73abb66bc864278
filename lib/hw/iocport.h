// The I/O controller's byte port (bridge register kRegIocByte) and what lies
// behind it: the test-point and I2C multiplexer register, the part-command
// window of card type 9 with the FPGA mailbox; the I2C pin values; the AMPC
// address word; the transceiver configuration port (DRP) frames of card
// command 20.
#pragma once

#include <cstdint>

namespace qor::hw {

// IOC byte addresses.
inline constexpr uint32_t kIocTpMpc = 0x8B;      // test points and I2C buses 0-7
inline constexpr uint32_t kIocPartData = 0x700;  // part command data bytes (write) / status (read)
inline constexpr uint32_t kIocPartCmd = 0x704;   // part command word (write) / returned data (read)
inline constexpr int kIocPartBytes = 8;          // 0x700-0x707
inline constexpr uint32_t kIocPortSig = 0x80;    // port signature bytes (lengths, then characters)
inline constexpr uint32_t kIocPortName = 0x90;   // port name bytes
inline constexpr uint32_t kIocPciNack = 0x10000; // PCIe error counter word
inline constexpr int kRegFlush = 0x48;           // register read after each byte port write
// Extra bits of an IOC flag word that are written once (others are taken back by a second write).
inline constexpr int kIocFlagsOnce = 0x8000;

// I2C: address word bus << 24 | device << 16 | register; buses 0-7 are on
// the byte port, a higher bus is on a module (bus >> 4 the port, the pins at
// JTAG window register (bus & 0xF) << 8).
inline constexpr int kI2cPortBuses = 8;
inline constexpr uint32_t kI2cModuleBus = 0x8000000; // address words at or above: module buses
inline constexpr int kI2cPinDelayUs = 5;
inline constexpr int kI2cWritemTries = 3;
// Pin values: bit 0 SCL level, bit 1 SDA level, bit 2 SCL driven, bit 3 SDA driven.
inline constexpr uint32_t kPinScl = 1, kPinSda = 2, kPinSclOe = 4, kPinSdaOe = 8;
inline constexpr int kPinSdaRead = 1;         // SDA in bit 1 of what is read
inline constexpr int kPinBusShift = 4;        // byte port: value | bus << 4
inline constexpr int kModulePinReadShift = 4; // module bus: the pin register >> 4

// AMPC (card command kCmdFlash): up to 4 bytes per command, a negative
// length reads.
inline constexpr int kAmpcGroup = 4;

// Part commands of card type 9: command word part << 28 | function << 24 |
// address; bit 8 of a part number says it is a sub-part of part 0.
inline constexpr int kPartRead = 1, kPartWrite = 2, kPartReadX = 3;
inline constexpr int kPartSub = 0x100;
inline constexpr int kPartPollUs = 100;
inline constexpr int kPartSubShift = 20;            // sub-part number in the address
inline constexpr int kPartFuncShift = 16;           // function in the address of a sub-part command
inline constexpr uint32_t kPartHighRead = 0x140000; // second read of function 3 on part 0x101
// The FPGA mailbox on part 1: register 1 selects a mailbox register, register 0 carries data.
inline constexpr int kMbxPart = 1;
inline constexpr int kMbxSelect = 1, kMbxData = 0;
inline constexpr int kMbxCmdArg = 0, kMbxCmdGo = 1, kMbxSpace = 2, kMbxResp = 5, kMbxRespCount = 6;
inline constexpr int kMbxTemperature = 25; // takes the sensor selection and mask as its argument
inline constexpr int kMbxKeep = 11;        // response words kept
// The DMA engine on part 2: three registers a channel from register
// 3 * (channel - 1): the ring's bus address and size (host units) and the
// byte address of the driver register where the engine publishes its ring
// position.
inline constexpr int kPartDma = 2;
inline constexpr int kDmaRegsPerChannel = 3;

// DRP: the JTAG select of the FPGA with these low bits chooses the shift.
inline constexpr uint32_t kDrpIdle = 0x1, kDrpShift = 0xF, kDrpReadReq = 0x303, kDrpReadOut = 0xF0F;
inline constexpr uint32_t kDrpIdleAddr = 0xFF;
inline constexpr uint32_t kDrpInstrAddr = 0x380000DF;
inline constexpr uint32_t kDrpUser = 0x3FC3; // the DRP sits behind USER2
// Frame of a shift: two 16-bit halves, each a byte in bits 4-11 and a code in bits 0-3.
inline constexpr uint32_t kDrpAddrLow = 0x2, kDrpAddrHigh = 0x6, kDrpWrite = 0x8, kDrpRead = 0x9;
inline constexpr uint32_t kDrpLatch = 0x1; // latch the word at the address, then advance
inline constexpr uint32_t kDrpLatchByte = 0x10001;

} // namespace qor::hw
