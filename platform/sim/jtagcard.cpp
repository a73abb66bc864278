// The JTAG chains and node buffers of a simulated card.
#include "platform/sim/jtagcard.h"

namespace qor::sim {

std::shared_ptr<CardJtag> install_jtag(Card &card) {
  auto j = std::make_shared<CardJtag>();
  Card *c = &card;
  j->chains.mem_read = [c](uint32_t a) { return c->mem(a); };
  j->chains.mem_write = [c](uint32_t a, uint32_t v) { c->set_mem(a, v); };
  CardJtag *jp = j.get();  // owned by the card, as its handlers are
  card.set_command(20, [jp](Card &, const Card::Command &k) -> std::optional<uint32_t> {
    return jp->chains.command(k[1], k[2], k[3]);
  });
  card.set_command(16, [jp](Card &, const Card::Command &k) -> std::optional<uint32_t> {
    uint32_t answer = k[2];
    jp->nodes.command(16, k[1], k[2], k[3], answer);
    return answer;
  });
  card.set_command(17, [jp](Card &cc, const Card::Command &k) -> std::optional<uint32_t> {
    uint32_t answer = 0;
    if (jp->nodes.command(17, k[1], k[2], k[3], answer)) return answer;
    return cc.jtag_window(k[1]);
  });
  return j;
}

std::shared_ptr<CardJtag> fit_jtag(Card &card, const JtagFit &fit) {
  std::lock_guard lk(card.mutex());
  CardJtag &j = card.jtag();
  for (const auto &[code, dev] : fit.devices) j.chains.add(code, dev);
  for (uint32_t code : fit.nodes) j.nodes.at(code);
  return card.jtag_ptr();
}

} // namespace qor::sim
