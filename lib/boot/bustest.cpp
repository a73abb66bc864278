// The bus throughput test: one bus-master transfer of the card's bridge
// between the card and a mapped host buffer, its rate from the bridge's
// cycle counter (output) or from the time stamps the card wrote into the
// buffer (input).
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "boot/boot.h"
#include "boot/bridge_io.h"
#include "device/cardport.h"
#include "device/handle.h"
#include "hw/bridge.h"
#include "hw/bustest_hw.h"
#include "qub.h"

namespace hw = qor::hw;

namespace {

using qor::boot::rreg;
using qor::boot::wreg;

const char* cfg(const QUBSTRUCT* p) { return p->config ? p->config : ""; }

// The bus clock in MHz the rates are counted in.
double bus_clock(const QUBSTRUCT* p) {
  if (p->type == 6) return hw::kBusTestClockType6;
  if (p->fgen == 0) return p->busclock;
  if (p->fgen != 8) return hw::kBusTestClockGen;
  switch (p->revision) {
  case 1:
  case 2:
  case 4: return hw::kBusTestClockGen;
  case 5: return hw::kBusTestClockGen8Fast;
  default: return hw::kBusTestClockGen8;
  }
}

void print_output(double rate, int count) { std::printf("Output SRate = %f Mby/s  Ndata  = %d\n", rate, count); }

void print_input(double rate, int count, int jump, double brate, int block, int gap) {
  std::printf("Input  SRate = %f Mby/s  Ndata  = %d  MaxJump = %d\n", rate, count, jump);
  std::printf("Input  BRate = %f Mby/s  BlockSize = %d  MaxJump = %d\n", brate, block, gap);
}

} // namespace

extern "C" {

int qub_spec(QUBSTRUCT* p, void* buffer, int32_t addr, int words, int size, int* count, double* rate, int* jump,
             double* brate, int* gap, int verbose) {
  if (!qor::device::good_magic(p)) return qub_badmagic(p);
  if (count == nullptr || rate == nullptr || jump == nullptr || brate == nullptr || gap == nullptr) {
    std::printf("Err: qub_spec without its result words\n");
    return -1;
  }
  *count = *jump = *gap = 0;
  *rate = *brate = 0.0;
  const bool output = size < 0;
  // The transfer moves words - 64 words: a buffer of 64 words or fewer has
  // none to move (its count would wrap and run the bus master past it).
  if (words <= hw::kBusTestReserve) {
    std::printf("Err: qub_spec buffer of %d words is too small: more than %d needed\n", words, hw::kBusTestReserve);
    return -1;
  }
  if (!output && buffer == nullptr) {
    std::printf("Err: qub_spec input test without its buffer\n");
    return -1;
  }
  const int64_t moved_words = int64_t(words) - hw::kBusTestReserve;
  if (moved_words * 4 > int64_t(UINT32_MAX)) {
    std::printf("Err: qub_spec buffer of %d words is too large for the bus master\n", words);
    return -1;
  }

  // Command word from the MCSR state; a direction the flags rule out.
  const uint32_t keep = rreg(p, hw::kRegMcsr) & hw::kBusTestKeepMask;
  uint32_t cmd = keep | (output ? hw::kBusTestOutputCmd : hw::kBusTestInputCmd);
  if (p->type <= 4) cmd |= hw::kBusTestOldCardCmd;
  const int dir = output ? 1 : -1;
  const int dir_flag = findintflagdef("SPECDIR", cfg(p), 0);
  if (dir_flag != 0 && dir_flag != dir) return 0;

  const bool newer = p->type >= 6 && p->type <= 9;
  const bool narrow = p->type < 6 && p->buswidth == 8; // counts in 8-byte bus words
  const double clock = bus_clock(p);
  const uint64_t phys = phys2long(uint32_t(addr));
  {
    qor::device::CardLock lock(p);
    // Stop whatever runs.
    wreg(p, hw::kRegMcsr, keep);
    // Address.
    wreg(p, hw::kRegDmaAddr, uint32_t(phys));
    wreg(p, hw::kRegDmaHigh, uint32_t(phys >> 32));
    if (phys >= (uint64_t(1) << 32)) cmd |= hw::kBusTestHighAddrCmd;
    if (newer) {
      const int pplm = findintflagdef("PPLM", cfg(p), -1);
      if (pplm >= 0 && pplm <= 3) cmd |= uint32_t(pplm) << hw::kBusTestPplmShift;
    }
    // Count.
    uint32_t tc = uint32_t(moved_words * 4);
    if (narrow) {
      tc = uint32_t(moved_words * 2);
      cmd |= hw::kBusTestNarrowCmd;
    }
    wreg(p, hw::kRegDmaCount, tc);
    // Start.
    wreg(p, hw::kRegMcsr, cmd);
  }

  // Wait for the bus master to finish.
  const bool swamp = findintflagdef("SWAMP", cfg(p), 0) > 0;
  const int polls = swamp ? hw::kBusTestSwampPolls : hw::kBusTestPolls;
  const int step = swamp ? hw::kBusTestSwampStepUs : hw::kBusTestStepUs;
  bool done = false;
  for (int i = 0; i < polls && !done; ++i) {
    if (!(rreg(p, hw::kRegMcsr) & hw::kMcsrBusMaster)) done = true;
    else udelay(step);
  }
  if (!done) done = !(rreg(p, hw::kRegMcsr) & hw::kMcsrBusMaster);
  if (!done) {
    wreg(p, hw::kRegMcsr, keep);
    if (verbose & 1) {
      if (output) print_output(0.0, 0);
      else print_input(0.0, 0, 0, 0.0, 0, 0);
    }
    return -1;
  }

  if (output) {
    // Output: elapsed bus cycles.
    if (newer) {
      uint32_t v;
      {
        qor::device::CardLock lock(p);
        wreg(p, hw::kRegIocByte, hw::kIocSelect | hw::kIocBusCycles);
        v = rreg(p, hw::kRegIocByte);
      }
      const uint32_t cycles = (0u - v) >> hw::kIocBusCyclesShift;
      *count = int(moved_words);
      *rate = cycles == 0 ? 0.0 : clock / double(cycles) * double(moved_words * 4);
    } else {
      const uint32_t moved = rreg(p, hw::kRegDmaAddr) - uint32_t(phys);
      const double per = p->buswidth > 0 ? double(hw::kBusTestOldWindow / uint32_t(p->buswidth)) : 0.0;
      *rate = per > 0 ? clock * double(moved) / per : 0.0;
      *count = int(moved / 4);
    }
    *brate = *rate;
    if (verbose & 1) print_output(*rate, *count);
  } else {
    // Input: the card's time stamps, one every stride words, counting down.
    const auto* w = static_cast<const int32_t*>(buffer);
    const int64_t stride = newer ? hw::kBusTestStrideNew : hw::kBusTestStrideOld;
    int64_t n = 0, big = 0;
    for (int64_t i = 0; i + stride < moved_words; i += stride) {
      if (w[i] <= 0 || w[i] < w[i + stride]) break;
      big = std::max<int64_t>(big, int64_t(w[i]) - w[i + stride]);
      n = i + stride;
    }
    int64_t block = size;
    if (n < block) block = block / hw::kBusTestBlockRound * hw::kBusTestBlockRound;
    if (block == 0) block = hw::kBusTestBlockMin;
    int64_t e = int64_t(w[0]) - w[n];
    if (e == 0) e = hw::kBusTestNoCycles;
    int64_t f = 0;
    const int64_t walk = std::max<int64_t>(block / 4, 1);
    for (int64_t i = 0; i + block <= n; i += walk) f = std::max<int64_t>(f, int64_t(w[i]) - w[i + block]);
    if (f == 0) f = hw::kBusTestNoCycles;
    const int64_t o = (p->type < 6 && p->buswidth != 8) ? block * 4 : block * 2;
    *count = int(n);
    *rate = double(n) * (clock * 4) / (double(e) / 4);
    *brate = double(block) * (clock * 4) / (double(f) / 4);
    *jump = int(big / 4);
    *gap = int((f - o) / 4);
    if (verbose & 1) print_input(*rate, *count, *jump, *brate, int(block), *gap);
  }

  // The MCSR state as it was.
  wreg(p, hw::kRegMcsr, keep);
  if (keep == 0) qub_log(p, 0);
  return 1;
}

} // extern "C"
