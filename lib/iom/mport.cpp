// The module port set-up (qub_mport): which site and module serve the port,
// the port clock, the module's own set-up, the module configuration word,
// the I/O controller's packing sequence and delays, the transfer-rate check,
// the link port and DMA channel, and the module's start word.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bus/ioc.h"
#include "bus/modclass.h"
#include "bus/pmident.h"
#include "bus/sequence.h"
#include "datapath/dmacard.h"
#include "datapath/portblock.h"
#include "device/cardport.h"
#include "device/dmac.h"
#include "hw/blocks.h"
#include "hw/classcodes.h"
#include "hw/commands.h"
#include "hw/iocport.h"
#include "hw/iom_hw.h"
#include "hw/modfacts.h"
#include "iom/driver.h"
#include "iom/iom.h"
#include "iom/mport.h"
#include "pm/pm.h"

namespace qor::iom::mport {

using namespace qor::hw;

int Ctx::flag(const char* name, int def) const { return findintflagdef(name, cfg(), def); }

bool Ctx::has(const char* name) const { return findflag(name, cfg()) >= 0; }

bool series4(const QUBSTRUCT* p) { return p->type == 4 || p->type == 10; }
void both_sites(Ctx& c) { c.word |= kMcfgBoth | kMcfgSite2; }
bool complex_bits(const Ctx& c) { return c.bits < 0; }
int signed16(const Ctx& c) { return complex_bits(c) ? -16 : 16; }

int illegal_bits(const Ctx& c, int bits) {
  std::printf("Illegal number of bits=%d for MODULE=%d with QDRX=%d\n", bits, c.site, int(c.p->qdrx));
  return -1;
}

void range_warn(const Ctx& c, int lo, int hi) {
  constexpr int64_t kMHz = 1000000; // limits up to 3000 MHz leave 32 bits
  const int mhz = int(c.rate / kMHz);
  if (c.rate < lo * kMHz || c.rate > hi * kMHz)
    std::printf("Warn: %s rate=%dMHz out of specified range [%dMHz,%dMHz]\n", getIomName(c.eff, c.rev), mhz, lo, hi);
}

void a2d_mode(Ctx& c) { c.word |= ((c.flags & kD2aClk) && !c.own) ? kMcfgA2dMod : kMcfgA2d; }

int unsupported(const Ctx& c) {
  std::printf("Err: Unsupported MODULE type: %d\n", c.eff);
  return -1;
}

int a2d_range(Ctx& c, int r, int lo, int hi) {
  if (r < 0) return -1;
  if (c.dir > 0 && complex_bits(c)) {
    lo /= 2, hi /= 2;
    if (c.rev <= 12) std::printf("Warn: %s does not support complex data output\n", getIomName(c.eff, c.rev));
  }
  range_warn(c, lo, hi);
  return 0;
}

namespace {

constexpr int kMHz = 1000000;

int magnitude(int v) { return v < 0 ? -v : v; }
bool bit(uint32_t w, int n) { return ((w >> n) & 1u) != 0; }

// Link ports of a card type: site 1, its alternate, site 2, its alternate.
// False for a type the table does not hold.
bool links(int type, int site, int* link, int* alt) {
  struct Row {
    int l1, a1, l2, a2;
  };
  Row r;
  if (type == 2) r = {3, 5, 4, 6};
  else if (type == 3 || type == 4 || type == 10) r = {1, 3, 2, 4};
  else if (type >= 5 && type <= 9) r = {1, 1, 2, 2};
  else if (type == 11) r = {5, 6, 3, 4};
  else if (type == 12) r = {3, 1, 4, 2};
  else return false;
  *link = site == 1 ? r.l1 : r.l2;
  *alt = site == 1 ? r.a1 : r.a2;
  return true;
}

int32_t status_word(QUBSTRUCT* p, int site) {
  return qub_acmd(p, kCmdRead, int32_t(uint32_t(p->cbase) | uint32_t(kCardStatusWord + site)), 0, 4);
}

void ioc_write(QUBSTRUCT* p, int reg, int32_t value) { qub_acmd(p, kCmdIocWrite, reg, value, 1); }

int site_reg(int site, int reg) { return site == 2 ? reg + kIocSiteStep : reg; }

// Module set-up: the record's (skipped for a module already set up, except
// for what a module does to the rate, bits and word); the test ramp and an
// empty site have none.
int setup_module(Ctx& c) {
  if (c.eff == kClassNone) return 0;
  if (module_is_test(c.eff)) {
    if (c.dir > 0) {
      c.p->flags |= 0x20;
      c.flags |= 0x20;
    }
    return 0;
  }
  const Driver* d = find_driver(c.eff, c.rev);
  return d && d->port_setup ? d->port_setup(c) : unsupported(c);
}

// Clock edge and delay: the clock inversion bit, the DCM and delays, and the older cards' register 56.
void clock_edge(Ctx& c, int* dcm, int* clkdly) {
  QUBSTRUCT* p = c.p;
  int defdly = 0, half = 0, base = 0;
  *dcm = c.flag("DCM", 0);
  if (c.dir < 1) {
    if (p->isY5) {
      const char L = p->socletter[c.site - 1];
      if (L == 'S' || L == 'D') {
        const bool cx = (c.word & kMcfgComplex) != 0;
        const bool dcm_off = c.has("DCM") && c.flag("DCM", 1) == 0;
        if (cx && c.rate > 75 * kMHz && !dcm_off) {
          *dcm = 1;
        } else if (cx) {
          defdly = p->type == 5 ? 7 : 5;
        } else if (c.rate > 100 * kMHz && p->type >= 5 && p->type <= 8) {
          c.word ^= kMcfgClkInv;
          if (p->type == 5) defdly = 1;
        }
      }
    } else if (series4(p)) {
      if (module_is_a2d(c.eff)) {
        if (c.rate > 25 * kMHz && c.rate <= 75 * kMHz) c.word |= kMcfgClkInv;
      } else if (c.s4_inverted_clock) {
        c.word |= kMcfgClkInv;
        if (!(c.flags & kIocServed)) c.flags |= kDual;
      } else if (c.rate > (c.q100 ? 30 : 40) * kMHz) {
        c.word |= kMcfgClkInv;
        half = (1000000000 / c.rate) / 2;
      }
      base = !c.q100 ? 3 : c.clk == 3 ? 3 : c.clk == 4 ? 7 : 0;
    } else {
      if (module_is_a2d(c.eff)) {
        if (c.rate > 25 * kMHz) c.word |= kMcfgClkInv;
      } else if (c.q100 && c.rate > 30 * kMHz) {
        c.word |= kMcfgClkInv;
      }
      base = 7;
    }
  }
  if (c.flag("CLKRE", 0) > 0) {
    c.word |= kMcfgClkInv;
    half = 0;
  }
  *clkdly = c.flag("CLKDLY", defdly);
  if (!p->isY5 && (series4(p) || c.q100)) {
    const int d = half + (*clkdly > 0 ? *clkdly : 0) - base;
    int code = d < 3 ? 0 : d == 3 ? 1 : d <= 5 ? 3 : 7;
    if (c.flags & kDelay8) code += kDelayFlag;
    ioc_write(p, kIocClkDelay, code | (c.q100 ? kDelayQuery : c.site == 1 ? kDelaySite1 : kDelaySite2));
  }
}

// The packing sequence and the series-5 IOC registers of the site.
int program_sequence(Ctx& c, int dcm, int clkdly) {
  QUBSTRUCT* p = c.p;
  if (set_iom_sequence(p, c.site, int32_t(c.word), c.bits, c.rate, int(c.flags)) < 0) return -1;
  const char L = p->socletter[c.site - 1];
  if (L == 'S' || L == 'D') {
    if (module_is_a2d(c.eff) && c.rev == 14) c.word |= kMcfgClkInv;
    ioc_write(p, site_reg(c.site, kIocDcm), dcm > 0 ? -1 : clkdly > 0 ? int32_t(1u << ((clkdly - 1) & 31)) : 0);
    ioc_write(p, site_reg(c.site, kIocSkew), 1);
    const int k = c.flag("CLKSKEW", dcm > 0 && c.rate > 125 * kMHz ? 60 : 0);
    // Bounded: the skew register takes at most a byte's worth of steps.
    for (int i = 0; i < k && i < 255; ++i) ioc_write(p, site_reg(c.site, kIocSkew), kSkewUp);
    for (int i = 0; i < -1 - k && i < 255; ++i) ioc_write(p, site_reg(c.site, kIocSkew), kSkewDown);
    int v = c.flag("PRETRIG", 0);
    if (v < 0) v = 0;
    if (bit(c.word, 17) || bit(c.word, 18)) v += bit(c.word, 19) ? 0 : 1;
    const int hi = v + (module_is_a2d(c.eff) && c.rev < 9 ? 4 : 0);
    ioc_write(p, site_reg(c.site, kIocPretrig), (v & 0xF) | ((hi & 0xF) << 4));
  } else {
    ioc_write(p, site_reg(c.site, kIocPretrig), c.flag("PREDELAY", 0));
  }
  return 0;
}

// Transfer rate need and limit (MB/s) of a port.
struct RateCheck {
  int need = 0, limit = 0;
};

RateCheck rate_check(Ctx& c) {
  QUBSTRUCT* p = c.p;
  RateCheck r;
  const bool up12 = c.flag("UP12", 0) > 0 || p->up12;
  double mbs = double(c.rate) / 1e6 * magnitude(c.bits) / 8.0;
  if (up12) mbs = mbs * 12.0 / 16.0;
  if (p->isY5 && (c.word & kMcfgComplex)) mbs *= 2;
  r.need = int(mbs);
  const bool wix = (c.flags & kIocServed) != 0;
  if (p->isY5) {
    const char L = p->socletter[c.site - 1];
    if (L == 'R') r.limit = 1200;
    else if (L == 'S') r.limit = 320;
    else if (L == 'D') r.limit = 600;
    else if (p->type == 5) r.limit = wix ? 520 : 260;
    else if (p->type == 6 || p->type == 7) r.limit = wix ? 800 : 520;
    else if (p->type == 8)
      r.limit = char((uint32_t(p->dsig) >> 16) & 0xFF) == ' ' ? (wix ? 800 : 600) : (wix ? 1000 : 660);
    else r.limit = 520;
    if ((c.word & kMcfgBoth) && !(c.flags & kComplexMux)) {
      r.limit *= 2;
      if (p->qdrx & unsigned(c.port)) r.limit *= 2;
    }
    if (r.need > r.limit)
      std::printf("WARNING: Xfer rate of %d Mby/s per channel is > spec of %d Mby/s. %s", r.need, r.limit,
                  wix ? "\n" : "See WIX flag.\n");
    return r;
  }
  r.limit = series4(p) ? 70 : 38;
  if (r.need * 2 > r.limit || (c.dir < 0 && !module_is_test(c.eff) && p->ioccode[0] != 'E')) c.flags |= kSlowLink;
  return r;
}

int channel_refused(QUBSTRUCT* p, int ch) {
  std::printf("Err: DMA channel %d out of range [1-%d] in qub_mport\n", ch, qor::datapath::channels(p));
  return -1;
}

int release(QUBSTRUCT* p, int chan, int dir) {
  if (chan <= 0) return 0;
  if (!qor::datapath::channel_ok(p, chan)) return channel_refused(p, chan);
  int32_t* b = qor::datapath::block(p, chan);
  if (dir > 0) b[Mcfg] = 0;
  else b[Mcfg] |= kReleaseIn;
  return 0;
}

// One port being set up, with what the steps of qub_mport work out beyond
// what the family set-ups share. Each step answers whether the set-up goes
// on; where it stops, result is the answer.
struct PortCtx : Ctx {
  int link = 0, alt = 0;   // the site's link port and its alternate
  bool bind_only = false;  // the port is only bound to its site
  int cls = 0;             // the serving site's class, turned to the direction
  int32_t status = 0;      // the site's card status word
  int dcm = 0, clkdly = 0; // the clock's DCM and delay
  int mb = 0;              // sample width in bits
  bool check = false;      // the transfer rate is checked
  RateCheck rc;            // its need and limit
  int width = 32;          // the link port's width
  int ch = 0;              // the DMA channel taken
  int32_t* blk = nullptr;  // and its block
  int result = -1;         // the answer where a step stops

  bool stop(int r) {
    result = r;
    return false;
  }
};

// The card's link ports of the port's site.
bool link_ports(PortCtx& c) {
  if (links(c.p->type, c.site, &c.link, &c.alt)) return true;
  std::printf("Unhandled card type %d in qub_mport\n", c.p->type);
  return c.stop(-1);
}

// The channel the port binds, when another handle runs it (on this card,
// from this process or another), is refused before the module is touched:
// its set-up would change the rate and clock under that handle's run.
bool channel_free(PortCtx& c) {
  if (c.chan == 0 || (c.flags & uint32_t(qor::datapath::kPlanOnly))) return true;
  const int ch = qor::pm::link_port_channel(c.p, c.link, c.chan);
  if (ch > 0 && qor::datapath::refuseInUse(c.p, ch)) return c.stop(-1);
  return true;
}

// The fiber gain asked of a port: written to the side the NFGAIN key
// resolves port -port to, with the key's trace, under the card lock as the
// key takes it.
void fiber_gain(QUBSTRUCT* p, int port, int db) {
  qor::DmacTarget t;
  if (qor::resolve_dmac(p, -port, t) < 0) return;
  if (p->verbose & QUBV_DETAIL)
    std::printf("SetKey %s on dmac=%d port=%d to 0x%08x\n", qub_key2name(p, KEY_NFGAIN), -port, t.port, unsigned(db));
  qor::CardLock lock(p);
  qor::bus::set_fiber_gain(p, t.side, db);
}

// A site serving the inputs of the other, and the fiber gain asked.
void serving_site(PortCtx& c) {
  QUBSTRUCT* p = c.p;
  c.ss = c.site;
  const int nfgain = c.flag("NFGAIN", 99);
  if (p->inp > 0 && p->inp <= 2 && p->inp != c.site) {
    c.flags |= kCrossSite;
    c.ss = p->inp;
    if (nfgain != 99) {
      char sig[5] = {};
      std::memcpy(sig, p->ioccode, 4);
      setIOCsig(p, kIocFlagsOnce, sig);
      fiber_gain(p, c.port, nfgain);
    }
  } else if (nfgain != 99) {
    fiber_gain(p, c.port, nfgain);
  }
  // Series 5 with a serving site named: flag bits 20 and 30 are toggled.
  if (p->isY5 && (c.flags & kFlag20) && p->inp > 0) c.flags ^= kFlag20 | kAlreadySetUp;
}

// The port record of the serving site.
void port_record(PortCtx& c) {
  c.gain = c.flag("MGAIN", c.gain);
  c.rate = c.flag("MRATE", c.rate);
  c.p->mport[c.ss - 1] = QUBPORTREC{c.dir, c.rate, c.gain, c.bits};
}

// A bidirectional module turned to the direction asked, and its revision.
void turn_module(PortCtx& c) {
  QUBSTRUCT* p = c.p;
  int& cls = c.cls;
  cls = p->mtype[c.ss - 1];
  if (c.dir != 0 && cls != 0 && ((c.dir < 0) != (cls < 0)) && isBiDir(magnitude(cls)) && c.flag("BIDIR", 0) > 0) {
    cls = -cls;
    p->mtype[c.ss - 1] = int8_t(cls);
    if (!c.has("IOC")) {
      char sig[kIoctypeBytes] = {};
      ioctype(p, sig);
      setIOCsig(p, 0, sig);
    }
  }
  c.rev = p->mrev[c.ss - 1];
}

// The IOC queries and the effective class.
void effective_class(PortCtx& c) {
  QUBSTRUCT* p = c.p;
  c.q100 = getIOCsig(p, 0x100 | c.site) > 0;
  c.q200 = getIOCsig(p, 0x200 | c.site) > 0;
  c.q700 = getIOCsig(p, 0x700 | c.site) > 0;
  const bool q400 = getIOCsig(p, 0x400) > 0;
  if (p->nxcvr > 0) doXcvrPrep(p, -1);
  c.eff = q400 ? int(kModTest) : c.q200 ? kClassNone : c.cls;
}

// The port clock: the handle's, or chosen by the queries and direction.
void port_clock(PortCtx& c) {
  QUBSTRUCT* p = c.p;
  c.clk = p->muxclk <= 7 ? p->muxclk : -1;
  if (c.clk < 0 && (c.q100 || c.dir > 0) && !(c.flags & kFlag20)) {
    if (c.dir < 1) c.clk = !c.q200 ? (c.site == 1 ? 3 : 4) : 1;
    else if (p->type != 2 && p->type != 11) c.clk = c.q200 ? 1 : 5;
    else c.clk = c.site == 1 ? 3 : std::memcmp(p->ioccode, "OO", 2) == 0 ? 3 : 4;
    p->muxclk = uint8_t(c.clk);
  }
  c.own = (c.clk == 3 && c.site == 1) || (c.clk == 4 && c.site == 2);
}

// The data-path mode of an output.
void data_path_mode(PortCtx& c) {
  const bool input_class = c.eff < 0 && !module_is_test(c.eff);
  if (c.dir <= 0) return;
  if (!input_class) c.word |= kMcfgOut;
  else if (c.p->ioccode[c.site - 1] == 'O') {
    std::printf("Using IOC output with input module for internal use. Disabling buffers.\n");
    c.eff = kClassNone;
    c.word |= kMcfgIoc;
  } else {
    c.word |= kMcfgOut;
  }
}

// The site's card status word: whether the module is set up already.
void site_status(PortCtx& c) {
  c.status = status_word(c.p, c.site);
  c.already = (c.status & kStatusSetUp) || (c.flags & kAlreadySetUp);
  if (c.q200) c.flags |= kIocServed;
}

// Directions the module cannot take: an input module's output is refused,
// an output module's input (or AUTOLB) loops the stream back.
bool module_directions(PortCtx& c) {
  QUBSTRUCT* p = c.p;
  const int autolb = c.flag("AUTOLB", 0);
  if ((c.eff == kClassNone || module_is_test(c.eff)) && !autolb) return true;
  if (c.eff < 0 && !module_is_test(c.eff) && c.dir > 0) {
    std::printf("Err: Output not supported on %s module\n", getIomName(c.eff, c.rev));
    return c.stop(-1);
  }
  if ((c.eff > 0 && c.dir < 0) || autolb > 0) {
    p->flags |= kHandleNoModules;
    if (p->verbose & QUBV_PROGRESS)
      std::fprintf(stderr, "Note: Looping back output module=%s stream\n", getIomName(c.eff, c.rev));
    return c.stop(qub_lport(p, c.link, c.chan, c.dir, 32, int(c.flags)));
  }
  return true;
}

// The module's own set-up.
bool module_setup(PortCtx& c) { return setup_module(c) < 0 ? c.stop(-1) : true; }

// The sample width: complex samples on series 5, the widths the site takes.
bool sample_width(PortCtx& c) {
  QUBSTRUCT* p = c.p;
  int b = c.bits;
  if (p->isY5 && b < 0) {
    if (c.flags & kComplexMux) return c.stop(illegal_bits(c, c.bits));
    b = -b;
    c.bits = b;
    c.word |= kMcfgComplex;
  }
  const int mb = c.mb = magnitude(b);
  const bool qd = (p->qdrx & (1u << (c.site - 1))) != 0;
  if (mb == 12 && !qd) return c.stop(illegal_bits(c, c.bits));
  if (mb == 8) c.word |= kMcfg8;
  else if (mb == 4 && p->isY5) c.word |= kMcfg4;
  else if (mb == 1) c.word |= kMcfg1;
  else if (mb != 16 && mb != 32 && mb != 12) return c.stop(illegal_bits(c, c.bits));
  if (qd && c.flag("UP12", 0) > 0) c.word |= kMcfgUp12;
  return true;
}

// The link options.
void link_options(PortCtx& c) {
  if ((c.flags & kLinkOpt1) && (c.flags & kLinkOpt2)) c.word |= kMcfgLinkBoth;
  else if (c.flags & kLinkOpt1) c.word |= kMcfgLinkA;
  else if (c.flags & kLinkOpt2) c.word |= kMcfgLinkB;
}

// The module sample clock, unless the port's own flag names another; the
// warnings of an input clocked without the reset's MUXCLK flag.
void sample_clock(PortCtx& c) {
  QUBSTRUCT* p = c.p;
  if (c.clk > 0) {
    char oport[QUB_FLAGVAL] = "";
    const bool omod = findstrflagn("OPORT", c.cfg(), oport, sizeof oport, 1) > 0 && std::strcmp(oport, "MOD") == 0;
    const bool skip = c.dir < 1 ? (c.has("IPORT") && !omod) : (c.has("OPORT") && !omod);
    if (!skip) qub_timer(p, c.site, c.rate);
  }
  if (c.dir < 1 && !c.q100) {
    if ((c.flags & kComplexMux) && !p->isY5)
      std::printf("Warn: Complex mux with channel clock skew >5ns requires use of MUXCLK flag in qub_reset()\n");
    if (c.clk > 0) std::printf("Warn: Use of MUXCLK|INTCLK requires MUXCLK flag in qub_reset()\n");
  }
}

// The rest of the configuration word from the flags.
void word_from_flags(PortCtx& c) {
  QUBSTRUCT* p = c.p;
  if (c.flags & kToggle15) c.word ^= kMcfgA2dRev1;
  if (c.flags & kPack2000) c.word |= kMcfgPack;
  if ((c.flags & kOneBit) && c.mb == 1) c.word |= p->isY5 ? kMcfgOneBitS5 : kMcfg4;
  c.word |= ((c.flags >> 20) & 0xFu) << kMcfgFlagCopyShift;
  if (c.flags & kComplexMux) c.word |= kMcfgBoth;
  if (!p->isY5 && (c.flags & kIocServed) && !(c.flags & kSeqOnly)) c.word |= kMcfg48;
  if (c.flags & kCrossSite) c.word |= kMcfgCross;
  if (c.flag("UOPT", 0) > 0 || ((c.flags & kOutUopt) && c.dir > 0)) c.word |= kMcfgUopt;
  if (c.flag("BMUX", 0) > 0) c.word |= kMcfgBmux;
  if (c.chan == 0 && c.dir > 0) c.word |= kMcfgCross;
  if (!(c.flags & kAlreadySetUp)) c.word |= kMcfgEnable;
  c.word |= uint32_t(c.site) << kMcfgSiteShift;
}

// The series-5 clock and sequencer bits of the word, and what a
// packetized module does not take.
void series5_word(PortCtx& c) {
  QUBSTRUCT* p = c.p;
  if (!p->isY5) return;
  if (c.flags & kWide48) c.word |= kMcfg48;
  if (c.q100 && c.clk != 0) {
    c.word |= kMcfgClkMod;
    if ((c.own && c.dir > 0) || (c.q700 && !c.q200)) c.word &= ~kMcfgClkMod;
  }
  if (module_is_a2d(c.eff) && c.rev == 8 && c.q100) c.word &= ~kMcfgClkMod;
  const char s = p->ioccode[c.site == 1 ? 2 : 3];
  if (s == 'S' && c.rate <= 120 * kMHz && !bit(c.word, 18) && p->variant == 0) c.word |= kMcfgClkMod;
  if (c.flag("NOCLKM", 0) > 0) c.word &= ~kMcfgClkMod;
  if (c.flag("RXNOSEQFILL", 0) > 0) c.word |= kMcfg48;
  if ((c.flags & kFlag20) && (c.flags & kFlag21)) c.word &= ~(1u << 16);
  if (p->socletter[c.site - 1] == 'H') {
    if (c.word & kMcfgClkInv) std::printf("Clock inversion not supported with packetized modules\n");
    c.word &= ~kMcfgClkInv;
    if (bit(c.word, 17)) {
      if (bit(c.word, 19))
        std::printf("XTGO function is coarse alignment only on IO module type=%s\n", getIomName(c.eff, c.rev));
      else std::printf("TGO function is not supported on IO module type=%s\n", getIomName(c.eff, c.rev));
    }
  }
}

// The sequencer: programmed on series 5 unless the module is set up
// already. A sequencer-only port ends here, its word in the channel block
// and the site's status word the answer.
bool sequencer(PortCtx& c) {
  QUBSTRUCT* p = c.p;
  if (!(c.flags & kSeqOnly)) {
    c.word |= kMcfgSeq;
    if (p->isY5 && !c.already && program_sequence(c, c.dcm, c.clkdly) < 0) return c.stop(-1);
    return true;
  }
  const bool both = p->tkind == 2 || (p->tkind == 4 && p->ntbanks > 0);
  if (c.port < 9 || both) c.word |= kMcfgSeqOnly;
  if (!p->isY5 || both) c.word |= kMcfgSeqOld;
  if (p->isY5 && !c.already && program_sequence(c, c.dcm, c.clkdly) < 0) return c.stop(-1);
  if (p->type == 2) c.word |= kMcfgSeqType2;
  if (p->type == 3) c.word |= kMcfgSeqType3;
  if (c.chan > 0 && qor::datapath::channel_ok(p, c.chan)) {
    int32_t* blk = qor::datapath::block(p, c.chan);
    blk[Mcfg] = int32_t(c.word);
    blk[Flags] = int32_t(c.flags);
  }
  if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "mcfg = %08x MTYPE=%d\n", c.word, c.eff);
  return c.stop(c.status);
}

// The module's side of a port that is not only bound: the module turned
// and identified, its clock, its own set-up, and the configuration word.
bool module_side(PortCtx& c) {
  turn_module(c);
  effective_class(c);
  port_clock(c);
  data_path_mode(c);
  site_status(c);
  for (auto step : {module_directions, module_setup, sample_width})
    if (!step(c)) return false;
  link_options(c);
  sample_clock(c);
  clock_edge(c, &c.dcm, &c.clkdly);
  word_from_flags(c);
  series5_word(c);
  return sequencer(c);
}

// The link port's DMA channel, the word its block holds added.
bool link_channel(PortCtx& c) {
  QUBSTRUCT* p = c.p;
  c.width = (c.word & kMcfg48) ? 48 : 32;
  c.ch = qub_lport(p, c.link, c.chan, c.dir, c.width, int(c.flags));
  if (c.ch < 0) return c.stop(-1);
  if (!qor::datapath::channel_ok(p, c.ch)) return c.stop(channel_refused(p, c.ch));
  c.blk = qor::datapath::block(p, c.ch);
  c.blk[Slave] = 0;
  c.word |= uint32_t(c.blk[Mcfg]);
  return true;
}

// Before series 5: the dual link, by the rate check or asked by the flags
// whether or not a check ran, and the rate warning against the limit.
bool dual_link(PortCtx& c) {
  QUBSTRUCT* p = c.p;
  if (p->isY5) return true;
  RateCheck& rc = c.rc;
  const bool wix = (c.flags & kIocServed) != 0;
  double limit = rc.limit;
  if ((c.check && rc.limit < rc.need) || (c.flags & kDualBoth)) {
    if (p->verbose & QUBV_PROGRESS) std::printf("Applying dual link port option ...\n");
    if ((c.flags & kDual) || !(c.word & kMcfg48)) c.word |= kMcfgComplex;
    const int second = qub_lport(p, c.alt, -1, c.dir, c.width, int(c.flags));
    if (second < 0) return c.stop(-1);
    if (!qor::datapath::channel_ok(p, second)) return c.stop(channel_refused(p, second));
    c.blk[Slave] = second;
    int32_t* sb = qor::datapath::block(p, second);
    c.word |= uint32_t(sb[Mcfg]);
    sb[Mcfg] = 0;
    rc.limit *= ((c.word & kMcfgComplex) && (c.word & kMcfg48)) ? 4 : 2;
    // The WIX flag's channels keep a quarter of the doubled limit in hand.
    limit = wix ? 0.75 * rc.limit : double(rc.limit);
  }
  if (c.check && rc.need > limit)
    std::printf("WARNING: Xfer rate of %d Mby/s per channel is > spec of %d Mby/s. %s", rc.need, int(limit),
                wix ? "\n" : "See WIX flag.\n");
  return true;
}

// The card's start word of the site.
void start_site(PortCtx& c) {
  QUBSTRUCT* p = c.p;
  const int32_t now = status_word(p, c.site);
  const bool started = (now & kStatusStarted) == kStatusStarted;
  if (c.bind_only || c.chan != 0) {
    if (!started) qub_acmd(p, kCmdSideStart, c.site, 0, 0);
    return;
  }
  if (now & kStatusSetUp) qub_enable_module(p, c.site, 1);
  if (!started) qub_acmd(p, kCmdSideStart, c.site, int32_t(c.word), 0);
  qub_acmd(p, kCmdWrite, int32_t(uint32_t(p->cbase) | uint32_t(kCardStatusWord + c.site)), int32_t(c.word), -1);
}

// The word and flags in the channel block; the channel.
int record_word(PortCtx& c) {
  c.blk[Mcfg] = int32_t(c.word);
  c.blk[Flags] = int32_t(c.flags);
  if (c.p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "mcfg = %08x MTYPE=%d\n", c.word, c.eff);
  return c.ch;
}

} // namespace
} // namespace qor::iom::mport

using namespace qor::hw;
using namespace qor::iom::mport;

extern "C" int qub_mport(QUBSTRUCT* p, int port, int chan, int dir, int bits, int rate, int gain, int flags) {
  if (!p) return -1;
  if (port == 0) return release(p, chan, dir);
  if (chan > 0 && !qor::datapath::channel_ok(p, chan)) return channel_refused(p, chan);
  PortCtx c;
  c.p = p;
  c.port = port;
  c.site = (port & 1) ? 1 : 2;
  c.chan = chan, c.dir = dir, c.bits = bits, c.rate = rate, c.gain = gain;
  c.flags = uint32_t(flags);
  if (!link_ports(c) || !channel_free(c)) return c.result;
  serving_site(c);
  port_record(c);
  c.bind_only = (c.flags & kBindOnly) != 0;
  if (c.bind_only) c.word = uint32_t(c.site) << kMcfgSiteShift;
  else if (!module_side(c)) return c.result;
  c.check = c.chan != 0 && c.dir != 0;
  if (c.check) c.rc = rate_check(c);
  if (!link_channel(c) || !dual_link(c)) return c.result;
  start_site(c);
  return record_word(c);
}
