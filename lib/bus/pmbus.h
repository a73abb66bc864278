// Processor-module bus words, node memory blocks and the JTAG memory window
// of modules and processor modules.
#pragma once

#include <cstdint>
#include <cstring>

#include "qub.h"

extern "C" {
int32_t FPGA_wpb(QUBSTRUCT* p, int node, int32_t address, int32_t data);
int core_port(int n);
}

namespace qor::bus {
// The JTAG memory window write of a port (module, processor module or
// node): the data word. The module layer's qub_jpmemwr runs a debug
// command of a module instead where debug_command says the address is one.
int32_t jpmemwr(QUBSTRUCT* p, int port, int32_t address, int32_t data, int bytes);
// The address is a debug command 0x80-0x8F of a module port whose window
// takes them.
bool debug_command(const QUBSTRUCT* p, int port, int32_t address);

// A node memory block write (qub_wpm's form) for the layers below the
// module framework: messages, or with the JTAG flag this layer's window
// writes (which run no debug command of a module: the module layer's
// qub_wpm does). The bytes written, or a message error.
int wpm(QUBSTRUCT* p, int node, int32_t address, const void* buffer, int bytes, int flags);

// A node memory block in the JTAG window's form: 4-byte words (the last
// may be shorter: only its bytes of the buffer are taken or filled), each
// at the block's address (fixed) or at the next address; word(address,
// word, bytes) writes one, or with fill reads it into word. The bytes done.
template <class Word> int window_words(int32_t address, void* buffer, int bytes, bool fixed, bool fill, Word&& word) {
  auto* at = static_cast<unsigned char*>(buffer);
  int total = 0;
  uint32_t addr = uint32_t(address);
  while (bytes > 0) {
    const int len = bytes < 4 ? bytes : 4;
    uint32_t w = 0;
    std::memcpy(&w, at, size_t(len));
    word(int32_t(addr), w, len);
    if (fill) std::memcpy(at, &w, size_t(len));
    total += len;
    bytes -= len;
    at += len;
    if (!fixed) addr += uint32_t(len);
  }
  return total;
}
} // namespace qor::bus
