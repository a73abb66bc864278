// Soft processors: their memory, their code loader, and the NVMe controller
// one of them runs on a processor module.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "boot/boot.h"
#include "boot/bridge_io.h"
#include "boot/softproc.h"
#include "bus/ioc.h"
#include "device/cardport.h"
#include "device/handle.h"
#include "hw/bridge.h"
#include "hw/commands.h"
#include "hw/firmware_hw.h"
#include "qub.h"

namespace hw = qor::hw;

namespace qor::boot {
namespace {

// Loads code words into a soft processor and checks that it came up. The port and the window word
// first settle which register path is used: wrioc and rreg for the main processor, node commands
// through qub_acmd for the others. Both paths then keep one order: prepare through register 8,
// probe the data memory, read the capacity word, set the code address, send the code, start, and
// compare heartbeat with fault word. A failed probe or link transfer returns before the start
// sequence.
uint32_t acmd(QUBSTRUCT* p, int fn, uint32_t a, uint32_t d, uint32_t l) {
  return uint32_t(qub_acmd(p, fn, int32_t(a), int32_t(d), int32_t(l)));
}

} // namespace

} // namespace qor::boot

using namespace qor::boot;

extern "C" {

// count is in 16-bit code words, not bytes. Success returns count as passed in, even when the load
// was cut at the capacity; a refused argument or a failed step returns -1.
int qub_loadjvm(QUBSTRUCT* p, int port, void* code, int count, uint32_t window) {
  if (!qor::device::good_magic(p)) return qub_badmagic(p);
  if (port == 3) {
    // The second load runs even if the first failed, and the results are added: 1000 words on both
    // ports give 2000, one failure gives 999, two give -2.
    const int a = qub_loadjvm(p, 1, code, count, window);
    const int b = qub_loadjvm(p, 2, code, count, window);
    return a + b;
  }
  if (count < 0 || (count > 0 && code == nullptr)) {
    std::printf("Err: JVM load of %d code words without code\n", count);
    return -1;
  }
  const auto* cw = static_cast<const uint16_t*>(code);
  const Window w = window_of(port, window);
  const bool main = w.port == 0 ||
                    ((w.code == hw::kSoftWindowPm || w.code == hw::kSoftWindowMain || w.code == hw::kSoftWindowMain2) &&
                     port >= 0 && port <= 2);
  const int jport = main ? 0 : w.port;
  // The memory functions choose the window from the port and the window
  // word: with window 0x10000000 the caller's port keeps port 2 on its own
  // window (0x680); the others reach theirs through the path's port.
  const int mport = (window & hw::kJvmWindow2) ? port : jport;
  int capacity = (port == 1 || port == 2) ? 2048 : 4096;
  qor::device::CardLock lock(p);
  uint32_t sel = 0;
  uint32_t capword = 0;
  auto ioc = [&](uint32_t reg, uint32_t v) { wrioc(p, int32_t(w.code | reg), int32_t(v), 1); };
  if (main) {
    if (port == 0 && w.code == 0) {
      for (uint32_t v : {13u, 1u, 0u}) wreg(p, hw::kRegMcsr, v);
    } else {
      ioc(8, 2);
      ioc(8, 0);
    }
    // Both words are written before either is read back, so a second write that disturbed the
    // first address would show up as well.
    jvm_wmem(p, mport, hw::kDsocmProbe, int32_t(hw::kDsocmA), int(window));
    jvm_wmem(p, mport, hw::kDsocmProbe + 4, int32_t(hw::kDsocmB), int(window));
    const uint32_t j = uint32_t(jvm_rmem(p, mport, hw::kDsocmProbe, int(window)));
    const uint32_t k = uint32_t(jvm_rmem(p, mport, hw::kDsocmProbe + 4, int(window)));
    if (j != hw::kDsocmA || k != hw::kDsocmB) {
      std::printf("Error reading back DSOCM j=%08x k=%08x from port=%d\n", j, hw::kDsocmB, port);
      return -1;
    }
    wrioc(p, int32_t(w.code | 0x20), 0, 0);
    // The four reads arrive low byte first: 0x10, 0, 0x10, 0 become 0x00100010.
    for (int i = 0; i < 4; ++i) capword |= (rreg(p, hw::kRegIocByte) & 0xFF) << (8 * i);
    if (capword == 0) capword = 1;
  } else {
    sel = getJTAGsel(p, jport) | w.code;
    if (jport >= 1 && jport <= 3) sel |= 0x100;
    if (jport > 3 && jport != 9) {
      // A processor module's processor: held by the same pair of words as
      // a PowerPC module's.
      acmd(p, hw::kCmdNodeRead, sel | hw::kPpcHoldB, 0, 1);
      acmd(p, hw::kCmdNodeRead, sel | hw::kPpcRelease, 0, 1);
    }
    acmd(p, hw::kCmdNodeWrite, sel | 8, 2, 1);
    jvm_wmem(p, mport, hw::kDsocmProbe, int32_t(hw::kDsocmA), int(window));
    jvm_wmem(p, mport, hw::kDsocmProbe + 4, int32_t(hw::kDsocmB), int(window));
    const uint32_t j = uint32_t(jvm_rmem(p, mport, hw::kDsocmProbe, int(window)));
    const uint32_t k = uint32_t(jvm_rmem(p, mport, hw::kDsocmProbe + 4, int(window)));
    if (j != hw::kDsocmA || k != hw::kDsocmB) {
      std::printf("Error reading back DSOCM j=%08x from port=%d\n", j != hw::kDsocmA ? j : k, port);
      return -1;
    }
    jvm_wmem(p, mport, hw::kDsocmProbe + 4, int32_t(hw::kDsocmMark), int(window));
    capword = acmd(p, hw::kCmdNodeRead, sel | 0x20, 0, 4);
    acmd(p, hw::kCmdNodeWrite, sel | 8, 0, 1);
  }
  const uint32_t lo = capword & 0xFFFF, hi = capword >> 16, low = capword & 0xFF;
  // The capacity word counts only if its halves agree and its low byte is 2 to 64: 0x00100010
  // gives 16 * 1024 = 16384 code words. Otherwise the main processor gets 8192 and the others keep
  // the 2048 or 4096 set above.
  if (lo == hi && low >= 2 && low <= 64) capacity = int(low) * 1024;
  else if (main) capacity = 8192;
  // Code from address 0x2010 on.
  if (main) {
    wrioc(p, int32_t(w.code | 4), int32_t(hw::kCodeStart), 2);
  } else {
    acmd(p, hw::kCmdNodeWrite, sel | 4, hw::kCodeStart, 2);
  }

  int counted = 0, sent = 0;
  bool truncated = false;
  if (qub_usblink_isopen() && port != 9) {
    for (int at = 0; at < count; at += 256) {
      const int n = std::min(256, count - at);
      std::vector<int32_t> chunk(size_t((n + 1) / 2), 0);
      // Two code words share one 32-bit word, so an odd last chunk ends in a zero half: 601 words
      // go as 256, 256 and 89, the last in 45 words.
      std::memcpy(chunk.data(), cw + at, size_t(n) * 2);
      if (extjtag(p, 5, 0, (n + 1) / 2, 0, chunk.data()) < 0) return -1;
      sent += n;
    }
  } else {
    for (int i = 0; i < count; ++i) {
      const uint16_t c = cw[i];
      // Words with bit 0x200 set are sent without using up capacity. The test comes before the
      // write, so exactly capacity counted words go out before the load stops.
      if (!(c & 0x200) && ++counted > capacity) {
        std::printf("Load JVM port=%d ncode=%d > max=%d. Truncating.\n", port, count, capacity);
        if (main) std::printf("Truncated JVM load. Must flash FPGA to current version.\n");
        truncated = true;
        break;
      }
      // Bits 8 and 9 select the register and the low byte is the data: 0x2A5 writes 0xA5 to
      // register 0x200, or to 0x210 on the main processor.
      const uint32_t hi2 = uint32_t(c) & 0x300;
      if (main) wrioc(p, int32_t(w.code | hi2 | 0x10), c & 0xFF, 1);
      else acmd(p, hw::kCmdNodeWrite, sel | hi2, c & 0xFF, 1);
      ++sent;
    }
  }
  (void)truncated;
  if (main) {
    for (uint32_t v : {2u, 3u, 1u}) ioc(8, v);
    wrioc(p, int32_t(w.code | 4), 0, 2);
  } else {
    acmd(p, hw::kCmdNodeWrite, sel | 8, 3, 1);
    acmd(p, hw::kCmdNodeWrite, sel | 8, 1, 1);
  }
  const bool talk = (p->verbose & QUBV_PROGRESS) != 0;
  if (talk) std::fprintf(stderr, "Load JVM port=%d ncode=%d", port, count);
  uint32_t hbt[4];
  for (int i = 0; i < 4; ++i) {
    hbt[i] = uint32_t(jvm_rmem(p, mport, int32_t(hw::kSoftHeartbeat), int(window)));
    if (talk) std::fprintf(stderr, " HBT%d=%08x", i, hbt[i]);
  }
  const uint32_t fat = uint32_t(jvm_rmem(p, mport, int32_t(hw::kSoftFault), int(window)));
  if (talk) std::fprintf(stderr, " FAT=%08x\n", fat);
  // The third heartbeat reading is the one tested; if it equals the fault word, the load counts as
  // failed although the code was sent.
  if (hbt[2] == fat) return -1;
  return count;
}

} // extern "C"
