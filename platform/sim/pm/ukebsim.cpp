// The UKEB capture front end of a simulated card: set-up words, capture
// started and stopped by card command 7, trace memory filled in card time.
#include "platform/sim/pm/ukebsim.h"

#include <algorithm>
#include <optional>

#include "platform/sim/dma/dmaengine.h"

namespace qor::sim {

namespace {
// Plays a list of traffic words into the bus node's space as card time passes. A watch on the
// card's DMA side words starts and stops the capture, and a wrapper on the node collects set-up
// words and brings the trace up to date before a read is served. No timer runs: record() works out
// what is due whenever it is called.
constexpr uint32_t kTypeMask = 0xFFFF, kWriteFixed = 2;
constexpr uint32_t kSite1 = 1; // side-code bit of module site 1
} // namespace

void UkebSim::record(uint64_t now) {
  if (!capturing || space == nullptr) return;
  // Started at 5000 with period 1000, a call at 8500 finds 3 words due; a period of 0 makes the
  // full memory due at once.
  const uint64_t due = period_us == 0 ? kTraceWords : (now - started_us) / period_us;
  const size_t n = size_t(std::min<uint64_t>({due, traffic.size(), kTraceWords}));
  // Continues from the last recorded word, so repeated calls add only what is new.
  for (; recorded < n; ++recorded) (*space)[kTraceFirst + 4 * uint32_t(recorded)] = traffic[recorded];
}

std::shared_ptr<UkebSim> fit_ukeb(Card& card, PmBus& bus) {
  auto keb = std::make_shared<UkebSim>();
  const uint32_t chain = card.desc().type == 8 ? 0x1030 : 0x1010;
  keb->space = bus.spaces.at(chain);
  // The callbacks hold the front end weakly: once its owners let go of it, they do nothing.
  std::weak_ptr<UkebSim> weak = keb;
  Card* c = &card;
  wrap_node(bus, chain, [weak, c](const NodeRequest& r) -> std::optional<NodeReply> {
    auto k = weak.lock();
    if (!k || !r.has_hdr) return std::nullopt;
    const uint32_t addr = r.hdr[1];
    if (addr == UkebSim::kSetupWord && (r.hdr[0] & kTypeMask) == kWriteFixed)
      k->setup.insert(k->setup.end(), r.payload.begin(), r.payload.end());
    if (addr >= UkebSim::kTraceFirst && addr < UkebSim::kTraceFirst + 4 * UkebSim::kTraceWords) k->record(c->now());
    return std::nullopt; // the node's space serves the message
  });
  card.dma_engine().add_side_watch([weak, c](uint32_t sides, uint32_t word) {
    auto k = weak.lock();
    if (!k || !(sides & kSite1)) return;
    const uint64_t now = c->now();
    if (word != 0 && !k->capturing && !k->setup.empty()) {
      // Erased so that words of an earlier, longer capture cannot be read as part of this one.
      for (size_t i = 0; i < UkebSim::kTraceWords; ++i) k->space->erase(UkebSim::kTraceFirst + 4 * uint32_t(i));
      k->capturing = true;
      k->started_us = now;
      k->recorded = 0;
      ++k->captures;
    } else if (word == 0 && k->capturing) {
      // Must run before capturing is cleared, as record() does nothing once it is false.
      k->record(now);
      k->capturing = false;
      k->captured_us = now - k->started_us;
    }
  });
  return keb;
}

} // namespace qor::sim
