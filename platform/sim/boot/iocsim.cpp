// The IOC load command of the simulated controller.
#include "platform/sim/boot/iocsim.h"

namespace qor::sim {

std::shared_ptr<IocLoads> install_iocload(Card& card) {
  auto loads = std::make_shared<IocLoads>();
  card.set_command(5, [loads](Card& c, const Card::Command& k) -> std::optional<uint32_t> {
    std::vector<uint32_t> w;
    const uint32_t n = std::min<uint32_t>(k[3], 1u << 20);
    for (uint32_t i = 0; i < n; ++i) w.push_back(c.mem(k[1] + i));
    loads->images.push_back(std::move(w));
    return 0u;
  });
  return loads;
}

} // namespace qor::sim
