// The Si5326 plan the converter modules make: one clock on both outputs,
// weights 1, silent, loop bandwidth code 7, from the given input.
#pragma once

#include "part/si5326.h"

namespace qor::part {

// Fills rc with the list of module type mtype for clk Hz from fref Hz on
// input clkin: the planner's validflag (0 when it makes clk exactly).
inline int plan_si5326_clock(si5326_regcfg& rc, double fref, double clk, int mtype, int clkin) {
  rc = si5326_regcfg{};
  rc.debuglevel = -1;
  rc.fref = fref;
  rc.dclk1 = rc.dclk2 = clk;
  rc.dwght1 = rc.dwght2 = 1.0;
  si5326_regcfg_init(&rc, mtype);
  si5326_regcfg_bwsel(&rc, 7);
  si5326_regcfg_clkin(&rc, clkin);
  // Silent: no dump of the record (debuglevel -1).
  return si5326_regcfg_dividers(&rc);
}

} // namespace qor::part
