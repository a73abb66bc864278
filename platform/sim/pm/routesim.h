// The crossbar of a simulated processor module: the bus node keeps the
// payload of every activate (type 8) and deactivate (type 9) message by the
// port type and port of its address (Type << 16 | port).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "platform/sim/pm/pmsim.h"

namespace qor::sim {

struct RoutePayload {
  bool active = false;             // the last message activated the route
  std::array<uint32_t, 3> words{}; // route word, delay-line word, delay-line flag
  int activations = 0, deactivations = 0;
};

class Crossbar {
public:
  // The route of (Type, port); nullptr when none came.
  const RoutePayload* at(uint32_t type, uint32_t port) const;
  std::map<std::pair<uint32_t, uint32_t>, RoutePayload> routes;
  int messages = 0; // route messages taken
};

// Gives the bus node on `chain` (pm_chain_code of a fitted PM) a crossbar;
// other messages go on to the node's handler. nullptr when no such node.
std::shared_ptr<Crossbar> fit_crossbar(PmBus& bus, uint32_t chain);

} // namespace qor::sim
