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
#include "datapath/ports.h"
#include "datapath/upcalls.h"
#include "hw/commands.h"
#include "hw/memory.h"
#include "hw/tuner_hw.h"
#include "pm/tuners/bank.h"
#include "pm/tuners/filter.h"
#include "pm/tuners/tuner_chip.h"
#include "pm/tuners/tuners.h"

namespace hw = qor::hw;
using namespace qor::dma;

namespace {

bool opt(const QUBSTRUCT* p, uint32_t bit) { return (p->topts & bit) != 0; }

constexpr int kLastLinkY5 = 16;
// The link channel of even ports' single up-converter channel (odd ports
// take the one below it).
constexpr int kDucLinkChannel = 6;

using qor::pm::side_ovsr;
using qor::ports::block;
using qor::ports::channel_ok;

} // namespace

namespace qor::pm {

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

int tuner_port(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
               int flags) {
  (void)dmac;
  if (p == nullptr) return -1;
  checkTunerConfig(p);
  if (port < 0) port = 0;
  if (port > p->ntuners && !(port == 2 && p->ntuners == 1)) {
    std::printf("Channel #%d out of range [1-%d]\n", port, p->ntuners);
    return -1;
  }
  const int ab = std::abs(bits);
  if (!(ab == 16 || (ab == 8 && p->tkind == hw::kTunerCores) || (ab == 32 && p->tkind > 1))) {
    std::printf("Tuner channels do not support format bits=%d on this card\n", bits);
    return -1;
  }
  int folded = port;
  const int pm = port2pmi(p, &folded);
  port = pm == 2 ? folded + 32 : folded;
  if (p->verbose & 1)
    std::printf("Tuner Port=%d (PM%dTUNER%d) bits=%d dec=%d gain=%d\n", port, pm, folded, bits, dec, gain);
  const int mport = (pm == 0 && p->tcores34 == 0) ? 5 - (port & 1) : 7 - (port & 1);
  const int32_t route = setupFeeds(p, pm, mport, dir);
  const int nib = int((uint32_t(route) >> (dir <= 0 ? 16 : 24)) & 0xF);
  const int m = nib == 2 ? 1 : nib == 3 ? 2 : 0;
  const bool reinit = (flags & hw::kTuneQuiet) != 0;

  // Oversampling and filter files.
  const int ovsr = qub_getintflagdef(p, "OVSR", -1);
  if (ovsr >= 0) qub_tuner_ovsr(p, ovsr, m > 0 ? m : 3, 0);
  if (!reinit) {
    if (p->tkind == hw::kTunerCores) p->lastfdec = int8_t(std::clamp(dec, -128, 127));
    for (const char* f : {"CFIR", "PFIR", "RFIR"}) {
      char name[QUB_FLAGVAL];
      if (flag_filter_name(p, f, name) > 0) qor::pm::load_data_file(p, name, LOAD_FILTER | (port & 0xFF));
    }
  }
  qub_tuner_ovsr(p, 0, 0, 0x1000000);

  // Module-side rate, direction and flags.
  const int w = side_ovsr(p, port);
  int r = rate, d = dir, f = 0x2000000;
  const bool upc = p->tsigtx != 0;
  if (dir <= 0 || upc) {
    if (opt(p, hw::kToptPovsr) && w > 1) r = rate / w;
    if (dir < 0 && getIOCsig(p, m | 0x600) > 0) {
      f = 0x42000000;
      d = 0;
    }
  } else {
    p->flags |= 0x200000;
    r = dec > 0 ? rate / dec : rate;
    if (int8_t(p->mbits) < 0) r /= 2;
  }
  if (!reinit) {
    const int got = qub_tuner_dec(p, dec, port, 0);
    if (got != dec) std::printf("Initial port=%d tuner decimation=%d not available. Actual dec=%d.\n", port, dec, got);
  }

  const int ub = std::abs(bits);
  if (upc) {
    // An up-converter channel: the core of the port's side takes the
    // samples through the side's link port.
    if (qub_tuner(p, port, bits, rate, dec, gain, fcny, flags) < 0) return -1;
    int chan = p->tcores12 != 0 ? port + 2 : p->ntcb + port;
    const int lp = 2 - (port & 1);
    if (tuner_bank(p).ducs == 1) {
      // One up-converter channel: the link port is set up on its own
      // channel, whose enables the tuner channel shares.
      const int own = kDucLinkChannel - (port & 1);
      if (!channel_ok(p, chan) || qub_lport(p, lp, own, d, bits, flags) != own) {
        std::printf("Err: up-converter port=%d has no link channel %d\n", port, own);
        return -1;
      }
      block(p, chan)[Reg] = block(p, own)[Reg];
      block(p, chan)[Enb] = block(p, own)[Enb];
    } else {
      chan = qub_lport(p, lp, chan, d, bits, flags);
      if (chan < 0) return -1;
      if (qor::dma::up::port_kinds.module(p, m, chan, d, int8_t(p->mbits), r, 0, flags | f) < 0) return -1;
    }
    return reinit ? p->tsigtx : chan;
  }
  if (p->type == 2) {
    // HSP50016: the tuner feeds the side's serial port.
    if (qub_tuner(p, port, bits, rate, dec, gain, fcny, flags) < 0) return -1;
    const int t = qub_sport(p, m, dmac, -1, ub, ub, rate, flags | f);
    if (t < 0) return -1;
    if (qor::dma::up::port_kinds.module(p, m, t, d, 16, r, 0, flags | f) < 0) return -1;
    return reinit ? p->tsigtx : t;
  }
  if (p->type == 3 || (p->tkind == hw::kTunerCores && pm == 0 && p->tcores34 == 0)) {
    // AD6620 chips and the card's own tuner cores: the link port of the
    // tuner's side carries its output.
    int32_t k = 0;
    if (tuner_entry(p, kTabLink, port, &k) < 0) return -1;
    const bool core = p->type != 3;
    // Series-5 link ports are their own channel numbers here.
    const int S = core ? (k >= 0 && k <= kLastLinkY5 ? int(k) : -1) : link_channel(p, k);
    if (!channel_ok(p, S)) {
      std::printf("Err: tuner port=%d has no link channel (link=%d)\n", port, int(k));
      return -1;
    }
    const int r0 = qub_tuner(p, port, bits, rate, dec, gain, fcny, flags);
    if (r0 < 0) return -1;
    if (core) block(p, S)[Feed] = route;
    const int U = qub_ioport(p, PT_LINK, k, S, core ? d : -1, ub, rate, fcny, dec, gain, flags | f);
    if (U != S) {
      std::printf("Err: tuner port=%d link port %d set up on channel %d, not %d\n", port, int(k), U, S);
      return -1;
    }
    block(p, U)[Port] = port;
    if (core && r0 > 0 && channel_ok(p, U + 1)) {
      // A two-channel tuner: the second channel follows on the next block.
      block(p, U + 1)[Port] = port + 1;
      for (int w : {Enb, Enbx}) block(p, U)[w] = (block(p, U)[w] & ~hw::kLinkEnbOwn) | hw::kLinkEnbPair;
      qub_acmd(p, hw::kCmdWrite, int32_t(p->cbase | hw::kTunerPairWord), hw::kTunerPairValue, -1);
      qub_stkupd(p, block(p, U), QUB_DMACWORDS, 1);
    }
    if (qor::dma::up::port_kinds.module(p, m, U, d, core ? int8_t(p->mbits) : 16, r, 0, flags | f) < 0) return -1;
    return reinit ? p->tsigtx : U;
  }

  // Chip and processor-module tuners.
  if (p->tkind == hw::kTunerChips4016 && p->cpc == 2 && ((port - 1) & 6) == 2) port += 2;
  int c = 0;
  if (p->type == 12) {
    int32_t v = 0;
    if (tuner_entry(p, kTabChan, port, &v) < 0) return -1;
    c = v;
  } else {
    c = ((port - 1) / 2) & 15;
  }
  int chip = port2chip(p, port);
  if (chip < 0) return -1;
  int link;
  if (pm == 0) {
    link = chip2link(p, chip);
  } else {
    if (p->tkind != hw::kTunerCores) chip = 10 - (p->pindex & 1);
    link = chip2link(p, chip);
    if (link >= 0 && pm == 2) link += 2;
  }
  const int L = link >= 0 ? link_channel(p, link) : -1;
  const int T = p->ntcb + port;
  if (!channel_ok(p, L) || !channel_ok(p, T)) {
    std::printf("Err: tuner port=%d has no link channel (link=%d)\n", port, link);
    return -1;
  }
  block(p, L)[Feed] = route;
  int32_t* t = block(p, T);
  t[Master] = L;
  t[Flags] = flags;
  t[Port] = port;
  t[Rate] = rate;
  t[Bits] = bits;
  t[Dec] = dec;
  t[Dir] = d;

  const uint32_t nstat = uint32_t(qub_acmd(p, hw::kCmdDmaStatus, L, 0, 0));
  if (nstat == hw::kAnswerTimeout) {
    // No answer is no channel map: nothing is taken as in use or running.
    std::printf("Err: tuner port=%d link channel %d state not read: the card does not answer\n", port, L);
    return -1;
  }
  if (p->verbose & 1) std::printf("Current tport=%d cpc=%d NSTAT=%08x for dec=%d\n", port, p->cpc, nstat, dec);
  if (p->cpc <= 16) {
    if (nstat & (1u << (16 + (c & 15)))) std::printf("WARN: Overriding Channel %d already in use\n", c);
    if (p->tkind != hw::kTunerCores) {
      if (p->cpc == 1 && (c & 3) != 0) {
        std::printf("ERROR: Channel %d not available with CPC=1\n", c);
        return p->tsigtx;
      }
      if (p->cpc == 2 && (c & 1) != 0) {
        std::printf("ERROR: Channel %d not available with CPC=2\n", c);
        return p->tsigtx;
      }
    }
  }
  if (reinit)
    return qor::dma::up::port_kinds.module(p, m, T, d, int8_t(p->mbits), r, 0, f | 0x1000000 | flags) < 0 ? -1 : 0;
  const bool running = nstat != 0;
  const int rundec = int(nstat & 0x7FFF) + 1;
  if (running) {
    if (rundec != dec) {
      std::printf("ERROR: Mixed decimation on same tuner chip\n");
      if (!opt(p, hw::kToptItdec)) return 0;
    }
    f |= 0x1000000;
  } else if (qub_tuner(p, (pm > 0 ? pm : 4) << 16 | chip, bits, rate, dec, gain, fcny, flags) < 0) {
    return -1;
  }
  qor::dma::up::port_kinds.module(p, m, T, d, int8_t(p->mbits), r, 0, flags | f);
  if (p->isY4 && p->type != 12 && (chip == 1 || chip == 2)) f |= 8;
  const int got = qub_ioport(p, PT_LINK, link, L, -1, bits, rate, fcny, dec, gain, flags | f);
  if (got != L) {
    std::printf("Err: tuner port=%d link port %d set up on channel %d, not %d\n", port, link, got, L);
    return -1;
  }
  int32_t* l = block(p, L);
  if (p->isY5) {
    t[Reg] = l[Reg];
    if (p->tcmode != 0) l[Mcfg] |= 4;
  }
  l[Type] = PT_TUNER;
  l[Port] = chip;
  l[Master] = -1;
  l[Mcfg] = (l[Mcfg] & ~0x300) | (t[Mcfg] & 0x300);
  qub_dma(p, L, -1, nullptr, 0, 0x100000, 0, f);
  if (p->type == 12 && !opt(p, hw::kToptTalt1)) l[Mcfg] = (l[Mcfg] - 0x10000000) | 8;
  qub_stkupd(p, l, QUB_DMACWORDS, 1);
  qub_stkupd(p, t, QUB_DMACWORDS, 1);

  // Decimation, frequency and gain of the tuner channel.
  const int first = rundec == dec ? hw::kTuneLight : hw::kTuneDec;
  for (int change : {first, hw::kTuneFreq, hw::kTuneGain}) qub_tuner(p, port, bits, rate, dec, gain, fcny, change);
  return T;
}

} // namespace qor::pm
