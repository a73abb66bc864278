// Packed firmware images: the tree-first Huffman code of packed.h, and
// qub_compress over it.
#include "device/packed.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "qub.h"

namespace qor::device::fw {
namespace {

struct Node {
  int16_t child[2] = {-1, -1}; // -1 -1: a leaf
  uint8_t sym = 0;
};

// Bits of a byte span, most significant first; reads past the end fail.
class BitReader {
public:
  explicit BitReader(std::span<const uint8_t> in) : in_(in), total_(in.size() * 8) {}
  bool bit(unsigned& b) {
    if (pos_ >= total_) return false;
    b = (in_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u;
    ++pos_;
    return true;
  }
  bool bits8(unsigned& v) {
    v = 0;
    for (int i = 0; i < 8; ++i) {
      unsigned b;
      if (!bit(b)) return false;
      v = v << 1 | b;
    }
    return true;
  }
  size_t pos() const { return pos_; }

private:
  std::span<const uint8_t> in_;
  size_t total_;
  size_t pos_ = 0;
};

void bad(const char* what, size_t at_bit, size_t in_bytes) {
  std::printf("Err: packed image %s at bit %zu of %zu bytes\n", what, at_bit, in_bytes);
}

// Reads the tree; false on a malformed one.
bool read_tree(BitReader& r, std::vector<Node>& nodes, size_t in_bytes) {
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

// The decoding table: every prefix of kTableBits code bits gives the
// symbols whose codes lie wholly inside it (up to kMaxRun of them) and the
// bits those codes take; a prefix that begins a longer code gives the inner
// node it leads to instead (count 0).
constexpr int kTableBits = 11;
constexpr unsigned kMaxRun = 3;
// Look-ups per load of eight input bytes (at least 57 bits after the shift).
constexpr int kLookups = 4;
static_assert(kLookups * kTableBits <= 57);

// An entry: symbols in bytes 0-2, their count in bits 24-25 and the bits
// they take in bits 26-29; with count 0, the inner node in bits 0-15.
constexpr uint32_t entry(uint32_t syms, unsigned count, unsigned bits) {
  return syms | uint32_t(count) << 24 | uint32_t(bits) << 26;
}
constexpr unsigned entry_count(uint32_t e) { return (e >> 24) & 3u; }
constexpr unsigned entry_bits(uint32_t e) { return (e >> 26) & 0xFu; }

using Table = std::array<uint32_t, 1u << kTableBits>;

// Fills the table from the tree (read and checked before, two leaves at
// least); each entry walks the tree once along its prefix.
void build_table(const std::vector<Node>& nodes, Table& table) {
  for (unsigned prefix = 0; prefix < table.size(); ++prefix) {
    uint32_t syms = 0;
    unsigned count = 0, used = 0, len = 0;
    int n = 0;
    while (len < unsigned(kTableBits) && count < kMaxRun) {
      n = nodes[size_t(n)].child[(prefix >> (kTableBits - 1 - len)) & 1u];
      ++len;
      if (nodes[size_t(n)].child[0] < 0) {
        syms |= uint32_t(nodes[size_t(n)].sym) << (8 * count);
        ++count;
        used = len;
        n = 0;
      }
    }
    if (count) table[prefix] = entry(syms, count, used);
    else table[prefix] = entry(uint32_t(n), 0, unsigned(kTableBits));
  }
}

// The eight bytes at p as one big-endian word.
inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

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
  Table table;
  build_table(nodes, table);

  const uint8_t* src = in.data();
  const size_t in_size = in.size(), total = in_size * 8;
  uint8_t* dst = out.data();
  const size_t out_size = out.size();
  size_t pos = r.pos(), i = 0;
  // One code through the tree from node n, every bit checked against the end.
  auto walk = [&](int n) -> bool {
    while (nodes[size_t(n)].child[0] >= 0) {
      if (pos >= total) {
        bad("ends inside a code", pos, in_size);
        return false;
      }
      const unsigned b = (src[pos >> 3] >> (7 - (pos & 7))) & 1u;
      ++pos;
      n = nodes[size_t(n)].child[b];
    }
    dst[i++] = nodes[size_t(n)].sym;
    return true;
  };
  while (i < out_size) {
    if (i + kLookups * kMaxRun <= out_size && (pos >> 3) + 8 <= in_size) {
      // Eight input bytes are there and room for every entry's symbols:
      // several look-ups from one load, each storing its whole entry.
      uint64_t v = load_be64(src + (pos >> 3)) << (pos & 7);
      uint32_t e = table[size_t(v >> (64 - kTableBits))];
      if (entry_count(e) == 0) {
        // A code longer than the table: its first bits are inside the load.
        pos += kTableBits;
        if (!walk(int(e & 0xFFFFu))) return false;
        continue;
      }
      for (int k = 0; k < kLookups; ++k) {
        dst[i] = uint8_t(e);
        dst[i + 1] = uint8_t(e >> 8);
        dst[i + 2] = uint8_t(e >> 16);
        i += entry_count(e);
        const unsigned bits = entry_bits(e);
        pos += bits;
        v <<= bits;
        e = table[size_t(v >> (64 - kTableBits))];
        if (entry_count(e) == 0) break;
      }
      continue;
    }
    // Near either end: one code at a time through the tree.
    if (!walk(0)) return false;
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
      uint8_t& byte = out[bitpos >> 3];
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
    const Tn& n = t[size_t(w.node)];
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

} // namespace qor::device::fw

extern "C" int qub_compress(const void* in, int inlen, void* out, int outlen, int mode) {
  if (inlen < 0 || outlen < 0 || (inlen > 0 && in == nullptr) || (outlen > 0 && out == nullptr)) {
    std::printf("Err: qub_compress with bad buffers in=%d out=%d\n", inlen, outlen);
    return -1;
  }
  std::span<const uint8_t> src(static_cast<const uint8_t*>(in), size_t(inlen));
  std::span<uint8_t> dst(static_cast<uint8_t*>(out), size_t(outlen));
  if (mode > 0) return int(qor::device::fw::pack(src, dst));
  return qor::device::fw::unpack(src, dst) ? outlen : -1;
}

extern "C" int chk(const void* a, const void* b, int n) {
  if (n <= 0) return 0;
  if (a == nullptr || b == nullptr) return a != b;
  return std::memcmp(a, b, size_t(n)) != 0 ? 1 : 0;
}

extern "C" int32_t load2i(const void* bytes) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}
