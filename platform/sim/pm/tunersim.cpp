// Tuner core identity registers on the simulated processor-module bus.
#include "platform/sim/pm/tunersim.h"

#include <array>
#include <functional>
#include <utility>

namespace qor::sim {

namespace {

// Register offsets within a core window, with their values.
std::array<std::pair<uint32_t, uint32_t>, 9> regs(const TunerCoreDesc& d) {
  // The last two offsets carry 0x80 in bits 16-23, the option select, but their low part is 0x7E0
  // or above, so TunerCores::access declines them and they stay plain memory.
  return {{{0x7E0, d.sig},
           {0x7E4, d.o},
           {0x7E8, d.mdw},
           {0x7EC, d.nres},
           {0x7F0, d.nps},
           {0x7F4, d.cfxo},
           {0x7FC, d.clock_mhz},
           {0x8007E0, d.mc_sig},
           {0x8007E4, d.mc_chans}}};
}

} // namespace

// The offsets are joined with OR, which equals adding only while the low 24 bits of base are zero.
void fit_tuner_core(std::map<uint32_t, uint32_t>& space, uint32_t base, const TunerCoreDesc& d) {
  for (const auto& [reg, value] : regs(d)) space[base | reg] = value;
}

void fit_card_tuner_core(Card& card, uint32_t base, const TunerCoreDesc& d) {
  // The shift is done on a signed value, so bit 31 is copied down: bus address 0x800007E0 becomes
  // word 0xE00001F8, not 0x200001F8. Shifting left by 2 gives the bus address back.
  for (const auto& [reg, value] : regs(d)) card.set_mem(uint32_t(int32_t(base | reg) >> 2), value);
}

namespace {

constexpr uint32_t kWindowBits = 0xF0000000u, kOtherBits = 0x0F000000u;
constexpr uint32_t kBroadcast = 0x40, kOptions = 0x80, kOwnRegs = 0x100;
constexpr uint32_t kSampleCount = 0x40; // the core's sample counter (read only)
// Broadcast selects: every channel, the even channels (first group of a
// bank stage), the odd channels (second group).
constexpr uint32_t kAll = 0x41, kEven = 0x42, kOdd = 0x44;

// Whether a write with select sel reaches channel ch.
bool reaches(uint32_t sel, size_t ch) {
  // Without the broadcast bit the select is the channel number itself; one past the last channel
  // matches nothing.
  if (!(sel & kBroadcast)) return ch == sel;
  if (sel == kEven) return ch % 2 == 0;
  if (sel == kOdd) return ch % 2 == 1;
  return sel == kAll;
}

bool is_port(uint32_t r) { return r >= 0x28 && r <= 0x3C && (r & 3) == 0; }

} // namespace

void TunerCores::add_window(uint32_t base, int chans) {
  std::lock_guard lk(m_);
  // A core has at least one channel, even when chans is 0 or negative. Adding the same base again
  // resizes it and keeps the contents of the channels that remain.
  windows_[base].chans.resize(size_t(chans > 0 ? chans : 1));
}

void TunerCores::set_sample_count(uint32_t base, uint32_t count) {
  std::lock_guard lk(m_);
  auto w = windows_.find(base);
  if (w != windows_.end()) w->second.samples = count;
}

uint32_t TunerCores::reg(uint32_t base, int ch, uint32_t r) const {
  std::lock_guard lk(m_);
  auto w = windows_.find(base);
  if (w == windows_.end() || ch < 0 || size_t(ch) >= w->second.chans.size()) return 0;
  auto it = w->second.chans[size_t(ch)].regs.find(r);
  return it == w->second.chans[size_t(ch)].regs.end() ? 0 : it->second;
}

// Returns a copy made under the lock, so later writes do not disturb it; an unknown window,
// channel or port gives an empty list.
std::vector<uint32_t> TunerCores::port(uint32_t base, int ch, uint32_t r) const {
  std::lock_guard lk(m_);
  auto w = windows_.find(base);
  if (w == windows_.end() || ch < 0 || size_t(ch) >= w->second.chans.size()) return {};
  auto it = w->second.chans[size_t(ch)].ports.find(r);
  return it == w->second.chans[size_t(ch)].ports.end() ? std::vector<uint32_t>{} : it->second;
}

uint32_t TunerCores::option(uint32_t base, uint32_t r) const {
  std::lock_guard lk(m_);
  auto w = windows_.find(base);
  if (w == windows_.end()) return 0;
  auto it = w->second.options.find(r);
  return it == w->second.options.end() ? 0 : it->second;
}

std::vector<TunerCores::Write> TunerCores::writes() const {
  std::lock_guard lk(m_);
  return writes_;
}

void TunerCores::clear_writes() {
  std::lock_guard lk(m_);
  writes_.clear();
}

std::optional<uint32_t> TunerCores::access(uint32_t address, bool write, uint32_t value) {
  std::lock_guard lk(m_);
  const uint32_t code = address & kWindowBits, sel = (address >> 16) & 0xFF, r = address & 0xFFFF;
  // Declined addresses must give nullopt, not 0, so that callers can pass them on; identity
  // register 0x7E0 is one, being above the 0x100 limit.
  if (code == 0 || (address & kOtherBits) != 0 || r >= kOwnRegs) return std::nullopt;
  std::vector<Window*> hit;
  for (auto& [base, w] : windows_) {
    // Windows 0x10000000 and 0x20000000 share the pair code 0x30000000, the two higher ones
    // 0xC0000000. The map runs in ascending order of base, so hit.front(), which answers reads, is
    // the lower window.
    const uint32_t pair = base <= 0x20000000u ? 0x30000000u : 0xC0000000u;
    if (code == base || code == pair) hit.push_back(&w);
  }
  if (hit.empty()) return std::nullopt;
  // Logged once per access, however many cores or channels it reaches.
  if (write) writes_.push_back({address, value});
  // Tested before the channel selects, since reaches() looks only at the broadcast bit and the
  // exact codes.
  if (sel & kOptions) {
    if (write) {
      for (Window* w : hit) w->options[r] = value;
      return value;
    }
    auto it = hit.front()->options.find(r);
    return it == hit.front()->options.end() ? 0 : it->second;
  }
  if (!write) {
    // Answered ahead of the stored registers: a write to 0x40 is kept and visible through reg(),
    // but a bus read still gives the count.
    if (r == kSampleCount) return hit.front()->samples;
    // A read with a broadcast select has to come from one place, and channel 0 supplies it.
    const size_t ch = (sel & kBroadcast) ? 0 : sel;
    if (ch >= hit.front()->chans.size()) return 0;
    auto it = hit.front()->chans[ch].regs.find(r);
    return it == hit.front()->chans[ch].regs.end() ? 0 : it->second;
  }
  for (Window* w : hit) {
    for (size_t ch = 0; ch < w->chans.size(); ++ch) {
      if (!reaches(sel, ch)) continue;
      w->chans[ch].regs[r] = value;
      // A port takes a sequence of words through one address, so each is appended, while regs
      // holds just the latest.
      if (is_port(r)) w->chans[ch].ports[r].push_back(value);
    }
  }
  return value;
}

std::shared_ptr<TunerCores> fit_card_tuner_cores(Card& card, const std::vector<uint32_t>& windows, int chans) {
  auto cores = std::make_shared<TunerCores>();
  for (uint32_t w : windows) cores->add_window(w, chans);
  // The whole word is taken on a write, whatever the mask.
  card.add_word_port(
      [cores](uint32_t word, bool write, uint32_t value, uint32_t) { return cores->access(word << 2, write, value); });
  return cores;
}

std::shared_ptr<TunerCores> fit_pm_tuner_cores(PmBus& bus, uint32_t chain, const std::vector<uint32_t>& windows,
                                               int chans) {
  auto cores = std::make_shared<TunerCores>();
  for (uint32_t w : windows) cores->add_window(w, chans);
  // Types 1 and 3 read, 2 and 4 write; 3 and 4 step the address by 4 for each word, the others
  // stay on one address. A message not answered here yields nullopt.
  wrap_node(bus, chain, [cores](const NodeRequest& r) -> std::optional<NodeReply> {
    const uint32_t type = r.hdr[0] & 0xFFFF, n = r.hdr[0] >> 16;
    if (r.has_hdr && type >= 1 && type <= 4) {
      const bool inc = type == 3 || type == 4;
      NodeReply a;
      a.hdr[0] = r.hdr[0];
      a.hdr[1] = r.hdr[1];
      if (type == 1 || type == 3) {
        // Rounded up to whole words: 6 bytes read 2 words, while the reply's byte count stays 6.
        const uint32_t words = (n + 3) / 4;
        bool mine = true;
        for (uint32_t i = 0; i < words && mine; ++i) {
          auto v = cores->access(r.hdr[1] + (inc ? 4 * i : 0), false, 0);
          if (!v) mine = false;
          else a.payload.push_back(*v);
        }
        // If a single word is declined, the partial reply is dropped and the entire read is left
        // to the node, as is a read of zero bytes.
        if (mine && words > 0) {
          a.bytes = int(n);
          return a;
        }
      } else if (!r.payload.empty() && cores->access(r.hdr[1], false, 0)) {
        // The check above is a read, so it leaves no entry in the write log; only the words stored
        // here are logged.
        for (size_t i = 0; i < r.payload.size(); ++i)
          cores->access(r.hdr[1] + (inc ? 4 * uint32_t(i) : 0), true, r.payload[i]);
        return a;
      }
    }
    return std::nullopt;
  });
  return cores;
}

} // namespace qor::sim
