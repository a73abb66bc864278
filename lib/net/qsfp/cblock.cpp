// The stream control block of the QSFP network engine: control words, the
// stream's frame and payload header templates, the VITA-49 context packet
// template and the sequencer program that sends each packet and steps the
// header fields for the next one with nibble arithmetic.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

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

bool vita(int pkty) { return pkty >= 5 && pkty <= 9; }

// The fields of the context packet in their order, with the value of each.
struct Field {
  int k;
  int64_t value;
};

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
  const int bps = PKT_getBPS(r.form[1]);
  const int spa = PKT_getSPA(r.form[0]);
  const int bpe = bps < 0 ? -bps * spa : bps * spa * 8;
  if (bpe < 8 || r.rate <= 0 || r.size < 4) {
    std::printf("Err: NIO stream of %d bits per element at rate=%lld and size=%d cannot be paced.\n", bpe,
                (long long)r.rate, r.size);
    return -1;
  }
  const int v = spa > 1 ? bpe / spa : bpe;
  const bool complex = spa == 2;
  const int n = r.size / 4;
  const int s = r.size / (bpe / 8);
  const double pps = (1.0 / double(r.rate)) * 1e12 * s;
  const int64_t a = int64_t(pps + 0.001);
  int c = 0;
  if (std::fabs(pps - double(a)) <= 0.001) c = 0;
  else if (std::fabs(pps - double(a) - 0.333) < 0.001) c = 1;
  else if (std::fabs(pps - double(a) - 0.666) < 0.001) c = 2;
  else
    std::printf("Non integral picoseconds/packet of %f on dev=%d type=%d index=%d\n", pps, p->devno, p->ptype,
                p->pindex);
  const int m = r.ncpa >= 2 ? r.ncpa : r.nmux;
  const uint32_t x = r.nmux < 2 || r.imux < 1 ? p->vctx : 0;
  const int64_t d = a * r.nmux;
  const bool sw = (r.flgs & 0x40) != 0;
  const bool is_vita = vita(r.pkty);

  std::vector<uint32_t> w(kScratch, 0);
  int h = 0;
  if (r.pkty == 3) h = 64;
  else if (r.pkty == 4) h = 56;
  else if (is_vita) h = 32 - (r.flgs & 1 ? 4 : 0) - (r.flgs & 2 ? 4 : 0) - (r.flgs & 4 ? 8 : 0);
  const int e = r.myip != 0 ? PKT_ipeth(&r, w.data(), 8, r.size + h, 0, kFrameUdp) : 8;

  int f_end = e, g_end = e, hw = 0, g = 0, fmt = 0;
  bool trailer = false;
  switch (r.pkty) {
  case 2: break;
  case 3:
    w[size_t(e)] = 0x00676665;
    w[size_t(e + 1)] = uint32_t(r.imux);
    w[size_t(e + 2)] = uint32_t(s);
    w[size_t(e + 3)] = uint32_t(r.chan) << 16;
    w[size_t(e + 4)] = uint32_t(bpe / 8) << 24 | 0x450000;
    w[size_t(e + 5)] = uint8_t(r.form[0]) | uint32_t(uint8_t(r.form[1])) << 8;
    f_end = g_end = e + 16;
    hw = e + 6;
    g = 14;
    break;
  case 4: {
    const uint32_t rr = v <= 4 ? 0x80 : v <= 8 ? 0x81 : v <= 16 ? 0x82 : 0;
    const uint32_t vv = uint32_t(v) | (complex ? 0x80u : 0u);
    w[size_t(e)] = rr | vv << 8 | uint32_t(r.imux) << 16;
    w[size_t(e + 13)] = uint32_t(r.chan) << 16;
    f_end = g_end = e + 14;
    hw = e + 1;
    g = 54;
    fmt = sw && v > 15 ? 1 : 0;
    break;
  }
  case 5:
  case 6:
  case 7:
  case 8:
  case 9: {
    uint32_t flags = uint32_t(r.imux) << 16 | 0x600000;
    int k = e + 1;
    if (!(r.flgs & 2)) {
      flags |= 0x10000000;
      w[size_t(k++)] = uint32_t(r.chan);
    }
    if (!(r.flgs & 4)) {
      flags |= 0x08000000;
      const uint32_t klass = (r.pkty >= 7 ? 0xC0u : 0x80u) + (complex ? 0x10u : 0u);
      w[size_t(k++)] = r.oui;
      w[size_t(k++)] = klass << 8 | uint32_t((v - 1) & 0x3F) | (r.flgs & 2 ? uint32_t(r.chan) : 0u) << 16;
    }
    hw = k;
    const uint64_t ps = uint64_t(r.tcfrac) * 250 + uint64_t(a) * uint64_t(r.imux);
    w[size_t(k++)] = uint32_t(r.tcsec);
    w[size_t(k++)] = uint32_t(ps >> 32);
    w[size_t(k++)] = uint32_t(ps);
    if (!(r.flgs & 1)) {
      trailer = true;
      flags |= 0x04000000;
      w[size_t(k++)] = 0;
    }
    f_end = k;
    w[size_t(e)] = flags | uint32_t(f_end - e + n);
    if (r.pkty >= 7) fmt = v == 16 ? 1 : v == 32 ? 2 : v == 12 ? 4 : 0;
    g = r.flgs & 2 ? 10 : 4;
    if (sw)
      for (int j = e; j < f_end; ++j) w[size_t(j)] = swap(w[size_t(j)]);
    break;
  }
  default: std::printf("Unsupported packet type=%d in PKT_cblock - using raw\n", r.pkty); break;
  }

  int ictx = 0, cif0 = 0, last_field = 0, ctx_udp = 0;
  int64_t step = 0;
  if (is_vita) {
    const int fw = f_end;
    w[size_t(fw)] = 0;
    ictx = fw + 1;
    int k = ictx;
    const bool ctx_class = !(x >> 23 & 1);
    w[size_t(k++)] = ctx_class ? 0x49600008 : 0x41600006;
    w[size_t(k++)] = uint32_t(r.chan);
    if (ctx_class) {
      w[size_t(k++)] = r.oui;
      w[size_t(k++)] = 0;
    }
    cif0 = k;
    uint32_t cif = 0;
    for (int b = 2; b < 20; ++b)
      if (x >> b & 1) cif |= 1u << (31 - b);
    w[size_t(k++)] = cif;
    const int64_t fmtword = int64_t(uint32_t((v - 1) & 0x3F) * 65u | 0x80000000u | (complex ? 0x20000000u : 0u));
    const Field fields[] = {{2, r.bw},    {3, r.freq},  {4, r.freq},   {7, 0}, {8, r.gain},
                            {10, r.rate}, {13, r.temp}, {16, fmtword}, {17, 0}};
    int count = 0;
    for (const Field& fd : fields) {
      const int got = vctx_field(x, fd.k, &w[size_t(k)], fd.value);
      k += got;
      count += got;
    }
    w[size_t(ictx)] += uint32_t(count);
    last_field = k - 1;
    if (sw)
      for (int j = ictx; j <= last_field; ++j) w[size_t(j)] = swap(w[size_t(j)]);
    ctx_udp = k;
    g_end = PKT_ipeth(&r, w.data(), k, 4 * (last_field - ictx + 1 + 3), 0, kFrameUdp);
    const double dd = double(d) * double(1 << 24);
    if (x >> 22 & 1) step = int64_t(dd / 1e9);
    else if (x >> 21 & 1) step = int64_t(dd / 1e10);
    else if (x >> 20 & 1) step = int64_t(dd / 1e11);
  }
  if (g_end > 255) {
    std::printf("Err: NIO packet header words=%d >256 word limit.\n", g_end);
    return -1;
  }

  Program pr{w, g_end + 1};
  for (int k = 8; k < f_end - (trailer ? 1 : 0); ++k) pr.emit(kSendWord | uint32_t(k));
  pr.emit(kSendData | uint32_t(fmt) << 12 | uint32_t(n));

  int chan_jump = -1;
  if (r.ncps >= 2) {
    if (r.ncpa >= 1 && r.ncps % r.ncpa != 0) std::printf("NIO NCHAN=%d must be multiple of NCPA=%d\n", r.ncps, r.ncpa);
    const int per_atom = r.ncpa >= 1 ? r.ncps / r.ncpa : r.ncps;
    if (r.ncpa >= 2) {
      pr.op(e * 8 + 8, 1, 8, kAdd, sw);
      pr.op(16, 1, 2, kAdd, false);
      pr.op(16, 256 - r.ncpa, 2, kCompare, false);
      const int atom_jump = pr.jump();
      pr.op(16, 256 - r.ncpa, 2, kAdd, false);
      pr.op(e * 8 + 8, -r.ncpa, 8, kAdd, sw);
      pr.op(78, r.nfps, 2, kAdd, sw);
      pr.op(134, r.nfps, 2, kAdd, false);
      pr.ones_add(116, 0xFFFF - r.nfps, true);
      pr.patch(atom_jump);
    } else {
      pr.op(78, r.nfps, 2, kAdd, sw);
      pr.op(134, r.nfps, 2, kAdd, false);
      pr.ones_add(116, 0xFFFF - r.nfps, true);
    }
    pr.emit(0);
    // The channel field. Only a header built byte-swapped (VITA-49 with
    // 0x40) holds it in network order: its 16-bit half then sits in the
    // other half of its word and steps big-endian. The QOR and SDDS headers
    // are built as they are sent, so their field steps where it was built.
    const bool chan_sw = sw && is_vita;
    const int chan_adr = (e * 8 + 2 * g) ^ (chan_sw ? 4 : 0);
    pr.op(chan_adr, r.nfps, 3, kAdd, chan_sw);
    pr.op(chan_adr, 4096 - r.ncps, 3, kCompare, chan_sw);
    chan_jump = pr.jump();
    pr.op(chan_adr, 4096 - r.ncps, 3, kAdd, chan_sw);
    pr.op(78, 256 - per_atom, 2, kAdd, sw);
    pr.op(134, 256 - per_atom, 2, kAdd, false);
    pr.ones_add(116, per_atom, true);
  }

  if (r.pkty == 3) {
    pr.op(24, s, 8, kAdd, false);
    pr.op(e * 8 + 8, m, 8, kAdd, sw);
    if (r.flgs & 0x20) pr.op((hw + 1) * 8, -int64_t(s), 8, kAdd, sw);
  } else if (r.pkty == 4) {
    pr.op(e * 8 + 4, m, 4, kAdd, sw);
  } else if (is_vita) {
    pr.op(e * 8 + (sw ? 2 : 4), m, 1, kAdd, false);
    const int counter = (f_end + 1) * 8 - 2;
    if (c > 0) {
      pr.op(counter, 14, 1, kCompare, false);
      pr.op(hw * 8 + 8, c, 10, kAddIf, sw);
      pr.op(counter, 14, 1, kCompare, false);
      pr.op(counter, 13, 1, kAddIf, false);
      pr.op(counter, 1, 1, kAdd, false);
    }
    constexpr int64_t kRoll = 0x172B5AF000; // 2^40 - 10^12
    pr.op(hw * 8 + 8, d, 10, kAdd, sw);
    pr.op(hw * 8 + 8, kRoll, 10, kCompare, sw);
    pr.op(hw * 8 + 8, kRoll, 10, kAddIf, sw);
    if (x >> 1 & 1) pr.emit(kMark);
    pr.op(hw * 8, 1, 8, kAddIf, sw);
    if (step > 0) {
      pr.op(f_end * 8, step, 6, kAdd, false);
      pr.emit(kMark);
    }
  }
  if (chan_jump >= 0) pr.patch(chan_jump);
  pr.emit(0x30200000);
  pr.emit(0x00200000);
  if (trailer) pr.emit(kSendWord | uint32_t(f_end - 1));
  pr.emit(kEnd);
  pr.emit(0);

  w[0] = uint32_t(g_end + 1) << 16 | 1;
  w[1] = 0x10020000u | uint32_t(g_end);
  for (int k = 2; k < 8; ++k) w[size_t(k)] = 0;
  w[size_t(g_end)] = 0x10010000;

  if (x > 0 && is_vita) {
    w[0] |= uint32_t(pr.at) << 24 | (x & 1) << 5;
    pr.emit(0x30000000);
    pr.emit(kMark);
    for (int k = ctx_udp; k < g_end; ++k) pr.emit(kSendWord | uint32_t(k));
    for (int k = ictx; k < cif0; ++k) pr.emit(kSendWord | uint32_t(k));
    for (int k = hw; k < hw + 3; ++k) pr.emit(kSendWord | uint32_t(k));
    for (int k = cif0; k <= last_field; ++k) pr.emit(kSendWord | uint32_t(k));
    pr.op(ictx * 8 + (sw ? 2 : 4), 1, 1, kAdd, false);
    pr.emit(kEnd);
    pr.emit(0);
  }
  if (r.flgs & 0x10) w[0] |= 0x40;

  const int end = pr.at;
  if (end - g_end > n) std::printf("Too many seq steps=%d to complete in data cycles=%d.\n", end - g_end, n);
  if (end > kCBlockWords) {
    std::printf("Too many seq slots=%d to complete in blockram buffer=%d.\n", end, kCBlockWords);
    return -1;
  }
  if (pr.bad) return -1;
  p->qsfpcb = uint64_t(a);
  p->vctxi = uint16_t(ictx);
  p->vctxh = uint16_t(hw);
  for (int k = 0; k < end; ++k) words[k] = w[size_t(k)];
  for (int k = end; k < kCBlockWords; ++k) words[k] = 0;
  return end;
}

} // extern "C"
