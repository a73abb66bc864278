/*
 * Lends out the card's staging words under the card lock, although DMA channel blocks can lie in
 * the same memory. On a series 5 handle the lease reads the card's queue, refuses a range that a
 * queued block needs, and notes the other set-up blocks it covers. Its destructor writes those
 * back before it unlocks, so a lease must end before its words are needed as channel blocks again.
 */
#include "device/stage.h"

#include <algorithm>
#include <cstdio>

#include "hw/commands.h"

namespace qor::device {
namespace {

int32_t cardRead(QUBSTRUCT* p, uint32_t a) { return qub_acmd(p, hw::kCmdRead, int32_t(a), 0, 0); }

using hw::kBlocks;
using hw::kBlocksHigh;
using hw::kBlockWords;
using hw::kDmaStack;
using hw::kStaging;
using hw::kStagingWords;

} // namespace

uint32_t blockAddress(const QUBSTRUCT& p, int ch) {
  if (ch < 1 || ch > maxChannel(p)) return 0;
  constexpr uint32_t w = kBlockWords;
  // Channels sit in two separate areas, each indexed from its own start: channel kChannels + 1 is
  // block 0 of the high area.
  if (ch <= hw::kChannels) return at(p, kBlocks) + w * uint32_t(ch - 1);
  return at(p, kBlocksHigh) + w * uint32_t(ch - hw::kChannels - 1);
}

int blockChannel(const QUBSTRUCT& p, uint32_t a) {
  constexpr uint32_t w = kBlockWords;
  constexpr uint32_t nlo = hw::kChannels, nhi = hw::kChannelsS5 - hw::kChannels;
  const uint32_t lo = at(p, kBlocks);
  // The inverse of blockAddress. The remainder test rejects an address inside a block, so only its
  // first word names a channel.
  if (a >= lo && a < lo + nlo * w && (a - lo) % w == 0) return int((a - lo) / w) + 1;
  const uint32_t hi = at(p, kBlocksHigh);
  if (series5(p) && a >= hi && a < hi + nhi * w && (a - hi) % w == 0) return int((a - hi) / w) + hw::kChannels + 1;
  return 0;
}

std::vector<int32_t> readQueue(QUBSTRUCT* p, uint32_t a, int n) {
  std::vector<int32_t> q(size_t(n), 0);
  for (int s = 0; s < n; ++s) {
    const int32_t w = cardRead(p, a + uint32_t(s));
    if (w == 0 || w == int32_t(ACMD_TIMEOUT)) break;
    q[size_t(s)] = w;
  }
  return q;
}

std::vector<int32_t> readDmaStack(QUBSTRUCT* p) {
  auto q = readQueue(p, at(*p, kDmaStack), dmaSlots(*p));
  // Zeros occur only behind the last entry read, so cutting at the first one leaves just the live
  // entries.
  q.erase(std::find(q.begin(), q.end(), 0), q.end());
  return q;
}

int queuedBlockIn(QUBSTRUCT* p, uint32_t a, uint32_t n) {
  for (int32_t e : readDmaStack(p)) {
    const uint32_t b = uint32_t(e);
    // Both ranges are half-open: a block that ends exactly at a, or starts at a + n, does not
    // overlap.
    if (b < a + n && a < b + kBlockWords) return blockChannel(*p, b);
  }
  return 0;
}

StagingLease::StagingLease(QUBSTRUCT* p, int words) : p_(p) {
  const uint32_t s = at(*p, kStaging);
  if (words < 1 || words > kStagingWords) {
    std::printf("Err: staging area request of %d words (at most %d)\n", words, kStagingWords);
    return;
  }
  // The lock stays held through a later refusal and is released only by the destructor, so a
  // refused lease should also go out of scope soon.
  locked_ = qub_lock(p_, 3) >= 0;
  if (!locked_) return;
  if (!series5(*p)) {
    addr_ = s;
    return;
  }
  if (const int ch = queuedBlockIn(p, s, uint32_t(words))) {
    std::printf("Err: card staging area at %08x is in use by DMA channel %d\n", s, ch);
    return;
  }
  for (int ch = hw::kChannels + 1; ch <= hw::kChannelsS5; ++ch) {
    const uint32_t b = blockAddress(*p, ch);
    // A nonzero Csize in the host copy marks a channel as set up; others have nothing to restore.
    if (b < s + uint32_t(words) && p->dmac[ch - 1][hw::Csize] != 0) covered_.push_back(ch);
  }
  addr_ = s;
}

StagingLease::~StagingLease() {
  // The host copy of each covered block back to the card, word by word.
  for (int ch : covered_) {
    const uint32_t b = blockAddress(*p_, ch);
    for (int k = 0; k < kBlockWords; ++k) qub_acmd(p_, hw::kCmdWrite, int32_t(b + uint32_t(k)), p_->dmac[ch - 1][k], -1);
  }
  // Unlocking comes last, so the next holder of the lock does not find staging data where channel
  // blocks belong.
  if (locked_) qub_lock(p_, 4);
}

} // namespace qor::device
