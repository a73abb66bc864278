// Command modules: the configuration words, part descriptors and command
// window in module memory, the fields of the window's control word, the
// operations and the command core's requests. The library and the
// simulated module use the same names.
#pragma once

#include <cstdint>

namespace qor::hw {

// Module memory (addresses of the JTAG memory window of the module port).
inline constexpr int32_t kCmdModConfigWord = 0x3F00; // ModID, software version, part count
inline constexpr int32_t kCmdModHwWord = 0x7F00;     // hardware version in bits 0-7
inline constexpr int32_t kCmdModDescStep = 4;        // descriptor i at config word + 4 * i
inline constexpr int32_t kCmdModWindowStep = 256;    // window at (parts - 1) * 256
inline constexpr int32_t kCmdModWindowData = 0, kCmdModWindowCtl = 4;

// Configuration word fields.
inline constexpr int kCfgModIdShift = 0, kCfgSwShift = 16, kCfgPartsShift = 24;
// Descriptor fields.
inline constexpr int kDescSubIdShift = 0, kDescPartIdShift = 8, kDescAddrShift = 24;
inline constexpr uint32_t kDescPartIdMask = 0xFFFF;

// Control word: key in bits 24-31, part address 16-23, operation 12-15,
// argument 0-11; read back, bits 16-23 hold a status field and bit 15 says
// the command buffer is still being worked off.
inline constexpr int kCtlKeyShift = 24, kCtlAddrShift = 16, kCtlOpShift = 12;
inline constexpr uint32_t kCtlAddrMask = 0xFF0000u, kCtlFieldMask = 0xFF, kCtlOpMask = 0xF, kCtlArgMask = 0xFFF;
inline constexpr uint32_t kCtlBusy = 0x8000u;

// Operations on a part.
enum CmdOp : int {
  kOpWrite = 0,    // write the part's value (masked)
  kOpRead = 1,     // read the part's value; the answer is queued
  kOpWriteReg = 2, // write a register of the part (masked)
  kOpReadReg = 3,  // read a register of the part; the answer is queued
  kOpCore = 6,     // command core control
  kOpQuery = 7,    // command core query; the answer is in the data word
};
inline constexpr int kArgMask = 0xFFF; // op 2 with this argument loads the write mask

// Command core control arguments (op 6).
inline constexpr int kCoreRelease = 1, kCoreLock = 2, kCorePulse = 5;
// Command core queries (op 7).
inline constexpr int kQueryPop = 0, kQueryLock = 2, kQueryBuffer = 4, kQueryReadCmds = 5, kQueryActiveKey = 8,
                     kQueryCmdKey = 10, kQueryReadBuf = 15;

// Part numbers.
inline constexpr int kPartConfig = 0; // the configuration: always address 0
inline constexpr int kPartState = 1;  // the state registers
inline constexpr int kPartCore = 28;  // the command core
inline constexpr int kPartTimer = 29; // the delay timer
// Address of the command core that the wait for room in the buffer asks.
inline constexpr uint32_t kCoreAddr = 0x16;
// Registers of the configuration part: the module's CRC and its clock (MHz).
inline constexpr int kCfgRegCrc = 4, kCfgRegClock = 5;
// Delay timer registers: the count, then the start.
inline constexpr int kTimerCount = 1, kTimerStart = 0;

// Waits: room for a command while the buffer holds at most this many;
// both buffer waits give up after this many unsuccessful reads.
inline constexpr int32_t kBufferRoom = 500;
inline constexpr int kBufferWaitReads = 5000;

// State registers behind the state part.
inline constexpr int kStateRegs = 24;
inline constexpr int kStateLive = 22;    // replaced by the part's value on a full read
inline constexpr int kStateCleared = 21; // written as 0
inline constexpr int kStateCheck = 23;   // XOR of registers 0-22

} // namespace qor::hw
