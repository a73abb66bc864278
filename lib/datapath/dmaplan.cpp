// DMA set-up plan; see dmaplan.h.
#include "datapath/dmaplan.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "datapath/dmaaddr.h"
#include "datapath/upcalls.h"

namespace qor::dma {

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

// The staging plan of step "where does the card buffer go".
struct Staging {
  int64_t L = 0;     // words
  int64_t caddr = 0; // card word address before the member offset
  int o = 0, m = 1;
  bool memExt = false;
};

int planOne(const QUBSTRUCT& p, Scratch& s, const PlanRequest& req, const PlanOptions& opt,
            std::vector<ChannelPlan>& out, int depth);

// Staging size and address on series-5 cards. Returns false on refusal.
bool stagingS5(const QUBSTRUCT& p, int ch, int E, uint64_t bytes, const int32_t* b,
               const PlanOptions& opt, Staging& st) {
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
bool stagingS14(const QUBSTRUCT& p, int flags, bool six, int K, int32_t* b, const PlanOptions& opt,
                Staging& st) {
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
    if (master && p.ttab[1] && qor::dma::up::processor_modules.tuner_entry(&p, 1, port, &chip) == 1) v = chip;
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

int fail(ChannelPlan& cp, std::vector<ChannelPlan>& out, int status) {
  cp.status = status;
  out.push_back(cp);
  return status;
}

int planOne(const QUBSTRUCT& p, Scratch& s, const PlanRequest& req, const PlanOptions& opt,
            std::vector<ChannelPlan>& out, int depth) {
  const int ch = req.dmac;
  ChannelPlan cp;
  cp.dmac = ch;
  if (!validChannel(p, ch)) return fail(cp, out, -1);
  const int i = ch - 1;
  int32_t* b = s.dmac[i];
  const bool y5 = p.isY5 != 0, y4 = p.isY4 != 0;
  const int flags = req.flags;
  const uint64_t bytes = req.bytes;

  // The element size and the host buffer's alignment.
  const int T = (flags & kFlagTunerPlan) ? PT_TUNER : b[Type];
  const int A = y5 ? 64 : 4;
  const int E = (T == PT_MODULE && (flags & kFlagSixByte) && !y5) ? 6 : 4;
  const bool six = E == 6;
  if (bytes % uint64_t(A) != 0 || bytes % uint64_t(E) != 0) {
    std::printf("Count %ld must be %d byte aligned\n", long(bytes), bytes % uint64_t(A) ? A : E);
    return fail(cp, out, 0);
  }
  if (bytes == 0 || bytes / uint64_t(A) > uint64_t(kMaxI32)) {
    std::printf("Err: DMA host buffer of %ld bytes is out of range\n", long(bytes));
    return fail(cp, out, 0);
  }
  const int S = sampleBytes(ch, b[Bits]);
  if (S == 0) return fail(cp, out, -1);
  const int bits = b[Bits];

  // Which interleave member the channel is.
  const int port = b[Port];
  const uint32_t mcfg = uint32_t(b[Mcfg]);
  int n = 1, K = 1;
  if (flags & kFlagMember) {
    n = ++s.ilvmember;
    K = s.ilvcount;
  } else if ((T == PT_MODULE && port == 3) || six || (!y5 && T == PT_MODULE && (mcfg & (1u << hw::kCfgInterleaveShift)))) {
    K = 2;
    if (!y5 && std::popcount((mcfg >> hw::kCfgInterleaveShift) & 7u) >= 2) K = 4;
    s.ilvmember = 1;
    s.ilvcount = uint8_t(K);
  }

  // Where the staging buffer goes, and its size.
  Staging st;
  int dirw = req.dir;
  if (y5) {
    if (!stagingS5(p, ch, E, bytes, b, opt, st)) return fail(cp, out, -1);
    st.o = flags & kFlagTest;
    if (opt.dio >= 1) dirw *= 2;
    if (p.nio > 0 && T != PT_STREAM) {
      b[Flags] = int32_t(uint32_t(b[Flags]) | hw::kFlagsNetwork);
      if (dirw > 0) dirw = 3;
    }
    if (opt.nodma == 4 && dirw > 0) dirw = 4;
  } else if (!stagingS14(p, flags, six, K, b, opt, st)) {
    return fail(cp, out, -1);
  }
  int64_t L = st.L;
  int m = st.m < 1 ? 1 : st.m;

  // The host size in elements.
  const int64_t H = int64_t(bytes / uint64_t(E));
  if (!y5 && H < L) L = H;

  // The bus width divisor.
  const uint64_t ring = req.paddr + req.offset;
  int t = p.buswidth == 8 ? 2 : 1;
  if (req.paddr == 0 || m > 1) t = 1;
  if (y4 && t == 2 && p.busclock > 65 && opt.rxraw) {
    t = 1;
    if (p.verbose & QUBV_PROGRESS)
      std::fprintf(stderr, "Setting PCI write bus width=32b to workaround SHARC burst problem\n");
  }

  // The staging fit. A series-5 staging buffer is a power of two (its TCB
  // holds the size's logarithm), so the fit, which drops the size to a
  // divisor of the ring, runs there only for a card-memory test transfer
  // the caller asks for: the handle's TEST bit (the test-ramp port sets it)
  // would otherwise fit a 3 MiB ring's 0x80000 words down to 393216, a
  // size the TCB cannot take.
  const bool hasMaster = b[Master] > 0;
  int d = 4;
  if ((!y5 || (req.own & kFlagTest)) && !hasMaster && L / m > 0 && H % (L / m) != 0) {
    int64_t found = 0;
    for (int64_t c = L; c >= L / 2 && c / m > 0; c -= m) {
      if (H % (c / m) != 0) continue;
      if (c % (4 * t) == 0) d = 4;
      else if (c % (5 * t) == 0) d = 5;
      else if (c % (3 * t) == 0) d = 3;
      else continue;
      found = c;
      break;
    }
    if (!found) {
      std::printf("Could not find CSIZE for HSIZE=%d\n", int(H));
      return fail(cp, out, -1);
    }
    if (p.verbose & QUBV_PROGRESS)
      std::fprintf(stderr, "Dropped CSIZE=%d to %d/%d for HSIZE=%d\n", int(L), int(found), d, int(H));
    L = found;
  }
  if (L < m || L < 1) {
    std::printf("Could not find CSIZE for HSIZE=%d\n", int(H));
    return fail(cp, out, -1);
  }

  // The block.
  int64_t blk = L / d;
  if (req.block < 0) {
    auto seconds = [&](int64_t w) {
      if (b[Dec] == 0) return 0.0;
      if (b[Rate] <= 0) return std::numeric_limits<double>::infinity();
      return double(w) * 4.0 / S * b[Dec] / b[Rate];
    };
    while (blk > 4095 && blk % 4 == 0 && seconds(blk) > 0.001) blk /= 2;
  } else if (req.block > 0 && blk >= req.block / 4) {
    for (int64_t c = std::max(1, req.block / 4); c <= blk; ++c)
      if (L % c == 0) { blk = c; break; }
  }
  if (opt.block >= 0) {
    blk = opt.block / 4;
    if (blk < 1) {
      std::printf("Err: BLOCK=%d must be at least 4 bytes\n", opt.block);
      return fail(cp, out, -1);
    }
  }
  int64_t caddr = st.caddr;
  if (T == PT_MODULE && hasMaster && validChannel(p, b[Master])) {
    const int32_t* mb = s.dmac[b[Master] - 1];
    L = mb[Csize];
    caddr = mb[Caddr];
    blk = mb[Block];
    if (L < m || blk < 1) {
      std::printf("Err: master DMA channel %d of channel %d is not set up\n", b[Master], ch);
      return fail(cp, out, -1);
    }
  }

  // The host geometry.
  const int64_t hsize = int64_t(bytes / uint64_t(A));
  const int64_t P = L * E / m;
  const int64_t iper = P > 0 ? int64_t(bytes / uint64_t(P)) : 0;
  if (!y5) {
    if (iper > 0x10000) {
      std::printf("Host buffer must be less than (64K*%d) bytes\n", int(P));
      return fail(cp, out, 0);
    }
    if (P <= 0 || bytes % uint64_t(P) != 0) {
      std::printf("Host buffer must be a multiple of %d bytes\n", int(L * E));
      return fail(cp, out, 0);
    }
    if (L % blk != 0) {
      std::printf("SHARC/PPC buffer must be a multiple of %d bytes\n", int(blk * E));
      return fail(cp, out, 0);
    }
  }

  // The interleave member's offset.
  int o = st.o;
  int xinc = m;
  if (K > 1) {
    o = n == 1 ? 0 : n == 2 ? (K == 4 ? 2 : 1) : n == 3 ? (K == 4 ? 1 : 2) : n - 1;
    xinc = K;
  }

  // Everything the card is told must fit its 32-bit words.
  const int64_t cw = caddr + o;
  const int64_t cardLimit = y5 ? (int64_t(1) << 30) : (int64_t(1) << 31);
  if (caddr < 0 || cw + L > cardLimit) {
    std::printf("Err: staging buffer at %" PRIx64 " of %" PRId64 " words is outside card memory\n",
                uint64_t(caddr), L);
    return fail(cp, out, -1);
  }
  const uint64_t hunits = ring >> p.hshift;
  if (hunits > 0xFFFFFFFFull) {
    std::printf("Err: host ring at %" PRIx64 " is beyond the card's reach\n", ring);
    return fail(cp, out, -1);
  }

  // The channel block's words.
  const uint32_t baddr = blockAddress(p, ch);
  b[Caddr] = b[Cindex] = b[Cind] = int32_t(cw);
  b[Csize] = int32_t(L);
  b[Haddr] = b[Hindex] = b[Hind] = int32_t(uint32_t(hunits));
  b[Hsize] = int32_t(hsize);
  b[Block] = int32_t(blk);
  b[Stat] = b[ToDo] = b[Err] = b[Miss] = b[Ccycle] = b[Hcycle] = 0;
  b[Dir] = dirw;
  b[Hindp] = int32_t(baddr + Hindex);
  b[Multi] = m;
  b[Iper] = int32_t(iper);
  const uint32_t tcbp = tcbAddress(p, ch, b, req.dir);
  b[Tcbp] = b[Cindp] = int32_t(tcbp);
  if (b[Hsize] == 0) b[Hsize] = int32_t(E * L / A);

  // The host side of the ring.
  s.cbuf[i] = req.vaddr ? static_cast<char*>(req.vaddr) + req.offset : nullptr;

  // Interleave members first, then the Slave chain's index words.
  const bool virt = p.type == 13 || p.type == 14;
  if (!virt) {
    if (K > 1 && n < K && depth < QUB_MAXDMAC) {
      const int sl = b[Slave];
      if (!validChannel(p, sl) || sl == ch) {
        std::printf("Err: interleave member %d of DMA channel %d has no slave channel\n", n + 1, ch);
        return fail(cp, out, -1);
      }
      PlanRequest r = req;
      r.dmac = sl;
      r.flags = flags | kFlagMember;
      if (planOne(p, s, r, opt, out, depth + 1) != 1) return fail(cp, out, -1);
    }
    int sl = b[Slave];
    for (int hop = 0; hop < QUB_MAXDMAC && validChannel(p, sl) && sl != ch; ++hop) {
      if (y5) {
        s.dmac[sl - 1][Cindp] = b[Tcbp];
        s.linked.push_back(sl);
      } else b[Cindp] = s.dmac[sl - 1][Tcbp];
      sl = s.dmac[sl - 1][Slave];
    }
  }

  // The host index register.
  if (const uint32_t reg = indexRegister(p, ch)) b[Hindp] = int32_t(reg);
  b[Hind] = b[Haddr];

  // The control and bus-master words.
  int32_t cntrl = y4 ? hw::kCntrlSeries4 : six ? hw::kCntrlSixByte : hw::kCntrl;
  const bool out12 = dirw == 1 || dirw == 2;
  uint32_t mcsr = out12 ? hw::kBlockMcsrOut : hw::kBlockMcsrIn;
  if (p.busclock > 133) {
    mcsr = out12 ? hw::kBlockMcsrOutPcie : hw::kBlockMcsrIn;
    if (opt.pplm >= 0) mcsr |= uint32_t(opt.pplm & 3) << hw::kBlockMcsrPplmShift;
  }
  if (y5) {
    mcsr |= t == 2 ? hw::kBlockMcsrWide : hw::kBlockMcsrNarrow;
    if (ring >= (uint64_t(1) << 32)) mcsr |= hw::kBlockMcsrHigh;
  }
  if (y4) {
    if (req.dir > 0 && p.revision == 9) mcsr = hw::kBlockMcsrOutS4Rev9;
    if (t == 2) {
      cntrl = hw::kCntrlSeries4Wide;
      mcsr |= hw::kBlockMcsrWide;
    } else {
      mcsr |= hw::kBlockMcsrNarrow;
    }
    if (six) cntrl |= hw::kCntrlSixByteS4;
    if (b[Master] < 0 && b[Slave] != 0) cntrl |= hw::kCntrlMasterSlaveS4;
  }
  if (req.dir < 0) cntrl += hw::kCntrlInput;
  if (b[Haddr] == 0) mcsr &= ~hw::kBlockMcsrMaster;
  b[Cntrl] = cntrl;
  b[Mcsr] = int32_t(mcsr);

  // What the tuner kinds change.
  if (T == PT_TUNER && p.tkind == 1) {
    if (b[Block] == L / 4) b[Block] *= 2;
    // The IndI word of the master's application block.
    if (bits > 0)
      b[Cindp] = int32_t(at(p, kAppBlocks) + uint32_t(hw::kAppWords) * (uint32_t(b[Master]) - 1u) + uint32_t(IndI));
  } else if (T == PT_TUNER && p.tkind == 2 && (p.topts & 0x40u) && !y5) {
    b[Cindp] = int32_t(baddr + Cind);
  }

  // The transfer control block.
  int32_t* tc = s.tcb[i];
  if (y5) {
    const uint64_t sbytes = uint64_t(L) * uint64_t(E);
    const int lg = std::bit_width(sbytes) - 1;
    if (!std::has_single_bit(sbytes) || lg < hw::kTcbS5SizeBase || lg > hw::kTcbS5SizeBase + int(hw::kTcbS5SizeMask)) {
      std::printf("Cannot support non-power2 CSIZE=%d \n", int(L));
      return fail(cp, out, 0);
    }
    tc[hw::XAddr] = int32_t((uint32_t(cw) << 2) | uint32_t(lg - hw::kTcbS5SizeBase));
    tc[hw::XEnd] = -1;
    for (int k = hw::kTcbWordsS5; k < hw::kTcbWords; ++k) tc[k] = 0;
  } else {
    tc[XInd] = b[Cindex];
    tc[XInc] = xinc;
    tc[XCnt] = int32_t(L / xinc);
    tc[TChain] = 0;
    tc[YCnt] = hw::kTcbYCount;
    tc[YInc] = int32_t(-L);
    if (flags & kFlagTest) {
      tc[XInd] = b[Csize] + b[Cindex] + 32;
      b[Cindp] = int32_t(baddr + Cind);
      b[Cind] = 4 * b[Cindex] + 4 * b[Csize] + 128;
    }
    if ((!y4 && (ch == 7 || ch == 8)) || (y4 && st.memExt)) {
      if (i > 13) {
        std::printf("Err: DMA channel %d has no chained TCB slot\n", ch);
        return fail(cp, out, 0);
      }
      const uint32_t rec = at(p, kChainedTcb) + uint32_t(hw::kChainedTcbWords) * uint32_t(i);
      const uint32_t chain = (rec + uint32_t(hw::kChainedTcbWords - 1)) & hw::kChainedTcbMask;
      tc[TChain] = int32_t(chain);
      cp.chained = true;
      cp.chainAt = rec;
      cp.chainRec = {0, 0, tc[YInc], tc[YCnt], int32_t(chain), tc[XCnt], tc[XInc], tc[XInd]};
    }
  }

  // The transfer sizes.
  b[Cxfer] = b[Block];
  b[Cxfes] = b[Block] / m;
  b[Hxfer] = b[Hxfes] = b[Cxfes] * E / A;
  if (!y5 && req.dir < 0 && b[Haddr] != 0) {
    const int x = y4 ? ((mcsr & hw::kBlockMcsrWide) ? 16 : 8) : ((mcsr & hw::kBlockMcsrWide) ? 6 : 3);
    b[Hxfes] += x;
    b[Cxfes] += x * A / E;
  }
  if (y4 && six) b[Cxfes] = b[Hxfes];

  // The trace, and the TCB write the card needs.
  if (p.verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "DMA bytes=%08lx addr=%08lx chan=%d csize=%d block=%d\n", long(bytes),
                 long(ring), ch, b[Csize], b[Block]);

  cp.tcbBytes = (!y5 && b[Reg] == 0) ? 0 : tcbBytes(p, uint32_t(b[Tcbp]), req.dir);
  if (y5 && b[Dir] == 3 && T != PT_STREAM) {
    cp.nioTcb = p.nio <= 5;
    if (!(flags & kFlagPlanOnly)) b[Cind] = int32_t(hw::kTcbS5Net + 2u * uint32_t(i));
  }
  cp.status = 1;
  out.push_back(cp);
  return 1;
}

} // namespace

std::vector<ChannelPlan> planSetup(const QUBSTRUCT& p, Scratch& s, const PlanRequest& req,
                                   const PlanOptions& opt) {
  std::vector<ChannelPlan> out;
  planOne(p, s, req, opt, out, 0);
  return out;
}

} // namespace qor::dma
