// The pelran SONET module (SONET revision 7): two ports behind one Si5326,
// every register write verifiable, the transceivers programmed through a
// reconfiguration controller (net/sonetclk.h holds what it shares with the
// ostvik).
#include "net/pelran/pelran.h"

#include <cstdio>
#include <utility>

#include "net/sonet.h"
#include "net/sonetclk.h"

namespace {

using namespace qor::net::sonet;

constexpr int32_t kStartDelay = 0x140000, kDebugSelect = 0x150000, kStatus = 0xE0000, kPhyPllReset = 0x160000;
// The reconfiguration controller's registers.
constexpr int32_t kRcStatus = 0xD0000, kRcPoll = 0xD800A, kRcMode = 0xD4008, kRcGo = 0xD400A;
constexpr int32_t kRcReg = 0xD400B, kRcValue = 0xD400C;
constexpr uint32_t kRcBusy = 1u << 8;

// The Variant table hands this to the shared clock code, so its register writes take the checked
// path too. The result of pelran_qubwmodreg is dropped here.
void write(QUBSTRUCT* p, int port, int32_t reg, uint32_t value) { pelran_qubwmodreg(p, port, reg, int32_t(value)); }

const qor::net::sonetclk::Variant kPelran = {
    .pelran = true, .upper = "PELRAN", .title = "Pelran", .write = &write, .synclk = &pelran_synclk_cfg};

// The controller's busy bit, read after a poll.
bool busy(QUBSTRUCT* p, int port) {
  // This poll is itself a checked write, so with SNTCHKJTG set every look at the busy bit costs at
  // least another 500 us and prints a report line.
  write(p, port, kRcPoll, 0);
  return (rd(p, port, kRcStatus) & kRcBusy) != 0;
}

} // namespace

extern "C" {

// Returns the result of the write alone; a failed comparison is printed but never changes it. With
// SNTCHKJTG set, the module's echo of the last address is read at kDebugSelect and that of the
// data at kStartDelay, after a pause of 500 us.
int pelran_qubwmodreg(QUBSTRUCT* p, int port, int32_t reg, int32_t value) {
  if (!p) return -1;
  const int r = qub_wmodreg(p, port, reg, value, 32);
  if (!has(p, "SNTCHKJTG")) return r;
  udelay(500);
  const uint32_t ra = rd(p, port, kDebugSelect), rdat = rd(p, port, kStartDelay);
  const uint32_t wa = uint32_t(reg), wd = uint32_t(value);
  if (ra != wa && rdat != wd) {
    std::printf("BOTH      Incorect:Mprt = %d Rd Adr=%08x,Wr Adr=%08x and Rd Dat=%08x,Wr Dat=%08x\n", port, ra, wa,
                rdat, wd);
  } else if (ra != wa) {
    std::printf("Addr Only Incorrect Mprt = %d Rd Adr=%08x,Wr Adr=%08x\n", port, ra, wa);
    std::printf("\t Correct Data = %08x\n", wd);
  } else if (rdat != wd) {
    std::printf("Data Only Incorrect Mprt = %d Rd Dat=%08x,Wr Dat=%08x\n", port, rdat, wd);
    std::printf("\t Correct Address = %08x\n", wa);
  } else {
    std::printf("ALL CORRECT Adr = %08x Dat = %08x\n", wa, wd);
  }
  return r;
}

int32_t qub_pelran_getkey(QUBSTRUCT* p, int side, int32_t key) {
  return qor::net::sonetclk::getkey(kPelran, p, side, key);
}

int qub_pelran_dump(QUBSTRUCT* p, int, int) { return qor::net::sonetclk::dump(kPelran, p); }

int pelran_synclk_cfg(QUBSTRUCT* p, int, int reg, int value) {
  if (!p) return -1;
  return qor::net::sonetclk::synclk(kPelran, p, reg, value);
}

// Works in two phases: up to 10 looks, 100 us apart, for an idle controller, then the write
// sequence and up to 10 looks for its completion. Both timeouts return -1, but only after the
// second has the register write already been started.
int write_reconfigphy_reg(QUBSTRUCT* p, int port, int reg, int value) {
  if (!p) return -1;
  for (int i = 0; i < 10; ++i) {
    if (i > 0) udelay(100);
    if (busy(p, port)) continue;
    // Register number and value must be in place before kRcGo is written, since that write starts
    // the transfer; keep it last.
    for (const auto& [r, v] :
         {std::pair<int32_t, uint32_t>{kRcMode, 0}, {kRcReg, uint32_t(reg)}, {kRcValue, uint32_t(value)}, {kRcGo, 1}}) {
      write(p, port, r, v);
      udelay(100);
    }
    for (int k = 0; k < 10; ++k) {
      if (!busy(p, port)) return 0;
      udelay(100);
    }
    // The outer loop only waits for idle. Once the go has been written the sequence is not
    // repeated, whatever the outcome.
    std::printf("Err: Reconfig Controller Busy, Not Completing Write Register Operation\n");
    return -1;
  }
  std::printf("Err: Reconfig Controller Busy, Not Moving To Idle State\n");
  return -1;
}

// Bit 0 of the status is the lock. Each look that finds it clear costs a reset pulse of 0.4 s in
// all, so tries = 3 can block for about 1.2 s, and tries of 0 or less gives -1 without a look. The
// status is read from the given port, but the reset is always written through port 1.
int pelran_phypll_locked(QUBSTRUCT* p, int port, int tries) {
  if (!p) return -1;
  for (int i = 0; i < tries; ++i) {
    if (rd(p, port, kStatus) & 1u) return 0;
    write(p, 1, kPhyPllReset, 1);
    udelay(200000);
    write(p, 1, kPhyPllReset, 0);
    udelay(200000);
  }
  return -1;
}

int qub_setup_pelran(QUBSTRUCT* p, int site, int dir, int rate, int gain) {
  return qor::net::sonetclk::setup(kPelran, p, site, dir, rate, gain);
}

int qub_enable_pelran(QUBSTRUCT* p, int site, int on) { return qor::net::sonetclk::enable(kPelran, p, site, on); }

} // extern "C"
