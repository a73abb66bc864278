// Crossbar route messages on a simulated processor module's bus node.
#include "platform/sim/pm/routesim.h"

namespace qor::sim {

namespace {
// Each route message that reaches one bus node is decoded in front of that node's own handler,
// stored by (type, port) in a shared Crossbar and answered there; a message that is not one gets
// nullopt.
constexpr uint32_t kRouteOn = 8, kRouteOff = 9;
} // namespace

const RoutePayload* Crossbar::at(uint32_t type, uint32_t port) const {
  auto it = routes.find({type, port});
  return it == routes.end() ? nullptr : &it->second;
}

std::shared_ptr<Crossbar> fit_crossbar(PmBus& bus, uint32_t chain) {
  if (!bus.jtag || !bus.jtag->nodes.has(chain)) return nullptr;
  auto xb = std::make_shared<Crossbar>();
  wrap_node(bus, chain, [xb](const NodeRequest& r) -> std::optional<NodeReply> {
    const uint32_t type = r.hdr[0] & 0xFFFF;
    if (!r.has_hdr || (type != kRouteOn && type != kRouteOff)) return std::nullopt;
    // The first message for a key creates its entry, even a deactivate: header word 0x00020005
    // gives type 2, port 5.
    RoutePayload& route = xb->routes[{r.hdr[1] >> 16, r.hdr[1] & 0xFFFF}];
    // Cleared first, so a short payload leaves zeros rather than words of the previous message.
    route.words = {};
    for (size_t i = 0; i < r.payload.size() && i < route.words.size(); ++i) route.words[i] = r.payload[i];
    route.active = type == kRouteOn;
    ++(route.active ? route.activations : route.deactivations);
    ++xb->messages;
    NodeReply a;
    a.hdr[0] = r.hdr[0] & 0xFFFF; // answered, nothing back
    a.hdr[1] = r.hdr[1];
    return a;
  });
  return xb;
}

} // namespace qor::sim
