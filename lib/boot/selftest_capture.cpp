// The raw capture self-test of the newest cards: with the I/O controller's
// capture switched on, one bus-master transfer of the card's bridge fills a
// mapped host buffer (programmed as the bus throughput test programs it),
// and the buffer is written to a capture file in the current directory.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "boot/boot.h"
#include "boot/selftest.h"
#include "device/cardport.h"
#include "hw/bridge.h"
#include "hw/bustest_hw.h"
#include "hw/commands.h"
#include "hw/selftest_hw.h"
#include "qub.h"

namespace hw = qor::hw;

namespace qor::boot::selftest {
namespace {

// The largest buffer the test maps: 1 GiB of words.
constexpr int kMaxWords = 0x10000000;

const char* cfg(const QUBSTRUCT* p) { return p->config ? p->config : ""; }

// One transfer of `words` buffer words (all but the reserve move) between
// the card and the buffer at bus address phys; block < 0 host to card. The
// errors: 1 when the bus master did not finish.
int transfer(QUBSTRUCT* p, uint64_t phys, int words, int block) {
  const bool output = block < 0;
  const int dir = output ? 1 : -1;
  const uint32_t keep = rreg(p, hw::kRegMcsr) & hw::kBusTestKeepMask;
  uint32_t mode = keep + (output ? hw::kCaptureOutCmd : hw::kCaptureInCmd);
  if (p->type <= 4) mode |= hw::kBusTestOldCardCmd;
  const int specdir = findintflagdef("SPECDIR", cfg(p), 0);
  if (specdir != 0 && specdir != dir) return 0;

  const bool newer = p->type >= 6 && p->type <= 9;
  {
    qor::device::CardLock lock(p);
    wreg(p, hw::kRegMcsr, keep);
    wreg(p, hw::kRegDmaAddr, uint32_t(phys));
    wreg(p, hw::kRegDmaHigh, uint32_t(phys >> 32));
    if (newer) {
      const int pplm = findintflagdef("PPLM", cfg(p), -1);
      if (pplm >= 0 && pplm <= 3) mode |= uint32_t(pplm) << hw::kBusTestPplmShift;
    }
    if (phys >= (uint64_t(1) << 32)) mode |= hw::kBusTestHighAddrCmd;
    const uint32_t moved = uint32_t(words - hw::kBusTestReserve);
    uint32_t count = moved * 4;
    if (!newer && p->buswidth == 8) {
      mode |= hw::kBusTestNarrowCmd;
      count = moved * 2;
    }
    wreg(p, hw::kRegDmaCount, count);
    wreg(p, hw::kRegMcsr, mode);
  }

  const bool swamp = findintflagdef("SWAMP", cfg(p), 0) > 0;
  const int polls = swamp ? hw::kBusTestSwampPolls : hw::kBusTestPolls;
  const int step = swamp ? hw::kBusTestSwampStepUs : hw::kBusTestStepUs;
  bool done = false;
  for (int i = 0; i < polls && !done; ++i) {
    done = !(rreg(p, hw::kRegMcsr) & hw::kMcsrBusMaster);
    if (!done) udelay(step);
  }
  if (!done) done = !(rreg(p, hw::kRegMcsr) & hw::kMcsrBusMaster);
  wreg(p, hw::kRegMcsr, keep);
  if (keep == 0) qub_log(p, 0);
  if (!done) {
    std::printf("Err: capture transfer did not finish: MCSR bit 4 still set\n");
    return 1;
  }
  return 0;
}

} // namespace
} // namespace qor::boot::selftest

extern "C" int selftest_network_flash(QUBSTRUCT* p, int test, int verbose) {
  using namespace qor::boot::selftest;
  (void)test;
  const bool says = verbose == 1;
  if (says) std::fprintf(stderr, "Testing PCI bus DMA lanes=%d ... \n", int(p->buswidth));
  const int size = qub_getintflagdef(p, "SIZE", 0x100000);
  const int block = qub_getintflagdef(p, "BLOCK", series(p) ? 0x10000 : 4096);
  // The transfer moves all but the reserve: a buffer of no more words would
  // wrap the bus master's count.
  if (size <= hw::kBusTestReserve || size > kMaxWords) {
    std::printf("Err: capture SIZE=%d refused (from %d to %d words)\n", size, hw::kBusTestReserve + 1, kMaxWords);
    std::fflush(stdout);
    return -1;
  }
  std::FILE* f = std::fopen(hw::kCaptureFile, "wb");
  if (f == nullptr) {
    std::printf("ERROR opening file...\n");
    std::fflush(stdout);
    return -1;
  }
  std::printf("TQZ: ndata = %d, nbytes = %d\n", size, size * 4);
  std::printf("Setting QUB9 Capabilities Reg\n");
  std::fflush(stdout);
  void* va = nullptr;
  uint32_t phys = 0;
  const int32_t sizeword = int32_t(long2phys(uint64_t(size) * 4));
  if (qub_map(p, &va, &phys, sizeword, 1) < 0 || va == nullptr) {
    if (says) std::fprintf(stderr, "\nCould not map buffer of size %d: Test aborted\n", size);
    std::fclose(f);
    return 1;
  }
  auto* w = static_cast<uint32_t*>(va);
  qub_acmd(p, hw::kCmdIocWrite, hw::kIocCapture, 1, 0);
  std::fill(w, w + size, 0xFFFFFFFFu);
  int errs = transfer(p, phys2long(phys), size, block);
  qub_acmd(p, hw::kCmdIocWrite, hw::kIocCapture, 0, 0);
  if (p->verbose == 1) show_ends(w, size);
  std::printf("Writing to file\n");
  const bool written = std::fwrite(w, sizeof *w, size_t(size), f) == size_t(size);
  if (std::fclose(f) != 0 || !written) {
    std::printf("Err: writing %s\n", hw::kCaptureFile);
    ++errs;
  }
  std::fflush(stdout);
  qub_map(p, &va, &phys, sizeword, -1);
  return errs;
}
