// The I/O controller's byte port of a simulated card (bridge register 84):
// an address phase (a write with bit 28 set), then byte writes and reads at
// the selected address, which then advances. Behind it: the port signature
// bytes, the PCIe error word, register 0x8B driving the pins of I2C buses
// 0-7 (and the test points), and the part-command window 0x700-0x707 of
// card type 9 with the FPGA mailbox on part 1. I2C slaves are decoded at
// bit level from the pins; the same slaves answer the card controller's own
// I2C master (AMPC, card command 22) register by register.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/sim/card.h"

namespace qor::sim {

// An I2C slave: 256 byte registers behind a register pointer (the first
// byte written after the device byte). kind: an EEPROM and a clock keep what
// is written; a temperature sensor's register 0 is its reading and takes no
// writes. Fault: a device that acknowledges writes and ignores them.
struct I2cDeviceDesc {
  enum Kind { Eeprom, TempSensor, Clock } kind = Eeprom;
  int bus = 0;            // 0-7 on the byte port, port << 4 | n on module port 1 or 2's
                          // window register n << 8; the same numbers behind AMPC
  uint8_t address = 0xA0; // 8-bit form, read bit clear
  bool ignores_writes = false;
  std::array<uint8_t, 256> regs{};
};

class I2cDevice {
public:
  explicit I2cDevice(const I2cDeviceDesc& d) : desc(d), regs(d.regs) {}
  I2cDeviceDesc desc;
  std::array<uint8_t, 256> regs;
  int writes = 0; // data bytes taken (or ignored)

  // Register access as the controller's own master makes it.
  uint8_t read_reg(uint8_t r) const { return regs[r]; }
  void write_reg(uint8_t r, uint8_t v);

  // Bit level: start and stop conditions, clock edges; the device's SDA
  // output (false: it pulls the line low).
  void start();
  void stop();
  void scl_rise(bool sda);
  void scl_fall();
  bool sda_out() const { return out_; }

private:
  enum class Phase { Idle, Recv, AckRecv, Send, AckSend } phase_ = Phase::Idle;
  void received(uint8_t b);
  void load();
  bool out_ = true, first_ = true, have_ptr_ = false, reading_ = false, master_ack_ = false;
  int bits_ = 0;
  uint8_t shift_ = 0, ptr_ = 0, cur_ = 0;
};

struct IocPortDesc {
  std::vector<I2cDeviceDesc> i2c;
  bool ampc = false;           // install card command 22 (the controller's I2C master)
  uint32_t pcinack = 0;        // the PCIe error word
  uint32_t mailbox_space = 16; // free command words the FPGA mailbox reports
};

class IocPort {
public:
  explicit IocPort(const IocPortDesc& d);

  // The byte space (port signature bytes ...), by IOC address.
  std::map<uint32_t, uint8_t> bytes;
  uint32_t pcinack = 0;
  // Every word written to register 84, and the values written at 0x8B (test
  // points and I2C pins), oldest first.
  std::vector<uint32_t> writes;
  std::vector<uint8_t> tp_writes;
  std::vector<std::unique_ptr<I2cDevice>> devices;
  I2cDevice* device(int bus, uint8_t address);
  // The bus master's cycle counter, read at byte address 0 after its
  // select (platform/sim/boot/busmaster.h); none: the byte space answers.
  std::function<uint32_t()> bus_cycles;

  // Part commands taken (command word, data word), and the registers that
  // parts other than the mailbox keep (by command address, part in bits 24-27).
  std::vector<std::pair<uint32_t, uint32_t>> part_commands;
  std::map<uint32_t, uint32_t> part_regs;
  // Called with each part command (command word, data word) before it is served.
  std::function<void(IocPort&, uint32_t cmd, uint32_t data)> on_part;
  // Watchers of the writes to parts other than the mailbox (part, address,
  // data), called once the part's register holds the value: the parts of
  // the card that act on their registers (the DMA engine of part 2).
  std::vector<std::function<void(uint32_t part, uint32_t address, uint32_t data)>> part_writes;
  // FPGA mailbox: the response of each command number (low 12 bits of the
  // header; none: the header alone), the words sent (header, argument).
  uint32_t mailbox_space;
  std::map<uint32_t, std::vector<uint32_t>> mailbox_responses;
  std::vector<uint32_t> mailbox_sent;
  size_t mailbox_left() const { return resp_.size(); }

  // Register 84.
  uint32_t access(bool write, uint32_t value);
  // Card commands 16 and 17 at a module's pin register (nothing: not one).
  std::optional<uint32_t> window(int fn, uint32_t addr, uint32_t data);
  // Card command 22 {address word, data, length (negative: read)}.
  uint32_t ampc(uint32_t addr, uint32_t data, int32_t len);

private:
  void pins(int bus, uint32_t v);
  bool line_sda(int bus) const;
  uint32_t read_pins() const;
  void run_part();
  uint32_t mailbox(int func, uint32_t a, uint32_t data);

  uint32_t sel_ = 0;
  std::array<uint8_t, 8> part_in_{}, part_out_{};
  struct Lines {
    bool scl = true, host_sda = true, sda = true; // as last seen
  };
  std::map<int, Lines> lines_;
  uint32_t mbx_sel_ = 0;
  std::vector<uint32_t> pending_;
  std::deque<uint32_t> resp_;
};

// Fits the byte port to register 84 of the card (and card command 22 with
// d.ampc). The port lives as long as the card or the returned pointer.
std::shared_ptr<IocPort> fit_ioc_port(Card& card, const IocPortDesc& d);

} // namespace qor::sim
