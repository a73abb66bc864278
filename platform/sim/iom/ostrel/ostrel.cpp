/*
 * Decodes each word written to register 0 of one site by its top four bits and updates the model.
 * Serial values arrive in several words, so the watcher keeps the pending byte and address between
 * calls.
 */
#include "platform/sim/iom/ostrel/ostrel.h"

namespace qor::sim {

void fit_ostrel(IomSim& sim, int site, OstrelModel& model) {
  // The watcher keeps this bare pointer, so the model must outlive it.
  OstrelModel* m = &model;
  uint32_t latched = 0, addr = 0;
  bool have_addr = false;
  sim.modregs[size_t(site - 1)].watch([m, latched, addr, have_addr](ModRegs& r, const ModRegs::Write& k) mutable {
    if (k.stream) return; // the series-5 registers only
    const uint32_t reg = k.reg, v = k.value;
    if (reg != 0) return;
    switch (v >> 28) {
    // A gain byte of 47 with gain_error 2 reads back as 0x00310000.
    case 1: r.regs[0] = uint32_t(int(v & 0xFF) + m->gain_error) << 16; break;
    case 2: m->control = v; break;
    case 3: latched = (v >> 8) & 0xFF; break;
    case 4:
      if (v == 0x40000000) {
        addr = latched;
        have_addr = true;
      } else if (v == 0x40000040 && have_addr) {
        m->si5326_words.push_back(addr << 8 | latched);
        have_addr = false;
      }
      break;
    case 5: m->adc_words.push_back((v - 0x50000000) & 0xFFFF); break;
    default: break;
    }
  });
}

} // namespace qor::sim
