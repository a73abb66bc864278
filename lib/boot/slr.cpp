// The memory clock generator of card type 7: its register list programmed
// by the generator's own procedure (outputs off, list, input check, soft
// reset, PLL lock, calibration copied, outputs on), and a register dump.
#include <cstdint>
#include <cstdio>

#include "boot/boot.h"
#include "bus/i2c.h"
#include "hw/firmware_hw.h"
#include "qub.h"

namespace hw = qor::hw;

namespace {

int32_t reg(uint32_t device, int r) { return int32_t(device | uint32_t(r)); }

uint8_t read1(QUBSTRUCT* p, uint32_t device, int r) {
  uint8_t b = 0;
  ampc_read(p, reg(device, r), &b, 1);
  return b;
}

// A masked write with read-back that changes only the bits of mask (a mask
// with bit 0 set would otherwise write the whole byte).
void set(QUBSTRUCT* p, int r, int value, int mask) {
  mask &= 0xFF;
  if ((mask & 1) != 0 && mask != 0xFF) {
    value = (value & mask) | (read1(p, hw::kSlrDevice, r) & ~mask);
    mask = 0xFF;
  }
  ampc_writem(p, reg(hw::kSlrDevice, r), value, mask);
}

// The device signature (two bytes at register 2), checked by its low byte.
bool signature_ok(QUBSTRUCT* p, uint32_t device, uint8_t want) {
  uint8_t b[2] = {0, 0};
  ampc_read(p, reg(device, hw::kSlrId), b, 2);
  if (b[0] == want) return true;
  std::printf("Invalid Si5338 I2C signature=0x%04x expecting 0x??%02x\n", unsigned(b[0] | b[1] << 8), unsigned(want));
  return false;
}

// Polls the status register every millisecond until the bits are clear.
bool wait_clear(QUBSTRUCT* p, uint8_t bits) {
  for (int n = 0; n < hw::kSlrPolls; ++n) {
    if ((read1(p, hw::kSlrDevice, hw::kSlrStatus) & bits) == 0) return true;
    udelay(1000);
  }
  return false;
}

} // namespace

extern "C" {

int qub_loadslr(QUBSTRUCT* p, int /*port*/, uint32_t* words, int count) {
  if (count < 0 || (count > 0 && words == nullptr)) {
    std::printf("Err: clock register list of %d words\n", count);
    return -1;
  }
  if (!signature_ok(p, hw::kSlrDevice, hw::kSlrSignature)) return -1;
  set(p, hw::kSlrOutputs, hw::kSlrOutputsOff, hw::kSlrOutputsOff);
  set(p, hw::kSlrLolMask, 0x80, 0x80);
  for (int i = 0; i < count; ++i) {
    const uint32_t w = words[i];
    set(p, int(w >> 16 & 0xFF), int(w >> 8 & 0xFF), int(w & 0xFF));
  }
  if (!wait_clear(p, hw::kSlrNoInput)) {
    std::printf("No Si5338 input clock lock\n");
    return -1;
  }
  set(p, hw::kSlrFcalOvr, 0, 0x80);
  set(p, hw::kSlrSoftReset, 0x02, 0x02);
  udelay(hw::kSlrResetWaitUs);
  set(p, hw::kSlrLolMask, 0, 0x80);
  set(p, hw::kSlrLolMask, hw::kSlrLolRun, 0xFF);
  if (!wait_clear(p, hw::kSlrNoLock)) {
    std::printf("No Si5338 PLL lock\n");
    return -1;
  }
  // The PLL's calibration becomes the fixed one.
  set(p, hw::kSlrCal2, read1(p, hw::kSlrDevice, hw::kSlrFcal2), 0x03);
  set(p, hw::kSlrCal1, read1(p, hw::kSlrDevice, hw::kSlrFcal1), 0xFF);
  set(p, hw::kSlrCal0, read1(p, hw::kSlrDevice, hw::kSlrFcal0), 0xFF);
  set(p, hw::kSlrCal2, hw::kSlrCal2High, 0xFC);
  set(p, hw::kSlrFcalOvr, 0x80, 0x80);
  set(p, hw::kSlrMsReset, 0x04, 0x04);
  udelay(1000);
  set(p, hw::kSlrMsReset, 0, 0x04);
  set(p, hw::kSlrOutputs, 0, hw::kSlrAllOutputs);
  udelay(1000);
  return count;
}

int qub_dumpslr(QUBSTRUCT* p) {
  const bool own = p->type == hw::kSlrType;
  const uint32_t device = own ? hw::kSlrDevice : hw::kSlrDeviceOther;
  const uint8_t zero = 0;
  ampc_write(p, reg(device, hw::kSlrPage), &zero, 1);
  if (!signature_ok(p, device, own ? hw::kSlrSignature : hw::kSlrSignatureOther)) return -1;
  for (int page = 0; page < hw::kSlrPages; ++page) {
    const uint8_t pg = uint8_t(page);
    ampc_write(p, reg(device, hw::kSlrPage), &pg, 1);
    for (int r = 0; r < 256; ++r)
      std::printf("Page=%x Reg=%x Value=%x\n", unsigned(page), unsigned(r), unsigned(read1(p, device, r)));
  }
  return 0;
}

} // extern "C"
