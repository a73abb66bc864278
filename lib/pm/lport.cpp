// LINK ports: a card link's DMA channel and its crossbar route (the link
// port set-up holds the route it finds), and the link step of a port set-up.
#include <cstdio>
#include <cstring>

#include "datapath/portblock.h"
#include "device/handle.h"
#include "hw/commands.h"
#include "pm/pm.h"

namespace hw = qor::hw;

using namespace qor::datapath;

namespace qor::pm {

// Sets up the link, then records it in the channel's block. Returns the channel, 0 if none was
// bound, or -1. The lock spans both steps, and qub_lport takes it again, so CardLock has to nest.
int link_port(QUBSTRUCT* p, int pindex, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
              int flags) {
  if (pindex == -1) pindex = p->pindex;
  CardLock lock(p);
  select_qdr(p, flags);
  int lflags = flags;
  // Flag 8 asks for the doubled link clock: 10 MHz * 16 bits is exactly at the limit and stays
  // single, 24 bits goes over.
  if (int64_t(rate) * bits > 160000000 && !p->isY5 && !(flags & kLinkPlan)) lflags |= 8;
  const int chan = qub_lport(p, pindex, dmac, dir, bits, lflags);
  // A failed set-up ends here; one that bound no channel (0) ends too.
  if (chan < 0) return -1;
  if (chan == 0) return 0;
  if (!(flags & kReinit) && channel_ok(p, chan)) fill_block(p, chan, PT_LINK, pindex, bits, rate, fcny, dec, gain);
  return chan;
}

// A positive dmac wins over the card's table. The port is checked before it indexes a table; 0
// means no channel.
int link_port_channel(const QUBSTRUCT* p, int port, int dmac) {
  if (dmac > 0) return dmac;
  if (port < 1 || port > (p->isY5 ? 12 : 6)) return 0;
  return p->isY5 ? kLport2dmacy[port] : p->isY4 ? kLport2dmacx[port] : kLport2dmac[port];
}

} // namespace qor::pm

extern "C" int qub_lport(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int flags) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  const int maxport = p->isY5 ? 12 : 6;
  if (port < 1 || port > maxport) {
    std::printf("Err: LPORT number=%d out of range [1-%d]\n", port, maxport);
    return -1;
  }
  const int chan = qor::pm::link_port_channel(p, port, dmac);
  int n = 0, m = port - 1;
  bool ext = false;
  if (p->isY4) {
    // Six ports share two registers here, 10 bits each: port 5 is slot 1 of register 205, so its
    // field is bits 10-19. Older cards hold them in register 198, 4 bits each.
    n = port >= 4 ? 205 : 204;
    m = port >= 4 ? port - 4 : port - 1;
    char mem[QUB_FLAGVAL] = "";
    ext = findstrflagn("MEM", port_config(p), mem, sizeof mem, 1) > 0 && std::strcmp(mem, "EXT") == 0;
  } else if (!p->isY5) {
    n = 198;
  }
  if (!channel_ok(p, chan)) return out_of_range(p, chan);
  if (!p->isY5 && !p->isY4) ext = chan == 7 || chan == 8;
  CardLock lock(p);

  int32_t* b = block(p, chan);
  b[blk::Dir] = dir;
  // Without a DMA channel the route is cleared. That finishes a Y5 port, while other cards still
  // need their link control written below.
  if (dmac == 0) {
    b[blk::Reg] = b[blk::Enb] = 0;
    if (p->isY5) return chan;
  } else if (p->isY5) {
    struct Row {
      int32_t out_enb, out_reg, in_enb0, in_enb1, in_reg; // in_enb1: with L set
    };
    static constexpr Row rows[13] = {
        {0, 0, 0, 0, 0},
        {0x4000000, 4, 0x40000, 0x40000, 0x40000},
        {0x8000000, 8, 0x80000, 0x80000, 0x80000},
        {0x10000001, 0x100000, 0x100010, 0x100020, 0x100000},
        {0x20000008, 0x200000, 0x200080, 0x200040, 0x200000},
        {0x40000100, 0x400000, 0x401000, 0x402000, 0x400000},
        {int32_t(0x80000800u), 0x800000, 0x402000, 0x401000, 0x400000},
        {0x40000100, 0x400000, 0x804000, 0x808000, 0x800000},
        {int32_t(0x80000800u), 0x800000, 0x808000, 0x804000, 0x800000},
        {0x10000200, 0x100000, 0x401000, 0x402000, 0x400000},
        {0x20000800, 0x200000, 0x402000, 0x401000, 0x400000},
        {0x10000100, 0x100000, 0x804000, 0x808000, 0x800000},
        {0x20000400, 0x200000, 0x808000, 0x804000, 0x800000},
    };
    const int32_t o = b[blk::Feed];
    const int side = p->inp > 0 ? p->inp : 2 - (chan & 1);
    const int32_t pe = side == 2 ? 0x400880 : 0x400210;
    const int32_t qe = side == 2 ? 0x800480 : 0x800110;
    // An input takes its second enable when the channel and the upper half of the feed word differ
    // in parity: chan 4 with 2 up there gives (3 ^ 2) & 1 = 1.
    const int l = (dir < 0 && o != 0) ? ((chan - 1) ^ (o >> 16)) & 1 : 0;
    int row = port;
    // Outputs 5-8 with a feed in the low nibble borrow the rows of ports 9-12, so port 6 uses row
    // 10.
    if (dir > 0 && port >= 5 && port <= 8 && (o & 0xF) != 0) row = port + 4;
    const Row& r = rows[row];
    int32_t enb = dir > 0 ? r.out_enb : (l ? r.in_enb1 : r.in_enb0);
    const int32_t reg = dir > 0 ? r.out_reg : r.in_reg;
    if (p->topts & kOptPresamp) {
      if (dir > 0 && row >= 5 && row <= 8) {
        enb = (row & 1) ? pe : qe;
      } else if (dir <= 0 && port >= 5) {
        enb = (port == 5 || port == 6 || port == 9 || port == 10) ? pe : qe;
      } else {
        std::printf("Flag PRESAMP not supported for this configuration\n");
        return -1;
      }
    }
    b[blk::Enb] = enb;
    b[blk::Reg] = reg;
    // Must follow the two stores above and precede the copy to Enbx, because the route may change
    // the enable.
    if (port >= 3 && o != 0) ::activatePM(p, b, 0);
    b[blk::Mcfg] = chan <= 2 ? 0x1000000 : chan <= 4 ? 0x2000000 : 0;
    b[blk::Enbx] = b[blk::Enb]; // as the route left it
    b[blk::Flags] = int32_t(uint32_t(flags) | p->flags);
    return chan;
  } else {
    b[blk::Reg] = n;
    const int l = ext ? 7 : 3;
    b[blk::Enb] = p->isY4 ? l << (10 * m) : l << (4 * m);
  }

  // Series 1-4.
  b[blk::Enbx] = b[blk::Enb];
  b[blk::Flags] = int32_t(uint32_t(flags) | p->flags);
  b[blk::Mcfg] = (port <= 2 ? 0x1000000 : port <= 4 ? 0x2000000 : 0x4000000) | ((port & 1) ? 0x10000000 : 0x20000000);
  // A plan stops with the block filled and the link registers untouched. A re-init goes one step
  // further and leaves the port's field cleared.
  if (flags & kPlanOnly) return chan;
  const uint32_t field = p->isY4 ? 1023u << (10 * m) : 15u << (4 * m);
  qub_acmd(p, hw::kCmdMaskedWrite, n, 0, int32_t(field));
  if (flags & kReinit) return chan;

  if (!p->isY4) {
    uint32_t lcom = 0;
    const uint32_t lmask = 1u << (m + 12);
    if (flags & 8) {
      // With value and mask both 0 this changes no bits and just brings the register back. A
      // timeout is excluded below before bit 29 is trusted.
      uint32_t rev = uint32_t(qub_acmd(p, hw::kCmdMaskedWrite, 0x10000002, 0, 0));
      if (rev != ACMD_TIMEOUT && (rev & (1u << 29))) lcom = lmask;
      else std::printf("ADSP rev %x does not support 2x link clock output\n", (rev >> 28) & 3);
    }
    // Written without flag 8 as well, so a port that ran at the doubled clock goes back to single.
    qub_acmd(p, hw::kCmdMaskedWrite, 199, int32_t(lcom), int32_t(lmask));
    if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "LCOM = %08x %08x  LB = %d\n", lcom, lmask, port);
  }
  const uint32_t d = (dir > 0 ? 8u : 0u) | (dmac == 0 ? 1u : 0u);
  uint32_t v, mask;
  if (p->isY4) {
    v = ((ext ? d | 0x220u : d | 0x2A0u) | (bits == 48 ? 16u : 0u)) << (10 * m);
    mask = field;
  } else {
    // The 48-bit flag lies outside the port's field, hence the wider mask: port 2 as a 48-bit
    // output with DMA gives v=0x02000080 and mask=0x020000F0.
    v = d << (4 * m) | (bits == 48 ? 1u << (m + 24) : 0u);
    mask = field | 1u << (m + 24);
  }
  uint32_t s = uint32_t(qub_acmd(p, hw::kCmdMaskedWrite, n, int32_t(v), int32_t(mask)));
  if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "LCTL port=%d v=%08x m=%08x s=%08x\n", port, v, mask, s);
  return chan;
}
