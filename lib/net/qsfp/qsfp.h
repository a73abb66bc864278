// The QSFP network engine: the frame templates the engine sends and the
// per-stream control blocks it runs (the stream parameter record PKTSTRUCT
// is public: qub.h).
#pragma once

#include <cstdint>

#include "qub.h"

// Frame types of PKT_ipeth besides the Ethernet part alone.
inline constexpr int kFrameUdp = 17;
inline constexpr int kFrameIcmp = 1;
inline constexpr int kFrameIgmp = 2;
inline constexpr int kFrameArp = 0x0806;

// Words of one stream control block.
inline constexpr int kCBlockWords = 256;

extern "C" {
int PKT_ipeth(const PKTSTRUCT* rec, uint32_t* words, int index, int a, int b, int type);
uint16_t oneschksum(const void* words, int count);
int PKT_getBPS(int ch);
int PKT_getSPA(int ch);
int getnadr(int adr, int i, int nibs, int swapped);
int PKT_nibadd(uint32_t* words, int index, int adr, int64_t value, int nibs, int kind, int swapped);
int vctx_field(uint32_t x, int k, uint32_t* out, int64_t value);
int vctx_field_offset(uint32_t x, int k);
// Builds the block into words (kCBlockWords); the program end, or -1 when
// the stream cannot be run (message given, nothing written).
int PKT_cblock(QUBSTRUCT* p, const PKTSTRUCT* rec, uint32_t* words);

// Option texts: an address "a.b.c.d" (each number may carry +n, |n, &n; a
// single number whole), the UDP port after ':', a hexadecimal stream
// identifier ("ANY" and 0xFFFF: -1), an RF value in MHz (to Hz).
uint32_t parseIPaddr(const char* text);
int parseIPport(const char* text, int def);
int parseSID(const char* text);
int64_t parseRF(const char* text);
// The processor module and engine channel of QSFP port isfp (from 1).
int isfp2pm(const QUBSTRUCT* p, int isfp);
int isfp2chn(const QUBSTRUCT* p, int isfp);
// The ARP cache: wait < 0 looks ip up into mac (0, or -1 when absent or the
// cache is off); wait >= 0 stores mac for ip with the answer's wait in ms.
int doARPcache(QUBSTRUCT* p, uint32_t ip, int64_t* mac, int wait);
}

namespace qor::net::qsfp {

// The 32-bit byte swap (network-order words).
constexpr uint32_t swap(uint32_t x) { return (x >> 24) | ((x >> 8) & 0xFF00u) | ((x << 8) & 0xFF0000u) | (x << 24); }

} // namespace qor::net::qsfp
