// FPGA cores of the simulated processor modules.
#include "platform/sim/pm/coresim.h"

#include <bit>
#include <functional>
#include <optional>

#include "hw/core_hw.h"
#include "platform/sim/dma/dmaengine.h"

namespace qor::sim {

namespace {

using namespace qor::hw;

uint32_t window_base(int slot) {
  switch (slot) {
  case 2: return 0x20000000u;
  case 3: return 0x40000000u;
  case 4: return 0x80000000u;
  case 5: return 0xC0000000u;
  default: return 0x10000000u;
  }
}

constexpr uint32_t kWindowMask = 0xF0000000u;
// Banks of a multi-core window: 16 of 64 KB from the window's base.
constexpr int kBanks = 16, kBankShift = 16;
constexpr uint32_t kBankMask = 0xFFFF0000u;
constexpr uint32_t kTopBase = uint32_t(kCoreTop);
// Bus nodes of the main FPGA (card type 8, the others).
constexpr uint32_t kMainNode = 0x1010, kMainNode8 = 0x1030;
// Chain code (low nibble) of the first PM site's bus node.
constexpr int kFirstSiteChain = 3;

} // namespace

SimCore::SimCore(const CoreSimDesc& d) : desc_(d) {
  regs[uint32_t(kCoreSig)] = d.sig;
  for (int k = 0; k < 7; ++k) regs[uint32_t(kCoreSig) + 4 + 4 * uint32_t(k)] = d.params[k];
}

CoreTable& SimCore::current() {
  CoreTable* t = &table;
  for (int pos : path_) {
    auto& sub = t->levels[pos];
    if (!sub) sub = std::make_shared<CoreTable>();
    t = sub.get();
  }
  return *t;
}

int SimCore::position(uint32_t offset) const {
  const uint32_t base = offset & 0x3FCu;
  return path_.empty() ? (int(base) - int(kTopBase)) / 4 : int(base / 4);
}

void SimCore::write(uint32_t offset, const uint32_t* words, size_t n) {
  if (desc_.empty) return;
  for (size_t i = 0; i < n; ++i) writes.emplace_back(offset, words[i]);
  const uint32_t form = offset & 3u;
  if (form == uint32_t(kTabPointer)) {
    const int l = std::popcount((offset >> kTabLevelShift) & 0xFFu);
    const uint32_t base = offset & 0x3FCu;
    if (l == 0 && base == 0) {
      path_.clear();
    } else if (l == level() + 1) {
      path_.push_back(position(offset));
      current();
    } else if (l < level()) {
      path_.resize(size_t(l));
    } else if (l == level()) {
      const int pos = position(offset);
      current().blocks[pos].clear();
      current().kinds[pos] = n > 0 ? words[n - 1] : 0;
    }
  } else if (form == uint32_t(kTabData)) {
    if (n == 0) return;
    current().data[position(offset)] = words[n - 1];
    if (path_.empty()) regs[offset & ~3u] = words[n - 1];
  } else if (form == uint32_t(kTabBlock)) {
    auto& b = current().blocks[position(offset)];
    b.insert(b.end(), words, words + n);
    block_messages.push_back(int(n));
  } else if (n > 0) {
    regs[offset] = words[n - 1];
  }
}

uint32_t SimCore::read(uint32_t offset) {
  if (desc_.empty) return 0;
  auto it = regs.find(offset);
  uint32_t v = it == regs.end() ? 0 : it->second;
  if (desc_.bad_readback && offset >= kTopBase && offset < 0x400u) v ^= 1u;
  return v;
}

NodeReply SimCore::serve(const NodeRequest& r, uint32_t offset) {
  NodeReply a;
  const uint32_t type = r.hdr[0] & 0xFFFF, n = r.hdr[0] >> 16;
  a.hdr[0] = r.hdr[0];
  a.hdr[1] = r.hdr[1];
  if (type == 1 || type == 3) {
    for (uint32_t i = 0; i < (n + 3) / 4; ++i) a.payload.push_back(read(offset + (type == 3 ? 4 * i : 0)));
    a.bytes = int(n);
  } else if (type == 2) {
    write(offset, r.payload.data(), r.payload.size());
  } else if (type == 4) {
    for (size_t i = 0; i < r.payload.size(); ++i) write(offset + 4 * uint32_t(i), &r.payload[i], 1);
  }
  return a;
}

namespace {

// Serves the addresses whose bits under `mask` are `base` among the
// messages of bus node `chain`; the core sees the bits outside the mask.
void attach(PmBus& bus, uint32_t chain, uint32_t base, uint32_t mask, const std::shared_ptr<SimCore>& core) {
  wrap_node(bus, chain, [core, base, mask](const NodeRequest& r) -> std::optional<NodeReply> {
    const uint32_t type = r.hdr[0] & 0xFFFF;
    if (r.has_hdr && type >= 1 && type <= 4 && (r.hdr[1] & mask) == base) return core->serve(r, r.hdr[1] & ~mask);
    return std::nullopt;
  });
}

void attach(PmBus& bus, uint32_t chain, int slot, const std::shared_ptr<SimCore>& core) {
  attach(bus, chain, window_base(slot), kWindowMask, core);
}

// Tells the card's DMA engine whether the core at `at` runs.
void announce(Card& card, const CoreAt& at, const std::shared_ptr<SimCore>& core) {
  std::weak_ptr<SimCore> weak = core;
  card.dma_engine().add_core(at, [weak] {
    auto c = weak.lock();
    return c && c->running();
  });
}

// The processor module whose bus node has chain code `chain` (0: the main
// FPGA's node).
int pm_of_chain(uint32_t chain) {
  if (chain == kMainNode || chain == kMainNode8) return 0;
  return int(chain & 0xFu) - kFirstSiteChain + 1;
}

} // namespace

bool SimCore::running() { return !desc_.empty && (read(uint32_t(kCoreCtl)) & kCtlRun) != 0; }

std::shared_ptr<SimCore> fit_core(PmBus& bus, uint32_t chain, int slot, const CoreSimDesc& d) {
  auto core = std::make_shared<SimCore>(d);
  attach(bus, chain, slot, core);
  if (bus.card != nullptr) announce(*bus.card, {pm_of_chain(chain), slot, -1}, core);
  return core;
}

std::shared_ptr<SimCore> fit_bank(PmBus& bus, uint32_t chain, int slot, int bank, const CoreSimDesc& d) {
  if (bank < 0 || bank >= kBanks) return nullptr;
  auto core = std::make_shared<SimCore>(d);
  attach(bus, chain, window_base(slot) | uint32_t(bank) << kBankShift, kBankMask, core);
  if (bus.card != nullptr) announce(*bus.card, {pm_of_chain(chain), slot, bank}, core);
  return core;
}

std::shared_ptr<SimCore> fit_main_core(Card& card, PmBus* bus, int slot, const CoreSimDesc& d) {
  auto core = std::make_shared<SimCore>(d);
  announce(card, {0, slot, -1}, core);
  // Node messages to the main FPGA (block writes, table pushes).
  if (bus != nullptr)
    for (uint32_t chain : {kMainNode, kMainNode8})
      if (bus->jtag->nodes.has(chain)) attach(*bus, chain, slot, core);
  const uint32_t base = window_base(slot);
  std::weak_ptr<SimCore> weak = core;
  card.add_word_port([weak, base](uint32_t word, bool write, uint32_t value, uint32_t mask) -> std::optional<uint32_t> {
    const uint32_t byte = word << 2;
    if ((byte & kWindowMask) != base) return std::nullopt;
    auto c = weak.lock();
    if (!c) return std::nullopt;
    const uint32_t off = byte & ~kWindowMask;
    if (!write) return c->read_word(off);
    // A register write of the bus (length 4 bytes) or of all bits (-1)
    // takes the whole word; another mask keeps the bits outside it.
    const bool whole = mask == 0xFFFFFFFFu || mask == 4u;
    const uint32_t v = whole ? value : (c->read_word(off) & ~mask) | (value & mask);
    c->write_word(off, v);
    return v;
  });
  return core;
}

} // namespace qor::sim
