// The simulated RF transceiver module.
#include "platform/sim/iom/d2rf/d2rf.h"

#include <utility>

namespace qor::sim {

namespace {

// The command core, delay timer and state part where every command module
// has them; the module's own parts after them.
constexpr PartAt kParts[] = {
    {D2rf::kCore, 0, 0x16},   {D2rf::kTimer, 0, 0x17},  {D2rf::kState, 0, 0x01},  {D2rf::kSwitch, 0, 0x0A},
    {D2rf::kSwitch, 1, 0x0B}, {D2rf::kRfPath, 0, 0x0C}, {D2rf::kSi5338, 0, 0x13}, {D2rf::kTxPath, 0, 0x15},
    {D2rf::kBand, 0, 0x18},   {D2rf::kAd9361, 0, 0x19}, {D2rf::kTone, 0, 0x1B},   {D2rf::kDebug, 0, 0x1E},
    {D2rf::kDebug, 1, 0x1F},  {D2rf::kInterp, 0, 0x20}, {D2rf::kTiming, 0, 0x28}, {D2rf::kTiming, 1, 0x29},
};

constexpr int kOpWrite = 0, kOpRead = 1, kOpWriteReg = 2, kOpReadReg = 3;
constexpr int kSelectArg = 256;

} // namespace

// Without such a part the result is 0x100, which a cast to uint8_t would turn into address 0, the
// configuration part.
uint32_t D2rf::address(int part, int sub) { return part_address(kParts, part, sub); }

CmdModDesc D2rf::desc() { return desc_with(kParts); }

// Filters the module's command log down to the data words of accepted commands, oldest first. For
// op 0 the argument is ignored, since that command writes the part's value and not a register.
std::vector<uint32_t> D2rf::taken(int part, int sub, int op, int arg) const {
  std::vector<uint32_t> v;
  for (const auto& k : mod->log)
    if (!k.refused && k.address == address(part, sub) && k.op == op && (op == kOpWrite || k.arg == arg))
      v.push_back(k.data);
  return v;
}

// The chip keeps no register bytes of its own: they live in the command module's part, so module
// must be set before this is called.
uint8_t Ad9361::reg(uint32_t r) const { return uint8_t(module->mod->reg(uint8_t(D2rf::address(D2rf::kAd9361)), r)); }

void Ad9361::set_reg(uint32_t r, uint8_t v) { module->mod->set_reg(uint8_t(D2rf::address(D2rf::kAd9361)), r, v); }

std::vector<uint8_t> Ad9361::taken(uint32_t r) const {
  std::vector<uint8_t> v;
  for (const auto& [reg, value] : writes)
    if (reg == r) v.push_back(value);
  return v;
}

// The fault wins over programming. Index 0 of programmed_ is the receive side and 1 the transmit
// side, set in written() when the low integer byte of that synthesizer is written.
bool Ad9361::locked(bool rx) const {
  if (rx ? module->faults.no_lock_rx : module->faults.no_lock_tx) return false;
  return programmed_[rx ? 0 : 1];
}

// The log and the programmed flags are updated before the hooks run, so a hook sees this write
// already counted.
void Ad9361::written(uint32_t r, uint8_t v) {
  writes.emplace_back(r, v);
  if (r == kRxIntegerLow) programmed_[0] = true;
  if (r == kTxIntegerLow) programmed_[1] = true;
  if (auto it = write_hooks_.find(r); it != write_hooks_.end())
    for (auto& h : it->second) h(*this, r, v);
}

// The first hook that gives a value ends the search, so hooks can override even the lock
// registers. An empty result leaves the answer to the register the command module holds.
std::optional<uint8_t> Ad9361::read(uint32_t r) {
  if (auto it = read_hooks_.find(r); it != read_hooks_.end())
    for (auto& h : it->second)
      if (std::optional<uint8_t> v = h(*this, r)) return v;
  if (r == kRxLockStatus || r == kTxLockStatus) {
    ++lock_polls;
    // Only the lock bit is replaced; the other bits come from the stored register.
    return uint8_t((reg(r) & ~kLockBit) | (locked(r == kRxLockStatus) ? kLockBit : 0));
  }
  return std::nullopt;
}

std::shared_ptr<D2rf> fit_d2rf(Card& card, int port) {
  auto d = std::make_shared<D2rf>();
  d->mod = fit_cmdmod(card, port, D2rf::desc());
  // A plain back pointer: the chip is a member of the module it points to, so the two end
  // together.
  d->ad9361.module = d.get();
  d->cal.fit(d->ad9361);
  // The handlers below are stored in the command module, which d itself owns; a strong pointer in
  // them would form a cycle and keep both alive for good.
  std::weak_ptr<D2rf> weak = d;
  using A = std::optional<uint32_t>;
  CmdModule& m = *d->mod;
  // The AD9361: its value is the reset line and pins; registers by address.
  m.fit_chip(uint8_t(D2rf::address(D2rf::kAd9361)),
             {chip_writer(weak,
                          [](D2rf& s, int op, int arg, uint32_t v) {
                            Ad9361& c = s.ad9361;
                            if (op == kOpWrite) {
                              // A reset counts on the falling edge of bit 0 only: pins going from
                              // 3 to 2 count one, while writing 2 again counts none.
                              if ((c.pins & 1) && !(v & 1)) ++c.resets;
                              c.pins = v;
                            } else if (op == kOpWriteReg && arg >= 0 && arg < Ad9361::kRegs) {
                              c.written(uint32_t(arg), uint8_t(v));
                            }
                          }),
              chip_reader(weak, [](D2rf& s, int op, int arg) -> A {
                if (op == kOpRead && arg == 0) return s.ad9361.status;
                if (op == kOpReadReg && arg >= 0 && arg < Ad9361::kRegs)
                  if (std::optional<uint8_t> v = s.ad9361.read(uint32_t(arg))) return uint32_t(*v);
                return std::nullopt;
              })});
  // The Si5338: two pages behind register 255. The command module's
  // registers of the part hold the page selected, so its masked writes
  // work on that page.
  const uint8_t si = uint8_t(D2rf::address(D2rf::kSi5338));
  m.fit_chip(si, {chip_writer(weak,
                              [si](D2rf& s, int op, int arg, uint32_t v) {
                                if (op != kOpWriteReg || arg < 0 || arg > 0xFF) return;
                                Si5338Sim& c = s.si5338;
                                // Read before the write is applied, because a write to register
                                // 255 changes the page, and the log entry belongs to the page that
                                // was selected when it arrived.
                                const int page = c.page();
                                // Logged under one flat number, so register 5 of page 1 appears as
                                // 261.
                                c.writes.emplace_back(page * 256 + arg, uint8_t(v));
                                if (arg == 0xFF) {
                                  // Register 255 is kept alike on both pages, so the selection can
                                  // be read and changed from either one.
                                  c.regs_[0][0xFF] = c.regs_[1][0xFF] = uint8_t(v);
                                  const int now = c.page();
                                  // On a real page change the new page's registers 0 to 254 are
                                  // copied into the command module. Without this, its next masked
                                  // write would merge with bytes of the old page and store the
                                  // mixture in the new one.
                                  if (now != page)
                                    for (uint32_t r = 0; r < 0xFF; ++r) s.mod->set_reg(si, r, c.regs_[size_t(now)][r]);
                                  return;
                                }
                                // The value arrives with the write mask already applied, so it
                                // replaces the byte whole.
                                c.regs_[size_t(page)][size_t(arg)] = uint8_t(v);
                              }),
                  chip_reader(weak, [](D2rf& s, int op, int arg) -> A {
                    // The status and calibration bytes exist on page 0 only; on page 1 the same
                    // numbers are ordinary registers and are answered from what the part holds.
                    if (op != kOpReadReg || s.si5338.page() != 0) return std::nullopt;
                    if (arg == 218) return s.si5338.status;
                    if (arg >= 235 && arg <= 237) return s.si5338.fcal[size_t(arg - 235)];
                    return std::nullopt;
                  })});
  // The interpolator: configuration words by argument, two coefficient
  // memories behind the select.
  const uint8_t hb = uint8_t(D2rf::address(D2rf::kInterp));
  m.fit_chip(hb, {chip_writer(weak,
                              [hb](D2rf& s, int op, int arg, uint32_t v) {
                                Interpolator& c = s.interp;
                                const uint32_t mask = s.mod->mask(hb);
                                if (op == kOpWrite && arg >= 0 && arg < 4) {
                                  // The argument picks one of four words, yet the part itself has
                                  // a single value, so the mask is applied again to the word's own
                                  // old bits: 0x1234 with mask 0xFF and v = 0x56 becomes 0x1256.
                                  c.config[size_t(arg)] = (c.config[size_t(arg)] & ~mask) | (v & mask);
                                } else if (op == kOpWriteReg && arg == kSelectArg) {
                                  c.select = v & 1;
                                } else if (op == kOpWriteReg && arg >= 0 && arg < kSelectArg) {
                                  // Unlike the configuration words, masked-off bits are stored as
                                  // 0 and do not keep the old coefficient.
                                  c.memory[c.select][size_t(arg)] = v & mask;
                                  // Counts writes, not distinct addresses: loading the same
                                  // coefficient twice adds two.
                                  ++c.loaded[c.select];
                                }
                              }),
                  nullptr});
  return d;
}

} // namespace qor::sim
