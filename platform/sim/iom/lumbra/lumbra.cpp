/*
 * Follows the writes to a site's module registers, where an address word on register 4 holds for
 * the value words after it.
 */
#include "platform/sim/iom/lumbra/lumbra.h"

namespace qor::sim {

void fit_lumbra(IomSim& sim, int site, LumbraModel& model) {
  // The hook keeps this bare pointer, so the model must outlive it.
  LumbraModel* m = &model;
  uint32_t addr = 0;
  sim.modregs[size_t(site - 1)].watch([m, addr](ModRegs& r, const ModRegs::Write& k) mutable {
    if (k.stream) return; // the series-5 registers only
    const uint32_t reg = k.reg, v = k.value;
    if (reg == 5 && v == 7 && m->si5326) r.regs[0] = 7;
    if (reg != 4) return;
    if (!(v & 0x4000)) {
      addr = v & 0xFF;
      return;
    }
    const uint32_t w = addr << 8 | (v & 0xFF);
    m->si5326_words.push_back(w);
    m->si5326_regs[addr] = v & 0xFF;
  });
}

} // namespace qor::sim
