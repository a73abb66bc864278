// The I/O controller's byte port of a simulated card, its I2C buses and the
// part-command window of card type 9.
#include "platform/sim/pm/iocport.h"

#include "hw/bridge.h"
#include "hw/bustest_hw.h"
#include "hw/commands.h"
#include "hw/iocport.h"
#include "platform/sim/jtag/jtagcard.h"

namespace qor::sim {

namespace hw = qor::hw;

// ---- I2C slave ----------------------------------------------------------------

void I2cDevice::write_reg(uint8_t r, uint8_t v) {
  // Counted before the filters below, so a write the device ignores still shows in the count.
  ++writes;
  if (desc.ignores_writes) return;
  if (desc.kind == I2cDeviceDesc::TempSensor && r == 0) return; // the reading
  regs[r] = v;
}

// Valid in every phase, so a repeated start drops whatever was in progress. ptr_ is deliberately
// left alone: a master that writes A0, 10, starts again and sends A1 reads from register 0x10, the
// pointer set before the second start.
void I2cDevice::start() {
  phase_ = Phase::Recv;
  bits_ = 0;
  shift_ = 0;
  first_ = true;
  have_ptr_ = false;
  out_ = true;
}

void I2cDevice::stop() {
  phase_ = Phase::Idle;
  out_ = true;
}

// Fetches the next byte to send and puts its top bit out at once, because the clock is low now and
// the master samples on the next rise. The 8-bit pointer wraps from 255 to 0.
void I2cDevice::load() {
  cur_ = regs[ptr_++];
  bits_ = 0;
  out_ = (cur_ >> 7) & 1;
}

// Takes a complete byte: after a start the device byte, then (when writing) the register pointer,
// then data for consecutive registers.
void I2cDevice::received(uint8_t b) {
  if (first_) {
    first_ = false;
    if ((b & 0xFE) != desc.address) { // another device's: wait for the next start
      phase_ = Phase::Idle;
      return;
    }
    reading_ = (b & 1) != 0;
  } else if (!have_ptr_) {
    ptr_ = b;
    have_ptr_ = true;
  } else {
    write_reg(ptr_++, b);
  }
  // Set while the clock is low and held over the ninth clock; the next falling edge, in AckRecv,
  // releases the line.
  out_ = false; // acknowledge
  phase_ = Phase::AckRecv;
}

// Data is sampled on the rising edge only. The level passed in is that of the whole bus, so in
// AckSend a low line means the master wants another byte.
void I2cDevice::scl_rise(bool sda) {
  if (phase_ == Phase::Recv) {
    shift_ = uint8_t(shift_ << 1 | (sda ? 1 : 0));
    ++bits_;
  } else if (phase_ == Phase::AckSend) {
    master_ack_ = !sda;
  }
}

void I2cDevice::scl_fall() {
  switch (phase_) {
  case Phase::Recv:
    // The clock's first fall after a start arrives here with no bits collected and must do
    // nothing.
    if (bits_ == 8) received(shift_);
    break;
  case Phase::AckRecv:
    out_ = true;
    // The direction came with the device byte. A read starts sending on this same edge; a write
    // collects the next byte.
    if (reading_) {
      phase_ = Phase::Send;
      load();
    } else {
      phase_ = Phase::Recv;
      bits_ = 0;
      shift_ = 0;
    }
    break;
  case Phase::Send:
    // load() already sent bit 7, so the first fall here counts 1 and sends bit 6. The eighth fall
    // releases the line for the master's acknowledge.
    if (++bits_ == 8) {
      out_ = true;
      phase_ = Phase::AckSend;
    } else {
      out_ = (cur_ >> (7 - bits_)) & 1;
    }
    break;
  case Phase::AckSend:
    // Without an acknowledge the read is over, and the device stays off the line until the next
    // start.
    if (master_ack_) {
      phase_ = Phase::Send;
      load();
    } else {
      phase_ = Phase::Idle;
      out_ = true;
    }
    break;
  case Phase::Idle: break;
  }
}

// ---- the byte port ------------------------------------------------------------

IocPort::IocPort(const IocPortDesc& d) : pcinack(d.pcinack), mailbox_space(d.mailbox_space) {
  for (const auto& dev : d.i2c) devices.push_back(std::make_unique<I2cDevice>(dev));
}

I2cDevice* IocPort::device(int bus, uint8_t address) {
  for (auto& d : devices)
    if (d->desc.bus == bus && d->desc.address == (address & 0xFE)) return d.get();
  return nullptr;
}

// The line is a wired AND: high only if neither the host nor a device on the bus pulls it low. A
// bus whose pins were never driven counts as released.
bool IocPort::line_sda(int bus) const {
  auto it = lines_.find(bus);
  bool v = it == lines_.end() ? true : it->second.host_sda;
  for (const auto& d : devices)
    if (d->desc.bus == bus && !d->sda_out()) v = false;
  return v;
}

// The pins of a bus change to v (bits 0-3). The devices see a falling
// clock before a data change and a rising clock after it, so that a data
// change in the same write never reads as a start or stop.
void IocPort::pins(int n, uint32_t v) {
  Lines& l = lines_[n];
  // A pin whose output enable is clear floats, and the bus pulls it high whatever its data bit
  // says.
  const bool scl = (v & hw::kPinSclOe) ? (v & hw::kPinScl) != 0 : true;
  l.host_sda = (v & hw::kPinSdaOe) ? (v & hw::kPinSda) != 0 : true;
  auto each = [&](auto f) {
    for (auto& d : devices)
      if (d->desc.bus == n) f(*d);
  };
  // Devices change their output on this edge, so it must come before the SDA level is worked out
  // below.
  if (l.scl && !scl) {
    each([](I2cDevice& d) { d.scl_fall(); });
    l.scl = false;
  }
  const bool sda = line_sda(n);
  // With SCL high, a rise of SDA is a stop and a fall is a start. If the clock has just fallen,
  // l.scl is already false and the change is plain data.
  if (sda != l.sda && l.scl) {
    if (sda) each([](I2cDevice& d) { d.stop(); });
    else each([](I2cDevice& d) { d.start(); });
  }
  l.sda = line_sda(n);
  if (!l.scl && scl) {
    l.scl = true;
    // Taken once, so that every device on the bus samples the same level.
    const bool level = l.sda;
    each([level](I2cDevice& d) { d.scl_rise(level); });
  }
  l.sda = line_sda(n);
}

// A read of 0x8B: SCL of bus 0 in bit 0, SDA of bus n in bit n + 1.
uint32_t IocPort::read_pins() const {
  auto it = lines_.find(0);
  uint32_t r = it == lines_.end() || it->second.scl ? 1u : 0u;
  for (int n = 0; n < hw::kI2cPortBuses; ++n)
    if (line_sda(n)) r |= 1u << (n + hw::kPinSdaRead);
  return r;
}

uint32_t IocPort::access(bool write, uint32_t value) {
  if (write) writes.push_back(value);
  // A select only sets the address and carries no data; the accesses after it work on sel_.
  if (write && (value & hw::kIocSelect)) {
    sel_ = value & 0x0FFFFFFFu;
    return 0;
  }
  const uint32_t a = sel_;
  // Because the address does not advance here, one select is enough for a whole sequence of pin
  // changes.
  if (a == hw::kIocTpMpc) { // a port register: the address stays
    if (!write) return read_pins();
    tp_writes.push_back(uint8_t(value));
    pins(int((value >> hw::kPinBusShift) & 7), value & 0xF);
    return 0;
  }
  if (a == hw::kIocPciNack) return write ? 0 : pcinack;
  if (a == hw::kIocBusCycles && !write && bus_cycles) {
    ++sel_;
    return bus_cycles();
  }
  // Advances for the next access; the code below goes on using a, the address before the step.
  ++sel_;
  const bool part = a >= hw::kIocPartData && a < hw::kIocPartData + hw::kIocPartBytes;
  if (write) {
    if (part) {
      part_in_[a - hw::kIocPartData] = uint8_t(value);
      // The last byte of the window triggers the command, so the other bytes must be in place
      // before it.
      if (a == hw::kIocPartData + hw::kIocPartBytes - 1) run_part();
    } else {
      bytes[a] = uint8_t(value);
    }
    return 0;
  }
  if (part) return part_out_[a - hw::kIocPartData];
  auto it = bytes.find(a);
  return it == bytes.end() ? 0 : it->second;
}

namespace {
// Least significant byte first: bytes 78 56 34 12 give 0x12345678. at is 0 or 4, the two words of
// the window.
uint32_t word_of(const std::array<uint8_t, 8>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void put_word(std::array<uint8_t, 8>& b, size_t at, uint32_t w) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = uint8_t(w >> (8 * i));
}
constexpr uint32_t kPartDone = 1; // status of a command taken
} // namespace

// Serves the command held in the window: data in bytes 0-3, command word in bytes 4-7. The command
// 0x23000010 splits into part 2, function 3, address 0x10. The reply goes to a separate buffer,
// read at the same addresses after a new select.
void IocPort::run_part() {
  const uint32_t data = word_of(part_in_, 0), cmd = word_of(part_in_, 4);
  part_commands.push_back({cmd, data});
  if (on_part) on_part(*this, cmd, data);
  const uint32_t part = cmd >> 28, func = (cmd >> 24) & 0xF, a = cmd & 0xFFFFFF;
  uint32_t out = 0;
  if (part == hw::kMbxPart) {
    out = mailbox(int(func), a, data);
  } else if (func == hw::kPartWrite) {
    part_regs[part << 24 | a] = data;
    // A copy, so that a watcher may change the list while it is being walked.
    const auto watch = part_writes;
    for (const auto& w : watch) w(part, a, data);
  } else {
    auto it = part_regs.find(part << 24 | a);
    out = it == part_regs.end() ? 0 : it->second;
  }
  put_word(part_out_, 0, kPartDone);
  put_word(part_out_, 4, out);
}

// Works through a select register: one write chooses the mailbox register, and later writes and
// reads act on that choice.
uint32_t IocPort::mailbox(int func, uint32_t a, uint32_t data) {
  if (func == hw::kPartWrite) {
    if (a == hw::kMbxSelect) {
      mbx_sel_ = data;
      return 0;
    }
    mailbox_sent.push_back(data);
    if (mbx_sel_ == hw::kMbxCmdArg) {
      pending_.push_back(data);
    } else if (mbx_sel_ == hw::kMbxCmdGo) {
      // The first queued word is the header, which picks the response; with nothing queued, the go
      // word itself is the header. A header of 0x2007 looks up response 7.
      const uint32_t header = pending_.empty() ? data : pending_.front();
      pending_.clear();
      auto it = mailbox_responses.find(header & 0xFFF);
      if (it == mailbox_responses.end()) resp_.push_back(header);
      else resp_.insert(resp_.end(), it->second.begin(), it->second.end());
    }
    return 0;
  }
  switch (mbx_sel_) {
  case hw::kMbxSpace: return mailbox_space;
  // The count sits from bit 2 up, so three waiting words read as 12.
  case hw::kMbxRespCount: return uint32_t(resp_.size() & 0x3FF) << 2;
  case hw::kMbxResp: {
    if (resp_.empty()) return 0;
    const uint32_t w = resp_.front();
    resp_.pop_front();
    return w;
  }
  default: return 0;
  }
}

std::optional<uint32_t> IocPort::window(int fn, uint32_t addr, uint32_t data) {
  const uint32_t chain = (addr >> 16) & 0xFF, low = addr & 0xFFFF;
  if ((chain != 0x41 && chain != 0x42) || (low & 0xF0FF) != 0) return std::nullopt;
  const int bus = int(chain & 0xF) << 4 | int(low >> 8);
  bool ours = false;
  for (const auto& d : devices) ours |= d->desc.bus == bus;
  if (!ours) return std::nullopt;
  if (fn == 16) {
    pins(bus, data & 0xF);
    return data;
  }
  // The pin levels in bits 4-7 (SCL 4, SDA 5).
  auto it = lines_.find(bus);
  const bool scl = it == lines_.end() || it->second.scl;
  return uint32_t(scl ? 1 : 0) << 4 | uint32_t(line_sda(bus) ? 1 : 0) << 5;
}

// The address word holds the bus in its top byte, the device in the next and the register in the
// lowest. At most four bytes move, lowest register in the lowest byte. A missing device reads as
// 0xFF bytes and drops writes.
uint32_t IocPort::ampc(uint32_t addr, uint32_t data, int32_t len) {
  const int bus = int(addr >> 24);
  I2cDevice* d = device(bus, uint8_t(addr >> 16));
  const uint8_t r = uint8_t(addr);
  if (len < 0) {
    uint32_t v = 0;
    for (int i = 0; i < -len && i < 4; ++i) v |= uint32_t(d ? d->read_reg(uint8_t(r + i)) : 0xFF) << (8 * i);
    return v;
  }
  for (int i = 0; i < len && i < 4 && d; ++i) d->write_reg(uint8_t(r + i), uint8_t(data >> (8 * i)));
  return 0;
}

std::shared_ptr<IocPort> fit_ioc_port(Card& card, const IocPortDesc& d) {
  auto port = std::make_shared<IocPort>(d);
  // The handlers capture the shared pointer, which is what keeps the port alive once the caller
  // lets go of it.
  card.set_register_port(hw::kRegIocByte, [port](Card&, bool write, uint32_t v) { return port->access(write, v); });
  bool modules = false;
  for (const auto& dev : d.i2c) modules |= dev.bus >= hw::kI2cPortBuses;
  if (modules) {
    std::lock_guard lk(card.mutex());
    card.jtag().fit_part(
        [port](int fn, uint32_t addr, uint32_t data, uint32_t) { return port->window(fn, addr, data); });
  }
  if (d.ampc)
    card.set_command(hw::kCmdFlash, [port](Card&, const Card::Command& k) -> std::optional<uint32_t> {
      return port->ampc(k[1], k[2], int32_t(k[3]));
    });
  return port;
}

} // namespace qor::sim
