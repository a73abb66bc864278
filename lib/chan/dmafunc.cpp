// DMA control: qub_dmafunc and its variants start, arm, stop, reset, wait
// for, reload and query a channel after its set-up. Starting and stopping
// run the stages of the layers below in order: routes, cores, tuners,
// network streams, modules.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/qub9.h"
#include "chan/chan.h"
#include "datapath/dmacard.h"
#include "datapath/dmaflow.h"
#include "datapath/portblock.h"
#include "hw/blocks.h"
#include "hw/bridge.h"
#include "hw/drvfunc.h"
#include "hw/ioc.h"
#include "hw/iocport.h"
#include "net/net.h"
#include "os/clock.h"
#include "os/wait.h"
#include "pm/pm.h"
#include "tune/cores/cores.h"

namespace hw = qor::hw;

using namespace qor::datapath;
using namespace qor::chan;

namespace {

constexpr uint64_t kPoll = 10000;

enum Func : int {
  kSpin = -1,
  kStop = 0,
  kCont = -2,
  kWait = -3,
  kIndex = -4,
  kCycles = -5,
  kLoad = -7,
  kReset = -8,
  kCancel = -9,
  kMiss = -10,
  kReShot = -11,
  kActive = -12,
  kStatus = -13,
  kLoop = -14,
  kKill = -15,
  kBury = -16,
  kOnDemand = -17,
  kIndex64 = -18,
  kStart19 = -19,
  kDir0 = -20,
  kRaw = -22,
  kStart23 = -23,
};

bool isStart(int func) {
  return func > 0 || func == kCont || func == kOnDemand || func == kStart19 || func == kDir0 || func == kStart23;
}

bool verbose(const QUBSTRUCT* p) { return (p->verbose & QUBV_PROGRESS) != 0; }

bool hasChannel(const QUBSTRUCT* p, int ch) { return ch >= 1 && ch <= maxChannel(*p); }

// The channel a pass goes on to along channel ch's Slave word (one naming
// ch itself is skipped) or its Master word (one naming ch is followed); 0
// for none. The passes and the loop check below read the words through
// these alone, so that the check walks exactly what the passes follow.
int slaveOf(const QUBSTRUCT* p, int ch) {
  const int32_t s = p->dmac[ch - 1][Slave];
  return s > 0 && s != ch && hasChannel(p, s) ? s : 0;
}
int masterOf(const QUBSTRUCT* p, int ch) {
  const int32_t m = p->dmac[ch - 1][Master];
  return m > 0 && hasChannel(p, m) ? m : 0;
}

// Unix seconds of the host clock.
double nowSeconds() { return qor::os::clock().wall(); }

// Count of index errors reported by this process.
std::atomic<int> nAhir{0};
// Index faults this process found (each "Bad DSTAT" report and each index
// error), for the self-tests that count them (index_faults()).
std::atomic<int> nIndexFaults{0};

// Card index register or block word giving the channel's ring position F.
int32_t readPosition(QUBSTRUCT* p, int ch) {
  const int32_t* b = p->dmac[ch - 1];
  const uint32_t hindp = uint32_t(b[Hindp]);
  auto reg = [&]() {
    int32_t v = 0;
    io_ctl(p, hw::kDrvRegRead, int32_t((hindp * 4) & hw::kRegWindowMask), &v, 4);
    return v;
  };
  const bool s5reg = p->isY5 && hindp > kS5IndexBase;
  const bool reg14 = !p->isY5 && usesIndexRegister(*p) && hindp >= indexThreshold(*p);
  if (!s5reg && !reg14) return blockRead(p, ch, Hindex);
  int32_t f = reg();
  if (f != 0) return f;
  if (reg14) return blockRead(p, ch, Hindex);
  f = reg();
  if (f == 0) f = reg();
  if (f == 0) f = cardRead(p, hindp);
  if (f == 0) f = blockRead(p, ch, Hindex);
  return f;
}

// Virtual-buffer mode: transfers the card has ready move through the FIFO
// into (or out of) the host buffer, never outside it.
void serviceVirtual(QUBSTRUCT* p, int ch) {
  int32_t* b = p->dmac[ch - 1];
  auto* buf = static_cast<uint8_t*>(p->cbuf[ch - 1]);
  const uint64_t unit = p->isY5 ? hw::kHostUnitS5 : hw::kHostUnit;
  const uint64_t ring = uint64_t(uint32_t(b[Hsize])) * unit;
  CardLock lk(p);
  for (int n = 0; n < 16; ++n) {
    int32_t offset = blockRead(p, ch, Hindex);
    if (noAnswer(offset)) return;
    if (offset < 0 || offset >= b[Hsize]) {
      ++nIndexFaults;
      std::printf("Bad DSTAT offset=%x size=%x\n", uint32_t(offset), uint32_t(b[Hsize]));
      offset = 0;
    }
    const int32_t count = qub_acmd(p, hw::kCmdDmaIndex, int32_t(blockAddress(*p, ch)), 0, 0);
    if (count != b[Hxfes]) {
      if (count != 0) {
        ++nIndexFaults;
        std::printf("Bad DSTAT status = %x %x\n", uint32_t(count), uint32_t(offset));
      }
      return;
    }
    const uint64_t at = uint64_t(offset) * unit, bytes = uint64_t(count) * unit;
    if (at + bytes > ring) {
      ++nIndexFaults;
      std::printf("Bad DSTAT transfer of %llx bytes at %llx beyond the %llx-byte buffer\n",
                  static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(at),
                  static_cast<unsigned long long>(ring));
      return;
    }
    if (b[Dir] < 0) qub_rfifo(p, buf + at, int(bytes), 0);
    else qub_wfifo(p, buf + at, int(bytes), 0);
  }
}

// Index (-4) and Index/64 (-18).
int32_t indexFunc(QUBSTRUCT* p, int ch, int func) {
  int32_t* b = p->dmac[ch - 1];
  if (b[Haddr] == 0 && p->cbuf[ch - 1] != nullptr) serviceVirtual(p, ch);
  int32_t f = readPosition(p, ch);
  if (noAnswer(f)) return -1;
  const int64_t lo = int64_t(uint32_t(b[Haddr])), hi = lo + int64_t(uint32_t(b[Hsize]));
  const int64_t fu = int64_t(uint32_t(f));
  if (fu < lo || (fu > hi && b[Chain] == 0)) {
    const int n = ++nAhir;
    ++nIndexFaults;
    if (n < 32) {
      int32_t again = 0;
      io_ctl(p, hw::kDrvRegRead, int32_t((uint32_t(b[Hindp]) * 4) & hw::kRegWindowMask), &again, 4);
      const int32_t hindx = blockRead(p, ch, Hindex);
      std::printf("Got AHIR dmac=%d status=%08x stat2=%08x hindx=%08x start=%08x end=%08x nAHIR=%d\n", ch, uint32_t(f),
                  uint32_t(again), uint32_t(hindx), uint32_t(lo), uint32_t(hi), n);
    } else if (n == 32) {
      std::printf("Got at least %d AHIR errors. Not reporting more ...\n", 32);
    }
  }
  const int64_t d = fu - lo;
  // Network stream timers and the core poll.
  if (p->qsfparmed > 0) {
    const double delay = p->igmptimer;
    if (delay >= 0 && nowSeconds() - p->qsfparmed > (d == 0 ? 1.0 : delay)) {
      ::qub_enable_qsfp(p, ch, 1);
      p->qsfparmed = 0;
    }
  }
  if (p->vctltimer > 0 && p->vctllast > 0 && nowSeconds() - p->vctllast > p->vctltimer) {
    const double level =
        p->flowlevel >= 0
            ? p->flowlevel
            : double(((uint32_t(f) - uint32_t(b[Hind])) % uint32_t(std::max(1, b[Hsize])))) / std::max(1, b[Hsize]);
    ::qub_send_vctl(p, ch, level, nowSeconds());
    p->vctllast = nowSeconds();
  }
  if (p->cores[0] && p->corepoll > 0 && nowSeconds() - p->corepoll > 1.0) {
    if (qor::tune::poll_cores(p) > 0) p->corepoll = nowSeconds();
  }
  if (p->isY5) return func == kIndex64 ? int32_t(d) : int32_t(d * 64);
  return func == kIndex64 ? int32_t(d / 16) : int32_t(d * 4);
}

// The channel's route through the processor modules and its core.
void routeOn(QUBSTRUCT* p, int ch) {
  int32_t* b = p->dmac[ch - 1];
  if (b[Feed] != 0 && b[Type] != PT_INTERNAL) ::activatePM(p, b, 1);
  if (b[Type] == PT_CORE || b[Type] == PT_MCORE || (b[Type] == PT_TUNER && b[Dir] > 0)) ::core_enable(p, ch, 1);
}

void coreOff(QUBSTRUCT* p, int ch) {
  const int32_t* b = p->dmac[ch - 1];
  if (b[Type] == PT_CORE || b[Type] == PT_MCORE || (b[Type] == PT_TUNER && b[Dir] > 0)) ::core_enable(p, ch, 0);
}

void resetStream(QUBSTRUCT* p, int ch) {
  p->sindex[ch - 1] = 0;
  p->lastcycle[ch - 1] = 0;
}

int dmafunc(QUBSTRUCT* p, int ch, int func);

int startFunc(QUBSTRUCT* p, int ch, int func) {
  int32_t* b = p->dmac[ch - 1];
  const int i = ch - 1;
  int r;
  {
    CardLock lk(p);
    // Started again after another handle set the channel up: it would run
    // on with that handle's ring.
    if (const int port = takenByAnother(p, ch)) {
      std::printf("Err: DMA channel %d of port %d is already in use by another handle - not started\n", ch, port);
      return -1;
    }
    if (verbose(p))
      std::fprintf(stderr, "DMAFUNC Start chan=%d, port=%d func=%d type=%d feed=%x\n", ch, b[Port], func, b[Type],
                   uint32_t(b[Feed]));
    if (b[Dir] > 0 && (b[Type] == PT_TUNER || b[Type] == PT_MCORE) && p->tsigtx && p->pmsel == 0) {
      b[Appp] = int32_t(((b[Port] & 1) ? (1u << 30) : (1u << 31)) | uint32_t((b[Port] - 1) / 2)) +
                (func != kOnDemand ? 0x100 : 0);
      blockWrite(p, ch, Appp, b[Appp]);
    }
    if (const int s = slaveOf(p, ch)) dmafunc(p, s, kSpin);
    // Start time.
    const double ctime = qub_getdblflagdef(p, "CTIME", 0.0);
    double when = ctime;
    if (std::trunc(ctime) >= -59 && std::trunc(ctime) <= 59) when = qub_time() + ctime;
    double whole = std::floor(when), frac = when - whole;
    if (qub_getintflagdef(p, "MTGO", 0) >= 1) {
      whole += 1;
      frac = 0;
    }
    if (findflag("MTGOOFF", p->config ? p->config : "") >= 0) whole += 1;
    p->starttime = whole + frac;
    if ((p->nio > 0 && b[Dir] < 0 && b[Type] != PT_STREAM) || (p->plat == 5 && b[Dir] > 0 && b[Type] == PT_MODULE))
      // Seconds since 1950 pass 2^31 in 2018: the word carries them unsigned.
      ::qub_tcupx_qsfp(p, ch, int32_t(uint32_t(int64_t(whole))), frac);
    if (p->cores[0]) qor::tune::core_startup(p, p->starttime - 631152000.0);
    b[ToDo] = func;
    routeOn(p, ch);
    if (b[Haddr] != 0) {
      const uint64_t bus = uint64_t(uint32_t(b[Haddr])) << p->hshift;
      const uint64_t len = uint64_t(uint32_t(b[Hsize])) << p->hshift;
      const int32_t got = io_ctl(p, hw::kDrvDmaCheck, int32_t(long2phys(bus)), nullptr, int32_t(long2phys(len)));
      if (phys2long(uint32_t(got)) < len) {
        std::printf("dma_func start err: DMA Buffer is not mapped.\n");
        return -1;
      }
    }
    if (const int m = masterOf(p, ch); m != 0 && (b[Type] == PT_TUNER || b[Type] == PT_MCORE)) {
      if (!(uint32_t(qub_acmd(p, hw::kCmdDmaStatus, m, 0, 0)) & hw::kDmaStatusStarted)) dmafunc(p, m, kSpin);
    }
    qub_dmaqueue(p, ch, 1);
    r = dmass(p, i, b[Port], func);
  }
  if (p->cores[0]) {
    if (qor::tune::poll_cores(p) > 0) p->corepoll = nowSeconds();
  }
  resetStream(p, ch);
  return r;
}

// Stream, tuner and MCORE channels stop their master after themselves.
bool passesStopToMaster(const int32_t* b) { return b[Type] == PT_STREAM || b[Type] == PT_TUNER || b[Type] == PT_MCORE; }

int stopFunc(QUBSTRUCT* p, int ch, int func) {
  int32_t* b = p->dmac[ch - 1];
  {
    CardLock lk(p);
    // This handle's run on the channel has ended; the run there now is
    // another handle's and goes on.
    if (takenByAnother(p, ch)) {
      b[ToDo] = 0;
      return 0;
    }
    if (verbose(p)) std::fprintf(stderr, "DMAFUNC Stop chan=%d, port=%d func=%d\n", ch, b[Port], func);
    dmass(p, ch - 1, b[Port], func);
    b[ToDo] = 0;
    qub_dmaqueue(p, ch, -1);
    if (const int s = slaveOf(p, ch)) dmafunc(p, s, func);
  }
  const bool feed = b[Feed] != 0 && b[Type] != PT_INTERNAL;
  if (b[Type] > 8 && b[Feed] != 0) {
    ::activatePM(p, b, -1);
  } else if (const int m = passesStopToMaster(b) ? masterOf(p, ch) : 0) {
    const int32_t state = qub_acmd(p, hw::kCmdDmaStatus, m, 0, 0);
    if (!noAnswer(state) && uint32_t(state) < hw::kDmaStatusStopped) {
      dmafunc(p, m, kStop);
      dmafunc(p, m, kReset);
    }
    if (feed) ::activatePM(p, b, -1);
  } else if (feed) {
    ::activatePM(p, b, -1);
  }
  if (p->cores[0] && p->corepoll > 0) {
    qor::tune::poll_cores(p);
    p->corepoll = 0;
  }
  coreOff(p, ch);
  resetStream(p, ch);
  return 0;
}

int resetFunc(QUBSTRUCT* p, int ch) {
  int32_t* b = p->dmac[ch - 1];
  if (const int s = slaveOf(p, ch)) dmafunc(p, s, kReset);
  CardLock lk(p);
  // Neither the queue nor the block of a channel another handle has set up
  // since (its block would be written over with this handle's).
  if (takenByAnother(p, ch)) return 0;
  if (verbose(p)) std::fprintf(stderr, "DMAFUNC Reset chan=%d, port=%d func=%d\n", ch, b[Port], kReset);
  qub_dmaqueue(p, ch, -1);
  const double fcny = std::ldexp(double(b[Fcyn]), -31);
  if (b[Type] == PT_TUNER && b[Master] == 0 && b[Dir] < 0)
    ::qub_tuner(p, b[Port], b[Bits], b[Rate], b[Dec], b[Gain], fcny, 0);
  if (b[Type] == PT_TBANK) ::qub_tbport(p, b[Port], -1, b[Dir], b[Bits], b[Rate], fcny, b[Dec], b[Gain], p->tbflags);
  if (b[Tcbp] != 0 && !(b[Type] == PT_TUNER && b[Master] > 0 && !p->isY5)) {
    const uint32_t t = uint32_t(b[Tcbp]);
    const int n = p->isY5 ? ((t >= hw::kTcbS5Low && t <= hw::kTcbS5LowLast) ? hw::kTcbWordsS5 : 1) : hw::kTcbWords;
    for (int k = 0; k < n; ++k) cardWrite(p, uint32_t(b[Tcbp]) + uint32_t(k), p->tcb[ch - 1][k]);
  }
  // Stat too: a block read back from a running card (Bury) must not stay "running".
  b[ToDo] = b[Err] = b[Miss] = b[Ccycle] = b[Hcycle] = b[Stat] = 0;
  qub_stkupd(p, b, kBlockWords, 1);
  if (b[Appp] != 0 && b[Alg] != 0 && !p->isY5) {
    const int64_t k = (int64_t(uint32_t(b[Appp])) - int64_t(at(*p, kAppBlocks))) / hw::kAppWords;
    if (k >= 0 && k < kAppSlots) qub_stkupd(p, p->appb[k], hw::kAppWords, 1);
  }
  return 0;
}

int waitFunc(QUBSTRUCT* p, int ch) {
  int32_t* b = p->dmac[ch - 1];
  const bool virt = b[Haddr] == 0 && p->cbuf[ch - 1] != nullptr;
  const int t = p->timeout;
  for (int64_t n = 1;; ++n) {
    if (virt) indexFunc(p, ch, kIndex);
    int32_t todo = blockRead(p, ch, ToDo);
    if (qor::os::break_set(p) || noAnswer(todo) || dead(p)) return -3;
    if (todo == kOnDemand) {
      const int32_t hind = blockRead(p, ch, Hind), hindex = blockRead(p, ch, Hindex);
      const int32_t cind = blockRead(p, ch, Cind), cindex = blockRead(p, ch, Cindex);
      if (hindex == hind && cindex == cind) {
        b[ToDo] = 0;
        blockWrite(p, ch, ToDo, 0);
        todo = 0;
      }
    }
    if (todo == 0) break;
    // The state of the channel was checked above: give up only now.
    if (t >= 0 && n >= 100 * int64_t(t) + 1) return -1;
    qor::os::clock().sleep_us(kPoll);
  }
  if (b[Dir] > 0) {
    // The drain is bounded by the same TIMEOUT: a card whose Stat never
    // clears must not hold the caller for ever unless it asked to wait so.
    for (int64_t n = 1;; ++n) {
      const int32_t st = blockRead(p, ch, Stat);
      if (qor::os::break_set(p) || noAnswer(st) || dead(p)) return -3;
      if (st == 0) break;
      if (t >= 0 && n >= 10000 * int64_t(t) + 1) return -1;
      qor::os::clock().sleep_us(100);
    }
    const double bps = double(std::max(1, std::abs(b[Bits]) / 8)) * double(std::max(1, b[Rate]));
    const double pause = (p->isY5 ? 4096.0 : 256.0) * 1e6 / bps;
    if (pause > 10) qor::os::clock().sleep_us(uint64_t(pause));
  }
  return dmafunc(p, ch, kMiss) != 0 ? -2 : 0;
}

int missFunc(QUBSTRUCT* p, int ch) {
  int64_t total = 0;
  int c = ch;
  for (int hop = 0; hop < QUB_MAXDMAC && hasChannel(p, c); ++hop) {
    const int32_t m = blockRead(p, c, Miss);
    if (noAnswer(m)) return -1;
    total += m;
    const int next = p->dmac[c - 1][Slave];
    if (next == ch || next == c) break;
    c = next;
  }
  return int(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX));
}

int activeFunc(QUBSTRUCT* p, int ch) {
  CardLock lk(p);
  const int odd = ch & 1;
  int n = 0;
  for (int32_t e : readDmaStack(p)) {
    const int c = blockChannel(*p, uint32_t(e));
    if (c && (c & 1) == odd) {
      const int32_t st = blockRead(p, c, Stat);
      if (st != 0 && !noAnswer(st)) ++n;
    }
  }
  if (verbose(p)) std::fprintf(stderr, "DMAFUNC Active chan=%d, port=%d nactive=%d\n", ch, p->dmac[ch - 1][Port], n);
  return n;
}

int buryFunc(QUBSTRUCT* p, int ch) {
  const int port = p->dmac[ch - 1][Port];
  const int odd = port & 1;
  CardLock lk(p);
  if (verbose(p)) std::fprintf(stderr, "DMAFUNC Bury chan=%d, port=%d side=%d\n", ch, port, 2 - odd);
  // Each channel is buried once: a card that does not take the stop leaves
  // it queued, and the scan must still end.
  std::vector<int> done;
  for (int pass = 0; pass <= QUB_MAXDMAC && !dead(p); ++pass) {
    int found = 0;
    for (int32_t e : readDmaStack(p)) {
      const int c = blockChannel(*p, uint32_t(e));
      if (!c || (c & 1) != odd || std::find(done.begin(), done.end(), c) != done.end()) continue;
      const int32_t master = blockRead(p, c, Master);
      if (noAnswer(master) || master < 0) continue;
      found = c;
      break;
    }
    if (!found) break;
    done.push_back(found);
    loaddmacs(p, found);
    dmafunc(p, found, kStop);
    dmafunc(p, found, kReset);
    std::printf("Buried chan=%d\n", found);
  }
  return 0;
}

int loadFunc(QUBSTRUCT* p, int ch) {
  int32_t* b = p->dmac[ch - 1];
  if (verbose(p)) std::fprintf(stderr, "DMAFUNC Load chan=%d, port=%d func=%d\n", ch, b[Port], kLoad);
  auto* buf = static_cast<uint8_t*>(p->cbuf[ch - 1]);
  if (!buf) {
    std::printf("ERR: DMA LOAD Vaddr=0\n");
    return -1;
  }
  // No more than the host buffer holds.
  const uint64_t have = uint64_t(uint32_t(b[Hsize])) * (p->isY5 ? hw::kHostUnitS5 : hw::kHostUnit);
  const uint64_t words = std::min<uint64_t>(uint32_t(b[Csize]), have / 4);
  if (p->isY5 && p->type != 5) {
    // Through the handle's staging buffer, taken once and kept; a Load that
    // needs more than it holds swaps it for a larger one.
    const uint64_t bytes = words * 4;
    if (bytes == 0) return 0;
    const uint64_t pages = (bytes + 4095) / 4096;
    if (pages > uint64_t(INT32_MAX)) return -1;
    if (p->ldbuf != nullptr && uint64_t(p->ldpages) < pages) {
      qub_map(p, &p->ldbuf, &p->ldphys, -p->ldpages, -1);
      p->ldbuf = nullptr;
      p->ldphys = 0;
      p->ldpages = 0;
    }
    if (p->ldbuf == nullptr) {
      void* v = nullptr;
      uint32_t phys = 0;
      if (qub_map(p, &v, &phys, -int32_t(pages), 1) < 0 || !v) return -1;
      p->ldbuf = v;
      p->ldphys = phys;
      p->ldpages = int32_t(pages);
    }
    std::memcpy(p->ldbuf, buf, bytes);
    qub_acmd(p, hw::kCmdDmaRestart, int32_t(phys2long(p->ldphys) >> 6), b[Caddr] * 4, int32_t(bytes));
    return 0;
  }
  for (uint64_t k = 0; k < words; k += 0x8000) {
    const uint64_t n = std::min<uint64_t>(0x8000, words - k);
    qub_transfer(p, buf + 4 * k, int(n * 4), b[Caddr] + int32_t(k), 1, 1);
  }
  return 0;
}

// Start, stop, cancel, spin, reset and re-shot pass themselves on along the
// channel's Slave chain, and a stop (or cancel) of a stream, tuner or MCORE
// channel passes itself on to the channel's Master, which it stops and
// resets (the reset going on along the master's Slave chain); a start spins
// its Slave chain and a tuner or MCORE channel's master, and is held to what
// its stop would follow. A Slave naming its own channel is skipped, a Master
// naming its own channel is followed. The passes go on channel by channel,
// so any loop among what they follow, through the Slave words, the Master
// words or both (channel 1 a tuner whose Master is 2, 2's Slave 1), would
// pass them on without end.
enum : unsigned { kViaSlave = 1, kViaMaster = 2 };

// The channel a pass goes on to from channel c through block word `word`
// (Slave, or Master when the pass follows masters); 0 for none.
int nextOf(const QUBSTRUCT* p, int c, int word, bool masters) {
  if (word == Slave) return slaveOf(p, c);
  return masters && passesStopToMaster(p->dmac[c - 1]) ? masterOf(p, c) : 0;
}

// The words (kViaSlave, kViaMaster) of a loop that the passes from channel
// ch reach, 0 when they reach none: a walk along both words that marks the
// channels on its path and those it has finished.
unsigned loopFrom(const QUBSTRUCT* p, int ch, bool masters) {
  struct Step {
    int c;        // channel
    int next;     // word to follow next: 0 Slave, 1 Master, 2 none left
    unsigned via; // word that led here
  };
  std::vector<int8_t> seen(size_t(maxChannel(*p)) + 1, 0); // 1 on the path, 2 finished
  std::vector<Step> path{{ch, 0, 0}};
  seen[size_t(ch)] = 1;
  while (!path.empty()) {
    const int c = path.back().c, k = path.back().next++;
    if (k > 1) {
      seen[size_t(c)] = 2;
      path.pop_back();
      continue;
    }
    const int to = nextOf(p, c, k == 0 ? Slave : Master, masters);
    const unsigned via = k == 0 ? kViaSlave : kViaMaster;
    if (to == 0 || seen[size_t(to)] == 2) continue;
    if (seen[size_t(to)] == 1) {
      unsigned loop = via;
      for (size_t n = path.size(); n-- > 0 && path[n].c != to;) loop |= path[n].via;
      return loop;
    }
    seen[size_t(to)] = 1;
    path.push_back({to, 0, via});
  }
  return 0;
}

bool passesOn(int func) {
  return isStart(func) || func == kSpin || func == kStop || func == kCancel || func == kReset || func == kReShot;
}

// A start is refused with the stop: a channel started would not stop.
bool passesToMaster(int func) { return isStart(func) || func == kStop || func == kCancel; }

int dmafunc(QUBSTRUCT* p, int ch, int func) {
  int32_t* b = p->dmac[ch - 1];
  if (b[Type] == 0 && !(p->flags & QUBF_TEST)) {
    qub_stkupd(p, b, kBlockWords, 0);
    b[Haddr] = 0;
  }
  if (passesOn(func)) {
    const unsigned loop = loopFrom(p, ch, passesToMaster(func));
    if (loop == kViaSlave) std::printf("Err: DMA channel %d: its Slave chain loops\n", ch);
    else if (loop == kViaMaster) std::printf("Err: DMA channel %d: its Master chain loops\n", ch);
    else if (loop != 0) std::printf("Err: DMA channel %d: its Slave and Master chains loop\n", ch);
    if (loop != 0) return -1;
  }
  // Starting, spinning and waiting compute with the channel's sample width.
  if ((isStart(func) || func == kSpin || func == kLoop || func == kWait) && refuseBits(ch, b[Bits])) return -1;
  if (isStart(func)) {
    if (func == kOnDemand) {
      if (!p->isY5) {
        std::printf("Throttle mode=ONDEMAND not supported on this card");
        std::fflush(stdout);
        return -1;
      }
      blockWrite(p, ch, Alg, 4 * (ch - 1) + 0x2000080);
      blockWrite(p, ch, Appp, int32_t(uint32_t(b[Enb]) & 0xFF000000u));
      if (qub_getintflagdef(p, "NOPREFILL", 0) > 0) blockWrite(p, ch, Stat, -1);
      ::qub_setkeyl(p, ch, KEY_INBYTE, 0);
    }
    if (func == kDir0) {
      qub_stkupd(p, b, kBlockWords, 1);
      blockWrite(p, ch, Dir, 0);
      return startFunc(p, ch, kSpin);
    }
    return startFunc(p, ch, func);
  }
  switch (func) {
  case kSpin: {
    if (p->type == 12 && b[Type] == PT_TUNER && (b[Mcfg] & hw::kCfgType12Tuner)) return 0;
    CardLock lk(p);
    if (verbose(p)) std::fprintf(stderr, "DMAFUNC Spin chan=%d, port=%d func=%d\n", ch, b[Port], func);
    if (const int s = slaveOf(p, ch)) dmafunc(p, s, kSpin);
    routeOn(p, ch);
    qub_dmaqueue(p, ch, 1);
    dmass(p, ch - 1, b[Port], kSpin);
    return 0;
  }
  case kCancel: {
    // The look and the dequeue under one hold: a channel another handle
    // has set up since stays on the queue (stopFunc looks again).
    {
      CardLock lk(p);
      if (takenByAnother(p, ch)) return 0;
      if (blockRead(p, ch, ToDo) == 0 && b[ToDo] == 0) {
        qub_dmaqueue(p, ch, -1);
        return 0;
      }
    }
    return stopFunc(p, ch, func);
  }
  case kStop: return stopFunc(p, ch, func);
  case kWait: return waitFunc(p, ch);
  case kIndex:
  case kIndex64: return indexFunc(p, ch, func);
  case kCycles: {
    const int32_t c = blockRead(p, ch, Hcycle);
    if (noAnswer(c)) return -1;
    if (c != b[Hcycle]) qub_log(p, 0);
    b[Hcycle] = c;
    return c;
  }
  case kLoad: return loadFunc(p, ch);
  case kReset: return resetFunc(p, ch);
  case kMiss: return missFunc(p, ch);
  case kReShot: {
    CardLock lk(p);
    if (verbose(p)) std::fprintf(stderr, "DMAFUNC ReShot chan=%d, port=%d func=%d\n", ch, b[Port], func);
    if (const int s = slaveOf(p, ch)) dmafunc(p, s, kReShot);
    cardWrite(p, at(*p, kSideCfg), 0);
    return qub_acmd(p, hw::kCmdWrite, int32_t(blockAddress(*p, ch) + ToDo), 1, -1);
  }
  case kActive: return activeFunc(p, ch);
  case kStatus: {
    CardLock lk(p);
    // The run there is another handle's: this handle's has ended.
    if (takenByAnother(p, ch)) return 0;
    if (b[Haddr] == 0) indexFunc(p, ch, kIndex);
    return blockRead(p, ch, Stat);
  }
  case kLoop: {
    if (verbose(p)) std::fprintf(stderr, "DMAFUNC Loop chan=%d, port=%d func=%d\n", ch, b[Port], func);
    qub_dma(p, ch, -1, nullptr, 0, 0x10000000, -1, 0);
    qub_dmaqueue(p, ch, 1);
    dmass(p, ch - 1, b[Port], kLoop);
    return 0;
  }
  case kKill: {
    const int side = 2 - (b[Port] & 1);
    if (verbose(p)) std::fprintf(stderr, "DMAFUNC Kill chan=%d, port=%d side=%d\n", ch, b[Port], side);
    qub_acmd(p, hw::kCmdSideStart, side, 0, 0);
    cardWrite(p, at(*p, kSideCfg) + uint32_t(side), 0);
    return 0;
  }
  case kBury: return buryFunc(p, ch);
  case kRaw: {
    const int32_t h = blockRead(p, ch, Hindex);
    if (noAnswer(h)) return -1;
    return int32_t((int64_t(uint32_t(h)) - int64_t(uint32_t(b[Haddr]))) * (p->isY5 ? hw::kHostUnitS5 : hw::kHostUnit));
  }
  default: std::printf("Unsupported function %d in qub_dmafunc()\n", func); return -1;
  }
}

// Entry checks shared by the public calls; 0 when the call may go on.
int refuse(QUBSTRUCT* p, int dmac) {
  if (!p) return -1;
  if (p->magic != QUB_MAGIC) return qub_badmagic(p);
  if (dmastkloc(p, dmac) < 0 || dead(p)) return -1;
  return 0;
}

// Card type 9: the ring bytes a second the engine writes for a channel, at
// the decimation the card applies (as the set-up times its block); 0 when
// the block gives no rate.
double ringBytesPerSecond9(const int32_t* b) {
  if (b[Rate] <= 0) return 0;
  const int32_t bits = b[Bits];
  const double sample = double(std::max(1, std::abs(bits) / 8)) * (bits < 0 ? 2 : 1);
  return double(b[Rate]) * sample / hw::card_decimation(b[Type], b[Dec]);
}

// Card type 9: the passes the engine has completed over the ring of a
// running channel whose place is `units` host units into it, from the
// card's time since the start against the ring's duration (-1 when the
// block gives no rate or ring): a look long after the last one counts the
// laps the place alone cannot show. The engine moves whole transfers, so
// its bytes so far lie up to one transfer below the time's worth (and a
// little above it, by the time the start's last register write took to
// come back): the passes are those that put the place nearest to half a
// transfer below the time's worth. A pass lasts its transfers' time: a
// ring the transfer does not divide ends in a shorter one, which the
// engine paces as a whole transfer.
int64_t passesByTime9(const QUBSTRUCT* p, const int32_t* b, int64_t units) {
  const double rate = ringBytesPerSecond9(b);
  const double ring = double(b[Hsize]) * p->hunit;
  if (!(rate > 0) || !(ring > 0)) return -1;
  const double xfer = b[Hxfer] > 0 ? double(b[Hxfer]) * p->hunit : double(b[Block]) * 4;
  const double pass = xfer > 0 ? std::ceil(ring / xfer) * xfer : ring;
  const double since = qub_time() - p->starttime;
  if (!(since > 0)) return 0;
  const double passes = std::floor((since * rate - xfer / 2 - double(units) * p->hunit) / pass + 0.5);
  return passes > 0 && passes < 2e9 ? int64_t(passes) : 0;
}

} // namespace

namespace qor::chan {
int index_faults() { return nIndexFaults.load(); }
} // namespace qor::chan

extern "C" int qub_dmafunc(QUBSTRUCT* p, int dmac, int func) {
  if (const int r = refuse(p, dmac)) return r;
  if (p->type == 13) return ::qub_dmafunc_stream(p, dmac, func);
  if (p->type == 9) return qub9_dmafunc(p, dmac, func);
  return dmafunc(p, dmac, func);
}

extern "C" int64_t qub_dmafuncx(QUBSTRUCT* p, int dmac, int func) {
  if (const int r = refuse(p, dmac)) return r;
  const int32_t* b = p->dmac[dmac - 1];
  if (func == kIndex) {
    const int32_t r = qub_dmafunc(p, dmac, kIndex64);
    return r < 0 ? r : int64_t(r) * 64;
  }
  if (func == kRaw) {
    // A network device's stream thread moves the word: read it whole.
    if (p->type == 13) return std::atomic_ref<int32_t>(const_cast<int32_t&>(b[Hindex])).load();
    if (p->type == 9) return int64_t(uint32_t(b[Hindex])) - int64_t(uint32_t(b[Haddr]));
    const int32_t h = blockRead(p, dmac, Hindex);
    if (noAnswer(h)) return -1;
    return (int64_t(uint32_t(h)) - int64_t(uint32_t(b[Haddr]))) * (p->isY5 ? hw::kHostUnitS5 : hw::kHostUnit);
  }
  return qub_dmafunc(p, dmac, func);
}

extern "C" int qub_dmastat(QUBSTRUCT* p, int dmac, int32_t* index, int32_t* status) {
  if (const int r = refuse(p, dmac)) return r;
  const int32_t* b = p->dmac[dmac - 1];
  if (p->type == 13) {
    if (index) *index = std::atomic_ref<int32_t>(const_cast<int32_t&>(b[Hindex])).load() >> 2;
    if (status) *status = std::atomic_ref<int32_t>(const_cast<int32_t&>(b[Hcycle])).load();
    return 1;
  }
  CardLock lk(p);
  const int32_t r = qub_acmd(p, hw::kCmdTimeCodeStatus, int32_t(blockAddress(*p, dmac)), 0, 0);
  int32_t st = 0, bus = 0;
  // The status word and the current bus address come in the mailboxes
  // IMB3 and IMB2.
  io_ctl(p, hw::kDrvRegRead, hw::kRegImb3, &st, 4);
  io_ctl(p, hw::kDrvRegRead, hw::kRegImb2, &bus, 4);
  if (status) *status = st;
  if (index)
    *index =
        int32_t((int64_t(uint32_t(bus)) - int64_t(uint32_t(b[Haddr]))) * (p->isY5 ? hw::kHostUnitS5 : hw::kHostUnit));
  if (noAnswer(r)) return -1;
  return int32_t(uint32_t(r) >> 16);
}

extern "C" int qub9_dmafunc(QUBSTRUCT* p, int dmac, int func) {
  if (const int r = refuse(p, dmac)) return r;
  int32_t* b = p->dmac[dmac - 1];
  const int reg = hw::kDmaRegsPerChannel * (dmac - 1);
  int32_t zero = 0;
  switch (func) {
  case 0:
  case -9:
    io_ctl(p, hw::kDrvRegWrite, hw::kRegMcsr, &zero, 4);
    // Engine register 0 is channel 1's ring address: only channel 1's stop
    // writes it, or every stop would stop channel 1 too.
    if (dmac == 1) qor::bus::part_write9(p, 0, 0);
    qub_acmd(p, hw::kCmdIocWrite, hw::kIocSide1, 0, -1);
    for (int k = 0; k < hw::kDmaRegsPerChannel; ++k) qor::bus::part_write9(p, reg + k, 0);
    // The card no longer runs the channel: its status says so, as a card's
    // Stat word does once stopped, so that an unmap does not stop it again.
    b[ToDo] = b[Stat] = 0;
    // The set-up queued the channel on dmaStack; a stopped channel leaves
    // it there as on every card, or a set-up again would find its own
    // channel in another handle's use (not one another handle set up since).
    {
      CardLock lk(p);
      if (!takenByAnother(p, dmac)) qub_dmaqueue(p, dmac, -1);
    }
    return 0;
  case 1:
  case -2: {
    // The time-code capture of the channel's side is programmed as a
    // start programs it, before the engine runs; the offset once it runs.
    const int32_t last = qor::chan::timecode_mode(p, dmac - 1, b[Port]);
    qor::bus::part_write9(p, reg, b[Haddr]);
    qor::bus::part_write9(p, reg + 1, b[Hsize]);
    qor::bus::part_write9(p, reg + 2, 4 * b[Hindp]);
    // The start time, from which the card's passes are counted: the engine
    // runs once its last register is written.
    p->starttime = qub_time();
    io_ctl(p, hw::kDrvRegWrite, hw::kRegMcsr, &zero, 4);
    b[Hcycle] = b[Hindex] = 0;
    b[ToDo] = func;
    b[Stat] = 1;
    qor::chan::timecode_offset(p, dmac - 1, b[Port], last);
    return 0;
  }
  case -4:
  case -18: {
    int32_t v = 0;
    io_ctl(p, hw::kDrvRegRead, int32_t((uint32_t(b[Hindp]) * 4) & hw::kRegWindowMask), &v, 4);
    int32_t passes = b[Hcycle];
    if (v < b[Hindex]) ++passes;
    // The laps the engine ran between two looks: a place below the last
    // shows one, the card's time since the start all of them. Counted
    // while the channel runs and its place moved (a stopped or stalled
    // engine laps nothing).
    const int64_t units = int64_t(v) - int64_t(b[Haddr]);
    if (b[Stat] != 0 && v != b[Hindex] && units >= 0 && units < b[Hsize]) {
      const int64_t by_time = passesByTime9(p, b, units);
      if (by_time > passes) passes = int32_t(by_time);
    }
    if (passes != b[Hcycle]) {
      b[Hcycle] = passes;
      if (b[ToDo] == 1) b[Stat] = 0;
    }
    b[Hindex] = v;
    const int64_t d = int64_t(v) - int64_t(b[Haddr]);
    return func == -4 ? int32_t(d * 64) : int32_t(d);
  }
  case -13: return b[Stat];
  case -5: return b[Hcycle];
  default: return 0;
  }
}
