// The stream control block of the QSFP network engine: control words, the
// stream's frame and payload header templates, the VITA-49 context packet
// template and the sequencer program that sends each packet and steps the
// header fields for the next one with nibble arithmetic.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "hw/pktmodes.h"
#include "net/qsfp/qsfp.h"

namespace {

using qor::net::qsfp::swap;

// Sequencer words.
constexpr uint32_t kSendWord = 0x08000000;
constexpr uint32_t kSendData = 0x80000000;
constexpr uint32_t kStart = 0x30001000;
constexpr uint32_t kStartIf = 0x60000000;
constexpr uint32_t kAddLow = 0x02000000;
constexpr uint32_t kAddHigh = 0x06000000;
constexpr uint32_t kStore = 0x04000000;
constexpr uint32_t kJumpIf = 0x40001000;
constexpr uint32_t kJumpTo = 0x00800000;
constexpr uint32_t kMark = 0x00100000;
constexpr uint32_t kEnd = 0x00400000;

// Nibble operation kinds.
constexpr int kAdd = 0;
constexpr int kAddIf = 1;
constexpr int kCompare = 2;

// Room to build in before the block's size is checked.
constexpr int kScratch = 1024;

int nibble(int64_t v, int i) { return int((uint64_t(v) >> (4 * i)) & 0xF); }

// Emits program words into a scratch block, never past its end, and notes
// nibble addresses outside the block's 32 addressable words.
struct Program {
  std::vector<uint32_t>& w;
  int at;
  bool bad = false;

  void emit(uint32_t word) {
    if (at >= 0 && at < kScratch) w[size_t(at)] = word;
    ++at;
  }
  void op(int adr, int64_t value, int nibs, int kind, bool swapped) {
    for (int i = 0; i < nibs; ++i) bad = bad || getnadr(adr, i, nibs, swapped ? 1 : 0) > 255;
    at = PKT_nibadd(w.data(), at, adr, value, nibs, kind, swapped ? 1 : 0);
  }
  // Adds v to a 16-bit Internet checksum field: the carry out of bit 15 goes
  // back in (ones' complement), so the header stays valid across 0xFFFF.
  void ones_add(int adr, int v, bool swapped) {
    op(adr, v, 4, kCompare, swapped);
    op(adr, 1, 4, kAddIf, swapped);
    op(adr, v, 4, kAdd, swapped);
  }
  // A jump over the following group unless the comparison carried; returns
  // the word to patch with the target.
  int jump() {
    emit(kJumpIf);
    const int patch = at;
    emit(kJumpTo);
    emit(0);
    return patch;
  }
  void patch(int where) {
    if (where < kScratch) w[size_t(where)] = kJumpTo | uint32_t(at);
  }
};

// The fields of the context packet in their order, with the value of each.
struct Field {
  int k;
  int64_t value;
};

namespace hw = qor::hw;

// One control block being built: the stream's record and packet mode, the
// quantities derived from them, the word positions of the block's parts
// (E, F, G, H, I of the block layout) and the sequencer program.
struct Block {
  QUBSTRUCT* p;
  const PKTSTRUCT& r;
  const hw::PacketMode& mode;

  // Derived: bits per element, component bits, payload words, samples and
  // picoseconds per packet (whole part a, third-of-a-picosecond class c),
  // the stream step, the context word and the step of the time stamp.
  int bpe = 0, v = 0;
  bool complex = false;
  int n = 0, s = 0;
  double pps = 0;
  int64_t a = 0;
  int c = 0;
  int m = 0;
  uint32_t x = 0;
  int64_t d = 0;
  bool sw = false; // header built byte-swapped

  std::vector<uint32_t> w = std::vector<uint32_t>(kScratch, 0);
  int e = 8;             // payload header
  int f_end = 8;         // the word after the payload header
  int g_end = 8;         // the word after the templates
  int ts = 0;            // time-stamp word
  int g = 0;             // channel field byte offset
  int fmt = 0;           // data format code
  bool trailer = false;  // a trailer word behind the payload
  int ictx = 0, cif0 = 0, last_field = 0, ctx_udp = 0; // context template
  int64_t step = 0;      // periodic context step
  Program pr{w, 0};
  int chan_jump = -1;

  Block(QUBSTRUCT* handle, const PKTSTRUCT& rec) : p(handle), r(rec), mode(hw::packet_mode(rec.pkty)) {}
};

// The derived quantities; a stream that cannot be paced is refused.
bool derive(Block& b) {
  const PKTSTRUCT& r = b.r;
  const int bps = PKT_getBPS(r.form[1]);
  const int spa = PKT_getSPA(r.form[0]);
  b.bpe = bps < 0 ? -bps * spa : bps * spa * 8;
  if (b.bpe < 8 || r.rate <= 0 || r.size < 4) {
    std::printf("Err: NIO stream of %d bits per element at rate=%lld and size=%d cannot be paced.\n", b.bpe,
                (long long)r.rate, r.size);
    return false;
  }
  b.v = spa > 1 ? b.bpe / spa : b.bpe;
  b.complex = spa == 2;
  b.n = r.size / 4;
  b.s = r.size / (b.bpe / 8);
  b.pps = (1.0 / double(r.rate)) * 1e12 * b.s;
  b.a = int64_t(b.pps + 0.001);
  const double frac = b.pps - double(b.a);
  if (std::fabs(frac) <= 0.001) b.c = 0;
  else if (std::fabs(frac - 0.333) < 0.001) b.c = 1;
  else if (std::fabs(frac - 0.666) < 0.001) b.c = 2;
  else
    std::printf("Non integral picoseconds/packet of %f on dev=%d type=%d index=%d\n", b.pps, b.p->devno, b.p->ptype,
                b.p->pindex);
  b.m = r.ncpa >= 2 ? r.ncpa : r.nmux;
  b.x = r.nmux < 2 || r.imux < 1 ? b.p->vctx : 0;
  b.d = b.a * r.nmux;
  b.sw = (r.flgs & hw::kPktNetworkOrder) != 0;
  return true;
}

// The UDP frame template in front of the payload header, when the stream
// has an own address.
void frame_template(Block& b) {
  const PKTSTRUCT& r = b.r;
  int h = 0;
  if (r.pkty == hw::kPktQor) h = 64;
  else if (r.pkty == hw::kPktSdds) h = 56;
  else if (b.mode.vita)
    h = 32 - (r.flgs & hw::kPktNoTrailer ? 4 : 0) - (r.flgs & hw::kPktNoStreamId ? 4 : 0) -
        (r.flgs & hw::kPktNoClassId ? 8 : 0);
  b.e = r.myip != 0 ? PKT_ipeth(&r, b.w.data(), 8, r.size + h, 0, kFrameUdp) : 8;
  b.f_end = b.g_end = b.e;
}

void qor_header(Block& b) {
  const PKTSTRUCT& r = b.r;
  auto& w = b.w;
  const int e = b.e;
  w[size_t(e)] = 0x00676665;
  w[size_t(e + 1)] = uint32_t(r.imux);
  w[size_t(e + 2)] = uint32_t(b.s);
  w[size_t(e + 3)] = uint32_t(r.chan) << 16;
  w[size_t(e + 4)] = uint32_t(b.bpe / 8) << 24 | 0x450000;
  w[size_t(e + 5)] = uint8_t(r.form[0]) | uint32_t(uint8_t(r.form[1])) << 8;
  b.f_end = b.g_end = e + 16;
  b.ts = e + 6;
  b.g = 14;
}

void sdds_header(Block& b) {
  const PKTSTRUCT& r = b.r;
  const int e = b.e, v = b.v;
  const uint32_t rr = v <= 4 ? 0x80 : v <= 8 ? 0x81 : v <= 16 ? 0x82 : 0;
  const uint32_t vv = uint32_t(v) | (b.complex ? 0x80u : 0u);
  b.w[size_t(e)] = rr | vv << 8 | uint32_t(r.imux) << 16;
  b.w[size_t(e + 13)] = uint32_t(r.chan) << 16;
  b.f_end = b.g_end = e + 14;
  b.ts = e + 1;
  b.g = 54;
  b.fmt = b.sw && v > 15 ? 1 : 0;
}

void vita_header(Block& b) {
  const PKTSTRUCT& r = b.r;
  auto& w = b.w;
  const int e = b.e;
  uint32_t flags = uint32_t(r.imux) << 16 | 0x600000;
  int k = e + 1;
  if (!(r.flgs & hw::kPktNoStreamId)) {
    flags |= 0x10000000;
    w[size_t(k++)] = uint32_t(r.chan);
  }
  if (!(r.flgs & hw::kPktNoClassId)) {
    flags |= 0x08000000;
    const uint32_t klass = b.mode.class_byte + (b.complex ? 0x10u : 0u);
    w[size_t(k++)] = r.oui;
    w[size_t(k++)] = klass << 8 | uint32_t((b.v - 1) & 0x3F) | (r.flgs & hw::kPktNoStreamId ? uint32_t(r.chan) : 0u) << 16;
  }
  b.ts = k;
  const uint64_t ps = uint64_t(r.tcfrac) * 250 + uint64_t(b.a) * uint64_t(r.imux);
  w[size_t(k++)] = uint32_t(r.tcsec);
  w[size_t(k++)] = uint32_t(ps >> 32);
  w[size_t(k++)] = uint32_t(ps);
  if (!(r.flgs & hw::kPktNoTrailer)) {
    b.trailer = true;
    flags |= 0x04000000;
    w[size_t(k++)] = 0;
  }
  b.f_end = k;
  w[size_t(e)] = flags | uint32_t(b.f_end - e + b.n);
  if (b.mode.packed_data) b.fmt = b.v == 16 ? 1 : b.v == 32 ? 2 : b.v == 12 ? 4 : 0;
  b.g = r.flgs & hw::kPktNoStreamId ? 10 : 4;
  if (b.sw)
    for (int j = e; j < b.f_end; ++j) w[size_t(j)] = swap(w[size_t(j)]);
}

// The payload header of the packet type.
void payload_header(Block& b) {
  if (b.r.pkty == hw::kPktUdp) return;
  if (b.r.pkty == hw::kPktQor) qor_header(b);
  else if (b.r.pkty == hw::kPktSdds) sdds_header(b);
  else if (b.mode.vita) vita_header(b);
  else std::printf("Unsupported packet type=%d in PKT_cblock - using raw\n", b.r.pkty);
}

// The VITA-49 context packet template behind the payload header, its
// fields as the context word has them, and its own UDP frame template.
void context_template(Block& b) {
  if (!b.mode.vita) return;
  const PKTSTRUCT& r = b.r;
  auto& w = b.w;
  const uint32_t x = b.x;
  const int fw = b.f_end;
  w[size_t(fw)] = 0;
  b.ictx = fw + 1;
  int k = b.ictx;
  const bool ctx_class = !(x >> 23 & 1);
  w[size_t(k++)] = ctx_class ? 0x49600008 : 0x41600006;
  w[size_t(k++)] = uint32_t(r.chan);
  if (ctx_class) {
    w[size_t(k++)] = r.oui;
    w[size_t(k++)] = 0;
  }
  b.cif0 = k;
  uint32_t cif = 0;
  for (int bit = 2; bit < 20; ++bit)
    if (x >> bit & 1) cif |= 1u << (31 - bit);
  w[size_t(k++)] = cif;
  const int64_t fmtword =
      int64_t(uint32_t((b.v - 1) & 0x3F) * 65u | 0x80000000u | (b.complex ? 0x20000000u : 0u));
  const Field fields[] = {{2, r.bw},    {3, r.freq},  {4, r.freq},   {7, 0}, {8, r.gain},
                          {10, r.rate}, {13, r.temp}, {16, fmtword}, {17, 0}};
  int count = 0;
  for (const Field& fd : fields) {
    const int got = vctx_field(x, fd.k, &w[size_t(k)], fd.value);
    k += got;
    count += got;
  }
  w[size_t(b.ictx)] += uint32_t(count);
  b.last_field = k - 1;
  if (b.sw)
    for (int j = b.ictx; j <= b.last_field; ++j) w[size_t(j)] = swap(w[size_t(j)]);
  b.ctx_udp = k;
  b.g_end = PKT_ipeth(&r, w.data(), k, 4 * (b.last_field - b.ictx + 1 + 3), 0, kFrameUdp);
  const double dd = double(b.d) * double(1 << 24);
  if (x >> 22 & 1) b.step = int64_t(dd / 1e9);
  else if (x >> 21 & 1) b.step = int64_t(dd / 1e10);
  else if (x >> 20 & 1) b.step = int64_t(dd / 1e11);
}

// The program's start: the header words sent, then the payload.
void send_words(Block& b) {
  b.pr.at = b.g_end + 1;
  for (int k = 8; k < b.f_end - (b.trailer ? 1 : 0); ++k) b.pr.emit(kSendWord | uint32_t(k));
  b.pr.emit(kSendData | uint32_t(b.fmt) << 12 | uint32_t(b.n));
}

// The destination MAC's last byte and address's last octet stepped by v,
// the IPv4 header checksum with them.
void step_destination(Program& pr, int v, int check, bool sw) {
  pr.op(78, v, 2, kAdd, sw);
  pr.op(134, v, 2, kAdd, false);
  pr.ones_add(116, check, true);
}

// Several channels in one stream: the atom counter and the destination
// stepped per packet, the channel field wrapped after the last channel.
void channel_stepping(Block& b) {
  const PKTSTRUCT& r = b.r;
  if (r.ncps < 2) return;
  Program& pr = b.pr;
  const int e = b.e;
  if (r.ncpa >= 1 && r.ncps % r.ncpa != 0) std::printf("NIO NCHAN=%d must be multiple of NCPA=%d\n", r.ncps, r.ncpa);
  const int per_atom = r.ncpa >= 1 ? r.ncps / r.ncpa : r.ncps;
  if (r.ncpa >= 2) {
    pr.op(e * 8 + 8, 1, 8, kAdd, b.sw);
    pr.op(16, 1, 2, kAdd, false);
    pr.op(16, 256 - r.ncpa, 2, kCompare, false);
    const int atom_jump = pr.jump();
    pr.op(16, 256 - r.ncpa, 2, kAdd, false);
    pr.op(e * 8 + 8, -r.ncpa, 8, kAdd, b.sw);
    step_destination(pr, r.nfps, 0xFFFF - r.nfps, b.sw);
    pr.patch(atom_jump);
  } else {
    step_destination(pr, r.nfps, 0xFFFF - r.nfps, b.sw);
  }
  pr.emit(0);
  // The channel field. Only a header built byte-swapped (VITA-49 with
  // network order) holds it in network order: its 16-bit half then sits in
  // the other half of its word and steps big-endian. The QOR and SDDS
  // headers are built as they are sent, so their field steps where it was
  // built.
  const bool chan_sw = b.sw && b.mode.vita;
  const int chan_adr = (e * 8 + 2 * b.g) ^ (chan_sw ? 4 : 0);
  pr.op(chan_adr, r.nfps, 3, kAdd, chan_sw);
  pr.op(chan_adr, 4096 - r.ncps, 3, kCompare, chan_sw);
  b.chan_jump = pr.jump();
  pr.op(chan_adr, 4096 - r.ncps, 3, kAdd, chan_sw);
  step_destination(pr, 256 - per_atom, per_atom, b.sw);
}

// The VITA-49 header's packet count and picosecond time stamp, stepped
// per packet, with the second's rollover and the periodic context step.
void vita_updates(Block& b) {
  Program& pr = b.pr;
  const int ts = b.ts;
  pr.op(b.e * 8 + (b.sw ? 2 : 4), b.m, 1, kAdd, false);
  const int counter = (b.f_end + 1) * 8 - 2;
  if (b.c > 0) {
    pr.op(counter, 14, 1, kCompare, false);
    pr.op(ts * 8 + 8, b.c, 10, kAddIf, b.sw);
    pr.op(counter, 14, 1, kCompare, false);
    pr.op(counter, 13, 1, kAddIf, false);
    pr.op(counter, 1, 1, kAdd, false);
  }
  constexpr int64_t kRoll = 0x172B5AF000; // 2^40 - 10^12
  pr.op(ts * 8 + 8, b.d, 10, kAdd, b.sw);
  pr.op(ts * 8 + 8, kRoll, 10, kCompare, b.sw);
  pr.op(ts * 8 + 8, kRoll, 10, kAddIf, b.sw);
  if (b.x >> 1 & 1) pr.emit(kMark);
  pr.op(ts * 8, 1, 8, kAddIf, b.sw);
  if (b.step > 0) {
    pr.op(b.f_end * 8, b.step, 6, kAdd, false);
    pr.emit(kMark);
  }
}

// The per-packet header updates of the packet type.
void header_updates(Block& b) {
  const PKTSTRUCT& r = b.r;
  Program& pr = b.pr;
  if (r.pkty == hw::kPktQor) {
    pr.op(24, b.s, 8, kAdd, false);
    pr.op(b.e * 8 + 8, b.m, 8, kAdd, b.sw);
    if (r.flgs & 0x20) pr.op((b.ts + 1) * 8, -int64_t(b.s), 8, kAdd, b.sw);
  } else if (r.pkty == hw::kPktSdds) {
    pr.op(b.e * 8 + 4, b.m, 4, kAdd, b.sw);
  } else if (b.mode.vita) {
    vita_updates(b);
  }
}

// The end of the data program (the trailer sent last), and the control
// words in front of the templates.
void program_end(Block& b) {
  Program& pr = b.pr;
  if (b.chan_jump >= 0) pr.patch(b.chan_jump);
  pr.emit(0x30200000);
  pr.emit(0x00200000);
  if (b.trailer) pr.emit(kSendWord | uint32_t(b.f_end - 1));
  pr.emit(kEnd);
  pr.emit(0);
  auto& w = b.w;
  w[0] = uint32_t(b.g_end + 1) << 16 | 1;
  w[1] = 0x10020000u | uint32_t(b.g_end);
  for (int k = 2; k < 8; ++k) w[size_t(k)] = 0;
  w[size_t(b.g_end)] = 0x10010000;
}

// The context program of a VITA-49 stream with a context word: the
// context frame, header and the data header's time stamp sent, then the
// fields, and the context packet count stepped.
void context_program(Block& b) {
  if (b.x > 0 && b.mode.vita) {
    Program& pr = b.pr;
    b.w[0] |= uint32_t(pr.at) << 24 | (b.x & 1) << 5;
    pr.emit(0x30000000);
    pr.emit(kMark);
    for (int k = b.ctx_udp; k < b.g_end; ++k) pr.emit(kSendWord | uint32_t(k));
    for (int k = b.ictx; k < b.cif0; ++k) pr.emit(kSendWord | uint32_t(k));
    for (int k = b.ts; k < b.ts + 3; ++k) pr.emit(kSendWord | uint32_t(k));
    for (int k = b.cif0; k <= b.last_field; ++k) pr.emit(kSendWord | uint32_t(k));
    pr.op(b.ictx * 8 + (b.sw ? 2 : 4), 1, 1, kAdd, false);
    pr.emit(kEnd);
    pr.emit(0);
  }
  if (b.r.flgs & 0x10) b.w[0] |= 0x40;
}

// The block's checks; a block that fits is copied out and its positions
// left in the handle. The program end, or -1.
int finish(Block& b, uint32_t* words) {
  const int end = b.pr.at;
  if (end - b.g_end > b.n) std::printf("Too many seq steps=%d to complete in data cycles=%d.\n", end - b.g_end, b.n);
  if (end > kCBlockWords) {
    std::printf("Too many seq slots=%d to complete in blockram buffer=%d.\n", end, kCBlockWords);
    return -1;
  }
  if (b.pr.bad) return -1;
  QUBSTRUCT* p = b.p;
  p->qsfpcb = uint64_t(b.a);
  p->vctxi = uint16_t(b.ictx);
  p->vctxh = uint16_t(b.ts);
  for (int k = 0; k < end; ++k) words[k] = b.w[size_t(k)];
  for (int k = end; k < kCBlockWords; ++k) words[k] = 0;
  return end;
}

} // namespace

extern "C" {

int PKT_getBPS(int ch) {
  switch (ch) {
  case 'A':
  case 'D':
  case 'X': return 8;
  case 'F':
  case 'L': return 4;
  case 'I': return 2;
  case 'J': return -12;
  case 'N': return -4;
  case 'P': return -1;
  default: return 1;
  }
}

int PKT_getSPA(int ch) {
  switch (ch) {
  case 'A': return 32;
  case 'C': return 2;
  case 'M': return 9;
  case 'Q': return 4;
  case 'T': return 16;
  case 'V': return 3;
  case 'X': return 10;
  default: return 1;
  }
}

int getnadr(int adr, int i, int nibs, int swapped) {
  if (!swapped || nibs <= 2) return adr + i;
  const int s = nibs > 8 ? 16 : nibs > 4 ? 8 : 4;
  return adr + s - 1 - (i ^ 1);
}

int PKT_nibadd(uint32_t* words, int index, int adr, int64_t value, int nibs, int kind, int swapped) {
  int top = 0;
  for (int i = 0; i < nibs; ++i) top = std::max(top, getnadr(adr, i, nibs, swapped));
  if (top > 255) std::printf("PKT_cblock error: adr=%d + nibs=%d > 256\n", adr, nibs);
  const uint32_t start = kind == kAddIf ? kStartIf : kStart;
  auto a = [&](int i) { return uint32_t(getnadr(adr, i, nibs, swapped)) & 0xFF; };
  auto d = [&](int i) { return uint32_t(nibble(value, i)) << 8; };
  auto put = [&](uint32_t word) {
    if (index >= 0 && index < kScratch) words[index] = word;
    ++index;
  };
  if (kind == kCompare) {
    put(start | a(0));
    for (int i = 1; i <= nibs; ++i) put(kAddLow | d(i - 1) | a(i));
    return index;
  }
  uint32_t first = start;
  int i = 1;
  for (; i < nibs; i += 2) {
    put(first | a(i - 1));
    first = 0;
    put(kAddLow | d(i - 1) | a(i));
    put(kAddHigh | d(i) | a(i - 1));
    put(kStore | a(i));
  }
  if (i == nibs) {
    put(first | a(i - 1));
    put(kAddLow | d(i - 1) | a(i - 1));
    put(kStore | a(i - 1));
  }
  return index;
}

int vctx_field(uint32_t x, int k, uint32_t* out, int64_t value) {
  if (k < 0 || k > 31 || !(x >> k & 1)) return 0;
  switch (k) {
  case 2:
  case 3:
  case 4:
  case 10:
    out[0] = uint32_t(uint64_t(value) >> 12);
    out[1] = uint32_t(uint64_t(value) << 20);
    return 2;
  case 7:
  case 8: out[0] = uint32_t(uint64_t(value) << 7); return 1;
  case 13: out[0] = uint32_t(uint64_t(value) << 6); return 1;
  case 16:
    out[0] = uint32_t(value);
    out[1] = 0;
    return 2;
  case 17: out[0] = uint32_t(value); return 1;
  default: return 0;
  }
}

int vctx_field_offset(uint32_t x, int k) {
  uint32_t scratch[2];
  int n = 0;
  for (int j = 2; j < k; ++j) n += vctx_field(x, j, scratch, 0);
  return n;
}

int PKT_cblock(QUBSTRUCT* p, const PKTSTRUCT* rec, uint32_t* words) {
  const PKTSTRUCT& r = *rec;
  if (p->verbose & QUBV_DETAIL)
    std::fprintf(stderr, "CBlock ty=%d size=%d myip=%08x mcip=%08x port=%d rate=%d freq=%d chan=%x flgs=%08x\n", r.pkty,
                 r.size, r.myip, r.mcip, r.port, int(r.rate), int(r.freq), unsigned(r.chan), r.flgs);
  Block b(p, r);
  if (!derive(b)) return -1;
  frame_template(b);
  payload_header(b);
  context_template(b);
  if (b.g_end > 255) {
    std::printf("Err: NIO packet header words=%d >256 word limit.\n", b.g_end);
    return -1;
  }
  send_words(b);
  channel_stepping(b);
  header_updates(b);
  program_end(b);
  context_program(b);
  return finish(b, words);
}

} // extern "C"
