// JTAG access on the card chains: select words, instruction placement, the
// card-command-20 shift sequence of qub_jtag.
#pragma once

#include <cstdint>

#include "device/cardport.h"
#include "qub.h"

namespace qor::device::jtag {

// Card command 20 operation words.
inline constexpr uint32_t kOpInstr = 0x380000DFu;    // instruction shift
inline constexpr uint32_t kOpInstrOpt = 0x380000F0u; // instruction shift, option bit 0
inline constexpr uint32_t kOpIdle = 255;             // back to run-test/idle
inline constexpr uint32_t kOpFinish9 = 1;            // end of an 8-bit PROM instruction
inline constexpr uint32_t kOpStageWrite = uint32_t(-11);
inline constexpr uint32_t kOpStageRead = uint32_t(-12);
inline constexpr uint32_t kOpStatus5 = 0xFF0000FFu; // port 5 status word
inline constexpr uint32_t kStageWords = 32;         // staging area: cbase | 0x7A00 .. +31

// Select word and device class of a port. ok is false for an illegal port
// (the select word is then 0, and the message has been printed).
uint32_t sel(const QUBSTRUCT& h, int port, bool* ok = nullptr);
inline int cls(uint32_t jsel) { return int(jsel >> 29) & 3; }
int cbs(uint32_t jsel);
// Instruction length of a device class: 6, 10, 14, 10.
inline int irlen(int cls) { return 28 - cbs(uint32_t(cls) << 29); }

// The closing shift of the last 1-32 data bits.
struct Tail {
  bool ok = false;      // only 8, 16, 24 and 32 bits can be shifted
  bool form80 = false;  // exit pattern 0x80-based (else 0xFF80-based)
  uint32_t pattern = 0; // card command 20 address
  uint32_t lanes = 0;   // low bits ORed into the select word
};
Tail tail(int bits, bool read, int option);

// The module site of a port has its own processor behind the JTAG window.
bool site_has_processor(const QUBSTRUCT& h, int port);

// qub_jtag on an explicit card port.
int shift(QUBSTRUCT& h, CardPort& c, int port, int instruction, uint32_t* data, int bits, int delay);

} // namespace qor::device::jtag
