#include "platform/sim/iom/lumbra/lumbra.h"

namespace qor::sim {

void fit_lumbra(IomSim& sim, int site, LumbraModel& model) {
  LumbraModel* m = &model;
  ModRegs& regs = sim.modregs[size_t(site - 1)];
  regs.watch([m](ModRegs& r, const ModRegs::Write& k) {
    if (!k.stream && k.reg == 5 && k.value == 7 && m->si5326_variant) r.regs[0] = 7;
  });
  model.si5326 = fit_si5326(regs, Si5326Path::lumbra());
}

} // namespace qor::sim
