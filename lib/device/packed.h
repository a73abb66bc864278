// Packed firmware images: a Huffman code with its tree in front.
//
// Format (no header): the code tree first, in pre-order - a leaf is bit 1
// and its 8-bit symbol, an inner node bit 0, its 0-branch subtree and its
// 1-branch subtree - then the code of every output byte, bit 0 taking the
// first subtree. Bits run most significant first in each byte. Decoding
// stops after exactly the known output size; a tree of one leaf gives its
// symbol repeated without reading code bits. A tree has at most 511 nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qor::device::fw {

inline constexpr int kMaxTreeNodes = 511;

// Unpacks in into exactly out.size() bytes. False (with a message) on
// malformed data; nothing is read or written outside the two spans.
bool unpack(std::span<const uint8_t> in, std::span<uint8_t> out);
// Packs in into out; the packed length, or -1 (with a message) when it does
// not fit. An empty input packs to nothing.
long pack(std::span<const uint8_t> in, std::span<uint8_t> out);
// The largest packed length of n bytes.
size_t pack_bound(size_t n);

} // namespace qor::device::fw
