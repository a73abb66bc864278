/*
 * Turns words written to module registers into clock-chip register writes and PLL loads, and works
 * out frequencies from them on request. The fit functions subscribe a model to one site's register
 * writes, and each write goes to the model's take. For the Si5326 an address must come before each
 * value; the pair then lands in the register file and the log. The PLL model gathers words until a
 * closing one arrives, then replaces the loaded set as a whole. Nothing is cached: the divider,
 * counter and clock methods decode the stored words at each call.
 */
#include "platform/sim/iom/si5326serial.h"

#include <mutex>

#include "platform/sim/iom/modsim.h"

namespace qor::sim {

Si5326Path Si5326Path::es() {
  return {.reg = 0, .mask = 0xFFFFFF00u, .addr_tag = 0x20000000u, .data_tag = 0x20004000u};
}

// Address and data share one latch form here; the strobe that follows tells which the byte was.
// The mask leaves out bits 8-15, where the byte sits.
Si5326Path Si5326Path::ostrel() {
  return {.reg = 0,
          .mask = 0xFFFF00FFu,
          .shift = 8,
          .strobed = true,
          .latch_tag = 0x30000000u,
          .addr_strobe = 0x40000000u,
          .data_strobe = 0x40000040u};
}

Si5326Path Si5326Path::lumbra() { return {.reg = 4, .mask = 0xFFFFFF00u, .addr_tag = 0, .data_tag = 0x4000u}; }

Si5326Path Si5326Path::d2awg() {
  return {.reg = 0x70000000u, .mask = 0xFFFF00FFu, .addr_tag = 0, .data_tag = 0x400000u, .shift = 8};
}

Si5326Path Si5326Path::lb2d() {
  return {.reg = 0, .mask = 0xFFFF00FFu, .addr_tag = 0x60000000u, .data_tag = 0x60400000u, .shift = 8};
}

void Si5326Serial::take(uint64_t now, uint32_t reg, uint32_t value, bool any_register) {
  // Stream words carry no usable register number, so any_register skips this filter.
  if (!any_register && reg != path_.reg) return;
  bool is_addr = false, is_data = false;
  if (path_.strobed) {
    if ((value & path_.mask) == path_.latch_tag) {
      // A second latch word before a strobe replaces the first byte and is not counted as stray.
      latch_ = uint8_t(value >> path_.shift);
      return;
    }
    if (value == path_.addr_strobe || value == path_.data_strobe) {
      if (!latch_) {
        ++stray_words;
        return;
      }
      is_addr = value == path_.addr_strobe;
      is_data = !is_addr;
      // Puts the latched byte back at its shift so that the common extraction below works for both
      // path kinds: 0x30001900 latches 0x19, which becomes 0x1900 and then 0x19 again. Clearing
      // the latch lets one byte serve one strobe only.
      value = uint32_t(*latch_) << path_.shift;
      latch_.reset();
    }
  } else {
    is_addr = (value & path_.mask) == path_.addr_tag;
    is_data = !is_addr && (value & path_.mask) == path_.data_tag;
  }
  const uint8_t b = uint8_t(value >> path_.shift);
  if (is_addr) {
    // A new address replaces one still waiting for its value.
    addr_ = b;
  } else if (is_data && addr_) {
    regs[*addr_] = b;
    log.push_back({*addr_, b, now});
    // Counts writes with the bit set, not changes of it, and a single write of 0xC0 adds to both
    // counters.
    if (*addr_ == 0x88 && (b & 0x80)) ++resets;
    if (*addr_ == 0x88 && (b & 0x40)) ++calibrations;
    // The address is used up, so a second value word without a new address counts as stray.
    addr_.reset();
  } else {
    ++stray_words;
  }
}

std::optional<uint8_t> Si5326Serial::reg(uint8_t r) const {
  auto it = regs.find(r);
  if (it == regs.end()) return std::nullopt;
  return it->second;
}

std::vector<uint32_t> Si5326Serial::words() const {
  std::vector<uint32_t> v;
  v.reserve(log.size());
  for (const auto& w : log) v.push_back(uint32_t(w.reg) << 8 | w.value);
  return v;
}

namespace {

// A divider of 20 bits (or fewer) over three registers, most significant first.
std::optional<int> three(const Si5326Serial& s, uint8_t r, uint8_t top_mask) {
  // The registers hold the divider less one, hence the + 1: bytes 00, 00, 1F give 32. The result
  // is empty until all three are written, so a half-written divider is not mistaken for a real
  // one.
  auto a = s.reg(r), b = s.reg(uint8_t(r + 1)), c = s.reg(uint8_t(r + 2));
  if (!a || !b || !c) return std::nullopt;
  return (int(*a & top_mask) << 16 | int(*b) << 8 | int(*c)) + 1;
}

} // namespace

Si5326Dividers Si5326Serial::dividers() const {
  Si5326Dividers d;
  // The high-speed dividers sit in the top three bits with an offset of 4: 0x60 gives 3 + 4 = 7.
  if (auto r = reg(0x19)) d.n1_hs = (*r >> 5) + 4;
  if (auto r = three(*this, 0x1F, 0x0F)) d.nc1_ls = *r;
  if (auto r = three(*this, 0x22, 0x0F)) d.nc2_ls = *r;
  // Register 0x28 serves two dividers, so n2_hs can be known while n2_ls is still 0 for want of
  // the other two registers.
  auto r28 = reg(0x28), r29 = reg(0x29), r2a = reg(0x2A);
  if (r28) d.n2_hs = (*r28 >> 5) + 4;
  if (r28 && r29 && r2a) d.n2_ls = (int(*r28 & 0x0F) << 16 | int(*r29) << 8 | int(*r2a)) + 1;
  if (auto r = three(*this, 0x2B, 0x07)) d.n31 = *r;
  if (auto r = three(*this, 0x2E, 0x07)) d.n32 = *r;
  return d;
}

double Si5326Serial::f3() const {
  const auto d = dividers();
  return d.n31 > 0 ? fref / d.n31 : 0.0;
}

// With fref 10 MHz, n31 = 5, n2_ls = 250 and n2_hs = 10 this gives 2 MHz × 2500 = 5 GHz. A missing
// divider is 0 and makes the product 0.
double Si5326Serial::fvco() const {
  const auto d = dividers();
  return f3() * d.n2_ls * d.n2_hs;
}

double Si5326Serial::fclk1() const {
  const auto d = dividers();
  return d.nc1_ls > 0 && d.n1_hs > 0 ? fvco() / (double(d.nc1_ls) * d.n1_hs) : 0.0;
}

double Si5326Serial::fclk2() const {
  const auto d = dividers();
  return d.nc2_ls > 0 && d.n1_hs > 0 ? fvco() / (double(d.nc2_ls) * d.n1_hs) : 0.0;
}

// An unwritten register 3 gives 0, the same answer as input 1 selected.
int Si5326Serial::clock_input() const {
  auto r = reg(0x03);
  return r ? (*r >> 6) & 3 : 0;
}

bool Si5326Serial::bypass() const {
  auto r = reg(0x00);
  return r && (*r & 2);
}

void EnhancedPllSerial::take(uint64_t now, uint32_t reg, uint32_t value, bool any_register) {
  if (!any_register && reg != 1) return;
  // Kept before decoding, so raw also holds words of other forms, which leave the pending load
  // untouched.
  raw.push_back(value);
  const uint32_t tag = value & 0xFFFF0000u;
  if (tag == 0x802F0000u) {
    pending.push_back(value & 0xFFFF);
  } else if (tag == 0x803D0000u) {
    pending.push_back(value & 0xFFFF);
    // The set changes only on the closing word, so m() and c() keep answering from the previous
    // load while a new one arrives. The number of words is not checked.
    loaded = pending;
    pending.clear();
    ++loads;
    loaded_us = now;
  }
}

namespace {

// The value (low nine bits) of the loaded word at a reconfiguration address
// (the bits above the nine); -1 when the load has none.
int pll_field(const std::vector<uint32_t>& words, uint32_t addr) {
  // The first match wins. For example, 0x1005 has address 0x1000 >> 9 = 8 and value 5.
  for (uint32_t w : words)
    if ((w >> 9) == addr) return int(w & 0x1FF);
  return -1;
}

} // namespace

int EnhancedPllSerial::m() const {
  if (loaded.empty()) return 0;
  // The bypass word is looked at first, since it overrides whatever count the load also carries.
  if (pll_field(loaded, 0x1800 >> 9) == 1) return 1;
  const int m = pll_field(loaded, 0x1000 >> 9);
  return m > 0 ? m : 0;
}

int EnhancedPllSerial::c() const {
  if (loaded.empty()) return 0;
  if (pll_field(loaded, 0x4800 >> 9) == 1) return 1;
  const int hi = pll_field(loaded, 0x4000 >> 9), lo = pll_field(loaded, 0x4200 >> 9);
  return hi < 0 || lo < 0 ? 0 : hi + lo;
}

double EnhancedPllSerial::clock_hz() const {
  const int mm = m(), cc = c();
  return mm > 0 && cc > 0 ? ref * mm / cc : 0.0;
}

std::shared_ptr<Si5326Serial> fit_si5326(Card& card, int port, Si5326Path path, double fref) {
  auto s = std::make_shared<Si5326Serial>(path);
  s->fref = fref;
  std::lock_guard lk(card.mutex());
  // Port 2 takes the second site and any other number the first. The callback shares ownership, so
  // the model lives as long as the watch does.
  card.modules().modregs[size_t(port == 2 ? 1 : 0)].watch(
      [s](ModRegs&, const ModRegs::Write& w) { s->take(w.us, w.reg, w.value, w.stream); });
  return s;
}

std::shared_ptr<EnhancedPllSerial> fit_enhancedpll(Card& card, int port, double ref_hz) {
  auto s = std::make_shared<EnhancedPllSerial>(ref_hz);
  std::lock_guard lk(card.mutex());
  card.modules().modregs[size_t(port == 2 ? 1 : 0)].watch(
      [s](ModRegs&, const ModRegs::Write& w) { s->take(w.us, w.reg, w.value, w.stream); });
  return s;
}

} // namespace qor::sim
