// Port clock: the sample clock the I/O controller supplies to a module port,
// from a frequency synthesizer or an integer divider of a card clock.
#include <cstdio>

#include "bus/pmident.h"
#include "datapath/portblock.h"
#include "device/handle.h"
#include "hw/commands.h"
#include "hw/ioc.h"

namespace hw = qor::hw;

// Returns the rate obtained, 0 when no on-board clock has to be set, or -1 for a rate out of range
// or a synthesizer failure. p->pclk changes only on success.
extern "C" int qub_timer(QUBSTRUCT* p, int port, int rate) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  enum { None = 0, IocDivider = 1, Synth = 2, CclkDivider = 3 };
  const int src = p->muxclk; // N 0, I 1, C 2, A 3, B 4, X 5, P 6, D 7, 8 internal
  int mode = None;
  if (rate == 0) mode = None;
  else if (port == 0x1000000) mode = IocDivider;
  else if (port == 0x2000000) mode = Synth;
  else if (src == 7) mode = CclkDivider;
  else if (src == 6 || src == 8) mode = Synth;
  else if (p->flags & QUBF_PCLK) mode = IocDivider;

  const int by4 = qub_getintflagdef(p, "BY4", 0);
  if (src == 2 && rate != int64_t(p->cclk)) std::printf("Warn: MUXCLK=C rate Desired=%d Actual=%d Hz\n", rate, p->cclk);
  if (mode == None) return 0;

  int64_t r = rate;
  const int lbcf = qub_getintflagdef(p, "LBCF", 0);
  if (lbcf > 1) r /= lbcf;

  int64_t lo, hi, base = 0;
  if (mode == Synth) {
    if (!p->isY5) {
      lo = 100000;
      hi = 120000000;
    } else {
      lo = p->fgen ? 15625 : 3125;
      hi = p->plat == 5 ? 300000000 : p->fgen ? 200000000 : 150000000;
    }
  } else if (mode == CclkDivider) {
    base = p->cclk;
    lo = base / (p->isY4 || p->isY5 ? 64 : 16);
    hi = base;
  } else {
    base = p->iocclk;
    lo = base / 4096;
    hi = base;
  }
  // With lo at 3125 Hz, a rate below 200000 Hz moves the selection from 6 to 8. The test uses the
  // rate before BY4 divides it.
  if (p->isY5 && src == 6 && r < 64 * lo) p->muxclk = 8;
  if (p->isY5 && mode == Synth && port >= 1 && port <= 2) {
    // A module that clocks itself needs no synthesizer.
    if (getIOCsig(p, port | 0x200) == 0 && getIOCsig(p, port | 0x700) > 0) return 0;
  }
  // The range check below applies to the divided rate, as that is what the hardware must produce.
  if (by4 != 0) r /= 4;
  if (r <= 0 || r < lo || r > hi) {
    std::printf("Err: On-Board Clock Freq=%d out of range [%d-%dHz]\n", int(r), int(lo), int(hi));
    return -1;
  }
  int actual;
  if (mode == Synth) {
    actual = ::qub_setup_ioc_clk(p, 1, int(r));
    if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "IOM_RATEp = %08x ACTUAL = %d\n", unsigned(r), actual);
    if (actual < 0) return -1;
  } else {
    // The register holds the divisor less one. A 100 MHz base and a wanted 30 MHz give 3.33,
    // rounded to 3, so 2 is written and the actual rate is 33333333 Hz.
    int div = int(double(base) / double(r) + 0.5) - 1;
    if (div < 0) div = 0;
    actual = int(double(base) / double(div + 1));
    if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "IOM RATE=%d DIV=%d ACTUAL=%d\n", int(r), div, actual);
    qub_acmd(p, hw::kCmdIocWrite, hw::kIocTimerDiv, div, 2);
  }
  if (actual != r) std::printf("Warn: MUXCLK rate Desired=%d Actual=%d\n", int(r), actual);
  p->pclk = uint32_t(actual);
  return actual;
}
