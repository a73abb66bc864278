// The card controller's DSP boot on a simulated card.
#include "platform/sim/boot/sharcsim.h"

#include "hw/bridge.h"
#include "hw/firmware_hw.h"

namespace qor::sim {

namespace hw = qor::hw;

void SharcBoot::mcsr_written(Card& card, uint32_t value) {
  if (value & hw::kMcsrProcReset) {
    // Reset: the boot port drops what waits in the FIFO.
    held_ = true;
    taking_ = false;
    running = false;
    bytes_.clear();
    card.take_from_host();
    return;
  }
  if (!held_) return;
  held_ = false;
  ++releases;
  taking_ = releases > dead_attempts;
  bytes_.clear();
}

void SharcBoot::fifo(Card& card) {
  if (held_) {
    card.take_from_host();
    return;
  }
  if (!taking_) return;
  for (uint32_t w : card.take_from_host()) {
    bytes_.push_back(uint8_t(w));
    if (bytes_.size() < kKernelBytes) continue;
    taking_ = false;
    kernel = bytes_;
    ++kernels;
    // The kernel as the first words of the processor's memory.
    const uint32_t base = card.desc().cbase;
    for (uint32_t j = 0; j < uint32_t(hw::kSharcKernelWords); ++j) {
      uint64_t v = 0;
      for (int b = 5; b >= 0; --b) v = v << 8 | bytes_[6 * j + uint32_t(b)];
      card.set_mem(base | j, uint32_t(v >> 16));
      const uint32_t low = base | (j + hw::kSharcLowHalf);
      card.set_mem(low, (card.mem(low) & 0xFFFFu) | uint32_t(v & 0xFFFFu) << 16);
    }
    if (!refuse_kernel) {
      running = true;
      card.post_mailbox(answer);
    }
    break;
  }
}

std::shared_ptr<SharcBoot> fit_sharc(Card& card) {
  auto s = std::make_shared<SharcBoot>();
  std::lock_guard lk(card.mutex());
  card.add_mcsr_watch([s](Card& c, uint32_t v) { s->mcsr_written(c, v); });
  card.add_fifo_watch([s](Card& c) { s->fifo(c); });
  return s;
}

} // namespace qor::sim
