// A simulated command module behind a module site's JTAG window.
#include "platform/sim/iom/cmdmod.h"

#include <utility>

#include "hw/cmdmod_hw.h"
#include "platform/sim/jtag/jtagcard.h"

namespace hw = qor::hw;

namespace qor::sim {

// Answers the host's reads and writes of the module's memory and carries out the commands that
// come through its window. The host writes the data word first and the control word second; the
// control word makes run() decode a command and hand it to core() or part(). Core commands take
// and release the lock and query the answer queue; part commands work only under the key that
// holds the lock, and their reads queue answers which the host pops one by one through the window.
// The fault fields bend these replies for tests.
CmdModule::CmdModule(const CmdModDesc& d) : desc(d), next_key_(d.first_key) {}

// The count is one more than the descriptors that follow: three parts give 4.
uint32_t CmdModule::config_word() const {
  const uint32_t parts = uint32_t(desc.parts.size()) + 1;
  // Bits 8-15 carry nothing the host reads.
  return parts << hw::kCfgPartsShift | uint32_t(desc.sw_version) << hw::kCfgSwShift | 0xA500u | desc.mod_id;
}

// Descriptors count from 1, since index 0 is the place of the configuration word; other indexes
// give 0. The cast to 8 bits keeps a negative sub-id out of the part id field: -1 goes in as 0xFF.
uint32_t CmdModule::descriptor(size_t i) const {
  if (i < 1 || i > desc.parts.size()) return 0;
  const CmdModPart& p = desc.parts[i - 1];
  return uint32_t(p.address) << hw::kDescAddrShift | uint32_t(p.partid) << hw::kDescPartIdShift | uint8_t(p.subid);
}

// The window lies further up the more parts there are, so its address follows from the
// description.
uint32_t CmdModule::window() const { return uint32_t(desc.parts.size()) * uint32_t(hw::kCmdModWindowStep); }

uint32_t CmdModule::crc() const {
  uint32_t x = config_word();
  for (size_t i = 1; i <= desc.parts.size(); ++i) x ^= descriptor(i);
  return x;
}

uint32_t CmdModule::address_of(int partid) const {
  for (const CmdModPart& p : desc.parts)
    if (p.partid == partid && p.subid == 0) return p.address;
  return 0x100; // no such part: matches no address
}

uint8_t CmdModule::state_address() const { return uint8_t(address_of(hw::kPartState)); }

bool CmdModule::is_core(uint32_t address) const {
  return address == hw::kCoreAddr || address == address_of(hw::kPartCore);
}

// Looks up without creating an entry, so asking for a part no command has touched gives 0 and
// changes nothing.
uint32_t CmdModule::value(uint8_t a) const {
  auto it = parts_.find(a);
  return it == parts_.end() ? 0 : it->second.value;
}

uint32_t CmdModule::reg(uint8_t a, uint32_t r) const {
  auto it = parts_.find(a);
  if (it == parts_.end()) return 0;
  auto jt = it->second.regs.find(r);
  return jt == it->second.regs.end() ? 0 : jt->second;
}

// The first chip fitted at an address stays; a second one there is not taken and the call says
// false.
bool CmdModule::fit_chip(uint8_t a, PartChip chip) { return chips_.emplace(a, std::move(chip)).second; }

void CmdModule::set_reg(uint8_t a, uint32_t r, uint32_t v) { parts_[a].regs[r] = v; }
void CmdModule::set_value(uint8_t a, uint32_t v) { parts_[a].value = v; }

uint32_t CmdModule::mask(uint8_t a) const {
  auto it = parts_.find(a);
  return it == parts_.end() ? 0xFFFFFFFFu : it->second.mask;
}

uint32_t CmdModule::read(uint32_t a) {
  if (faults.silent) return 0;
  const uint32_t base = window();
  if (a == base + hw::kCmdModWindowData) {
    // The data address has two meanings: the data word, or after a buffer query the fill level,
    // until the next data write or command.
    if (!level_) return data_;
    if (stuck()) return kFullLevel;
    // A positive count is used up by reads, so 2 gives two full levels and then 0; a negative
    // count never runs out. The busy count below works the same way.
    if (faults.full_reads != 0) {
      if (faults.full_reads > 0) --faults.full_reads;
      return kFullLevel;
    }
    return 0;
  }
  if (a == base + hw::kCmdModWindowCtl) {
    bool busy = stuck();
    if (faults.busy_reads != 0) {
      if (faults.busy_reads > 0) --faults.busy_reads;
      busy = true;
    }
    return status_ | (busy ? hw::kCtlBusy : 0);
  }
  // These words are computed from the description on each read, so a host write to their addresses
  // does not change them.
  if (a == uint32_t(hw::kCmdModConfigWord)) return config_word();
  if (a > uint32_t(hw::kCmdModConfigWord) && a <= uint32_t(hw::kCmdModConfigWord) + 4 * desc.parts.size() &&
      (a - uint32_t(hw::kCmdModConfigWord)) % 4 == 0)
    return descriptor((a - uint32_t(hw::kCmdModConfigWord)) / 4);
  // Bits 8-31 of the hardware word carry nothing the host reads.
  if (a == uint32_t(hw::kCmdModHwWord)) return 0x5A5A5A00u | desc.hw_version;
  auto it = memory_.find(a);
  return it == memory_.end() ? 0 : it->second;
}

void CmdModule::write(uint32_t a, uint32_t v) {
  if (faults.silent) return;
  const uint32_t base = window();
  if (a == base + hw::kCmdModWindowData) {
    data_ = v;
    level_ = false;
  } else if (a == base + hw::kCmdModWindowCtl) {
    run(v);
  } else {
    memory_[a] = v;
  }
}

void CmdModule::run(uint32_t ctl) {
  CmdModCommand c;
  c.key = ctl >> hw::kCtlKeyShift;
  c.address = (ctl & hw::kCtlAddrMask) >> hw::kCtlAddrShift;
  c.op = int(ctl >> hw::kCtlOpShift & hw::kCtlOpMask);
  c.arg = int(ctl & hw::kCtlArgMask);
  c.data = data_;
  // Cleared before the command runs, because a buffer query sets it again.
  level_ = false;
  if (is_core(c.address) && (c.op == hw::kOpCore || c.op == hw::kOpQuery)) core(c);
  else part(c);
  // Logged after the command ran, so that the entry shows whether it was refused.
  log.push_back(c);
}

void CmdModule::core(CmdModCommand& c) {
  if (c.op == hw::kOpQuery) {
    // The status word echoes the query; a pop that finds an answer replaces it with the address,
    // operation and argument of the read that made the answer.
    status_ = c.address << hw::kCtlAddrShift | uint32_t(c.op) << hw::kCtlOpShift | uint32_t(c.arg);
    switch (c.arg) {
    case hw::kQueryPop:
      if (popped_ < answers_.size()) {
        const Answer& a = answers_[popped_++];
        data_ = a.value;
        status_ = a.address << hw::kCtlAddrShift | uint32_t(a.op) << hw::kCtlOpShift | uint32_t(a.arg);
        // Popped answers stay in the list until the last one is taken, so the number waiting is
        // the size less popped_.
        if (popped_ == answers_.size()) {
          answers_.clear();
          popped_ = 0;
        }
      } else {
        data_ = 0;
      }
      break;
    case hw::kQueryLock: data_ = lock_key() != 0 ? 1 : 0; break;
    case hw::kQueryBuffer: level_ = true; break;
    case hw::kQueryReadCmds: data_ = uint32_t(answers_.size() - popped_); break;
    case hw::kQueryActiveKey: data_ = lock_key(); break;
    case hw::kQueryCmdKey:
      data_ = next_key_;
      next_key_ = (next_key_ + 1) & 0xFF;
      // Keys run from 1 to 255 and start over at 1, as 0 stands for no lock.
      if (next_key_ == 0) next_key_ = 1;
      break;
    case hw::kQueryReadBuf: {
      const size_t ready = answers_.size() - popped_;
      // The low four bits hold the number waiting, at most 15: 3 answers give 0xF3, 20 give 0xFF.
      data_ = 0xF0u | uint32_t(ready > 15 ? 15 : ready);
      break;
    }
    default: data_ = 0; break;
    }
    return;
  }
  // A stuck core works nothing off; otherwise the budget counts down.
  if (faults.op6_budget == 0) return;
  // Each core command uses up one, whatever its argument; a negative budget has no limit. Queries
  // returned earlier and cost nothing.
  if (faults.op6_budget > 0) --faults.op6_budget;
  switch (c.arg) {
  case hw::kCoreRelease:
    // Only the low byte of the held key is compared. A lock taken by command goes first; without
    // one, the key held by the fault is let go.
    if (lock_key() != 0 && (lock_key() & 0xFF) == c.key) {
      if (lock_) lock_ = 0;
      else faults.held_key = 0;
      ++releases;
    }
    break;
  case hw::kCoreLock:
    // A lock request while a key is held, or with key 0, changes nothing and counts no session.
    if (lock_key() == 0 && c.data != 0) {
      lock_ = c.data;
      ++sessions;
    }
    break;
  case hw::kCorePulse:
    if (c.data == 0) ++pulses;
    break;
  default: break;
  }
}

void CmdModule::part(CmdModCommand& c) {
  // A refused command touches no part and queues no answer.
  if (stuck() || lock_key() == 0 || (lock_key() & 0xFF) != c.key) {
    c.refused = true;
    return;
  }
  const uint8_t a = uint8_t(c.address);
  Part& p = parts_[a];
  auto masked = [&](uint32_t old) { return (old & ~p.mask) | (c.data & p.mask); };
  auto answer = [&](uint32_t v) { answers_.push_back({c.address, c.op, c.arg, v}); };
  auto chip = chips_.find(a);
  auto chip_written = [&](uint32_t v) {
    if (chip != chips_.end() && chip->second.written) chip->second.written(c.op, c.arg, v);
  };
  // A fitted chip may answer a read itself; when it gives nothing, the stored value or register
  // answers below.
  if ((c.op == hw::kOpRead || c.op == hw::kOpReadReg) && chip != chips_.end() && chip->second.read) {
    if (std::optional<uint32_t> v = chip->second.read(c.op, c.arg)) {
      answer(*v);
      return;
    }
  }
  switch (c.op) {
  case hw::kOpWrite:
    p.value = masked(p.value);
    chip_written(p.value);
    break;
  case hw::kOpRead: answer(p.value); break;
  case hw::kOpWriteReg:
    if (c.arg == hw::kArgMask) {
      // The mask applies to later writes of both the part's value and its registers, and the chip
      // is not told of it.
      p.mask = c.data;
    } else {
      p.regs[uint32_t(c.arg)] = masked(p.regs[uint32_t(c.arg)]);
      chip_written(p.regs[uint32_t(c.arg)]);
      if (a == address_of(hw::kPartTimer)) {
        if (c.arg == hw::kTimerCount) timer_count = p.regs[uint32_t(c.arg)];
        if (c.arg == hw::kTimerStart) ++delays;
      }
    }
    break;
  case hw::kOpReadReg:
    // A crc_xor of 0 leaves the checksum right; each bit set in it flips that bit of the answer.
    if (a == hw::kPartConfig && c.arg == hw::kCfgRegCrc) answer(crc() ^ faults.crc_xor);
    else if (a == hw::kPartConfig && c.arg == hw::kCfgRegClock) answer(desc.clock_mhz);
    else answer(reg(a, uint32_t(c.arg)));
    break;
  default: break;
  }
}

// 0x100 lies above every 8-bit address, so a part that is not listed matches none.
uint32_t part_address(std::span<const PartAt> parts, int part, int sub) {
  if (part == hw::kPartConfig) return 0;
  for (const PartAt& a : parts)
    if (a.part == part && a.sub == sub) return a.address;
  return 0x100;
}

// The parts a default description may hold are cleared first; its other fields keep their
// defaults.
CmdModDesc desc_with(std::span<const PartAt> parts) {
  CmdModDesc d;
  d.parts.clear();
  for (const PartAt& a : parts) d.parts.push_back({int8_t(a.sub), uint16_t(a.part), a.address});
  return d;
}

std::shared_ptr<CmdModule> fit_cmdmod(Card& card, int port, const CmdModDesc& d) {
  auto m = std::make_shared<CmdModule>(d);
  std::lock_guard lk(card.mutex());
  std::weak_ptr<CmdModule> weak = m;
  // The module's memory answers every card command 16 and 17 on its chain.
  card.jtag().fit_part(module_chain_code(port == 2 ? 1 : 0),
                       [weak](int fn, uint32_t addr, uint32_t data, uint32_t) -> std::optional<uint32_t> {
                         // The chain does not keep the module alive: once it is gone, writes still
                         // echo their data and reads give 0.
                         auto mod = weak.lock();
                         if (fn == 16) {
                           if (mod) mod->write(addr & 0xFFFF, data);
                           return data;
                         }
                         return mod ? mod->read(addr & 0xFFFF) : 0;
                       });
  return m;
}

} // namespace qor::sim
