// The dynamic reconfiguration port (DRP) of an FPGA's transceivers, reached
// through JTAG shifts of card command 20, and the transceiver monitor dump.
#include <cstdint>
#include <cstdio>

#include "bus/drp.h"
#include "hw/commands.h"
#include "hw/iocport.h"

namespace hw = qor::hw;

namespace {

uint32_t shift(QUBSTRUCT* p, uint32_t addr, uint32_t data, uint32_t len) {
  return uint32_t(qub_acmd(p, hw::kCmdJtag, int32_t(addr), int32_t(data), int32_t(len)));
}

// A shift frame: the high byte of v with code hi in the upper half, the low
// byte with code lo in the lower half.
uint32_t frame(uint32_t v, uint32_t hi, uint32_t lo) {
  // With v = 0x1234 the high byte lands in bits 20-27 and the low byte in bits 4-11, giving
  // 0x01200340 before the codes are merged in at bits 16 and 0.
  return ((v << 12) & 0x0FF00000u) | hi << 16 | (v & 0xFFu) << 4 | lo;
}

} // namespace

extern "C" {

// Goes through idle, instruction and address in that order. qub_drpw and qub_drpr send no address
// of their own, so this must come before them.
int qub_drpa(QUBSTRUCT* p, uint32_t sel, int address) {
  shift(p, hw::kDrpIdleAddr, 0, sel | hw::kDrpIdle);
  // The shift is done in 64 bits so that a count of 32 or more stays defined; the low 32 bits are
  // then sent.
  shift(p, hw::kDrpInstrAddr, uint32_t(uint64_t(hw::kDrpUser) << getJTAGcbs(sel)), sel | hw::kDrpShift);
  shift(p, 0, frame(uint32_t(address), hw::kDrpAddrHigh, hw::kDrpAddrLow), sel | hw::kDrpShift);
  return 0;
}

int qub_drpw(QUBSTRUCT* p, uint32_t sel, int value) {
  shift(p, 0, frame(uint32_t(value), hw::kDrpWrite, hw::kDrpWrite), sel | hw::kDrpShift);
  return 0;
}

int qub_drpr(QUBSTRUCT* p, uint32_t sel) {
  // The latch request must come before the read-out frame, whose reply carries the data.
  shift(p, 0, hw::kDrpLatch, sel | hw::kDrpReadReq);
  const uint32_t r = shift(p, 0, frame(0, hw::kDrpRead, hw::kDrpRead), sel | hw::kDrpReadOut);
  // The two data bytes come back apart, in bits 24-31 and 8-15, and are joined here: a reply of
  // 0x12003400 gives 0x1234.
  return int(((r >> 16) & 0xFF00u) | ((r >> 8) & 0xFFu));
}

int qub_drprx(QUBSTRUCT* p, uint32_t sel, int hi, int lo) {
  if (lo < 0 || hi < lo || hi > 31) return 0;
  // Built in 64 bits so that a full 32-bit field does not overflow the shift. For hi 6 and lo 2
  // this is (2 << 4) - 1 = 31, a five-bit mask.
  const uint32_t mask = uint32_t((uint64_t(2) << (hi - lo)) - 1);
  return int((uint32_t(qub_drpr(p, sel)) >> lo) & mask);
}

int qub_drpc(QUBSTRUCT* p, uint32_t sel) {
  shift(p, hw::kDrpIdleAddr, 0, sel | hw::kDrpIdle);
  return 0;
}

int qub_drprb(QUBSTRUCT* p, uint32_t sel) { return int(shift(p, 0, hw::kDrpLatchByte, sel | hw::kDrpReadOut) >> 24); }

int qub_drpar(QUBSTRUCT* p, uint32_t sel, int address, int mode) {
  qub_drpa(p, sel, address);
  return mode == 1 ? qub_drprb(p, sel) : qub_drpr(p, sel);
}

int dump_mgt(QUBSTRUCT* p, int dmac) {
  // The last digit picks the port: 12 gives port 12, 3 gives port 13 and 10 gives port 0. The sign
  // is dropped because the remainder of a negative number is negative in C++.
  int pp = dmac % 10;
  if (pp < 0) pp = -pp;
  const int port = pp != 0 ? pp + 10 : 0;
  const uint32_t s = getJTAGsel(p, port);
  if (p->fgen == 0) {
    std::printf("MGT dump only supported on K7/K8 devices\n");
    return 0;
  }
  const int b = dmac > 9 ? 0xA000 : dmac <= 0 ? 0x2000 : 0xE000;
  std::printf("MGT dump port=%d dmac=%d addr=%08x sel=%08x\n", port, dmac, unsigned(b), s);
  auto put = [&](int a, int v) {
    qub_drpa(p, s, b | a);
    qub_drpw(p, s, v);
  };
  qub_drpa(p, s, b | 0x74);
  put(0x74, 0x100);
  put(0x124, 0);
  put(0x64, 32);
  auto row = [&](const char* title, int hi, int lo) {
    std::printf("%s", title);
    for (int k = 0; k < 8; ++k) {
      // The index goes into bits 10-12, which are clear in all three bases, so OR works as
      // addition: base 0xA000 with k = 3 gives 0xAC00.
      qub_drpa(p, s, b | (k << 10));
      std::printf(" %04x", unsigned(qub_drprx(p, s, hi, lo)));
    }
  };
  struct Row {
    int addr, value;
    const char* title;
    int hi, lo;
  };
  static const Row kLpm[] = {{0x64, 32, "LPM HF Gains  ", 6, 2},
                             {0x64, 40, "LPM LF Gains  ", 6, 2},
                             {0x64, 48, "LPM Wander    ", 6, 0},
                             {0x64, 56, "LPM AGC Gains ", 4, 0}};
  for (const Row& r : kLpm) {
    std::printf("\n");
    put(r.addr, r.value);
    row(r.title, r.hi, r.lo);
  }
  static const Row kDfe[] = {{0xA8, 32, "DFE Wander    ", 6, 0}, {0xA8, 33, "DFE LF Gains  ", 6, 2},
                             {0xA8, 34, "DFE VP Peaks  ", 6, 0}, {0xA8, 36, "DFE AGC Gains ", 4, 0},
                             {0xA8, 35, "DFE Tap 1     ", 6, 0}, {0xA8, 37, "DFE Tap 2     ", 5, 0}};
  bool first = true;
  for (const Row& r : kDfe) {
    std::printf("\n");
    // Register 0x124 was set to 0 for the LPM rows and is switched once, ahead of the first DFE
    // selection.
    if (first) put(0x124, 512);
    first = false;
    put(r.addr, r.value);
    row(r.title, r.hi, r.lo);
  }
  for (int i = 3; i <= 11; ++i) {
    std::printf("\n");
    // Continues the selector values of the table above: tap 3 uses 38, following 37 for tap 2, and
    // tap 11 uses 46. The hexadecimal title keeps taps 10 and 11 one character wide.
    put(0xA8, 35 + i);
    char title[24];
    std::snprintf(title, sizeof title, "DFE Tap %x     ", unsigned(i));
    row(title, 4, 0);
  }
  std::printf("\n");
  // Undoes the 0x100 written at the start, then the port is returned to idle.
  put(0x74, 0);
  qub_drpc(p, s);
  return 0;
}

} // extern "C"
