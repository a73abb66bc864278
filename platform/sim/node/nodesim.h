// Simulated node message buffers: the soft processors of the card's main
// FPGA, its processor modules and module soft processors, reached by card
// commands 16 (write) and 17 (read) through a JTAG select word.
//
// Buffer protocol (32-bit words): select | 4 sets the write pointer,
// select | 0xC the read pointer (command 16, length 2, word offset as data);
// the plain select with length 4 writes (16) or reads (17) one word at the
// pointer, which then advances. The host writes word 0 last: 0x55000055 with
// the byte count in bits 8-23. The node answers in place with 0xAA0000AA and
// the reply byte count, or 0x99000099 after a checksum error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace qor::sim {

struct NodeRequest {
  int32_t node = 0;
  bool has_hdr = false;
  uint32_t hdr[2] = {0, 0};
  int bytes = 0;
  std::vector<uint32_t> payload;
};
struct NodeReply {
  uint32_t hdr[2] = {0, 0};
  int bytes = 0;
  std::vector<uint32_t> payload;
};

enum class NodeMode { Answer, ChecksumError, Silent };

class NodeBuffer {
public:
  NodeBuffer();
  NodeMode mode = NodeMode::Answer;
  int ckerr_count = 0;          // with Answer: the first n messages get a checksum error
  int bad_checksums = 0;        // checksum errors seen
  int messages = 0;             // messages answered
  std::vector<uint32_t> memory; // node memory for typed messages 1-4 (word addressed by byte address / 4)
  // Answers a message; the default serves typed messages 1-4 on memory and echoes others.
  std::function<NodeReply(const NodeRequest&)> handler;
  std::vector<uint32_t> words; // the message buffer
  // Boot RAM (qub_ram through the node buffer): written and read through the same pointers.
  void cmd16(uint32_t low, uint32_t data, uint32_t len);
  uint32_t cmd17(uint32_t low, uint32_t len);
  // Card type 8: a write at the plain select with a length above 4 bytes
  // announces that many bytes through the host FIFO, stored from the
  // write pointer on.
  uint32_t fifo_left = 0;
  void fifo_word(uint32_t w);

private:
  // Stores a word at the write pointer (the buffer grows up to kMaxWords).
  void store(uint32_t w);
  void process();
  NodeReply serve(const NodeRequest& r);
  static constexpr size_t kMaxWords = 1u << 20;
  size_t wp_ = 0, rp_ = 0, high_ = 0;
};

// The node buffers of one card, by chain code of the select word.
class NodeBuffers {
public:
  NodeBuffer& at(uint32_t chain_code) { return nodes_[chain_code & 0x1FFF]; }
  bool has(uint32_t chain_code) const { return nodes_.count(chain_code & 0x1FFF) != 0; }
  // Card commands 16 and 17: true when a node on the chain took the command.
  bool command(int fn, uint32_t addr, uint32_t data, uint32_t len, uint32_t& answer);
  // A host FIFO word for the node that announced FIFO words; false when none waits.
  bool fifo_word(uint32_t w);
  bool fifo_waiting() const;

private:
  std::map<uint32_t, NodeBuffer> nodes_;
};

} // namespace qor::sim
