// The start/stop sequencer: the card-side half of starting and stopping a
// DMA channel. It merges the channel's port configuration word into its
// side's configuration, switches modules and network ports, programs the
// time-code mode, hands the function code to the card through the block's
// ToDo word and waits for the card to take it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "bus/pmbus.h"
#include "chan/chan.h"
#include "datapath/dmaflow.h"
#include "datapath/portblock.h"
#include "datapath/tcframe.h"
#include "datapath/tunertab.h"
#include "device/counters.h"
#include "hw/commands.h"
#include "hw/ioc.h"
#include "hw/memory.h"
#include "hw/tuner_hw.h"
#include "iom/iom.h"
#include "net/net.h"
#include "os/clock.h"
#include "os/wait.h"
#include "tune/layer.h"
#include "tune/tuners/tuners.h"

namespace hw = qor::hw;

namespace qor::chan {

using namespace qor::datapath;

namespace {

constexpr uint64_t kPoll = 10000; // µs between polls of the card

int32_t ioc(QUBSTRUCT* p, int reg) { return qub_acmd(p, hw::kCmdIocRead, reg, 0, 0); }
void setIoc(QUBSTRUCT* p, int reg, int32_t v) { qub_acmd(p, hw::kCmdIocWrite, reg, v, -1); }
void applySide(QUBSTRUCT* p, int side, int32_t word) { qub_acmd(p, hw::kCmdSideStart, side, word, 0); }

uint32_t sideWordAddr(const QUBSTRUCT& p, int s) { return at(p, kSideCfg) + uint32_t(s); }

// Side words of target t (1, 2 or 3 = both).
void writeSideWords(QUBSTRUCT* p, int t, int32_t word) {
  if (t == 1 || t == 3) cardWrite(p, sideWordAddr(*p, 1), word);
  if (t == 2 || t == 3) cardWrite(p, sideWordAddr(*p, 2), word);
}

struct Sides {
  int s; // side of the port
  int t; // configuration target: 1, 2 or 3
};

Sides sidesOf(const int32_t* b, int port) {
  const int bits = (b[Mcfg] >> hw::kCfgSideShift) & hw::kCfgSideMask;
  Sides r;
  if (bits) r.s = bits == 3 ? (port == 2 ? 2 : 1) : bits;
  else r.s = (port & 1) ? 1 : 2;
  r.t = bits ? bits : r.s;
  return r;
}

// The tuner behind a channel's port: chip (0 none, -1 not found), chip
// channel (-1 all), PM (-1 none) and the chip's register address.
struct Tuner {
  int chip = 0, chan = -1, pm = -1;
  uint32_t tadr = 0;
};

Tuner tunerOf(QUBSTRUCT* p, int ch, const int32_t* b) {
  Tuner t;
  auto pmOfPort = [&](int port) { return p->npm <= 0 ? 0 : port >= 21 ? 2 : port >= 11 ? 1 : int(p->pmsel); };
  switch (b[Type]) {
  case PT_TUNER:
  case PT_MCORE:
    if (p->tkind == 0) return t;
    if (b[Master] < 0) {
      t.chip = p->tkind == hw::kTunerCores ? 2 - (b[Port] & 1) : b[Port];
      t.pm = p->npm <= 0 ? 0 : (ch == 11 || ch == 12) ? 2 : 1;
    } else {
      qor::tune::locate_tuner(p, b[Port], &t.pm, &t.chip, &t.chan);
    }
    break;
  case PT_TBANK:
    t.chip = b[Port] % 10 + (p->tkind == hw::kTunerCores ? 0 : p->fttm > 1 ? 12 : 8);
    t.pm = pmOfPort(b[Port]);
    break;
  case PT_CORE: t.pm = pmOfPort(b[Port]); break;
  default: break;
  }
  if (t.chip > 0) {
    const int32_t a = ::chip2tadr(p, t.chip, t.pm);
    if (a == -1) t.chip = -1;
    else t.tadr = uint32_t(a);
  }
  return t;
}

// Tuner chip registers (card commands 16 and 17 at the chip's address).
void chipWr(QUBSTRUCT* p, const Tuner& t, uint32_t reg, uint32_t v) {
  qub_acmd(p, hw::kCmdNodeWrite, int32_t(t.tadr | reg), int32_t(v), 1);
}
uint32_t chipRd(QUBSTRUCT* p, uint32_t tadr, uint32_t reg) {
  return uint32_t(qub_acmd(p, hw::kCmdNodeRead, int32_t(tadr | reg), 0, 1));
}
uint32_t syncMask(const QUBSTRUCT* p) { return p->type == 4 ? hw::kGcOutRegType4 : hw::kGcOutReg; }
int ctlPage(int j) { return hw::kGcCtlPageStride * j + hw::kGcCtlPage; }

// The run bit of a tuner core's control register on its PM bus.
void coreRun(QUBSTRUCT* p, int pm, uint32_t a, bool on) {
  const int node = pm < 0 ? 0 : pm;
  const uint32_t v = uint32_t(qub_rpb(p, node, int32_t(a)));
  qub_wpb(p, node, int32_t(a), int32_t(on ? v | hw::kGfEnable : v & ~hw::kGfEnable));
}
// The tuner core of a side (pre-resampler runs).
uint32_t sideCore(QUBSTRUCT* p, int s) {
  const int32_t a = ::chip2tadr(p, s, 0);
  return a == -1 ? 0 : uint32_t(a);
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
  for (int n = 0; n < 100;) {
    const int32_t st = blockRead(p, ch, Stat);
    if (noAnswer(st) || dead(p)) return false;
    if (until(st, n)) return true;
    qor::os::clock().sleep_us(kPoll);
    n += (fast || qor::os::break_set(p)) ? 11 : 1;
  }
  return false;
}

// Tuner off, on a stop: the chip's channels stopped, or the core channel's
// run bit cleared.
void tunerOff(QUBSTRUCT* p, const Tuner& t, const int32_t* b, int s) {
  const bool dsync = (p->topts & hw::kToptDsync) != 0;
  auto pageOff = [&](int j) {
    chipWr(p, t, hw::kGcPage, uint32_t(ctlPage(j)));
    chipWr(p, t, hw::kGcDs, hw::kGcChanOff);
    chipWr(p, t, hw::kGcNs, dsync ? hw::kGcNsOffDsync : hw::kGcNsOff);
  };
  if (b[Master] <= 0) {
    if (p->tkind == hw::kTunerChips4016) {
      for (int j = 0; j < hw::kGcChannels; ++j) pageOff(j);
      chipWr(p, t, syncMask(p), hw::kGcMaskAll);
    } else if (p->tkind == hw::kTunerChips4014) {
      chipWr(p, t, hw::kG4Sm, hw::kG4SmOff);
      chipWr(p, t, hw::kG4SyncLine, hw::kG4SyncOff);
    }
    if (p->topts & hw::kToptPresamp) coreRun(p, 0, sideCore(p, s), false);
    return;
  }
  if (p->tkind == hw::kTunerChips4016 && (p->topts & hw::kToptItdec)) {
    // A port takes 4 / cpc chip channels from its first.
    const int own = hw::kGcChannels / std::clamp(int(p->cpc), 1, hw::kGcChannels);
    const int first = std::max(0, t.chan) & (hw::kGcChannels - 1);
    for (int j = first; j < first + own && j < hw::kGcChannels; ++j) {
      pageOff(j);
      chipWr(p, t, syncMask(p), 1u << j);
    }
    // Let the master's staging drain what the chip already sent.
    const int m = b[Master];
    if (m >= 1 && m <= QUB_MAXDMAC) {
      const int32_t a = blockRead(p, m, Cindex);
      qor::os::clock().sleep_us(kPoll);
      const int32_t c = blockRead(p, m, Cindex);
      const int64_t size = std::max<int64_t>(1, p->dmac[m - 1][Csize]);
      const int64_t d = ((int64_t(c) - a) % size + size) % size;
      if (d > 0 && d <= 512) qor::os::clock().sleep_us(uint64_t(std::min<int64_t>(100000, 5120000 / d)));
    }
  } else if (p->tkind == hw::kTunerCores) {
    coreRun(p, t.pm, (uint32_t(std::max(0, t.chan)) << hw::kGfChanShift) + t.tadr, false);
  }
}

int stop(QUBSTRUCT* p, int i, int port, int func) {
  (void)func;
  const int ch = i + 1;
  int32_t* b = p->dmac[i];
  const Sides sd = sidesOf(b, port);
  const int32_t cur = cardRead(p, sideWordAddr(*p, sd.s));
  blockRead(p, ch, ToDo);
  blockWrite(p, ch, ToDo, 0);
  pollStat(p, ch, false, [](int32_t st, int) { return st == 0; });
  if (b[Dir] > 0) qor::os::clock().sleep_us(kPoll);
  int32_t nw = qub_acmd(p, hw::kCmdSideConfig, sd.s, 0, 0);
  if (noAnswer(nw)) nw = 0;
  if (sd.s == p->inp) nw |= cur & hw::kCfgAltBits;
  const Tuner tu = tunerOf(p, ch, b);
  const int chip = tu.chip;
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "DMASS Stop %d p=%d c=%d s=%d mcfgs %08x %08x %08x\n", ch, port, chip, sd.t, uint32_t(cur),
                 uint32_t(b[Mcfg]), uint32_t(nw));
  if (cur == 0) nw = 0;
  // Tuner off.
  if (chip > 0) tunerOff(p, tu, b, sd.s);
  if (nw != cur) {
    writeSideWords(p, sd.t, nw);
    applySide(p, sd.t, nw);
  }
  if (b[Dir] > 0 && !p->isY5) {
    qub_acmd(p, hw::kCmdMaskedWrite, b[Reg], p->isY4 ? 0x100401 : 0x111111, b[Enb]);
    qub_acmd(p, hw::kCmdMaskedWrite, b[Reg], 0, b[Enb]);
  }
  if (b[Dir] > 0 && p->tsigtx && (b[Type] == PT_TUNER || b[Type] == PT_MCORE)) qor::tune::upconverter_enable(p, ch, 0);
  if (networkFlag(p, b)) ::qub_enable_qsfp(p, ch, 0);
  if (!(nw & hw::kCfgEnable)) ::qub_enable_module(p, sd.s, 0);
  return 0;
}

// Time-code mode register of the side; the capture counter's value before.
int32_t programTimecode(QUBSTRUCT* p, const int32_t* b, int s) {
  using namespace qor::datapath::tc;
  const int cnt = (s == 1 ? hw::kIocSide1 : hw::kIocSide2) + hw::kIocCaptureCount;
  setIoc(p, cnt, 0xFF);
  const int32_t last = ioc(p, cnt);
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
  const int side = (p->isY5 && (uint32_t(b[Mcfg]) & hw::kCfgBothSideTc)) ? 3 : s;
  // The IRIG-B register value of the mode text (not the mode word's low byte).
  const int32_t irig = irig_register(p->tcmode, p->tcflags, std::string_view(p->tctext, kTextLen), p->isY4);
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "Writing TCMODE side=%d reg=%04x IRIG-B reg=%02x\n", side, uint32_t(reg), uint32_t(irig));
  setIoc(p, side * hw::kIocSideStride + hw::kIocTcMode, reg);
  if (p->isY4) setIoc(p, hw::kIocIrig, irig);
  return last;
}

// The sample counter of a side's pre-tuner core, on the card's own bus.
uint32_t sideSampleCount(QUBSTRUCT* p, int s) {
  int size = 0;
  const int32_t* t = named_table("qub5tadrtbl", &size);
  if (t == nullptr || s < 1 || s >= size) return 0;
  return uint32_t(qub_rpb(p, 0, int32_t(uint32_t(t[s]) | hw::kGfSampleCount)));
}

// Series 5: the card's staging sample counter, which counts packet units,
// in samples of the width of m's Mcfg. With PRESAMP or PREDLY a channel
// without a master (-1) keeps the raw count in Hind; a channel with a master
// takes its master's offset and records where its own ring starts in the
// master's count: the master's passes and the sample counter of side s, in
// packets of the handle's packet size (its time-code reference count).
// m is the block measured on (the channel's or its master's); count the
// staging counter as read.
int32_t seriesFiveTcoff(QUBSTRUCT* p, int ch, const int32_t* m, int s, uint32_t count) {
  const int64_t bps = bitsPerSample(p, m[Mcfg]);
  const int32_t tcoff = int32_t(uint32_t(int64_t(8) * p->pktunit / bps * count));
  if (!(p->topts & (hw::kToptPresamp | hw::kToptPredly))) return tcoff;
  int32_t* b = p->dmac[ch - 1];
  const int master = b[Master];
  if (master == -1) {
    b[Hind] = int32_t(count);
    blockWrite(p, ch, Hind, b[Hind]);
  } else if (master > 0 && channel_ok(p, master)) {
    const uint32_t hcycle = uint32_t(blockRead(p, master, Hcycle));
    const double passes = double(hcycle) * 4294967296.0 + double(sideSampleCount(p, s));
    p->tcref[ch - 1] = passes * double(int64_t(8) * p->pktsize / bps);
    return p->dmac[master - 1][TCOff];
  }
  return tcoff;
}

// What a measurement of the time-code offset read: the counter (the side's
// capture counter, or the staging sample counter on series 5) and the polls
// made before the one that gave the offset (10: none did).
struct Measured {
  int32_t count = 0;
  int polls = 0;
};

// Sample offset of the time-code capture (TCOff) of channel ch, measured on
// block m (the channel's own or its master's).
int32_t measureTcoff(QUBSTRUCT* p, int ch, const int32_t* m, int s, int port, int32_t last, bool sync, bool ready,
                     Measured& got) {
  const int rate = std::max(1, m[Rate]);
  qor::os::clock().sleep_us(std::min<uint64_t>(100000, uint64_t(4224.0e6 / rate)));
  if (p->isY5) {
    got.count = cardRead(p, at(*p, hw::kStagingCount));
    return seriesFiveTcoff(p, ch, m, s, uint32_t(got.count));
  }
  for (got.polls = 0; got.polls < 10; ++got.polls) {
    const int32_t cnt = ioc(p, (s == 1 ? hw::kIocSide1 : hw::kIocSide2) + hw::kIocCaptureCount);
    const int32_t st = ioc(p, s * hw::kIocSideStride + hw::kIocStatus);
    got.count = cnt;
    if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "Waiting ... %d %d\n", cnt, last);
    if (cnt != last || (sync && (st & hw::kIocStatusSync)) || (!sync && !ready && (st & hw::kIocStatusData))) {
      const int r = int(qor::device::fixcount(p, port, uint32_t(cnt), sync ? -1 : 0));
      return r < 0 ? 0 : r;
    }
    qor::os::clock().sleep_us(kPoll);
  }
  return 0;
}

// Tuner synchronisation, on a start: the chips of the port synchronised (or
// a core channel's run bit set); the synchronised-start value merged into the
// side word (0, 1, or the PRESAMP option bit on a channel without a master).
// cur and nw lose their sync request when other GC4014 chips had to be taken
// off the line.
int32_t tunerSync(QUBSTRUCT* p, const Tuner& t, int ch, const int32_t* b, int s, bool ready, int32_t& cur,
                  int32_t& nw) {
  const bool itdec = (p->topts & hw::kToptItdec) != 0, dsync = (p->topts & hw::kToptDsync) != 0;
  const int m = b[Master];
  const bool presamp = (p->topts & hw::kToptPresamp) != 0;
  auto pulse = [&] {
    chipWr(p, t, hw::kGcGr, hw::kGcSyncPulse);
    qor::os::clock().sleep_us(kPoll);
    chipWr(p, t, hw::kGcGr, hw::kGcSyncRun);
  };
  auto runPage = [&](int j) {
    chipWr(p, t, hw::kGcPage, uint32_t(ctlPage(j)));
    chipWr(p, t, hw::kGcDs, hw::kGcChanRun);
    chipWr(p, t, syncMask(p), (1u << j) | hw::kGcMaskOne);
  };
  int32_t sync = 0;
  if (m < 0 && p->tkind == hw::kTunerChips4014) {
    const int cpc = std::clamp(int(p->cpc), 1, hw::kGcChannels);
    auto chanPages = [&](uint32_t tadr, uint32_t cs) {
      for (int k = 0; k < cpc; ++k) {
        const uint32_t pm = (chipRd(p, tadr, hw::kG4Pm) & hw::kG4PageMask) | uint32_t(k + hw::kG4ChanPage);
        qub_acmd(p, hw::kCmdNodeWrite, int32_t(tadr | hw::kG4Pm), int32_t(pm), 1);
        qub_acmd(p, hw::kCmdNodeWrite, int32_t(tadr | hw::kG4Cs), int32_t(cs), 1);
      }
    };
    if (ready) {
      bool off = false;
      for (int c = 1; c <= int(p->tchips); ++c) {
        if (c == t.chip || (c & 1) != (t.chip & 1)) continue;
        const int32_t a = ::chip2tadr(p, c, t.pm);
        if (a == -1) continue;
        const uint32_t stat = chipRd(p, uint32_t(a), hw::kG4SyncLine);
        if (stat == 0 || stat == hw::kAnswerTimeout) continue;
        if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "Disable sync line to chip=%d stat=%x\n", c, stat);
        qub_acmd(p, hw::kCmdNodeWrite, a | int32_t(hw::kG4Sm), 0, 1);
        qub_acmd(p, hw::kCmdNodeWrite, a | int32_t(hw::kG4SyncLine), 0, 1);
        chanPages(uint32_t(a), hw::kG4CsOther);
        off = true;
      }
      if (off) {
        cur &= ~hw::kCfgTcSync;
        nw &= ~hw::kCfgTcSync;
        wait4sync(p, s, cur);
      }
    }
    chipWr(p, t, hw::kG4Sm, hw::kG4SmOn);
    chipWr(p, t, hw::kG4SyncLine, hw::kG4SyncOn);
    chanPages(t.tadr, hw::kG4CsOn);
  } else if (m < 0 && p->tkind == hw::kTunerChips4016 && !itdec) {
    pulse();
    for (int j = 0; j < hw::kGcChannels; ++j) {
      chipWr(p, t, hw::kGcPage, uint32_t(ctlPage(j)));
      chipWr(p, t, hw::kGcDs, hw::kGcChanRun);
    }
    // At + 0x30 on every card type, where the other starts and the stop
    // use the card type's sync mask register.
    chipWr(p, t, hw::kGcOutRegType4, hw::kGcMaskSync);
  } else if (m < 0 && p->tkind == hw::kTunerChips4016) {
    // Channels not in use are parked, then stopped, around the pulse.
    pulse();
    const uint32_t used = uint32_t(qub_acmd(p, hw::kCmdDmaStatus, ch, 0, 0));
    auto idle = [&](int j) { return used == hw::kAnswerTimeout || !(used & (1u << (16 + j))); };
    for (int j = 0; j < hw::kGcChannels; ++j) {
      if (!idle(j)) continue;
      chipWr(p, t, hw::kGcPage, uint32_t(ctlPage(j)));
      chipWr(p, t, hw::kGcDs, hw::kGcChanPark);
    }
    qor::os::clock().sleep_us(kPoll);
    for (int j = hw::kGcChannels - 1; j >= 0; --j) {
      if (!idle(j)) continue;
      chipWr(p, t, hw::kGcPage, uint32_t(ctlPage(j)));
      chipWr(p, t, hw::kGcDs, hw::kGcChanOff);
    }
  } else if (m > 0 && p->tkind == hw::kTunerChips4016 && itdec) {
    p->dmac[ch - 1][Cind] = p->dmac[ch - 1][Caddr];
    blockWrite(p, ch, Cind, p->dmac[ch - 1][Caddr]);
    bool others = false;
    if (ready) {
      for (int c = 1; c <= int(p->tchips); ++c) {
        const int32_t a = ::chip2tadr(p, c, t.pm);
        if (a == -1) continue;
        for (int j = 0; j < hw::kGcChannels; ++j) {
          if (c == t.chip && j == t.chan) continue;
          qub_acmd(p, hw::kCmdNodeWrite, a | int32_t(hw::kGcPage), ctlPage(j), 1);
          if (chipRd(p, uint32_t(a), hw::kGcDs) != hw::kGcChanRun) continue;
          others = true;
          qub_acmd(p, hw::kCmdNodeWrite, a | int32_t(hw::kGcDs), int32_t(hw::kGcChanPark), 1);
          qub_acmd(p, hw::kCmdNodeWrite, a | int32_t(hw::kGcNs), int32_t(dsync ? hw::kGcNsParkDsync : hw::kGcNsPark),
                   1);
        }
      }
    }
    if (!others && t.chan == 0) pulse();
    if (ready || t.chan != 0) wait4sync(p, s, cur);
    const int own = hw::kGcChannels / std::clamp(int(p->cpc), 1, hw::kGcChannels);
    for (int j = std::max(0, t.chan); j < std::max(0, t.chan) + own && j < hw::kGcChannels; ++j) runPage(j);
    sync = 1;
  } else if (m > 0 && (p->tkind == hw::kTunerCores || b[Type] == PT_MCORE)) {
    const bool want = (b[Mcfg] & hw::kCfgTunerSync) != 0;
    if (ready && want) wait4sync(p, s, cur);
    coreRun(p, t.pm, (uint32_t(std::max(0, t.chan)) << hw::kGfChanShift) + t.tadr, true);
    sync = want ? 1 : 0;
  } else if (m > 0) {
    sync = (cur & hw::kCfgTcSync) ? 0 : 1;
  }
  if (m <= 0 && presamp) {
    coreRun(p, 0, sideCore(p, s), true);
    sync = hw::kToptPresamp;
  } else if (m == 0 && p->tkind == hw::kTunerCores) {
    sync = 1;
    if (ready) wait4sync(p, s, cur);
  } else if (m == 0 && p->tkind == hw::kTunerChips4016) {
    pulse();
    if (ready) wait4sync(p, s, cur);
    for (int j = 0; j < hw::kGcChannels; ++j) runPage(j);
    sync = 1;
  }
  return sync;
}

// The time-code offset (TCOff) of channel ch after its start, on host and
// card: last is the capture counter before the start, syncbit the
// synchronised-start value merged into the side word, ready the side's data
// presence. A port without a master is one whose Master word is 0 or
// negative (the first channel of an interleave set, a tuner link channel),
// as for the stop's tuner writes.
void timecodeOffset(QUBSTRUCT* p, int ch, int port, int s, int32_t last, int32_t syncbit, bool ready) {
  int32_t* b = p->dmac[ch - 1];
  const bool sync = syncbit == 1;
  b[TCOff] = 0;
  if (p->tcmode == 0) return;
  const bool own = (b[Type] == PT_MODULE || b[Type] == PT_CORE || b[Type] == PT_MCORE) && b[Master] <= 0 && ready;
  const bool pre = (p->topts & (hw::kToptPresamp | hw::kToptPredly)) != 0;
  // A tuner channel whose chips its master's start synchronised measures on
  // the master's block.
  const int32_t* m = b;
  if (b[Type] == PT_TUNER && b[Master] > 0 && channel_ok(p, b[Master]) && sync && !(p->topts & hw::kToptItdec))
    m = p->dmac[b[Master] - 1];
  Measured got;
  // The PRESAMP value counts as set: measured, as unsynchronised.
  if (own || syncbit != 0 || (b[Master] < 0 && pre))
    b[TCOff] = measureTcoff(p, ch, m, s, port, last, sync, ready, got);
  if (p->verbose & QUBV_DETAIL)
    std::fprintf(stderr, "SB dmac=%d sync=%d Count=%d last=%d tcoff=%08x j=%08x\n", ch, syncbit, got.count, last,
                 uint32_t(b[TCOff]), uint32_t(got.polls));
  // The card keeps the -999 too: a process that controls the channel from
  // the card's block must not take the offset measured here as good.
  if (!sync && ready && p->tkind == 0) {
    std::printf("WARN: QUB2/QUB3 Series TimeCode circuits require Module to be started before Tuners\n");
    b[TCOff] = -999;
  }
  blockWrite(p, ch, TCOff, b[TCOff]);
}

int start(QUBSTRUCT* p, int i, int port, int func) {
  const int ch = i + 1;
  int32_t* b = p->dmac[i];
  const Sides sd = sidesOf(b, port);
  int32_t mcfg = b[Mcfg];
  // Alternate port.
  if (mcfg & hw::kCfgAltPort) {
    const int a = 3 - sd.s;
    const int32_t wa = cardRead(p, sideWordAddr(*p, a));
    const int32_t wn = (wa & hw::kCfgKeepAlt) ? wa : ((wa & ~hw::kCfgAltBits) | (mcfg & hw::kCfgAltBits));
    if (p->verbose & QUBV_PROGRESS)
      std::fprintf(stderr, "DMASS Start %d Alt Port mcfgs %08x %08x %08x\n", ch, uint32_t(wa), uint32_t(mcfg),
                   uint32_t(wn));
    applySide(p, a, wn);
    cardWrite(p, sideWordAddr(*p, a), wn);
    mcfg &= ~hw::kCfgAltBits;
  }
  // Merge.
  int32_t cur = cardRead(p, sideWordAddr(*p, sd.s));
  if (noAnswer(cur)) {
    std::printf("Err: DMA channel %d: side %d configuration word not read: the card does not answer\n", ch, sd.s);
    return -1;
  }
  int32_t nw = mcfg | cur;
  const Tuner tu = tunerOf(p, ch, b);
  const int chip = tu.chip;
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "DMASS Start %d p=%d c=%d s=%d mcfgs %08x %08x %08x\n", ch, port, chip, sd.t, uint32_t(cur),
                 uint32_t(mcfg), uint32_t(nw));
  // Port resources.
  if ((mcfg & cur & hw::kCfgResources) != 0 && nodmaKey(p, ch) == 0) {
    std::printf("Port resource contention - Mcfg0=%08x Mcfg1=%08x - Startup aborted.\n", uint32_t(cur), uint32_t(mcfg));
    return -1;
  }
  // Pre-configuration; input widths.
  if (!(cur & hw::kCfgEnable) && (nw & hw::kCfgPreconfig) && !(p->clkopts & 0x40))
    applySide(p, sd.s, nw & ~(hw::kCfgEnable | hw::kCfgTunerSync));
  if (p->isY5 && (cur & hw::kCfgEnable) && (uint32_t(mcfg) & hw::kCfgHighBits) && ((mcfg ^ cur) & hw::kCfgWidth)) {
    std::printf("Cannot mix input widths on series 5+ cards. Startup aborted..\n");
    std::printf("Note: Tuners default to 16bit input. See MBITS=n flag.\n");
    return -1;
  }
  // Enables.
  if (b[Dir] > 0 && p->tsigtx && (b[Type] == PT_TUNER || b[Type] == PT_MCORE)) qor::tune::upconverter_enable(p, ch, 1);
  if (!(cur & hw::kCfgEnable) && (nw & hw::kCfgEnable)) ::qub_enable_module(p, sd.s, 1);
  // Data presence.
  const int32_t st = ioc(p, sd.s * hw::kIocSideStride + hw::kIocStatus);
  bool ready = chip == 0 ? (st & hw::kIocStatusData) != 0 : (st & hw::kIocStatusSync) != 0;
  if (chip > 0 && !ready && (cur & hw::kCfgTcSync) && (st & hw::kIocStatusData)) {
    const uint64_t us = std::min<uint64_t>(100000, uint64_t(4096.0e6 / std::max(1, b[Rate])));
    qor::os::clock().sleep_us(us);
    ready = (ioc(p, sd.s * hw::kIocSideStride + hw::kIocStatus) & hw::kIocStatusSync) != 0;
    if (!ready) std::printf("Delayed %duS but no data yet, check rate, starting anyway\n", int(us));
  }
  // Tuner synchronisation.
  if (chip < 0) {
    std::printf("Err: DMA channel %d port=%d has no tuner chip\n", ch, port);
    return -1;
  }
  const int32_t syncbit = chip > 0 ? tunerSync(p, tu, ch, b, sd.s, ready, cur, nw) : 0;
  // The PRESAMP value (0x4000) is merged into the side word, but the
  // time-code offset is measured as for an unsynchronised start
  // (timecodeOffset).
  // Time-code mode.
  int32_t last = 0;
  if (p->tcmode != 0) last = programTimecode(p, b, sd.s);
  // Pending configuration.
  nw |= syncbit << hw::kCfgTcSyncShift;
  if (p->type == 12 && !(p->topts & hw::kToptTalt1) && chip > 0 && b[Master] > 0 && (tu.chan & 1) &&
      (b[Mcfg] & hw::kCfgEnable) && !(ioc(p, hw::kIocSide1 + 0) & hw::kIocStatusData))
    applySide(p, 1, (nw & hw::kCfgKeep12) | syncbit << hw::kCfgTcSyncShift | hw::kCfgTunerStart12);
  cardWrite(p, at(*p, kSideCfg), (nw == cur || b[Reg] == 0) ? 0 : nw);
  if (nodmaKey(p, ch) > 0) b[Reg] = 0;
  if (uint32_t(b[Tcbp]) == at(*p, hw::kTcbEndTcbp)) cardWrite(p, at(*p, hw::kTcbEnd), hw::kTcbEndValue);
  // The function code, and the card taking it.
  blockWrite(p, ch, ToDo, func);
  const bool fast = b[Dir] > 0;
  const bool started = pollStat(p, ch, fast, [&](int32_t s, int n) {
    if (s != 0) return true;
    return func == 1 && n >= 10 && blockRead(p, ch, Hcycle) != 0;
  });
  if (!started) {
    std::printf("WARNING: DMA channel %d was not started by the card (Stat stayed 0)\n", ch);
    return -1;
  }
  // Side words.
  if (nw != cur) {
    if (b[Reg] == 0) applySide(p, sd.t, nw);
    writeSideWords(p, sd.t, nw);
  }
  // Network port.
  if (networkFlag(p, b)) ::qub_enable_qsfp(p, ch, 1);
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "DMASS Started %d p=%d c=%d s=%d mcfgs %08x %08x %08x  r=%d\n", ch, port, chip, sd.t,
                 uint32_t(cur), uint32_t(mcfg), uint32_t(nw), ready ? 1 : 0);
  timecodeOffset(p, ch, port, sd.s, last, syncbit, ready);
  return 0;
}

} // namespace

int wait4sync(QUBSTRUCT* p, int side, int32_t word) {
  applySide(p, side, word);
  for (int n = 0; n < 100; ++n) {
    const int32_t st = qub_acmd(p, hw::kCmdIocRead, side * hw::kIocSideStride + hw::kIocStatus, 0, 1);
    if (noAnswer(st) || !(st & hw::kIocStatusSync)) break;
    qor::os::clock().sleep_us(kPoll);
  }
  if (p->type != 4) qor::os::clock().sleep_us(kPoll);
  return 0;
}

int32_t timecode_mode(QUBSTRUCT* p, int i, int port) {
  if (p->tcmode == 0) return 0;
  return programTimecode(p, p->dmac[i], sidesOf(p->dmac[i], port).s);
}

void timecode_offset(QUBSTRUCT* p, int i, int port, int32_t last) {
  const int s = sidesOf(p->dmac[i], port).s;
  const bool ready = p->tcmode != 0 && (ioc(p, s * hw::kIocSideStride + hw::kIocStatus) & hw::kIocStatusData) != 0;
  timecodeOffset(p, i + 1, port, s, last, 0, ready);
}

int dmass(QUBSTRUCT* p, int i, int port, int func) {
  CardLock lk(p);
  if (func == 0 || func == -9) return stop(p, i, port, func);
  return start(p, i, port, func);
}

} // namespace qor::chan
