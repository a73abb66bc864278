// The waveform DAC module's registers, shadow and serial ports.
#include "platform/sim/iom/d2awg/awg.h"

#include <mutex>

#include "platform/sim/card.h"
#include "platform/sim/iom/modsim.h"

namespace qor::sim {

// Logs a register write, then decodes its address into the shadow memory or the AD9957 serial
// port. Port words collect in port_ until control 2 turns them into one staged ChipWrite, and
// control 4 moves the staged writes into the chip's registers, so a sequence without the commit
// leaves ad9957 unchanged. The readers work from the shadow or the write log, and the fit
// functions attach the module to a site.
void D2awg::write(uint64_t now, uint32_t addr, uint32_t v) {
  writes.push_back({now, addr, v});
  regs[addr] = v;
  if ((addr & 0xFFFFFF00u) == kShadowWrite) {
    shadow[addr & 0xFFu] = v;
    return;
  }
  if (addr == kAd9957Port) {
    port_.push_back(v);
    return;
  }
  if (addr != kAd9957Ctl) return;
  if (v == 1) {
    ++ad_begins;
    port_.clear();
  } else if (v == 2) {
    // Count word, index, then the data bytes: the chip shifts in count - 8
    // bits after the index, the first bits of the bytes sent.
    if (port_.size() >= 2) {
      ChipWrite w{int(port_[1] & 0xFFu), int(port_[0]) - 8, 0, {port_.begin() + 2, port_.end()}};
      uint64_t all = 0;
      // Packs the first eight bytes from the top, zero-filled, so the shift below right-aligns
      // them: 16 bits of 0x12, 0x34 give 0x1234.
      for (size_t k = 0; k < 8; ++k) all = all << 8 | (k < w.words.size() ? (w.words[k] & 0xFFu) : 0u);
      if (w.bits > 0 && w.bits <= 64) w.value = w.bits == 64 ? all : all >> (64 - w.bits);
      ad_taken.push_back(w);
      staged_.push_back(w);
    }
    port_.clear();
  } else if (v == 4) {
    ++ad_commits;
    // In order taken, so the later of two staged writes to one index wins.
    for (const auto& w : staged_) ad9957[w.index] = w.value;
    staged_.clear();
  }
}

uint32_t D2awg::read(uint32_t addr) const {
  if ((addr & 0xFFFFFF00u) == kShadowRead) return shadow[addr & 0xFFu];
  return 0;
}

std::vector<uint32_t> D2awg::addresses(size_t from) const {
  std::vector<uint32_t> a;
  for (size_t k = from; k < writes.size(); ++k) a.push_back(writes[k].addr);
  return a;
}

std::vector<uint32_t> D2awg::values(uint32_t addr) const {
  std::vector<uint32_t> a;
  for (const auto& w : writes)
    if (w.addr == addr) a.push_back(w.value);
  return a;
}

std::shared_ptr<D2awg> make_d2awg(ModRegs& regs) {
  auto a = std::make_shared<D2awg>();
  a->si5326 = fit_si5326(regs, Si5326Path::d2awg());
  return a;
}

std::shared_ptr<D2awg> fit_d2awg(Card& card, int port) {
  std::lock_guard lk(card.mutex());
  const size_t site = port == 2 ? 1 : 0;
  auto& slot = card.modules().d2awg[site];
  // A second fit on the same site returns the model already there, with its log intact.
  if (!slot) slot = make_d2awg(card.modules().modregs[site]);
  return slot;
}

} // namespace qor::sim
