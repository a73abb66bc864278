// The AD9361 of the RF transceiver module reached through its command
// module: register writes and reads on part 23, the module's flags and
// traces.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "bus/cmdmod.h"
#include "qub.h"

namespace qor::iom::d2rf {

inline constexpr int kPartControl = 0, kPartState = 1, kPartSwitch = 10, kPartRfPath = 12, kPartSi5338 = 19,
                     kPartTx = 21, kPartBand = 22, kPartChip = 23, kPartTone = 27, kPartCore = 28, kPartDebug = 30,
                     kPartInterp = 31, kPartTiming = 40;
inline constexpr int kOpValue = 0, kOpValueRead = 1, kOpReg = 2, kOpRegRead = 3;
inline constexpr double kRefHz = 40e6;

// Register R := V (mask).
inline void wr(module_obj* o, int r, int v, int mask = 0xFF) { cmdcfg_ctl(o, kPartChip, 0, kOpReg, r, v, mask); }
// Registers written in order, each whole.
inline void wrs(module_obj* o, std::initializer_list<std::pair<int, int>> rv) {
  for (const auto& [r, v] : rv) wr(o, r, v);
}
// A part's command with a mask.
inline void ctl(module_obj* o, int part, int sub, int op, int arg, int32_t v, int32_t mask) {
  cmdcfg_ctl(o, part, sub, op, arg, v, mask);
}
// The answers of reads queued earlier, in request order, after a buffer wait.
std::vector<int32_t> answers(module_obj* o, size_t n);
// Reads registers (each with its mask) and gives their answers, masked.
std::vector<int32_t> rd(module_obj* o, std::initializer_list<std::pair<int, int>> regs);
int32_t rd1(module_obj* o, int r, int mask = 0xFF);
// The transmit LO (Hz) from its synthesizer registers (traced at
// verbosity 3).
double tx_lo_hz(module_obj* o);

inline QUBSTRUCT* handle(module_obj* o) { return o->p; }
inline const char* cfg(module_obj* o) { return o->p && o->p->config ? o->p->config : ""; }
inline bool traces(module_obj* o) { return o->p && (o->p->verbose & 3) == 3; }
inline bool verbose(module_obj* o) { return o->p && o->p->verbose != 0; }

} // namespace qor::iom::d2rf
