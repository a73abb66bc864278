// Card addresses of the DMA machinery; see dmaaddr.h.
#include "datapath/dmaaddr.h"

#include <cstdio>

namespace qor::datapath {

bool refuseBits(int ch, int64_t bits) {
  if (bitsInRange(bits)) return false;
  std::printf("Err: dmac=%d Bits=%lld is outside the sample widths of -%d to %d bits\n", ch,
              static_cast<long long>(bits), int(kMaxSampleBits), int(kMaxSampleBits));
  return true;
}

int sampleBytes(int ch, int32_t bits) {
  if (refuseBits(ch, bits)) return 0;
  // A negative width is complex and already counts both parts, so dividing by 4 gives twice the
  // bytes of one part: -16 gives 4 bytes, 16 gives 2. Widths below a byte, and 0, would divide to
  // 0 and are raised to 1.
  const int bytes = bits < 0 ? -bits / 4 : bits / 8;
  return bytes < 1 ? 1 : bytes;
}

uint32_t chainRegion(const QUBSTRUCT& p, int ch) {
  if (series5(p)) return at(p, kChainS5);
  return at(p, (ch & 1) ? kChainOdd : kChainEven);
}

uint32_t chainAddress(const QUBSTRUCT& p, int ch, int e) {
  // Entries count from 1, so entry 1 sits at the start of the region. Address 0 means no such
  // entry, and qub_dmachain relies on that to refuse a number out of range.
  if (e < 1 || e > kChainRegionWords / hw::kChainEntryWords) return 0;
  return chainRegion(p, ch) + uint32_t(hw::kChainEntryWords) * uint32_t(e - 1);
}

int tcbIndex(const QUBSTRUCT& p, int ch, const int32_t* block) {
  int c = ch;
  // A tuner with a master shares the master's TCB slot instead of having one of its own.
  if (block && block[Type] == PT_TUNER && block[Master] > 0) c = block[Master];
  return (c >= 1 && c <= p.ntcb) ? c : 0;
}

namespace {
constexpr const auto& kTcbS13 = hw::kTcbSeries13;
constexpr const auto& kTcbS4 = hw::kTcbSeries4;
constexpr const auto& kTcbS5Low = hw::kTcbS5LowTable;
constexpr uint32_t kS5Tcb = hw::kTcbS5In;
} // namespace

uint32_t tcbAddress(const QUBSTRUCT& p, int ch, const int32_t* block, int dir) {
  const int k = tcbIndex(p, ch, block);
  if (!series5(p)) {
    if (p.isY4) return size_t(k) < kTcbS4.size() ? kTcbS4[size_t(k)] : kTcbS4[0];
    return size_t(k) < kTcbS13.size() ? kTcbS13[size_t(k)] : kTcbS13[0];
  }
  const int type = block ? block[Type] : 0;
  // m counts from 0 within the channels above the low table: stream channel 69 gives 0, and so
  // does channel ntcb + 1 of another type. A negative m falls back to the low table.
  const int m = (type == PT_STREAM) ? ch - 69 : ch - p.ntcb - 1;
  const bool input = dir < 0;
  // Inputs 9 to 12 must be caught before the test of m. They map to offsets 0, 1, 32 and 33 from
  // kS5Tcb.
  if (input && ch >= 9 && ch <= 12) {
    if (type == PT_TUNER) return 0;
    return ch <= 10 ? kS5Tcb + uint32_t(ch - 9) : kS5Tcb + uint32_t(ch + 21);
  }
  if (m < 0) return hw::kTcbS5Low + (size_t(k) < kTcbS5Low.size() ? kTcbS5Low[size_t(k)] : 0u);
  if (input && type == PT_STREAM && p.nio > 0) return hw::kTcbS5Net + 2u * uint32_t(m);
  if (input) return kS5Tcb + uint32_t(m);
  return hw::kTcbS5Out + 2u * uint32_t(m);
}

int tcbBytes(const QUBSTRUCT& p, uint32_t tcbp, int dir) {
  if (tcbp == 0) return 0;
  if (!series5(p)) return hw::kTcbWords * 4;
  // The size follows from the address alone here, while the output range below also needs dir.
  // What remains is a single-word TCB of 4 bytes.
  if ((tcbp >= hw::kTcbS5Low && tcbp <= hw::kTcbS5LowLast) || tcbp >= hw::kTcbS5Net) return hw::kTcbWordsS5 * 4;
  if (dir > 0 && tcbp >= hw::kTcbS5Out) return hw::kTcbWordsS5 * 4;
  return 4;
}

bool usesIndexRegister(const QUBSTRUCT& p) { return p.drvver > 337 && p.type != 2 && p.type != 11 && p.type != 12; }

uint32_t indexRegister(const QUBSTRUCT& p, int ch) {
  if (!usesIndexRegister(p) || ch < 1) return 0;
  // Channel 1 gives the base plus 1, so a series-5 index register is strictly above kS5IndexBase,
  // as zeroIndexRegister tests it.
  if (series5(p)) return uint32_t(ch) + kS5IndexBase;
  if (ch - 1 >= hw::kIndexRegs) return 0;
  return uint32_t(ch - 1) + indexThreshold(p);
}

} // namespace qor::datapath

using namespace qor::datapath;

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
    // Integer division groups the counts: 4 to 7 tuners get 64 KB, 8 to 11 get 32 KB, and any
    // other count gets 16 KB.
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
