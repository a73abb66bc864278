// STREAM ports of a network card: the stream's channel, handed to the
// network engine's stream set-up, or on a raw network receive card its
// companion channel and the stream's receive filter.
#include <cstdio>
#include <cstdlib>

#include "datapath/dmacard.h"
#include "datapath/portblock.h"
#include "device/handle.h"
#include "hw/commands.h"
#include "net/net.h"

namespace hw = qor::hw;

using namespace qor::datapath;

namespace qor::net {
namespace {

// Dotted IPv4 text as a word, first octet in the top byte; 0 when absent.
uint32_t ipv4_word(QUBSTRUCT* p, const char* name) {
  char text[QUB_FLAGVAL];
  int n = findstrflagn(name, port_config(p), text, sizeof text, 1);
  if (n <= 0) return 0;
  unsigned a[4];
  char tail = 0;
  if (std::sscanf(text, "%u.%u.%u.%u%c", &a[0], &a[1], &a[2], &a[3], &tail) != 4 || a[0] > 255 || a[1] > 255 ||
      a[2] > 255 || a[3] > 255) {
    std::printf("Err: %s=%s is not an IPv4 address\n", name, text);
    return 0;
  }
  return a[0] << 24 | a[1] << 16 | a[2] << 8 | a[3];
}

uint32_t bswap32(uint32_t w) { return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24); }

// Card command 8: one processor-module bus write.
void pm_write(QUBSTRUCT* p, uint32_t address, uint32_t value) {
  qub_acmd(p, hw::kCmdPmBusWrite, int32_t(address), int32_t(value), 4);
}

} // namespace
} // namespace qor::net

using namespace qor::net;

// Returns the stream's channel on success, -1 on a bad port, a timeout or a failed set-up, and 0
// when nothing was started (a reinit call or a stream in use).
extern "C" int qub_sport(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int bits2, int rate, int flags) {
  (void)dmac, (void)bits2;
  if (!qor::good_magic(p)) return qub_badmagic(p);
  const int chan = port + (p->isY5 ? 68 : 40);
  // Port is tested on its own because channel_ok sees only the sum: port 0 would come out as
  // channel 40 or 68.
  if (port < 1 || !channel_ok(p, chan)) {
    std::printf("Err: STREAM port=%d out of range [1-%d]\n", port, channels(p) - (p->isY5 ? 68 : 40));
    return -1;
  }
  // Odd ports take side 1 and companion 9, even ports side 2 and companion 10, so ports 1 and 3
  // share channel 9.
  const int side = 2 - (port & 1);
  const int s = (port & 1) ? 9 : 10;
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "STREAM Channel port=%d side=%d dmac=%d sdmac=%d\n", port, side, chan, s);
  if (flags & kReinit) return 0;
  CardLock lock(p);

  int32_t* b = block(p, chan);
  b[blk::Dir] = dir;
  b[blk::Reg] = b[blk::Enb] = b[blk::Enbx] = b[blk::Mcfg] = 0;
  b[blk::Port] = port;
  b[blk::Flags] = flags;
  if (p->nic >= 0) return chan;
  if (p->plat != 5) return ::qub_setup_qsfp(p, chan, dir, bits, rate, flags) < 0 ? -1 : chan;

  // Raw network receive streams: the companion channel s carries the
  // stream's side.
  const int32_t en = side == 1 ? 0x400000 : 0x800000;
  // Side 1 gives 0x18000001, side 2 gives 0x28000001.
  b[blk::Mcfg] = side << 28 | 0x8000001;
  int32_t* sb = block(p, s);
  sb[blk::Type] = PT_MCORE;
  sb[blk::Master] = -1;
  sb[blk::Feed] = 1;
  sb[blk::Port] = side;
  sb[blk::Mcfg] = 0;
  sb[blk::Dec] = 1;
  sb[blk::Enb] = sb[blk::Reg] = en;
  b[blk::Master] = s;
  b[blk::Reg] = en;
  // The timeout value is ruled out before the word is read as a bit mask. Each companion has one
  // bit per stream from bit 16 up: ports 1 and 2 both use bit 16, but on different companions.
  uint32_t busy = uint32_t(qub_acmd(p, hw::kCmdDmaStatus, s, 0, 0));
  if (busy == ACMD_TIMEOUT) return -1;
  if (busy & (1u << (16 + (port - 1) / 2))) {
    std::printf("Stream %d already in use\n", port);
    return 0;
  }
  qub_dma(p, s, -1, nullptr, 0, 0x100000, 0, busy != 0 ? 0x3000000 : 0x2000000);

  // The stream's receive filter, over the processor-module bus.
  const uint32_t rawbits = uint32_t(qub_getintflagdef(p, "RXRAWBITS", 0));
  // RXUSRSYS is bit 0, RXRAWBITS starts at bit 1 and RXENDCONV is bit 3: 0, 1 and 1 give 10.
  // RXRAWBITS above 3 would run into bit 3.
  const uint32_t k =
      2 * rawbits | uint32_t(qub_getintflagdef(p, "RXENDCONV", 0)) << 3 | uint32_t(qub_getintflagdef(p, "RXUSRSYS", 0));
  const bool raw = qub_getintflagdef(p, "RXRAWDATA", 0) > 0;
  const bool udp = qub_getintflagdef(p, "RXUDPDATA", 0) > 0;
  // RXRAWDATA wins over RXUDPDATA, and either one overrides RXUSROFFSET and RXUSRPRTCL.
  const uint32_t offset = raw ? 0 : udp ? 98 : uint32_t(qub_getintflagdef(p, "RXUSROFFSET", 14));
  const uint32_t protocol = raw ? 0 : udp ? 17 : uint32_t(qub_getintflagdef(p, "RXUSRPRTCL", 0));
  const uint32_t t = side == 1 ? 0x40000000u : 0x80000000u;
  const uint32_t j = t | uint32_t(port) << 20;
  // The side's word at t is zeroed first and written with bit 0 set only at the end, after the
  // stream's own registers. In between, the word at j carries a forced bit 0 while offset, size,
  // header, protocol and address load, then is rewritten as plain k.
  pm_write(p, t, 0);
  pm_write(p, t | 0x900000u, side == 2 ? 0xAA : 0x55);
  pm_write(p, j, k | 1);
  pm_write(p, j | 4, offset);
  pm_write(p, j | 8, uint32_t(qub_getintflagdef(p, "RXUSRSZ", 0)));
  pm_write(p, j | 0xC, uint32_t(qub_getintflagdef(p, "RXUSRHDR", 0)));
  pm_write(p, j | 0x14, protocol);
  pm_write(p, j | 0x18, bswap32(ipv4_word(p, "RXUSRIPADDR")));
  pm_write(p, j | 0x1C, uint32_t(qub_getintflagdef(p, "QSFPHOLD", 0xFFF0000)));
  pm_write(p, j, k);
  // Port 3 with RXRAWBITS 1 gives 0x80001201: bit 31 from RXRAWBITS, 2 at bit 8, 1 at bit 12, and
  // bit 0.
  pm_write(p, t, (rawbits & 1) << 31 | uint32_t(port - 1) << 8 | uint32_t((port - 1) / 2) << 12 | 1);
  return chan;
}
