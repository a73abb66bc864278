// The optical module's link calibration with its auto-track window (the
// module link of a port through the IOC is the module layer's,
// iom/linktest.cpp).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bus/iomblock.h"
#include "bus/iomparts.h"
#include "bus/pmbus.h"
#include "bus/sequence.h"
#include "hw/classcodes.h"
#include "hw/commands.h"
#include "hw/modfacts.h"
#include "hw/pm_hw.h"
#include "pm/memlink.h"
#include "pm/pm.h"

namespace hw = qor::hw;

namespace qor::pm {

// Ports 2 and 4 are side 2; each other value, even one outside 1 to 4, falls to side 1.
int link_side(int port) { return port == 2 || port == 4 ? 2 : 1; }

int32_t link_ioc_reg(int side) { return side == 1 ? hw::kIocOimReg3 : hw::kIocOimReg; }

void link_ioc_write(QUBSTRUCT* p, int32_t reg, int32_t v) { qub_acmd(p, hw::kCmdIocWrite, reg, v, 4); }

// The block is one static for the process, returned by reference, so a member replaced here
// changes what later linktrack calls use until it is put back.
LinkModuleBlock& link_module_block() {
  static LinkModuleBlock block{&::iom_wr, &::iom_rd, &::iom_dly, &::iom_exec};
  return block;
}

// A module with no link taps counts as good and its register is never touched. Otherwise the link
// is switched on, linkcal is retried until its first 0 or until kLinkCalTries runs out, and the
// register is cleared on either outcome.
int oim_link_test(QUBSTRUCT* p, int port) {
  const int side = link_side(port);
  const int m = p->mtype[side - 1], rev = p->mrev[side - 1];
  const int taps = hw::module_oim_link_taps(m, rev);
  if (taps == 0) return 0;
  const int32_t reg = link_ioc_reg(side);
  link_ioc_write(p, reg, hw::kIomLinkOn);
  std::vector<int32_t> e(hw::kMemTaps, -1);
  int r = -1;
  for (int k = 0; k < hw::kLinkCalTries && r != 0; ++k)
    r = linkcal(p, port, "OIM", hw::kOimReg, hw::kOimReg, 1, 0, e.data(), taps);
  link_ioc_write(p, reg, 0);
  return r == 0 ? 0 : -1;
}

} // namespace qor::pm

extern "C" {

int linktrack(QUBSTRUCT* p, int port, int steps, int n, int verbose) {
  const int side = qor::pm::link_side(port);
  // The divisor is 32 for n up to 32, 64 for 33 to 128 and 256 above. Ten clean steps then give a
  // width of 80, 40 or 10.
  const int s = n > 128 ? 256 : n > 32 ? 64 : 32;
  const qor::pm::LinkModuleBlock& blk = qor::pm::link_module_block();
  if (verbose) std::printf("Set OIM port=%d AutoTrack window ", port);
  blk.write(p, side, hw::kOimReg, hw::kOimTrack, 4);
  blk.delay(p, side, hw::kOimTrackUs);
  blk.write(p, side, hw::kOimReg, 0, 4);
  // A module that does not run the block gives stale result words: no
  // window to count.
  if (blk.exec(p, side) < 0) {
    if (verbose) std::printf(" width=-1\n");
    return -1;
  }
  int clean = 0;
  // Steps outside 0 to kOimTrackWidth - 1 are written and read too, but their answers are dropped;
  // inside, only a zero low byte counts as clean.
  for (int i = hw::kOimTrackFrom; i <= hw::kOimTrackTo; ++i) {
    const bool inside = i >= 0 && i < hw::kOimTrackWidth;
    blk.write(p, side, hw::kOimReg, inside ? hw::kOimTrackIn : hw::kOimTrackOut, 1);
    const int v = blk.read(p, side, hw::kOimReg, 4) & 0xFF;
    if (!inside) continue;
    if (v == 0) ++clean;
    if (verbose & QUBV_DETAIL) std::putchar(v <= 9 ? char('0' + v) : '+');
  }
  const int width = clean * 256 / s;
  if (verbose) std::printf(" width=%d\n", width);
  // With the width known, the start word is written, then one outward step per requested step,
  // then the track word, and the block is run again.
  blk.write(p, side, hw::kOimReg, hw::kOimTrackStart, 4);
  for (int i = 0; i < steps; ++i) blk.write(p, side, hw::kOimReg, hw::kOimTrackOut, 4);
  blk.write(p, side, hw::kOimReg, hw::kOimTrack, 4);
  blk.exec(p, side);
  return width;
}

} // extern "C"
