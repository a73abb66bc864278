// The pavik converter module's registers on a simulated soft-processor
// module.
#include "platform/sim/iom/pavik/pavik.h"

#include <mutex>

namespace qor::sim {

namespace {

constexpr uint32_t kSiReset = 0x100, kPga = 0x300, kControl = 0x400, kNco = 0x404;
constexpr uint32_t kAdc = 0x8200, kSi = 0xC100;
constexpr uint8_t kSiCal = 136, kSiLol = 130, kCalStart = 0x40;
constexpr double kVcoMin = 4.85e9, kVcoMax = 5.67e9;

// Runs on every write to the module and ignores addresses outside the ranges below.
void take(PavikModel& m, SoftModule& mod, uint32_t reg, uint32_t v) {
  const uint8_t b = uint8_t(v);
  if (reg == kSiReset) {
    if (b == 0) ++m.si_resets;
    m.si_released = b != 0;
  } else if (reg == kPga) {
    m.pga = b;
  } else if (reg == kControl) {
    m.controls.push_back(b);
  } else if (reg == kNco) {
    m.nco = v;
  } else if (reg >= kAdc && reg < kAdc + 0x100) {
    // The map keeps the latest byte of each register, while adc_order keeps repeats too.
    m.adc[uint8_t(reg - kAdc)] = b;
    m.adc_order.push_back(uint8_t(reg - kAdc));
  } else if (reg >= kSi && reg < kSi + 0x100) {
    const uint8_t r = uint8_t(reg - kSi);
    m.si->regs[r] = b;
    m.si->log.push_back({r, b, 0});
    // The byte is already stored above, so the VCO comes from the dividers as they stand at this
    // write; later divider writes change nothing until the next start.
    if (r == kSiCal && (b & kCalStart)) {
      ++m.calibrations;
      const double vco = m.si->fvco();
      m.locked = !m.never_locks && vco >= kVcoMin && vco <= kVcoMax;
      mod.regs[kSi + kSiLol] = m.locked ? 0 : 1;
    }
  }
}

} // namespace

std::shared_ptr<PavikModel> fit_pavik(Card& card, int site, double fref) {
  auto model = std::make_shared<PavikModel>();
  model->si = std::make_shared<Si5326Serial>(Si5326Path{});
  model->si->fref = fref;
  std::lock_guard lk(card.mutex());
  // Sites count from 1 here and from 0 in the module list.
  SoftModule* mod = card.modules().site(site - 1);
  if (mod == nullptr) return nullptr;
  mod->regs[kSi + kSiLol] = 1; // not calibrated yet
  // The hook does not keep the model alive: once the caller drops the returned pointer, writes no
  // longer reach it.
  std::weak_ptr<PavikModel> weak = model;
  mod->write_hooks.push_back([weak](SoftModule& m, uint32_t reg, uint32_t v) {
    if (auto self = weak.lock()) take(*self, m, reg, v);
  });
  return model;
}

} // namespace qor::sim
