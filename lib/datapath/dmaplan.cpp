// DMA set-up plan; see dmaplan.h.
#include "datapath/dmaplan.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "datapath/dmaaddr.h"
#include "datapath/tunertab.h"
#include "hw/pktmodes.h"

namespace qor::datapath {

void Scratch::load(const QUBSTRUCT& p) {
  std::memcpy(dmac, p.dmac, sizeof dmac);
  std::memcpy(tcb, p.tcb, sizeof tcb);
  std::memcpy(cbuf, p.cbuf, sizeof cbuf);
  ilvmember = p.ilvmember;
  ilvcount = p.ilvcount;
  linked.clear();
}

void Scratch::commit(QUBSTRUCT& p, const std::vector<int>& channels) const {
  for (int ch : channels) {
    if (ch < 1 || ch > QUB_MAXDMAC) continue;
    const size_t i = size_t(ch - 1);
    std::memcpy(p.dmac[i], dmac[i], sizeof dmac[i]);
    std::memcpy(p.tcb[i], tcb[i], sizeof tcb[i]);
    p.cbuf[i] = cbuf[i];
    p.sindex[i] = 0;
    p.lastcycle[i] = 0;
  }
  for (int ch : linked)
    if (ch >= 1 && ch <= QUB_MAXDMAC) p.dmac[ch - 1][Cindp] = dmac[ch - 1][Cindp];
  p.ilvmember = ilvmember;
  p.ilvcount = ilvcount;
}

namespace {

constexpr int64_t kMaxI32 = std::numeric_limits<int32_t>::max();

bool validChannel(const QUBSTRUCT& p, int ch) { return ch >= 1 && ch <= maxChannel(p); }

// The staging plan: where the card buffer goes, and its size.
struct Staging {
  int64_t L = 0;     // words
  int64_t caddr = 0; // card word address before the member offset
  int o = 0, m = 1;
  bool memExt = false;
};

int planOne(const QUBSTRUCT& p, Scratch& s, const PlanRequest& req, const PlanOptions& opt,
            std::vector<ChannelPlan>& out, int depth);

// Staging size and address on series-5 cards. Returns false on refusal.
bool stagingS5(const QUBSTRUCT& p, int ch, int E, uint64_t bytes, const int32_t* b, const PlanOptions& opt,
               Staging& st) {
  const int i = ch - 1;
  if (opt.csize >= 0) {
    if (opt.csize < 1) {
      std::printf("Err: CSIZE=%d must be at least 1\n", opt.csize);
      return false;
    }
    st.L = int64_t(opt.csize) * 256;
  } else {
    st.L = (p.fgen || i < 16) ? 0x200000 : 0x40000;
    if (opt.skiponcard < 1) {
      while (uint64_t(E) * uint64_t(st.L) > bytes) {
        st.L /= 2;
        if (st.L <= 4097) break;
      }
    }
    if (b[Rate] < 1000000 && st.L > 0x4000) st.L = 0x4000;
  }
  int64_t ca;
  if (i <= 11) ca = int64_t(ch + 7) * 0x200000;
  else ca = p.fgen ? int64_t(ch + 19) * 0x200000 : int64_t(ch + 0xB3) * 0x40000;
  if (st.L > 0x200000)
    ca = (st.L <= 0x2000000 || i <= 7) ? opt.cbase + int64_t(i) * st.L : opt.cbase + int64_t(ch - 5) * st.L;
  ca -= ca % st.L;
  if (opt.coffs >= 0) ca = int64_t(opt.coffs) * 256;
  st.caddr = ca;
  return true;
}

// Staging size and address on series 1-4 cards, row by row.
bool stagingS14(const QUBSTRUCT& p, int flags, bool six, int K, int32_t* b, const PlanOptions& opt, Staging& st) {
  const int64_t base = p.cbase;
  const int T = (flags & kFlagTunerPlan) ? PT_TUNER : b[Type];
  const int port = b[Port];
  const bool even = (port & 1) == 0;
  const bool master = b[Master] > 0;
  const int bit0 = flags & kFlagTest;
  st.o = bit0;
  st.m = 1;
  if (bit0) {
    st.L = kStagingWords;
    st.caddr = int64_t(at(p, kStaging));
    b[Reg] = -1;
    st.o = 0;
  } else if (opt.csize >= 0) {
    if (opt.csize < 1) {
      std::printf("Err: CSIZE=%d must be at least 1\n", opt.csize);
      return false;
    }
    // The staging region is 0x4000 words in six-byte mode, else 0x8000:
    // a larger CSIZE would run past it.
    const int64_t region = six ? hw::kStageSixByteWords : hw::kStageMainWords;
    st.L = std::min<int64_t>(int64_t(opt.csize) * 256, region);
    const int64_t coffs = opt.coffs >= 0 ? int64_t(opt.coffs) * 256 : bit0;
    st.caddr = base + (six ? hw::kStageSixByte : hw::kStageMain) + std::min(coffs, region - st.L);
  } else if (opt.mem == 1) {
    st.L = hw::kStageMainWords;
    st.caddr = base + hw::kStageMain;
  } else if (opt.mem == 2) {
    st.L = six ? hw::kStageSixByteWords : hw::kStageExtWords;
    st.caddr = six ? base + hw::kStageSixByte : base + hw::kStageExt;
    st.memExt = true;
  } else if (T == PT_TUNER && (p.type == 2 || p.type == 3)) {
    st.L = 4096;
    st.caddr = base + int64_t(port) * 4096 + hw::kStageTunerS23;
  } else if (T == PT_TUNER && ((p.tkind == 2 && p.type != 4) || (p.type == 4 && (p.topts & 0x40u)))) {
    const int sh = p.type == 4 ? 13 : 11;
    if (master) {
      const int cpc = p.cpc > 0 ? p.cpc : 1;
      st.L = int64_t(4 / cpc) << sh;
      st.caddr = base + hw::kStageExt + (even ? hw::kStageExtEven : 0) + (int64_t((port - 1) / 2) << sh);
    } else {
      st.L = 8192;
      st.caddr = base + hw::kStageTuner + (even ? 8192 : 0);
    }
  } else if (T == PT_TUNER && p.tkind != 0) {
    const int q = p.ntuners / 4;
    st.L = q == 1 ? 0x4000 : q == 2 ? 8192 : 4096;
    int v = port;
    int32_t chip = 0;
    if (master && p.ttab[1] && qor::datapath::tuner_entry(&p, qor::datapath::kTabChip, port, &chip) == 1) v = chip;
    if (v == 5) st.caddr = base + hw::kStageMain;
    else if (v == 6) st.caddr = base + hw::kStageEven;
    else st.caddr = base + st.L * (v - 1) + hw::kStageTuner;
    if (master) {
      const int cpc = p.cpc > 0 ? p.cpc : 1;
      const int k = port - 1;
      st.m = cpc;
      if (q == 1) st.o = ((k & 2) && cpc == 2) ? 1 : (k & 3);
      else st.o = ((k & 4) && cpc == 2) ? 1 : ((k / 2) & 3);
    }
  } else if (T == PT_INTERNAL) {
    st.L = 4096;
    st.caddr = base + int64_t(port) * 4096 + hw::kStageInternal;
  } else if (T == PT_EXTERNAL) {
    st.L = 8192;
    st.caddr = base + int64_t(port) * 8192 + hw::kStageExternal;
  } else if (T == PT_TBANK) {
    st.L = 0x8000;
    st.caddr = base + hw::kStageExt + ((port != 3 && even) ? hw::kStageExtEven : 0);
  } else if (T == PT_CORE) {
    st.L = 8192;
    st.caddr = base + hw::kStageTuner + (even ? 8192 : 0);
  } else if (six) {
    const int64_t u = p.isY4 ? hw::kStageSixByte : hw::kStageMain;
    st.L = K == 4 ? hw::kStageSixByteWords : 8192;
    st.caddr = K == 4 ? base + u : base + u + int64_t(port - 1) * 8192;
  } else if (T == PT_MODULE && port == 3) {
    st.L = 0x4000;
    st.caddr = base + hw::kStageMain;
    st.o = 0;
  } else {
    st.L = 8192;
    st.caddr = base + (even ? hw::kStageEven : hw::kStageMain);
    st.o = 0;
  }
  return true;
}

// What a step answers when the plan goes on; any other value is the
// channel's status, its plan already recorded.
constexpr int kGoOn = std::numeric_limits<int>::min();

// One channel being planned: the call's values and what the steps work out
// from them, in the order the steps run.
struct PlanCtx {
  const QUBSTRUCT& p;
  Scratch& s;
  const PlanRequest& req;
  const PlanOptions& opt;
  std::vector<ChannelPlan>& out;
  int depth;
  ChannelPlan cp;
  // The channel, its block in the scratch copy, the card series, the
  // request's flags and ring bytes.
  int ch = 0, i = 0;
  int32_t* b = nullptr;
  bool y5 = false, y4 = false;
  int flags = 0;
  uint64_t bytes = 0;
  // Port type, host alignment, element bytes, sample bytes and bits.
  int T = 0, A = 4, E = 4;
  bool six = false;
  int S = 0, bits = 0;
  // Interleave: member n of K.
  int n = 1, K = 1;
  // Staging buffer; its size in words (L) and the host size in elements
  // (H); the staging multiplicity and the direction word.
  Staging st;
  int64_t L = 0, H = 0;
  int m = 1, dirw = 0;
  // The ring's bus address, the bus width divisor and the divisor of the
  // staging size that gives the block.
  uint64_t ring = 0;
  int t = 1, d = 4;
  // Block: whether a master channel's staging is shared, the block in
  // words, the card address.
  bool hasMaster = false;
  int64_t blk = 0, caddr = 0;
  // Host geometry: ring size in alignment units, bytes per staging pass,
  // passes per ring.
  int64_t hsize = 0, P = 0, iper = 0;
  // Member offset and step, the card word address, the ring in host units.
  int o = 0, xinc = 1;
  int64_t cw = 0;
  uint64_t hunits = 0;
  // The channel's block address and bus-master word.
  uint32_t baddr = 0;
  uint32_t mcsr = 0;

  PlanCtx(const QUBSTRUCT& p_, Scratch& s_, const PlanRequest& req_, const PlanOptions& opt_,
          std::vector<ChannelPlan>& out_, int depth_)
      : p(p_), s(s_), req(req_), opt(opt_), out(out_), depth(depth_) {}

  // The channel's plan with that status; the status.
  int fail(int status) {
    cp.status = status;
    out.push_back(cp);
    return status;
  }
};

// The element (six bytes on a six-byte module port before series 5, else
// four) and the host buffer's alignment and range.
int element_and_alignment(PlanCtx& c) {
  const int32_t* b = c.b;
  c.T = (c.flags & kFlagTunerPlan) ? PT_TUNER : b[Type];
  c.A = c.y5 ? 64 : 4;
  c.E = (c.T == PT_MODULE && (c.flags & kFlagSixByte) && !c.y5) ? 6 : 4;
  c.six = c.E == 6;
  const uint64_t bytes = c.bytes;
  if (bytes % uint64_t(c.A) != 0 || bytes % uint64_t(c.E) != 0) {
    std::printf("Count %ld must be %d byte aligned\n", long(bytes), bytes % uint64_t(c.A) ? c.A : c.E);
    return c.fail(0);
  }
  if (bytes == 0 || bytes / uint64_t(c.A) > uint64_t(kMaxI32)) {
    std::printf("Err: DMA host buffer of %ld bytes is out of range\n", long(bytes));
    return c.fail(0);
  }
  c.S = sampleBytes(c.ch, b[Bits]);
  if (c.S == 0) return c.fail(-1);
  c.bits = b[Bits];
  return kGoOn;
}

// Which member of an interleave the channel is, or the interleave a
// module port starts (a member counts on from its first).
void interleave_members(PlanCtx& c) {
  const int port = c.b[Port];
  const uint32_t mcfg = uint32_t(c.b[Mcfg]);
  Scratch& s = c.s;
  if (c.flags & kFlagMember) {
    c.n = ++s.ilvmember;
    c.K = s.ilvcount;
  } else if ((c.T == PT_MODULE && port == 3) || c.six ||
             (!c.y5 && c.T == PT_MODULE && (mcfg & (1u << hw::kCfgInterleaveShift)))) {
    c.K = 2;
    if (!c.y5 && std::popcount((mcfg >> hw::kCfgInterleaveShift) & 7u) >= 2) c.K = 4;
    s.ilvmember = 1;
    s.ilvcount = uint8_t(c.K);
  }
}

// Where the card's staging buffer goes and its size; on series 5 the
// direction word too.
int staging_plan(PlanCtx& c) {
  const QUBSTRUCT& p = c.p;
  c.dirw = c.req.dir;
  if (c.y5) {
    if (!stagingS5(p, c.ch, c.E, c.bytes, c.b, c.opt, c.st)) return c.fail(-1);
    c.st.o = c.flags & kFlagTest;
    if (c.opt.dio >= 1) c.dirw *= 2;
    if (p.nio > 0 && c.T != PT_STREAM) {
      c.b[Flags] = int32_t(uint32_t(c.b[Flags]) | hw::kFlagsNetwork);
      if (c.dirw > 0) c.dirw = 3;
    }
    if (c.opt.nodma == 4 && c.dirw > 0) c.dirw = 4;
  } else if (!stagingS14(p, c.flags, c.six, c.K, c.b, c.opt, c.st)) {
    return c.fail(-1);
  }
  c.L = c.st.L;
  c.m = c.st.m < 1 ? 1 : c.st.m;
  return kGoOn;
}

// The host size in elements (the staging buffer no larger before series 5)
// and the bus width divisor.
void host_size_and_bus_width(PlanCtx& c) {
  const QUBSTRUCT& p = c.p;
  c.H = int64_t(c.bytes / uint64_t(c.E));
  if (!c.y5 && c.H < c.L) c.L = c.H;
  c.ring = c.req.paddr + c.req.offset;
  c.t = p.buswidth == 8 ? 2 : 1;
  if (c.req.paddr == 0 || c.m > 1) c.t = 1;
  if (c.y4 && c.t == 2 && p.busclock > 65 && c.opt.rxraw) {
    c.t = 1;
    if (p.verbose & QUBV_PROGRESS)
      std::fprintf(stderr, "Setting PCI write bus width=32b to workaround SHARC burst problem\n");
  }
}

// The staging fit: on series 1-4 cards, or for a card-memory test transfer
// (the caller's flags or the handle's TEST bit), a staging size that does
// not divide the ring drops to one that does. On series 5 a size the fit
// makes that is no power of two is refused later with the TCB.
int fit_staging(PlanCtx& c) {
  const int m = c.m, t = c.t;
  const int64_t L = c.L, H = c.H;
  c.hasMaster = c.b[Master] > 0;
  if ((!c.y5 || (c.flags & kFlagTest)) && !c.hasMaster && L / m > 0 && H % (L / m) != 0) {
    int64_t found = 0;
    for (int64_t k = L; k >= L / 2 && k / m > 0; k -= m) {
      if (H % (k / m) != 0) continue;
      if (k % (4 * t) == 0) c.d = 4;
      else if (k % (5 * t) == 0) c.d = 5;
      else if (k % (3 * t) == 0) c.d = 3;
      else continue;
      found = k;
      break;
    }
    if (!found) {
      std::printf("Could not find CSIZE for HSIZE=%d\n", int(H));
      return c.fail(-1);
    }
    if (c.p.verbose & QUBV_PROGRESS)
      std::fprintf(stderr, "Dropped CSIZE=%d to %d/%d for HSIZE=%d\n", int(L), int(found), c.d, int(H));
    c.L = found;
  }
  if (c.L < m || c.L < 1) {
    std::printf("Could not find CSIZE for HSIZE=%d\n", int(H));
    return c.fail(-1);
  }
  return kGoOn;
}

// The block: about a millisecond of samples, the caller's, or BLOCK=.
int block_size(PlanCtx& c) {
  const int32_t* b = c.b;
  c.blk = c.L / c.d;
  const int block = c.req.block;
  if (block < 0) {
    // The time a block lasts at the card: its samples at the port's Rate
    // times the decimation the card applies (none on a port that moves its
    // own samples, where a decimation given is the host's).
    const double card_dec = hw::card_decimation(c.T, b[Dec]);
    auto seconds = [&](int64_t w) {
      if (b[Rate] <= 0) return std::numeric_limits<double>::infinity();
      return double(w) * 4.0 / c.S * card_dec / b[Rate];
    };
    while (c.blk > 4095 && c.blk % 4 == 0 && seconds(c.blk) > 0.001) c.blk /= 2;
  } else if (block > 0 && c.blk >= block / 4) {
    for (int64_t k = std::max(1, block / 4); k <= c.blk; ++k)
      if (c.L % k == 0) {
        c.blk = k;
        break;
      }
  }
  if (c.opt.block >= 0) {
    c.blk = c.opt.block / 4;
    if (c.blk < 1) {
      std::printf("Err: BLOCK=%d must be at least 4 bytes\n", c.opt.block);
      return c.fail(-1);
    }
  }
  return kGoOn;
}

// A module port with a master channel shares the master's staging buffer
// and block.
int follow_master(PlanCtx& c) {
  const int32_t* b = c.b;
  c.caddr = c.st.caddr;
  if (c.T == PT_MODULE && c.hasMaster && validChannel(c.p, b[Master])) {
    const int32_t* mb = c.s.dmac[b[Master] - 1];
    c.L = mb[Csize];
    c.caddr = mb[Caddr];
    c.blk = mb[Block];
    if (c.L < c.m || c.blk < 1) {
      std::printf("Err: master DMA channel %d of channel %d is not set up\n", b[Master], c.ch);
      return c.fail(-1);
    }
  }
  return kGoOn;
}

// The host ring in staging passes; before series 5 it must hold a whole
// number of them, and the staging buffer a whole number of blocks.
int host_geometry(PlanCtx& c) {
  const uint64_t bytes = c.bytes;
  const int64_t L = c.L, E = c.E;
  c.hsize = int64_t(bytes / uint64_t(c.A));
  c.P = L * E / c.m;
  c.iper = c.P > 0 ? int64_t(bytes / uint64_t(c.P)) : 0;
  if (!c.y5) {
    if (c.iper > 0x10000) {
      std::printf("Host buffer must be less than (64K*%d) bytes\n", int(c.P));
      return c.fail(0);
    }
    if (c.P <= 0 || bytes % uint64_t(c.P) != 0) {
      std::printf("Host buffer must be a multiple of %d bytes\n", int(L * E));
      return c.fail(0);
    }
    if (L % c.blk != 0) {
      std::printf("SHARC/PPC buffer must be a multiple of %d bytes\n", int(c.blk * E));
      return c.fail(0);
    }
  }
  return kGoOn;
}

// An interleave member's offset into the shared staging buffer and the
// step between its words.
void member_offset(PlanCtx& c) {
  const int n = c.n, K = c.K;
  c.o = c.st.o;
  c.xinc = c.m;
  if (K > 1) {
    c.o = n == 1 ? 0 : n == 2 ? (K == 4 ? 2 : 1) : n == 3 ? (K == 4 ? 1 : 2) : n - 1;
    c.xinc = K;
  }
}

// Everything the card is told must fit its 32-bit words.
int check_reach(PlanCtx& c) {
  c.cw = c.caddr + c.o;
  const int64_t cardLimit = c.y5 ? (int64_t(1) << 30) : (int64_t(1) << 31);
  if (c.caddr < 0 || c.cw + c.L > cardLimit) {
    std::printf("Err: staging buffer at %" PRIx64 " of %" PRId64 " words is outside card memory\n", uint64_t(c.caddr),
                c.L);
    return c.fail(-1);
  }
  c.hunits = c.ring >> c.p.hshift;
  if (c.hunits > 0xFFFFFFFFull) {
    std::printf("Err: host ring at %" PRIx64 " is beyond the card's reach\n", c.ring);
    return c.fail(-1);
  }
  return kGoOn;
}

// The channel block's staging, host and transfer words, and its host side.
void block_words(PlanCtx& c) {
  int32_t* b = c.b;
  const int64_t L = c.L;
  c.baddr = blockAddress(c.p, c.ch);
  b[Caddr] = b[Cindex] = b[Cind] = int32_t(c.cw);
  b[Csize] = int32_t(L);
  b[Haddr] = b[Hindex] = b[Hind] = int32_t(uint32_t(c.hunits));
  b[Hsize] = int32_t(c.hsize);
  b[Block] = int32_t(c.blk);
  b[Stat] = b[ToDo] = b[Err] = b[Miss] = b[Ccycle] = b[Hcycle] = 0;
  b[Dir] = c.dirw;
  b[Hindp] = int32_t(c.baddr + Hindex);
  b[Multi] = c.m;
  b[Iper] = int32_t(c.iper);
  const uint32_t tcbp = tcbAddress(c.p, c.ch, b, c.req.dir);
  b[Tcbp] = b[Cindp] = int32_t(tcbp);
  if (b[Hsize] == 0) b[Hsize] = int32_t(c.E * L / c.A);
  c.s.cbuf[c.i] = c.req.vaddr ? static_cast<char*>(c.req.vaddr) + c.req.offset : nullptr;
}

// The interleave's further members first (planned before this channel),
// then the index words of the Slave chain.
int members_and_chain(PlanCtx& c) {
  const QUBSTRUCT& p = c.p;
  Scratch& s = c.s;
  int32_t* b = c.b;
  const int ch = c.ch;
  const bool virt = p.type == 13 || p.type == 14;
  if (virt) return kGoOn;
  if (c.K > 1 && c.n < c.K && c.depth < QUB_MAXDMAC) {
    const int sl = b[Slave];
    if (!validChannel(p, sl) || sl == ch) {
      std::printf("Err: interleave member %d of DMA channel %d has no slave channel\n", c.n + 1, ch);
      return c.fail(-1);
    }
    PlanRequest r = c.req;
    r.dmac = sl;
    r.flags = c.flags | kFlagMember;
    if (planOne(p, s, r, c.opt, c.out, c.depth + 1) != 1) return c.fail(-1);
  }
  int sl = b[Slave];
  for (int hop = 0; hop < QUB_MAXDMAC && validChannel(p, sl) && sl != ch; ++hop) {
    if (c.y5) {
      s.dmac[sl - 1][Cindp] = b[Tcbp];
      s.linked.push_back(sl);
    } else b[Cindp] = s.dmac[sl - 1][Tcbp];
    sl = s.dmac[sl - 1][Slave];
  }
  return kGoOn;
}

// The host index register the card updates.
void index_register(PlanCtx& c) {
  int32_t* b = c.b;
  if (const uint32_t reg = indexRegister(c.p, c.ch)) b[Hindp] = int32_t(reg);
  b[Hind] = b[Haddr];
}

// The control and bus-master words.
void control_words(PlanCtx& c) {
  const QUBSTRUCT& p = c.p;
  int32_t* b = c.b;
  const bool y4 = c.y4, six = c.six;
  const int dir = c.req.dir;
  int32_t cntrl = y4 ? hw::kCntrlSeries4 : six ? hw::kCntrlSixByte : hw::kCntrl;
  const bool out12 = c.dirw == 1 || c.dirw == 2;
  uint32_t mcsr = out12 ? hw::kBlockMcsrOut : hw::kBlockMcsrIn;
  if (p.busclock > 133) {
    mcsr = out12 ? hw::kBlockMcsrOutPcie : hw::kBlockMcsrIn;
    if (c.opt.pplm >= 0) mcsr |= uint32_t(c.opt.pplm & 3) << hw::kBlockMcsrPplmShift;
  }
  if (c.y5) {
    mcsr |= c.t == 2 ? hw::kBlockMcsrWide : hw::kBlockMcsrNarrow;
    if (c.ring >= (uint64_t(1) << 32)) mcsr |= hw::kBlockMcsrHigh;
  }
  if (y4) {
    if (dir > 0 && p.revision == 9) mcsr = hw::kBlockMcsrOutS4Rev9;
    if (c.t == 2) {
      cntrl = hw::kCntrlSeries4Wide;
      mcsr |= hw::kBlockMcsrWide;
    } else {
      mcsr |= hw::kBlockMcsrNarrow;
    }
    if (six) cntrl |= hw::kCntrlSixByteS4;
    if (b[Master] < 0 && b[Slave] != 0) cntrl |= hw::kCntrlMasterSlaveS4;
  }
  if (dir < 0) cntrl += hw::kCntrlInput;
  if (b[Haddr] == 0) mcsr &= ~hw::kBlockMcsrMaster;
  b[Cntrl] = cntrl;
  b[Mcsr] = int32_t(mcsr);
  c.mcsr = mcsr;
}

// What the tuner kinds change: the block and the index word the card reads.
void tuner_kinds(PlanCtx& c) {
  const QUBSTRUCT& p = c.p;
  int32_t* b = c.b;
  if (c.T == PT_TUNER && p.tkind == 1) {
    if (b[Block] == c.L / 4) b[Block] *= 2;
    // The IndI word of the master's application block.
    if (c.bits > 0)
      b[Cindp] = int32_t(at(p, kAppBlocks) + uint32_t(hw::kAppWords) * (uint32_t(b[Master]) - 1u) + uint32_t(IndI));
  } else if (c.T == PT_TUNER && p.tkind == 2 && (p.topts & 0x40u) && !c.y5) {
    b[Cindp] = int32_t(c.baddr + Cind);
  }
}

// The transfer control block, and a chained TCB record where the channel
// needs one.
int transfer_control_block(PlanCtx& c) {
  const QUBSTRUCT& p = c.p;
  int32_t* b = c.b;
  const int64_t L = c.L;
  const int i = c.i;
  int32_t* tc = c.s.tcb[i];
  if (c.y5) {
    const uint64_t sbytes = uint64_t(L) * uint64_t(c.E);
    const int lg = std::bit_width(sbytes) - 1;
    if (!std::has_single_bit(sbytes)) {
      std::printf("Cannot support non-power2 CSIZE=%d \n", int(L));
      return c.fail(0);
    }
    // The size field holds log2 of the staging bytes less 12 in 4 bits: a
    // size outside 4 KiB to 128 MiB would wrap into another size.
    const int lo = hw::kTcbS5SizeBase, hi = hw::kTcbS5SizeBase + int(hw::kTcbS5SizeMask);
    if (lg < lo || lg > hi) {
      std::printf("Cannot support CSIZE=%d: the transfer block holds staging sizes of %llu to %llu bytes, not %llu\n",
                  int(L), 1ull << lo, 1ull << hi, static_cast<unsigned long long>(sbytes));
      return c.fail(0);
    }
    tc[hw::XAddr] = int32_t((uint32_t(c.cw) << 2) | uint32_t(lg - hw::kTcbS5SizeBase));
    tc[hw::XEnd] = -1;
    for (int k = hw::kTcbWordsS5; k < hw::kTcbWords; ++k) tc[k] = 0;
    return kGoOn;
  }
  tc[XInd] = b[Cindex];
  tc[XInc] = c.xinc;
  tc[XCnt] = int32_t(L / c.xinc);
  tc[TChain] = 0;
  tc[YCnt] = hw::kTcbYCount;
  tc[YInc] = int32_t(-L);
  if (c.flags & kFlagTest) {
    tc[XInd] = b[Csize] + b[Cindex] + 32;
    b[Cindp] = int32_t(c.baddr + Cind);
    b[Cind] = 4 * b[Cindex] + 4 * b[Csize] + 128;
  }
  if ((!c.y4 && (c.ch == 7 || c.ch == 8)) || (c.y4 && c.st.memExt)) {
    if (i > 13) {
      std::printf("Err: DMA channel %d has no chained TCB slot\n", c.ch);
      return c.fail(0);
    }
    const uint32_t rec = at(p, kChainedTcb) + uint32_t(hw::kChainedTcbWords) * uint32_t(i);
    const uint32_t chain = (rec + uint32_t(hw::kChainedTcbWords - 1)) & hw::kChainedTcbMask;
    tc[TChain] = int32_t(chain);
    c.cp.chained = true;
    c.cp.chainAt = rec;
    c.cp.chainRec = {0, 0, tc[YInc], tc[YCnt], int32_t(chain), tc[XCnt], tc[XInc], tc[XInd]};
  }
  return kGoOn;
}

// The card and host transfer sizes of a block. A block smaller than the
// host unit (64 bytes on series 5) is a transfer of no host units: the
// channel would never move its ring on, so it is refused.
int transfer_sizes(PlanCtx& c) {
  int32_t* b = c.b;
  const int A = c.A, E = c.E;
  b[Cxfer] = b[Block];
  b[Cxfes] = b[Block] / c.m;
  b[Hxfer] = b[Hxfes] = b[Cxfes] * E / A;
  if (b[Hxfer] < 1) {
    std::printf("Err: DMA block of %d bytes on channel %d is less than the host unit of %d bytes\n", b[Cxfes] * E,
                c.ch, A);
    return c.fail(0);
  }
  if (!c.y5 && c.req.dir < 0 && b[Haddr] != 0) {
    const bool wide = (c.mcsr & hw::kBlockMcsrWide) != 0;
    const int x = c.y4 ? (wide ? 16 : 8) : (wide ? 6 : 3);
    b[Hxfes] += x;
    b[Cxfes] += x * A / E;
  }
  if (c.y4 && c.six) b[Cxfes] = b[Hxfes];
  return kGoOn;
}

// The trace, the TCB write the card needs, and the plan recorded.
int finish(PlanCtx& c) {
  const QUBSTRUCT& p = c.p;
  int32_t* b = c.b;
  if (p.verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "DMA bytes=%08lx addr=%08lx chan=%d csize=%d block=%d\n", long(c.bytes), long(c.ring), c.ch,
                 b[Csize], b[Block]);
  c.cp.tcbBytes = (!c.y5 && b[Reg] == 0) ? 0 : tcbBytes(p, uint32_t(b[Tcbp]), c.req.dir);
  if (c.y5 && b[Dir] == 3 && c.T != PT_STREAM) {
    c.cp.nioTcb = p.nio <= hw::kPktVrt; // engine modes up to VRT
    if (!(c.flags & kFlagPlanOnly)) b[Cind] = int32_t(hw::kTcbS5Net + 2u * uint32_t(c.i));
  }
  c.cp.status = 1;
  c.out.push_back(c.cp);
  return 1;
}

// One channel's plan, recorded after those of its further interleave
// members; its status.
int planOne(const QUBSTRUCT& p, Scratch& s, const PlanRequest& req, const PlanOptions& opt,
            std::vector<ChannelPlan>& out, int depth) {
  PlanCtx c(p, s, req, opt, out, depth);
  c.ch = c.cp.dmac = req.dmac;
  if (!validChannel(p, c.ch)) return c.fail(-1);
  c.i = c.ch - 1;
  c.b = s.dmac[c.i];
  c.y5 = p.isY5 != 0, c.y4 = p.isY4 != 0;
  c.flags = req.flags;
  c.bytes = req.bytes;
  int r;
  if ((r = element_and_alignment(c)) != kGoOn) return r;
  interleave_members(c);
  if ((r = staging_plan(c)) != kGoOn) return r;
  host_size_and_bus_width(c);
  for (auto step : {fit_staging, block_size, follow_master, host_geometry})
    if ((r = step(c)) != kGoOn) return r;
  member_offset(c);
  if ((r = check_reach(c)) != kGoOn) return r;
  block_words(c);
  if ((r = members_and_chain(c)) != kGoOn) return r;
  index_register(c);
  control_words(c);
  tuner_kinds(c);
  if ((r = transfer_control_block(c)) != kGoOn) return r;
  if ((r = transfer_sizes(c)) != kGoOn) return r;
  return finish(c);
}

} // namespace

std::vector<ChannelPlan> planSetup(const QUBSTRUCT& p, Scratch& s, const PlanRequest& req, const PlanOptions& opt) {
  std::vector<ChannelPlan> out;
  planOne(p, s, req, opt, out, 0);
  return out;
}

} // namespace qor::datapath
