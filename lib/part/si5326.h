// The Si5326 clock multiplier's configuration record (no card access): the
// register list of a module type, loop bandwidth and input selection, the
// divider chain that makes the two requested outputs from the input, and a
// debug dump. The module driver writes the list, entry by entry in order.
//
// Calling order: set fref, dclk1, dclk2 and the weights; init; bwsel;
// clkin; dividers (a result other than 0 means a missed rate); debug; write
// the count entries. Init leaves the caller's inputs alone.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum {
  SI5326_MAGIC = 0x1A2B3C4D,
  SI5326_MAX_REGS = 128,
  SI5326_LIST_LEN = 50,
};

typedef struct si5326_regcfg {
  uint32_t initmagic;             // SI5326_MAGIC once initialised
  int32_t debuglevel;             // <= 0 silent dump; 1 fields; >= 2 also the list
  int32_t mtype;                  // module type code (16, 32, ... 4096)
  int32_t validflag;              // last search: 0 exact, 1 one output exact, -1 neither or none
  int32_t n1_hs;                  // high-speed output divider, 4 to 11
  int32_t nc1_ls;                 // low-speed divider of output 1: 1 or even, up to 2^20
  int32_t nc2_ls;                 // low-speed divider of output 2
  int32_t n2_hs;                  // high-speed feedback divider, 4 to 11
  int32_t n2_ls;                  // low-speed feedback divider, even, up to 2^20
  int32_t n31;                    // input divider of input 1
  int32_t n32;                    // input divider of input 2 (= n31)
  double fref;                    // input frequency, Hz (caller)
  double f3;                      // phase-detector frequency fref / n31
  double fvco;                    // VCO frequency
  double dclk1;                   // requested output 1, Hz (caller)
  double fclk1;                   // achieved output 1
  double dclk2;                   // requested output 2, Hz (caller)
  double fclk2;                   // achieved output 2
  double dwght1;                  // weight of output 1's error (negative: 1)
  double dwght2;                  // weight of output 2's error (negative: 1)
  int32_t count;                  // entries in the list
  uint32_t regs[SI5326_MAX_REGS]; // address << 8 | value, in writing order
} si5326_regcfg;

// Fills the list of module type mtype: 0; -1 (perror "Unknown module type
// in func: si5326_init_registers", nothing set) for another code.
int si5326_regcfg_init(si5326_regcfg* rc, int mtype);
// Loop bandwidth code 0-15 into register 2's bits 4-7: 0; -1 for another
// code; -2 without the magic.
int si5326_regcfg_bwsel(si5326_regcfg* rc, int bwsel);
// Input 1, 2, or 4 (bypass the PLL): 0; -1 for another choice; -2 without
// the magic.
int si5326_regcfg_clkin(si5326_regcfg* rc, int clkin);
// The divider chain for fref, dclk1, dclk2 and the weights, patched into
// the list: the validflag (0, 1 or -1); -1 also without the magic, for an
// input below 2000 Hz and inputs that are no finite numbers. A preset's
// result says what it makes from fref (any input takes it).
int si5326_regcfg_dividers(si5326_regcfg* rc);
// The record's dump, for standard output, into msg (cut at size): 0, or -1
// when debuglevel <= 0 (nothing written) or the magic is wrong (the dump's
// head written).
int si5326_regcfg_debug(const si5326_regcfg* rc, char* msg, size_t size);

} // extern "C"

namespace qor::part {

// The search's bounds and its starting dividers (what stands when nothing
// qualifies).
inline constexpr double kSi5326MinInput = 2000.0;
inline constexpr double kSi5326F3Min = 100e3, kSi5326F3Max = 2e6;
inline constexpr double kSi5326VcoMin = 4.85e9, kSi5326VcoMax = 5.67e9;
inline constexpr double kSi5326FirstCost = 5.67e9;
inline constexpr int kSi5326HsMin = 4, kSi5326HsMax = 11;
inline constexpr int kSi5326LsMax = 0x100000; // 2^20
inline constexpr int kSi5326N3Max = 0x80000;  // 2^19

// One row of the preset divider table; the table ends with n1_hs -1.
struct Si5326Preset {
  double dclk1, dclk2;
  int n1_hs, nc1_ls, nc2_ls, n2_hs, n2_ls, n3;
};
extern const Si5326Preset kSi5326Presets[];

} // namespace qor::part
