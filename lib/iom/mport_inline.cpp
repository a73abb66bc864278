// Short set-ups the module port set-up carries for the older data-link and
// fiber modules: a few configuration words written to module
// registers, and a clock word from the card's synthesizer.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "bus/modreg.h"
#include "hw/iom_hw.h"
#include "iom/iom.h"
#include "iom/mport.h"
#include "pm/pm.h"

namespace qor::iom::mport {

namespace {

// Checks a port's rate, direction and flags for the older link modules and turns them into words
// for module register 0. The FPDP and FPQC set-ups derive one clock word through synth_word; the
// NF and fiber set-ups build theirs from configuration flags and gain, then write them in a fixed
// order with waits between. Ctx carries the request in and, for FPDP, the changed rate and width
// back out. A refused request prints its message and returns -1.
constexpr int kMHz = 1000000;
constexpr float kSynthRef = 10e6f; // the synthesizer's reference

// Module registers and words of the inline set-ups.
constexpr int32_t kReg0 = 0;
constexpr uint32_t kFiberReset = 0x88000000u, kFiberFirst = 0x80000000u, kFiberSecond = 0x98000000u,
                   kFiberThird = 0x90000000u, kFiberDebug = 0x8000u;
constexpr uint32_t kAlignCh = 0xC0040002u, kAlignVal = 0xC0100000u, kAlignMask = 0x38000000u;

void wr(Ctx& c, int site, int32_t reg, uint32_t v, int width = 32) { qub_wmodreg(c.p, site, reg, int32_t(v), width); }

// An absent flag and one set to 0 both count as off; c.has is used where the flag's presence
// itself decides.
bool on(const Ctx& c, const char* name) { return c.flag(name, 0) > 0; }
bool trace(const Ctx& c) { return (c.p->verbose & QUBV_PROGRESS) != 0; }

void lines(std::initializer_list<const char*> text) {
  for (const char* t : text) std::printf("%s\n", t);
}

} // namespace

int32_t synth_word(int rate) {
  int32_t actual = 0;
  return calc_synthetic_clkbits(kSynthRef, rate, &actual);
}

int setup_fpdp(Ctx& c) {
  // Doubled in 64 bits: a rate above 1.07 GHz must not wrap below the limit.
  const int64_t doubled = 2 * int64_t(c.rate);
  if (doubled > 100 * kMHz) {
    std::printf("Input Rate Too High For QUB3 or ZAV3 Card Type");
    return -1;
  }
  // Rate and width go back into Ctx before the already test, because the rest of the set-up uses
  // them even when nothing is written here. 50 MHz becomes 100 MHz, the highest accepted.
  c.rate = int(doubled);
  c.bits = 16;
  if (c.already) return 0;
  // Input is clocked 5 MHz above the doubled rate: a 40 MHz port gets 80 MHz for output but 85 MHz
  // for input.
  const int clock = c.dir > 0 ? c.rate : c.rate + 5 * kMHz;
  const int32_t w = synth_word(clock);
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
  // Both sites pass the checks above, but the clock word is written for site 2 alone.
  if (c.already || c.site != 2) return 0;
  const int32_t w = synth_word(c.dir > 0 ? 2 * c.rate : c.rate);
  if (w == -1) return -1;
  const uint32_t u = uint32_t(w);
  // Bit 0 is set either way, while bit 3 ends up as the inverse of bit 7: 0x88 becomes 0x81, and
  // 0x10 becomes 0x19.
  const uint32_t v = (u & 0x80u) ? ((u & ~8u) | 1u) : (u | 9u);
  wr(c, 2, kReg0, v);
  if (trace(c)) std::fprintf(stderr, "Setup FPQC port=%d cfgbits=%d\n", c.site, int(v));
  udelay(10000);
  return 0;
}

int setup_nf(Ctx& c) {
  wr(c, c.site, kReg0, 0);
  udelay(100);
  const int g = c.gain;
  // Each option comes from its flag or from a bit of the gain, which serves here as a bit mask.
  // Gain 5 on a 100 MHz input with no flags gives 0x1298, and the last write adds bit 0 for
  // 0x1299.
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

int nf_port(Ctx& c) { return c.already ? 0 : setup_nf(c); }

int flzr_port(Ctx& c) {
  // Runs even when the module is set up already, as only the register writes may be skipped.
  both_sites(c);
  return c.already ? 0 : setup_fiber(c, true);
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
    // An output port takes TXCFGVAL first; then either direction takes CHANCFGVAL, then a gain
    // above 0. A flag given as 0 still counts, a gain of 0 does not. With no source the set-up
    // fails before its first write.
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
    // Only the word for the port's own direction carries the channel value and debug bit; the
    // other is sent bare.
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
      // The channel number lands in bits 27 to 29. Channel 2 with RXALIGNVAL 0x1234 sends
      // 0xD0040002, then 0xD0101234.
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
