// Node messages: framed, checksummed messages to the soft processors of the
// card's main FPGA, its processor modules and module soft processors, through
// their message buffers (card commands 16 and 17), and soft-processor boot RAM.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "device/cardport.h"
#include "qub.h"

namespace qor::device::msg {

// The JTAG port of a node, or nothing for a refused node. node is rewritten
// when a series-4 card is given node 0 (taken as -1).
struct Route {
  bool ok = false;
  int port = 0;
};
Route resolve(const QUBSTRUCT& h, int& node, bool report = true);

// Outgoing key of a message of `bytes` payload bytes.
inline uint32_t send_key(int bytes) { return QUB_MSG_SEND | (uint32_t(bytes) & 0xFFFFu) << 8; }
inline bool is_reply(uint32_t key) { return (key & 0xFF0000FFu) == QUB_MSG_REPLY; }
inline bool is_ckerr(uint32_t key) { return (key & 0xFF0000FFu) == QUB_MSG_CKERR || key == 0; }
inline int key_bytes(uint32_t key) { return int((key >> 8) & 0xFFFF); }

// Payload words of `bytes` bytes: whole words, the last one zero-padded.
std::vector<uint32_t> payload_words(const void* buffer, int bytes);
// Checksum: XOR of the header words (when present) and the payload words.
uint32_t checksum(const uint32_t* hdr, std::span<const uint32_t> payload);

int sendrecv(QUBSTRUCT& h, CardPort& c, int node, int32_t* hdr, void* buffer, int sbytes, int rbytesmax, int flags,
             int tries);
int msg(QUBSTRUCT& h, CardPort& c, int node, int type, int32_t address, void* buffer, int sbytes, int rbytes,
        int tries);
int ram(QUBSTRUCT& h, CardPort& c, int port, uint32_t* words, uint32_t address, int bytes, int mode);

} // namespace qor::device::msg
