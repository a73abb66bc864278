// Processor-module bus words, node memory blocks and the JTAG memory window
// of modules and processor modules.
#include <cstdint>
#include <cstdio>

#include "bus/pmbus.h"
#include "device/coreregs.h"
#include "device/jtag.h"
#include "hw/classcodes.h"
#include "hw/commands.h"
#include "hw/modfacts.h"
#include "hw/pm_hw.h"

namespace hw = qor::hw;

namespace {

// Moves words and blocks to and from nodes by card command, message or JTAG window, chosen by card
// type, node and flags. Word accesses on type 8 cards go out as one card command, while other
// types use a hosted core, card memory or a message. Blocks are cut up by pm_block, which sends
// messages or, with the JTAG flag, calls qub_jpmemrd and jpmemwr. Those two decode the same
// address forms in the same order, so a change to the decoding of one has to be matched in the
// other.
uint32_t sel_of(QUBSTRUCT* p, int port) { return getJTAGsel(p, port); }

// A module port whose window takes byte-wide writes and the debug commands
// at 0x80-0x8F, as the module's class and revision have it.
bool command_window(const QUBSTRUCT* p, int port) {
  // The port test has to come first, because it keeps port - 1 within the two entries read here.
  return (port == 1 || port == 2) && hw::module_debug_window(p->mtype[port - 1], p->mrev[port - 1]);
}

// Bit-reversal of a serial register's data as the module sees it: all 32
// bits for 4 bytes, the low 16 for 2, each low byte in place otherwise.
uint32_t serial_rev(uint32_t v, int n) {
  if (n == 4) return brev4(v);
  // With n = 2, 0x12340001 becomes 0x12348000: the upper half stays and the low 16 bits turn
  // around.
  if (n == 2) return (v & 0xFFFF0000u) | (brev4(v & 0xFFFFu) >> 16);
  return bitrevN(v, n);
}

uint32_t acmd(QUBSTRUCT* p, int fn, uint32_t a, uint32_t d, uint32_t l) {
  return uint32_t(qub_acmd(p, fn, int32_t(a), int32_t(d), int32_t(l)));
}

} // namespace

extern "C" {

// Nodes 2, 3 and 4 map to 5, 6 and 7; any other value, including zero and negative ones, gives 4.
int core_port(int n) {
  switch (n) {
  case 2: return 5;
  case 3: return 6;
  case 4: return 7;
  default: return 4;
  }
}

int32_t qub_rpbx(QUBSTRUCT* p, int node, int32_t address) {
  if (qor::core_hosted(p)) return FPGA_sysrd(static_cast<ZIDA*>(p->coreback), address);
  // The comparison is unsigned, so an address with its top bit set counts as high. Card memory is
  // addressed in 4-byte words, hence the shift by 2.
  if (node == 0 && uint32_t(address) >= hw::kPmCardMemory) return qub_acmd(p, hw::kCmdRead, address >> 2, 0, 4);
  if (node == 3) node = 1;
  int32_t hdr[2] = {hw::kMsgWord | hw::kMsgReadFixed, address};
  // Starts at 0, so an exchange that stores nothing reads as 0.
  int32_t word = 0;
  qub_sendrecv(p, node, hdr, &word, 0, 4, QUB_MSG_HDR, hw::kPmReadTries);
  return word;
}

int32_t qub_rpb(QUBSTRUCT* p, int node, int32_t address) {
  if (p->type != 8) return qub_rpbx(p, node, address);
  if (unsigned(node) > 3) std::printf("Unexpected node=%d in qub_rpb\n", node);
  // Reads and writes share this command. The last argument has the node in its upper half and, for
  // a write, a 4 in its low bits (see qub_wpb); a read leaves those bits clear.
  uint32_t r = acmd(p, hw::kCmdPmBusWrite, uint32_t(address), 0, uint32_t(node) << 16);
  // A timeout is only printed; the caller still gets the ACMD_TIMEOUT value as the word.
  if (r == ACMD_TIMEOUT) std::printf("Timeout qub_rpb node=%d addr=%08x\n", node, unsigned(address));
  return int32_t(r);
}

int32_t qub_wpbx(QUBSTRUCT* p, int node, int32_t address, int32_t data) {
  if (p->type == 8) {
    int n = node;
    // Renumbers nodes as ports before the select is looked up. With npm = 2, nodes 1 and 2 become
    // 11 and 12 and node 3 becomes 15; with npm = 4, node 3 becomes 13 and node 5 becomes 15. Node
    // 0 needs no select.
    if (n > 0) {
      if (n <= p->npm) n = 10 + n;
      else if (n == 3 || n == 5) n = 15;
    }
    uint32_t sel = n == 0 ? 0 : sel_of(p, n);
    return int32_t(acmd(p, hw::kCmdPmBusWrite, uint32_t(address), uint32_t(data), sel | 4));
  }
  if (qor::core_hosted(p)) return FPGA_syswr(static_cast<ZIDA*>(p->coreback), address, data);
  // A whole card-memory word: the length of a write is its bit mask.
  if (node == 0) return qub_acmd(p, hw::kCmdWrite, address >> 2, data, -1);
  int32_t hdr[2] = {hw::kMsgWord | hw::kMsgWriteFixed, address};
  int32_t word = data;
  int r = qub_sendrecv(p, node, hdr, &word, 4, 0, QUB_MSG_HDR, hw::kPmWriteTries);
  // A zero result from the exchange is reported as the 4 bytes written; anything else passes
  // through unchanged.
  return r == 0 ? 4 : r;
}

int32_t qub_wpb(QUBSTRUCT* p, int node, int32_t address, int32_t data) {
  if (p->type != 8) return qub_wpbx(p, node, address, data);
  if (unsigned(node) > 3) std::printf("Unexpected node=%d in qub_wpb\n", node);
  return int32_t(acmd(p, hw::kCmdPmBusWrite, uint32_t(address), uint32_t(data), uint32_t(node) << 16 | 4));
}

int32_t FPGA_wpb(QUBSTRUCT* p, int node, int32_t address, int32_t data) {
  uint32_t a = uint32_t(address);
  if (a < hw::kPmCardMemory) {
    // Below card memory the top address byte is replaced by a one-bit code for pindex: 2 gives
    // 0x20, 3 gives 0x40, 4 gives 0x80 and all others 0x10. With pindex 3, address 0x1234 goes out
    // as 0x40001234.
    uint32_t code = p->pindex == 3 ? 0x40 : p->pindex == 4 ? 0x80 : p->pindex == 2 ? 0x20 : 0x10;
    a = (a & 0xFFFFFFu) | code << 24;
  }
  return qub_wpb(p, node, int32_t(a), data);
}

// Cuts a node memory block into messages (or 4-byte window accesses).
static int pm_block(QUBSTRUCT* p, int node, int32_t address, uint32_t* buf, int bytes, int flags, bool write) {
  // The empty case is settled before the null test, so a null buffer with no bytes is not an
  // error.
  if (bytes <= 0) return 0;
  if (buf == nullptr) return -1;
  const bool jtag = (flags & hw::kRpmJtag) != 0, fixed = (flags & hw::kRpmFixed) != 0;
  // This route returns the full byte count, since the window accesses report no errors to it.
  if (jtag)
    return qor::bus::window_words(address, buf, bytes, fixed, !write, [&](int32_t a, uint32_t& w, int len) {
      if (write) qor::bus::jpmemwr(p, node, a, int32_t(w), len);
      else w = uint32_t(qub_jpmemrd(p, node, a, len));
    });
  int total = 0;
  uint32_t addr = uint32_t(address);
  while (bytes > 0) {
    const int len = bytes < hw::kPmChunk ? bytes : hw::kPmChunk;
    int32_t type =
        write ? (fixed ? hw::kMsgWriteFixed : hw::kMsgWriteInc) : (fixed ? hw::kMsgReadFixed : hw::kMsgReadInc);
    // The length sits in the upper 16 bits of the first header word, so kPmChunk must fit there.
    // It must also be a multiple of 4, because buf advances by len / 4 words.
    int32_t hdr[2] = {int32_t(uint32_t(len) << 16 | uint32_t(type)), int32_t(addr)};
    const int r = write ? qub_send(p, node, hdr, buf, len, QUB_MSG_HDR)
                        : qub_sendrecv(p, node, hdr, buf, 0, len, QUB_MSG_HDR, hw::kPmReadTries);
    // An error ends the block at once and replaces the count of the chunks already done.
    if (r < 0) return r;
    total += r;
    bytes -= len;
    buf += len / 4;
    if (!fixed) addr += uint32_t(len);
  }
  return total;
}

int qub_rpm(QUBSTRUCT* p, int node, int32_t address, void* buffer, int bytes, int flags) {
  return pm_block(p, node, address, static_cast<uint32_t*>(buffer), bytes, flags, false);
}

int32_t qub_jpmemrd(QUBSTRUCT* p, int port, int32_t address, int bytes) {
  const uint32_t sel = sel_of(p, port), a = uint32_t(address);
  const uint32_t n = uint32_t(bytes);
  // Ports above 2, except 9, have no special address forms: the address goes out as it is, joined
  // with the select.
  if (port > 2 && port != 9) return int32_t(acmd(p, hw::kCmdNodeRead, a | sel, 0, n));
  if ((a >> 24) == hw::kSoftMemTop) {
    // Two steps whose order matters: the address register is loaded first, then the data register
    // is read at that address.
    acmd(p, hw::kCmdNodeWrite, sel | hw::kJwMemAddr, a, 2);
    return int32_t(acmd(p, hw::kCmdNodeRead, sel | hw::kJwMemData, 0, n));
  }
  if ((a & 0xF0000u) == hw::kCoreRegForm)
    return int32_t(acmd(p, hw::kCmdNodeRead, sel | hw::kJwCoreReg | (a & 0x3FFFu), 0, n));
  if ((a & hw::kJwSerial) && (a & hw::kJwSerialByte)) {
    // The low address byte is sent first, bit-reversed, and then the data bytes are read one at a
    // time. The first byte read becomes the lowest of the result, and at most four are taken.
    acmd(p, hw::kCmdNodeWrite, sel | (a & 0xFF00u), bitrev1(a), 1);
    uint32_t v = 0;
    for (int i = 0; i < bytes && i < 4; ++i) {
      uint32_t r = acmd(p, hw::kCmdNodeRead, sel | (a & 0xFF00u) | hw::kJwSerialRead, 0, 1);
      v |= (bitrev1(r) & 0xFFu) << (8 * i);
    }
    return int32_t(v);
  }
  if (a & hw::kJwSerial) {
    uint32_t r = acmd(p, hw::kCmdNodeRead, bitrev1(a | sel), 0, n);
    return int32_t(serial_rev(r, bytes));
  }
  return int32_t(acmd(p, hw::kCmdNodeRead, a | sel, 0, n));
}

} // extern "C"

int qor::bus::wpm(QUBSTRUCT* p, int node, int32_t address, const void* buffer, int bytes, int flags) {
  // The write path only reads the buffer.
  return pm_block(p, node, address, static_cast<uint32_t*>(const_cast<void*>(buffer)), bytes, flags, true);
}

bool qor::bus::debug_command(const QUBSTRUCT* p, int port, int32_t address) {
  // The whole address must lie in the range, so 0x185 is not a command here although its low byte
  // is 0x85.
  return address >= 0x80 && address <= 0x8F && command_window(p, port);
}

int32_t qor::bus::jpmemwr(QUBSTRUCT* p, int port, int32_t address, int32_t data, int bytes) {
  const uint32_t sel = sel_of(p, port), a = uint32_t(address);
  uint32_t d = uint32_t(data), n = uint32_t(bytes);
  if (port > 2 && port != 9) {
    acmd(p, hw::kCmdNodeWrite, a | sel, d, n);
    return int32_t(d);
  }
  const bool cmdwin = command_window(p, port);
  // Only the low byte counts here. Low bytes 0x80 to 0x8F end without a card access, while 0x90 to
  // 0xFF carry on with the length forced to 1.
  if (cmdwin && (a & 0x80u)) {
    if ((a & 0xFFu) <= 0x8F) {
      // The debug commands themselves are the module layer's (its
      // qub_jpmemwr runs them); other addresses of that form are no
      // command: only the entry line.
      std::printf("Entered qub_jpmemwr: 0x%8.8x \n", unsigned(a));
      return int32_t(d);
    }
    n = 1;
  }
  if ((a >> 24) == hw::kSoftMemTop) {
    acmd(p, hw::kCmdNodeWrite, sel | hw::kJwMemAddr, a, 2);
    acmd(p, hw::kCmdNodeWrite, sel | hw::kJwMemData, d, 4);
  } else if ((a & 0xF0000u) == hw::kCoreRegForm) {
    acmd(p, hw::kCmdNodeWrite, sel | hw::kJwCoreReg | (a & 0x3FFFu), d, 4);
  } else if (!(a & hw::kJwSerial)) {
    // A port with a command window gets one byte here whatever length was asked for, even when
    // address bit 7 is clear.
    acmd(p, hw::kCmdNodeWrite, a | sel, d, cmdwin ? 1 : n);
  } else if (a & hw::kJwSerialByte) {
    acmd(p, hw::kCmdNodeWrite, sel | (a & 0xFF00u), bitrev1(a), 1);
    for (int i = 0; i < bytes && i < 4; ++i) {
      acmd(p, hw::kCmdNodeWrite, sel | ((a + uint32_t(i)) & 0xFF00u) | hw::kJwSerialWrite, bitrev1(d) & 0xFFu, 1);
      d >>= 8;
    }
  } else {
    d = serial_rev(d, bytes);
    acmd(p, hw::kCmdNodeWrite, sel | bitrev1(a), d, n);
  }
  return int32_t(d);
}

extern "C" {

int qub_print_pm(QUBSTRUCT* p, int32_t address) {
  uint32_t w0 = acmd(p, hw::kCmdRead, uint32_t(address), 0, 0);
  // The second word lies 4096 addresses further on, and only its upper 16 bits are printed:
  // 0xABCD1234 shows as 0000abcd.
  uint32_t w1 = acmd(p, hw::kCmdRead, uint32_t(address) + 4096, 0, 0);
  return std::printf("Addr=%x, PM=%08x %08x\n", unsigned(address), w0, w1 >> 16);
}

} // extern "C"
