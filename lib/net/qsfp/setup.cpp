// Binding a DMA channel to network streams of the QSFP engine: the stream
// options of the configuration string, the destination's MAC address, the
// control blocks of transmitted streams and the receive registers of
// received ones, the engine's route words; and starting or stopping them.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "datapath/dmacard.h"
#include "device/upcalls.h"
#include "hw/blocks.h"
#include "hw/commands.h"
#include "net/net.h"
#include "net/qsfp/engine.h"
#include "net/qsfp/qsfp.h"

namespace qor::net::qsfp {
namespace {

constexpr double kEpoch1950 = 631152000.0;
constexpr int kPktEth = 1, kPktQor = 3, kPktSdds = 4, kPktVrtx = 8, kPktVrtd = 9;
constexpr int kMaxInstance = 3;

const char* cfg(const QUBSTRUCT* p) { return p->config != nullptr ? p->config : ""; }
int opt(const QUBSTRUCT* p, const char* name, int def) { return findintflagdef(name, cfg(p), def); }
double dopt(const QUBSTRUCT* p, const char* name, double def) { return finddblflagdef(name, cfg(p), def); }
// An indexed option's text ("NAMEx" with index n); false when absent.
bool xopt(const QUBSTRUCT* p, const char* pattern, int n, char (&v)[QUB_FLAGVAL]) {
  v[0] = '\0';
  return findstrflagxn(pattern, cfg(p), v, sizeof v, 1, n) > 0;
}

// Engine channels of one processor module: channel 8 of a module would be
// its port control registers.
int module_channels(const QUBSTRUCT* p) { return p->plat <= 5 ? 8 : 4; }

int32_t block_addr(int c, int inst, int k) { return kBlocks | c << 12 | inst << 10 | 4 * k; }

// The destination "address[:port]"; the address only when it has one.
void destination(const char* text, uint32_t& mcip, int& port) {
  if (text[0] != ':') mcip = parseIPaddr(text);
  port = parseIPport(text, port);
}

// The DMA map number of a channel.
int dma_map(int dmac) {
  if (dmac <= 6) return dmac + 1;
  if (dmac == 9 || dmac == 10) return 6;
  if (dmac == 11 || dmac == 12) return 7;
  return (dmac & 1) ? 6 : 7;
}

// The enable bit of engine channel c's DMA channel on module m (kind 6).
int32_t pm_enable_bit(int m, int c) {
  static const int32_t one[4] = {0x1000, 0x2000, 0x200, 0x800}, two[4] = {0x4000, 0x8000, 0x100, 0x400};
  if (c < 0 || c > 3) return 0;
  return m == 1 ? one[c] : m == 2 ? two[c] : 0;
}

void or_word(QUBSTRUCT* p, int m, int32_t a, int32_t bits) { qub_wpb(p, m, a, qub_rpb(p, m, a) | bits); }

} // namespace
} // namespace qor::net::qsfp

using namespace qor::net::qsfp;
namespace hw = qor::hw;

extern "C" {

int qub_setup_qsfp(QUBSTRUCT* p, int dmac, int dir, int bits, int rate, int flags) {
  const bool chan_ok = dmac >= 1 && dmac <= QUB_MAXDMAC;
  int32_t* b = chan_ok ? p->dmac[dmac - 1] : nullptr;
  int type = b != nullptr ? b[hw::Type] : 0;
  int pindex = b != nullptr ? b[hw::Port] : 0;
  if (p->plat == 5) {
    type = 1;
    pindex = dmac;
  }
  const bool transmit = dir >= 0 || (uint32_t(flags) & 0x80000000u);
  const bool module_out = dir > 0 && !(uint32_t(flags) & 0x80000000u);

  int vcmax = opt(p, "VCMAX", p->plat == 5 ? 1 : 4);
  if (vcmax == 3 || vcmax > 4) vcmax = 4;
  PKTSTRUCT rec{};
  rec.form[0] = bits < 0 ? 'C' : 'S';
  const int ab = std::abs(bits);
  rec.form[1] = ab <= 8 ? 'B' : ab <= 12 ? 'J' : ab <= 16 ? 'I' : 'L';
  rec.pkty = p->pktmode;
  if (rec.pkty < 1) rec.pkty = dir > 0 ? kPktQor : -1;
  rec.size = opt(p, "PKTLEN", 1024);
  double bitrate = double(rec.size + (rec.pkty == kPktQor ? 64 : 32) + 66) / double(rec.size > 0 ? rec.size : 1) *
                   std::fabs(double(bits) * double(rate));
  if (bits < 0) bitrate *= 2;
  const double limit = dopt(p, "MAXGBERATE", 10) * 1e9;
  rec.nmux = opt(p, "MUXGBE", bitrate > 2 * limit ? 4 : bitrate > limit ? 2 : 1);
  if (rec.nmux != 1 && rec.nmux != 2 && rec.nmux != 4) {
    std::printf("Err: MUXGBE=%d must be 1, 2 or 4 - QSFP stream not set up.\n", rec.nmux);
    return -1;
  }
  const int muxsip = opt(p, "MUXGBESIP", 0), muxspp = opt(p, "MUXGBESPP", 0);
  int mux = rec.nmux == 4 ? 2 : rec.nmux == 2 ? 1 : 0;
  if (mux != 0) {
    switch (rec.size) {
    case 1024: break;
    case 2048: mux += 4; break;
    case 4096: mux += 8; break;
    case 8192: mux += 0xC; break;
    default: std::printf("Illegal packet size=%d for MUXGBE mode=%d. Must be 1K|2K|4K|8K.\n", rec.size, mux);
    }
  }
  rec.oui = p->ouid > 0 ? uint32_t(p->ouid) : 0x104D77u;
  if (rec.pkty == kPktVrtd) rec.oui = 0x6A621E;
  uint32_t dflags = 0;
  switch (rec.pkty) {
  case 4:
  case 5: dflags = 0x40; break;
  case 6:
  case 7: dflags = 0x43; break;
  case 8: dflags = 0x44; break;
  case 9: dflags = 0x41; break;
  default: break;
  }
  uint32_t vctx = uint32_t(opt(p, "VCTX", rec.pkty == kPktVrtx || rec.pkty == kPktVrtd ? 1 : 0));
  if (vctx == 1) vctx = rec.pkty == kPktVrtx ? 0x1010592u : 0x513u;
  p->vctx = vctx;
  if (opt(p, "DALT", 0) > 0) dflags |= 0x10;
  if (p->tcmode != 0) dflags |= 0x20;
  rec.port = opt(p, "PKTPORT", rec.pkty == kPktSdds ? 29495 : 7000);
  int32_t temp = 0;
  if (qor::up::card.get_key(p, 0, KEY_TEMP, &temp, 4) < 0) temp = 0;
  rec.temp = temp;
  rec.rate = rate;
  rec.freq = std::llround(dopt(p, "RFFREQ", 0) * 1e6);
  rec.bw = std::llround(dopt(p, "RFBW", 0) * 1e6);
  rec.gain = opt(p, "RFGAIN", 0);
  rec.flgs = uint32_t(opt(p, "PKTFLG", int(dflags)));
  const double since = p->starttime - kEpoch1950;
  if (since > 0) {
    const double whole = std::floor(since);
    rec.tcsec = int32_t(uint32_t(int64_t(whole))); // unsigned seconds in the word
    rec.tcfrac = uint32_t((since - whole) * 4e9 + 0.5);
  }
  rec.ncps = opt(p, "NCPS", p->fttm >= 0 && p->mcs == 0 ? (p->chns > 0 ? p->chns : 1) : 1);
  rec.nfps = opt(p, "NFPS", 1);
  rec.ncpa = opt(p, "NCPA", 1);
  if (opt(p, "MTGO", 0) > 0) {
    rec.tcsec = int32_t(uint32_t(rec.tcsec) + 1u);
    rec.tcfrac = 0;
    if (opt(p, "MTGOOFF", 0) > 0) rec.tcsec = int32_t(uint32_t(rec.tcsec) + 1u);
  }
  rec.tcsec = int32_t(uint32_t(rec.tcsec) + uint32_t(opt(p, "NIOTCOFF", 0)));
  const int nioc = opt(p, "NIOC", rec.nfps);
  const int niodup = opt(p, "NIODUP", 0);
  if (nioc > int(sizeof p->niostream)) {
    std::printf("Err: NIOC=%d is more than %d streams - QSFP stream not set up.\n", nioc, int(sizeof p->niostream));
    return -1;
  }
  p->nioc = nioc;
  if (nioc <= 0) return 0;
  rec.mcip = 0xFFFFFFFFu;
  rec.myip = 0;
  int sid = dir > 0 ? 1 : -1;
  int mode = 0;
  const int pktpass = opt(p, "PKTPASS", 0), pktdbg = opt(p, "PKTDBG", 0);

  for (int i = 0; i < nioc; ++i) {
    char v[QUB_FLAGVAL];
    int isfp = opt(p, "ISFP", niodup > 0 ? i + 1 : (dmac < 1 ? 1 : pindex));
    int inst = 0;
    if (xopt(p, "NIOAx", i + 1, v)) {
      const char* t = v;
      if (t[0] >= '0' && t[0] <= '9' && t[1] == '.' && t[2] >= '0' && t[2] <= '9' && t[3] == '/') {
        isfp = t[0] - '0';
        inst = t[2] - '0' - 1;
        t += 4;
      }
      destination(t, rec.mcip, rec.port);
    } else if (xopt(p, dir > 0 ? "IPDESTx" : "IPCONNx", isfp, v)) {
      destination(v, rec.mcip, rec.port);
    }
    if (rec.ncps > 1 && nioc == 2) isfp += 2 * i;
    else if (rec.ncps > 1 && nioc == 4) isfp += i;
    if (rec.ncps > 1) rec.mcip += uint32_t(i);
    if (!port_ok(p, isfp)) {
      // A card without QSFP ports has nothing here for the engine: the
      // stream is another port's and its set-up goes on.
      if (p->niop <= 0) continue;
      return -1;
    }
    if (inst < 0 || inst > kMaxInstance) {
      std::printf("Err: QSFP stream instance=%d on isfp=%d is not 1-%d - stream not set up.\n", inst + 1, isfp,
                  kMaxInstance + 1);
      return -1;
    }
    const int m = isfp2pm(p, isfp), c = isfp2chn(p, isfp);
    if (c + rec.nmux > module_channels(p)) {
      std::printf("Err: MUXGBE=%d from isfp=%d passes the module's %d channels - stream not set up.\n", rec.nmux, isfp,
                  module_channels(p));
      return -1;
    }
    qub_wpb(p, m, transmit ? kMuxTx : kMuxRx, mux);
    if ((p->verbose & QUBV_PROGRESS) && mux != 0)
      std::printf("Using MuxGBE=%d maxbitrate=%lld for dir=%d bitrate=%lld pktlen=%d auxf=%1x isfp=%d.\n", rec.nmux,
                  (long long)limit, dir, (long long)bitrate, rec.size, mux, isfp);
    qub_wpb(p, m, kVcMax, vcmax);
    if (xopt(p, "IPADDRx", isfp, v)) rec.myip = parseIPaddr(v);
    if (xopt(p, "SIDx", i + 1, v)) sid = parseSID(v);
    if (xopt(p, "SRx", i + 1, v)) rec.rate = parseRF(v);
    if (xopt(p, "RFx", i + 1, v)) rec.freq = parseRF(v);
    if (xopt(p, "BWx", i + 1, v)) rec.bw = parseRF(v);
    if (rec.ncps > 1) sid = i;
    rec.chan = opt(p, "PKTCHN", sid);
    const int osel = dmac == 9 || dmac == 10 ? 6 : dmac == 11 || dmac == 12 ? 7 : dmac < 13 ? dmac - 1 : dmac - 13;
    rec.eth = 0;
    const uint32_t first = rec.mcip >> 24;
    if (rec.mcip != 0xFFFFFFFFu && (first < 224 || first > 239)) {
      rec.eth = ip2eth(p, &rec, isfp);
      mode = 1;
      if (rec.eth <= 0) {
        std::printf(
            "Err: No response to ARP for unicast address=%08x. Run $QORROOT/cfg/mkarptbl and add entry to "
            "/var/etc/arptbl. Defaulting.\n",
            rec.mcip);
        rec.eth = int64_t(0x5A7000000000ull | rec.mcip);
      }
    }
    if (rec.pkty == kPktEth && (pktpass > 0 || dir > 0)) mode = 2;
    if (chan_ok)
      p->nioroute[dmac - 1] = uint32_t(isfp & 0xF) | uint32_t(inst) << 8 | uint32_t(rec.pkty & 0xF) << 16 |
                              uint32_t(rec.nmux) << 24 | uint32_t(mode) << 28;
    p->niostream[i] = uint8_t(inst | isfp << 4);

    if (transmit) {
      if (dmac >= 1 && dmac <= 16) p->niohalf[dmac - 1] = uint16_t(inst | c << 4 | rec.nmux << 8 | m << 12);
      const int base_port = rec.port;
      const uint32_t base_ip = rec.myip;
      for (int j = 0; j < rec.nmux; ++j) {
        const int cj = c + j;
        if (muxspp == 0) rec.port = base_port + j;
        if (j > 0 && muxsip == 0 && xopt(p, "IPADDRx", isfp + j, v)) rec.myip = parseIPaddr(v);
        rec.imux = j;
        uint32_t w[kCBlockWords] = {};
        int end = 1;
        if (rec.pkty == kPktEth) {
          w[0] = 3;
        } else {
          end = PKT_cblock(p, &rec, w);
          if (end < 0) {
            std::printf("Err: QSFP control block of isfp=%d not built - stream not set up.\n", isfp + j);
            return -1;
          }
        }
        qub_wpb(p, m, block_addr(cj, inst, 0), 0);
        for (int k = 1; k < end; ++k) qub_wpb(p, m, block_addr(cj, inst, k), int32_t(w[k]));
        const uint32_t ctl = w[0] | (dir < 0 ? 0x10u : 0u) | (pktpass > 0 ? 0x08u : 0u) | (pktdbg > 0 ? 0x80u : 0u);
        qub_wpb(p, m, block_addr(cj, 0, 0), int32_t(ctl));
      }
      rec.port = base_port;
      rec.myip = base_ip;
      if (dir < 0) qub_wpb(p, m, kTxDest | c << 12, int32_t(rec.mcip));
      const int d = dma_map(dmac);
      if (p->verbose & QUBV_PROGRESS)
        std::printf(
            "QSFP dmac=%d dmap=%d isfp=%d inst=%d dir=%d pkty=%d form=%.2s rate=%d nc=%d myip=%08x "
            "mcip=%08x sys=%x pm=%d\n",
            dmac, d, isfp, inst, dir, rec.pkty, rec.form, int(rec.rate), rec.ncps, rec.myip, rec.mcip, unsigned(type),
            m);
      if (p->plat == 6 && m > 0 && dir > 0) {
        or_word(p, m, kPmEnable, type == 8 ? 0x08000000 : 0x20000000);
        if (b != nullptr) b[hw::Enb] |= pm_enable_bit(m, c);
      }
      if (module_out) {
        const int o = 16 << (c / 2);
        qub_wpb(p, m, kSysReg, opt(p, "NIOSYSREG", o << 24 | o << 16));
        continue;
      }
      const int half = ((dmac - 1) & 1) * 8;
      if (p->plat == 6 && type == 8) {
        const int a = ((pindex - 1) / 2) & 7;
        const int j = ((half + 0x30) | a) << 8;
        const int k = (16 << c) + (rec.pkty != kPktEth ? (half | a) : 0);
        qub_wpb(p, m, kRouteWord, j | k);
      } else {
        for (int u = 0; u < 8; ++u) {
          if (niodup == 0 && nioc >= 2 && u % nioc != i) continue;
          const int pi = p->pindex % 10;
          if (p->mcs == 0 && p->fttm >= 1 && pi != 3 && u % 2 != pi - 1) continue;
          const int j = (d * 8 | u) << 8;
          int k = (16 << c) | half | inst;
          if (niodup > 0) k |= 0xF0;
          if (p->verbose & QUBV_PROGRESS)
            std::printf("Set NIO ROUTE i=%d chn=%d:%d dma=%d:%d j=%04x k=%02x pindex=%d\n", i, m, c, d, u, j, k,
                        p->pindex);
          qub_wpb(p, m, kRouteWord, j | k);
        }
      }
      ++sid;
    } else {
      uint32_t dfl = uint32_t(opt(p, "PKT2DATFLAGS", 0));
      if (opt(p, "PKTASIS", 0) > 0) dfl |= 1;
      if (pktpass > 0) dfl |= 0x80A;
      if (opt(p, "PKTPAD", 0) > 0) dfl |= 0x800;
      if (const int t = opt(p, "PKTTEST", 0); t > 0) dfl |= uint32_t(t) << 12 | 0x200;
      if (p->ouid < 0) dfl |= 0x400;
      if (rec.mcip == 0xFFFFFFFFu) dfl |= 0x10;
      if (rec.chan == -1) dfl |= 0x20;
      if (flags & 0x200) rec.mcip = 0xFFFFFFFFu;
      for (int j = 0; j < rec.nmux; ++j) {
        const int cj = c + j, pj = isfp + j;
        const int32_t r = kPortRegs | cj << 12;
        if (p->verbose & QUBV_PROGRESS)
          std::printf(
              "QSFP dmac=%d dmap=%d dir=%d pkty=%d form=%.2s isfp=%d iadr=%08x ip=%08x chan=%04x inst=%d "
              "osel=%x flags=%08x pm=%d\n",
              dmac, dma_map(dmac), dir, rec.pkty, rec.form, pj, unsigned(r), rec.mcip, unsigned(rec.chan), inst,
              unsigned(osel), dfl, m);
        qub_wpb(p, m, r + 0, 0);
        qub_wpb(p, m, r + 4, int32_t(rec.myip));
        qub_wpb(p, m, r + 8, int32_t(rec.mcip));
        if (flags & 0x200) continue;
        qub_wpb(p, m, r + 12, rec.chan);
        qub_wpb(p, m, r + 16, int32_t(dfl));
        qub_wpb(p, m, r + 20, osel);
        qub_wpb(p, m, r + 32, 0);
        qub_wpb(p, m, r + 36, 0);
        const int32_t arrays[3][2] = {{r + 40, int32_t(rec.mcip)}, {r + 44, rec.chan}, {r + 48, osel}};
        for (const auto& a : arrays) {
          qub_wpb(p, m, a[0] | 0x101, inst);
          qub_wpb(p, m, a[0] | 0x103, a[1]);
        }
        qub_wpb(p, m, r + 56, 0);
        qub_wpb(p, m, r + 60, int32_t(rec.oui));
        qub_wpb(p, m, r + 64, 0);
        qub_wpb(p, m, r + 68, 0);
        qub_igmp_qsfp(p, &rec, pj);
        if (m == 0) {
          const uint32_t a = p->cbase | 0x7FEDu;
          qor::dma::cardWrite(p, a, qor::dma::cardRead(p, a) | 0x01000000);
          if (b != nullptr) {
            b[hw::Reg] = 0x10000;
            b[hw::Enb] |= 0x10000;
          }
        } else {
          or_word(p, m, kPmEnable, 0x10000000);
        }
      }
      if (xopt(p, "NIOACTLx", i + 1, v) || xopt(p, "VFCMAx", i + 1, v)) {
        const char* t = v;
        if (t[0] == '+' || t[0] == '-') {
          const uint32_t a = t[1] == ':' ? 0 : parseIPaddr(t + 1);
          rec.mcip = t[0] == '+' ? rec.mcip + a : rec.mcip - a;
        } else if (t[0] != ':') {
          rec.mcip = parseIPaddr(t);
        }
        rec.port = parseIPport(t, rec.port);
        qub_vctl_qsfp(p, dmac, &rec, isfp);
      }
    }
  }
  return 0;
}

int qub_enable_qsfp(QUBSTRUCT* p, int dmac, int on) {
  if (dmac < 1 || dmac > QUB_MAXDMAC) return 0;
  const uint32_t route = p->nioroute[dmac - 1];
  const int port = int(route & 0xF);
  int pkty = int(route >> 16 & 0xF);
  if (pkty == 15) pkty = -1;
  const int nmux = int(route >> 24 & 0xF), mode = int(route >> 28);
  if (port == 0) return 0;
  const int streams = p->nioc > 1 ? p->nioc : 1;
  for (int i = 0; i < streams && i < int(sizeof p->niostream); ++i) {
    const int sp = p->nioc > 1 ? p->niostream[i] >> 4 : port;
    for (int j = 0; j < nmux; ++j) {
      const int isfp = sp + j;
      if (!port_ok(p, isfp)) continue;
      const int m = isfp2pm(p, isfp), c = isfp2chn(p, isfp);
      const int32_t r = kPortRegs | c << 12;
      if (mode == 0) do_nio_command(p, isfp, on > 0 ? kNioJoin : kNioLeave);
      if (on > 0) {
        qub_wpb(p, m, r + 0, pkty);
        p->qsfparmed = qub_time();
      } else {
        qub_wpb(p, m, r + 0, 0);
        qub_wpb(p, m, r + 16, 0);
        p->qsfparmed = 0;
      }
    }
  }
  return 0;
}

} // extern "C"
