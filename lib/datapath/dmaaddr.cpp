// Card addresses of the DMA machinery; see dmaaddr.h.
#include "datapath/dmaaddr.h"

#include <cstdio>

namespace qor::dma {

bool refuseBits(int ch, int64_t bits) {
  if (bitsInRange(bits)) return false;
  std::printf("Err: dmac=%d Bits=%lld is outside the sample widths of -%d to %d bits\n", ch,
              static_cast<long long>(bits), int(kMaxSampleBits), int(kMaxSampleBits));
  return true;
}

uint32_t blockAddress(const QUBSTRUCT& p, int ch) {
  if (ch < 1 || ch > maxChannel(p)) return 0;
  if (ch <= 48) return at(p, kBlocks) + 48u * uint32_t(ch - 1);
  return at(p, kBlocksHigh) + 48u * uint32_t(ch - 49);
}

int blockChannel(const QUBSTRUCT& p, uint32_t a) {
  const uint32_t lo = at(p, kBlocks);
  if (a >= lo && a < lo + 48u * 48u && (a - lo) % 48u == 0) return int((a - lo) / 48u) + 1;
  const uint32_t hi = at(p, kBlocksHigh);
  if (series5(p) && a >= hi && a < hi + 28u * 48u && (a - hi) % 48u == 0) return int((a - hi) / 48u) + 49;
  return 0;
}

uint32_t chainRegion(const QUBSTRUCT& p, int ch) {
  if (series5(p)) return at(p, kChainS5);
  return at(p, (ch & 1) ? kChainOdd : kChainEven);
}

uint32_t chainAddress(const QUBSTRUCT& p, int ch, int e) {
  if (e < 1 || e > kChainRegionWords / 4) return 0;
  return chainRegion(p, ch) + 4u * uint32_t(e - 1);
}

int tcbIndex(const QUBSTRUCT& p, int ch, const int32_t* block) {
  int c = ch;
  if (block && block[Type] == PT_TUNER && block[Master] > 0) c = block[Master];
  return (c >= 1 && c <= p.ntcb) ? c : 0;
}

namespace {
constexpr std::array<uint32_t, 11> kTcbS13 = {163704, 96, 104, 112, 120, 48, 56, 64, 72, 80, 88};
constexpr std::array<uint32_t, 15> kTcbS4 = {294776, 96, 104, 144, 152, 48, 56, 128,
                                             136, 144, 152, 64, 72, 80, 88};
constexpr std::array<uint32_t, 17> kTcbS5Low = {0, 20, 22, 24, 26, 28, 29, 30, 31,
                                                4, 6, 8, 10, 12, 13, 14, 15};
constexpr uint32_t kS5Tcb = 0x3F604000;
} // namespace

uint32_t tcbAddress(const QUBSTRUCT& p, int ch, const int32_t* block, int dir) {
  const int k = tcbIndex(p, ch, block);
  if (!series5(p)) {
    if (p.isY4) return size_t(k) < kTcbS4.size() ? kTcbS4[size_t(k)] : kTcbS4[0];
    return size_t(k) < kTcbS13.size() ? kTcbS13[size_t(k)] : kTcbS13[0];
  }
  const int type = block ? block[Type] : 0;
  const int m = (type == PT_STREAM) ? ch - 69 : ch - p.ntcb - 1;
  const bool input = dir < 0;
  if (input && ch >= 9 && ch <= 12) {
    if (type == PT_TUNER) return 0;
    return ch <= 10 ? kS5Tcb + uint32_t(ch - 9) : kS5Tcb + uint32_t(ch + 21);
  }
  if (m < 0) return 0x3F6043C0u + (size_t(k) < kTcbS5Low.size() ? kTcbS5Low[size_t(k)] : 0u);
  if (input && type == PT_STREAM && p.nio > 0) return 0x3F6043F0u + 2u * uint32_t(m);
  if (input) return kS5Tcb + uint32_t(m);
  return 0x3F604380u + 2u * uint32_t(m);
}

int tcbBytes(const QUBSTRUCT& p, uint32_t tcbp, int dir) {
  if (tcbp == 0) return 0;
  if (!series5(p)) return 24;
  if ((tcbp >= 0x3F6043C0u && tcbp <= 0x3F6043DBu) || tcbp >= 0x3F6043F0u) return 8;
  if (dir > 0 && tcbp >= 0x3F604380u) return 8;
  return 4;
}

bool usesIndexRegister(const QUBSTRUCT& p) {
  return p.drvver > 337 && p.type != 2 && p.type != 11 && p.type != 12;
}

uint32_t indexRegister(const QUBSTRUCT& p, int ch) {
  if (!usesIndexRegister(p) || ch < 1) return 0;
  if (series5(p)) return uint32_t(ch) + kS5IndexBase;
  if (ch - 1 >= 32) return 0;
  return uint32_t(ch - 1) + indexThreshold(p);
}

} // namespace qor::dma

using namespace qor::dma;

extern "C" int dmastkloc(QUBSTRUCT* p, int dmac) {
  if (!p || dmac < 1) return -1;
  if (dmac > maxChannel(*p)) {
    std::printf("DMA channel %d out of range [1-%d]\n", dmac, maxChannel(*p));
    return -1;
  }
  return int(blockAddress(*p, dmac));
}

extern "C" int qub_cbufsz(QUBSTRUCT* p, int dmac) {
  if (!p) return -1;
  if (dmac > 0) {
    if (dmac > maxChannel(*p)) return -1;
    return p->dmac[dmac - 1][Csize] * 4;
  }
  switch (p->ptype) {
  case PT_TUNER:
    if (p->type == 2 || p->type == 3) return 0x4000;
    switch (p->ntuners / 4) {
    case 1: return 0x10000;
    case 2: return 0x8000;
    default: return 0x4000;
    }
  case PT_EXTERNAL: return 0x8000;
  case PT_MODULE: return ((p->flags & 0x10000u) && !p->isY5) ? 0x18000 : 0x8000;
  default: return 0x4000;
  }
}
