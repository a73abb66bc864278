// Tuner core identity registers on the simulated processor-module bus.
#include "platform/sim/pm/tunersim.h"

#include <array>
#include <utility>

namespace qor::sim {

namespace {

// Register offsets within a core window, with their values.
std::array<std::pair<uint32_t, uint32_t>, 9> regs(const TunerCoreDesc& d) {
  return {{{0x7E0, d.sig},
           {0x7E4, d.o},
           {0x7E8, d.mdw},
           {0x7EC, d.nres},
           {0x7F0, d.nps},
           {0x7F4, d.cfxo},
           {0x7FC, d.clock_mhz},
           {0x8007E0, d.mc_sig},
           {0x8007E4, d.mc_chans}}};
}

} // namespace

void fit_tuner_core(std::map<uint32_t, uint32_t>& space, uint32_t base, const TunerCoreDesc& d) {
  for (const auto& [reg, value] : regs(d)) space[base | reg] = value;
}

void fit_card_tuner_core(Card& card, uint32_t base, const TunerCoreDesc& d) {
  for (const auto& [reg, value] : regs(d)) card.set_mem(uint32_t(int32_t(base | reg) >> 2), value);
}

} // namespace qor::sim
