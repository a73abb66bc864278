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
#include "hw/pktmodes.h"
#include "net/net.h"
#include "net/qsfp/engine.h"
#include "net/qsfp/qsfp.h"

namespace qor::net::qsfp {
namespace {

namespace hw = qor::hw;

constexpr double kEpoch1950 = 631152000.0;
constexpr int kMaxInstance = 3;
constexpr uint32_t kNone = 0xFFFFFFFFu; // no address
constexpr uint32_t kTransmitFlag = 0x80000000u;
constexpr int kSourceOnly = 0x200;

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

// One call of qub_setup_qsfp: its arguments, what the option steps work
// out once, and the stream being set up. A step that can stop the set-up
// answers whether it goes on; where it stops, result is the answer.
struct SetupCtx {
  QUBSTRUCT* p = nullptr;
  int dmac = 0, dir = 0, bits = 0, rate = 0, flags = 0;

  // The channel and its block.
  bool chan_ok = false;
  int32_t* b = nullptr;
  int type = 0, pindex = 0;
  bool transmit = false, module_out = false;

  // Options read once.
  PKTSTRUCT rec{};
  int vcmax = 0;
  double bitrate = 0, limit = 0;
  int muxsip = 0, muxspp = 0;
  int mux = 0; // the multiplex mode word
  int nioc = 0, niodup = 0;
  int pktpass = 0, pktdbg = 0;
  int sid = 0;
  int route_mode = 0; // 0 multicast or none, 1 unicast, 2 ETH pass-through

  // The stream being set up: its index, port, instance, module and engine
  // channel, output select, and an option's text.
  int i = 0, isfp = 0, inst = 0, m = 0, c = 0, osel = 0;
  char v[QUB_FLAGVAL] = {};

  int result = -1;
  bool stop(int r) {
    result = r;
    return false;
  }
};

// ---------------------------------------------------------------- options

// The channel block's type and port index.
void channel_words(SetupCtx& c) {
  QUBSTRUCT* p = c.p;
  c.chan_ok = c.dmac >= 1 && c.dmac <= QUB_MAXDMAC;
  c.b = c.chan_ok ? p->dmac[c.dmac - 1] : nullptr;
  c.type = c.b != nullptr ? c.b[hw::Type] : 0;
  c.pindex = c.b != nullptr ? c.b[hw::Port] : 0;
  if (p->plat == 5) {
    c.type = 1;
    c.pindex = c.dmac;
  }
  c.transmit = c.dir >= 0 || (uint32_t(c.flags) & kTransmitFlag);
  c.module_out = c.dir > 0 && !(uint32_t(c.flags) & kTransmitFlag);
}

// Sample form, packet type and size, and the streams multiplexed onto the
// port for the network bit rate.
bool packet_options(SetupCtx& c) {
  QUBSTRUCT* p = c.p;
  PKTSTRUCT& rec = c.rec;
  c.vcmax = opt(p, "VCMAX", p->plat == 5 ? 1 : 4);
  if (c.vcmax == 3 || c.vcmax > 4) c.vcmax = 4;
  rec.form[0] = c.bits < 0 ? 'C' : 'S';
  const int ab = std::abs(c.bits);
  rec.form[1] = ab <= 8 ? 'B' : ab <= 12 ? 'J' : ab <= 16 ? 'I' : 'L';
  rec.pkty = p->pktmode;
  if (rec.pkty < 1) rec.pkty = c.dir > 0 ? hw::kPktQor : hw::kPktAuto;
  rec.size = opt(p, "PKTLEN", 1024);
  c.bitrate = double(rec.size + (rec.pkty == hw::kPktQor ? 64 : 32) + 66) / double(rec.size > 0 ? rec.size : 1) *
              std::fabs(double(c.bits) * double(c.rate));
  if (c.bits < 0) c.bitrate *= 2;
  c.limit = dopt(p, "MAXGBERATE", 10) * 1e9;
  rec.nmux = opt(p, "MUXGBE", c.bitrate > 2 * c.limit ? 4 : c.bitrate > c.limit ? 2 : 1);
  if (rec.nmux != 1 && rec.nmux != 2 && rec.nmux != 4) {
    std::printf("Err: MUXGBE=%d must be 1, 2 or 4 - QSFP stream not set up.\n", rec.nmux);
    return c.stop(-1);
  }
  c.muxsip = opt(p, "MUXGBESIP", 0);
  c.muxspp = opt(p, "MUXGBESPP", 0);
  c.mux = rec.nmux == 4 ? 2 : rec.nmux == 2 ? 1 : 0;
  if (c.mux != 0) {
    switch (rec.size) {
    case 1024: break;
    case 2048: c.mux += 4; break;
    case 4096: c.mux += 8; break;
    case 8192: c.mux += 0xC; break;
    default: std::printf("Illegal packet size=%d for MUXGBE mode=%d. Must be 1K|2K|4K|8K.\n", rec.size, c.mux);
    }
  }
  return true;
}

// The header fields by packet type: class OUI, packet flags, context word,
// UDP port, and the stream's rate, frequency, bandwidth, gain and the
// card's temperature.
void header_options(SetupCtx& c) {
  QUBSTRUCT* p = c.p;
  PKTSTRUCT& rec = c.rec;
  const hw::PacketMode& mode = hw::packet_mode(rec.pkty);
  rec.oui = p->ouid > 0 ? uint32_t(p->ouid) : hw::kPktOuiDefault;
  if (mode.oui != 0) rec.oui = mode.oui;
  uint32_t dflags = mode.flags;
  uint32_t vctx = uint32_t(opt(p, "VCTX", mode.context ? 1 : 0));
  if (vctx == 1) vctx = mode.context_word;
  p->vctx = vctx;
  if (opt(p, "DALT", 0) > 0) dflags |= 0x10;
  if (p->tcmode != 0) dflags |= 0x20;
  rec.port = opt(p, "PKTPORT", mode.udp_port);
  int32_t temp = 0;
  if (qor::device::up::card.get_key(p, 0, KEY_TEMP, &temp, 4) < 0) temp = 0;
  rec.temp = temp;
  rec.rate = c.rate;
  rec.freq = std::llround(dopt(p, "RFFREQ", 0) * 1e6);
  rec.bw = std::llround(dopt(p, "RFBW", 0) * 1e6);
  rec.gain = opt(p, "RFGAIN", 0);
  rec.flgs = uint32_t(opt(p, "PKTFLG", int(dflags)));
}

// The start time stamp (seconds since 1970 and 250 ps units), the channels
// and frames per stream.
void start_time(SetupCtx& c) {
  QUBSTRUCT* p = c.p;
  PKTSTRUCT& rec = c.rec;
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
}

// The number of streams; none ends the set-up.
bool stream_count(SetupCtx& c) {
  QUBSTRUCT* p = c.p;
  c.nioc = opt(p, "NIOC", c.rec.nfps);
  c.niodup = opt(p, "NIODUP", 0);
  if (c.nioc > int(sizeof p->niostream)) {
    std::printf("Err: NIOC=%d is more than %d streams - QSFP stream not set up.\n", c.nioc, int(sizeof p->niostream));
    return c.stop(-1);
  }
  p->nioc = c.nioc;
  if (c.nioc <= 0) return c.stop(0);
  c.rec.mcip = kNone;
  c.rec.myip = 0;
  c.sid = c.dir > 0 ? 1 : -1;
  c.route_mode = 0;
  c.pktpass = opt(p, "PKTPASS", 0);
  c.pktdbg = opt(p, "PKTDBG", 0);
  return true;
}

// ---------------------------------------------------------------- a stream

// The stream's port, instance and destination.
void stream_port(SetupCtx& c) {
  QUBSTRUCT* p = c.p;
  PKTSTRUCT& rec = c.rec;
  const int i = c.i;
  c.isfp = opt(p, "ISFP", c.niodup > 0 ? i + 1 : (c.dmac < 1 ? 1 : c.pindex));
  c.inst = 0;
  if (xopt(p, "NIOAx", i + 1, c.v)) {
    const char* t = c.v;
    if (t[0] >= '0' && t[0] <= '9' && t[1] == '.' && t[2] >= '0' && t[2] <= '9' && t[3] == '/') {
      c.isfp = t[0] - '0';
      c.inst = t[2] - '0' - 1;
      t += 4;
    }
    destination(t, rec.mcip, rec.port);
  } else if (xopt(p, c.dir > 0 ? "IPDESTx" : "IPCONNx", c.isfp, c.v)) {
    destination(c.v, rec.mcip, rec.port);
  }
  if (rec.ncps > 1 && c.nioc == 2) c.isfp += 2 * i;
  else if (rec.ncps > 1 && c.nioc == 4) c.isfp += i;
  if (rec.ncps > 1) rec.mcip += uint32_t(i);
}

// The port is one of the card's, the instance one of the engine's, and the
// multiplexed streams fit the module's channels.
bool stream_place(SetupCtx& c) {
  QUBSTRUCT* p = c.p;
  if (!port_ok(p, c.isfp)) return c.stop(-1);
  if (c.inst < 0 || c.inst > kMaxInstance) {
    std::printf("Err: QSFP stream instance=%d on isfp=%d is not 1-%d - stream not set up.\n", c.inst + 1, c.isfp,
                kMaxInstance + 1);
    return c.stop(-1);
  }
  c.m = isfp2pm(p, c.isfp);
  c.c = isfp2chn(p, c.isfp);
  if (c.c + c.rec.nmux > module_channels(p)) {
    std::printf("Err: MUXGBE=%d from isfp=%d passes the module's %d channels - stream not set up.\n", c.rec.nmux,
                c.isfp, module_channels(p));
    return c.stop(-1);
  }
  return true;
}

// The module's multiplex mode and VCMAX.
void engine_mux(SetupCtx& c) {
  QUBSTRUCT* p = c.p;
  qub_wpb(p, c.m, c.transmit ? kMuxTx : kMuxRx, c.mux);
  if ((p->verbose & QUBV_PROGRESS) && c.mux != 0)
    std::printf("Using MuxGBE=%d maxbitrate=%lld for dir=%d bitrate=%lld pktlen=%d auxf=%1x isfp=%d.\n", c.rec.nmux,
                (long long)c.limit, c.dir, (long long)c.bitrate, c.rec.size, c.mux, c.isfp);
  qub_wpb(p, c.m, kVcMax, c.vcmax);
}

// The stream's own address, identifier, rate, frequency, bandwidth and
// channel, and the receive side's output select.
void stream_ids(SetupCtx& c) {
  QUBSTRUCT* p = c.p;
  PKTSTRUCT& rec = c.rec;
  const int i = c.i;
  if (xopt(p, "IPADDRx", c.isfp, c.v)) rec.myip = parseIPaddr(c.v);
  if (xopt(p, "SIDx", i + 1, c.v)) c.sid = parseSID(c.v);
  if (xopt(p, "SRx", i + 1, c.v)) rec.rate = parseRF(c.v);
  if (xopt(p, "RFx", i + 1, c.v)) rec.freq = parseRF(c.v);
  if (xopt(p, "BWx", i + 1, c.v)) rec.bw = parseRF(c.v);
  if (rec.ncps > 1) c.sid = i;
  rec.chan = opt(p, "PKTCHN", c.sid);
  const int d = c.dmac;
  c.osel = d == 9 || d == 10 ? 6 : d == 11 || d == 12 ? 7 : d < 13 ? d - 1 : d - 13;
}

// The destination's MAC address: a unicast address is resolved (mode 1),
// a multicast group or none needs none.
void resolve(SetupCtx& c) {
  PKTSTRUCT& rec = c.rec;
  rec.eth = 0;
  const uint32_t first = rec.mcip >> 24;
  if (rec.mcip != kNone && (first < 224 || first > 239)) {
    rec.eth = ip2eth(c.p, &rec, c.isfp);
    c.route_mode = 1;
    if (rec.eth <= 0) {
      std::printf(
          "Err: No response to ARP for unicast address=%08x. Run $QORROOT/cfg/mkarptbl and add entry to "
          "/var/etc/arptbl. Defaulting.\n",
          rec.mcip);
      rec.eth = int64_t(0x5A7000000000ull | rec.mcip);
    }
  }
  if (rec.pkty == hw::kPktEth && (c.pktpass > 0 || c.dir > 0)) c.route_mode = 2;
}

// The channel's route word (the last stream's remains) and the stream byte.
void route_record(SetupCtx& c) {
  QUBSTRUCT* p = c.p;
  const PKTSTRUCT& rec = c.rec;
  if (c.chan_ok)
    p->nioroute[c.dmac - 1] = uint32_t(c.isfp & 0xF) | uint32_t(c.inst) << 8 | hw::packet_mode_nibble(rec.pkty) << 16 |
                              uint32_t(rec.nmux) << 24 | uint32_t(c.route_mode) << 28;
  p->niostream[c.i] = uint8_t(c.inst | c.isfp << 4);
}

// ---------------------------------------------------------------- transmit

// The control blocks of the multiplexed streams on channels c, c + 1, ...:
// each built, loaded, and its control word written last.
bool control_blocks(SetupCtx& c) {
  QUBSTRUCT* p = c.p;
  PKTSTRUCT& rec = c.rec;
  if (c.dmac >= 1 && c.dmac <= 16)
    p->niohalf[c.dmac - 1] = uint16_t(c.inst | c.c << 4 | rec.nmux << 8 | c.m << 12);
  const int base_port = rec.port;
  const uint32_t base_ip = rec.myip;
  for (int j = 0; j < rec.nmux; ++j) {
    const int cj = c.c + j;
    if (c.muxspp == 0) rec.port = base_port + j;
    if (j > 0 && c.muxsip == 0 && xopt(p, "IPADDRx", c.isfp + j, c.v)) rec.myip = parseIPaddr(c.v);
    rec.imux = j;
    uint32_t w[kCBlockWords] = {};
    int end = 1;
    if (rec.pkty == hw::kPktEth) {
      w[0] = 3;
    } else {
      end = PKT_cblock(p, &rec, w);
      if (end < 0) {
        std::printf("Err: QSFP control block of isfp=%d not built - stream not set up.\n", c.isfp + j);
        return c.stop(-1);
      }
    }
    qub_wpb(p, c.m, block_addr(cj, c.inst, 0), 0);
    for (int k = 1; k < end; ++k) qub_wpb(p, c.m, block_addr(cj, c.inst, k), int32_t(w[k]));
    const uint32_t ctl =
        w[0] | (c.dir < 0 ? 0x10u : 0u) | (c.pktpass > 0 ? 0x08u : 0u) | (c.pktdbg > 0 ? 0x80u : 0u);
    qub_wpb(p, c.m, block_addr(cj, 0, 0), int32_t(ctl));
  }
  rec.port = base_port;
  rec.myip = base_ip;
  if (c.dir < 0) qub_wpb(p, c.m, kTxDest | c.c << 12, int32_t(rec.mcip));
  return true;
}

// The trace of a transmitted stream, and on platform kind 6 the module's
// data-path enable of an input's channel.
void transmit_enable(SetupCtx& c) {
  QUBSTRUCT* p = c.p;
  const PKTSTRUCT& rec = c.rec;
  if (p->verbose & QUBV_PROGRESS)
    std::printf(
        "QSFP dmac=%d dmap=%d isfp=%d inst=%d dir=%d pkty=%d form=%.2s rate=%d nc=%d myip=%08x "
        "mcip=%08x sys=%x pm=%d\n",
        c.dmac, dma_map(c.dmac), c.isfp, c.inst, c.dir, rec.pkty, rec.form, int(rec.rate), rec.ncps, rec.myip,
        rec.mcip, unsigned(c.type), c.m);
  if (p->plat == 6 && c.m > 0 && c.dir > 0) {
    or_word(p, c.m, kPmEnable, c.type == 8 ? 0x08000000 : 0x20000000);
    if (c.b != nullptr) c.b[hw::Enb] |= pm_enable_bit(c.m, c.c);
  }
}

// The route words from the channel's DMA map to the engine channel: one on
// platform kind 6 with a Type-8 block, else one per DMA slot the stream
// takes.
void route_words(SetupCtx& c) {
  QUBSTRUCT* p = c.p;
  const int half = ((c.dmac - 1) & 1) * 8;
  if (p->plat == 6 && c.type == 8) {
    const int a = ((c.pindex - 1) / 2) & 7;
    const int j = ((half + 0x30) | a) << 8;
    const int k = (16 << c.c) + (c.rec.pkty != hw::kPktEth ? (half | a) : 0);
    qub_wpb(p, c.m, kRouteWord, j | k);
    return;
  }
  const int d = dma_map(c.dmac);
  for (int u = 0; u < 8; ++u) {
    if (c.niodup == 0 && c.nioc >= 2 && u % c.nioc != c.i) continue;
    const int pi = p->pindex % 10;
    if (p->mcs == 0 && p->fttm >= 1 && pi != 3 && u % 2 != pi - 1) continue;
    const int j = (d * 8 | u) << 8;
    int k = (16 << c.c) | half | c.inst;
    if (c.niodup > 0) k |= 0xF0;
    if (p->verbose & QUBV_PROGRESS)
      std::printf("Set NIO ROUTE i=%d chn=%d:%d dma=%d:%d j=%04x k=%02x pindex=%d\n", c.i, c.m, c.c, d, u, j, k,
                  p->pindex);
    qub_wpb(p, c.m, kRouteWord, j | k);
  }
}

// A transmitted stream: its control blocks, then either a module output's
// data source (no route, the identifier stays) or the route words.
bool transmit(SetupCtx& c) {
  if (!control_blocks(c)) return false;
  transmit_enable(c);
  if (c.module_out) {
    const int o = 16 << (c.c / 2);
    qub_wpb(c.p, c.m, kSysReg, opt(c.p, "NIOSYSREG", o << 24 | o << 16));
    return true;
  }
  route_words(c);
  ++c.sid;
  return true;
}

// ---------------------------------------------------------------- receive

// The data flags of a received stream.
uint32_t data_flags(SetupCtx& c) {
  QUBSTRUCT* p = c.p;
  uint32_t dfl = uint32_t(opt(p, "PKT2DATFLAGS", 0));
  if (opt(p, "PKTASIS", 0) > 0) dfl |= 1;
  if (c.pktpass > 0) dfl |= 0x80A;
  if (opt(p, "PKTPAD", 0) > 0) dfl |= 0x800;
  if (const int t = opt(p, "PKTTEST", 0); t > 0) dfl |= uint32_t(t) << 12 | 0x200;
  if (p->ouid < 0) dfl |= 0x400;
  if (c.rec.mcip == kNone) dfl |= 0x10;
  if (c.rec.chan == -1) dfl |= 0x20;
  return dfl;
}

// The receive registers of channel cj (port pj); a source-only set-up
// writes the type and the two addresses alone.
void receive_registers(SetupCtx& c, int cj, int pj, uint32_t dfl) {
  QUBSTRUCT* p = c.p;
  PKTSTRUCT& rec = c.rec;
  const int m = c.m;
  const int32_t r = kPortRegs | cj << 12;
  if (p->verbose & QUBV_PROGRESS)
    std::printf(
        "QSFP dmac=%d dmap=%d dir=%d pkty=%d form=%.2s isfp=%d iadr=%08x ip=%08x chan=%04x inst=%d "
        "osel=%x flags=%08x pm=%d\n",
        c.dmac, dma_map(c.dmac), c.dir, rec.pkty, rec.form, pj, unsigned(r), rec.mcip, unsigned(rec.chan), c.inst,
        unsigned(c.osel), dfl, m);
  qub_wpb(p, m, r + 0, 0);
  qub_wpb(p, m, r + 4, int32_t(rec.myip));
  qub_wpb(p, m, r + 8, int32_t(rec.mcip));
  if (c.flags & kSourceOnly) return;
  qub_wpb(p, m, r + 12, rec.chan);
  qub_wpb(p, m, r + 16, int32_t(dfl));
  qub_wpb(p, m, r + 20, c.osel);
  qub_wpb(p, m, r + 32, 0);
  qub_wpb(p, m, r + 36, 0);
  const int32_t arrays[3][2] = {{r + 40, int32_t(rec.mcip)}, {r + 44, rec.chan}, {r + 48, c.osel}};
  for (const auto& a : arrays) {
    qub_wpb(p, m, a[0] | 0x101, c.inst);
    qub_wpb(p, m, a[0] | 0x103, a[1]);
  }
  qub_wpb(p, m, r + 56, 0);
  qub_wpb(p, m, r + 60, int32_t(rec.oui));
  qub_wpb(p, m, r + 64, 0);
  qub_wpb(p, m, r + 68, 0);
  qub_igmp_qsfp(p, &rec, pj);
  if (m == 0) {
    const uint32_t a = p->cbase | 0x7FEDu;
    qor::datapath::cardWrite(p, a, qor::datapath::cardRead(p, a) | 0x01000000);
    if (c.b != nullptr) {
      c.b[hw::Reg] = 0x10000;
      c.b[hw::Enb] |= 0x10000;
    }
  } else {
    or_word(p, m, kPmEnable, 0x10000000);
  }
}

// The VITA-49 flow control of a received stream, when asked: the address
// moved by or set to the option's, and its packet built and loaded.
void flow_control(SetupCtx& c) {
  PKTSTRUCT& rec = c.rec;
  if (!xopt(c.p, "NIOACTLx", c.i + 1, c.v) && !xopt(c.p, "VFCMAx", c.i + 1, c.v)) return;
  const char* t = c.v;
  if (t[0] == '+' || t[0] == '-') {
    const uint32_t a = t[1] == ':' ? 0 : parseIPaddr(t + 1);
    rec.mcip = t[0] == '+' ? rec.mcip + a : rec.mcip - a;
  } else if (t[0] != ':') {
    rec.mcip = parseIPaddr(t);
  }
  rec.port = parseIPport(t, rec.port);
  qub_vctl_qsfp(c.p, c.dmac, &rec, c.isfp);
}

// A received stream: the receive registers of the multiplexed channels,
// then its flow control.
void receive(SetupCtx& c) {
  const uint32_t dfl = data_flags(c);
  if (c.flags & kSourceOnly) c.rec.mcip = kNone;
  for (int j = 0; j < c.rec.nmux; ++j) receive_registers(c, c.c + j, c.isfp + j, dfl);
  flow_control(c);
}

// One stream of the channel, from its port to its engine registers.
bool one_stream(SetupCtx& c) {
  stream_port(c);
  if (!stream_place(c)) return false;
  engine_mux(c);
  stream_ids(c);
  resolve(c);
  route_record(c);
  if (c.transmit) return transmit(c);
  receive(c);
  return true;
}

} // namespace
} // namespace qor::net::qsfp

using namespace qor::net::qsfp;

extern "C" {

int qub_setup_qsfp(QUBSTRUCT* p, int dmac, int dir, int bits, int rate, int flags) {
  // A card without QSFP ports routes no channel to the engine: nothing of
  // the engine is set up, and that is no failure.
  if (p->niop <= 0) return 0;
  SetupCtx c;
  c.p = p;
  c.dmac = dmac, c.dir = dir, c.bits = bits, c.rate = rate, c.flags = flags;
  channel_words(c);
  if (!packet_options(c)) return c.result;
  header_options(c);
  start_time(c);
  if (!stream_count(c)) return c.result;
  for (c.i = 0; c.i < c.nioc; ++c.i)
    if (!one_stream(c)) return c.result;
  return 0;
}

int qub_enable_qsfp(QUBSTRUCT* p, int dmac, int on) {
  if (dmac < 1 || dmac > QUB_MAXDMAC) return 0;
  const uint32_t route = p->nioroute[dmac - 1];
  const int port = int(route & 0xF);
  const int pkty = qor::hw::packet_mode_of_nibble(route >> 16 & 0xF);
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
