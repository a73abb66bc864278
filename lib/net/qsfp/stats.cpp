// Status and statistics of the QSFP engine: a port's packet counters as a
// line of text, the engine's status words, its buffer of counters and its
// send buffer.
#include <cstdio>
#include <cstring>

#include "hw/bridge.h"
#include "hw/drvfunc.h"
#include "net/net.h"
#include "net/qsfp/engine.h"
#include "net/qsfp/qsfp.h"

namespace {

using namespace qor::net::qsfp;

// The longest statistics line a caller's text must hold.
constexpr size_t kStatsText = 256;

// The highest byte comes first, so 0x0A000001 prints as 10.0.0.1. The longest result takes 16
// bytes with its terminator.
void dotted(char* out, size_t n, uint32_t a) {
  std::snprintf(out, n, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

} // namespace

extern "C" {

// Builds the line in a local buffer and returns its length without the terminator, even when text
// is null. Form 16 prints hex fields, and the other forms print decimal counts and dotted
// addresses. A port of 0 or less means port 1.
int qub_qsfp_stats(QUBSTRUCT* p, int isfp, void* text, int form) {
  if (isfp <= 0) isfp = 1;
  char line[kStatsText] = {};
  if (!port_ok(p, isfp)) {
    // A refused port still leaves the caller with a valid empty string.
    if (text != nullptr) static_cast<char*>(text)[0] = '\0';
    return 0;
  }
  const int m = isfp2pm(p, isfp), c = isfp2chn(p, isfp);
  // The shift binds before the OR, so each channel has its own 0x1000 block: channel 2 adds
  // 0x2000.
  const int32_t r = kPortRegs | c << 12, out = kOutCount | c << 12;
  if (form == 0) {
    qub_wpb(p, m, r + 28, 0);
    qub_wpb(p, m, r + 52, 0);
    qub_wpb(p, m, out + 16, 0);
  }
  const int32_t pkty = qub_rpb(p, m, kPortRegs | c << 12);
  const uint32_t myip = uint32_t(qub_rpb(p, m, r + 4));
  const int32_t xip = qub_rpb(p, m, r + 8);
  const uint32_t ipkt = uint32_t(qub_rpb(p, m, r + 28));
  const uint32_t cnt = uint32_t(qub_rpb(p, m, r + 52));
  const uint32_t opkt = uint32_t(qub_rpb(p, m, out));
  // Bits 12 to 15 are dropped. A word of 0x21300045 gives oth 2, arp 1, igmp 3, icmp 0 and cpkt
  // 69.
  const unsigned cpkt = cnt & 0xFFF, icmp = cnt >> 16 & 0xF, igmp = cnt >> 20 & 0xF, arp = cnt >> 24 & 0xF,
                 oth = cnt >> 28 & 0xF;
  if (form == 16) {
    std::snprintf(line, sizeof line,
                  "QSFP-%d pkty=%d myip=%08x xip=%08x cpkt=%03x icmp=%01x igmp=%01x arp=%01x oth=%01x ipkt=%08x "
                  "opkt=%08x",
                  isfp, pkty, myip, uint32_t(xip), cpkt, icmp, igmp, arp, oth, ipkt, opkt);
  } else {
    char mine[20], other[20];
    dotted(mine, sizeof mine, myip);
    // 0, -1 and -2 are printed as plain numbers, so 0xFFFFFFFE shows as -2 and not as
    // 255.255.255.254.
    if (xip >= -2 && xip <= 0) std::snprintf(other, sizeof other, "%d", xip);
    else dotted(other, sizeof other, uint32_t(xip));
    std::snprintf(line, sizeof line,
                  "QSFP-%d pkty=%d myip=%s xip=%s cpkt=%u icmp=%u igmp=%u arp=%u oth=%u ipkt=%d opkt=%d", isfp, pkty,
                  mine, other, cpkt, icmp, igmp, arp, oth, int(ipkt), int(opkt));
  }
  const size_t n = std::strlen(line);
  if (text != nullptr) std::memcpy(text, line, n + 1);
  return int(n);
}

// With show 0 nothing is printed and the ports' counters are cleared instead. Ports are numbered
// after the siop ones: siop 2 and niop 2 visit ports 3 and 4.
int qub_dump_qsfps(QUBSTRUCT* p, int show) {
  if (p->niop <= 0) return 0;
  for (int isfp = p->siop + 1; isfp <= p->siop + p->niop; ++isfp) {
    char line[kStatsText];
    if (show == 0) {
      // Called for the clearing that form 0 does; the line itself is discarded.
      qub_qsfp_stats(p, isfp, line, 0);
      continue;
    }
    const int m = isfp2pm(p, isfp);
    uint32_t s[8] = {};
    // The count is negative for a read, and its size is that of the array in bytes: 8 words are
    // 32.
    engine_rw(p, isfp, 0, s, -32);
    std::printf("NIOJVM dn=%d pm=%d Cmd=%08x  FPass=%08x FArg=%08x  BStat=%08x BArg=%08x BCnt=%08x\n", p->devno, m,
                s[1], s[2], s[3], s[5], s[6], s[7]);
    if (p->verbose != 0) {
      uint32_t b[12] = {};
      engine_rw(p, isfp, kEngineSend, b, -48);
      std::printf("NIOJVM (%08x %08x %08x %08x  %08x %08x %08x %08x  %08x %08x %08x %08x)\n", b[0], b[1], b[2], b[3],
                  b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11]);
    }
    qub_qsfp_stats(p, isfp, line, 16);
    std::printf("%s\n", line);
  }
  return 0;
}

// Fills 32 words at out. A null out still makes all 128 byte reads.
int qub_dump_qsfp_buf(QUBSTRUCT* p, int unused, int32_t* out) {
  (void)unused;
  namespace hw = qor::hw;
  uint32_t sel[4] = {hw::kIocSelect | 0x504u, 0, 0, hw::kIocSelect | 0x500u};
  // All four writes go to one register, so their order matters, and they come before the first
  // read.
  for (uint32_t& v : sel) io_ctl(p, hw::kDrvRegWrite, hw::kRegIocByte, &v, 4);
  for (int i = 0; i < 32; ++i) {
    uint32_t w = 0;
    for (int k = 0; k < 4; ++k) {
      uint32_t b = 0;
      io_ctl(p, hw::kDrvRegRead, hw::kRegIocByte, &b, 4);
      // The low byte arrives first: 78 56 34 12 becomes 0x12345678. No index is sent, so a byte's
      // place follows from the order of reads alone.
      w |= (b & 0xFF) << (8 * k);
    }
    if (out != nullptr) out[i] = int32_t(w);
  }
  return 0;
}

int qub_dump_qsfp(QUBSTRUCT* p, int unused) {
  int32_t w[32] = {};
  qub_dump_qsfp_buf(p, unused, w);
  for (int i = 0; i < 32; ++i) {
    if (i == 0) std::printf("NIO JVM - ? ? pass arg   ? resync arg bad\n");
    if (i == 8) std::printf("NIO JVM - ipkt cnt per chan\n");
    if (i == 16) std::printf("NIO JVM - opkt cnt per chan\n");
    if (i == 24) std::printf("NIO JVM - other \n");
    // b is the byte offset in hex, so word 9 shows b=0024.
    std::printf(" a=%d b=%04x d=%08x\n", i, 4 * i, uint32_t(w[i]));
  }
  return 0;
}

int qub_dump_send(QUBSTRUCT* p, int isfp) {
  if (isfp <= 0) isfp = 1;
  if (!port_ok(p, isfp)) return 0;
  uint32_t b[16] = {};
  engine_rw(p, isfp, kEngineSend, b, -64);
  for (int i = 0; i < 16; ++i) std::printf("NIO Send Buf i=%02x d=%08x\n", i, b[i]);
  return 0;
}

} // extern "C"
