// Watching the messages a simulated node takes (headers, payloads) without
// changing how it serves them.
#pragma once

#include <functional>
#include <utility>

#include "platform/sim/node/nodesim.h"

namespace qor::test {

// Calls see(request) for every message the node takes, before it serves it.
inline void watch_node(qor::sim::NodeBuffer& node, std::function<void(const qor::sim::NodeRequest&)> see) {
  auto serve = node.handler;
  node.handler = [see = std::move(see), serve](const qor::sim::NodeRequest& r) {
    see(r);
    return serve(r);
  };
}

} // namespace qor::test
