#include "platform/sim/iom/ostrel/ostrel.h"

namespace qor::sim {

void fit_ostrel(IomSim& sim, int site, OstrelModel& model) {
  OstrelModel* m = &model;
  ModRegs& regs = sim.modregs[size_t(site - 1)];
  regs.watch([m](ModRegs& r, const ModRegs::Write& k) {
    if (k.stream || k.reg != 0) return; // the series-5 registers only
    const uint32_t v = k.value;
    switch (v >> 28) {
    case 1: r.regs[0] = uint32_t(int(v & 0xFF) + m->gain_error) << 16; break;
    case 2: m->control = v; break;
    case 5: m->adc_words.push_back((v - 0x50000000) & 0xFFFF); break;
    default: break; // 3 and 4: the Si5326's
    }
  });
  model.si5326 = fit_si5326(regs, Si5326Path::ostrel());
}

} // namespace qor::sim
