// qub_test: the numbered self-tests of an open card. The dispatcher refuses
// port handles, takes the card lock for the test and runs one test, or the
// basic sequence of test 0 (reset, bridge registers, card memory, FIFO, I/O
// controller registers, card DMA, bus DMA, checksum). This file holds the
// card and bus tests; the module, processor-module and clock probes are in
// selftest_mod.cpp.
#include "boot/selftest.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>

#include "boot/boot.h"
#include "bus/pmident.h"
#include "chan/chan.h"
#include "datapath/testramp.h"
#include "device/counters.h"
#include "device/handle.h"
#include "device/upcalls.h"
#include "hw/blocks.h"
#include "hw/bridge.h"
#include "hw/commands.h"
#include "hw/drvfunc.h"
#include "hw/memory.h"
#include "hw/selftest_hw.h"
#include "qub.h"

namespace hw = qor::hw;

namespace qor::boot::selftest {

Unlocked::Unlocked(QUBSTRUCT* p) : p_(p) { qub_lock(p_, 4); }
Unlocked::~Unlocked() { qub_lock(p_, 3); }

uint32_t rreg(QUBSTRUCT* p, int off) {
  int32_t w = 0;
  io_ctl(p, hw::kDrvRegRead, off, &w, 4);
  return uint32_t(w);
}

void wreg(QUBSTRUCT* p, int off, uint32_t value) {
  int32_t w = int32_t(value);
  io_ctl(p, hw::kDrvRegWrite, off, &w, 4);
}

namespace {

// The ramp of the card memory and FIFO tests.
uint32_t ramp(int k) { return datapath::ramp_word(k); }

bool says(const Run& r) { return r.verbose == 1; }
bool bit0(const Run& r) { return (r.verbose & 1) != 0; }

void banner(const Run& r, const char* text) {
  if (says(r)) std::fprintf(stderr, "%s", text);
}

void errs_line(const Run& r, int n) {
  if (says(r)) std::fprintf(stderr, "%d errs \n", n);
}

// Test 0/1: the card boot; true when it worked.
bool reset_ok(Run& r) {
  Unlocked free(r.p);
  return device::up::card.boot_card(r.p, 0) == 1;
}

// Test 2: the bridge registers read back what was written.
int test_regs(Run& r) {
  struct Item {
    const char* name;
    int off;
  };
  static constexpr Item kRegs[] = {{"OMB3", hw::kRegOmb3}, {"OMB4", hw::kRegOmb4},     {"IMB1", hw::kRegImb1},
                                   {"IMB2", hw::kRegImb2}, {"MDTC", hw::kRegDmaCount}, {"MDAR", hw::kRegDmaAddr}};
  int errs = 0;
  for (uint32_t i = 0; i <= 1020; i += 4) {
    wreg(r.p, hw::kRegImb1, i + 1);
    wreg(r.p, hw::kRegOmb3, uint32_t(-3) - i);
    wreg(r.p, hw::kRegImb2, i + 2);
    wreg(r.p, hw::kRegOmb4, uint32_t(-4) - i);
    wreg(r.p, hw::kRegDmaCount, 4 * i);
    wreg(r.p, hw::kRegDmaAddr, 16 * i);
    const uint32_t want[] = {uint32_t(-3) - i, uint32_t(-4) - i, i + 1, i + 2, 4 * i, 16 * i};
    for (size_t n = 0; n < std::size(kRegs); ++n) {
      const uint32_t got = rreg(r.p, kRegs[n].off);
      if (got == want[n]) continue;
      const uint32_t again = rreg(r.p, kRegs[n].off);
      ++errs;
      if (says(r)) std::fprintf(stderr, "%s got=%x expected=%x  %x\n", kRegs[n].name, got, want[n], again);
    }
  }
  return errs;
}

// Test 3: card memory from base | 0x7A00 takes and gives back the ramp,
// which stays there.
int test_mem(Run& r) { return datapath::write_test_ramp(r.p, says(r)); }

// One word into the card FIFO: through the card's FIFO address on a series
// card, the FIFO register otherwise.
void fifo_put(QUBSTRUCT* p, uint32_t w) {
  if (series(p)) qub_acmd(p, hw::kCmdWrite, int32_t(p->cbase2 + hw::kFifoOffset), int32_t(w), -1);
  else wreg(p, hw::kRegFifo, w);
}

// Test 4: the FIFO in loop-back, first word for word, then two places behind.
int test_fifo(Run& r) {
  int errs = 0;
  wreg(r.p, hw::kRegMcsr, hw::kMcsrFifoLoop);
  for (int k = 0; k < 1024; ++k) {
    fifo_put(r.p, ramp(k));
    const uint32_t got = rreg(r.p, hw::kRegFifo);
    if (got == ramp(k)) continue;
    ++errs;
    if (says(r)) std::fprintf(stderr, "FIFO1 Got %x expected %x\n", got, ramp(k));
  }
  wreg(r.p, hw::kRegMcsr, hw::kMcsrFifoLoop);
  fifo_put(r.p, 0);
  fifo_put(r.p, 0xFFFFFFFFu);
  for (int k = 0; k < 1024; ++k) {
    fifo_put(r.p, (k & 1) ? ramp(k) - 2 : ramp(k) + 2);
    const uint32_t got = rreg(r.p, hw::kRegFifo);
    if (got == ramp(k)) continue;
    ++errs;
    if (says(r)) std::fprintf(stderr, "FIFO2 Got %x expected %x\n", got, ramp(k));
  }
  wreg(r.p, hw::kRegMcsr, hw::kMcsrFifoLoop);
  return errs;
}

// Test 5: two banks of I/O controller registers, up to 100 rounds while the
// run has found at most 9 errors.
int test_ioc(Run& r) {
  QUBSTRUCT* p = r.p;
  const bool s = series(p);
  const int len = s ? 4 : 1;
  const uint32_t m = s ? 0xFFFFFFFFu : 0xFFu;
  // Cards of types 4 and 10 whose signature has 'S' third or fourth cannot
  // read these registers back; the signature is the card's, read first when
  // the handle does not know it yet.
  const bool older = p->type == 4 || p->type == 10;
  if (older) getIOCsig(p, 0);
  const bool no_read = older && (p->ioccode[2] == 'S' || p->ioccode[3] == 'S');
  int errs = 0;
  for (int round = 0; round < 100 && r.errs + errs <= 9; ++round) {
    auto want_a = [&](int k) { return uint32_t(-5 * (k + (round & 1))); };
    auto want_b = [&](int k) { return m & uint32_t(-(k + (round & 1))); };
    for (int k = 0; k < hw::kTestIocSpan; k += 4) {
      qub_acmd(p, hw::kCmdIocWrite, hw::kTestIocBankA + k, int32_t(want_a(k)), len);
      qub_acmd(p, hw::kCmdIocWrite, hw::kTestIocBankB + k, int32_t(want_b(k)), len);
    }
    if (no_read) continue;
    for (int k = 0; k < hw::kTestIocSpan; k += 4) {
      const struct {
        const char* bank;
        int reg;
        uint32_t want;
      } items[] = {{"A", hw::kTestIocBankA + k, want_a(k)}, {"B", hw::kTestIocBankB + k, want_b(k)}};
      for (const auto& it : items) {
        const uint32_t got = uint32_t(qub_acmd(p, hw::kCmdIocRead, it.reg, 0, 1));
        if (got == it.want) continue;
        const uint32_t again = uint32_t(qub_acmd(p, hw::kCmdIocRead, it.reg, 0, len));
        ++errs;
        if (says(r))
          std::fprintf(stderr, "IOC IOM %s got=%08x expect=%08x at=%x n=%d loop=%d\n", it.bank, got, it.want, k,
                       got == again ? 2 : 1, round);
      }
    }
  }
  return errs;
}

constexpr int8_t kDmaWaitSeconds = 4;

// Test 6: card memory to a host buffer by the card's DMA. The channel gets
// no host ring (bus address 0): the card hands each transfer through the
// FIFO when the host asks (the index service of qub_dmafunc), and its Hindex
// counts within the buffer. The buffer is therefore plain host memory; the
// card never needs its bus address. A channel without a port type is controlled
// without a host ring anyway; with a bus address the card would write the
// ring by it and keep its index absolute, which the host then takes for an
// offset within the buffer.
// Series 1-4 cards move the 1024-word test ramp as a card-memory test
// transfer; a series-5 channel has no such staging (it stages in its own
// region, of at least 4096 words), so there the ramp of 4096 words goes
// where the channel plan put channel 1's staging and an ordinary input
// moves it. The index faults the channel's service reports while the test
// runs count as errors of the test, beside the words that did not arrive.
int test_dma(Run& r) {
  QUBSTRUCT* p = r.p;
  const bool s5 = p->isY5 != 0;
  const int words = s5 ? hw::kTestDmaWordsS5 : hw::kTestRampWords, bytes = 4 * words;
  std::vector<int32_t> host(size_t(words), 0);
  int32_t* buf = host.data();
  // The ramp, staged where channel 1 reads it; on series-5 cards the plan
  // of the channel says where that is, so it is set up first.
  const auto stage_ramp = [&](int32_t staging) {
    for (int k = 0; k < words; ++k) buf[k] = k;
    qub_transfer(p, buf, bytes, staging, 1, 1);
    std::fill(buf, buf + words, 0);
  };
  if (!s5) stage_ramp(int32_t(uint32_t(p->cbase) | hw::kTestRamp));
  const int32_t flag = int32_t(p->cbase | hw::kTestDmaWord);
  qub_acmd(p, hw::kCmdWrite, flag, 0, -1);
  qub_dma(p, 1, -1, buf, 0, bytes, 0, s5 ? 0 : 1);
  if (s5) stage_ramp(p->dmac[0][hw::Caddr]);
  const int faults = chan::index_faults();
  qub_dmafunc(p, 1, 1);
  {
    // The wait ends: a handle without a time-out waits 4 s for this one.
    const int8_t keep = p->timeout;
    if (p->timeout < 0) p->timeout = kDmaWaitSeconds;
    if (qub_dmafunc(p, 1, -3) < 0) qub_dmafunc(p, 1, 0);
    p->timeout = keep;
  }
  qub_acmd(p, hw::kCmdWrite, flag, 0, -1);
  int errs = chan::index_faults() - faults;
  for (int k = 0; k < words; ++k) {
    if (buf[k] == k) continue;
    ++errs;
    if (bit0(r)) std::fprintf(stderr, "DMA Got %x expected %x of %x\n", unsigned(buf[k]), unsigned(k), unsigned(words));
  }
  return errs;
}

} // namespace

// Up to 8 words of the buffer from word `from`, never past its end.
void show_words(const uint32_t* w, int64_t words, int64_t from) {
  from = std::clamp<int64_t>(from, 0, words);
  for (int64_t i = from; i < std::min<int64_t>(from + 8, words); ++i) std::printf("%08x ", w[i]);
}

void show_ends(const uint32_t* w, int64_t words) {
  std::printf("Top -> ");
  show_words(w, words, 0);
  std::printf("\nMid -> ");
  show_words(w, words, words / 2);
  std::printf("\nEnd -> ");
  show_words(w, words, words - 8);
  std::printf("\n");
  std::fflush(stdout);
}

namespace {

// Test 7: the bus throughput test over a mapped host buffer, card to host
// and host to card.
int test_busdma(Run& r) {
  QUBSTRUCT* p = r.p;
  if (says(r)) std::fprintf(stderr, "Testing PCI bus DMA lanes=%d ... \n", int(p->buswidth));
  const int size = qub_getintflagdef(p, "SIZE", 0x100000);
  const int block = qub_getintflagdef(p, "BLOCK", series(p) ? 0x10000 : 4096);
  // A buffer past 1 GiB (or of no words) cannot be mapped here.
  constexpr int kMaxWords = 0x10000000;
  void* va = nullptr;
  uint32_t phys = 0;
  const int32_t sizeword = size > 0 && size <= kMaxWords ? int32_t(long2phys(uint64_t(size) * 4)) : 0;
  if (sizeword == 0 || qub_map(p, &va, &phys, sizeword, 1) < 0 || va == nullptr) {
    if (says(r)) std::fprintf(stderr, "\nCould not map buffer of size %d: Test aborted\n", size);
    return 1;
  }
  auto* w = static_cast<uint32_t*>(va);
  std::fill(w, w + size, 0xFFFFFFFFu);
  // The throughput test reports its own rates and time-outs; only a buffer
  // that cannot be mapped is an error of this test.
  auto run = [&](int blk) {
    int count = 0, jump = 0, gap = 0;
    double rate = 0, brate = 0;
    Unlocked free(p);
    qub_spec(p, va, int32_t(phys), size, blk, &count, &rate, &jump, &brate, &gap, r.verbose);
  };
  if (r.tp != 2) run(-block);
  if (r.tp != 1) run(block);
  if (p->verbose == 1) show_ends(w, size);
  qub_map(p, &va, &phys, sizeword, -1);
  return 0;
}

// Test 8: the PCIe transceiver's settings through the configuration port.
int test_drp(Run& r) {
  QUBSTRUCT* p = r.p;
  std::printf("Testing LUF6 PCIe settings ... \n");
  const int txpa = qub_getintflag(p, "TXPA");
  if (txpa > 0) {
    const int txpd = qub_getintflagdef(p, "TXPD", 0);
    wreg(p, hw::kRegIocByte, uint32_t(txpa) * 2 | hw::kCfgDrpAddr);
    wreg(p, hw::kRegIocByte, uint32_t(txpd) & 0xFF);
    wreg(p, hw::kRegIocByte, uint32_t(txpd) >> 8 & 0xFF);
  }
  for (int a = hw::kCfgDrpFirst; a <= hw::kCfgDrpLast; ++a) {
    wreg(p, hw::kRegIocByte, uint32_t(a) * 2 | hw::kCfgDrpAddr);
    const uint32_t lo = rreg(p, hw::kRegIocByte) & 0xFF;
    const uint32_t hi = rreg(p, hw::kRegIocByte) & 0xFF;
    std::printf("DRP a=%04x d=%04x\n", unsigned(a), unsigned(lo | hi << 8));
  }
  std::fflush(stdout);
  return 0;
}

// Test 17: PCIe NACK injection.
int test_nack(Run& r) {
  const int n = r.tpcnt < 0 ? 1 : r.tpcnt;
  std::printf("Inject PCIe NACK reg=0x%02x\n", unsigned(n));
  std::fflush(stdout);
  wreg(r.p, hw::kRegIocByte, hw::kCfgNackInject);
  wreg(r.p, hw::kRegIocByte, uint32_t(n) & 0xFF);
  wreg(r.p, hw::kRegIocByte, hw::kCfgNackDone);
  return 0;
}

// Test 209: the eight configuration items of block 7.
int test_items(Run& r) {
  static constexpr uint8_t kData[hw::kCfgItem7Count] = {0, 0, 0, 0, 0, 0x03, 0x12, 0};
  for (int i = 0; i < hw::kCfgItem7Count; ++i) {
    wreg(r.p, hw::kRegIocByte, hw::kCfgItem7 | uint32_t(i));
    wreg(r.p, hw::kRegIocByte, kData[i]);
  }
  return 0;
}

// Test 91: the driver attaches the card again.
int test_reattach(Run& r) {
  if (says(r)) std::printf("ReAttaching card ... \n");
  io_ctl(r.p, hw::kDrvReattach, 0, nullptr, 0);
  const int rev = qub_rcfg(r.p, hw::kRegRevision) & 0xFF;
  if (says(r)) std::printf("EPROM Revision %02x\n", unsigned(rev));
  std::fflush(stdout);
  return 0;
}

// Test 92: the 64-bit pins of a card on a 32-bit bus, looped back through
// OMB4.
int test_pins(Run& r) {
  QUBSTRUCT* p = r.p;
  if (p->type == 2 || p->type == 11 || p->type == 12) {
    if (says(r)) std::fprintf(stderr, "Not supported on series 2 cards \n");
    return 0;
  }
  if (p->buswidth == 8) {
    if (says(r)) std::fprintf(stderr, "Should be on a 32-bit bus for this \n");
    return 0;
  }
  int errs = 0;
  for (int i = 0; i < 1000; ++i) {
    uint32_t pat = (i & 1) ? 0x55555555u : 0xAAAAAAAAu;
    wreg(p, hw::kRegOmb4, pat);
    wreg(p, hw::kRegMcsr, hw::kMcsrPinLatch);
    if ((i & 15) == 0) {
      wreg(p, hw::kRegMcsr, hw::kMcsrPinClear);
      pat = 0;
    }
    wreg(p, hw::kRegOmb4, 819);
    wreg(p, hw::kRegMcsr, hw::kMcsrPinRestore);
    const uint32_t got = rreg(p, hw::kRegOmb4);
    if (got == pat) continue;
    ++errs;
    if (bit0(r)) std::fprintf(stderr, "Oops got %x not %x\n", got, pat);
  }
  return errs;
}

// Test 96: the time-code counter coders undo each other over 28 bits.
int test_counters(Run& r) {
  if (says(r)) std::printf("Performing timecode counter tests ... \n");
  constexpr uint32_t kLast = 0x0FFFFFFFu;
  auto sweep = [](uint32_t (*gen)(uint32_t), uint32_t (*fix)(uint32_t), const char* each, const char* total) {
    int bad = 0;
    for (uint32_t i = 0;; ++i) {
      const uint32_t j = gen(i), k = fix(j);
      if (k != i) {
        ++bad;
        std::printf(each, i, j, k);
      }
      if (i == kLast) break;
    }
    std::printf(total, bad, int(kLast) + 1);
    return bad;
  };
  sweep(qor::device::gencount1, qor::device::fixcount1, "Bad fixcount1 at i=%08x j=%08x k=%08x\n",
        "Single clutch %d bad of %d\n");
  const int bad = sweep(qor::device::gencount2, qor::device::fixcount2, "Bad fixcount2 at i=%08x j=%08x k=%08x\n",
                        "Double clutch %d bad of %d\n");
  std::fflush(stdout);
  return bad;
}

// The basic sequence of test 0: -1 when the reset fails, else the errors of
// tests 2-7 and, on a card that is not a series card, the checksum answer.
int test_all(Run& r) {
  banner(r, "Testing RESET     ... ");
  if (!reset_ok(r)) {
    errs_line(r, 1);
    return -1;
  }
  errs_line(r, 0);
  struct Step {
    const char* banner;
    int (*run)(Run&);
  };
  static constexpr Step kSteps[] = {{"Testing MBX/REG   ... ", test_regs}, {"Testing CARD mem  ... ", test_mem},
                                    {"Testing FIFO      ... ", test_fifo}, {"Testing IOC Reg   ... ", test_ioc},
                                    {"Testing CARD DMA  ... ", test_dma},  {nullptr, test_busdma}};
  for (const Step& s : kSteps) {
    if (s.run == test_dma && r.p->fgen != 0) continue;
    if (s.banner) banner(r, s.banner);
    const int n = s.run(r);
    r.errs += n;
    errs_line(r, n);
  }
  if (!series(r.p)) {
    banner(r, "Testing Checksum  ... ");
    const int sum = qub_acmd(r.p, hw::kCmdRead, hw::kTestChecksumWord, 0, 0);
    errs_line(r, sum);
    r.errs += sum;
  }
  return r.errs;
}

// One test by its number.
int dispatch(Run& r, int test) {
  switch (test) {
  case 0: return test_all(r);
  case 1: {
    banner(r, "Testing RESET     ... ");
    const int n = reset_ok(r) ? 0 : 1;
    errs_line(r, n);
    return n;
  }
  case 2: return r.errs = test_regs(r);
  case 3: return r.errs = test_mem(r);
  case 4: return r.errs = test_fifo(r);
  case 5: return r.errs = test_ioc(r);
  case 6: return r.p->fgen != 0 ? 0 : test_dma(r);
  case 7: return test_busdma(r);
  case 8: return test_drp(r);
  case 17: return test_nack(r);
  case 91: return test_reattach(r);
  case 92: return test_pins(r);
  case 93: wreg(r.p, hw::kRegMcsr, hw::kMcsrTestStop); return 0;
  case 96: return test_counters(r);
  case 209: return test_items(r);
  case 227:
    wreg(r.p, hw::kRegMcsr, hw::kMcsrTestWrite);
    rreg(r.p, hw::kRegMcsr);
    std::printf("MCSR Write = 0x%x\n", hw::kMcsrTestWrite);
    std::fflush(stdout);
    return 0;
  case 228:
    std::printf("MCSR Read = 0x%x\n", rreg(r.p, hw::kRegMcsr));
    std::fflush(stdout);
    return 0;
  case 30:
  case 97:
  case 98:
  case 100:
  case 210:
  case 211:
  case 212:
  case 213:
  case 214:
  case 215:
  case 216:
  case 217:
  case 218:
  case 219:
  case 221:
  case 222:
  case 223:
  case 224:
  case 226: {
    Unlocked free(r.p);
    int result = 0;
    network_test(r, test, &result);
    return result;
  }
  case 225: {
    Unlocked free(r.p);
    return selftest_network_flash(r.p, test, r.verbose);
  }
  default: break;
  }
  int result = 0;
  if (module_test(r, test, &result)) return result;
  return 0;
}

// The basic tests that write a banner print it, then their count.
int basic(Run& r, int test) {
  static constexpr const char* kBanner[] = {nullptr,
                                            nullptr,
                                            "Testing MBX/REG   ... ",
                                            "Testing CARD mem  ... ",
                                            "Testing FIFO      ... ",
                                            "Testing IOC Reg   ... ",
                                            "Testing CARD DMA  ... ",
                                            nullptr};
  const bool framed = test >= 2 && test <= 6 && !(test == 6 && r.p->fgen != 0);
  if (framed) banner(r, kBanner[test]);
  const int n = dispatch(r, test);
  if (framed || test == 7) errs_line(r, n);
  return n;
}

} // namespace
} // namespace qor::boot::selftest

extern "C" int qub_test(QUBSTRUCT* p, int test, int verbose) {
  using namespace qor::boot::selftest;
  if (!qor::device::good_magic(p)) return qub_badmagic(p);
  if (qor::datapath::hold_for_test(p, test) < 0) return -1;
  Run r;
  r.p = p;
  r.verbose = verbose;
  r.tp = qub_getintflagdef(p, "TP", series(p) ? 0 : 11);
  r.tpcnt = qub_getintflag(p, "TPCNT");
  const int result = basic(r, test);
  qub_lock(p, 4);
  return result;
}
