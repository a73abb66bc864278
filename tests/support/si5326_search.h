// The Si5326 divider search written as the nested loops go, every divider
// of every range visited in order (the first strictly cheaper candidate
// kept, the first costing nothing ending it), then the achieved
// frequencies and the patched list: what the planner must equal, for the
// tests, and what it is timed against, for the benchmark. With the
// library's mends: inputs that are no finite numbers are refused, and a preset's result says what it makes from the given input
// (the presets are 10 MHz solutions). An inexact
// request from a 10 MHz input runs the whole nest (about half a second).
#pragma once

#include <cmath>
#include <cstdint>

#include "part/si5326.h"

namespace qor::test {

// si5326_regcfg_dividers as the loops go, on a record set up by
// si5326_regcfg_init: the same result and the same record.
inline int si5326_full_search(si5326_regcfg* rc) {
  if (rc == nullptr || rc->initmagic != SI5326_MAGIC) return -1;
  rc->validflag = -1;
  rc->n1_hs = 11;
  rc->nc1_ls = 0x100000;
  rc->nc2_ls = 0x100000;
  rc->n2_hs = 11;
  rc->n2_ls = 0x100000;
  rc->n31 = 0x80000;
  rc->n32 = 0x80000;
  if (!std::isfinite(rc->fref) || !std::isfinite(rc->dclk1) || !std::isfinite(rc->dclk2) ||
      !std::isfinite(rc->dwght1) || !std::isfinite(rc->dwght2))
    return -1;
  if (rc->fref < 2000 || rc->dclk1 < 2000 || rc->dclk2 < 2000) return -1;
  if (rc->dwght1 < 0) rc->dwght1 = 1.0;
  if (rc->dwght2 < 0) rc->dwght2 = 1.0;
  bool preset = false;
  for (int i = 0; qor::part::kSi5326Presets[i].n1_hs != -1 && !preset; ++i) {
    const qor::part::Si5326Preset& row = qor::part::kSi5326Presets[i];
    if (std::fabs(rc->dclk1 - row.dclk1) + std::fabs(rc->dclk2 - row.dclk2) < 1e-6) {
      int32_t* const into[] = {&rc->n1_hs, &rc->nc1_ls, &rc->nc2_ls, &rc->n2_hs, &rc->n2_ls, &rc->n31, &rc->n32};
      const int from[] = {row.n1_hs, row.nc1_ls, row.nc2_ls, row.n2_hs, row.n2_ls, row.n3, row.n3};
      for (int k = 0; k < 7; ++k) *into[k] = from[k];
      rc->validflag = 0;
      preset = true;
    }
  }
  if (!preset) {
    const double fref = rc->fref, dclk1 = rc->dclk1, dclk2 = rc->dclk2, dwght1 = rc->dwght1, dwght2 = rc->dwght2;
    double best = 5.67e9;
    bool done = false;
    for (int n31 = 1; n31 <= 524287 && !done; ++n31) {
      if (!(fref / n31 >= 100e3 && fref / n31 <= 2e6)) continue;
      for (int n2_hs = 11; n2_hs >= 4 && !done; --n2_hs) {
        for (int n2_ls = 2; n2_ls <= 1048576 && !done; n2_ls += 2) {
          const double fvco = n2_ls * n2_hs * fref / n31;
          if (!(fvco >= 4.85e9 && fvco <= 5.67e9)) continue;
          for (int n1_hs = 11; n1_hs >= 4 && !done; --n1_hs) {
            int J = int(fvco / (n1_hs * dclk1) + 0.5);
            int I = int(fvco / (n1_hs * dclk2) + 0.5);
            if (J < 1 || J > 1048576 || I < 1 || I > 1048576) continue;
            if (J != 1 && J % 2 == 1) J -= 1;
            if (I != 1 && I % 2 == 1) I -= 1;
            const double err1 = std::fabs(fvco - n1_hs * dclk1 * J);
            const double err2 = std::fabs(fvco - n1_hs * dclk2 * I);
            const double cost = dwght1 * err1 + dwght2 * err2;
            if (cost < best) {
              best = cost;
              rc->n1_hs = n1_hs;
              rc->nc1_ls = J;
              rc->nc2_ls = I;
              rc->n2_hs = n2_hs;
              rc->n2_ls = n2_ls;
              rc->n31 = n31;
              rc->n32 = n31;
              if (cost <= 0) {
                rc->validflag = 0;
                done = true;
              } else {
                rc->validflag = err1 == 0 || err2 == 0 ? 1 : -1;
              }
            }
          }
        }
      }
    }
  }
  rc->f3 = rc->fref / rc->n31;
  rc->fvco = rc->f3 * rc->n2_ls * rc->n2_hs;
  rc->fclk1 = rc->fvco / (rc->nc1_ls * rc->n1_hs);
  rc->fclk2 = rc->fvco / (rc->nc2_ls * rc->n1_hs);
  if (preset) {
    // A preset tells what it makes from this input (the library's mend).
    const bool one = std::fabs(rc->fclk1 - rc->dclk1) < 1e-3, two = std::fabs(rc->fclk2 - rc->dclk2) < 1e-3;
    rc->validflag = one && two ? 0 : one || two ? 1 : -1;
  }
  for (int i = 0; i < rc->count; ++i) {
    const uint32_t a = rc->regs[i] >> 8 & 0xFF;
    const int32_t nc1 = rc->nc1_ls - 1, nc2 = rc->nc2_ls - 1, n2 = rc->n2_ls - 1, n31 = rc->n31 - 1, n32 = rc->n32 - 1;
    // Three registers in a row hold bits 16 and up (top: their mask), 8-15
    // and 0-7 of x.
    auto three = [&](uint32_t first, int32_t x, int32_t top) {
      return a == first ? (x >> 16 & top) : a == first + 1 ? (x >> 8 & 0xFF) : (x & 0xFF);
    };
    int32_t v = -1;
    if (a == 0x19) v = (rc->n1_hs - 4) << 5;
    else if (a >= 0x1F && a <= 0x21) v = three(0x1F, nc1, 0x0F);
    else if (a >= 0x22 && a <= 0x24) v = three(0x22, nc2, 0x0F);
    else if (a == 0x28) v = (rc->n2_hs - 4) << 5 | (n2 >> 16 & 0x0F);
    else if (a == 0x29 || a == 0x2A) v = a == 0x29 ? n2 >> 8 & 0xFF : n2 & 0xFF;
    else if (a >= 0x2B && a <= 0x2D) v = three(0x2B, n31, 0x07);
    else if (a >= 0x2E && a <= 0x30) v = three(0x2E, n32, 0x07);
    if (v >= 0) rc->regs[i] = a * 256 + uint32_t(v);
  }
  return rc->validflag;
}

} // namespace qor::test
