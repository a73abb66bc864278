// The port dispatcher (qub_ioport) and the ports set up inside the data
// path: test ramp, INTERNAL and EXTERNAL test ports, STREAM ports and LINK
// ports. Module, tuner, core, multi-core and tuner-bank ports are handed to
// their own set-ups.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "bus/pmident.h"
#include "datapath/dmacard.h"
#include "datapath/dmaflow.h"
#include "datapath/ports.h"
#include "datapath/upcalls.h"
#include "device/handle.h"
#include "hw/commands.h"
#include "hw/ioc.h"

namespace hw = qor::hw;

namespace qor::ports {

using namespace qor::dma;

// Adding 2 to fcny adds exactly 2^32 to the product, which drops out of the low word and keeps
// values from -2 up positive. So 0.25 gives 0x20000000 and -0.25 gives 0xE0000000, a signed
// fraction in which 2^31 stands for 1.
int32_t fcyn_word(double fcny) {
  double v = std::nearbyint((fcny + 2.0) * 2147483648.0);
  // An infinite or NaN value ends here, since converting it to uint32_t below would be undefined.
  if (!std::isfinite(v)) return 0;
  // Keep the low 32 bits of the rounded value.
  double m = std::fmod(v, 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return int32_t(uint32_t(m));
}

namespace {

int out_of_range(const QUBSTRUCT* p, int ch) {
  std::printf("DMA channel %d out of range [1-%d]\n", ch, channels(p));
  return -1;
}

const char* cfg(const QUBSTRUCT* p) { return p->config ? p->config : ""; }
bool has_flag(const QUBSTRUCT* p, const char* name) { return findflag(name, cfg(p)) >= 0; }

// Dotted IPv4 text as a word, first octet in the top byte; 0 when absent.
uint32_t ipv4_word(QUBSTRUCT* p, const char* name) {
  char text[QUB_FLAGVAL];
  int n = findstrflagn(name, cfg(p), text, sizeof text, 1);
  if (n <= 0) return 0;
  unsigned a[4];
  char tail = 0;
  if (std::sscanf(text, "%u.%u.%u.%u%c", &a[0], &a[1], &a[2], &a[3], &tail) != 4 || a[0] > 255 || a[1] > 255 ||
      a[2] > 255 || a[3] > 255) {
    std::printf("Err: %s=%s is not an IPv4 address\n", name, text);
    return 0;
  }
  return a[0] << 24 | a[1] << 16 | a[2] << 8 | a[3];
}

uint32_t bswap32(uint32_t w) { return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24); }

// Card command 8: one processor-module bus write.
void pm_write(QUBSTRUCT* p, uint32_t address, uint32_t value) {
  qub_acmd(p, hw::kCmdPmBusWrite, int32_t(address), int32_t(value), 4);
}

// Applies a side configuration word: remembered at base | 0x7FFC + side and
// handed to the side's hardware with card command 7.
void side_config_or(QUBSTRUCT* p, int side, uint32_t bits) {
  const uint32_t addr = at(*p, kSideCfg) + uint32_t(side);
  uint32_t word = uint32_t(cardRead(p, addr));
  if (word == ACMD_TIMEOUT) return;
  // OR keeps the bits set earlier: clock_checks can call twice for side 1, with 0x60 and then
  // 0x80, and both must hold.
  word |= bits;
  cardWrite(p, addr, int32_t(word));
  qub_acmd(p, hw::kCmdSideStart, side, int32_t(word), 0);
}

bool a2d(const QUBSTRUCT* p, int site) { return p->mtype[site - 1] == -3; }

// ---- MODULE ports -----------------------------------------------------------

// Makes channel u the last slave of the chain that starts at channel ch's
// Slave (ch itself when it has none).
void hang_slave(QUBSTRUCT* p, int ch, int u) {
  int32_t* b = block(p, ch);
  int s = b[blk::Slave];
  // With Slave 0 in ch, u goes straight into ch. With ch = 1 and Slave 3, u goes into block 3 and
  // ch keeps its 3. The test against u stops a repeated set-up from making u its own Slave.
  if (channel_ok(p, s) && s != u) b = block(p, s);
  b[blk::Slave] = u;
}

// Chooses between one module channel and a pair. In a pair, u is set up first and then hung behind
// chan, which is the channel returned, so the caller sees one port either way. Port 3 is split
// over modules 1 and 2. On WIX cards outside series 5 a port can also become a pair, when
// QUBF_DUAL is set or the byte rate is above the limit.
int module_port(QUBSTRUCT* p, int pindex, int dmac, int dir, int bits, int rate, int gain, int flags) {
  p->mbits = uint8_t(bits);
  // The product is formed in 64 bits because rate * bits can pass the int range: 200000000 at 16
  // bits is 3200000000, or 400000000 bytes a second.
  const int64_t need = int64_t(rate) * bits / 8;
  const int64_t limit = p->isY5 ? 520000000 : p->isY4 ? 105000000 : 57000000;
  const bool wix = (p->flags & QUBF_WIX) != 0, dual = (p->flags & QUBF_DUAL) != 0;
  int chan = -1, u = 0;
  bool pair = false;
  if (pindex == 3) {
    int b = bits > 0 ? bits / 2 : -bits;
    u = qor::dma::up::port_kinds.module(p, 2, -1, dir, b, rate, gain, flags | 0x140000);
    chan = qor::dma::up::port_kinds.module(p, 1, -1, dir, b, rate, gain, flags | 0x40000);
    pair = true;
  } else if (p->isY5) {
    chan = qor::dma::up::port_kinds.module(p, pindex, dmac, dir, bits, rate, gain, flags);
  } else if (dir > 0 && wix) {
    if (need <= limit && !dual) {
      chan = qor::dma::up::port_kinds.module(p, pindex, dmac, dir, bits, rate, gain, flags);
    } else if (pindex == 2) {
      u = qor::dma::up::port_kinds.module(p, 1, -1, dir, bits, rate, gain, flags | 0x120000);
      chan = qor::dma::up::port_kinds.module(p, 2, dmac, dir, bits, rate, gain, flags | 0x20000);
      if (channel_ok(p, u) && channel_ok(p, chan)) {
        block(p, u)[blk::Mcfg] |= 0x2000;
        block(p, chan)[blk::Mcfg] |= 0x2000;
      }
      pair = true;
    } else {
      u = qor::dma::up::port_kinds.module(p, 2, -1, dir, bits, rate, gain, flags | 0x120000);
      chan = qor::dma::up::port_kinds.module(p, 1, dmac, dir, bits, rate, gain, flags | 0x20000);
      pair = true;
    }
  } else if (dir < 0 && wix && getIOCsig(p, 0x300) > 0) {
    if (need <= limit && !dual) {
      chan = qor::dma::up::port_kinds.module(p, pindex, dmac, dir, bits, rate, gain, flags);
    } else {
      // Module 1 leads here for both port numbers. Bit 0x80000 goes to the module that was not
      // asked for: pindex 1 puts it in u's flags (module 2), pindex 2 in chan's (module 1).
      bool one = pindex != 2;
      u = qor::dma::up::port_kinds.module(p, 2, -1, dir, bits, rate, gain, flags | (one ? 0x1A0000 : 0x120000));
      chan = qor::dma::up::port_kinds.module(p, 1, dmac, dir, bits, rate, gain, flags | (one ? 0x20000 : 0xA0000));
      pair = true;
    }
  } else {
    chan = qor::dma::up::port_kinds.module(p, pindex, dmac, dir, bits, rate, gain, flags);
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

// ---- the steps after the type set-up ----------------------------------------

// Records the port's parameters in the channel block and its Slave chain.
void fill_block(QUBSTRUCT* p, int chan, int ptype, int pindex, int bits, int rate, double fcny, int dec, int gain) {
  // chan must be in range, which qub_ioport checks first. tc_decimation reads the Type, Port and
  // Dec stored here when it follows a later channel's feed, so the feeding channel has to be set
  // up before the one it feeds.
  int32_t* b = block(p, chan);
  if (qor::dma::nodmaKey(p, chan) > 1) b[blk::Mcfg] &= ~hw::kCfgResources;
  b[blk::Type] = ptype;
  // A Port that the kind's set-up has stored is kept; qub_sport, for one, writes its own. The loop
  // below copies this word, not pindex.
  if (b[blk::Port] == 0) b[blk::Port] = pindex;
  b[blk::Bits] = bits;
  b[blk::Rate] = rate;
  b[blk::Dec] = dec;
  b[blk::Gain] = gain;
  b[blk::Fcyn] = fcyn_word(fcny);
  // The Slave chain takes the same Type and Port; a chain never holds more
  // channels than the card has, which also stops a looped chain.
  int s = b[blk::Slave];
  for (int n = 0; channel_ok(p, s) && s != chan && n < channels(p); ++n) {
    int32_t* sb = block(p, s);
    sb[blk::Type] = ptype;
    sb[blk::Port] = b[blk::Port];
    if (ptype == PT_MODULE) sb[blk::Master] = chan;
    s = sb[blk::Slave];
  }
  // Master -1 marks the head of a module chain. With chan 1 and Slave 2, block 2 gets Master 1 and
  // block 1 gets -1, which fails channel_ok and so is not followed as a master in tc_decimation.
  if (ptype == PT_MODULE && channel_ok(p, b[blk::Slave])) b[blk::Master] = -1;
}

// Series 5: which sides' time code applies to the channel, and the
// decimation between the module and the channel.
void tc_decimation(QUBSTRUCT* p, int chan, int pindex) {
  // Follows Feed words from chan back toward an I/O module, over at most four blocks, and
  // multiplies the decimations met on the way. tcsides is kept per channel, but tcdec is one value
  // for the handle, so each call replaces the previous port's. An exit without a side leaves
  // tcsides at 0 and tcdec at the product so far.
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
    // Stages multiply: Dec 4 and then Dec 2 give 8. A Dec of 0 is skipped, since it would wipe out
    // the product. A resampler ratio divides below, so Dec 8 with ratio 0.8 gives 10.
    if (nb[blk::Dec] > 0) p->tcdec *= nb[blk::Dec];
    if (nb[blk::Type] == PT_TUNER && (nb[blk::Port] == 1 || nb[blk::Port] == 2)) {
      double r = qor::dma::up::processor_modules.resampler_ratio(p, n);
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
  // muxclk above 7 means that no source was chosen. With no source, no options and no XSTP the
  // register is left untouched.
  if (!xstp && unset && p->clkopts == 0) return;
  uint8_t bits = p->clkopts;
  if (xstp) bits |= 0x40;
  int src = unset ? (dir > 0 ? 1 : 0) : p->muxclk;
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "Set GMCR(DG|NC|EN|OE|INV)=%02x GMCS=%c\n", bits, "NICABXPD"[src]);
  // Sources 0 and 1 both put 0 in the low bits, and later ones put their number less 1: source 3
  // with XSTP and no options writes 0x42.
  qub_acmd(p, hw::kCmdIocWrite, hw::kIocClockControl, int32_t(bits | (src > 1 ? src - 1 : 0)), 1);
}

// Clock source and module checks; -1 refuses the port.
int clock_checks(QUBSTRUCT* p, int pindex, int dir, int rate) {
  if (a2d(p, 1)) {
    char tc[QUB_FLAGVAL] = "";
    bool cpu0p = findstrflagn("TC", cfg(p), tc, sizeof tc, 1) > 0 && std::strncmp(tc, "CPU0P", 5) == 0;
    if (cpu0p || p->tcmode == 6) side_config_or(p, 1, 0x60);
  }
  const int src = p->muxclk;
  if (src == 3 && a2d(p, 1)) side_config_or(p, 1, 0x80);
  if (src == 4 && a2d(p, 2)) side_config_or(p, 2, 0x80);
  // A refusal here comes after fill_block and clock_control have run, and neither is undone.
  if (src == 5 && rate > 75000000 && !p->isY5) {
    std::printf("MUXCLK=X is not supported above 75MHz on %s card\n", getCardName(p->type));
    return -1;
  }
  if (src <= 7 && src != 3 && src != 4 && dir < 0) {
    int side = p->inp > 0 && p->inp <= 2 ? p->inp : 2 - (pindex & 1);
    int code = p->mtype[side - 1];
    bool input_class = code < 0 && code != -3 && code != -35 && code != -18;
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
  // presdec and presovs are set before this return, so a later port on the same side gets them
  // without starting the pre-tuner a second time.
  if (qor::dma::up::processor_modules.pretuner_running(p, side) > 0) return;
  int mbits = qub_getintflagdef(p, "MBITS", 16);
  int nbits = qub_getintflagdef(p, "NBITS", 16);
  int pregain = qub_getintflagdef(p, "PREGAIN", 0);
  double pretune = qub_getdblflagdef(p, "PRETUNE", mbits < 0 ? 0.0 : 0.5);
  qor::dma::up::processor_modules.set_tuner_ratio(p, side, 0, ratio);
  qor::dma::up::processor_modules.start_pretuner(p, side, nbits, rate / w, 1, pregain, pretune, 0x4000);
}

} // namespace
} // namespace qor::ports

using namespace qor::ports;
using namespace qor::dma;

extern "C" {

// Returns the channel, 0 when none was bound, or -1 on failure. Control runs from the QDR choice
// and the pre-tuner through the kind's own set-up to the block fill, then to the time-code, clock
// and network steps. kReinit skips the block fill, clock and network steps, while kPlanOnly skips
// the clock step here and is also passed on to the kind's set-up.
int qub_ioport(QUBSTRUCT* p, int ptype, int pindex, int dmac, int dir, int bits, int rate, double fcny, int dec,
               int gain, int flags) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  if (ptype == -1) ptype = p->ptype;
  if (pindex == -1) pindex = p->pindex;
  // qub_sport and qub_lport take the lock again while it is held here, so CardLock has to nest.
  CardLock lock(p);

  // QDR selection from the I/O controller signature.
  if (!(flags & kReinit) && p->qdrx > 0) {
    if (getIOCsig(p, 0x400) > 0) p->qdrx = 0;
    else if (getIOCsig(p, 0x201) > 0) p->qdrx = 2;
    else if (getIOCsig(p, 0x202) > 0) p->qdrx = 1;
    if ((p->flags & QUBF_LSBX) && p->qdrx > 0) {
      std::printf("Turning off QDRX=%d for LSBX flag operation.\n", p->qdrx);
      p->qdrx = 0;
    }
  }
  // Tuner pre-processing.
  if ((ptype == PT_TUNER || ptype == PT_CORE || ptype == PT_MCORE || ptype == PT_TBANK) && (p->topts & kOptPresamp) &&
      !(flags & kReinit))
    presample(p, pindex, rate);

  // Dispatch by port type.
  int chan = -1;
  switch (ptype) {
  case PT_RAMP:
    // The ramp is rewritten under a channel another handle reads it with.
    if (qor::dma::refuseInUse(p, 1)) return -1;
    std::printf("Writing test ramp for acquisition/playback \n");
    qor::dma::up::port_kinds.test_ramp(p);
    p->flags |= QUBF_TEST;
    chan = 1;
    break;
  case PT_STREAM: chan = qub_sport(p, pindex, dmac, dir, bits, bits, rate, flags); break;
  case PT_LINK: {
    int lflags = flags;
    // Flag 8 asks qub_lport for the doubled link clock. 10 MHz at 16 bits is exactly 160000000 and
    // goes without it; 32 bits at that rate gets it.
    if (int64_t(rate) * bits > 160000000 && !p->isY5 && !(flags & kLinkPlan)) lflags |= 8;
    chan = qub_lport(p, pindex, dmac, dir, bits, lflags);
    break;
  }
  case PT_MODULE: chan = module_port(p, pindex, dmac, dir, bits, rate, gain, flags); break;
  case PT_TUNER: chan = qor::dma::up::port_kinds.tuner(p, pindex, dmac, dir, bits, rate, fcny, dec, gain, flags); break;
  case PT_INTERNAL:
  case PT_EXTERNAL: {
    // Test ports take channels from 33 up, and INTERNAL and EXTERNAL ports with the same number
    // share a block. This case fills just the host block, with dmac stored as its Feed.
    chan = pindex + 32;
    if (!channel_ok(p, chan)) return out_of_range(p, chan);
    int32_t* b = block(p, chan);
    b[blk::Feed] = dmac;
    b[blk::Reg] = b[blk::Enb] = b[blk::Enbx] = b[blk::Mcfg] = 0;
    b[blk::Flags] = flags;
    break;
  }
  case PT_CORE: chan = qor::dma::up::port_kinds.core(p, pindex, dmac, dir, bits, rate, fcny, dec, gain, flags); break;
  case PT_MCORE:
    chan = qor::dma::up::port_kinds.multi_core(p, pindex, dmac, dir, bits, rate, fcny, dec, gain, flags);
    break;
  case PT_TBANK:
    chan = qor::dma::up::port_kinds.tuner_bank(p, pindex, dmac, dir, bits, rate, fcny, dec, gain, flags);
    break;
  default: std::printf("Unsupported port type identifier: %d \n", ptype); return -1;
  }
  // A failed set-up ends here: no clock or network step runs without a
  // channel. A set-up that bound no channel (0) ends here too.
  if (chan < 0) return -1;
  if (chan == 0) return 0;

  // Block fill.
  const bool in_range = channel_ok(p, chan);
  if (!(flags & kReinit) && in_range) fill_block(p, chan, ptype, pindex, bits, rate, fcny, dec, gain);
  if (ptype == PT_LINK) return chan;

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
      // r is the rate after ratio and decimation: 100 MHz with ratio 0.8 and dec 8 gives 10 MHz.
      // The direction is reversed when nioin is 0, and in both calls bit 31 of the flags is set
      // when the direction passed on is positive.
      int r = rate;
      if (ptype != PT_MODULE) {
        double ratio = p->ratio > 0 ? p->ratio : 1.0;
        r = int(std::lround(rate * ratio));
        if (dec > 1) r /= dec;
        // mbits is stored as an unsigned byte, so -16 is held as 240 and the cast brings the sign
        // back.
        if (int8_t(p->mbits) < 0) r /= 2;
      }
      // A stream the engine refuses fails the set-up (its message said).
      const int got =
          p->nioin
              ? qor::dma::up::port_kinds.network(p, chan, dir, bits, r,
                                                 int(uint32_t(flags) | (dir > 0 ? 0x80000000u : 0u)))
              : qor::dma::up::port_kinds.network(p, chan, -dir, bits, r,
                                                 int(uint32_t(flags) | (dir < 0 ? 0x80000000u : 0u)));
      if (got < 0) return -1;
    }
  }
  return chan;
}

// Fills a host block and sends nothing to the card. Port 1 gets channel 13 with Mcfg 0x18000001,
// port 2 gets channel 14 with 0x28000001.
int qub_sport_(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int bits2, int rate, int flags) {
  (void)dmac, (void)bits, (void)bits2, (void)rate;
  if (!qor::good_magic(p)) return qub_badmagic(p);
  if (flags & kReinit) return 0;
  int chan = port + 12;
  if (port < 1 || !channel_ok(p, chan)) return out_of_range(p, chan);
  int32_t* b = block(p, chan);
  b[blk::Dir] = dir;
  b[blk::Reg] = b[blk::Enb] = b[blk::Enbx] = 0;
  b[blk::Mcfg] = (port & 1) ? 0x18000001 : 0x28000001;
  b[blk::Port] = port;
  b[blk::Flags] = flags;
  return chan;
}

// Records the stream in its channel block, then goes one of three ways: a nic of 0 or more ends
// there, a plat other than 5 goes to the network set-up, and plat 5 programs the companion channel
// and the receive filter. A result of 0 means that no channel was bound, on a re-initialisation or
// because the stream is in use.
int qub_sport(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int bits2, int rate, int flags) {
  (void)dmac, (void)bits2;
  if (!qor::good_magic(p)) return qub_badmagic(p);
  const int chan = port + (p->isY5 ? 68 : 40);
  if (port < 1 || !channel_ok(p, chan)) {
    std::printf("Err: STREAM port=%d out of range [1-%d]\n", port, channels(p) - (p->isY5 ? 68 : 40));
    return -1;
  }
  const int side = 2 - (port & 1);
  const int s = (port & 1) ? 9 : 10;
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "STREAM Channel port=%d side=%d dmac=%d sdmac=%d\n", port, side, chan, s);
  if (flags & kReinit) return 0;
  CardLock lock(p);

  int32_t* b = block(p, chan);
  b[blk::Dir] = dir;
  b[blk::Reg] = b[blk::Enb] = b[blk::Enbx] = b[blk::Mcfg] = 0;
  b[blk::Port] = port;
  b[blk::Flags] = flags;
  if (p->nic >= 0) return chan;
  if (p->plat != 5) return qor::dma::up::port_kinds.network(p, chan, dir, bits, rate, flags) < 0 ? -1 : chan;

  // Raw network receive streams: the companion channel s carries the
  // stream's side.
  const int32_t en = side == 1 ? 0x400000 : 0x800000;
  b[blk::Mcfg] = side << 28 | 0x8000001;
  int32_t* sb = block(p, s);
  // Ports 1, 3, 5 and 7 share companion 9, the even ones channel 10. The words depend on the side
  // alone, so a second stream writes the same values again.
  sb[blk::Type] = PT_MCORE;
  sb[blk::Master] = -1;
  sb[blk::Feed] = 1;
  sb[blk::Port] = side;
  sb[blk::Mcfg] = 0;
  sb[blk::Dec] = 1;
  sb[blk::Enb] = sb[blk::Reg] = en;
  b[blk::Master] = s;
  b[blk::Reg] = en;
  uint32_t busy = uint32_t(qub_acmd(p, hw::kCmdDmaStatus, s, 0, 0));
  if (busy == ACMD_TIMEOUT) return -1;
  // Each companion reports its streams in bits 16 to 19: ports 1 and 2 test bit 16, ports 7 and 8
  // bit 19, with the two ports of a pair on different companions.
  if (busy & (1u << (16 + (port - 1) / 2))) {
    std::printf("Stream %d already in use\n", port);
    return 0;
  }
  qub_dma(p, s, -1, nullptr, 0, 0x100000, 0, busy != 0 ? 0x3000000 : 0x2000000);

  // The stream's receive filter, over the processor-module bus.
  const uint32_t rawbits = uint32_t(qub_getintflagdef(p, "RXRAWBITS", 0));
  const uint32_t k =
      2 * rawbits | uint32_t(qub_getintflagdef(p, "RXENDCONV", 0)) << 3 | uint32_t(qub_getintflagdef(p, "RXUSRSYS", 0));
  const bool raw = qub_getintflagdef(p, "RXRAWDATA", 0) > 0;
  const bool udp = qub_getintflagdef(p, "RXUDPDATA", 0) > 0;
  const uint32_t offset = raw ? 0 : udp ? 98 : uint32_t(qub_getintflagdef(p, "RXUSROFFSET", 14));
  const uint32_t protocol = raw ? 0 : udp ? 17 : uint32_t(qub_getintflagdef(p, "RXUSRPRTCL", 0));
  const uint32_t t = side == 1 ? 0x40000000u : 0x80000000u;
  const uint32_t j = t | uint32_t(port) << 20;
  // The side's word is zeroed before the port's words go in and gets its final value last. In
  // between, bit 0 of the port's word is held at 1, and the later write of k drops it again unless
  // RXUSRSYS sets it.
  pm_write(p, t, 0);
  pm_write(p, t | 0x900000u, side == 2 ? 0xAA : 0x55);
  pm_write(p, j, k | 1);
  pm_write(p, j | 4, offset);
  pm_write(p, j | 8, uint32_t(qub_getintflagdef(p, "RXUSRSZ", 0)));
  pm_write(p, j | 0xC, uint32_t(qub_getintflagdef(p, "RXUSRHDR", 0)));
  pm_write(p, j | 0x14, protocol);
  pm_write(p, j | 0x18, bswap32(ipv4_word(p, "RXUSRIPADDR")));
  pm_write(p, j | 0x1C, uint32_t(qub_getintflagdef(p, "QSFPHOLD", 0xFFF0000)));
  pm_write(p, j, k);
  pm_write(p, t, (rawbits & 1) << 31 | uint32_t(port - 1) << 8 | uint32_t((port - 1) / 2) << 12 | 1);
  return chan;
}

// A positive dmac names the channel; otherwise the port's table does, where port 3 is channel 5,
// or 7 on isY4 and 3 on series 5. dmac 0 also clears the enable words. Series 5 takes its enables
// from a table of rows, while the other cards go on to program link registers with masked writes.
int qub_lport(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int flags) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  const int maxport = p->isY5 ? 12 : 6;
  if (port < 1 || port > maxport) {
    std::printf("Err: LPORT number=%d out of range [1-%d]\n", port, maxport);
    return -1;
  }
  int chan, n = 0, m = port - 1;
  bool ext = false;
  if (p->isY5) {
    chan = dmac > 0 ? dmac : kLport2dmacy[port];
  } else if (p->isY4) {
    chan = dmac > 0 ? dmac : kLport2dmacx[port];
    // Each isY4 register holds three ports of 10 bits, so port 5 is slot 1 of register 205. The
    // older cards keep six ports of 4 bits in register 198.
    n = port >= 4 ? 205 : 204;
    m = port >= 4 ? port - 4 : port - 1;
    char mem[QUB_FLAGVAL] = "";
    ext = findstrflagn("MEM", cfg(p), mem, sizeof mem, 1) > 0 && std::strcmp(mem, "EXT") == 0;
  } else {
    chan = dmac > 0 ? dmac : kLport2dmac[port];
    n = 198;
  }
  if (!channel_ok(p, chan)) return out_of_range(p, chan);
  if (!p->isY5 && !p->isY4) ext = chan == 7 || chan == 8;
  CardLock lock(p);

  int32_t* b = block(p, chan);
  b[blk::Dir] = dir;
  if (dmac == 0) {
    b[blk::Reg] = b[blk::Enb] = 0;
    if (p->isY5) return chan;
  } else if (p->isY5) {
    struct Row {
      int32_t out_enb, out_reg, in_enb0, in_enb1, in_reg; // in_enb1: with L set
    };
    // Inputs use the row of their port number. Outputs on ports 5 to 8 move to rows 9 to 12 when
    // the low four bits of Feed are not zero, so port 6 then reads row 10. Row 0 is a filler that
    // keeps the index equal to the port.
    static constexpr Row rows[13] = {
        {0, 0, 0, 0, 0},
        {0x4000000, 4, 0x40000, 0x40000, 0x40000},
        {0x8000000, 8, 0x80000, 0x80000, 0x80000},
        {0x10000001, 0x100000, 0x100010, 0x100020, 0x100000},
        {0x20000008, 0x200000, 0x200080, 0x200040, 0x200000},
        {0x40000100, 0x400000, 0x401000, 0x402000, 0x400000},
        {int32_t(0x80000800u), 0x800000, 0x402000, 0x401000, 0x400000},
        {0x40000100, 0x400000, 0x804000, 0x808000, 0x800000},
        {int32_t(0x80000800u), 0x800000, 0x808000, 0x804000, 0x800000},
        {0x10000200, 0x100000, 0x401000, 0x402000, 0x400000},
        {0x20000800, 0x200000, 0x402000, 0x401000, 0x400000},
        {0x10000100, 0x100000, 0x804000, 0x808000, 0x800000},
        {0x20000400, 0x200000, 0x808000, 0x804000, 0x800000},
    };
    const int32_t o = b[blk::Feed];
    const int side = p->inp > 0 ? p->inp : 2 - (chan & 1);
    const int32_t pe = side == 2 ? 0x400880 : 0x400210;
    const int32_t qe = side == 2 ? 0x800480 : 0x800110;
    // For input, l picks the second enable when chan - 1 and the feed's upper half differ in
    // parity: channel 5 with a feed input of 3 gives (4 ^ 3) & 1 = 1.
    const int l = (dir < 0 && o != 0) ? ((chan - 1) ^ (o >> 16)) & 1 : 0;
    int row = port;
    if (dir > 0 && port >= 5 && port <= 8 && (o & 0xF) != 0) row = port + 4;
    const Row& r = rows[row];
    int32_t enb = dir > 0 ? r.out_enb : (l ? r.in_enb1 : r.in_enb0);
    const int32_t reg = dir > 0 ? r.out_reg : r.in_reg;
    // PRESAMP replaces the enable word, while reg stays as the table gave it. Ports 1 to 4 are
    // refused, and so are outputs that use rows 9 to 12.
    if (p->topts & kOptPresamp) {
      if (dir > 0 && row >= 5 && row <= 8) {
        enb = (row & 1) ? pe : qe;
      } else if (dir <= 0 && port >= 5) {
        enb = (port == 5 || port == 6 || port == 9 || port == 10) ? pe : qe;
      } else {
        std::printf("Flag PRESAMP not supported for this configuration\n");
        return -1;
      }
    }
    b[blk::Enb] = enb;
    b[blk::Reg] = reg;
    if (port >= 3 && o != 0) qor::dma::up::sequencer.activate_route(p, b, 0);
    b[blk::Mcfg] = chan <= 2 ? 0x1000000 : chan <= 4 ? 0x2000000 : 0;
    b[blk::Enbx] = b[blk::Enb]; // as the route left it
    b[blk::Flags] = int32_t(uint32_t(flags) | p->flags);
    return chan;
  } else {
    b[blk::Reg] = n;
    const int l = ext ? 7 : 3;
    b[blk::Enb] = p->isY4 ? l << (10 * m) : l << (4 * m);
  }

  // Series 1-4.
  b[blk::Enbx] = b[blk::Enb];
  b[blk::Flags] = int32_t(uint32_t(flags) | p->flags);
  b[blk::Mcfg] = (port <= 2 ? 0x1000000 : port <= 4 ? 0x2000000 : 0x4000000) | ((port & 1) ? 0x10000000 : 0x20000000);
  if (flags & kPlanOnly) return chan;
  const uint32_t field = p->isY4 ? 1023u << (10 * m) : 15u << (4 * m);
  // The port's field is cleared before new control bits go in, and a re-initialisation leaves it
  // cleared. For port 3 outside isY4 the field is 0xF00.
  qub_acmd(p, hw::kCmdMaskedWrite, n, 0, int32_t(field));
  if (flags & kReinit) return chan;

  if (!p->isY4) {
    uint32_t lcom = 0;
    const uint32_t lmask = 1u << (m + 12);
    if (flags & 8) {
      // With a zero mask the write changes no bit and serves to fetch the word. Without bit 29 the
      // port still goes on, with lcom at 0 and so without the doubled clock.
      uint32_t rev = uint32_t(qub_acmd(p, hw::kCmdMaskedWrite, 0x10000002, 0, 0));
      if (rev != ACMD_TIMEOUT && (rev & (1u << 29))) lcom = lmask;
      else std::printf("ADSP rev %x does not support 2x link clock output\n", (rev >> 28) & 3);
    }
    qub_acmd(p, hw::kCmdMaskedWrite, 199, int32_t(lcom), int32_t(lmask));
    if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "LCOM = %08x %08x  LB = %d\n", lcom, lmask, port);
  }
  const uint32_t d = (dir > 0 ? 8u : 0u) | (dmac == 0 ? 1u : 0u);
  uint32_t v, mask;
  if (p->isY4) {
    v = ((ext ? d | 0x220u : d | 0x2A0u) | (bits == 48 ? 16u : 0u)) << (10 * m);
    mask = field;
  } else {
    // The 48-bit marks start at bit 24, just above the six fields of 4 bits. Port 3, output, 48
    // bits and a nonzero dmac give 0x4000800. The mask includes the mark, so another width clears
    // it.
    v = d << (4 * m) | (bits == 48 ? 1u << (m + 24) : 0u);
    mask = field | 1u << (m + 24);
  }
  uint32_t s = uint32_t(qub_acmd(p, hw::kCmdMaskedWrite, n, int32_t(v), int32_t(mask)));
  if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "LCTL port=%d v=%08x m=%08x s=%08x\n", port, v, mask, s);
  return chan;
}

} // extern "C"
