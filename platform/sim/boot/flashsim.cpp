// Simulated boot storage: SPI NOR behind an FPGA, Platform Flash PROMs.
#include "platform/sim/boot/flashsim.h"

#include <algorithm>

#include "qub.h"

namespace qor::sim {
namespace {

// Models boot flash by taking JTAG data phases bit by bit. BitShiftPort::command decodes card
// commands: an instruction load asks mine and then loaded, data commands run through shift into
// bit, and a closing shift or the next instruction calls end. There the SPI NOR carries out the
// bytes collected, while the PROM latches an address or a data block. A PROM block is written only
// at the next instruction load, when its delay can be judged. The fit functions put the devices on
// a card's chain and add the card command handlers.
uint32_t low_mask(int bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u; }

// The bits of a closing shift: its pattern is 0x80 (or 0xFF80) moved to
// the last of 1-4 byte lanes.
int closing_bits(uint32_t pattern) {
  // 0x80 gives 8 bits, 0x8000 or 0xFF8000 gives 16, and 0x80000000 gives 32. The long form stops
  // at three lanes because it would not fit 32 bits in the fourth. Zero means the address is no
  // closing shift.
  for (int lanes = 1; lanes <= 4; ++lanes) {
    const int at = 8 * (lanes - 1);
    if (pattern == (0x80u << at) || (lanes < 4 && pattern == (0xFF80u << at))) return 8 * lanes;
  }
  return 0;
}

uint8_t rev8(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = uint8_t(r << 1 | ((b >> i) & 1));
  return r;
}
// Reverses the bits inside each byte but keeps the byte order: 0x0000000F becomes 0x000000F0, and
// 0x20000000 becomes 0x04000000.
uint32_t rev_bytes(uint32_t w) {
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) r |= uint32_t(rev8(uint8_t(w >> (8 * i)))) << (8 * i);
  return r;
}

// Both must stay powers of two, since the erase commands align addresses by masking with size - 1.
constexpr uint32_t kBlock = 0x10000, kSector = 0x1000;

} // namespace

// ---------------------------------------------------------------------------
// Bit-level data phases
// ---------------------------------------------------------------------------
std::optional<std::vector<uint32_t>> BitShiftPort::instruction(JtagDevice& d, uint32_t ir) {
  return inner ? inner->instruction(d, ir) : std::nullopt;
}

void BitShiftPort::word(JtagDevice& d, uint32_t ir, uint32_t in) {
  if (inner) inner->word(d, ir, in);
}

// Least significant bit first both ways: bit i of the result is what the device drove while bit i
// of in went in.
uint32_t BitShiftPort::shift(uint32_t in, int bits) {
  uint32_t out = 0;
  for (int i = 0; i < bits; ++i) out |= uint32_t(bit(int((in >> i) & 1u))) << i;
  return out;
}

std::optional<uint32_t> BitShiftPort::command(JtagDevice& d, uint32_t addr, uint32_t data, uint32_t len) {
  const uint32_t hi = addr >> 24;
  const bool instr = addr == 127 || ((addr & 0x00FFFF00u) == 0 && (hi == 0x38 || hi == 0x18) && (addr & 0xFF) != 0);
  if (instr) {
    // An instruction also closes a data phase left open. This must come before ir_ changes,
    // because PromSim::end chooses its action by the old instruction.
    if (active_) end();
    uint32_t ir;
    if (addr == 127) ir = 0;
    else if (ir_at >= 0) ir = (data >> ir_at) & 0xFFFF;
    else ir = (data >> (28 - d.irlen)) & low_mask(d.irlen);
    ir_ = ir;
    active_ = mine(d, ir);
    if (!active_) return inner ? inner->command(d, addr, data, len) : std::nullopt;
    // loaded runs for its side effects even where the captured value is not passed back.
    const uint32_t captured = loaded(ir);
    return ir_at >= 0 ? std::optional<uint32_t>(captured) : std::nullopt;
  }
  if (!active_) return inner ? inner->command(d, addr, data, len) : std::nullopt;
  if (addr == 0) return shift(data, 32);
  if (addr == 255 || addr == 1 || addr == 32) return 0u;
  // Here data is a card memory address and the low half of len a word count. Address 0xFFFFFFF4
  // writes the bits shifted out over the words shifted in; 0xFFFFFFF5 drops them.
  if (addr == 0xFFFFFFF5u || addr == 0xFFFFFFF4u) { // staged through card memory
    const uint32_t words = len & 0xFFFF;
    for (uint32_t i = 0; i < words; ++i) {
      const uint32_t in = card ? card->mem(data + i) : 0;
      const uint32_t out = shift(in, 32);
      if (addr == 0xFFFFFFF4u && card) card->set_mem(data + i, out);
    }
    return 0u;
  }
  if (const int n = closing_bits(addr)) {
    // The last bits must reach the device before end acts on the command. Clearing active_ then
    // hands later data commands to inner until an instruction is taken again.
    const uint32_t out = shift(data, n);
    end();
    active_ = false;
    return out;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// SPI NOR
// ---------------------------------------------------------------------------
SpiNor::SpiNor(int kind) {
  jedec[0] = 0x20;
  jedec[1] = 0xBA;
  // Keep in step with size below. A kind other than 2 or 3 gets the 16 MiB part.
  jedec[2] = kind == 3 ? 0x21 : kind == 2 ? 0x19 : 0x18;
  jedec[3] = 0x10;
  size = kind == 3 ? 0x8000000u : kind == 2 ? 0x2000000u : 0x1000000u;
}

uint8_t SpiNor::get(uint32_t a) const {
  // Addresses wrap at the end of the device, and a block that was never stored reads as erased.
  a %= size;
  auto it = blocks_.find(a / kBlock);
  return it == blocks_.end() ? 0xFF : it->second[a % kBlock];
}

// Stores the value as given, creating the block if needed; the write enable, busy and bit-clearing
// rules are applied in end.
void SpiNor::set(uint32_t a, uint8_t v) {
  a %= size;
  auto it = blocks_.find(a / kBlock);
  if (it == blocks_.end()) it = blocks_.emplace(a / kBlock, std::vector<uint8_t>(kBlock, 0xFF)).first;
  it->second[a % kBlock] = v;
}

int SpiNor::count(uint8_t op) const {
  return int(std::count_if(ops.begin(), ops.end(), [op](const SpiOp& o) { return o.op == op; }));
}

bool SpiNor::mine(const JtagDevice& d, uint32_t ir) const { return ir == (kIrUser1 & low_mask(d.irlen)); }

uint32_t SpiNor::loaded(uint32_t) {
  in_.clear();
  cur_ = 0;
  nbits_ = 0;
  return 0x51;
}

int SpiNor::addr_bytes(uint8_t op) const {
  switch (op) {
  case 0x02:
  case 0x03:
  case 0x20:
  case 0xD8:
  case 0xE8: return four_byte ? 4 : 3;
  case 0x5A: return 3;
  case 0xE2: return 4;
  default: return 0;
  }
}

// Bytes before the data: opcode, address and, for two opcodes, one more byte. A 0x03 read has 4 in
// 3-byte mode and 5 in 4-byte mode; 0x5A has 1 + 3 + 1 = 5 in both.
size_t SpiNor::header(uint8_t op) const { return 1 + size_t(addr_bytes(op)) + (op == 0x5A || op == 0x96 ? 1 : 0); }

// Needs the whole header in in_, most significant byte first; the callers check the length before
// they get here.
uint32_t SpiNor::address() const {
  uint32_t a = 0;
  for (int i = 0; i < addr_bytes(in_[0]); ++i) a = a << 8 | in_[size_t(1 + i)];
  return a;
}

uint8_t SpiNor::reply(uint8_t op, size_t k) const {
  switch (op) {
  case 0x9F: return k < 20 ? jedec[k] : 0;
  // The two status replies show busy in opposite senses: 0x05 sets bit 0 while busy, 0x70 sets bit
  // 7 when ready.
  case 0x05: return uint8_t((wel ? 2 : 0) | (busy() ? 1 : 0));
  case 0x70: return uint8_t((busy() ? 0 : 0x80) | (four_byte ? 1 : 0));
  case 0x03: return get(address() + uint32_t(k));
  case 0x5A: return k < 4 ? uint8_t("SFDP"[k]) : 0;
  case 0xB5: return 0xFF;
  case 0x85: return 0xFB;
  default: return 0;
  }
}

// The bit the device drives at a position of the data phase (its replies
// start after the command's header, most significant bit first).
int SpiNor::out_bit(size_t q) const {
  if (in_.empty()) return 0;
  const size_t j = q / 8, hdr = header(in_[0]);
  if (j < hdr) return 0;
  return (reply(in_[0], j - hdr) >> (7 - q % 8)) & 1;
}

// Counting bits from 0, a 0x9F command fills bits 0 to 7, and the top bit of jedec[0] comes out
// while bit 9 goes in, not bit 8.
int SpiNor::bit(int in) {
  // The reply reaches the shift one bit late.
  const int out = nbits_ == 0 ? 0 : out_bit(nbits_ - 1);
  cur_ = uint8_t(cur_ << 1 | (in & 1));
  if (++nbits_ % 8 == 0) {
    in_.push_back(cur_);
    cur_ = 0;
    // The length matches only on the bit that completes the address, so the fault is set once per
    // read, before any data goes out.
    if (card && silence_at_read >= 0 && in_[0] == 0x03 && in_.size() == header(0x03) &&
        int64_t(address()) == silence_at_read) {
      Faults f = card->faults();
      f.silent = true;
      card->set_faults(f);
    }
  }
  return out;
}

void SpiNor::erase(uint32_t from, uint32_t bytes, uint64_t us) {
  // Blocks not in the map already read as ones, so skipping them avoids allocating them.
  for (uint32_t a = from; a < from + bytes; ++a)
    if (blocks_.count((a % size) / kBlock)) set(a, 0xFF);
  busy_until_ = now() + us;
}

void SpiNor::end() {
  if (in_.empty()) return;
  const uint8_t op = in_[0];
  const size_t hdr = header(op);
  // A command cut off inside its header is still logged, with address 0 and no data.
  const uint32_t a = in_.size() >= hdr ? address() : 0;
  const uint32_t n = in_.size() > hdr ? uint32_t(in_.size() - hdr) : 0;
  ops.push_back({op, a, n});
  // Taken before the command acts. The erase and program cases drop wel even when this is false,
  // so each attempt needs a new 0x06.
  const bool may_write = wel && !busy() && !write_protect;
  switch (op) {
  case 0x06: wel = true; break;
  case 0x04: wel = false; break;
  case 0x66: reset_enabled_ = true; break;
  case 0x99:
    // Takes effect only after an earlier 0x66, and uses it up.
    if (reset_enabled_) four_byte = false;
    reset_enabled_ = false;
    break;
  case 0xB7: four_byte = true; break;
  case 0x20:
    if (may_write) erase(a & ~(kSector - 1), kSector, sector_us);
    wel = false;
    break;
  case 0xD8:
    if (may_write) erase(a & ~(kBlock - 1), kBlock, block_us);
    wel = false;
    break;
  case 0xC7:
    if (may_write) {
      blocks_.clear();
      busy_until_ = now() + bulk_us;
    }
    wel = false;
    break;
  case 0x02:
    if (may_write) {
      for (uint32_t i = 0; i < n; ++i) {
        // From 0x1FE, four bytes go to 0x1FE, 0x1FF, 0x100 and 0x101.
        const uint32_t at = (a & ~0xFFu) | ((a + i) & 0xFFu); // wraps inside its page
        // Programming can only clear bits: 0xF0 programmed with 0x3C leaves 0x30.
        uint8_t v = uint8_t(get(at) & in_[hdr + i]);
        if (int64_t(at % size) == stuck_addr) v |= stuck_mask;
        set(at, v);
      }
      busy_until_ = now() + page_us;
    }
    wel = false;
    break;
  default: break;
  }
  in_.clear();
  cur_ = 0;
  nbits_ = 0;
}

// ---------------------------------------------------------------------------
// Platform Flash PROM
// ---------------------------------------------------------------------------
PromSim::PromSim(int fam)
    : family(fam),
      idcode(fam == 1   ? 0x5044093u
             : fam == 2 ? 0x5058093u
                        : 0x5059093u),
      mem(fam == 1   ? 0x20000
          : fam == 2 ? 0x200000
                     : 0x400000,
          0xFF),
      program_us(fam == 1 ? 1000 : 200) {}

// Completes a program started by 0xEA. Only 0xEB and 0xED phases change addr_ and data_, and
// loading either settles first, so both still hold the values the program began with.
void PromSim::settle() {
  if (!pending_) return;
  pending_ = false;
  if (now() - program_at_ < program_us) return; // cut short: nothing sticks
  ++programs;
  program_addrs.push_back(addr_);
  for (size_t i = 0; i < data_.size() && addr_ + i < mem.size(); ++i) {
    uint8_t v = uint8_t(mem[addr_ + i] & data_[i]);
    if (int64_t(addr_ + i) == stuck_addr) v |= stuck_mask;
    mem[addr_ + i] = v;
  }
}

uint32_t PromSim::loaded(uint32_t ir) {
  settle();
  in_.clear();
  nbits_ = 0;
  switch (ir) {
  case 0xEC:
    ++erases;
    // The contents go at once; the erase time shows only in the captured value below.
    std::fill(mem.begin(), mem.end(), uint8_t(0xFF));
    erase_until_ = now() + erase_us;
    break;
  case 0xEA:
    if (!data_.empty()) {
      pending_ = true;
      program_at_ = now();
    }
    break;
  case 0xEF: read_at_ = addr_; break;
  default: break;
  }
  // Bit 13 is low while the erase runs, and only a load of 0xFE reports it.
  return ir == 0xFE && now() < erase_until_ ? 0xF00547FFu : 0xF00567FFu;
}

int PromSim::bit(int in) {
  const size_t pos = nbits_++;
  if (pos / 8 >= in_.size()) in_.push_back(0);
  // Bytes fill from the least significant bit, the reverse of the SPI flash.
  in_[pos / 8] = uint8_t(in_[pos / 8] | (in & 1) << (pos % 8));
  if (ir_ == 254) return pos < 32 ? int((idcode >> pos) & 1u) : 0;
  if (ir_ == 0xEF) {
    const size_t at = read_at_ + pos / 8;
    return at < mem.size() ? (mem[at] >> (pos % 8)) & 1 : 1;
  }
  return 0;
}

void PromSim::end() {
  if (ir_ == 0xEB) {
    uint32_t v = 0;
    for (size_t i = 0; i < in_.size() && i < 4; ++i) v |= uint32_t(in_[i]) << (8 * i);
    // Family 1 addresses count units of 8 bytes: 0x10 means byte 0x80.
    addr_ = family == 1 ? v << 3 : v;
  } else if (ir_ == 0xED) {
    data_ = in_;
    std::vector<uint32_t> w(in_.size() / 4, 0);
    for (size_t i = 0; i < w.size(); ++i)
      for (int k = 0; k < 4; ++k) w[i] |= uint32_t(in_[4 * i + size_t(k)]) << (8 * k);
    // Carries on from the previous block, so one CRC covers all blocks since card command 0 last
    // read it. Bytes beyond the last whole word are left out.
    transfer_crc = CRC32words(transfer_crc, w.data(), w.size());
  }
  in_.clear();
  nbits_ = 0;
}

// ---------------------------------------------------------------------------
// Fitting
// ---------------------------------------------------------------------------
std::shared_ptr<SpiNor> fit_spi_flash(Card& card, uint32_t chain, int kind, uint32_t idcode, int irlen,
                                      uint32_t usercode) {
  auto flash = std::make_shared<SpiNor>(kind);
  flash->card = &card;
  JtagDevice d;
  d.idcode = idcode;
  d.usercode = usercode;
  d.irlen = irlen;
  d.config = flash;
  std::shared_ptr<CardJtag> j = fit_jtag(card, {{{chain, d}}, {}});
  SpiNor* f = flash.get();
  const uint32_t code = chain & 0x1FFF;
  j->fit_part([f, code](int fn, uint32_t addr, uint32_t, uint32_t) -> std::optional<uint32_t> {
    if (fn != 17 || ((addr >> 16) & 0x1FFF) != code) return std::nullopt;
    // Both addresses are answered, but only 0xF40 counts as a reload.
    if ((addr & 0xFFF) == 0xF40) ++f->reloads;
    if ((addr & 0xFFF) == 0xF40 || (addr & 0xFFF) == 0xF03) return 0u;
    return std::nullopt;
  });
  if (!card.has_command(23)) {
    // A weak pointer, so the handler does not keep the flash alive; with the flash gone the
    // command still answers 0.
    std::weak_ptr<SpiNor> w = flash;
    card.set_command(23, [w](Card&, const Card::Command& k) -> std::optional<uint32_t> {
      // The last pair of the reboot packets: the reload command's data word
      // and the closing no-op.
      if (k[1] == rev_bytes(0x0000000Fu) && k[2] == rev_bytes(0x20000000u))
        if (auto s = w.lock()) ++s->reloads;
      return 0u;
    });
  }
  return flash;
}

std::shared_ptr<PromSim> fit_prom(Card& card, uint32_t chain, int family, int ir_at) {
  auto prom = std::make_shared<PromSim>(family);
  prom->card = &card;
  // A value of 0 or more also makes command pass back the captured instruction, through which the
  // host sees the erase end.
  prom->ir_at = ir_at;
  JtagDevice d;
  d.idcode = prom->idcode;
  d.irlen = 8;
  d.config = prom;
  fit_jtag(card, {{{chain, d}}, {}});
  if (!card.has_command(0)) {
    std::weak_ptr<PromSim> w = prom;
    card.set_command(0, [w](Card&, const Card::Command&) -> std::optional<uint32_t> {
      auto s = w.lock();
      if (!s) return 0u;
      const uint32_t v = s->transfer_crc;
      s->transfer_crc = 0;
      return v;
    });
  }
  return prom;
}

} // namespace qor::sim
