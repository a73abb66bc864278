// VITA-49 field readers and the packet dump.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "net/net.h"
#include "net/nio/stream.h"
#include "net/nio/vrt.h"

namespace {

// Prints VITA-49 packets and converts their big-endian fields to numbers. dump_vrt_bytes looks at
// the top four bits of the first word: 4 is walked as a context packet, whose indicator word tells
// which entries of kFields follow, and anything else is printed as a data packet with fixed
// offsets. Past the first word it reads only through a bounds check. The vctx readers check
// nothing and need 4 or 8 readable bytes.
uint32_t be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }
// Keeps the host's byte order, unlike be32: on a little-endian host the bytes 12 34 56 78 read as
// 78563412. memcpy allows any alignment.
uint32_t stored(const uint8_t* b) {
  uint32_t w;
  std::memcpy(&w, b, 4);
  return w;
}
uint64_t stored64(const uint8_t* b) {
  uint64_t w;
  std::memcpy(&w, b, 8);
  return w;
}

// The context fields the indicator word announces, bit 31 first: label,
// size in words, kind of value and its fraction bits.
enum Kind { kChange, kNumber, kFixed64, kFixed32, kCount, kHex, kTwoHex, kFirstWord };
struct Field {
  int bit;
  const char* label;
  int words;
  Kind kind;
  int fraction;
};
// The order and the word counts must mirror the packet, because the dump finds a field by adding
// up the sizes of the announced ones before it. With only bits 29 and 21 set, the second field
// starts 8 bytes after the first. Each label's format must suit its kind.
constexpr Field kFields[] = {
    {31, " ChX     = Context has changes\n", 0, kChange, 0},
    {30, " RPI     = %f\n", 1, kNumber, 0},
    {29, " BW-Hz   = %f\n", 2, kFixed64, 20},
    {28, " IF-Hz   = %f\n", 2, kFixed64, 20},
    {27, " RF-Hz   = %f\n", 2, kFixed64, 20},
    {26, " RFo-Hz  = %f\n", 2, kFixed64, 20},
    {25, " IFo-Hz  = %f\n", 2, kFixed64, 20},
    {24, " RefL-dB = %f\n", 1, kFixed32, 7},
    {23, " Gain-dB = %f\n", 1, kFixed32, 7},
    {22, " OR-Cnt  = %d\n", 1, kCount, 0},
    {21, " SR-Hz   = %f\n", 2, kFixed64, 20},
    {20, " TAdj-s  = %f\n", 1, kFixed32, 0},
    {19, " TCal-s  = %f\n", 1, kFixed32, 0},
    {18, " Temp-C  = %f\n", 1, kFixed32, 6},
    {17, " DevId   = %08x\n", 1, kHex, 0},
    {16, " Event   = %08x\n", 1, kHex, 0},
    {15, " FMT-w1  = %08x\n", 2, kTwoHex, 0},
    {14, " GPS     = %d\n", 1, kFirstWord, 0},
};

} // namespace

namespace qor::net {

int dump_vrt_bytes(const uint8_t* packet, size_t size) {
  if (packet == nullptr || size < 4) return 0;
  const uint32_t w0 = be32(packet);
  const int len = int(w0 & 0xFFFF);
  // The bytes of the packet that are here to read.
  const size_t have = std::min(size, size_t(len) * 4);
  // Gives null unless all n bytes lie inside what is both at hand and within the packet's stated
  // length.
  auto at = [&](size_t off, size_t n) { return off + n <= have ? packet + off : nullptr; };
  if ((w0 >> 28) != 4) {
    std::printf("VRT Data Packet BE Hex Dump Len=%d\n", len);
    const char* labels[] = {" Header   = %08x\n", " StreamID = %08x\n", " OrgID    = %08x\n", " PktCC    = %08x\n",
                            " TS ISec  = %08x\n"};
    for (int i = 0; i < 5; ++i)
      if (const uint8_t* b = at(size_t(i) * 4, 4)) std::printf(labels[i], stored(b));
    if (const uint8_t* b = at(20, 8)) std::printf(" TS FSec  = %016lx\n", static_cast<unsigned long>(stored64(b)));
    // Needs 1056 bytes at hand, so it never prints through dump_vrt, which passes 64.
    if (const uint8_t* b = at(1052, 4)) std::printf(" Trailer  = %08x\n", stored(b));
    return 0;
  }
  std::printf("VRT Context Packet LE Dump Len=%d\n", len);
  std::printf(" Header  = %08x\n", w0);
  if (const uint8_t* b = at(4, 4)) std::printf(" StreamID = %08x\n", be32(b));
  // The indicator word is looked for at byte 20, or at byte 28 when header bit 27 is set and the
  // words before it are printed.
  size_t off = 20;
  if (w0 & 0x08000000u) {
    if (const uint8_t* b = at(8, 4)) std::printf(" OrgID    = %08x\n", be32(b));
    if (const uint8_t* b = at(12, 4)) std::printf(" PktCC    = %08x\n", be32(b));
    if (const uint8_t* b = at(16, 4)) std::printf(" TS ISec = %08x    %s\n", be32(b), qub_time_str(double(be32(b))));
    if (const uint8_t* b = at(20, 8))
      std::printf(" TS FSec = %016lx\n", static_cast<unsigned long>(uint64_t(be32(b)) << 32 | be32(b + 4)));
    off = 28;
  }
  const uint8_t* ind = at(off, 4);
  if (ind == nullptr) return 0;
  const uint32_t cif = be32(ind);
  off += 4;
  for (const Field& f : kFields) {
    if (!(cif & (1u << f.bit))) continue;
    // The change flag takes no words in the packet, so it is printed even when no bytes are left;
    // the other kinds stop the walk.
    const uint8_t* b = at(off, size_t(std::max(f.words, 1)) * 4);
    if (f.words > 0 && b == nullptr) break; // the packet ends before the field
    switch (f.kind) {
    case kChange: std::printf("%s", f.label); break;
    case kNumber: std::printf(f.label, double(vctx_b2l(b))); break;
    case kFixed64: std::printf(f.label, vctx_b2d(b, f.fraction)); break;
    case kFixed32: std::printf(f.label, double(vctx_b2f(b, f.fraction))); break;
    case kCount: std::printf(f.label, vctx_b2l(b)); break;
    case kHex: std::printf(f.label, uint32_t(vctx_b2l(b))); break;
    case kTwoHex:
      std::printf(f.label, be32(b));
      std::printf(" FMT-w2  = %08x\n", be32(b + 4));
      break;
    case kFirstWord: std::printf(f.label, vctx_b2l(b)); break;
    }
    off += size_t(f.words) * 4;
  }
  return 0;
}

} // namespace qor::net

extern "C" {

// The sign comes from the top bit of the joined 64 bits. With 20 fraction bits a raw 0x180000 is
// 1572864 / 1048576 = 1.5.
double vctx_b2d(const void* field, int fractionBits) {
  const auto* b = static_cast<const uint8_t*>(field);
  const int64_t v = int64_t(uint64_t(be32(b)) << 32 | be32(b + 4));
  return std::ldexp(double(v), -fractionBits);
}

// With 7 fraction bits a raw 0xFFFFFF80 is -128 / 128 = -1.
float vctx_b2f(const void* field, int fractionBits) {
  const int32_t v = int32_t(be32(static_cast<const uint8_t*>(field)));
  return float(std::ldexp(double(v), -fractionBits));
}

int32_t vctx_b2l(const void* field) { return int32_t(be32(static_cast<const uint8_t*>(field))); }

// The caller must have as many bytes readable as the packet's length field names, up to 64, and at
// least the first four.
int dump_vrt(QUBSTRUCT*, const int32_t* header) {
  // Without a size the packet is read as far as its header record (64
  // bytes), never further.
  return qor::net::dump_vrt_bytes(reinterpret_cast<const uint8_t*>(header), qor::net::kVrtHeaderRecord);
}

} // extern "C"
