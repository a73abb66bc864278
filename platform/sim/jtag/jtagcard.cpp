// The JTAG chains and node buffers of a simulated card.
#include "platform/sim/jtag/jtagcard.h"

#include "platform/sim/pm/tunerchip.h"

namespace qor::sim {

namespace {

// The words of a processor module's port signature at a card command 17
// address: the select of the module's port with 0x80 or 0x84 in the low byte.
std::optional<uint32_t> pm_signature_word(const CardDesc& d, uint32_t addr) {
  // The chain sits in bits 16 to 28 of addr: 0x00230080 gives chain 0x23 and low byte 0x80, which
  // reads the length word of a type 1 module in site 0.
  const uint32_t chain = (addr >> 16) & 0x1FFF, low = addr & 0xFF;
  if (low != 0x80 && low != 0x84) return std::nullopt;
  for (int site = 0; site < int(d.pms.size()); ++site) {
    const PmFit& pm = d.pms[size_t(site)];
    // Type 0 has to be skipped: pm_chain_code still gives it the bare site chain, so an empty site
    // would answer on 0x03 to 0x06.
    if (pm.type != 0 && chain == pm_chain_code(pm.type, site)) return low == 0x80 ? pm.length : pm.signature;
  }
  return std::nullopt;
}

} // namespace

void CardJtag::fit_part(uint32_t chain, WindowPart part) { chain_parts_[chain & 0x1FFF] = std::move(part); }

void CardJtag::fit_part(WindowPart part) { parts_.push_back(std::move(part)); }

std::optional<uint32_t> CardJtag::part_answer(int fn, uint32_t addr, uint32_t data, uint32_t len) const {
  // A chain's own part that returns nothing does not end the search; the parts in parts_ are asked
  // next.
  if (auto it = chain_parts_.find((addr >> 16) & 0x1FFF); it != chain_parts_.end())
    if (std::optional<uint32_t> v = it->second(fn, addr, data, len)) return v;
  for (const WindowPart& part : parts_)
    if (std::optional<uint32_t> v = part(fn, addr, data, len)) return v;
  return std::nullopt;
}

uint32_t module_chain_code(int site) { return site == 0 ? kChainSite1 : kChainSite2; }

uint32_t pm_chain_code(int pm_type, int site) {
  static const uint32_t kSiteChain[4] = {0x03, 0x04, 0x05, 0x06};
  uint32_t family = 0;
  switch (pm_type) {
  case 1:
  case 4: family = 0x20; break; // HESTRA, JADRIK
  case 2:
  case 8:
  case 9:
  case 10: family = 0x10; break; // HESTRAX, MORVAN, NALVIK, ORVEK
  default: break;
  }
  // Type 2 in site 1 gives 0x04 | 0x10 = 0x14. The mask keeps the index inside the table, so site
  // 4 wraps to site 0.
  return kSiteChain[site & 3] | family;
}

std::shared_ptr<CardJtag> install_jtag(Card& card) {
  auto j = std::make_shared<CardJtag>();
  Card* c = &card;
  j->chains.mem_read = [c](uint32_t a) { return c->mem(a); };
  j->chains.mem_write = [c](uint32_t a, uint32_t v) { c->set_mem(a, v); };
  CardJtag* jp = j.get(); // owned by the card, as its handlers are
  card.set_command(20, [jp](Card&, const Card::Command& k) -> std::optional<uint32_t> {
    return jp->chains.command(k[1], k[2], k[3]);
  });
  // Data words of a FIFO block (card types 7 and 8) as they arrive.
  card.add_fifo_watch([jp](Card& cc) {
    // fifo_left decides who gets the words: while a command 20 block is open they go to its chain,
    // otherwise to a node buffer that waits for them.
    if (jp->chains.fifo_left == 0) {
      // Message words a node buffer announced (card type 8).
      if (!jp->nodes.fifo_waiting()) return;
      for (uint32_t w : cc.take_from_host())
        if (!jp->nodes.fifo_word(w)) break;
      return;
    }
    // JtagChains::fifo_word ignores words past the announced count: with 3 left and 5 taken, the
    // last 2 are dropped.
    for (uint32_t w : cc.take_from_host()) jp->chains.fifo_word(w);
  });
  for (uint32_t fn : {16u, 17u})
    card.set_command(
        fn, [jp](Card& cc, const Card::Command& k) -> std::optional<uint32_t> { return window_command(cc, *jp, k); });
  return j;
}

// Takes no lock itself; the USB controller's card command handler holds the card's mutex around
// the call.
uint32_t window_command(Card& card, CardJtag& j, const Card::Command& k) {
  const int fn = int(k[0]);
  if (std::optional<uint32_t> v = j.part_answer(fn, k[1], k[2], k[3])) return *v;
  if (fn == 16) {
    // The answer starts as the data word, so a write whose answer no node buffer changes echoes
    // its data.
    uint32_t answer = k[2];
    j.nodes.command(16, k[1], k[2], k[3], answer);
    return answer;
  }
  uint32_t answer = 0;
  if (j.nodes.command(17, k[1], k[2], k[3], answer)) return answer;
  if (std::optional<uint32_t> w = pm_signature_word(card.desc(), k[1])) return *w;
  return card.jtag_window(k[1]);
}

std::shared_ptr<CardJtag> fit_jtag(Card& card, const JtagFit& fit) {
  std::lock_guard lk(card.mutex());
  CardJtag& j = card.jtag();
  for (const auto& [code, dev] : fit.devices) j.chains.add(code, dev);
  for (uint32_t code : fit.nodes) j.nodes.at(code);
  return card.jtag_ptr();
}

void add_pm(JtagFit& fit, int site, const PmFit& pm) {
  if (pm.type == 0) return;
  if (pm.fpga.idcode != 0) fit.devices.emplace_back(pm_chain_code(pm.type, site), pm.fpga);
  // The node's chain follows bus_type, not type: type 1 with bus type 2 in site 0 puts the FPGA on
  // 0x23 and the node on 0x13.
  if (pm.bus_type != 0) fit.nodes.push_back(pm_chain_code(pm.bus_type, site));
}

void fit_described(Card& card) {
  const CardDesc& d = card.desc();
  // Goes first so that the module and processor module FPGAs fitted below replace a described
  // device on the same chain code.
  fit_jtag(card, d.chains);
  JtagFit parts;
  for (int site = 0; site < int(d.modules.size()); ++site)
    if (d.modules[size_t(site)].fpga.idcode != 0)
      parts.devices.emplace_back(module_chain_code(site), d.modules[size_t(site)].fpga);
  for (int site = 0; site < int(d.pms.size()); ++site) add_pm(parts, site, d.pms[size_t(site)]);
  fit_jtag(card, parts);
  for (int site = 0; site < int(d.pms.size()); ++site) fit_pm_gc4016(card, site, d.pms[size_t(site)]);
}

} // namespace qor::sim
