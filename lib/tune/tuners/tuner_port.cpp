// The TUNER path of the port set-up: the tuner channel, the link port that
// carries the tuner chip's output into the card and the module port that
// feeds the tuner, put together for chip and processor-module tuners. Also
// the filter file names that configuration flags give.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/pmident.h"
#include "datapath/dmaaddr.h"
#include "datapath/portblock.h"
#include "hw/commands.h"
#include "hw/memory.h"
#include "hw/tuner_hw.h"
#include "iom/iom.h"
#include "pm/pm.h"
#include "tune/tuners/bank.h"
#include "tune/tuners/filter.h"
#include "tune/tuners/tuner_chip.h"
#include "tune/tuners/tuners.h"

namespace hw = qor::hw;
using namespace qor::datapath;

namespace {

bool opt(const QUBSTRUCT* p, uint32_t bit) { return (p->topts & bit) != 0; }

constexpr int kLastLinkY5 = 16;
// The link channel of even ports' single up-converter channel (odd ports
// take the one below it).
constexpr int kDucLinkChannel = 6;

using qor::tune::side_ovsr;
using qor::datapath::block;
using qor::datapath::channel_ok;

} // namespace

namespace qor::tune {

int flag_filter_name(QUBSTRUCT* p, const char* flag, char* out) {
  if (p == nullptr || flag == nullptr || out == nullptr) return -1;
  out[0] = '\0';
  const int n = qub_getstrflag(p, flag, out, 0);
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  if (!data_file_name(flag, out)) {
    out[0] = '\0';
    return -1;
  }
  return 1;
}

// A name from a flag names a file of the installation's data folder: it is
// refused when empty or when it could lead anywhere else.
bool is_data_file_name(const char* name) {
  return name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strstr(name, "..") == nullptr;
}

bool data_file_name(const char* flag, const char* name) {
  if (is_data_file_name(name)) return true;
  std::printf("Err: %s=%s is not a file name of the data folder: nothing loaded\n", flag, name);
  return false;
}

namespace {

// One tuner port's set-up: the caller's parameters and what the steps find
// on the way (the port's processor module and module side, its route, the
// module-side rate, direction and flags). A step that ends the set-up keeps
// its answer in `result` and returns false.
struct TunerPortCtx {
  QUBSTRUCT* p;
  int port, dmac, dir, bits, rate;
  double fcny;
  int dec, gain, flags;
  int pm = 0, folded = 0, m = 0;
  int32_t route = 0;
  bool reinit = false, upc = false;
  int r = 0, d = 0, f = 0x2000000, ub = 0;
  // Chip and processor-module tuners: chip channel, chip, link port, link
  // channel L, tuner channel T and the link channel's state.
  int c = 0, chip = 0, link = -1, L = -1, T = -1;
  uint32_t nstat = 0;
  int result = -1;

  bool stop(int v) {
    result = v;
    return false;
  }
};

// Tuner count and sample format; the port folded onto its processor module.
bool port_checks(TunerPortCtx& c) {
  QUBSTRUCT* p = c.p;
  checkTunerConfig(p);
  if (c.port < 0) c.port = 0;
  if (c.port > p->ntuners && !(c.port == 2 && p->ntuners == 1)) {
    std::printf("Channel #%d out of range [1-%d]\n", c.port, p->ntuners);
    return c.stop(-1);
  }
  const int ab = std::abs(c.bits);
  if (!(ab == 16 || (ab == 8 && p->tkind == hw::kTunerCores) || (ab == 32 && p->tkind > 1))) {
    std::printf("Tuner channels do not support format bits=%d on this card\n", c.bits);
    return c.stop(-1);
  }
  c.folded = c.port;
  c.pm = port2pmi(p, &c.folded);
  c.port = c.pm == 2 ? c.folded + 32 : c.folded;
  if (p->verbose & 1)
    std::printf("Tuner Port=%d (PM%dTUNER%d) bits=%d dec=%d gain=%d\n", c.port, c.pm, c.folded, c.bits, c.dec, c.gain);
  return true;
}

// The route from the module port feeding the tuner, and the module side it
// names.
void module_route(TunerPortCtx& c) {
  QUBSTRUCT* p = c.p;
  const int mport = (c.pm == 0 && p->tcores34 == 0) ? 5 - (c.port & 1) : 7 - (c.port & 1);
  c.route = setupFeeds(p, c.pm, mport, c.dir);
  const int nib = int((uint32_t(c.route) >> (c.dir <= 0 ? 16 : 24)) & 0xF);
  c.m = nib == 2 ? 1 : nib == 3 ? 2 : 0;
  c.reinit = (c.flags & hw::kTuneQuiet) != 0;
}

// Oversampling and the filter files the flags name.
void filter_files(TunerPortCtx& c) {
  QUBSTRUCT* p = c.p;
  const int ovsr = qub_getintflagdef(p, "OVSR", -1);
  if (ovsr >= 0) qub_tuner_ovsr(p, ovsr, c.m > 0 ? c.m : 3, 0);
  if (!c.reinit) {
    if (p->tkind == hw::kTunerCores) p->lastfdec = int8_t(std::clamp(c.dec, -128, 127));
    for (const char* f : {"CFIR", "PFIR", "RFIR"}) {
      char name[QUB_FLAGVAL];
      if (flag_filter_name(p, f, name) > 0) qor::tune::load_data_file(p, name, LOAD_FILTER | (c.port & 0xFF));
    }
  }
  qub_tuner_ovsr(p, 0, 0, 0x1000000);
}

// Module-side rate, direction and flags; the initial decimation.
void module_side(TunerPortCtx& c) {
  QUBSTRUCT* p = c.p;
  const int w = side_ovsr(p, c.port);
  c.r = c.rate;
  c.d = c.dir;
  c.upc = p->tsigtx != 0;
  if (c.dir <= 0 || c.upc) {
    if (opt(p, hw::kToptPovsr) && w > 1) c.r = c.rate / w;
    if (c.dir < 0 && getIOCsig(p, c.m | 0x600) > 0) {
      c.f = 0x42000000;
      c.d = 0;
    }
  } else {
    p->flags |= 0x200000;
    c.r = c.dec > 0 ? c.rate / c.dec : c.rate;
    if (int8_t(p->mbits) < 0) c.r /= 2;
  }
  if (!c.reinit) {
    const int got = qub_tuner_dec(p, c.dec, c.port, 0);
    if (got != c.dec)
      std::printf("Initial port=%d tuner decimation=%d not available. Actual dec=%d.\n", c.port, c.dec, got);
  }
  c.ub = std::abs(c.bits);
}

int run_tuner(TunerPortCtx& c, int port_or_chip, int change) {
  return qub_tuner(c.p, port_or_chip, c.bits, c.rate, c.dec, c.gain, c.fcny, change);
}

// An up-converter channel: the core of the port's side takes the samples
// through the side's link port.
int upconverter_port(TunerPortCtx& c) {
  QUBSTRUCT* p = c.p;
  if (run_tuner(c, c.port, c.flags) < 0) return -1;
  int chan = p->tcores12 != 0 ? c.port + 2 : p->ntcb + c.port;
  const int lp = 2 - (c.port & 1);
  if (tuner_bank(p).ducs == 1) {
    // One up-converter channel: the link port is set up on its own
    // channel, whose enables the tuner channel shares.
    const int own = kDucLinkChannel - (c.port & 1);
    if (!channel_ok(p, chan) || qub_lport(p, lp, own, c.d, c.bits, c.flags) != own) {
      std::printf("Err: up-converter port=%d has no link channel %d\n", c.port, own);
      return -1;
    }
    block(p, chan)[Reg] = block(p, own)[Reg];
    block(p, chan)[Enb] = block(p, own)[Enb];
  } else {
    chan = qub_lport(p, lp, chan, c.d, c.bits, c.flags);
    if (chan < 0) return -1;
    if (::qub_mport(p, c.m, chan, c.d, int8_t(p->mbits), c.r, 0, c.flags | c.f) < 0) return -1;
  }
  return c.reinit ? p->tsigtx : chan;
}

// HSP50016: the tuner feeds the side's serial port.
int serial_port(TunerPortCtx& c) {
  QUBSTRUCT* p = c.p;
  if (run_tuner(c, c.port, c.flags) < 0) return -1;
  const int t = qub_sport(p, c.m, c.dmac, -1, c.ub, c.ub, c.rate, c.flags | c.f);
  if (t < 0) return -1;
  if (::qub_mport(p, c.m, t, c.d, 16, c.r, 0, c.flags | c.f) < 0) return -1;
  return c.reinit ? p->tsigtx : t;
}

// AD6620 chips and the card's own tuner cores: the link port of the
// tuner's side carries its output.
int side_link_port(TunerPortCtx& c) {
  QUBSTRUCT* p = c.p;
  int32_t k = 0;
  if (qor::datapath::tuner_entry(p, qor::datapath::kTabLink, c.port, &k) < 0) return -1;
  const bool core = p->type != 3;
  // Series-5 link ports are their own channel numbers here.
  const int S = core ? (k >= 0 && k <= kLastLinkY5 ? int(k) : -1) : link_channel(p, k);
  if (!channel_ok(p, S)) {
    std::printf("Err: tuner port=%d has no link channel (link=%d)\n", c.port, int(k));
    return -1;
  }
  const int r0 = run_tuner(c, c.port, c.flags);
  if (r0 < 0) return -1;
  if (core) block(p, S)[Feed] = c.route;
  const int U = qor::pm::link_port(p, k, S, core ? c.d : -1, c.ub, c.rate, c.fcny, c.dec, c.gain, c.flags | c.f);
  if (U != S) {
    std::printf("Err: tuner port=%d link port %d set up on channel %d, not %d\n", c.port, int(k), U, S);
    return -1;
  }
  block(p, U)[Port] = c.port;
  if (core && r0 > 0 && channel_ok(p, U + 1)) {
    // A two-channel tuner: the second channel follows on the next block.
    block(p, U + 1)[Port] = c.port + 1;
    for (int w : {Enb, Enbx}) block(p, U)[w] = (block(p, U)[w] & ~hw::kLinkEnbOwn) | hw::kLinkEnbPair;
    qub_acmd(p, hw::kCmdWrite, int32_t(p->cbase | hw::kTunerPairWord), hw::kTunerPairValue, -1);
    qub_stkupd(p, block(p, U), QUB_DMACWORDS, 1);
  }
  if (::qub_mport(p, c.m, U, c.d, core ? int8_t(p->mbits) : 16, c.r, 0, c.flags | c.f) < 0) return -1;
  return c.reinit ? p->tsigtx : U;
}

// Chip and processor-module tuners: the chip channel, the chip and its link
// port, the link channel L and the tuner channel T, which records the port.
bool chip_channels(TunerPortCtx& c) {
  QUBSTRUCT* p = c.p;
  if (p->tkind == hw::kTunerChips4016 && p->cpc == 2 && ((c.port - 1) & 6) == 2) c.port += 2;
  if (p->type == 12) {
    int32_t v = 0;
    if (qor::datapath::tuner_entry(p, qor::datapath::kTabChan, c.port, &v) < 0) return c.stop(-1);
    c.c = v;
  } else {
    c.c = ((c.port - 1) / 2) & 15;
  }
  c.chip = port2chip(p, c.port);
  if (c.chip < 0) return c.stop(-1);
  if (c.pm == 0) {
    c.link = chip2link(p, c.chip);
  } else {
    if (p->tkind != hw::kTunerCores) c.chip = 10 - (p->pindex & 1);
    c.link = chip2link(p, c.chip);
    if (c.link >= 0 && c.pm == 2) c.link += 2;
  }
  c.L = c.link >= 0 ? link_channel(p, c.link) : -1;
  c.T = p->ntcb + c.port;
  if (!channel_ok(p, c.L) || !channel_ok(p, c.T)) {
    std::printf("Err: tuner port=%d has no link channel (link=%d)\n", c.port, c.link);
    return c.stop(-1);
  }
  block(p, c.L)[Feed] = c.route;
  int32_t* t = block(p, c.T);
  t[Master] = c.L;
  t[Flags] = c.flags;
  t[Port] = c.port;
  t[Rate] = c.rate;
  t[Bits] = c.bits;
  t[Dec] = c.dec;
  t[Dir] = c.d;
  return true;
}

// The link channel's state: which chip channels are in use, and whether the
// chip channel asked for may be taken at the card's channels per chip.
bool channel_state(TunerPortCtx& c) {
  QUBSTRUCT* p = c.p;
  c.nstat = uint32_t(qub_acmd(p, hw::kCmdDmaStatus, c.L, 0, 0));
  if (c.nstat == hw::kAnswerTimeout) {
    // No answer is no channel map: nothing is taken as in use or running.
    std::printf("Err: tuner port=%d link channel %d state not read: the card does not answer\n", c.port, c.L);
    return c.stop(-1);
  }
  if (p->verbose & 1) std::printf("Current tport=%d cpc=%d NSTAT=%08x for dec=%d\n", c.port, p->cpc, c.nstat, c.dec);
  if (p->cpc <= 16) {
    if (c.nstat & (1u << (16 + (c.c & 15)))) std::printf("WARN: Overriding Channel %d already in use\n", c.c);
    if (p->tkind != hw::kTunerCores) {
      if (p->cpc == 1 && (c.c & 3) != 0) {
        std::printf("ERROR: Channel %d not available with CPC=1\n", c.c);
        return c.stop(p->tsigtx);
      }
      if (p->cpc == 2 && (c.c & 1) != 0) {
        std::printf("ERROR: Channel %d not available with CPC=2\n", c.c);
        return c.stop(p->tsigtx);
      }
    }
  }
  return true;
}

// The chip started (or joined while it runs at the same decimation), the
// module port feeding it and its link port set up, the link channel made
// the tuner's master, and the channel's decimation, frequency and gain.
int chip_start(TunerPortCtx& c) {
  QUBSTRUCT* p = c.p;
  if (c.reinit) return ::qub_mport(p, c.m, c.T, c.d, int8_t(p->mbits), c.r, 0, c.f | 0x1000000 | c.flags) < 0 ? -1 : 0;
  const bool running = c.nstat != 0;
  const int rundec = int(c.nstat & 0x7FFF) + 1;
  if (running) {
    if (rundec != c.dec) {
      std::printf("ERROR: Mixed decimation on same tuner chip\n");
      if (!opt(p, hw::kToptItdec)) return 0;
    }
    c.f |= 0x1000000;
  } else if (run_tuner(c, (c.pm > 0 ? c.pm : 4) << 16 | c.chip, c.flags) < 0) {
    return -1;
  }
  ::qub_mport(p, c.m, c.T, c.d, int8_t(p->mbits), c.r, 0, c.flags | c.f);
  if (p->isY4 && p->type != 12 && (c.chip == 1 || c.chip == 2)) c.f |= 8;
  const int got = qor::pm::link_port(p, c.link, c.L, -1, c.bits, c.rate, c.fcny, c.dec, c.gain, c.flags | c.f);
  if (got != c.L) {
    std::printf("Err: tuner port=%d link port %d set up on channel %d, not %d\n", c.port, c.link, got, c.L);
    return -1;
  }
  int32_t* t = block(p, c.T);
  int32_t* l = block(p, c.L);
  if (p->isY5) {
    t[Reg] = l[Reg];
    if (p->tcmode != 0) l[Mcfg] |= 4;
  }
  l[Type] = PT_TUNER;
  l[Port] = c.chip;
  l[Master] = -1;
  l[Mcfg] = (l[Mcfg] & ~0x300) | (t[Mcfg] & 0x300);
  qub_dma(p, c.L, -1, nullptr, 0, 0x100000, 0, c.f);
  if (p->type == 12 && !opt(p, hw::kToptTalt1)) l[Mcfg] = (l[Mcfg] - 0x10000000) | 8;
  qub_stkupd(p, l, QUB_DMACWORDS, 1);
  qub_stkupd(p, t, QUB_DMACWORDS, 1);

  // Decimation, frequency and gain of the tuner channel.
  const int first = rundec == c.dec ? hw::kTuneLight : hw::kTuneDec;
  for (int change : {first, hw::kTuneFreq, hw::kTuneGain}) run_tuner(c, c.port, change);
  return c.T;
}

} // namespace

int tuner_port(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
               int flags) {
  if (p == nullptr) return -1;
  TunerPortCtx c{p, port, dmac, dir, bits, rate, fcny, dec, gain, flags};
  if (!port_checks(c)) return c.result;
  module_route(c);
  filter_files(c);
  module_side(c);
  if (c.upc) return upconverter_port(c);
  if (p->type == 2) return serial_port(c);
  if (p->type == 3 || (p->tkind == hw::kTunerCores && c.pm == 0 && p->tcores34 == 0)) return side_link_port(c);
  if (!chip_channels(c) || !channel_state(c)) return c.result;
  return chip_start(c);
}

} // namespace qor::tune
