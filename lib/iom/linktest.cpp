// The calibration of the module link of a port through the IOC (memory
// test mode 14): the module's parts reset where its family needs it, the
// wideband converter module restarted before each try on side 1, then the
// processor module's link calibration over the link.
#include <cstdint>
#include <vector>

#include "bus/iomparts.h"
#include "bus/pmbus.h"
#include "bus/sequence.h"
#include "hw/commands.h"
#include "hw/modfacts.h"
#include "hw/pm_hw.h"
#include "iom/iom.h"
#include "iom/rovald/rovald.h"
#include "pm/pm.h"

namespace hw = qor::hw;

namespace qor::iom {

int iom_link_test(QUBSTRUCT* p, int port) {
  if (p->fgen == 9) return 0;
  if (port < 0) port = hw::kPmPortBase;
  const int side = pm::link_side(port);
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
  const pm::LinkBits b = pm::link_bits(port);
  const int32_t reg = pm::link_ioc_reg(side);
  std::vector<int32_t> e(hw::kMemTaps, -1);
  int r = -1;
  for (int k = 0; k < hw::kLinkCalTries && r != 0; ++k) {
    if (side == 1 && hw::module_wideband_a2d(p->mtype[0], p->mrev[0])) rovald_reset(p);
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
    pm::link_ioc_write(p, reg, hw::kIomLinkOn);
    pm::link_block(p, b, hw::kLinkBlockOn, -1);
    qub_wpbx(p, 0, hw::kLinkSet, b.y);
    qub_wpbx(p, 0, b.x, hw::kIomLinkOn);
    r = linkcal(p, -port, "IOM", b.x | 6, hw::kMemCfg, 1, offset, e.data(), taps);
    qub_wpbx(p, 0, hw::kLinkClear, b.y);
    pm::link_ioc_write(p, reg, hw::kIomLinkSeq);
    pm::link_ioc_write(p, reg, 0);
    qub_wpbx(p, 0, hw::kLinkCtl, -1);
    pm::link_block(p, b, 0, 0);
  }
  return r == 0 ? 0 : -1;
}

} // namespace qor::iom
