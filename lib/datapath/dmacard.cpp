// Channel blocks, TCBs, chains and queues in card memory: the word and block
// movers, the queue editor, the set-up and the dump. Host copy first, card
// second; live words are read from the card.
#include "datapath/dmacard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "datapath/dmadump.h"
#include "datapath/dmaflow.h"
#include "datapath/dmaplan.h"
#include "datapath/dmaqueue.h"
#include "hw/commands.h"
#include "hw/drvfunc.h"

namespace hw = qor::hw;

using namespace qor::datapath;

namespace {

bool goodHandle(QUBSTRUCT* p) { return p && p->magic == QUB_MAGIC; }

// Writes just the slots the edit names, in the edit's order. The caller's own copy of the queue is
// not changed; queueApply does that.
void writeEdit(QUBSTRUCT* p, uint32_t a, const QueueEdit& e) {
  for (const auto& w : e.writes) cardWrite(p, a + uint32_t(w.slot), w.value);
}

// Number of active channels (every queued channel; the card's own count word
// on series-5 cards) given to the driver.
void tellActive(QUBSTRUCT* p, int queued) {
  int32_t n = p->isY5 ? cardRead(p, at(*p, kActiveCount)) : queued;
  io_ctl(p, hw::kDrvHealthStore, 0, &n, 4);
}

// Application slot that Appp addresses on series 1-4 cards, -1 none, -2 bad.
int appSlot(const QUBSTRUCT& p, int32_t appp) {
  if (appp == 0 || !hasAppStack(p)) return -1;
  // The subtraction is done in signed 64 bits so that an address below the application blocks
  // gives a negative difference and does not wrap to a huge one. Slots count from 0 here, but the
  // message counts from 1.
  const int64_t k = (int64_t(uint32_t(appp)) - int64_t(at(p, kAppBlocks))) / hw::kAppWords;
  if (k < 0 || k >= kAppSlots) {
    std::printf("ERROR: Queued APP channel %d out of range\n", int(k + 1));
    return -2;
  }
  return int(k);
}

void zeroIndexRegister(QUBSTRUCT* p, int32_t hindp) {
  const uint32_t h = uint32_t(hindp);
  if (p->isY5) {
    if (h > kS5IndexBase) cardWrite(p, h, 0);
  } else if (usesIndexRegister(*p) && h >= indexThreshold(*p)) {
    // The register is reached through the driver, which takes a byte offset: the word address
    // times 4, cut to the register window. A Hindp below the threshold names no driver register
    // and is left alone.
    int32_t zero = 0;
    io_ctl(p, hw::kDrvRegWrite, int32_t((h * 4) & hw::kRegWindowMask), &zero, 4);
  }
}

// Card address of a host-copy word, 0 when the pointer is outside the copies.
uint32_t hostWordAddress(const QUBSTRUCT& p, const int32_t* w) {
  const int32_t* d = &p.dmac[0][0];
  const int32_t* a = &p.appb[0][0];
  if (w >= d && w < d + QUB_MAXDMAC * QUB_DMACWORDS) {
    const auto idx = w - d;
    // The distance from the start of dmac splits into channel and word: word QUB_DMACWORDS + 2 of
    // the array is word 2 of channel 2. A block address of 0 is passed on as 0, since adding the
    // word offset would make it look valid.
    const int ch = int(idx / QUB_DMACWORDS) + 1;
    const uint32_t ba = blockAddress(p, ch);
    return ba ? ba + uint32_t(idx % QUB_DMACWORDS) : 0;
  }
  if (w >= a && w < a + QUB_NAPPB * hw::kAppWords) return at(p, kAppBlocks) + uint32_t(w - a);
  return 0;
}

} // namespace

namespace qor::datapath {

// A channel the card holds in its queue for a ring this handle never set
// up is another handle's (of this process or another; a handle cancels its
// channels when it closes): its port, else 0.
int runningForAnother(QUBSTRUCT* p, int ch) {
  if (ch < 1 || ch > QUB_MAXDMAC || p->dmac[ch - 1][Haddr] != 0) return 0;
  const uint32_t ba = blockAddress(*p, ch);
  if (ba == 0) return 0;
  const std::vector<int32_t> queued = readDmaStack(p);
  if (std::find(queued.begin(), queued.end(), int32_t(ba)) == queued.end()) return 0;
  const int32_t port = cardRead(p, ba + uint32_t(Port));
  // The result doubles as a yes, so a port that cannot be read or is below 1 is reported as 1.
  return noAnswer(port) ? 1 : std::max(1, int(port));
}

// The counterpart of runningForAnother for a channel this handle did set up: a ring address on the
// card that differs from the host copy means someone else has rewritten the block. A card that
// does not answer, or a cleared address, counts as not taken.
int takenByAnother(QUBSTRUCT* p, int ch) {
  if (ch < 1 || ch > QUB_MAXDMAC || p->dmac[ch - 1][Haddr] == 0) return 0;
  // A chained channel's ring is the card's to move from entry to entry.
  if (p->dmac[ch - 1][Chain] != 0) return 0;
  const uint32_t ba = blockAddress(*p, ch);
  if (ba == 0) return 0;
  const int32_t haddr = cardRead(p, ba + uint32_t(Haddr));
  if (noAnswer(haddr) || haddr == 0 || haddr == p->dmac[ch - 1][Haddr]) return 0;
  const int32_t port = cardRead(p, ba + uint32_t(Port));
  return noAnswer(port) ? 1 : std::max(1, int(port));
}

bool refuseInUse(QUBSTRUCT* p, int ch) {
  const int port = runningForAnother(p, ch);
  if (port == 0) return false;
  std::printf("Err: DMA channel %d of port %d is already in use by another handle - not set up\n", ch, port);
  return true;
}

} // namespace qor::datapath

extern "C" int qub_stkupd(QUBSTRUCT* p, int32_t* pointer, int n, int dir) {
  if (!p || !pointer || n < 0) return -1;
  if (n == 0) return 0;
  // Every word is checked before the first one moves, so a refused call leaves both sides
  // unchanged.
  for (int k = 0; k < n; ++k)
    if (hostWordAddress(*p, pointer + k) == 0) {
      std::printf("Err: qub_stkupd of %d words outside the channel and APP blocks\n", n);
      return -1;
    }
  for (int k = 0; k < n; ++k) {
    // The address is worked out anew for each word, so a run may cross from one channel block to
    // the next even where the blocks are not adjacent on the card.
    const uint32_t a = hostWordAddress(*p, pointer + k);
    if (dir > 0) cardWrite(p, a, pointer[k]);
    else pointer[k] = cardRead(p, a);
  }
  return n;
}

extern "C" int loaddmacs(QUBSTRUCT* p, int dmac) {
  if (!p || dmastkloc(p, dmac) < 0) return -1;
  int ch = dmac;
  // Follows the Slave word just read from the card, so each block must be loaded before the next
  // hop is known. A link of 0 or out of range ends the walk, as does a return to the start or a
  // self-link. The hop limit stops loops that miss the start, such as 1, 2, 3, 2.
  for (int hop = 0; hop < QUB_MAXDMAC && ch >= 1 && ch <= maxChannel(*p); ++hop) {
    qub_stkupd(p, p->dmac[ch - 1], kBlockWords, 0);
    const int next = p->dmac[ch - 1][Slave];
    if (next == dmac || next == ch) break;
    ch = next;
  }
  return 1;
}

// The entry number selects the action: -1 asks which entry the card is on, 0 sets the link and
// count in the channel block itself, and 1 or more writes that chain entry.
extern "C" int qub_dmachain(QUBSTRUCT* p, int dmac, int entry, MAPSTRUCT* map, int count, int next) {
  if (!goodHandle(p)) return p ? qub_badmagic(p) : -1;
  const int ba = dmastkloc(p, dmac);
  if (ba < 0) return -1;
  int32_t* b = p->dmac[dmac - 1];
  const uint32_t region = chainRegion(*p, dmac);
  CardLock lk(p);
  if (entry == -1) {
    const uint32_t c = uint32_t(cardRead(p, uint32_t(ba) + Chain));
    // Turns the card's Chain address back into an entry number: the region start gives 1. An
    // address below the region, 0 included, means no entry and gives 0.
    return c < region ? 0 : int((c - region) / hw::kChainEntryWords) + 1;
  }
  auto entryAddress = [&](int e) -> uint32_t { return e >= 1 ? chainAddress(*p, dmac, e) : 0; };
  // A next of 0 is valid and stores a link of 0. Any other next must name an entry inside the
  // region, so negative values are refused too.
  if (entry < 0 || (entry >= 1 && entryAddress(entry) == 0) || (next != 0 && entryAddress(next) == 0)) {
    std::printf("Err: DMA chain entry %d/%d out of range [1-%d]\n", entry, next,
                kChainRegionWords / hw::kChainEntryWords);
    return -1;
  }
  if (entry >= 1) {
    if (!map) return -1;
    const uint32_t a = entryAddress(entry);
    if (series5(*p)) {
      if (const int ch = queuedBlockIn(p, a, hw::kChainEntryWords)) {
        std::printf("Err: DMA chain entry %d would overwrite live DMA channel %d\n", entry, ch);
        return -1;
      }
    }
    const uint64_t ring = map->paddr + map->offset;
    // Address and size are stored in units of 2^hshift bytes: with hshift 2, 0x1000 bytes become
    // 0x400. The shift is done in 64 bits before narrowing, or the upper bits of a high bus
    // address would be lost.
    cardWrite(p, a + hw::ChHaddr, int32_t(uint32_t(ring >> p->hshift)));
    cardWrite(p, a + hw::ChHsize, int32_t(uint32_t(map->bytes >> p->hshift)));
    cardWrite(p, a + hw::ChCount, count);
    cardWrite(p, a + hw::ChNext, int32_t(entryAddress(next)));
    // Writing entry 1 also points the channel block at it, in the host copy and on the card. Later
    // entries are reached through the ChNext links.
    if (entry == 1) {
      b[Chain] = int32_t(a);
      qub_stkupd(p, &b[Chain], 1, 1);
    }
    return 1;
  }
  b[Chain] = int32_t(entryAddress(next));
  b[ToDo] = count;
  qub_stkupd(p, &b[ToDo], 1, 1);
  qub_stkupd(p, &b[Chain], 1, 1);
  return 1;
}

extern "C" int qub_dmaqueue(QUBSTRUCT* p, int dmac, int op) {
  if (!goodHandle(p)) return p ? qub_badmagic(p) : -1;
  // With op 0, -1 asks whether any odd channel is queued and -2 whether any even one is. This has
  // to come before dmastkloc, which refuses channel numbers below 1.
  if (op == 0 && (dmac == -1 || dmac == -2)) {
    for (int32_t e : readDmaStack(p)) {
      const int ch = blockChannel(*p, uint32_t(e));
      if (ch && (ch & 1) == (dmac == -1 ? 1 : 0)) return 1;
    }
    return 0;
  }
  const int ba = dmastkloc(p, dmac);
  if (ba < 0) return -1;
  const uint32_t qa = at(*p, kDmaStack);
  int32_t* b = p->dmac[dmac - 1];
  if (op == 0) return queueFind(readDmaStack(p), ba) >= 0 ? 1 : 0;
  // Cleared before the channel joins the queue, so that an index left by an earlier run is gone
  // when the channel goes live.
  if (op > 0) zeroIndexRegister(p, b[Hindp]);
  CardLock lk(p);
  const int k = appSlot(*p, b[Appp]);
  // The application queue is edited before the channel queue, both when adding and when removing.
  if (k >= 0 && nodmaKey(p, k + 1) < 1) {
    const uint32_t aq = at(*p, kAppStack);
    auto apps = readQueue(p, aq, kAppSlots);
    if (op > 0) {
      // IndI and IndO are adjacent, so one move of two words sends both to the card.
      if (p->appb[k][DmaI] != 0) qub_stkupd(p, &p->appb[k][IndI], 2, 1);
      const QueueEdit e = queueAdd(apps, b[Appp]);
      if (e.result < 0) std::printf("Err: Out of APP queue slots\n");
      writeEdit(p, aq, e);
    } else {
      writeEdit(p, aq, queueRemove(apps, b[Appp]));
    }
  }
  // The queue is read afresh under the lock, because the slots to change depend on what is on the
  // card now. After the card writes, queueApply brings the local copy up to date, so its length
  // can be counted without a second read.
  auto q = readQueue(p, qa, dmaSlots(*p));
  const QueueEdit e = op > 0 ? queueAdd(q, ba) : queueRemove(q, ba);
  writeEdit(p, qa, e);
  queueApply(q, e);
  tellActive(p, queueLength(q));
  return e.result;
}

extern "C" int qub_buffer(QUBSTRUCT* p, MAPSTRUCT* map, int a, int b, int n, int flags) {
  (void)p;
  (void)a;
  (void)b;
  if (!map || !map->vaddr || n < 0) return -1;
  // Samples take 2 bytes each, so 1000 samples need 2000. A map size of 0 skips the test. The
  // count is widened before doubling so that it cannot overflow.
  if (map->bytes != 0 && uint64_t(n) * 2 > map->bytes) {
    std::printf("Err: qub_buffer of %d samples exceeds the %llu-byte buffer\n", n,
                static_cast<unsigned long long>(map->bytes));
    return -1;
  }
  auto* bytes = static_cast<uint8_t*>(map->vaddr);
  auto* s = static_cast<uint16_t*>(map->vaddr);
  // Widens bytes to 16-bit samples in place, with the byte in the high half: 0x12 becomes 0x1200.
  // It must run from the end down, since writing s[0] first would overwrite bytes[1] before it is
  // read.
  if (flags & 2)
    for (int k = n - 1; k >= 0; --k) s[k] = uint16_t(bytes[k] << 8);
  // Sets the lowest bit of every sample. It runs after the widening, which would otherwise clear
  // the bit again: 0x1200 ends as 0x1201.
  if (flags & 1)
    for (int k = 0; k < n; ++k) s[k] |= 1;
  return 0;
}

namespace {

// The card writes of one planned channel, then its queueing.
int writeAndQueue(QUBSTRUCT* p, const ChannelPlan& cp) {
  const int ch = cp.dmac, i = ch - 1;
  int32_t* b = p->dmac[i];
  // The channel is taken off the queue first, so the card does not run the block while its TCB and
  // words are being replaced.
  qub_dmaqueue(p, ch, -1);
  if (cp.chained)
    for (int k = 0; k < hw::kChainedTcbWords; ++k) cardWrite(p, cp.chainAt + uint32_t(k), cp.chainRec[size_t(k)]);
  if (b[Tcbp] != 0)
    for (int k = 0; k < cp.tcbBytes / 4; ++k) cardWrite(p, uint32_t(b[Tcbp]) + uint32_t(k), p->tcb[i][k]);
  // The same TCB words also go to the address held in Cind.
  if (cp.nioTcb)
    for (int k = 0; k < hw::kTcbWordsS5; ++k) cardWrite(p, uint32_t(b[Cind]) + uint32_t(k), p->tcb[i][k]);
  // The block is written after the TCBs it points to, and both are in place before the channel is
  // queued below.
  qub_stkupd(p, b, kBlockWords, 1);
  if (b[Alg] != 0) {
    const int k = appSlot(*p, b[Appp]);
    if (k >= 0) qub_stkupd(p, p->appb[k], hw::kAppWords, 1);
  }
  if (b[Type] == PT_TUNER && p->tkind == 2) {
    // Odd ports give side 1 and even ports side 2. When that side's configuration has kCfgTcSync
    // set, the channel is left fully written but not queued, and that still counts as success.
    const int side = 2 - (b[Port] & 1);
    const int32_t cfg = cardRead(p, at(*p, kSideCfg) + uint32_t(side));
    if (cfg & hw::kCfgTcSync) {
      if (p->verbose & QUBV_PROGRESS)
        std::fprintf(stderr, "Avoiding pre-cue on dmac=%d stat=%08x\n", ch, uint32_t(cfg));
      return 1;
    }
  }
  const int r = qub_dmaqueue(p, ch, 1);
  if (r < 0) {
    std::printf("Err: Out of DMA queue slots\n");
    return -1;
  }
  // The master is queued after the channel itself, and a full queue at either step fails the
  // set-up.
  if ((b[Type] == PT_STREAM || b[Type] == PT_TUNER) && b[Master] > 0) {
    if (qub_dmaqueue(p, b[Master], 1) < 0) {
      std::printf("Err: Out of DMA queue slots\n");
      return -1;
    }
  }
  return std::max(r, 1);
}

} // namespace

extern "C" int qub_dmasetup(QUBSTRUCT* p, int dmac, int dir, MAPSTRUCT* map, int block, int flags) {
  if (!p) return -1;
  if (p->magic != QUB_MAGIC) return qub_badmagic(p);
  if (dmastkloc(p, dmac) < 0) return -1;
  if (!map) {
    std::printf("Err: qub_dmasetup of DMA channel %d without a map record\n", dmac);
    return -1;
  }
  // Card type 9's DMA engine moves a channel's data to and from the bus
  // address of a mapped ring only: it has no transfers through the FIFO, so
  // a host buffer without a bus address would never be filled or read.
  if (p->type == 9 && map->paddr == 0 && map->vaddr != nullptr && !((flags | int(p->flags)) & kFlagPlanOnly)) {
    std::printf("Err: %s card has no FIFO transfers: DMA channel %d needs a mapped host buffer\n",
                getCardName(p->type), dmac);
    return -1;
  }
  const PlanOptions opt = readPlanOptions(*p);
  PlanRequest req;
  req.dmac = dmac;
  req.dir = dir;
  req.paddr = map->paddr;
  req.bytes = map->bytes;
  req.offset = map->offset;
  req.vaddr = map->vaddr;
  req.block = block;
  // The handle's flags are merged with the call's, so plan-only mode can be switched on from
  // either.
  req.flags = flags | int(p->flags);
  // Held from the in-use test until the last channel is queued, so the test still holds when the
  // blocks are written. qub_dmaqueue takes a CardLock again inside, so the lock has to nest.
  CardLock lk(p);
  // Setting up a channel another handle holds would take its ring from
  // under that handle.
  if (!(req.flags & kFlagPlanOnly) && refuseInUse(p, dmac)) return -1;
  // Planning works on a scratch copy. If any plan fails, the function returns before the commit
  // and the handle's host copies stay as they were.
  auto scratch = std::make_unique<Scratch>();
  scratch->load(*p);
  const std::vector<ChannelPlan> plans = planSetup(*p, *scratch, req, opt);
  // The last plan's status is the one returned. If the last plan succeeded and an earlier one
  // failed, its 1 would read as success, so -1 is returned instead.
  for (const auto& cp : plans)
    if (cp.status != 1) return plans.back().status == 1 ? -1 : plans.back().status;
  std::vector<int> channels;
  for (const auto& cp : plans) channels.push_back(cp.dmac);
  scratch->commit(*p, channels);
  // Plan-only stops here: the host copies hold the new plan, but no block is written to the card
  // and nothing is queued.
  if (req.flags & kFlagPlanOnly) return 1;
  int result = 1;
  // Channels are written and queued in plan order, and the value returned is that of the last one.
  for (const auto& cp : plans) {
    const int r = writeAndQueue(p, cp);
    if (r < 0) return -1;
    result = r;
  }
  return result;
}

extern "C" void qub_dma(QUBSTRUCT* p, int dmac, int dir, void* vaddr, uint64_t paddr, int64_t bytes, int block,
                        int flags) {
  MAPSTRUCT m{};
  m.paddr = paddr;
  // A negative size becomes 0, as the conversion to unsigned would turn it into a huge one.
  m.bytes = bytes > 0 ? uint64_t(bytes) : 0;
  m.offset = 0;
  m.vaddr = vaddr;
  qub_dmasetup(p, dmac, dir, &m, block, flags);
}

extern "C" int qub_dmadump(QUBSTRUCT* p, int dmac) {
  if (!p) return -1;
  if (p->magic != QUB_MAGIC) return qub_badmagic(p);
  std::string out;
  // Words are read from the card through the callback, and the text is gathered first and printed
  // whatever the result is.
  const int r = formatDump(
      *p, dmac, [p](uint32_t a) { return cardRead(p, a); }, out);
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  return r;
}
