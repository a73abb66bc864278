// Simulated soft processors and their NVMe controller.
#include "platform/sim/boot/softsim.h"

#include "platform/sim/jtag/jtagcard.h"

namespace qor::sim {
namespace {
constexpr uint32_t kProbe = 0x1FF8, kHeartbeat = 0xFD00FFFCu, kFault = 0xFD00FFF8u, kNvmCommand = 24, kNvmStatus = 28;
constexpr uint32_t kIdle = 0x5A700000u;
} // namespace

// Special addresses are tested before stored memory, so bytes written there do not show in these
// reads. The heartbeat returns 1, 2, 3 on successive reads, since reading is what advances it.
uint32_t SoftProc::read(uint32_t addr, int n) {
  if (addr == kHeartbeat) return dead_heartbeat ? heartbeat_ : heartbeat_++;
  if (addr == kFault) return dead_heartbeat ? heartbeat_ : 0u; // a stopped processor leaves its last beat
  if (addr == kNvmCommand && n == 4) return nvme_busy ? 0x01000000u : kIdle;
  // The state fills the top byte and bit 16 reports the link: enabled with a link reads
  // 0x01010000.
  if (addr == kNvmStatus && n == 4) return uint32_t(nvme_state) << 24 | (nvme_no_link ? 0u : 0x10000u);
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    auto it = mem_.find(addr + uint32_t(i));
    v |= uint32_t(it == mem_.end() ? 0 : it->second) << (8 * i);
  }
  // Only the returned value is altered, and only for a read starting at the probe address; memory
  // keeps what was written.
  if (bad_readback && addr == kProbe) v ^= 0x100;
  return v;
}

void SoftProc::write(uint32_t addr, uint32_t value, int n) {
  // A one-byte command is recorded, not stored in memory. Only 9 and 6 change the state.
  if (addr == kNvmCommand && n == 1) {
    nvme_commands.push_back(uint8_t(value));
    if (value == 9) nvme_state = 0;
    else if (value == 6) nvme_state = 1;
    return;
  }
  for (int i = 0; i < n; ++i) mem_[addr + uint32_t(i)] = uint8_t(value >> (8 * i));
}

std::optional<uint32_t> SoftProc::port(int fn, uint32_t low, uint32_t data, uint32_t len) {
  const bool plain = low == 0 || low == 0x100 || low == 0x200 || low == 0x300;
  if (fn == 17) {
    if (low == 0x20) return capacity_word;
    if (low == 0xF40 || low == 0xF84) {
      holds.push_back(low);
      return 0u;
    }
    if (low == 0 && pointed_ && len >= 1 && len <= 4) {
      const uint32_t v = read(at_, int(len));
      at_ += len;
      return v;
    }
    return std::nullopt;
  }
  if (low == 8) { // control: 2 hold for loading, 0, 3, 1 run
    if (data == 2) {
      loading_ = true;
      // A new load discards the previous code. A run is counted only for the first 1 after a 2.
      code.clear();
    } else if (data == 1 && loading_) {
      loading_ = false;
      ++runs;
    }
    return 0u;
  }
  if ((low == 4 || low == 0xC) && len == 2) { // the memory address; 0 is the message buffer's
    pointed_ = data != 0;
    at_ = data;
    if (!pointed_) return std::nullopt;
    return 0u;
  }
  // This must precede the memory write below, because a one-byte write at select 0 fits both.
  // Select 0x200 with data 0x5A stores the code word 0x25A.
  if (loading_ && plain && len == 1) { // a code byte, bits 8-9 from the select
    code.push_back(uint16_t(low | (data & 0xFF)));
    return 0u;
  }
  if (low == 0 && pointed_ && len >= 1 && len <= 4) {
    write(at_, data, int(len));
    at_ += len;
    return 0u;
  }
  return std::nullopt;
}

std::shared_ptr<SoftProcs> install_softprocs(Card& card) {
  auto sp = std::make_shared<SoftProcs>();
  SoftProcs* s = sp.get();
  auto proc = [s](uint32_t select) -> SoftProc* {
    // Lookup uses find, so a select for an absent chain does not create a processor. Select
    // 0x00050004 means chain 5, and its low three bits give a length of 4.
    auto it = s->procs.find((select >> 16) & 0x1FFF);
    return it == s->procs.end() ? nullptr : &it->second;
  };
  card.set_command(32, [proc, sp](Card&, const Card::Command& k) -> std::optional<uint32_t> {
    if (SoftProc* p = proc(k[3])) {
      // The window is tested first, since its select also resolves to this processor's chain.
      if (p->in_window(k[3])) p->window_write(k[1], k[2], int(k[3] & 7));
      else p->write(k[1], k[2], int(k[3] & 7));
    }
    return k[2];
  });
  card.set_command(33, [proc](Card&, const Card::Command& k) -> std::optional<uint32_t> {
    SoftProc* p = proc(k[3]);
    if (p && p->in_window(k[3])) return p->window_read(k[1], int(k[3] & 7));
    // An absent processor reads as all ones, while a write to one still echoes its data.
    return p ? p->read(k[1], int(k[3] & 7)) : 0xFFFFFFFFu;
  });
  std::lock_guard lk(card.mutex());
  card.jtag().fit_part([proc](int fn, uint32_t a, uint32_t d, uint32_t l) -> std::optional<uint32_t> {
    SoftProc* p = proc(a);
    // No answer is given for a chain without a processor, nor for accesses that port declines,
    // such as message traffic.
    if (!p) return std::nullopt;
    return p->port(fn, a & 0xFFF, d, l);
  });
  return sp;
}

} // namespace qor::sim
