// Packed firmware images: the tree-first Huffman code of packed.h, and
// qub_compress over it.
#include "boot/packed.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "qub.h"

namespace qor::boot {
namespace {

struct Node {
  int16_t child[2] = {-1, -1}; // -1 -1: a leaf
  uint8_t sym = 0;
};

// Bits of a byte span, most significant first; reads past the end fail.
class BitReader {
public:
  explicit BitReader(std::span<const uint8_t> in) : in_(in), total_(in.size() * 8) {}
  bool bit(unsigned &b) {
    if (pos_ >= total_) return false;
    b = (in_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u;
    ++pos_;
    return true;
  }
  bool bits8(unsigned &v) {
    v = 0;
    for (int i = 0; i < 8; ++i) {
      unsigned b;
      if (!bit(b)) return false;
      v = v << 1 | b;
    }
    return true;
  }
  // The next 16 bits (zeros past the end), without moving.
  unsigned peek16() const {
    const size_t i = pos_ >> 3;
    uint32_t v;
    if (i + 3 <= in_.size()) {
      v = uint32_t(in_[i]) << 16 | uint32_t(in_[i + 1]) << 8 | in_[i + 2];
    } else {
      v = 0;
      for (size_t k = 0; k < 3; ++k) v = v << 8 | (i + k < in_.size() ? in_[i + k] : 0u);
    }
    return (v >> (8 - (pos_ & 7))) & 0xFFFFu;
  }
  // Moves n bits on; false when that passes the end.
  bool skip(unsigned n) {
    pos_ += n;
    return pos_ <= total_;
  }
  size_t pos() const { return pos_; }

private:
  std::span<const uint8_t> in_;
  size_t total_;
  size_t pos_ = 0;
};

void bad(const char *what, size_t at_bit, size_t in_bytes) {
  std::printf("Err: packed image %s at bit %zu of %zu bytes\n", what, at_bit, in_bytes);
}

// Reads the tree; false on a malformed one.
bool read_tree(BitReader &r, std::vector<Node> &nodes, size_t in_bytes) {
  nodes.clear();
  nodes.reserve(kMaxTreeNodes);
  struct Slot {
    int parent, side;
  };
  std::vector<Slot> todo{{-1, 0}};
  while (!todo.empty()) {
    const Slot s = todo.back();
    todo.pop_back();
    if (int(nodes.size()) >= kMaxTreeNodes) {
      bad("has a code tree of more than 511 nodes", r.pos(), in_bytes);
      return false;
    }
    const int n = int(nodes.size());
    nodes.emplace_back();
    if (s.parent >= 0) nodes[size_t(s.parent)].child[s.side] = int16_t(n);
    unsigned b;
    if (!r.bit(b)) {
      bad("ends inside its code tree", r.pos(), in_bytes);
      return false;
    }
    if (b) {
      unsigned v;
      if (!r.bits8(v)) {
        bad("ends inside its code tree", r.pos(), in_bytes);
        return false;
      }
      nodes[size_t(n)].sym = uint8_t(v);
    } else {
      todo.push_back({n, 1});
      todo.push_back({n, 0});
    }
  }
  return true;
}

constexpr int kTableBits = 10;
struct Entry {
  int16_t node; // node reached after kTableBits bits when len is 0
  uint8_t sym;
  uint8_t len;  // code length, 0: longer than the table
};

} // namespace

bool unpack(std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (out.empty()) return true;
  BitReader r(in);
  std::vector<Node> nodes;
  if (!read_tree(r, nodes, in.size())) return false;
  if (nodes.size() == 1) {
    std::fill(out.begin(), out.end(), nodes[0].sym);
    return true;
  }
  // Every code prefix of kTableBits bits: its symbol and length, or the
  // inner node it leads to.
  std::array<Entry, 1u << kTableBits> table;
  for (unsigned prefix = 0; prefix < table.size(); ++prefix) {
    int n = 0, len = 0;
    while (nodes[size_t(n)].child[0] >= 0 && len < kTableBits) {
      n = nodes[size_t(n)].child[(prefix >> (kTableBits - 1 - len)) & 1u];
      ++len;
    }
    const bool leaf = nodes[size_t(n)].child[0] < 0;
    table[prefix] = {int16_t(n), nodes[size_t(n)].sym, uint8_t(leaf ? len : 0)};
  }
  for (size_t i = 0; i < out.size(); ++i) {
    const Entry &e = table[r.peek16() >> (16 - kTableBits)];
    if (e.len) {
      if (!r.skip(e.len)) {
        bad("ends inside a code", r.pos(), in.size());
        return false;
      }
      out[i] = e.sym;
      continue;
    }
    if (!r.skip(kTableBits)) {
      bad("ends inside a code", r.pos(), in.size());
      return false;
    }
    int n = e.node;
    while (nodes[size_t(n)].child[0] >= 0) {
      unsigned b;
      if (!r.bit(b)) {
        bad("ends inside a code", r.pos(), in.size());
        return false;
      }
      n = nodes[size_t(n)].child[b];
    }
    out[i] = nodes[size_t(n)].sym;
  }
  return true;
}

size_t pack_bound(size_t n) {
  // Tree: at most 511 bits of shape and 256 symbols of 8 bits (320 bytes);
  // codes: an optimal code is never longer in total than 8 bits a byte.
  return n + 320;
}

long pack(std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (in.empty()) return 0;
  std::array<uint64_t, 256> freq{};
  for (uint8_t b : in) ++freq[b];

  // Huffman tree: leaves 0-255 by symbol, inner nodes after them; ties go
  // to the earlier node, so the tree is the same on every host.
  struct Tn {
    uint64_t w;
    int child[2];
    int sym;
  };
  std::vector<Tn> t;
  std::vector<int> live;
  for (int s = 0; s < 256; ++s)
    if (freq[size_t(s)]) {
      live.push_back(int(t.size()));
      t.push_back({freq[size_t(s)], {-1, -1}, s});
    }
  auto later = [&](int a, int b) { return t[size_t(a)].w != t[size_t(b)].w ? t[size_t(a)].w > t[size_t(b)].w : a > b; };
  std::make_heap(live.begin(), live.end(), later);
  while (live.size() > 1) {
    std::pop_heap(live.begin(), live.end(), later);
    const int a = live.back();
    live.pop_back();
    std::pop_heap(live.begin(), live.end(), later);
    const int b = live.back();
    live.pop_back();
    t.push_back({t[size_t(a)].w + t[size_t(b)].w, {a, b}, -1});
    live.push_back(int(t.size()) - 1);
    std::push_heap(live.begin(), live.end(), later);
  }
  const int root = live[0];

  size_t bitpos = 0;
  bool full = false;
  auto put = [&](uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if ((bitpos >> 3) >= out.size()) {
        full = true;
        return;
      }
      uint8_t &byte = out[bitpos >> 3];
      const unsigned shift = 7 - (bitpos & 7);
      if (shift == 7) byte = 0;
      if ((v >> i) & 1u) byte = uint8_t(byte | (1u << shift));
      ++bitpos;
    }
  };

  // The tree in pre-order, and every symbol's code on the way.
  std::array<uint64_t, 256> code{};
  std::array<int, 256> len{};
  struct Walk {
    int node, depth;
    uint64_t path;
  };
  std::vector<Walk> stack{{root, 0, 0}};
  while (!stack.empty() && !full) {
    const Walk w = stack.back();
    stack.pop_back();
    const Tn &n = t[size_t(w.node)];
    if (n.sym >= 0) {
      put(1, 1);
      put(uint64_t(n.sym), 8);
      code[size_t(n.sym)] = w.path;
      len[size_t(n.sym)] = w.depth;
    } else {
      put(0, 1);
      stack.push_back({n.child[1], w.depth + 1, w.path << 1 | 1});
      stack.push_back({n.child[0], w.depth + 1, w.path << 1});
    }
  }
  if (t[size_t(root)].sym < 0)
    for (size_t i = 0; i < in.size() && !full; ++i) put(code[in[i]], len[in[i]]);
  if (full) {
    std::printf("Err: packed image of %zu bytes does not fit in %zu bytes\n", in.size(), out.size());
    return -1;
  }
  return long((bitpos + 7) / 8);
}

} // namespace qor::boot

extern "C" int qub_compress(const void *in, int inlen, void *out, int outlen, int mode) {
  if (inlen < 0 || outlen < 0 || (inlen > 0 && in == nullptr) || (outlen > 0 && out == nullptr)) {
    std::printf("Err: qub_compress with bad buffers in=%d out=%d\n", inlen, outlen);
    return -1;
  }
  std::span<const uint8_t> src(static_cast<const uint8_t *>(in), size_t(inlen));
  std::span<uint8_t> dst(static_cast<uint8_t *>(out), size_t(outlen));
  if (mode > 0) return int(qor::boot::pack(src, dst));
  return qor::boot::unpack(src, dst) ? outlen : -1;
}

extern "C" int chk(const void *a, const void *b, int n) {
  if (n <= 0) return 0;
  if (a == nullptr || b == nullptr) return a != b;
  return std::memcmp(a, b, size_t(n)) != 0 ? 1 : 0;
}

extern "C" int32_t load2i(const void *bytes) {
  const auto *b = static_cast<const uint8_t *>(bytes);
  return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}
