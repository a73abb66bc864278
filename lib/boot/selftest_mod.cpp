// The module, processor-module and clock probes of qub_test: the I/O
// controller's delay taps, a module's calibration word, processor-module
// memory and links, I2C parts, the clock generators, the tuner dumps and
// the time-code output generator. Most print what they read and give 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "boot/boot.h"
#include "boot/selftest.h"
#include "bus/i2c.h"
#include "bus/iomblock.h"
#include "bus/iomstate.h"
#include "bus/pmbus.h"
#include "bus/pmident.h"
#include "bus/sequence.h"
#include "hw/commands.h"
#include "hw/ioc.h"
#include "hw/selftest_hw.h"
#include "pm/pm.h"
#include "qub.h"
#include "tune/tuners/tuners.h"

namespace hw = qor::hw;

namespace qor::boot::selftest {
namespace {

// Tap and step counts beyond this are refused: no delay line has so many.
constexpr int kMaxSteps = 65535;

// Judges the magnitude only, because the callers use the sign of TPCNT to choose the direction:
// 65535 and -65535 pass, 65536 and -70000 are refused. The callers then return -1 before any step
// is sent, so this bounds every stepping loop below.
bool steps_ok(int n) {
  if (std::abs(n) <= kMaxSteps) return true;
  std::printf("Err: TPCNT=%d steps refused (at most %d)\n", n, kMaxSteps);
  std::fflush(stdout);
  return false;
}

void ioc_write(QUBSTRUCT* p, int reg, int32_t value, int len) { qub_acmd(p, hw::kCmdIocWrite, reg, value, len); }

// Test 9: steps the I/O controller's delay taps of a port, then marks the
// tap in the result register.
int tap_step(Run& r) {
  // An absent TPCNT arrives here as -1 and so means one step down.
  QUBSTRUCT* p = r.p;
  if (r.verbose == 1) std::fprintf(stderr, "Test of the day-1    ... \n");
  if (!steps_ok(r.tpcnt)) return -1;
  // A TP below 1 counts as port 1. Only port 2 uses the B pair of registers; 3 and above fall to
  // the A pair.
  const int tp = r.tp < 1 ? 1 : r.tp;
  const int a = tp == 2 ? hw::kIocTapB : hw::kIocTapA;
  const int b = tp == 2 ? hw::kIocTapResultB : hw::kIocTapResultA;
  // The reset goes out first and gets 10 ms to settle, so the steps that follow count from the
  // reset position.
  ioc_write(p, a, hw::kTapReset, 0);
  udelay(10000);
  std::printf("Port=%d Cnt=%d Addr=%08x ... \n", tp, r.tpcnt, unsigned(a));
  std::fflush(stdout);
  {
    // Each step waits 10 ms, so 65535 steps last about 11 minutes. The run's own hold on the card
    // lock is given back for that time and is held again before the mark is written.
    Unlocked free(p);
    const int n = r.tpcnt < 0 ? -r.tpcnt : r.tpcnt;
    const int step = r.tpcnt < 0 ? hw::kTapDown : hw::kTapUp;
    for (int i = 0; i < n; ++i) {
      ioc_write(p, a, step, 0);
      udelay(10000);
    }
  }
  // The mark is one bit at position count - 1: 5 steps up give 0x10 and 32 give 0x80000000. Zero,
  // downward and larger counts write 0, which also keeps the shift within the 32 bits of the word.
  const uint32_t mark = r.tpcnt > 0 && r.tpcnt <= 32 ? 1u << (r.tpcnt - 1) : 0u;
  ioc_write(p, b, int32_t(mark), 0);
  return 0;
}

// Test 14: adjusts the I/O controller taps of a port.
int tap_adjust(Run& r) {
  QUBSTRUCT* p = r.p;
  std::printf("Adjust IOC port=%d taps=%d\n", r.tp, r.tpcnt);
  std::fflush(stdout);
  if (!steps_ok(r.tpcnt)) return -1;
  // The port is chosen by its lowest bit here: odd ports take A, even ones, 0 included, take B.
  // Test 9 differs, as it gives B to port 2 alone.
  const int a = (r.tp & 1) ? hw::kIocTapA : hw::kIocTapB;
  // At most one of these three lines acts. A count of 0 resets, 3 sends three steps up, and -3
  // sends two steps down, since negative counts start from -1, the value of an absent TPCNT, which
  // sends nothing.
  if (r.tpcnt == 0) ioc_write(p, a, hw::kTapReset, 0);
  for (int i = 0; i < r.tpcnt; ++i) ioc_write(p, a, hw::kTapUp, 0);
  for (int i = 0; i < -r.tpcnt - 1; ++i) ioc_write(p, a, hw::kTapDown, 0);
  return 0;
}

// Test 15: steps a module's taps by module messages.
int oip_adjust(Run& r) {
  QUBSTRUCT* p = r.p;
  std::printf("Adjust OIP port=%d taps=%d\n", r.tp, r.tpcnt);
  std::fflush(stdout);
  if (!steps_ok(r.tpcnt)) return -1;
  // Sends one 8-byte message to the module: the address of the calibration word, then the value
  // for it. What qub_msg returns is not looked at, so the test gives 0 once the count is accepted.
  auto step = [&](int32_t value) {
    int32_t words[2] = {int32_t(hw::kModCalib), value};
    qub_msg(p, r.tp, hw::kMsgModTap, int32_t(hw::kModCalib), words, 8, 4, hw::kModTapTries);
  };
  // The count is read as in tap_adjust: 0 sends the reset word once, 3 sends three words, -3 sends
  // two and -1 none.
  if (r.tpcnt == 0) step(hw::kModCalibReset);
  for (int i = 0; i < r.tpcnt; ++i) step(hw::kModCalibIdle);
  for (int i = 0; i < -r.tpcnt - 1; ++i) step(hw::kModCalibStep);
  return 0;
}

// Bits lo..lo+3 of w.
int nibble(uint32_t w, int lo) { return int(w >> lo & 15); }

// Tests 10-12: the calibration word of the module on port TP.
int calib(Run& r, int test) {
  QUBSTRUCT* p = r.p;
  // Runs ahead of all three tests, before the first module access.
  iom_init(p);
  if (test == 10) {
    for (int k = 0; k < hw::kModCalibWords; ++k) {
      const uint32_t w = uint32_t(iom_rd(p, r.tp, hw::kModCalib + 4 * uint32_t(k), 4));
      // Each figure is the sum of two neighbouring 4-bit fields, so it lies between 0 and 30. For
      // w = 0x00123400, w1 is 4 + 3 = 7 and w2 is 2 + 1 = 3.
      std::printf("port=%d calib=%08x w1=%d w2=%d\n", r.tp, w, nibble(w, 8) + nibble(w, 12),
                  nibble(w, 16) + nibble(w, 20));
    }
  } else if (test == 11) {
    iom_wr(p, r.tp, hw::kModCalib, 0, 4);
    for (int k = 0; k < 64; ++k) {
      // The 64 rounds are 16 idle ones, 32 that step and 16 idle ones again. Only the middle 32
      // are printed, numbered k - 32, that is from -16 to +15.
      const bool sweep = k >= 16 && k < 48;
      iom_wr(p, r.tp, hw::kModCalib, sweep ? hw::kModCalibStep : hw::kModCalibIdle, 1);
      iom_exec(p, r.tp);
      // The word is read back in every round, also in the idle ones whose value is not printed, so
      // all rounds make the same accesses.
      const uint32_t w = uint32_t(iom_rd(p, r.tp, hw::kModCalib, 4));
      if (sweep) std::printf("port=%d i=%+d calib=%08x\n", r.tp, k - 32, w);
    }
    // The word goes back to 0 (a write of no bytes is not a module command).
    iom_wr(p, r.tp, hw::kModCalib, 0, 4);
    iom_exec(p, r.tp);
  } else {
    std::printf("port=%d calib=%08x\n", r.tp, uint32_t(iom_rd(p, r.tp, hw::kModCalib, 4)));
  }
  std::fflush(stdout);
  return 0;
}

// Test 99: the processor-module DDR memory of port TP. Ports 11-14 name
// processor modules 1-4; a module that is absent or of type 4 is passed by.
int pm_ddr(Run& r) {
  QUBSTRUCT* p = r.p;
  // A TP below 1 skips this check and goes straight to the memory tests. Any positive TP outside
  // 11-14 keeps type 0 and is passed by with result 0.
  if (r.tp >= 1) {
    const int site = r.tp >= 11 && r.tp <= 14 ? r.tp - 11 : -1;
    // The type byte is read as signed, so 0xFF becomes -1 and counts as absent, just as 0 does.
    const int type = site >= 0 ? int(int8_t(p->pmtype[site])) : 0;
    if (type <= 0 || type == 4) {
      if (r.verbose == 1) std::printf("Bypass PRC DDR DRAM test\n");
      std::fflush(stdout);
      return 0;
    }
  }
  if (r.verbose == 1) {
    std::printf("Testing PRC DDR DRAM chips ... ");
    std::fflush(stdout);
  }
  int a = 0, b = 0;
  {
    // The run's hold on the lock is given back for both passes and taken again before the totals
    // are printed. These are the memory tests that 73 and 79 run singly, without the module check
    // above.
    Unlocked free(p);
    a = test_memory(p, r.tp, 3, 0);
    b = test_memory(p, r.tp, 9, 0);
  }
  if (r.verbose == 1) std::printf("%d+%d errs \n", a, b);
  std::fflush(stdout);
  return a + b;
}

// Test 16: MPCN bytes (at most 8) of MPCD0 and MPCD1 to the I2C address MPCA.
int i2c_write(Run& r) {
  QUBSTRUCT* p = r.p;
  const int addr = qub_getintflagdef(p, "MPCA", hw::kMpcAddrDefault);
  const int n = qub_getintflagdef(p, "MPCN", hw::kMpcBytesMax);
  // Checked before the bytes are built, because n is later passed along with a buffer of
  // kMpcBytesMax bytes.
  if (n < 0 || n > hw::kMpcBytesMax) {
    std::printf("Err: MPCN=%d refused: 0 to %d bytes\n", n, hw::kMpcBytesMax);
    std::fflush(stdout);
    return -1;
  }
  const uint32_t d0 = uint32_t(qub_getintflagdef(p, "MPCD0", 0)), d1 = uint32_t(qub_getintflagdef(p, "MPCD1", 0));
  uint8_t bytes[hw::kMpcBytesMax];
  // Both words are split lowest byte first: MPCD0 = 0x44332211 goes out as 11 22 33 44, followed
  // by MPCD1. Eight bytes are filled whatever n is, so kMpcBytesMax must not drop below 8.
  for (int i = 0; i < 4; ++i) {
    bytes[i] = uint8_t(d0 >> (8 * i));
    bytes[4 + i] = uint8_t(d1 >> (8 * i));
  }
  mpc_write(p, addr, bytes, n);
  return 0;
}

// Tests 101-164: the register dump of tuner test - 100 by the chip kind.
int tuner_dump(Run& r, int tuner) {
  QUBSTRUCT* p = r.p;
  Unlocked free(p);
  // The card type is asked first, so tkind plays no part on type 3. A tkind without a branch here
  // dumps nothing, and the result is 0 either way.
  if (p->type == 3) qub_dump_ad6620(p, tuner);
  else if (p->tkind == 2) qub_dump_gc4016(p, tuner);
  else if (p->tkind == 1) qub_dump_gc4014(p, tuner);
  else if (p->tkind == 4) qub_dump_gcfpga(p, tuner);
  return 0;
}

// Tests 1001-1199: the time-code output generator at f MHz.
int tc_gen(Run& r, int f) {
  QUBSTRUCT* p = r.p;
  if (r.verbose == 1) std::printf("Output test white/tc=sdn0 gen at %d MHz with MUXCLK=P\n", f);
  std::fflush(stdout);
  // From MHz to Hz; the dispatcher admits 1 to 199, so the product stays within an int.
  qub_timer(p, hw::kTcGenPortClock, f * 1000000);
  ioc_write(p, hw::kIocClockControl, hw::kIocClockTcGen, 1);
  getIOCsig(p, 0);
  // At f MHz, f * 1000 clocks last one millisecond, and the divider takes that count less one: 10
  // MHz gives 9999.
  const int32_t d = f * 1000 - 1;
  if (series(p)) {
    set_iom_sequence(p, 3, hw::kTcGenMcfg, 0, d, 0);
    // TP changes only the first word. The last one is the divider value, which also went into the
    // set_iom_sequence call.
    const int32_t seq[hw::kTcGenSeqWords] = {r.tp == 1 ? 0x30E : 0x30F,
                                             0x304,
                                             0x1396,
                                             0x1255,
                                             0x1394,
                                             0x1253,
                                             0x1392,
                                             0x1121,
                                             0x1393,
                                             0x1392,
                                             0x5131,
                                             0x2397,
                                             0x2398,
                                             0x2399,
                                             0x300,
                                             0x300,
                                             0x8308,
                                             0,
                                             d};
    // Every word goes to the same address, so their order in the array is the order in which the
    // card gets them. The start command must come after the last one.
    for (int i = 0; i < hw::kTcGenSeqWords; ++i) {
      if (r.verbose & 2) std::printf("TcGenSeq#%d=%08x \n", i, uint32_t(seq[i]));
      qub_acmd(p, hw::kCmdWrite, int32_t(hw::kTcGenSeqAddr), seq[i], 4);
    }
    std::fflush(stdout);
    qub_acmd(p, hw::kCmdSideStart, hw::kTcGenStartAddr, hw::kTcGenStartSeries, 0);
  } else {
    // Cards outside the series take no sequence: the divider is loaded first, then two start
    // commands follow.
    ioc_write(p, hw::kIocTcGenDiv, d, 3);
    qub_acmd(p, hw::kCmdSideStart, hw::kTcGenStartAddr, hw::kTcGenStart, 0);
    qub_acmd(p, hw::kCmdSideStart, hw::kTcGenStartAddr2, hw::kTcGenStart2, 0);
  }
  return 0;
}

// Tests 2001-2199: a glitch of the output generator's divider at g MHz.
int tc_glitch(Run& r, int g) {
  QUBSTRUCT* p = r.p;
  if (r.verbose == 1) std::printf("Output glitch at %d MHz with MUXCLK=P\n", g);
  std::fflush(stdout);
  // Lengthens the divider by one count for about a millisecond and then puts back the value tc_gen
  // computes: at 10 MHz, 10000 and then 9999.
  ioc_write(p, hw::kIocTcGenDiv, g * 1000, 2);
  udelay(1000);
  ioc_write(p, hw::kIocTcGenDiv, g * 1000 - 1, 2);
  return 0;
}

} // namespace

// Sets *result only for a test number it owns. On false it is left untouched, so the caller can
// offer the number elsewhere.
bool module_test(Run& r, int test, int* result) {
  QUBSTRUCT* p = r.p;
  int res = 0;
  if (test == 9) res = tap_step(r);
  else if (test >= 10 && test <= 12) res = calib(r, test);
  else if (test == 13) {
    // qub_wpm takes its data by pointer, so the two constants need variables of their own.
    const int32_t wa = hw::kPmTestWordA, wb = hw::kPmTestWordB;
    qub_wpm(p, r.tp, int32_t(hw::kPmTestMemA), &wa, 4, 0);
    qub_wpm(p, r.tp, int32_t(hw::kPmTestMemB), &wb, 4, 0);
    qub_wpb(p, r.tp, hw::kPmTestBusReg, hw::kPmTestBusWord);
  } else if (test == 14) res = tap_adjust(r);
  else if (test == 15) res = oip_adjust(r);
  else if (test == 16) res = i2c_write(r);
  else if (test == 18 || test == 19 || test == 1819) {
    // Test 18 runs memory test 11, test 19 runs 12 and 1819 runs both. The result stays 0, whereas
    // test 81 runs memory test 11 and returns its value.
    if (series(p)) {
      Unlocked free(p);
      if (test != 19) test_memory(p, r.tp, 11, 0);
      if (test != 18) test_memory(p, r.tp, 12, 0);
    }
  } else if (test == 20) {
    std::printf("Port=%d n=%x\n", r.tp, unsigned(r.tpcnt));
    std::fflush(stdout);
    qub_acmd(p, hw::kCmdNodeWrite, int32_t(getJTAGsel(p, r.tp) | hw::kNodeSelTest), r.tpcnt, 1);
  } else if (test == 22) {
    std::printf("SRCFG Port=%d n=%x\n", r.tp, unsigned(r.tpcnt));
    std::fflush(stdout);
    qub_wpb(p, r.tp, hw::kPmSrcfgReg, r.tpcnt);
  } else if (test == 23) {
    int32_t mr1 = qub_getintflagdef(p, "MR1", hw::kPmMemRegDefault);
    std::printf("MEM REGn Port=%d n=%x\n", r.tp, uint32_t(mr1));
    std::fflush(stdout);
    qub_msg(p, r.tp, hw::kMsgModMemReg, 0, &mr1, 4, 0, -1);
  } else if (test == 24) {
    setup_SI514(qub_getdblflagdef(p, "QSFPREF", 156.25), p);
  } else if (test == 25 || test == 26) {
    Unlocked free(p);
    // Only the low 8 bits of TP are kept as the port, so a larger value cannot reach the flag bits
    // above them: 0x103 is passed as 3.
    const int flags = (r.tp & 0xFF) | (test == 25 ? hw::kLoadJvmWin2 : hw::kLoadJvmWin1);
    qub_loadfile(p, test == 25 ? "qornvme" : "qornio", flags);
  } else if (test >= 70 && test <= 81) {
    Unlocked free(p);
    // The offset from 70 is the memory test's number: 70 runs 0 and 81 runs 11.
    res = test_memory(p, r.tp, test - 70, 0);
  } else if (test == 94) {
    res = qub_dumpslr(p);
  } else if (test == 99) {
    res = pm_ddr(r);
  } else if (test >= 101 && test <= 164) {
    res = tuner_dump(r, test - 100);
  } else if (test >= 1001 && test <= 1199) {
    // The ranges start at 1001 and 2001, so the frequency is at least 1 MHz and the divider never
    // becomes negative.
    res = tc_gen(r, test - 1000);
  } else if (test >= 2001 && test <= 2199) {
    res = tc_glitch(r, test - 2000);
  } else {
    return false;
  }
  *result = res;
  return true;
}

} // namespace qor::boot::selftest
