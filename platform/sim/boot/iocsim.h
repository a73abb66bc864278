// The controller's IOC load command in the simulation: card command 5
// {address, 2048, words} takes the IOC image from card memory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sim/card.h"

namespace qor::sim {

struct IocLoads {
  std::vector<std::vector<uint32_t>> images; // each load's words, in order
};
std::shared_ptr<IocLoads> install_iocload(Card& card);

} // namespace qor::sim
