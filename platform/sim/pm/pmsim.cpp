// Processor modules of a simulated card: IDCODE devices on the chains and
// bus nodes serving typed messages on a sparse address space.
#include "platform/sim/pm/pmsim.h"

#include <utility>

#include "platform/sim/pm/tunerchip.h"

namespace qor::sim {

namespace {

// Types 3 and 4 step through consecutive words; types 1 and 2 stay at one address, so the last
// word of a type 2 write is the one kept. Anything else is echoed.
NodeReply serve(std::map<uint32_t, uint32_t>& mem, const NodeRequest& r) {
  NodeReply a;
  const uint32_t type = r.hdr[0] & 0xFFFF, n = r.hdr[0] >> 16, addr = r.hdr[1];
  a.hdr[0] = r.hdr[0];
  a.hdr[1] = r.hdr[1];
  if (r.has_hdr && (type == 1 || type == 3)) {
    // A length that is not a multiple of 4 is rounded up: 6 bytes return two words, while the
    // reply's byte count stays 6.
    for (uint32_t i = 0; i < (n + 3) / 4; ++i) {
      auto it = mem.find(addr + (type == 3 ? 4 * i : 0));
      a.payload.push_back(it == mem.end() ? 0 : it->second);
    }
    a.bytes = int(n);
  } else if (r.has_hdr && (type == 2 || type == 4)) {
    for (size_t i = 0; i < r.payload.size(); ++i) mem[addr + (type == 4 ? 4 * uint32_t(i) : 0)] = r.payload[i];
  } else {
    a.payload = r.payload;
    a.bytes = r.bytes;
  }
  return a;
}

} // namespace

std::shared_ptr<PmBus> fit_pms(Card& card, const PmFitDesc& d) {
  auto bus = std::make_shared<PmBus>();
  bus->card = &card;
  JtagFit fit;
  for (size_t i = 0; i < d.sites.size() && i < 4; ++i) add_pm(fit, int(i), d.sites[i]);
  // Must be added before fit_jtag, which makes the node buffers the loop below fills in.
  if (d.node0) fit.nodes.push_back(card.desc().type == 8 ? 0x1030 : 0x1010);
  bus->jtag = fit_jtag(card, fit);
  for (uint32_t code : fit.nodes) {
    // The map and the handler share one space, so tests can change or inspect what the node
    // serves.
    auto space = bus->spaces[code & 0x1FFF] = std::make_shared<std::map<uint32_t, uint32_t>>();
    bus->jtag->nodes.at(code).handler = [space](const NodeRequest& r) { return serve(*space, r); };
  }
  for (size_t i = 0; i < d.sites.size() && i < 4; ++i)
    if (auto chips = fit_pm_gc4016(card, int(i), d.sites[i])) bus->gc4016[int(i)] = chips;
  return bus;
}

// Layers stack: the one added last sees a message first. An unknown chain throws.
void wrap_node(PmBus& bus, uint32_t chain, NodeLayer layer) {
  NodeBuffer& node = bus.jtag->nodes.at(chain);
  node.handler = [prev = std::move(node.handler), layer = std::move(layer)](const NodeRequest& r) {
    if (std::optional<NodeReply> a = layer(r)) return *std::move(a);
    return prev ? prev(r) : NodeReply{};
  };
}

} // namespace qor::sim
