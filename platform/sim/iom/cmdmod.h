// A command module in a module site of a simulated card, reached through
// the JTAG memory window of the site's port (card commands 16 and 17):
// the configuration word 0x3F00 with its part descriptors, the hardware
// word 0x7F00, and the command window at (parts - 1) * 256 (data word,
// control word). Writing the control word runs the command in it on the
// data word last written:
//  - the command core (part 28, address 0x16) answers queries in the data
//    word (queued answers, session lock, buffer level, active key, command
//    key, read buffer status) and takes the session's lock, release and
//    control pulse; a release counts only under the holder's key;
//  - other parts take commands only under the session's key: op 0/1 the
//    part's value, op 2/3 its registers (op 2 register 0xFFF loads the
//    write mask); reads queue their answers for the core's pop;
//  - part 0 (address 0) answers register 4 with the module's CRC (the XOR
//    of its configuration and descriptor words) and 5 with its clock (MHz);
//  - the state part (part 1) holds the 24 state registers;
//  - the delay timer (part 29) takes its count (register 1) and start
//    (register 0).
// Faults: a silent module (reads 0, writes lost), a session held under
// another key, a buffer that has no room or stays busy for a number of
// reads, and a core that sticks after a budget of op-6 controls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/sim/card.h"

namespace qor::sim {

struct CmdModPart {
  int8_t subid = 0;
  uint16_t partid = 0;
  uint8_t address = 0;
};

struct CmdModDesc {
  uint8_t mod_id = 0x2C;
  uint8_t sw_version = 0x53; // 1.2.3
  uint8_t hw_version = 0x8A; // 2.1.2
  // Descriptors 1, 2, ...: the command core, the delay timer, the state
  // part and two parts of one number told apart by their sub ids.
  std::vector<CmdModPart> parts{{0, 28, 0x16}, {0, 29, 0x17}, {0, 1, 0x01}, {0, 23, 0x05}, {-1, 23, 0x85}};
  uint32_t clock_mhz = 250;
  uint8_t first_key = 0x5A; // the first command key handed out; later ones count up
};

struct CmdModFaults {
  bool silent = false;  // nothing answers: every word reads 0, writes are lost
  uint8_t held_key = 0; // the session lock is held under this key (0: free)
  int full_reads = 0;   // buffer level reads above 500 this many times (-1: for good)
  int busy_reads = 0;   // the control word reads busy this many times (-1: for good)
  int op6_budget = -1;  // core controls taken before the buffer sticks (-1: no end)
  uint32_t crc_xor = 0; // bits flipped in the CRC the module reports
};

// The chip behind a part: `written` sees each write the part took (op 0
// with the part's new value, op 2 with the register's new value, the write
// mask applied); `read` may answer a read (op 1 or 3) in the part's place,
// nothing leaves the answer to what the part holds. Either may be empty.
struct PartChip {
  std::function<void(int op, int arg, uint32_t value)> written;
  std::function<std::optional<uint32_t>(int op, int arg)> read;
};

// Where a module's parts sit: part, sub-unit, address.
struct PartAt {
  int part, sub;
  uint8_t address;
};
// The address of part/sub among them (part 0, the configuration, always at
// 0; 0x100 when there is no such part).
uint32_t part_address(std::span<const PartAt> parts, int part, int sub);
// A description with these parts and nothing else.
CmdModDesc desc_with(std::span<const PartAt> parts);

// A chip model's handlers bound to a model the test shares, held weakly (a
// model gone answers nothing): f(model, op, arg) and f(model, op, arg, value).
template <class M, class F> auto chip_reader(std::weak_ptr<M> weak, F f) {
  return [weak, f](int op, int arg) -> std::optional<uint32_t> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    return f(*self, op, arg);
  };
}
template <class M, class F> auto chip_writer(std::weak_ptr<M> weak, F f) {
  return [weak, f](int op, int arg, uint32_t v) {
    if (auto self = weak.lock()) f(*self, op, arg, v);
  };
}

// A command as the window took it.
struct CmdModCommand {
  uint32_t key = 0, address = 0;
  int op = 0, arg = 0;
  uint32_t data = 0;
  bool refused = false; // a part command outside the session
};

class CmdModule {
public:
  static constexpr uint32_t kFullLevel = 501; // the level a full buffer reads

  explicit CmdModule(const CmdModDesc& d);

  // Module memory through the window (4-byte words).
  void write(uint32_t address, uint32_t value);
  uint32_t read(uint32_t address);

  CmdModDesc desc;
  CmdModFaults faults;
  std::vector<CmdModCommand> log; // every command written to the window

  // The module's words as the library should read them.
  uint32_t config_word() const;
  uint32_t descriptor(size_t i) const; // i = 1 ... parts
  uint32_t window() const;             // address of the data word
  uint32_t crc() const;                // what register 4 of part 0 answers (faults aside)
  // Session: the key holding the lock (0: free), sessions opened, releases taken.
  uint32_t lock_key() const { return lock_ ? lock_ : faults.held_key; }
  int sessions = 0, releases = 0, pulses = 0, delays = 0;
  uint32_t timer_count = 0;
  // A part's value, register and write mask (by address).
  uint32_t value(uint8_t address) const;
  uint32_t reg(uint8_t address, uint32_t r) const;
  void set_reg(uint8_t address, uint32_t r, uint32_t v);
  void set_value(uint8_t address, uint32_t v);
  uint32_t mask(uint8_t address) const;
  // The state registers (registers of the state part).
  uint8_t state_address() const;
  // Fits the chip model of the part at an address; one per part: a second
  // is refused (false).
  bool fit_chip(uint8_t address, PartChip chip);
  // Answers queued and not yet popped.
  size_t queued() const { return answers_.size(); }

private:
  struct Part {
    uint32_t value = 0, mask = 0xFFFFFFFFu;
    std::map<uint32_t, uint32_t> regs;
  };
  struct Answer {
    uint32_t address = 0;
    int op = 0, arg = 0;
    uint32_t value = 0;
  };
  void run(uint32_t ctl);
  void core(CmdModCommand& c);
  void part(CmdModCommand& c);
  bool is_core(uint32_t address) const;
  uint32_t address_of(int partid) const;
  bool stuck() const { return faults.op6_budget == 0; }

  std::map<uint32_t, Part> parts_;
  std::map<uint32_t, PartChip> chips_;
  std::vector<Answer> answers_;
  size_t popped_ = 0;
  uint32_t data_ = 0;   // the data word
  uint32_t status_ = 0; // the control word as it reads back
  bool level_ = false;  // the data word reads the buffer level
  uint32_t lock_ = 0;
  uint32_t next_key_ = 0;
  std::map<uint32_t, uint32_t> memory_; // other module memory words
};

// Fits a command module to the module site of port 1 or 2 (its JTAG window
// chain); the module stays shared with the test.
std::shared_ptr<CmdModule> fit_cmdmod(Card& card, int port, const CmdModDesc& d = {});

} // namespace qor::sim
