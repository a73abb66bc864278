// Short set-ups the module port set-up carries for the older converter,
// data-link and fiber modules: a few configuration words written to module
// registers, and a clock word from the card's synthesizer.
#include <cstdio>
#include <cstring>

#include "bus/modreg.h"
#include "hw/iom_hw.h"
#include "iom/iom.h"
#include "iom/mport.h"
#include "pm/pm.h"

namespace qor::iom::mport {

namespace {

constexpr int kMHz = 1000000;
constexpr float kSynthRef = 10e6f;  // the synthesizer's reference

// Module registers and words of the inline set-ups.
constexpr int32_t kReg0 = 0, kReg1 = 1, kReg2 = 2;
constexpr uint32_t kPllWord = 0x802F0000u, kPllLast = 0x803D0000u;
constexpr int kPllWords = 11;
constexpr uint32_t kUdpStop = 0xC000, kUdpWord1 = 0x8027, kUdpWord2 = 0x6FE3, kUdpWord3 = 0x100;
constexpr uint32_t kUdpLink1 = 0x80F4, kUdpLink2 = 0x80F5, kUdpLinkArg = 0x4F;
constexpr uint32_t kFiberReset = 0x88000000u, kFiberFirst = 0x80000000u, kFiberSecond = 0x98000000u,
                   kFiberThird = 0x90000000u, kFiberDebug = 0x8000u;
constexpr uint32_t kAlignCh = 0xC0040002u, kAlignVal = 0xC0100000u, kAlignMask = 0x38000000u;

void wr(Ctx& c, int site, int32_t reg, uint32_t v, int width = 32) { qub_wmodreg(c.p, site, reg, int32_t(v), width); }

bool on(const Ctx& c, const char* name) { return c.flag(name, 0) > 0; }
bool trace(const Ctx& c) { return (c.p->verbose & QUBV_PROGRESS) != 0; }

void lines(std::initializer_list<const char*> text) {
  for (const char* t : text) std::printf("%s\n", t);
}

// The synthesizer word of a rate; -1 after the planner's message.
int32_t synth(int rate) {
  int32_t actual = 0;
  return calc_synthetic_clkbits(kSynthRef, rate, &actual);
}

// D2A revision 9: its own PLL, or a clock mode.
int setup_ulvek(Ctx& c) {
  wr(c, c.site, kReg2, 0);
  wr(c, c.site, kReg0, 0);
  char mux[QUB_FLAGVAL] = "";
  const char letter = findstrflagn("MUXCLK", c.cfg(), mux, sizeof mux, 1) > 0 ? mux[0] : 0;
  int m = 3;
  int ref = 20 * kMHz;
  if (letter == 'P' && c.has("PREFX")) {
    m = 1;
    ref = c.flag("PREFX", 0);
    if (ref < 2) ref = 10 * kMHz;
    if (ref == 10 * kMHz && c.rate > 250 * kMHz) {
      std::printf("\nERROR: Using 10MHz Reference Maximum Rate Clock Rate is 250MHz\n");
      std::printf("OPTIONS: 1) Lower Clock Rate To Below 250MHz\n");
      std::printf("         2) Supply 20MHz Ref, Use Flag PREFX=20000000, Then Maximum Clock Rate = %dMHz\n\n", 500);
      return -1;
    }
  } else if (letter == 'P') {
    m = 0;
  } else if ((letter == 'A' && c.site == 1) || (letter == 'B' && c.site == 2) || letter == 'N' || letter == 0) {
    m = 3;
  } else if (letter == 'C') {
    m = 2;
  } else {
    std::printf("Illegal MUXCLK=%c flag - ignored\n", letter);
    std::printf("Allowable Clock Choices: MUXCLK=%sC,P,or P w/flag PREFX\n", c.site == 1 ? "A," : "B,");
    m = 3;
  }
  const uint32_t cfg = uint32_t(m) | (c.bits == 16 || c.bits == -16 ? 4u : 0u) | (on(c, "INVMSB") ? 8u : 0u) |
                       (on(c, "MODDEBUG") ? 16u : 0u);
  if (m & 2) {
    wr(c, c.site, kReg0, 2 * cfg);
    udelay(100);
    return 0;
  }
  uint32_t w[kPllWords] = {};
  if (c.rate <= 0 || calc_enhancedpll_values(uint32_t(c.rate), uint32_t(ref), 500u * kMHz, w) < 0) return -1;
  wr(c, c.site, kReg0, 2 * cfg + 1);
  udelay(40000);
  for (int i = 0; i < kPllWords; ++i) {
    wr(c, c.site, kReg1, 0);
    udelay(100);
    wr(c, c.site, kReg1, w[i] | (i < kPllWords - 1 ? kPllWord : kPllLast));
    udelay(100);
  }
  wr(c, c.site, kReg1, 0);
  udelay(40000);
  udelay(100);
  return 0;
}

} // namespace

int setup_d2a(Ctx& c) {
  if (c.rev == 9) return setup_ulvek(c);
  if (c.rev > 7) return 0;
  if (!((c.flags & kD2aClk) && !c.own)) {
    const int32_t w = synth(c.rate);
    if (w == -1) return -1;
    if (trace(c)) std::fprintf(stderr, "Setup D2A clock port=%d rate=%d\n", c.site, c.rate);
    wr(c, c.site, kReg0, uint32_t(w) | 1u);
  }
  if (c.clk < 0) {
    c.clk = 5;
    c.p->muxclk = 5;
  }
  return 0;
}

int setup_d2pse(Ctx& c) {
  if (c.bits == 8 || c.bits == -8) {
    c.rate /= 2;
    c.bits = 16;
  }
  if (c.already) return 0;
  const uint32_t v = (uint32_t(2 * c.gain) & 0x1Fu) | 1u;
  wr(c, 2, kReg0, 0);
  wr(c, 2, kReg1, 0);
  wr(c, 2, kReg0, v);
  wr(c, 2, kReg1, v);
  if (trace(c)) std::fprintf(stderr, "Setup D2PSE port=%d cfgbits=%d\n", c.site, 1);
  return 0;
}

int setup_fpdp(Ctx& c) {
  c.rate *= 2;
  if (c.rate > 100 * kMHz) {
    std::printf("Input Rate Too High For QUB3 or ZAV3 Card Type");
    return -1;
  }
  c.bits = 16;
  if (c.already) return 0;
  const int clock = c.dir > 0 ? c.rate : c.rate + 5 * kMHz;
  const int32_t w = synth(clock);
  if (w == -1) return -1;
  const uint32_t v = uint32_t(w) | 1u;
  if (trace(c)) {
    std::fprintf(stderr, "FPDP Rate = %d\n", clock);
    std::fprintf(stderr, "FPDP: Clk Program Bits = %08x\n", unsigned(w));
    std::fprintf(stderr, "Setup FPDP port=%d cfgbits=%d\n", c.site, int(v));
  }
  wr(c, c.site, kReg0, v);
  return 0;
}

int setup_fpqc(Ctx& c) {
  const int t = c.p->type;
  if (t != 3 && t != 4 && t != 9 && t != 10) {
    std::printf("Only QUB3T and ZAV3 cards supported with FPQC module");
    return -1;
  }
  if (c.dir < 1 && c.rate > 100 * kMHz) {
    std::printf("Input Rate Too High For QUB3T Or ZAV3 Card");
    return -1;
  }
  if (c.dir > 0 && c.rate > 40 * kMHz) {
    std::printf("Output Rate Too High!!! Limit = %d Hz", 40 * kMHz);
    return -1;
  }
  if (c.already || c.site != 2) return 0;
  const int32_t w = synth(c.dir > 0 ? 2 * c.rate : c.rate);
  if (w == -1) return -1;
  const uint32_t u = uint32_t(w);
  const uint32_t v = (u & 0x80u) ? ((u & ~8u) | 1u) : (u | 9u);
  wr(c, 2, kReg0, v);
  if (trace(c)) std::fprintf(stderr, "Setup FPQC port=%d cfgbits=%d\n", c.site, int(v));
  udelay(10000);
  return 0;
}

int setup_udp(Ctx& c) {
  c.rate = 60 * kMHz;
  c.bits = 16;
  if (c.already) return 0;
  auto w16 = [&](uint32_t v) { wr(c, c.site, kReg0, v, 16); };
  w16(kUdpStop);
  w16(0);
  udelay(10);
  w16(kUdpWord1);
  w16(kUdpWord2 | (on(c, "RXPREAMBEN") ? 0x10u : 0u) | (on(c, "RXCRCEN") ? 0x8u : 0u));
  w16(kUdpWord3);
  w16(on(c, "RXRAWBURST") ? 1 : 2);
  udelay(10);
  uint32_t last = 1;
  if (on(c, "NOLINK")) {
    w16(kUdpLink1);
    w16(2);
    w16(kUdpLink2);
    w16(kUdpLinkArg);
    last = 5;
  }
  w16(kUdpStop);
  w16(last);
  if (trace(c)) std::fprintf(stderr, "Setup UDP port=%d cfgbits=%d\n", c.site, int(last));
  return 0;
}

int setup_cdr(Ctx& c) {
  if (c.dir > 0) {
    std::printf("D2CDR output not supported \n");
    return -1;
  }
  wr(c, c.site, kReg0, 1);
  wr(c, c.site, kReg0, 0);
  const double d = 2.0 * c.rate;
  int mode = 0;
  if (d >= 93.75e6 && d <= 156.25e6) mode = 2;
  else if (d >= 46.88e6 && d <= 78.12e6) mode = 34;
  if (mode == 0) {
    lines({"Data Rate Not SOFTWARE Supported!", "Acceptable Data Rate 1 =  46.88MHz <= rate <= 50.2MHz  OR",
           "Acceptable Data Rate 2 =  23.5MHz <= rate <= 39.12MHz"});
    return 0;
  }
  for (uint32_t v : {2u, uint32_t(mode), 1u, 1u}) wr(c, c.site, kReg0, v);
  return 0;
}

int setup_nf(Ctx& c) {
  wr(c, c.site, kReg0, 0);
  udelay(100);
  const int g = c.gain;
  uint32_t v = on(c, "TESTREFCLK") ? 0u : 0x80u;
  if (on(c, "SCRAMOFF") || (g & 1)) v |= 0x8;
  if (on(c, "PN7SEL") || (g & 2)) v |= 0x40;
  if (on(c, "BITDINT") || (g & 8)) v |= 0x4;
  if (on(c, "KICKEN") || (g & 16)) v |= 0x20;
  if (on(c, "SLAVEOVRIDE") || (g & 4)) v |= 0x200;
  if (c.rate == 50 * kMHz) v |= 0x800;
  else if (c.rate == 100 * kMHz) v |= 0x1000;
  else if (c.rate == 200 * kMHz) v |= 0x2000;
  else {
    lines({"ERROR-Only Rates Supported Are 50,100 & 200 MHz Byte Rates",
           "Data Rate Must Be Specified At Byte Rate of 50,100 or 200 MHz"});
    return -1;
  }
  if (c.dir < 1) v |= 0x10;
  wr(c, c.site, kReg0, v);
  udelay(1000);
  if (trace(c)) std::fprintf(stderr, "Setup NFXD port=%d cfgbits=%08x\n", c.site, v);
  wr(c, c.site, kReg0, v | 1u);
  return 0;
}

int setup_fiber(Ctx& c, bool flzr) {
  const int site = flzr ? 2 : c.site;
  const bool in = c.dir < 1;
  uint32_t first = kFiberFirst;
  if (on(c, "ENDCNV")) first |= 0x2;
  if (on(c, "DISINTLV")) first |= 0x4;
  if (on(c, "DISSTRMINTLV")) first |= 0x8;
  if (on(c, "SCRAMOFF")) first |= 0x10;
  if (on(c, "PN7SCRAM")) first |= 0x20;
  if (on(c, "KICKEN")) first |= 0x40;
  if (on(c, "FLZRFGO")) first |= 0x80;
  if (in) first |= 1;
  uint32_t second, third;
  const uint32_t dbg = on(c, in ? "MODDEBUG" : "FLZRTXTEST") ? kFiberDebug : 0u;
  if (flzr) {
    if (c.has("TXCFGVAL"))
      lines({"Flag TXCFGVAL Is Being Depricated!!", "Future Software Will Not Support Its Use.",
             "Use Flag CHANCFGVAL To Avoid Receiving This Message--And For Future Compatibility "});
    int cfg = 0;
    bool have = true;
    if (!in && c.has("TXCFGVAL")) cfg = c.flag("TXCFGVAL", 0);
    else if (c.has("CHANCFGVAL")) cfg = c.flag("CHANCFGVAL", 0);
    else if (c.gain > 0) cfg = c.gain;
    else have = false;
    if (!have) {
      std::printf("User Must Specify CHANCFGVAL=<value> flag or set <gain> parameter for %s Operation!\n",
                  in ? "Rx" : "Tx");
      return -1;
    }
    second = in ? uint32_t(cfg) | kFiberSecond | dbg : kFiberSecond;
    third = in ? kFiberThird : uint32_t(cfg) | kFiberThird | dbg;
  } else {
    second = in ? (kFiberSecond | 1u | dbg) : kFiberSecond;
    third = in ? kFiberThird : (kFiberThird | 1u | dbg);
  }
  auto put = [&](uint32_t v) {
    wr(c, site, kReg0, v);
    udelay(2000);
  };
  put(kFiberReset);
  if (in && c.has("RXALIGNCH")) {
    const int n = c.flag("RXALIGNCH", 0);
    if (n >= 0 && n < 32 && ((second >> n) & 1u)) {
      const uint32_t ch = (uint32_t(n) << 27) & kAlignMask;
      put(ch | kAlignCh);
      if (c.has("RXALIGNVAL")) put(ch | (uint32_t(c.flag("RXALIGNVAL", 0)) & 0xFFFFu) | kAlignVal);
    } else {
      lines({"Alignment Channel Number Not Specified As An Active Channel Using Variable gain or Flag CHANCFGVAL!",
             "Ignoring Alignment of Channels!"});
    }
  }
  put(first);
  put(second);
  put(third);
  return 0;
}

} // namespace qor::iom::mport
