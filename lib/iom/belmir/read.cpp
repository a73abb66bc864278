// The belmir module's readings: output power, temperature, level meter,
// clock status and the time offset against the module's time word.
#include <cmath>
#include <cstdio>

#include "bus/iomblock.h"
#include "bus/iomparts.h"
#include "bus/iomstate.h"
#include "iom/belmir/belmir.h"
#include "iom/belmir/belmir_plan.h"
#include "iom/belmir/parts.h"
#include "iom/keyargs.h"
#include "part/chipimage.h"

using namespace qor::iom::belmir;

namespace {

// The attenuation and frequency assumed for the power calculation when a port has no state block.
constexpr int kNoStateAttn = 60;
constexpr double kNoStateMhz = 1000;
constexpr uint32_t kTimeWord = 0x5F00, kTimeWordMin = 0x2710FFFFu;

// A request of a part (operation 1: its status, 3: a register), then its
// data word.
int32_t request(QUBSTRUCT* p, int port, int part, int op, int arg, int* arg_out = nullptr) {
  iom_prt_cmd(p, port, part, op, arg, 0, kMaskAll);
  int32_t d = 0;
  iom_prt_sts(p, port, part, nullptr, nullptr, arg_out, &d);
  return d;
}
int32_t status(QUBSTRUCT* p, int port, int part, int arg) { return request(p, port, part, kOpStatus, arg); }
int32_t reg(QUBSTRUCT* p, int port, int part, int r, int* arg_out = nullptr) {
  return request(p, port, part, kOpRead, r, arg_out);
}

} // namespace

extern "C" {

int belmir_rfpwr(QUBSTRUCT* p, int side, int32_t* state) {
  int arg = -1;
  const int32_t d = reg(p, side, kPartDetector, 0, &arg);
  // The reading is bits 16 to 27 of the data word: 0x01230000 gives 0x123, or 291. arg starts at
  // -1, so a status call that does not set it to 0 yields a reading of 0.
  const int reading = arg == 0 ? int((uint32_t(d) >> 16) & 0xFFF) : 0;
  char msg[128] = {};
  const int dbm = state == nullptr ? belmir_calculate_rfpwr(reading, kNoStateAttn, kNoStateMhz, msg, sizeof msg)
                                   : belmir_calculate_rfpwr(reading, state_field<uint8_t>(state, kAttn),
                                                            state_field<double>(state, kRfFreq), msg, sizeof msg);
  std::fputs(msg, stderr);
  return dbm;
}

int belmir_rdtemp(QUBSTRUCT* p, int side) { return reg(p, side, kPartTemp, 1); }

// A mode of 0 or more writes the meter's three registers first. Above 0 it stops there, as set-up
// wants; 0 goes on to read, and a negative mode only reads.
int belmir_adclm(QUBSTRUCT* p, int side, int mode, int32_t*) {
  if (mode >= 0) {
    iom_prt_cmd(p, side, kPartLevel, kOpWrite, 1, 9, kMask8);
    iom_prt_cmd(p, side, kPartLevel, kOpWrite, 2, 15, kMask8);
    iom_prt_cmd(p, side, kPartLevel, kOpWrite, 3, 5, kMask8);
    if (mode > 0) return 0;
  }
  return adclm_to_cf_i32(reg(p, side, kPartLevel, 0));
}

// Bit 0 needs a zero reference status and system bit 0 clear; bit 1 needs system bit 1 clear. Both
// words at 0 give 3, while a system word of 1 gives 2.
int belmir_clkstat(QUBSTRUCT* p, int site) {
  const int32_t d = status(p, site, kPartSys, 1);
  const int32_t e = status(p, site, kPartRefA, 0);
  int s = 0;
  if (e == 0 && !(d & 1)) s |= 1;
  if (!(d & 2)) s |= 2;
  return s;
}

double belmir_ntpoff(QUBSTRUCT* p, int side) {
  const uint32_t w = uint32_t(iom_rd(p, side, kTimeWord, 4));
  // Words up to this limit are refused with -1, which also keeps the divisor below, the upper
  // half, from being zero.
  if (w <= kTimeWordMin) return -1;
  // The lower half counts parts of a second in units given by the upper half: 5000 over 20000 is
  // 0.25 s. At a host time of 100.0 that leaves 99.75, which folds to -0.25.
  const double t = qub_time() - double(w & 0xFFFF) / double(w >> 16);
  double r = std::fmod(t, 1.0);
  if (r < 0) r += 1;
  if (r > 0.5) r -= 1;
  return double(float(r));
}

} // extern "C"
