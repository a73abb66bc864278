// I2C devices: a bit-banged master on the IOC byte port (buses 0-7) or on a
// module's JTAG window (higher buses), and the card controller's own master
// (AMPC, card command 22); masked byte writes checked by read-back.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "bus/i2c.h"
#include "bus/ioc.h"
#include "bus/pmbus.h"
#include "hw/bridge.h"
#include "hw/commands.h"
#include "hw/iocport.h"

namespace hw = qor::hw;

namespace {

// Pin values of the bus sequences (kPinScl | kPinSda | kPinSclOe | kPinSdaOe).
constexpr uint32_t kSclLowSdaLow = 12, kSclHighSdaLow = 13, kSclLowSdaHigh = 14, kBothHigh = 15, kReleaseLow = 4,
                   kReleaseHigh = 5;

// Drives both bus lines with one write per step, followed by a fixed delay. The top address byte
// is the bus number, and the size of the whole address decides between byte port and module
// window, so the sequences above pins() and sda() are the same for both.
class Bus {
public:
  Bus(QUBSTRUCT* p, uint32_t u) : p_(p), bus_(int(u >> 24)), module_(u >= hw::kI2cModuleBus) {}

  // Selects the multiplexer register of the byte port for buses 0-7.
  void select() {
    if (module_) return;
    qor::bus::port_write(p_, hw::kIocSelect | hw::kIocTpMpc);
    udelay(hw::kI2cPinDelayUs);
  }
  void pins(uint32_t v) {
    // On a module the bus number splits into two nibbles: 0x13 passes 1 as the port argument and
    // 0x300 as the window address.
    if (module_) qor::bus::jpmemwr(p_, bus_ >> 4, int32_t(uint32_t(bus_ & 0xF) << 8), int32_t(v), 1);
    else qor::bus::port_write(p_, v | uint32_t(bus_) << hw::kPinBusShift);
    udelay(hw::kI2cPinDelayUs);
  }
  int sda() {
    uint32_t r;
    // Each path shifts its word so that the data line ends up at kPinSdaRead, which lets the final
    // extraction be shared.
    if (module_)
      r = uint32_t(qub_jpmemrd(p_, bus_ >> 4, int32_t(uint32_t(bus_ & 0xF) << 8), 1)) >> hw::kModulePinReadShift;
    else r = qor::bus::port_read(p_) >> (bus_ & 31);
    return int(r >> hw::kPinSdaRead) & 1;
  }
  void start() {
    // Data falls while the clock is high, which I2C devices take as a start; stop() is the mirror
    // image, with data rising under a high clock.
    pins(kBothHigh);
    pins(kSclHighSdaLow);
  }
  void stop() {
    pins(kSclHighSdaLow);
    pins(kBothHigh);
  }
  void out(uint8_t b) {
    pins(kSclLowSdaLow);
    // Bits go out highest first. Data is set up with the clock low and held through the high
    // phase, because a change under a high clock would read as a start or stop.
    for (int i = 7; i >= 0; --i) {
      const bool one = (b >> i) & 1;
      pins(one ? kSclLowSdaHigh : kSclLowSdaLow);
      pins(one ? kBothHigh : kSclHighSdaLow);
      pins(one ? kSclLowSdaHigh : kSclLowSdaLow);
    }
    // Acknowledge clock (the acknowledge is not read).
    pins(kReleaseLow);
    pins(kReleaseHigh);
    pins(kSclLowSdaLow);
  }
  uint8_t in(bool last) {
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
      pins(kReleaseLow);
      pins(kReleaseHigh);
      // Sampled while the clock is high and the data line is released, so that the device can
      // drive it.
      v = v << 1 | uint32_t(sda());
    }
    pins(kReleaseLow);
    // The last byte is answered with data high (no acknowledge), which tells the device to let go
    // of the line so that the stop can be formed. Other bytes are acknowledged with data low.
    if (last) {
      pins(kSclLowSdaHigh);
      pins(kBothHigh);
      pins(kSclLowSdaHigh);
    } else {
      pins(kSclLowSdaLow);
      pins(kSclHighSdaLow);
      pins(kSclLowSdaLow);
    }
    pins(kSclLowSdaLow);
    return uint8_t(v);
  }

private:
  QUBSTRUCT* p_;
  int bus_;
  bool module_;
};

// Bit 0 is cleared because I2C keeps the read/write direction there. Address 0x03A10010 gives
// device byte 0xA0, and its low byte 0x10 is the register.
uint8_t device_byte(uint32_t u) { return uint8_t((u >> 16) & 0xFE); }

using ByteRead = int (*)(QUBSTRUCT*, int32_t, void*, int);
using ByteWrite = int (*)(QUBSTRUCT*, int32_t, const void*, int);

// A masked byte write checked by read-back, up to three tries.
int writem(QUBSTRUCT* p, int32_t u, int d, int m, ByteRead rd, ByteWrite wr) {
  // An empty mask causes no bus traffic and hands the data back unchanged.
  if ((m & 0xFF) == 0) return d;
  uint8_t w = uint8_t(d);
  for (int left = hw::kI2cWritemTries; left-- > 0;) {
    uint8_t old = 0, rb = 0;
    if (m & 1) {
      w = uint8_t(d);
    } else {
      rd(p, u, &old, 1);
      // Bits outside the mask come from a fresh read on each try: d = 0x5A, m = 0xF0 and old =
      // 0x33 give 0x53.
      w = uint8_t((d & m) | (old & ~m));
    }
    wr(p, u, &w, 1);
    rd(p, u, &rb, 1);
    if (rb == w) break;
    std::printf("writem a=%08x r=%02hhx d=%02hhx m=%02hhx w=%02hhx rb=%02hhx diff=%02hhx try=%d\n", unsigned(u), old,
                uint8_t(d), uint8_t(m), w, rb, uint8_t(w ^ rb), left);
  }
  // This is the byte last written, not the one read back; a mismatch shows only in the printed
  // line.
  return w;
}

// Selects the bus and sends the device and register bytes of an address.
void address_phase(Bus& bus, uint32_t u) {
  bus.select();
  bus.start();
  bus.out(device_byte(u));
  bus.out(uint8_t(u));
}

} // namespace

extern "C" {

int mpc_write(QUBSTRUCT* p, int32_t address, const void* data, int count) {
  const uint32_t u = uint32_t(address);
  const auto* b = static_cast<const uint8_t*>(data);
  // A null buffer turns the call into an address phase followed by a stop.
  if (b == nullptr) count = 0;
  Bus bus(p, u);
  address_phase(bus, u);
  for (int i = 0; i < count; ++i) bus.out(b[i]);
  bus.stop();
  return 0;
}

int mpc_read(QUBSTRUCT* p, int32_t address, void* buffer, int count) {
  const uint32_t u = uint32_t(address);
  auto* b = static_cast<uint8_t*>(buffer);
  if (b == nullptr) count = 0;
  Bus bus(p, u);
  address_phase(bus, u);
  // The register byte is sent in a write transfer of its own. A new start with the direction bit
  // set then reads from that register on.
  bus.stop();
  bus.start();
  bus.out(uint8_t(device_byte(u) | 1));
  for (int i = 0; i < count; ++i) b[i] = bus.in(i == count - 1);
  bus.stop();
  return 0;
}

int mpc_writem(QUBSTRUCT* p, int32_t address, int data, int mask) {
  return writem(p, address, data, mask, &mpc_read, &mpc_write);
}

int ampc_read(QUBSTRUCT* p, int32_t address, void* buffer, int count) {
  auto* b = static_cast<uint8_t*>(buffer);
  if (b == nullptr || count <= 0) return 0;
  for (int i = 0; i < count; i += hw::kAmpcGroup) {
    const int n = std::min(hw::kAmpcGroup, count - i);
    // The sign of the length gives the direction: negative here for a read, positive in
    // ampc_write. The last group may be shorter than kAmpcGroup.
    const uint32_t r = uint32_t(qub_acmd(p, hw::kCmdFlash, int32_t(uint32_t(address) + uint32_t(i)), 0, -n));
    // The lowest byte comes first: 0x04030201 fills the buffer with 1, 2, 3, 4. ampc_write packs
    // its words the same way.
    for (int k = 0; k < n; ++k) b[i + k] = uint8_t(r >> (8 * k));
  }
  return count;
}

int ampc_write(QUBSTRUCT* p, int32_t address, const void* data, int count) {
  const auto* b = static_cast<const uint8_t*>(data);
  if (b == nullptr || count <= 0) return 0;
  for (int i = 0; i < count; i += hw::kAmpcGroup) {
    const int n = std::min(hw::kAmpcGroup, count - i);
    uint32_t w = 0;
    for (int k = 0; k < n; ++k) w |= uint32_t(b[i + k]) << (8 * k);
    qub_acmd(p, hw::kCmdFlash, int32_t(uint32_t(address) + uint32_t(i)), int32_t(w), n);
  }
  return count;
}

int ampc_writem(QUBSTRUCT* p, int32_t address, int data, int mask) {
  return writem(p, address, data, mask, &ampc_read, &ampc_write);
}

} // extern "C"
