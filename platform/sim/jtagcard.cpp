// Fitting JTAG chains and node buffers to a simulated card.
#include "platform/sim/jtagcard.h"

namespace qor::sim {

std::shared_ptr<CardJtag> fit_jtag(Card &card, const JtagFit &fit) {
  auto j = std::make_shared<CardJtag>();
  for (const auto &[code, dev] : fit.devices) j->chains.add(code, dev);
  for (uint32_t code : fit.nodes) j->nodes.at(code);
  Card *c = &card;
  j->chains.mem_read = [c](uint32_t a) { return c->mem(a); };
  j->chains.mem_write = [c](uint32_t a, uint32_t v) { c->set_mem(a, v); };
  card.set_command(20, [j](Card &, const Card::Command &k) -> std::optional<uint32_t> {
    return j->chains.command(k[1], k[2], k[3]);
  });
  card.set_command(16, [j](Card &, const Card::Command &k) -> std::optional<uint32_t> {
    uint32_t answer = k[2];
    j->nodes.command(16, k[1], k[2], k[3], answer);
    return answer;
  });
  card.set_command(17, [j](Card &cc, const Card::Command &k) -> std::optional<uint32_t> {
    uint32_t answer = 0;
    if (j->nodes.command(17, k[1], k[2], k[3], answer)) return answer;
    return cc.jtag_window(k[1]);
  });
  return j;
}

} // namespace qor::sim
