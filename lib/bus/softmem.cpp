// Soft-processor memory through its windows: the I/O controller's byte port
// for the main FPGA's windows on older cards, node commands through a JTAG
// window, and the soft-memory card commands of the newer FPGA families.
#include "bus/softmem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bus/ioc.h"
#include "device/handle.h"
#include "hw/bridge.h"
#include "hw/commands.h"
#include "hw/firmware_hw.h"

namespace hw = qor::hw;

namespace qor::bus {
namespace {

uint32_t acmd(QUBSTRUCT* p, int fn, uint32_t a, uint32_t d, uint32_t l) {
  return uint32_t(qub_acmd(p, fn, int32_t(a), int32_t(d), int32_t(l)));
}

// One bridge register (driver functions 1 and 2).
void wreg(QUBSTRUCT* p, int off, uint32_t v) {
  int32_t w = int32_t(v);
  qub_write(p, off, &w);
}
uint32_t rreg(QUBSTRUCT* p, int off) {
  int32_t w = 0;
  qub_read(p, off, &w);
  return uint32_t(w);
}

} // namespace

// kJvmWindow2 wins when both flags are set. It sends ports up to 2 to port 0, so port 2 is then
// told apart by its code alone. kJvmWindow1 turns ports 1 and 2 into 11 and 12. With neither flag,
// the port is kept and the code is 0.
Window window_of(int port, uint32_t flags) {
  Window w{0, port};
  if (flags & hw::kJvmWindow2) {
    w.code = port == 2 ? hw::kSoftWindowMain2 : hw::kSoftWindowMain;
    if (port <= 2) w.port = 0;
  } else if (flags & hw::kJvmWindow1) {
    w.code = hw::kSoftWindowPm;
    if (port == 1 || port == 2) w.port = port + 10;
  }
  return w;
}

} // namespace qor::bus

using namespace qor::bus;

extern "C" {

// Moves the data in steps of up to four bytes, setting the address anew for each step, and picks
// one of three access routes by the port that window_of returns. Reads return the last step's
// value; writes return 0 on completion. A count of 0 does nothing.
int32_t jvm_rwmem(QUBSTRUCT* p, int port, int32_t address, void* words, int count, int flags) {
  if (!qor::device::good_magic(p)) return qub_badmagic(p);
  const Window w = window_of(port, uint32_t(flags));
  auto* bytes = static_cast<uint8_t*>(words);
  const bool write = count > 0;
  const int total = write ? count : -count;
  if (write && bytes == nullptr) {
    std::printf("Err: jvm_rwmem write of %d bytes without data\n", count);
    return -1;
  }
  uint32_t last = 0;
  for (int at = 0; at < total; at += 4) {
    // The last step takes what is left: 10 bytes go as 4, 4 and 2.
    const int n = std::min(4, total - at);
    const uint32_t a = uint32_t(address + at);
    // Clearing v first leaves the upper bytes zero when a write step is shorter than four bytes.
    uint32_t v = 0;
    if (write) std::memcpy(&v, bytes + at, size_t(n));
    if (w.port == 0) {
      // The address has to be set before the byte port is used, since the bytes themselves carry
      // no address.
      wrioc(p, int32_t(w.code | 4), int32_t(a), 2);
      wrioc(p, int32_t(w.code), 0, 0);
      if (write) {
        for (int i = 0; i < n; ++i) wreg(p, hw::kRegIocByte, (v >> (8 * i)) & 0xFF);
      } else {
        // The first byte read becomes the lowest: 0x11 then 0x22 gives 0x2211.
        for (int i = 0; i < n; ++i) v |= (rreg(p, hw::kRegIocByte) & 0xFF) << (8 * i);
      }
    } else if (w.port == 9) {
      const uint32_t sel = getJTAGsel(p, 9);
      acmd(p, hw::kCmdNodeWrite, w.code | sel | 0x104, a, 2);
      if (write) acmd(p, hw::kCmdNodeWrite, w.code | 0x100 | sel, v, uint32_t(n));
      else v = acmd(p, hw::kCmdNodeRead, w.code | 0x100 | sel, 0, uint32_t(n));
    } else {
      uint32_t sel = getJTAGsel(p, w.port) | w.code;
      if (w.port >= 1 && w.port <= 3) sel |= 0x100;
      // Older families need an address write followed by a data access. From 8 on, a single
      // command carries the address and the data, with the byte count merged into the selector.
      if (p->fgen < 8) {
        acmd(p, hw::kCmdNodeWrite, sel | 4, a, 2);
        if (write) acmd(p, hw::kCmdNodeWrite, sel, v, uint32_t(n));
        else v = acmd(p, hw::kCmdNodeRead, sel, 0, uint32_t(n));
      } else {
        if (write) acmd(p, hw::kCmdSoftWrite, a, v, sel | uint32_t(n));
        else v = acmd(p, hw::kCmdSoftRead, a, 0, sel | uint32_t(n));
      }
    }
    if (!write) {
      // Clears bytes beyond the step, so n = 2 keeps 0xFFFF. Four bytes are excluded because a
      // shift by 32 is undefined.
      if (n < 4) v &= (1u << (8 * n)) - 1u;
      if (bytes) std::memcpy(bytes + at, &v, size_t(n));
      last = v;
    }
  }
  return int32_t(last);
}

int32_t jvm_rmem(QUBSTRUCT* p, int port, int32_t address, int flags) {
  // No buffer is needed, because a single four-byte step comes back as the return value.
  return jvm_rwmem(p, port, address, nullptr, -4, flags);
}

int jvm_wmem(QUBSTRUCT* p, int port, int32_t address, int32_t value, int flags) {
  return jvm_rwmem(p, port, address, &value, 4, flags);
}

int jvm_wmemb(QUBSTRUCT* p, int port, int32_t address, int32_t value, int flags) {
  // Just the low byte is written: 0x1234 stores 0x34.
  uint8_t b = uint8_t(value);
  return jvm_rwmem(p, port, address, &b, 1, flags);
}

} // extern "C"
