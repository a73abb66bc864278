// The bridge's bus master on a simulated card.
#include "platform/sim/boot/busmaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hw/bridge.h"
#include "hw/bustest_hw.h"
#include "platform/sim/dma/dmaengine.h"

namespace qor::sim {

namespace hw = qor::hw;

// Plays a card's DMA transfers in card time. A control register write that raises the bus master
// bit samples address and count and arms a timer, whose expiry runs finish; without a timer finish
// runs at once. Finish stamps the host buffer, or after an output on the older cards moves the
// address register on, and then drops the bit. Delay and stamps both come from cycles_before, so
// they agree.
uint32_t BusMaster::cycles_before(uint32_t k) const {
  uint64_t c = uint64_t(k) * cycles_per_word;
  for (const auto& [at, extra] : pause)
    if (at <= k) c += extra;
  return uint32_t(c);
}

void BusMaster::mcsr_written(Card& card, uint32_t value) {
  if (!(value & hw::kMcsrBusMaster)) {
    if (running) ++stopped;
    running = false;
    if (timer) timer->cancel();
    return;
  }
  // Writes that leave the bit set during a transfer must not sample the registers again.
  if (running) return;
  running = true;
  ++started;
  command = value;
  address = uint64_t(card.peek(hw::kRegDmaAddr)) | uint64_t(card.peek(hw::kRegDmaHigh)) << 32;
  const uint32_t tc = card.peek(hw::kRegDmaCount);
  bytes = (value & hw::kBusTestNarrowCmd) ? tc * 2 : tc;
  if (endless) return;
  const uint32_t total = cycles_before(bytes / 4);
  // Rounds up: 1000 cycles at 250 per microsecond take 4, and 1001 take 5.
  const auto us = uint64_t(std::ceil(double(total) / cycles_per_us));
  if (timer) timer->at(card.now() + std::max<uint64_t>(us, 1));
  else finish(card);
}

void BusMaster::finish(Card& card) {
  if (!running) return;
  running = false;
  ++finished;
  const uint32_t words = bytes / 4;
  cycles = cycles_before(words);
  if (command & hw::kMcsrToHost) {
    const int t = card.desc().type;
    const uint32_t stride = (t >= 6 && t <= 9) ? hw::kBusTestStrideNew : hw::kBusTestStrideOld;
    card.dma_engine().use_host(address, uint64_t(words) * 4, [&](std::span<uint8_t> m) {
      for (uint32_t k = 0; k < words; k += stride) {
        // Counts down: at one cycle per word without pauses, word 128 holds 0x40000000 - 128 =
        // 0x3FFFFF80.
        const uint32_t stamp = first_stamp - cycles_before(k);
        std::memcpy(m.data() + 4 * size_t(k), &stamp, 4);
      }
    });
  } else if (!(card.desc().type >= 6 && card.desc().type <= 9)) {
    card.poke(hw::kRegDmaAddr, uint32_t(address) + bytes);
  }
  card.set_mcsr_bits(0, hw::kMcsrBusMaster);
}

std::shared_ptr<BusMaster> fit_bus_master(Card& card, std::shared_ptr<IocPort> port) {
  auto b = std::make_shared<BusMaster>();
  std::lock_guard lk(card.mutex());
  Card* c = &card;
  // The timer gets a bare pointer because b owns it; the watch below shares ownership.
  if (card.clock())
    b->timer = std::make_unique<os::VirtualClock::Timer>(*card.clock(), [b = b.get(), c](uint64_t) {
      std::lock_guard lk(c->mutex());
      b->finish(*c);
    });
  if (!port) port = fit_ioc_port(card, {});
  port->bus_cycles = [b = b.get()] { return 0u - (b->cycles << hw::kIocBusCyclesShift); };
  card.add_mcsr_watch([b](Card& cc, uint32_t v) { b->mcsr_written(cc, v); });
  return b;
}

} // namespace qor::sim
