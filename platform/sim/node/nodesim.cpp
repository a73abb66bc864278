// Simulated node message buffers.
#include "platform/sim/node/nodesim.h"

namespace qor::sim {

NodeBuffer::NodeBuffer() : memory(4096, 0), words(4096, 0) {}

void NodeBuffer::cmd16(uint32_t low, uint32_t data, uint32_t len) {
  if ((low & 0xF) == 4 && len == 2) { // write pointer
    wp_ = data;
    return;
  }
  if ((low & 0xF) == 0xC && len == 2) { // read pointer
    rp_ = data;
    return;
  }
  if ((low & 0xF) == 0 && len > 4 && len <= 4 * kMaxWords) { // the words follow through the FIFO
    // A byte count is rounded up to words, so 10 bytes announce 3.
    fifo_left = (len + 3) / 4;
    return;
  }
  const bool key = wp_ == 0 && (data & 0xFF0000FFu) == 0x55000055u;
  // high_ only grows within a message, and process() reads the message's length from it. A write
  // of anything but the key at word 0 starts it again; the key itself must leave it alone, since
  // it arrives last.
  if (wp_ == 0 && !key) high_ = 0; // a new message starts
  store(data);
  if (key) process();
  ++wp_;
}

// Words from the FIFO are only stored: even a key landing at word 0 does not start processing.
// Words nobody announced are dropped.
void NodeBuffer::fifo_word(uint32_t w) {
  if (fifo_left == 0) return;
  --fifo_left;
  store(w);
  ++wp_;
}

// A word past kMaxWords is dropped, though high_ still follows the pointer.
void NodeBuffer::store(uint32_t w) {
  if (wp_ >= words.size() && wp_ < kMaxWords) words.resize(wp_ + 1, 0);
  if (wp_ < words.size()) words[wp_] = w;
  if (wp_ > high_) high_ = wp_;
}

bool NodeBuffers::fifo_word(uint32_t w) {
  // With several nodes waiting, the lowest chain code takes the word, as the map is ordered.
  for (auto& [code, n] : nodes_)
    if (n.fifo_left > 0) {
      n.fifo_word(w);
      return true;
    }
  return false;
}

bool NodeBuffers::fifo_waiting() const {
  for (const auto& [code, n] : nodes_)
    if (n.fifo_left > 0) return true;
  return false;
}

// Reads past the end give 0 and still advance the pointer.
uint32_t NodeBuffer::cmd17(uint32_t, uint32_t) {
  uint32_t v = rp_ < words.size() ? words[rp_] : 0;
  ++rp_;
  return v;
}

// Types 3 and 4 step through memory, while 1 and 2 stay on one word. For addr 8 and n = 10, type 3
// returns words 2, 3 and 4, and type 1 returns word 2 three times. Outside memory, reads give 0
// and writes are dropped.
NodeReply NodeBuffer::serve(const NodeRequest& r) {
  NodeReply a;
  const uint32_t type = r.hdr[0] & 0xFFFF, n = r.hdr[0] >> 16, addr = r.hdr[1];
  a.hdr[0] = r.hdr[0];
  a.hdr[1] = r.hdr[1];
  if (r.has_hdr && (type == 1 || type == 3)) { // read n bytes of node memory
    for (uint32_t i = 0; i < (n + 3) / 4; ++i) {
      size_t w = addr / 4 + (type == 3 ? i : 0);
      a.payload.push_back(w < memory.size() ? memory[w] : 0);
    }
    a.bytes = int(n);
  } else if (r.has_hdr && (type == 2 || type == 4)) { // write
    for (size_t i = 0; i < r.payload.size(); ++i) {
      size_t w = addr / 4 + (type == 4 ? i : 0);
      if (w < memory.size()) memory[w] = r.payload[i];
    }
    a.bytes = 0;
  } else { // echo
    a.payload = r.payload;
    a.bytes = r.bytes;
  }
  return a;
}

void NodeBuffer::process() {
  if (mode == NodeMode::Silent) return;
  NodeRequest r;
  r.bytes = int((words[0] >> 8) & 0xFFFF);
  r.node = int32_t(words[1]);
  const size_t p = (size_t(r.bytes) + 3) / 4;
  // The highest word written tells whether a header is there. Key 0x55000A55 means 10 bytes, so p
  // = 3: a last index of 7 is key, node, two header words, three payload words and checksum, while
  // 5 is the same without the header.
  r.has_hdr = high_ == p + 4;
  size_t at = 2;
  if (r.has_hdr) {
    r.hdr[0] = words[2];
    r.hdr[1] = words[3];
    at = 4;
  }
  // The checksum is the XOR of header and payload; the key and node words are left out.
  uint32_t ck = r.has_hdr ? r.hdr[0] ^ r.hdr[1] : 0;
  for (size_t i = 0; i < p && at + i < words.size(); ++i) {
    r.payload.push_back(words[at + i]);
    ck ^= words[at + i];
  }
  const bool framed = high_ == p + 4 || high_ == p + 2;
  const uint32_t sent_ck = at + p < words.size() ? words[at + p] : 0;
  if (mode == NodeMode::ChecksumError || ckerr_count > 0 || !framed || sent_ck != ck) {
    // Any refused message uses up one of the requested errors, including one that was wrong by
    // itself.
    if (ckerr_count > 0) --ckerr_count;
    ++bad_checksums;
    words[0] = 0x99000099u;
    return;
  }
  NodeReply a = handler ? handler(r) : serve(r);
  ++messages;
  // The reply overwrites the request in place, with no checksum after it; 10 bytes give
  // 0xAA000AAA. It has header words only if the request had them.
  words[0] = 0xAA0000AAu | (uint32_t(a.bytes) & 0xFFFF) << 8;
  words[1] = uint32_t(r.node);
  at = 2;
  if (r.has_hdr) {
    words[2] = a.hdr[0];
    words[3] = a.hdr[1];
    at = 4;
  }
  for (size_t i = 0; i < a.payload.size() && at + i < words.size(); ++i) words[at + i] = a.payload[i];
}

bool NodeBuffers::command(int fn, uint32_t addr, uint32_t data, uint32_t len, uint32_t& answer) {
  // find() is used because at() would create a node for any chain code asked for.
  auto it = nodes_.find((addr >> 16) & 0x1FFF);
  if (it == nodes_.end()) return false;
  if (fn == 16) {
    it->second.cmd16(addr & 0xFFFF, data, len);
    answer = data;
  } else {
    answer = it->second.cmd17(addr & 0xFFFF, len);
  }
  return true;
}

} // namespace qor::sim
