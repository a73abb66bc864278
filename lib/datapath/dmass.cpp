// The start/stop sequencer: the card-side half of starting and stopping a
// DMA channel. It merges the channel's port configuration word into its
// side's configuration, switches modules and network ports, programs the
// time-code mode, hands the function code to the card through the block's
// ToDo word and waits for the card to take it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "datapath/dmaflow.h"
#include "datapath/upcalls.h"
#include "datapath/tcframe.h"
#include "device/counters.h"
#include "hw/commands.h"
#include "hw/ioc.h"
#include "os/clock.h"
#include "os/wait.h"

namespace hw = qor::hw;

namespace qor::dma {

namespace {

// Together with the 100-count limit in pollStat this bounds a normal wait to about one second.
constexpr uint64_t kPoll = 10000; // µs between polls of the card

int32_t ioc(QUBSTRUCT* p, int reg) { return qub_acmd(p, hw::kCmdIocRead, reg, 0, 0); }
void setIoc(QUBSTRUCT* p, int reg, int32_t v) { qub_acmd(p, hw::kCmdIocWrite, reg, v, -1); }
void applySide(QUBSTRUCT* p, int side, int32_t word) { qub_acmd(p, hw::kCmdSideStart, side, word, 0); }

// Sides count from 1, so side 1 sits at kSideCfg+1 and side 2 at kSideCfg+2. The word at kSideCfg
// itself belongs to no side; start leaves the pending configuration there.
uint32_t sideWordAddr(const QUBSTRUCT& p, int s) { return at(p, kSideCfg) + uint32_t(s); }

// Side words of target t (1, 2 or 3 = both).
void writeSideWords(QUBSTRUCT* p, int t, int32_t word) {
  if (t == 1 || t == 3) cardWrite(p, sideWordAddr(*p, 1), word);
  if (t == 2 || t == 3) cardWrite(p, sideWordAddr(*p, 2), word);
}

// s is the one side whose word is read and whose status is polled, while t says which side words
// are written; they differ when a channel configures both sides.
struct Sides {
  int s; // side of the port
  int t; // configuration target: 1, 2 or 3
};

// Side bits in Mcfg win over the port number. With no bits, port 5 gives s=1, t=1 and port 6 gives
// s=2, t=2. With both bits set, t is 3 and s is 2 only for port 2, otherwise 1.
Sides sidesOf(const int32_t* b, int port) {
  const int bits = (b[Mcfg] >> hw::kCfgSideShift) & hw::kCfgSideMask;
  Sides r;
  if (bits) r.s = bits == 3 ? (port == 2 ? 2 : 1) : bits;
  else r.s = (port & 1) ? 1 : 2;
  r.t = bits ? bits : r.s;
  return r;
}

// Tuner chip of the channel's port: 0 none, > 0 a chip, -1 when the tuner
// address tables are needed (not in this build).
int tunerChip(QUBSTRUCT* p, const int32_t* b) {
  switch (b[Type]) {
  case PT_TUNER:
  case PT_MCORE:
    if (p->tkind == 0) return 0;
    // A negative Master means the chip follows from the port alone. For tkind 4 the port's parity
    // picks it: odd ports give chip 1, even ports chip 2.
    if (b[Master] < 0) return p->tkind == 4 ? 2 - (b[Port] & 1) : b[Port];
    return qor::dma::up::port2chip(p, b[Port]) < 0 ? -1 : 0;
  // Bank ports use only the last decimal digit, shifted by a base. Port 21 is chip 1 for tkind 4,
  // otherwise chip 13 when fttm is above 1 and chip 9 when it is not.
  case PT_TBANK: return b[Port] % 10 + (p->tkind == 4 ? 0 : p->fttm > 1 ? 12 : 8);
  default: return 0;
  }
}

// Channels whose network port follows the channel: stream inputs, and other
// outputs on a card with network streaming.
bool networkFlag(const QUBSTRUCT* p, const int32_t* b) {
  if (b[Type] == PT_STREAM) return b[Dir] < 0;
  return p->nio > 0 && b[Dir] > 0;
}

// Polls the card's Stat of channel ch every 10 ms until `until` says so, at
// most 100 polls (a set break word or `fast` counts 11 a poll). Returns true
// when the condition was met.
template <class Until> bool pollStat(QUBSTRUCT* p, int ch, bool fast, Until until) {
  // At 11 a poll the count runs 0, 11, ... 99, so a fast wait makes ten polls, about 100 ms. The
  // condition also receives n, which is this count and not the number of polls made.
  for (int n = 0; n < 100;) {
    const int32_t st = blockRead(p, ch, Stat);
    if (noAnswer(st) || dead(p)) return false;
    if (until(st, n)) return true;
    qor::clock().sleep_us(kPoll);
    n += (fast || qor::break_set(p)) ? 11 : 1;
  }
  return false;
}

int stop(QUBSTRUCT* p, int i, int port, int func) {
  (void)func;
  const int ch = i + 1;
  int32_t* b = p->dmac[i];
  const Sides sd = sidesOf(b, port);
  const int32_t cur = cardRead(p, sideWordAddr(*p, sd.s));
  blockRead(p, ch, ToDo);
  blockWrite(p, ch, ToDo, 0);
  // The result is not used: the side is still reconfigured when the card gives no answer or Stat
  // never returns to 0.
  pollStat(p, ch, false, [](int32_t st, int) { return st == 0; });
  if (b[Dir] > 0) qor::clock().sleep_us(kPoll);
  // The side's new word comes from the card rather than from clearing this channel's bits in cur,
  // because bits in cur may have been merged in by other channels.
  int32_t nw = qub_acmd(p, hw::kCmdSideConfig, sd.s, 0, 0);
  if (noAnswer(nw)) nw = 0;
  // On the input side given by inp, the alternate-port bits are carried over from the current
  // word, since start may have put them there on behalf of the opposite side's port.
  if (sd.s == p->inp) nw |= cur & hw::kCfgAltBits;
  const int chip = tunerChip(p, b);
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "DMASS Stop %d p=%d c=%d s=%d mcfgs %08x %08x %08x\n", ch, port, chip, sd.t, uint32_t(cur),
                 uint32_t(b[Mcfg]), uint32_t(nw));
  // A side word of 0 stays 0, which makes nw equal cur and skips the writes below.
  if (cur == 0) nw = 0;
  if (chip > 0) qor::dma::up::chip2tadr(p, chip, 0); // tuner off needs the chip's register address
  if (nw != cur) {
    writeSideWords(p, sd.t, nw);
    applySide(p, sd.t, nw);
  }
  if (b[Dir] > 0 && !p->isY5) {
    // The two masked writes form a pulse on the bits selected by Enb: first a pattern that depends
    // on the series, then zero.
    qub_acmd(p, hw::kCmdMaskedWrite, b[Reg], p->isY4 ? 0x100401 : 0x111111, b[Enb]);
    qub_acmd(p, hw::kCmdMaskedWrite, b[Reg], 0, b[Enb]);
  }
  if (b[Dir] > 0 && p->tsigtx && (b[Type] == PT_TUNER || b[Type] == PT_MCORE)) qor::dma::up::upconverter_enable(p, ch, 0);
  if (networkFlag(p, b)) qor::dma::up::qub_enable_qsfp(p, ch, 0);
  // The module is switched off only when the recomputed word has lost its enable bit; otherwise
  // the side is still in use.
  if (!(nw & hw::kCfgEnable)) qor::dma::up::qub_enable_module(p, sd.s, 0);
  return 0;
}

// Time-code mode register of the side; the capture counter's value before.
int32_t programTimecode(QUBSTRUCT* p, const int32_t* b, int s) {
  using namespace qor::tc;
  const int cnt = (s == 1 ? hw::kIocSide1 : hw::kIocSide2) + hw::kIocCaptureCount;
  // The counter is written first and read back, so that measureTcoff can later recognise a capture
  // by a value different from this one.
  setIoc(p, cnt, 0xFF);
  const int32_t last = ioc(p, cnt);
  // A module channel with a positive Master is a slave (fill_block sets this), so it leaves the
  // side's mode register as it is.
  if (b[Type] == PT_MODULE && b[Master] > 0) return last;
  int32_t reg = 0;
  if (b[Rate] < 50000000) reg |= hw::kTcModeSlowRate;
  if (p->tcmode == kIrb) reg |= hw::kTcModeIrb;
  if (p->tcmode == kSdd) reg |= hw::kTcModeSdd;
  if (p->tcflags & 4) reg |= hw::kTcModeFlag2;
  if (p->tcflags & 2) reg |= hw::kTcModeFlag1;
  if (p->tcflags & 8) reg |= hw::kTcModeFlag3;
  if (p->tcmode == kSdn || p->tcmode == kDtl) {
    reg |= hw::kTcModeSdn;
    if (b[Rate] < 72000) std::printf("SDN/DTL Timecode rate=%d not supported below 72kHz\n", b[Rate]);
  }
  // On series 5 a channel flagged for both sides addresses side 3, so one write serves both.
  const int side = (p->isY5 && (uint32_t(b[Mcfg]) & hw::kCfgBothSideTc)) ? 3 : s;
  const int32_t irig = reg & 0xFF;
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "Writing TCMODE side=%d reg=%04x IRIG-B reg=%02x\n", side, uint32_t(reg), uint32_t(irig));
  setIoc(p, side * hw::kIocSideStride + hw::kIocTcMode, reg);
  if (p->isY4) setIoc(p, hw::kIocIrig, irig);
  return last;
}

// Sample offset of the time-code capture (TCOff).
int32_t measureTcoff(QUBSTRUCT* p, int ch, const int32_t* b, int s, int port, int32_t last, bool sync, bool ready) {
  const int rate = std::max(1, b[Rate]);
  // Allows time for 4224 samples, capped at 100 ms: 1 MHz waits 4224 µs, and rates below 42240 Hz
  // reach the cap. The clamp on rate above keeps a zero Rate from dividing by zero.
  qor::clock().sleep_us(std::min<uint64_t>(100000, uint64_t(4224.0e6 / rate)));
  if (p->isY5) {
    const int64_t bits = std::max(1, std::abs(b[Bits]));
    const int32_t count = cardRead(p, at(*p, hw::kStagingCount));
    // Turns a count of packet units into samples. With pktunit 1024 and 16 bits, each count is
    // 8*1024/16 = 512 samples.
    return int32_t(int64_t(8) * p->pktunit / bits * count);
  }
  // Waits up to ten polls for a capture. The raw count then goes through fixcount, and a negative
  // result, like a wait that runs out, gives offset 0.
  for (int n = 0; n < 10; ++n) {
    const int32_t cnt = ioc(p, (s == 1 ? hw::kIocSide1 : hw::kIocSide2) + hw::kIocCaptureCount);
    const int32_t st = ioc(p, s * hw::kIocSideStride + hw::kIocStatus);
    if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "Waiting ... %d %d\n", cnt, last);
    if (cnt != last || (sync && (st & hw::kIocStatusSync)) || (!sync && !ready && (st & hw::kIocStatusData))) {
      const int r = int(qor::fixcount(p, port, uint32_t(cnt), sync ? -1 : 0));
      return r < 0 ? 0 : r;
    }
    qor::clock().sleep_us(kPoll);
  }
  (void)ch;
  return 0;
}

// Merges the channel's Mcfg into its side's current word, checks for conflicts, then hands func to
// the card. The side words in card memory take the merged value only after the card has reacted,
// so a refused start does not record it there.
int start(QUBSTRUCT* p, int i, int port, int func) {
  const int ch = i + 1;
  int32_t* b = p->dmac[i];
  const Sides sd = sidesOf(b, port);
  int32_t mcfg = b[Mcfg];
  // 1. Alternate port.
  if (mcfg & hw::kCfgAltPort) {
    // The opposite side: 1 becomes 2 and 2 becomes 1.
    const int a = 3 - sd.s;
    const int32_t wa = cardRead(p, sideWordAddr(*p, a));
    // A side marked kCfgKeepAlt keeps its word; otherwise only its alternate-port bits are
    // replaced.
    const int32_t wn = (wa & hw::kCfgKeepAlt) ? wa : ((wa & ~hw::kCfgAltBits) | (mcfg & hw::kCfgAltBits));
    if (p->verbose & QUBV_PROGRESS)
      std::fprintf(stderr, "DMASS Start %d Alt Port mcfgs %08x %08x %08x\n", ch, uint32_t(wa), uint32_t(mcfg),
                   uint32_t(wn));
    applySide(p, a, wn);
    cardWrite(p, sideWordAddr(*p, a), wn);
    // These bits now belong to the other side and must not enter this side's merge below.
    mcfg &= ~hw::kCfgAltBits;
  }
  // 2. Merge.
  const int32_t cur = cardRead(p, sideWordAddr(*p, sd.s));
  // This must come before the merge, or the no-answer value would be taken as configuration bits.
  if (noAnswer(cur)) return -1;
  int32_t nw = mcfg | cur;
  const int chip = tunerChip(p, b);
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "DMASS Start %d p=%d c=%d s=%d mcfgs %08x %08x %08x\n", ch, port, chip, sd.t, uint32_t(cur),
                 uint32_t(mcfg), uint32_t(nw));
  // 3. Port resources.
  if ((mcfg & cur & hw::kCfgResources) != 0 && nodmaKey(p, ch) == 0) {
    std::printf("Port resource contention - Mcfg0=%08x Mcfg1=%08x - Startup aborted.\n", uint32_t(cur),
                uint32_t(mcfg));
    return -1;
  }
  // 4. Pre-configuration; input widths.
  if (!(cur & hw::kCfgEnable) && (nw & hw::kCfgPreconfig) && !(p->clkopts & 0x40))
    applySide(p, sd.s, nw & ~(hw::kCfgEnable | hw::kCfgTunerSync));
  // Width bits are compared by XOR, and only when the side is already enabled; the first channel
  // on a side sets the width.
  if (p->isY5 && (cur & hw::kCfgEnable) && (uint32_t(mcfg) & hw::kCfgHighBits) && ((mcfg ^ cur) & hw::kCfgWidth)) {
    std::printf("Cannot mix input widths on series 5+ cards. Startup aborted..\n");
    std::printf("Note: Tuners default to 16bit input. See MBITS=n flag.\n");
    return -1;
  }
  // 5. Enables.
  if (b[Dir] > 0 && p->tsigtx && (b[Type] == PT_TUNER || b[Type] == PT_MCORE)) qor::dma::up::upconverter_enable(p, ch, 1);
  if (!(cur & hw::kCfgEnable) && (nw & hw::kCfgEnable)) qor::dma::up::qub_enable_module(p, sd.s, 1);
  // 6. Data presence.
  const int32_t st = ioc(p, sd.s * hw::kIocSideStride + hw::kIocStatus);
  const bool ready = chip == 0 ? (st & hw::kIocStatusData) != 0 : (st & hw::kIocStatusSync) != 0;
  bool sync = false;
  // 7. Tuner synchronisation needs the chips' register addresses.
  if (chip < 0) return -1;
  if (chip > 0) {
    qor::dma::up::chip2tadr(p, chip, 0);
    return -1;
  }
  // 8. Time-code mode.
  int32_t last = 0;
  if (p->tcmode != 0) last = programTimecode(p, b, sd.s);
  // 9, 10. Pending configuration.
  nw |= int32_t(sync) << hw::kCfgTcSyncShift;
  // The pending word is 0 when the merge changes nothing or the channel has no Reg.
  cardWrite(p, at(*p, kSideCfg), (nw == cur || b[Reg] == 0) ? 0 : nw);
  if (nodmaKey(p, ch) > 0) b[Reg] = 0;
  if (uint32_t(b[Tcbp]) == at(*p, hw::kTcbEndTcbp)) cardWrite(p, at(*p, hw::kTcbEnd), hw::kTcbEndValue);
  // 11. The function code, and the card taking it.
  blockWrite(p, ch, ToDo, func);
  const bool fast = b[Dir] > 0;
  // A non-zero Stat means started. For func 1, a non-zero Hcycle also counts once n reaches 10,
  // which covers a Stat that is not seen non-zero; in fast mode that is the second poll.
  const bool started = pollStat(p, ch, fast, [&](int32_t s, int n) {
    if (s != 0) return true;
    return func == 1 && n >= 10 && blockRead(p, ch, Hcycle) != 0;
  });
  if (!started) {
    std::printf("WARNING: DMA channel %d was not started by the card (Stat stayed 0)\n", ch);
    return -1;
  }
  // 12. Side words.
  if (nw != cur) {
    if (b[Reg] == 0) applySide(p, sd.t, nw);
    writeSideWords(p, sd.t, nw);
  }
  // 13. Network port.
  if (networkFlag(p, b)) qor::dma::up::qub_enable_qsfp(p, ch, 1);
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "DMASS Started %d p=%d c=%d s=%d mcfgs %08x %08x %08x  r=%d\n", ch, port, chip, sd.t,
                 uint32_t(cur), uint32_t(mcfg), uint32_t(nw), ready ? 1 : 0);
  // 14, 15. Time-code offset.
  b[TCOff] = 0;
  if (p->tcmode == 0) return 0;
  // Only an unslaved module or core channel with data present measures its own offset.
  const bool own = (b[Type] == PT_MODULE || b[Type] == PT_CORE || b[Type] == PT_MCORE) && b[Master] == 0 && ready;
  if (own || sync) b[TCOff] = measureTcoff(p, ch, b, sd.s, port, last, sync, ready);
  if (!sync && ready && p->tkind == 0 && !own) {
    std::printf("WARN: QUB2/QUB3 Series TimeCode circuits require Module to be started before Tuners\n");
    b[TCOff] = -999;
  }
  blockWrite(p, ch, TCOff, b[TCOff]);
  if (p->verbose & QUBV_DETAIL)
    std::fprintf(stderr, "SB dmac=%d sync=%d Count=%d last=%d tcoff=%08x j=%08x\n", ch, int(sync), 0, last,
                 uint32_t(b[TCOff]), 0u);
  return 0;
}

} // namespace

// Returns 1 when the host takes no part in the transfer: no direction, a NODMA flag, or a feed
// naming something other than HOST or THRUCORE. An input checks OPORT, so OPORT=CORE1 gives 1 and
// OPORT=HOST gives 0.
int nodmaKey(QUBSTRUCT* p, int ch) {
  const int32_t* b = p->dmac[ch - 1];
  const char* cfg = p->config ? p->config : "";
  if (b[Dir] == 0 || findflag("NODMA", cfg) >= 0) return 1;
  char feed[QUB_FLAGVAL] = {};
  const char* name = b[Dir] > 0 ? "IPORT" : "OPORT";
  if (findstrflagn(name, cfg, feed, sizeof feed, 1) > 0 && std::strcmp(feed, "HOST") != 0 &&
      std::strcmp(feed, "THRUCORE") != 0)
    return 1;
  return 0;
}

int wait4sync(QUBSTRUCT* p, int side, int32_t word) {
  applySide(p, side, word);
  for (int n = 0; n < 100; ++n) {
    const int32_t st = qub_acmd(p, hw::kCmdIocRead, side * hw::kIocSideStride + hw::kIocStatus, 0, 1);
    if (noAnswer(st) || !(st & hw::kIocStatusSync)) break;
    qor::clock().sleep_us(kPoll);
  }
  if (p->type != 4) qor::clock().sleep_us(kPoll);
  return 0;
}

// i counts from 0 while card channels count from 1. Codes 0 and -9 stop the channel; any other
// code is passed to the card as given. The card lock is held for the whole sequence, waits
// included.
int dmass(QUBSTRUCT* p, int i, int port, int func) {
  CardLock lk(p);
  if (func == 0 || func == -9) return stop(p, i, port, func);
  return start(p, i, port, func);
}

} // namespace qor::dma
