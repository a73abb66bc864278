// DMA dump text; see dmadump.h.
#include "datapath/dmadump.h"

#include <cstdarg>
#include <cstdio>

#include "datapath/dmaaddr.h"

namespace qor::datapath {

namespace {

// Renders the card's DMA state as text. formatDump picks a helper by the sign and range of dmac,
// and the helpers fetch words through the CardReader and append lines to the caller's string.
// Start addresses come from the handle; queue entries, TCB pointers and chain links read there
// lead to further reads, so the output follows what the card holds at that moment.
void add(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void add(std::string& out, const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // vsnprintf returns the full length wanted, not the length stored, so a 300-character line is
  // cut to the 255 that fit; an error (negative) adds nothing.
  if (n > 0) out.append(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
}

constexpr int32_t kDead = int32_t(ACMD_TIMEOUT);

// One line of four labelled words.
void words4(std::string& out, const char* const* labels, const int32_t* w) {
  for (int k = 0; k < 4; ++k) add(out, "%s %-6s %08x", k ? "  " : "", labels[k], uint32_t(w[k]));
  out += '\n';
}

// Maps a block address back to its 1-based channel, the two block areas being numbered one after
// the other. An address anywhere inside a block counts: lo + kBlockWords gives 2. 0 means no
// channel block.
int channelOf(const QUBSTRUCT& p, uint32_t a) {
  const uint32_t lo = at(p, kBlocks), hi = at(p, kBlocksHigh);
  constexpr uint32_t w = kBlockWords;
  if (a >= lo && a <= lo + hw::kChannels * w - 1) return int((a - lo) / w) + 1;
  if (a >= hi && a <= hi + 1535) return int((a - hi) / w) + hw::kChannels + 1;
  return 0;
}

bool inChainRegion(const QUBSTRUCT& p, uint32_t a) {
  // The odd and even regions are tested as one span, which relies on the even one lying above the
  // odd one.
  return (a >= at(p, kChainOdd) && a <= at(p, kChainEven) + kChainRegionWords - 1) ||
         (a >= at(p, kChainS5) && a <= at(p, kChainS5) + kChainRegionWords - 1);
}

void dumpQueues(const QUBSTRUCT& p, const CardReader& read, std::string& out) {
  const uint32_t q = at(p, kDmaStack);
  for (int s = 0; s < dmaSlots(p); ++s) {
    const int32_t a = read(q + uint32_t(s));
    // An empty slot ends the queue, and so does a timeout, which would otherwise be printed as an
    // entry and followed as an address.
    if (a == 0 || a == kDead) break;
    const int ch = channelOf(p, uint32_t(a));
    int32_t index = 0, miss = 0;
    if (ch) {
      const int32_t cindp = read(uint32_t(a) + Cindp);
      miss = read(uint32_t(a) + Miss);
      (void)read(uint32_t(a) + Appp);
      // Cindp holds the address of the index, not the index itself, hence the second read; zero or
      // a negative word is not followed and the index prints as 0.
      if (cindp > 0) index = read(uint32_t(cindp));
    }
    add(out, "DMA Stack=%08x  Chan=%02d  Index=%08x  at %08x  Miss=%d\n", uint32_t(a), ch, uint32_t(index),
        q + uint32_t(s), miss);
  }
  if (!p.isY4) return;
  const uint32_t aq = at(p, kAppStack);
  for (int s = 0; s < kAppSlots; ++s) {
    const int32_t e = read(aq + uint32_t(s));
    if (e == 0 || e == kDead) break;
    const uint32_t lo = at(p, kAppBlocks);
    int ch = 0;
    int32_t index = 0;
    if (uint32_t(e) >= lo && uint32_t(e) <= lo + kAppSlots * hw::kAppWords - 1) {
      ch = int((uint32_t(e) - lo) / hw::kAppWords) + 1;
      index = read(uint32_t(e) + IndI);
    }
    add(out, "APP Stack=%08x  Chan=%02d  Index=%08x  at %08x\n", uint32_t(e), ch, uint32_t(index), aq + uint32_t(s));
  }
}

void dumpChannel(const QUBSTRUCT& p, int dmac, const CardReader& read, std::string& out) {
  const uint32_t a = blockAddress(p, dmac);
  int32_t w[kBlockWords];
  for (int k = 0; k < kBlockWords; ++k) w[k] = read(a + uint32_t(k));
  add(out, "DMA Chan %02d Parameters (in Hex):\n", dmac);
  const uint32_t tcbp = uint32_t(w[Tcbp]);
  if (!p.isY5) {
    if (tcbp >= hw::kTcbFirst && tcbp <= hw::kTcbLast) {
      int32_t t[hw::kTcbWords];
      for (int k = 0; k < hw::kTcbWords; ++k) t[k] = read(tcbp + uint32_t(k));
      add(out, " X-ind  %08x   X-inc  %08x   X-cnt  %08x \n", uint32_t(t[XInd]), uint32_t(t[XInc]), uint32_t(t[XCnt]));
      add(out, " Chain  %08x   Y-cnt  %08x   Y-inc  %08x \n", uint32_t(t[TChain]), uint32_t(t[YCnt]),
          uint32_t(t[YInc]));
    } else if (tcbp != 0) {
      out += " *** INVALID ***\n";
    }
  } else if (tcbp != 0) {
    const uint32_t e = uint32_t(read(tcbp)), f = uint32_t(read(tcbp + 1));
    // The low four bits hold log2 of the staging bytes less 12: 9 gives 1 << 21 bytes, printed as
    // 0x80000 words. The other fields are divided by 4 for the same reason.
    const uint32_t size = 1u << ((e & 15) + 12);
    add(out, " X-addr %08x   X-Size %08x   X-ind  %08x   X-End  %08x\n", ((e & ~15u) & (63u - size)) / 4, size / 4,
        e / 4, f / 4);
  }
  for (int k = 0; k < kBlockWords; k += 4) words4(out, &kBlockLabels[size_t(k)], &w[k]);
  uint32_t c = uint32_t(w[Chain]);
  if (!inChainRegion(p, c)) return;
  add(out, "DMA Chain parameters at %08x\n", c);
  for (int hop = 0; hop < kChainRegionWords / hw::kChainEntryWords; ++hop) {
    int32_t e[hw::kChainEntryWords];
    for (int k = 0; k < hw::kChainEntryWords; ++k) e[k] = read(c + uint32_t(k));
    add(out, " Haddr  %08x   Hsize  %08x   ToDo   %08x   Chain  %08x\n", uint32_t(e[hw::ChHaddr]),
        uint32_t(e[hw::ChHsize]), uint32_t(e[hw::ChCount]), uint32_t(e[hw::ChNext]));
    const uint32_t next = uint32_t(e[hw::ChNext]);
    // Only a link to a higher address inside a chain region is followed, so a chain that loops
    // back is printed once and the walk ends.
    if (next <= c || !inChainRegion(p, next)) break;
    c = next;
  }
}

void dumpApp(const QUBSTRUCT& p, int k, const CardReader& read, std::string& out) {
  const uint32_t a = appAddress(p, k);
  int32_t w[hw::kAppWords];
  for (int j = 0; j < hw::kAppWords; ++j) w[j] = read(a + uint32_t(j));
  for (int j = 0; j < hw::kAppWords; j += 4) words4(out, &kAppLabels[size_t(j)], &w[j]);
}

} // namespace

int formatDump(const QUBSTRUCT& p, int dmac, const CardReader& read, std::string& out) {
  if (dmac == 0) dumpQueues(p, read, out);
  else if (dmac >= 1 && dmac <= maxChannel(p)) dumpChannel(p, dmac, read, out);
  else if (dmac >= -kAppSlots && dmac <= -1) {
    // Application blocks are asked for as negative numbers: -1 is index 0, -3 is index 2. A dmac
    // outside all ranges appends nothing and is returned unchanged.
    dumpApp(p, -dmac - 1, read, out);
    return -dmac;
  }
  return dmac;
}

} // namespace qor::datapath
