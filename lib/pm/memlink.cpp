// The module-side link calibrations: the optical module's link with its
// auto-track window, and the module link of a port through the IOC.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bus/iomblock.h"
#include "bus/iomparts.h"
#include "bus/pmbus.h"
#include "bus/sequence.h"
#include "hw/commands.h"
#include "hw/modclass.h"
#include "hw/modfacts.h"
#include "hw/pm_hw.h"
#include "pm/memlink.h"
#include "pm/pm.h"
#include "pm/upcalls.h"

namespace hw = qor::hw;
namespace up = qor::pm::up;

namespace {

// The module side of a link port (ports 1 and 3 side 1, 2 and 4 side 2).
int side_of(int port) { return port == 2 || port == 4 ? 2 : 1; }

int32_t ioc_link_reg(int side) { return side == 1 ? hw::kIocOimReg3 : hw::kIocOimReg; }

void ioc_write(QUBSTRUCT* p, int32_t reg, int32_t v) { qub_acmd(p, hw::kCmdIocWrite, reg, v, 4); }

} // namespace

namespace qor::pm {

LinkModuleBlock& link_module_block() {
  static LinkModuleBlock block{&::iom_wr, &::iom_rd, &::iom_dly, &::iom_exec};
  return block;
}

int oim_link_test(QUBSTRUCT* p, int port) {
  const int side = side_of(port);
  const int m = p->mtype[side - 1], rev = p->mrev[side - 1];
  const int taps = hw::module_oim_link_taps(m, rev);
  if (taps == 0) return 0;
  const int32_t reg = ioc_link_reg(side);
  ioc_write(p, reg, hw::kIomLinkOn);
  std::vector<int32_t> e(hw::kMemTaps, -1);
  int r = -1;
  for (int k = 0; k < hw::kLinkCalTries && r != 0; ++k)
    r = linkcal(p, port, "OIM", hw::kOimReg, hw::kOimReg, 1, 0, e.data(), taps);
  ioc_write(p, reg, 0);
  return r == 0 ? 0 : -1;
}

int iom_link_test(QUBSTRUCT* p, int port) {
  const int side = side_of(port);
  const int m = p->mtype[side - 1], rev = p->mrev[side - 1];
  if (hw::module_skips_iom_link(m, rev)) return 0;
  int taps = 256, offset = 0;
  if (p->type == 7) {
    taps = 31;
  } else if (p->type == 8) {
    taps = 128;
    if (!(p->flags & hw::kFlagNoIomOffset)) offset = 0x48;
  }
  if (hw::module_is_test(m)) offset = 0x20;
  const LinkBits b = link_bits(port);
  const int32_t reg = ioc_link_reg(side);
  std::vector<int32_t> e(hw::kMemTaps, -1);
  int r = -1;
  for (int k = 0; k < hw::kLinkCalTries && r != 0; ++k) {
    if (side == 1 && hw::module_wideband_a2d(p->mtype[0], p->mrev[0]))
      up::module_drivers.reset_wideband_converter(p);
    if (hw::module_parts_reset_for_link(m, rev)) {
      const int prev = iom_set_prt_jvm(p, side, 0);
      iom_prt_cmd(p, side, 0, 0, 0, hw::kPartReset, 0xFFFF);
      iom_prt_dly(p, side, hw::kPartResetUs);
      iom_prt_cmd(p, side, 0, 0, 0, 0, 0xFFFF);
      iom_prt_dly(p, side, hw::kPartResetUs);
      iom_set_prt_jvm(p, side, prev);
    }
    qub_acmd(p, hw::kCmdWrite, int32_t(p->cbase | hw::kLinkRouteWord), hw::kLinkRouteIom, -1);
    set_iom_sequence(p, side, hw::kIomLinkSeq, 0, 0, 1);
    ioc_write(p, reg, hw::kIomLinkOn);
    link_block(p, b, hw::kLinkBlockOn, -1);
    qub_wpbx(p, 0, hw::kLinkSet, b.y);
    qub_wpbx(p, 0, b.x, hw::kIomLinkOn);
    r = linkcal(p, -port, "IOM", b.x | 6, hw::kMemCfg, 1, offset, e.data(), taps);
    qub_wpbx(p, 0, hw::kLinkClear, b.y);
    ioc_write(p, reg, hw::kIomLinkSeq);
    ioc_write(p, reg, 0);
    qub_wpbx(p, 0, hw::kLinkCtl, -1);
    link_block(p, b, 0, 0);
  }
  return r == 0 ? 0 : -1;
}

} // namespace qor::pm

extern "C" {

int linktrack(QUBSTRUCT* p, int port, int steps, int n, int verbose) {
  const int side = side_of(port);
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
  blk.write(p, side, hw::kOimReg, hw::kOimTrackStart, 4);
  for (int i = 0; i < steps; ++i) blk.write(p, side, hw::kOimReg, hw::kOimTrackOut, 4);
  blk.write(p, side, hw::kOimReg, hw::kOimTrack, 4);
  blk.exec(p, side);
  return width;
}

} // extern "C"
