// Registers, codes and addresses that the parameter keys reach: driver
// registers of the network and NVMe engines, processor-module bus words,
// JTAG instructions, the FPGA system monitor and the transceiver attributes
// of the eye scan.
#pragma once

#include <cstdint>

namespace qor::hw {

// Bridge register 0x54 on card types 6-8: the PCIe error counters.
inline constexpr int kRegPciNack = 0x54;
inline constexpr uint32_t kPciNackLatch = 0x10010000u;
inline constexpr uint32_t kPciNackRelease = 0x10000000u;
// Bridge copy of the PCIe device control word: read request (bits 12-14)
// and payload (bits 5-7) size fields.
inline constexpr int kRmplShift = 12;
inline constexpr int kWmplShift = 5;

// The value that confirms a reboot of a port's FPGA from its flash image
// (FLASH key with 4 bytes or fewer).
inline constexpr uint32_t kFlashConfirm = 0xF1A5B007u;
// Default of the factory access code that HWREV needs (installation setting
// QORFACTORY overrides it).
inline constexpr int kFactoryCodeDefault = 0x5D3;

// Hardware revision word in the controller's memory, by card type (7 and
// 8; 0: the type has none).
inline constexpr int32_t kHwrevAmpc7 = 0xA00078;
inline constexpr int32_t kHwrevAmpc8 = 0xA0FFF8;
constexpr int32_t hwrevAddr(int type) { return type == 7 ? kHwrevAmpc7 : type == 8 ? kHwrevAmpc8 : 0; }

// JTAG user registers of an FPGA.
inline constexpr int kIrIdcode = 0x3FC9, kIrUidcode = 0x3FC8, kIrUser1 = 0x3FC2, kIrUser2 = 0x3FC3;
// The type-6 card's temperature sensor (JTAG port 5) and the system
// monitor's JTAG access.
inline constexpr int kIrTempSensor = 0x3FFF;
inline constexpr int kIrSysmon = 0x3FF7;
inline constexpr int kSensorPort = 5;

// The system monitor behind card command 21: the maker word at 0x600000,
// register u at u | 0x600000.
inline constexpr uint32_t kSysmonBase = 0x600000u;
inline constexpr uint32_t kSysmonMaker = 0x5A7u;

// Processor-module bus words of the routing and speed registers.
inline constexpr int32_t kPmRoute = 0x1008000;
inline constexpr int32_t kPmRouteF = 0x1008004;
inline constexpr int32_t kPmRouteSet = 0x1008008;
inline constexpr int32_t kPmSpeeds = 0x1008014;
inline constexpr int32_t kPmHxfd = 0x100801C;
inline constexpr int32_t kPmTestReg = 0x540000;
inline constexpr int32_t kPmJtagEnable = 0x800008;
inline constexpr int32_t kMcSig = 0x8007E0;   // multi-core signature, + core window
inline constexpr int32_t kMcChans = 0x8007E4; // channels per core
inline constexpr int32_t kCoreSig = 0x7E0;    // core signature register
inline constexpr int32_t kCoreTrace = 0xFFC;  // core trace register

// Card words of the controller.
inline constexpr uint32_t kVersionWord = 0x79FF;
inline constexpr uint32_t kIocTypeWord = 0x79FE;
inline constexpr uint32_t kResetTimeWord = 0x79F8;
// The card word that AFIFO writes and reads.
inline constexpr uint32_t kAfifoWord = 0x79F0;

// Eye scan: transceiver attribute addresses (family 8, other families).
struct EyeRegs {
  int extmask, extqual, status, errors, control, horz, vert, sdmask, qmask, qual;
};
inline constexpr EyeRegs kEyeFamily8 = {0x1D8, 462, 0x2A6, 0x2A2, 0x78, 0x9E, 0x12E, 0x92, 0x88, 0x7E};
inline constexpr EyeRegs kEyeOther = {0x62, 0x58, 0x2A2, 0x29E, 0x7A, 0x78, 0x76, 0x6C, 0x62, 0x58};

} // namespace qor::hw
