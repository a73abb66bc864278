// The module port set-up: what the port set-up and its inline module
// set-ups share while one port is being set up.
#pragma once

#include <cstdint>

#include "qub.h"

namespace qor::iom::mport {

// Flags of qub_mport read or set by the set-up.
enum Flag : uint32_t {
  kOneBit = 0x4,
  kSlowLink = 0x8,
  kD2aClk = 0x10,
  kWide48 = 0x80,
  kBindOnly = 0x200,
  kOutUopt = 0x800,
  kPack2000 = 0x2000,
  kDelay8 = 0x4000,
  kToggle15 = 0x8000,
  kIocServed = 0x10000,
  kDual = 0x20000,
  kDualBoth = 0x30000,
  kComplexMux = 0x40000,
  kCrossSite = 0x80000,
  kFlag20 = 0x100000,
  kFlag21 = 0x200000,
  kSeqOnly = 0x2000000,
  kLinkOpt1 = 0x10000000,
  kLinkOpt2 = 0x20000000,
  kAlreadySetUp = 0x40000000,
};

// Class codes the set-up tells apart (beside those of hw/classcodes.h).
inline constexpr int kClassNone = 0;

// One port being set up.
struct Ctx {
  QUBSTRUCT* p = nullptr;
  int port = 0, site = 1, ss = 1; // port, its own site, the site serving it
  int chan = 0, dir = 0, bits = 0, rate = 0, gain = 0;
  uint32_t flags = 0;
  uint32_t word = 0;    // module configuration word
  int eff = 0, rev = 0; // effective class and the module's revision
  int clk = -1;         // port clock source (-1 unset)
  bool own = false;     // the clock is the module's own
  bool q100 = false, q200 = false, q700 = false;
  bool already = false; // the module is set up already
  // Set by the family's set-up: on a series-4 card its input is clocked on
  // the inverted edge, through both sites unless the IOC serves it.
  bool s4_inverted_clock = false;

  const char* cfg() const { return p->config ? p->config : ""; }
  // A configuration flag by its plain name (no site-specific form).
  int flag(const char* name, int def) const;
  bool has(const char* name) const;
};

// What the port set-ups of the module families share: the older series-4
// cards, the both-sites mode of a module that spans both sites, complex
// samples, and 16 bits with the sign of the sample kind.
bool series4(const QUBSTRUCT* p);
void both_sites(Ctx& c);
bool complex_bits(const Ctx& c);
int signed16(const Ctx& c);

// The refusal of a sample width: its message, and -1.
int illegal_bits(const Ctx& c, int bits);
// The warning of a rate outside a module's range [lo, hi] MHz.
void range_warn(const Ctx& c, int lo, int hi);
// The A2D modules: the mode bits of the word, set first; then, after the
// family's own set-up with result r, the range check of its rate [lo, hi]
// MHz (halved for complex output): 0, or -1 where r failed.
void a2d_mode(Ctx& c);
int a2d_range(Ctx& c, int r, int lo, int hi);
// The port set-up of an A2D family whose own set-up takes the port's site,
// direction, bits, rate, gain and flags, with its rate range [Lo, Hi] MHz.
template <int (*Setup)(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags), int Lo, int Hi>
int a2d_port(Ctx& c) {
  a2d_mode(c);
  const int r = c.already ? 0 : Setup(c.p, c.site, c.dir, c.bits, c.rate, c.gain, int(c.flags));
  return a2d_range(c, r, Lo, Hi);
}

// The inline set-ups of the data and fiber modules (FPDP, FPQC, NF, FLZR,
// UFLZ); 0, or -1 after their message. They may change the rate and bits
// the rest of the set-up uses.
int setup_fpdp(Ctx& c);
int setup_fpqc(Ctx& c);
int setup_nf(Ctx& c);
int setup_fiber(Ctx& c, bool flzr);
// The port set-ups of the NF modules (setup_nf unless the module is set up
// already) and of the FLZR modules (both sites, then setup_fiber unless set
// up already).
int nf_port(Ctx& c);
int flzr_port(Ctx& c);
// The refusal of a module the framework cannot set up: its message, and -1.
int unsupported(const Ctx& c);
// The synthesizer word of a rate from the card's 10 MHz reference; -1
// after the planner's message.
int32_t synth_word(int rate);

} // namespace qor::iom::mport
