// The port dispatcher (qub_ioport): the processor-module steps ahead of a
// port's set-up, the set-up of its kind (test ramp, STREAM, LINK, MODULE,
// TUNER, INTERNAL and EXTERNAL test ports, CORE, multi-core and tuner-bank
// ports), then the channel block's record, the series-5 time-code
// decimation, the clock steps and the network engine's stream.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "bus/pmident.h"
#include "chan/chan.h"
#include "datapath/dmacard.h"
#include "datapath/dmaflow.h"
#include "datapath/portblock.h"
#include "datapath/testramp.h"
#include "device/handle.h"
#include "hw/blocks.h"
#include "hw/commands.h"
#include "hw/ioc.h"
#include "hw/modfacts.h"
#include "iom/iom.h"
#include "net/net.h"
#include "pm/pm.h"
#include "tune/cores/cores.h"
#include "tune/tuners/bank.h"
#include "tune/tuners/tuners.h"

namespace hw = qor::hw;

namespace qor::chan {

using namespace qor::datapath;

namespace {

bool has_flag(const QUBSTRUCT* p, const char* name) { return findflag(name, port_config(p)) >= 0; }

// Applies a side configuration word: remembered at base | 0x7FFC + side and
// handed to the side's hardware with card command 7.
void side_config_or(QUBSTRUCT* p, int side, uint32_t bits) {
  const uint32_t addr = at(*p, kSideCfg) + uint32_t(side);
  uint32_t word = uint32_t(cardRead(p, addr));
  if (word == ACMD_TIMEOUT) return;
  word |= bits;
  cardWrite(p, addr, int32_t(word));
  qub_acmd(p, hw::kCmdSideStart, side, int32_t(word), 0);
}

bool a2d(const QUBSTRUCT* p, int site) { return hw::module_is_a2d(p->mtype[site - 1]); }

// ---- MODULE ports -----------------------------------------------------------

// Makes channel u the last slave of the chain that starts at channel ch's
// Slave (ch itself when it has none).
void hang_slave(QUBSTRUCT* p, int ch, int u) {
  int32_t* b = block(p, ch);
  int s = b[blk::Slave];
  if (channel_ok(p, s) && s != u) b = block(p, s);
  b[blk::Slave] = u;
}

int module_port(QUBSTRUCT* p, int pindex, int dmac, int dir, int bits, int rate, int gain, int flags) {
  p->mbits = uint8_t(bits);
  const int64_t need = int64_t(rate) * bits / 8;
  const int64_t limit = p->isY5 ? 520000000 : p->isY4 ? 105000000 : 57000000;
  const bool wix = (p->flags & QUBF_WIX) != 0, dual = (p->flags & QUBF_DUAL) != 0;
  int chan = -1, u = 0;
  bool pair = false;
  if (pindex == 3) {
    int b = bits > 0 ? bits / 2 : -bits;
    u = ::qub_mport(p, 2, -1, dir, b, rate, gain, flags | 0x140000);
    chan = ::qub_mport(p, 1, -1, dir, b, rate, gain, flags | 0x40000);
    pair = true;
  } else if (p->isY5) {
    chan = ::qub_mport(p, pindex, dmac, dir, bits, rate, gain, flags);
  } else if (dir > 0 && wix) {
    if (need <= limit && !dual) {
      chan = ::qub_mport(p, pindex, dmac, dir, bits, rate, gain, flags);
    } else if (pindex == 2) {
      u = ::qub_mport(p, 1, -1, dir, bits, rate, gain, flags | 0x120000);
      chan = ::qub_mport(p, 2, dmac, dir, bits, rate, gain, flags | 0x20000);
      if (channel_ok(p, u) && channel_ok(p, chan)) {
        block(p, u)[blk::Mcfg] |= 0x2000;
        block(p, chan)[blk::Mcfg] |= 0x2000;
      }
      pair = true;
    } else {
      u = ::qub_mport(p, 2, -1, dir, bits, rate, gain, flags | 0x120000);
      chan = ::qub_mport(p, 1, dmac, dir, bits, rate, gain, flags | 0x20000);
      pair = true;
    }
  } else if (dir < 0 && wix && getIOCsig(p, 0x300) > 0) {
    if (need <= limit && !dual) {
      chan = ::qub_mport(p, pindex, dmac, dir, bits, rate, gain, flags);
    } else {
      bool one = pindex != 2;
      u = ::qub_mport(p, 2, -1, dir, bits, rate, gain, flags | (one ? 0x1A0000 : 0x120000));
      chan = ::qub_mport(p, 1, dmac, dir, bits, rate, gain, flags | (one ? 0x20000 : 0xA0000));
      pair = true;
    }
  } else {
    chan = ::qub_mport(p, pindex, dmac, dir, bits, rate, gain, flags);
    if (wix && !p->isY5 && need > limit)
      std::printf("WIX rate max is %d Mby/s without MUXCLK \n", int(limit / 1000000));
  }
  if (chan < 0 || (pair && u < 0)) return -1;
  if (pair && !(flags & kReinit) && channel_ok(p, chan) && channel_ok(p, u)) {
    hang_slave(p, chan, u);
    if (p->isY5 && pindex == 3) {
      block(p, u)[blk::Mcfg] &= ~0x2;
      block(p, u)[blk::Enb] = 0;
    }
    if ((flags & 0xB00000) == 0xA00000) block(p, u)[blk::Mcfg] &= ~0x10000;
  }
  qub_acmd(p, hw::kCmdIocWrite, pindex * hw::kIocSideStride + hw::kIocFrame, 0, 1);
  return chan;
}

// Series 5: which sides' time code applies to the channel, and the
// decimation between the module and the channel.
void tc_decimation(QUBSTRUCT* p, int chan, int pindex) {
  uint8_t& sides = p->tcsides[chan - 1];
  sides = 0;
  p->tcdec = 1.0;
  const int own = 2 - (pindex & 1);
  const int tuner_side = p->inp > 0 ? p->inp : own;
  const bool itdec = (p->topts & kOptItdec) != 0;
  int sb = (block(p, chan)[blk::Mcfg] >> hw::kCfgSideShift) & hw::kCfgSideMask;
  if (sb != 0) {
    sides = uint8_t(itdec ? tuner_side : sb == 3 ? 1 : sb);
    return;
  }
  int c = chan;
  for (int step = 0; step < 4; ++step) {
    int32_t* cb = block(p, c);
    int32_t feed = cb[blk::Feed];
    if (feed == 0) {
      int m = cb[blk::Master];
      if (channel_ok(p, m)) feed = block(p, m)[blk::Feed];
      if (feed == 0) {
        sides |= uint8_t(own);
        return;
      }
    }
    int in = (feed >> 16) & 0xFF;
    if (in == 2 || in == 3) {
      sides |= uint8_t(((feed >> 16) & 1) + 1);
      return;
    }
    if (in == 0x10 || in == 0x20) return;
    int n = feed2dmac(p, in);
    if (!channel_ok(p, n)) {
      std::printf("No feed=%x path to IO Module on dmac=%d. Must setup in forward order.\n", in, chan);
      return;
    }
    int32_t* nb = block(p, n);
    if (nb[blk::Type] == 0 && nb[blk::Feed] == 0 && nb[blk::Dec] == 0 && nb[blk::Bits] == 0 && nb[blk::Port] == 0 &&
        nb[blk::Mcfg] == 0) {
      for (int w : {int(blk::Type), int(blk::Feed), int(blk::Dec), int(blk::Bits), int(blk::Port), int(blk::Mcfg)})
        if (qub_stkupd(p, &nb[w], 1, 0) < 0) return;
    }
    if (nb[blk::Dec] > 0) p->tcdec *= nb[blk::Dec];
    if (nb[blk::Type] == PT_TUNER && (nb[blk::Port] == 1 || nb[blk::Port] == 2)) {
      double r = qor::tune::resampler_ratio(p, n);
      if (r > 0) p->tcdec /= r;
    }
    int nsb = (nb[blk::Mcfg] >> hw::kCfgSideShift) & hw::kCfgSideMask;
    if (nsb != 0) {
      sides |= uint8_t(nsb == 3 ? 1 : nsb);
      return;
    }
    c = n;
  }
}

// Clock control register (GMCR, I/O controller register 48).
void clock_control(QUBSTRUCT* p, int dir) {
  const bool xstp = has_flag(p, "XSTP");
  const bool unset = p->muxclk > 7;
  if (!xstp && unset && p->clkopts == 0) return;
  uint8_t bits = p->clkopts;
  if (xstp) bits |= 0x40;
  int src = unset ? (dir > 0 ? 1 : 0) : p->muxclk;
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "Set GMCR(DG|NC|EN|OE|INV)=%02x GMCS=%c\n", bits, "NICABXPD"[src]);
  qub_acmd(p, hw::kCmdIocWrite, hw::kIocClockControl, int32_t(bits | (src > 1 ? src - 1 : 0)), 1);
}

// Clock source and module checks; -1 refuses the port.
int clock_checks(QUBSTRUCT* p, int pindex, int dir, int rate) {
  if (a2d(p, 1)) {
    char tc[QUB_FLAGVAL] = "";
    bool cpu0p = findstrflagn("TC", port_config(p), tc, sizeof tc, 1) > 0 && std::strncmp(tc, "CPU0P", 5) == 0;
    if (cpu0p || p->tcmode == 6) side_config_or(p, 1, 0x60);
  }
  const int src = p->muxclk;
  if (src == 3 && a2d(p, 1)) side_config_or(p, 1, 0x80);
  if (src == 4 && a2d(p, 2)) side_config_or(p, 2, 0x80);
  if (src == 5 && rate > 75000000 && !p->isY5) {
    std::printf("MUXCLK=X is not supported above 75MHz on %s card\n", getCardName(p->type));
    return -1;
  }
  if (src <= 7 && src != 3 && src != 4 && dir < 0) {
    int side = p->inp > 0 && p->inp <= 2 ? p->inp : 2 - (pindex & 1);
    int code = p->mtype[side - 1];
    bool input_class = hw::module_is_input(code) && code != 0 && !hw::module_converter_input(code);
    if (input_class) {
      int sig = getIOCsig(p, 0x700 | side);
      if (sig == 0) {
        char name[QUB_NAMEMAX] = "?";
        qub_type2name(p, 2, code, p->mrev[side - 1], name);
        std::printf("Warn: MUXCLK=%c setting probably not appropriate for this IO module side=%d type=%s\n",
                    "NICABXPD"[src], side, name);
      }
    }
  }
  return 0;
}

// Tuner pre-processing ahead of the port set-up (tuner option PRESAMP).
void presample(QUBSTRUCT* p, int pindex, int rate) {
  double ratio = p->ratio > 0 ? p->ratio : 1.0;
  p->presdec = int32_t(std::lround(1.0 / ratio));
  const int side = p->inp > 0 && p->inp <= 2 ? p->inp : 2 - (pindex & 1);
  int w = 1;
  if ((p->topts & kOptPovsr) && p->ovsr[side - 1] > 1) w = p->ovsr[side - 1];
  p->presovs = double(rate) / w <= 60000000.0 ? 2 : 1;
  p->presovs = qub_getintflagdef(p, "PREOVSR", p->presovs);
  if (qor::tune::pretuner_running(p, side) > 0) return;
  int mbits = qub_getintflagdef(p, "MBITS", 16);
  int nbits = qub_getintflagdef(p, "NBITS", 16);
  int pregain = qub_getintflagdef(p, "PREGAIN", 0);
  double pretune = qub_getdblflagdef(p, "PRETUNE", mbits < 0 ? 0.0 : 0.5);
  ::qub_tuner_ratio(p, side, 0, ratio);
  ::qub_tuner_gcfpga(p, side, nbits, rate / w, 1, pregain, pretune, 0x4000);
}

} // namespace
} // namespace qor::chan

using namespace qor::datapath;

namespace qor::chan {

int set_up_port(QUBSTRUCT* p, int ptype, int pindex, int dmac, int dir, int bits, int rate, double fcny, int dec,
                int gain, int flags) {
  CardLock lock(p);
  if (ptype == PT_LINK) return pm::link_port(p, pindex, dmac, dir, bits, rate, fcny, dec, gain, flags);

  // QDR selection from the I/O controller signature.
  select_qdr(p, flags);
  // Tuner pre-processing.
  if ((ptype == PT_TUNER || ptype == PT_CORE || ptype == PT_MCORE || ptype == PT_TBANK) && (p->topts & kOptPresamp) &&
      !(flags & kReinit))
    presample(p, pindex, rate);

  // Dispatch by port type.
  int chan = -1;
  switch (ptype) {
  case PT_RAMP:
    // The ramp is rewritten under a channel another handle reads it with.
    if (qor::datapath::refuseInUse(p, 1)) return -1;
    std::printf("Writing test ramp for acquisition/playback \n");
    // Written as self-test 3 writes it: on the card handle, under the card
    // lock.
    if (qor::datapath::hold_for_test(p, 3) >= 0) {
      qor::datapath::write_test_ramp(p, false);
      qub_lock(p, 4);
    }
    p->flags |= QUBF_TEST;
    chan = 1;
    break;
  case PT_STREAM: chan = qub_sport(p, pindex, dmac, dir, bits, bits, rate, flags); break;
  case PT_MODULE: chan = module_port(p, pindex, dmac, dir, bits, rate, gain, flags); break;
  case PT_TUNER: chan = qor::tune::tuner_port(p, pindex, dmac, dir, bits, rate, fcny, dec, gain, flags); break;
  case PT_INTERNAL:
  case PT_EXTERNAL: {
    chan = pindex + 32;
    if (!channel_ok(p, chan)) return out_of_range(p, chan);
    int32_t* b = block(p, chan);
    b[blk::Feed] = dmac;
    b[blk::Reg] = b[blk::Enb] = b[blk::Enbx] = b[blk::Mcfg] = 0;
    b[blk::Flags] = flags;
    break;
  }
  case PT_CORE: chan = ::qub_cport(p, pindex, dmac, dir, bits, rate, fcny, dec, gain, flags); break;
  case PT_MCORE: chan = ::qub_mcport(p, pindex, dmac, dir, bits, rate, fcny, dec, gain, flags); break;
  case PT_TBANK: chan = ::qub_tbport(p, pindex, dmac, dir, bits, rate, fcny, dec, gain, flags); break;
  default: std::printf("Unsupported port type identifier: %d \n", ptype); return -1;
  }
  // A failed set-up ends here: no clock or network step runs without a
  // channel. A set-up that bound no channel (0) ends here too.
  if (chan < 0) return -1;
  if (chan == 0) return 0;

  // Block fill.
  const bool in_range = channel_ok(p, chan);
  if (!(flags & kReinit) && in_range) fill_block(p, chan, ptype, pindex, bits, rate, fcny, dec, gain);

  // Series-5 time-code decimation.
  if (p->isY5 && p->tcmode != 0 && ptype != PT_MODULE && in_range) tc_decimation(p, chan, pindex);

  if (!(flags & kReinit)) {
    // Clock control; clock source and module checks.
    if (!(flags & kPlanOnly)) {
      clock_control(p, dir);
      if (clock_checks(p, pindex, dir, rate) < 0) return -1;
    }
    // Network engine.
    if (p->nio > 0 && ptype != PT_STREAM) {
      int r = rate;
      if (ptype != PT_MODULE) {
        double ratio = p->ratio > 0 ? p->ratio : 1.0;
        r = int(std::lround(rate * ratio));
        // The stream carries the channel's samples: decimated on the ports
        // whose set-up takes the decimation, the port's own elsewhere.
        if (dec > 1 && hw::card_decimates(ptype)) r /= dec;
        if (int8_t(p->mbits) < 0) r /= 2;
      }
      // A stream the engine refuses fails the set-up (its message said).
      const int got =
          p->nioin ? ::qub_setup_qsfp(p, chan, dir, bits, r, int(uint32_t(flags) | (dir > 0 ? 0x80000000u : 0u)))
                   : ::qub_setup_qsfp(p, chan, -dir, bits, r, int(uint32_t(flags) | (dir < 0 ? 0x80000000u : 0u)));
      if (got < 0) return -1;
    }
  }
  return chan;
}

} // namespace qor::chan

extern "C" int qub_ioport(QUBSTRUCT* p, int ptype, int pindex, int dmac, int dir, int bits, int rate, double fcny,
                          int dec, int gain, int flags) {
  if (!qor::device::good_magic(p)) return qub_badmagic(p);
  if (ptype == -1) ptype = p->ptype;
  if (pindex == -1) pindex = p->pindex;
  return qor::chan::set_up_port(p, ptype, pindex, dmac, dir, bits, rate, fcny, dec, gain, flags);
}
