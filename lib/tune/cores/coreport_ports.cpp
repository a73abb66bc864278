// CORE and MCORE ports: a processor-module core (or a core of the card's
// main FPGA) bound between a module port and a DMA channel. Each port picks
// its channel and link port, routes the feed, sets up the multi-core stream
// registers, writes the core's system registers through the core keys and,
// for a named core, hands the CORE=(...) description to a library-hosted
// core object.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bus/pmbus.h"
#include "datapath/dmaaddr.h"
#include "datapath/portblock.h"
#include "hw/core_hw.h"
#include "hw/pm_hw.h"
#include "iom/iom.h"
#include "pm/pm.h"
#include "tune/cores/coreport.h"
#include "tune/cores/corereg.h"
#include "tune/cores/cores.h"
#include "tune/tuners/filter.h"
#include "tune/tuners/tuners.h"

namespace hw = qor::hw;
using namespace qor::datapath;

namespace qor::tune {

bool has_flag(QUBSTRUCT* p, const char* name) { return p->config != nullptr && findflag(name, p->config) >= 0; }

int onoff_flag(QUBSTRUCT* p, const char* name, int def) {
  if (!has_flag(p, name)) return def;
  return qub_getintflagdef(p, name, 1);
}

int32_t phase_word(double fcny) {
  if (!std::isfinite(fcny)) return 0;
  const double r = std::nearbyint(std::ldexp(fcny, 31));
  return int32_t(uint32_t(int64_t(std::clamp(r, -2147483648.0, 4294967295.0))));
}

int module_kind(int32_t feed, int dir) {
  const int nib = int((uint32_t(feed) >> (dir < 0 ? 16 : 24)) & 0xF);
  return nib == 2 ? 1 : nib == 3 ? 2 : 0;
}

int core_description(QUBSTRUCT* p, const char* flag, char* out, size_t size) {
  out[0] = '\0';
  if (p->config == nullptr) return 0;
  const int at = findflagp(flag, p->config);
  if (at < 0 || p->config[at] != '=') return 0;
  if (findstrflagn(flag, p->config, out, size, 0) < 0) {
    out[0] = '\0';
    return -1;
  }
  return 1;
}

int substitute_port_values(char* desc, int rate, int bits, int dec, int gain) {
  const struct {
    const char* pattern;
    int value;
  } subs[] = {{"C_RATE", rate}, {"C_BITS", bits}, {"C_DEC", dec}, {"C_GAIN", gain}};
  for (const auto& s : subs) {
    // Every occurrence, one at a time; lsub refuses a text that outgrows
    // the description buffer.
    for (int guard = 0; guard < int(hw::kCoreDescMax); ++guard) {
      const int r = lsub(desc, s.pattern, s.value);
      if (r < 0) return -1;
      if (r == 0) break;
    }
  }
  return 0;
}

} // namespace qor::tune

namespace {

using namespace qor::tune;

using qor::datapath::block;
using qor::datapath::channel_ok;

bool mc_signature(uint32_t sig) { return (sig >> 16) == hw::kMcSigHalf || (sig & 0xFFFFu) == hw::kMcSigHalf; }

int32_t pm_word(QUBSTRUCT* p, int pm, uint32_t a, uint32_t reg) { return qub_rpb(p, pm, int32_t(a | reg)); }

void pm_write(QUBSTRUCT* p, int pm, uint32_t a, uint32_t reg, int32_t v) { qub_wpb(p, pm, int32_t(a | reg), v); }

// The kind of core a port runs, kept as the handle's last core name.
void core_kind(QUBSTRUCT* p, const char* kind) { std::snprintf(p->corename, sizeof p->corename, "%s", kind); }

// Number of the DUC channels a stream carries: the up-converter channels of
// a handle whose tuner slot holds up-converters.
int duc_channels(const QUBSTRUCT* p) { return p->tsigtx != 0 ? std::max(0, int(p->ntuners)) : 0; }

// Stream options of a multi-core stream with DUC channels (without the
// channel count).
uint32_t stream_options(QUBSTRUCT* p, int dir, int ups, int mcfb) {
  uint32_t o = 0;
  if (!has_flag(p, "NOBULK")) o |= hw::kStreamBulk;
  if (onoff_flag(p, "ICSEL", 0) > 0) o |= hw::kStreamInSelect;
  else if (onoff_flag(p, "ICTAG", dir > 0 ? 1 : 0) > 0) o |= hw::kStreamInTags;
  if (onoff_flag(p, "OCTAG", dir < 0 ? 1 : 0) > 0) o |= hw::kStreamOutTags;
  if (dir < 0) o |= hw::kStreamInput;
  if (ups > 0) o |= hw::kStreamUps;
  if (mcfb != 0) o |= hw::kStreamMcfb;
  return o;
}

int unsupported_core(int port, int pm, int core) {
  std::printf("Core Port=%d (PM%dCORE%d) not supported on this card\n", port, pm, core);
  return -1;
}

int unsupported_mcore(int port, int pm, int l) {
  std::printf("MultiCore Port=%d (PM%dMCORE%d) not supported on this card\n", port, pm, l + 1);
  return -1;
}

// The CORE=(...) description into desc: 1, 0 when absent, -1 (reported)
// when it is too long.
int core_desc(QUBSTRUCT* p, char (&desc)[hw::kCoreDescMax]) {
  const int r = core_description(p, "CORE", desc, sizeof desc);
  if (r < 0) std::printf("Err: CORE description longer than %zu characters\n", sizeof desc - 1);
  return r;
}

// The four signature characters of a core's signature word, as a text.
struct SigText {
  char c[5] = {};
  explicit SigText(int32_t sig) { std::memcpy(c, &sig, 4); }
};

} // namespace

namespace {

// One core port's set-up: the caller's parameters and what the steps find
// on the way. A step that ends the set-up keeps its answer in `result` and
// returns false.
struct CorePortCtx {
  QUBSTRUCT* p;
  int port, dir, bits, rate;
  double fcny;
  int dec, gain, flags;
  int pm = 0, core = 0, ncores = 4;
  // Filter files the flags name (FFIR, HFIR).
  char ffir[QUB_FLAGVAL] = "", hfir[QUB_FLAGVAL] = "";
  int hasffir = 0, hashfir = 0;
  // Channel and link port.
  int c = -1, link = -1;
  // The CORE=(...) and FFT=(...) descriptions.
  char desc[hw::kCoreDescMax] = "", name[QUB_FLAGVAL] = "", fft[hw::kCoreDescMax] = "";
  int hasdesc = 0, hasfft = 0, cflags = 0, frame = 1;
  bool named = false;
  // Multi-core stream registers.
  uint32_t a = 0, mcsig = 0, ctl = 0;
  int mci = -1, nduc = 0, mkind = 0, mbits = 0;
  int result = -1;

  bool stop(int v) {
    result = v;
    return false;
  }
};

// The core's processor module and number, and the cores the module has.
void core_location(CorePortCtx& c) {
  QUBSTRUCT* p = c.p;
  c.pm = c.port / 10;
  c.core = c.port % 10;
  if (c.pm == 0 && p->pmindex > 0) c.pm = p->pmindex;
  if (c.pm == 3) {
    c.pm = 1;
    c.port = c.core + 10;
  }
  if (c.pm > 0) c.ncores = c.pm <= p->npm && c.pm <= 4 ? (p->pmtype[c.pm - 1] >= 4 ? 4 : 2) : 2;
  if (p->verbose & 1)
    std::printf("Core Port=%d (PM%dCORE%d) bits=%d dec=%d gain=%d dir=%d\n", c.port, c.pm, c.core, c.bits, c.dec,
                c.gain, c.dir);
}

// Filter file names, read once: one leading out of the data folder fails
// the port before anything is written.
bool filter_names(CorePortCtx& c) {
  c.hasffir = flag_filter_name(c.p, "FFIR", c.ffir);
  if (c.hasffir < 0) return c.stop(-1);
  c.hashfir = flag_filter_name(c.p, "HFIR", c.hfir);
  if (c.hashfir < 0) return c.stop(-1);
  return true;
}

// The core's channel and link port.
bool channel_and_link(CorePortCtx& c) {
  QUBSTRUCT* p = c.p;
  if (!p->isY5) {
    if (p->isY4 && c.pm == 1 && (c.core == 1 || c.core == 2)) {
      int32_t v = 0;
      if (qor::datapath::tuner_entry(p, qor::datapath::kTabLink, 2 - (c.port & 1), &v) > 0) {
        c.link = v;
        c.c = 4 - (c.port & 1);
      }
    }
  } else if (c.core >= 1 && c.core <= c.ncores && c.pm >= 0 && c.pm <= 4) {
    if (c.pm == 0) c.c = c.core + 2;
    else if (c.core <= 2) c.c = c.core + 2 + 2 * c.pm;
    else c.c = 8 - (c.port & 1) + 2 * c.pm;
    c.link = c.c;
  }
  if (c.c < 0 || !channel_ok(p, c.c)) return c.stop(unsupported_core(c.port, c.pm, c.core));
  return true;
}

// The CORE=(...) and FFT=(...) descriptions, read and checked before
// anything is written: a refused one fails the port with nothing set up.
bool descriptions(CorePortCtx& c) {
  QUBSTRUCT* p = c.p;
  c.hasdesc = core_desc(p, c.desc);
  if (c.hasdesc < 0) return c.stop(-1);
  if (c.hasdesc > 0) {
    c.named = findstrflagn("NAME", c.desc, c.name, sizeof c.name, 0) > 0;
    c.cflags = findintflagdef("FLAGS", c.desc, 0);
    c.frame = findintflagdef("FRAME", c.desc, 1);
    c.dec = findintflagdef("DEC", c.desc, c.dec);
  }
  if (!(c.flags & 0x200)) {
    c.hasfft = core_description(p, "FFT", c.fft, sizeof c.fft);
    if (c.hasfft < 0) return c.stop(-1);
    if (c.hasfft > 0 && fft_description_check(p, c.fft, c.bits, c.rate, c.dec) < 0) return c.stop(-1);
  }
  return true;
}

// Multi-core stream registers: single stream, or the up-converter
// channels' stream options, rate, gain and flags; the upsampler's taps.
void stream_registers(CorePortCtx& c) {
  QUBSTRUCT* p = c.p;
  const int pm = c.pm;
  c.a = core_addr(c.core);
  const uint32_t a = c.a;
  c.mcsig = uint32_t(pm_word(p, pm, a, hw::kMcSig));
  const int clk = pm_word(p, pm, a, hw::kMcClock);
  const int ups = qub_getintflagdef(p, "UPS", c.dir > 0 && double(clk) * 1e6 < double(c.rate) ? 2 : 0);
  const int mcfb = qub_getintflagdef(p, "MCFB", 0);
  c.mci = qub_getintflagdef(p, "MCI", -1);
  c.nduc = duc_channels(p);
  const int cport = 10 * pm + c.core;
  if (c.nduc <= 0) {
    if (mc_signature(c.mcsig)) {
      pm_write(p, pm, a, hw::kMcStreamOpts, int32_t(hw::kStreamSingle));
      set_awg_gain(p, cport, 0, qub_getintflagdef(p, "MCGAIN", 0));
      pm_write(p, pm, a, hw::kMcFlags, qub_getintflagdef(p, "MCFLG", 0));
    }
  } else {
    if (!mc_signature(c.mcsig)) std::printf("Multi-Core-Streaming enabled on non-MCS port sig\n");
    const uint32_t o = stream_options(p, c.dir, ups, mcfb);
    pm_write(p, pm, a, hw::kMcStreamOpts, int32_t(o));
    pm_write(p, pm, a, hw::kMcStreamReset, 0);
    pm_write(p, pm, a, hw::kMcStreamOpts, int32_t(o | uint32_t(c.nduc) << hw::kStreamDucShift));
    pm_write(p, pm, a, hw::kMcRate, c.rate);
    set_awg_gain(p, cport, 0, qub_getintflagdef(p, "MCGAIN", c.gain));
    pm_write(p, pm, a, hw::kMcFlags, qub_getintflagdef(p, "MCFLG", 0));
  }
  if (ups > 0) loadUPStaps(p, pm, a, ups);
}

// Feed, link port and module port.
bool feed_and_ports(CorePortCtx& c) {
  QUBSTRUCT* p = c.p;
  const int kind = c.core == 4 ? 7 : c.core == 3 ? 6 : 5 - (c.port & 1);
  const int32_t feed = setupFeeds(p, c.pm, kind, c.dir);
  block(p, c.c)[Feed] = feed;
  block(p, c.c)[Port] = c.port;
  c.mkind = module_kind(feed, c.dir);
  c.mbits = int8_t(p->mbits);
  const int mb = c.dir < 0 && c.bits == 0 ? c.mbits : c.bits;
  const int lc = qub_lport(p, c.link, c.c, c.dir, 32, c.flags);
  if (lc < 0) return c.stop(-1);
  c.c = lc;
  block(p, c.c)[Port] = c.port;
  if (::qub_mport(p, c.mkind, c.c, c.dir, mb, c.rate, 0, c.flags | 0x2000000) < 0) return c.stop(-1);
  return true;
}

// The core's control word and flags (CORESYS and COREFLG override them).
void control_word(CorePortCtx& c) {
  QUBSTRUCT* p = c.p;
  uint32_t ctl = c.named ? 0u : hw::kCoreCtlUnnamed;
  if (c.dir < 0) {
    ctl |= uint32_t(bits2fmt(c.mbits) & 0xF) << 8 | uint32_t(bits2fmt(c.bits) & 0xF) << 12;
  } else {
    if (c.hasdesc == 0) {
      if (c.dec < 2 && c.bits > 0 && c.bits <= 32 && c.rate > 100000000) {
        c.rate /= 32 / c.bits;
        c.bits = -16;
      }
      if (c.mkind == 0) c.cflags |= 1;
      else c.rate += std::max(0x200000, c.rate / 10);
    }
    ctl |= uint32_t(bits2fmt(c.bits) & 0xF) << 8 | uint32_t(bits2fmt(c.bits) & 0xF) << 12 | hw::kCoreCtlOutput;
  }
  c.ctl = uint32_t(qub_getintflagdef(p, "CORESYS", int32_t(ctl)));
  c.cflags = qub_getintflagdef(p, "COREFLG", c.cflags);
  if (mc_signature(c.mcsig) && (c.flags & 0x80)) pm_write(p, c.pm, c.a, hw::kMcStreamOpts, int32_t(hw::kStreamFlagged));
}

// The core keys of the channel, the named core's or FFT core's set-up, the
// filter file, and the control word.
bool core_keys(CorePortCtx& c) {
  QUBSTRUCT* p = c.p;
  const int ch = c.c;
  write_core(p, ch, hw::kCoreDec, std::max(0, c.dec - 1));
  write_core(p, ch, hw::kCoreGain, c.gain);
  write_core(p, ch, hw::kCoreRate, c.rate);
  write_core(p, ch, hw::kCoreCyclo, phase_word(c.fcny));
  write_core(p, ch, hw::kCoreFrame, c.frame);
  write_core(p, ch, hw::kCoreFlags, c.cflags);
  const int32_t sig = pm_word(p, c.pm, c.a, uint32_t(hw::kCoreSig));
  if (c.named) {
    // The core's system registers are reached through this channel.
    p->mci = ch;
    p->dmaci = ch;
    if (substitute_port_values(c.desc, c.rate, c.bits, c.dec, c.gain) < 0) return c.stop(-1);
    if (core_setup(p, c.port, c.desc, SigText(sig).c) < 0) return c.stop(-1);
  }
  if (c.hasfft == 0 && has_flag(p, "NFFT"))
    std::printf(
        "Warning: New flag syntax for FFT core is "
        "FFT=(NFFT=x,NAVG=x,NMAX=x,FPPF=x,WIND=x,FLAGS=x|y|z)\n");
  if (c.hasfft > 0) {
    core_kind(p, "FFT");
    if (setup_fftcore(p, c.port, c.fft, SigText(sig).c, c.bits, c.rate, c.dec, c.gain) < 0) return c.stop(-1);
  }
  if (c.hasffir > 0) {
    core_kind(p, "FFIR");
    p->lastfdec = int8_t(std::clamp(c.dec, -128, 127));
    qor::tune::load_data_file(p, c.ffir, LOAD_FILTER | (c.port & 0xFF));
    write_core(p, ch, hw::kCoreDec, c.gain);
  } else if (c.hashfir > 0) {
    core_kind(p, "HFIR");
    c.ctl |= hw::kCoreCtlHalfBand;
    qor::tune::load_data_file(p, c.hfir, LOAD_FILTER | (c.port & 0xFF));
    write_core(p, ch, hw::kCoreDec, c.gain);
  }
  if (c.nduc <= 0 || c.mci != 0) write_core(p, ch, hw::kCoreCtl, int32_t(c.ctl));
  return true;
}

} // namespace

extern "C" {

int qub_cport(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
              int flags) {
  (void)dmac;
  if (p == nullptr) return -1;
  CorePortCtx c{p, port, dir, bits, rate, fcny, dec, gain, flags};
  core_location(c);
  if (!filter_names(c) || !channel_and_link(c) || !descriptions(c)) return c.result;
  stream_registers(c);
  if (!feed_and_ports(c)) return c.result;
  control_word(c);
  if (!(flags & 0x200) && !core_keys(c)) return c.result;
  return c.c;
}

int qub_mcport(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
               int flags) {
  (void)dmac;
  if (p == nullptr) return -1;
  int pm = (port - 1) / 32 + 1;
  if (port >= 1 && port <= 32 && p->pmindex >= 0) pm = p->pmindex;
  const int l = port >= 1 ? (port - 1) % 32 : -1;
  const int pnum = pm == 3 ? l + 1 : l + 32 * pm - 31;
  if (pm == 3) pm = 1;
  const bool pm_ok = pm == 0 ? p->type == 8 : (pm >= 1 && pm <= 4 && pm <= p->npm && p->pmtype[pm - 1] != 0);
  const int ptype = pm >= 1 && pm <= 4 ? p->pmtype[pm - 1] : 0;
  // hestra and hestrax processor modules hold no multi-core banks.
  if (port < 1 || !p->isY5 || !pm_ok || ptype == hw::kPmHestra || ptype == hw::kPmHestrax || l >= 32)
    return unsupported_mcore(port, pm, l);
  const int link = pm > 0 ? (~port & 1) + 2 * pm + 7 : (port & 1) ? 9 : 11;
  int c = pm > 0 ? 13 + l + 32 * (pm - 1) : 13 + l;
  if (!channel_ok(p, c)) return unsupported_mcore(port, pm, l);
  if (p->verbose & 1)
    std::printf("MultiCore Port=%d (PM%dMCORE%d) bits=%d dec=%d gain=%d dir=%d\n", pnum, pm, l + 1, bits, dec, gain,
                dir);

  const int32_t feed = setupFeeds(p, pm, (~port & 1) | 6, dir);
  const int mkind = module_kind(feed, dir);
  const int mbits = int8_t(p->mbits);
  const bool upc = dir > 0 && p->tsigtx != 0;
  if (upc) {
    c = p->ntcb + pnum;
    if (!channel_ok(p, c)) return unsupported_mcore(port, pm, l);
  }
  block(p, c)[Feed] = feed;
  block(p, c)[Port] = pnum;
  if (!upc) {
    const int e = qor::pm::link_port(p, link, link, -1, bits, rate, fcny, dec, gain, flags | 0x2000000);
    if (e <= 0 || !channel_ok(p, e)) return -1;
    int32_t* eb = block(p, e);
    eb[Type] = PT_MCORE;
    eb[Master] = -1;
    eb[Feed] = feed;
    block(p, c)[Master] = e;
    block(p, c)[Reg] = eb[Reg];
    qub_dma(p, e, -1, nullptr, 0, 0x100000, 0, 0x2000000);
    if (::qub_mport(p, mkind, c, dir, mbits, rate, 0, flags | 0x2000000) < 0) return -1;
  }

  uint32_t ctl = dir < 0
                     ? uint32_t(bits2fmt(mbits) & 0xF) << 8 | uint32_t(bits2fmt(bits) & 0xF) << 12 | hw::kCoreCtlUnnamed
                     : uint32_t(bits2fmt(bits) & 0xF) << 8 | uint32_t(bits2fmt(mbits) & 0xF) << 12 |
                           hw::kCoreCtlUnnamed | hw::kCoreCtlOutput;
  ctl |= uint32_t(l >> 1) << 16;
  write_mcore(p, c, hw::kCoreCtl, int32_t(ctl));
  if (flags & 0x200) return c;

  char desc[hw::kCoreDescMax];
  const int hasdesc = core_desc(p, desc);
  if (hasdesc < 0) return -1;
  char name[QUB_FLAGVAL] = "";
  if (hasdesc > 0 && findstrflagn("NAME", desc, name, sizeof name, 0) > 0) {
    const int32_t sig = read_mcore(p, c, hw::kCoreSig);
    p->mci = c;
    p->dmaci = c;
    if (substitute_port_values(desc, rate, bits, dec, gain) < 0) return -1;
    if (core_setup(p, pnum, desc, SigText(sig).c) < 0) return -1;
  } else {
    write_mcore(p, c, hw::kCoreDec, std::max(0, dec - 1));
    write_mcore(p, c, hw::kCoreGain, gain);
    write_mcore(p, c, hw::kCoreRate, rate);
    write_mcore(p, c, hw::kCoreCyclo, phase_word(fcny));
    write_mcore(p, c, hw::kCoreFlags, qub_getintflagdef(p, "COREFLG", flags));
  }
  write_mcore(p, c, hw::kCoreCtl, int32_t(ctl));
  return c;
}

} // extern "C"
