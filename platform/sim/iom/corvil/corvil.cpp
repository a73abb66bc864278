// The corvil L-band tuner module's parts on a simulated soft-processor
// module.
#include "platform/sim/iom/corvil/corvil.h"

#include <mutex>

namespace qor::sim {

namespace {

// Plays the tuner module's parts through a hook that fit_corvil installs on the soft-processor
// module. The hook hands the command to take(), which updates counters and control values in the
// shared CorvilModel or, for a read, puts the answer in the part's data word. Lock answers are
// derived, not stored: they need an earlier reset or calibration command, and tuner_mhz() works
// the frequency out again from the part's registers at each status read.
constexpr int kDetector = 6, kTuner = 7, kSi = 13, kLevel = 17, kControl = 27, kDesignPart = 0x7F;
constexpr int kOpCtl = 0, kOpStatus = 1, kOpReg = 2, kOpRead = 3;
constexpr uint32_t kSiStatus = 218, kSiReset = 246, kSiOutputs = 230, kSiCal0 = 235;
constexpr uint32_t kSiLossBits = 0x19;
constexpr uint32_t kDesign = 167u << 24;
constexpr double kFracSteps = 262144.0;

uint8_t byte_of(const ModPart& pt, uint32_t r) {
  auto it = pt.regs.find(r);
  return it == pt.regs.end() ? 0 : uint8_t(it->second);
}

void take(CorvilModel& m, SoftModule& mod, int part, ModPart& pt, const ModPart::Cmd& c) {
  if (c.op == kOpCtl) {
    uint32_t& v = m.controls[part];
    // Bits outside the mask keep their old value: 0xF0 written with data 0x0F under mask 0x03
    // becomes 0xF3.
    v = (v & ~c.mask) | (c.data & c.mask);
  }
  if (part == kSi) {
    if (c.op == kOpReg && c.arg == kSiReset && (c.data & c.mask & 2)) ++m.si_resets;
    if (c.op == kOpReg && c.arg == kSiOutputs) m.si_outputs_on = !(byte_of(pt, kSiOutputs) & 0x10);
    if (c.op == kOpRead && c.arg == kSiStatus) pt.data = (m.si_resets > 0 && !m.si_stuck) ? 0 : kSiLossBits;
    if (c.op == kOpRead && c.arg >= kSiCal0 && c.arg < kSiCal0 + 3) pt.data = m.cal[c.arg - kSiCal0];
  } else if (part == kTuner) {
    if (c.op == kOpReg && c.arg == 9 && (c.data & c.mask & 8)) ++m.tuner_calibrations;
    if (c.op == kOpRead && c.arg == 8) {
      const double f = m.tuner_mhz(mod);
      // A calibration alone is not enough: registers that now give 0 or a frequency out of range
      // drop the lock.
      const bool lock = !m.tuner_unlocked && m.tuner_calibrations > 0 && f >= 649.9 && f <= 2600.1;
      pt.data = (byte_of(pt, 8) & ~1u) | (lock ? 1u : 0u);
    }
  } else if (part == kDetector) {
    if (c.op == kOpRead && c.arg == 0) {
      ++m.detector_reads;
      pt.data = m.control(kDetector) == 1 ? uint32_t(m.detector) : 0;
    }
  } else if (part == kLevel) {
    if (c.op == kOpRead && c.arg == 0) pt.data = m.level;
  } else if (part == kControl) {
    if (c.op == kOpStatus && c.arg == 1) {
      const bool adc = m.si_resets > 0 && !m.si_stuck && m.si_outputs_on;
      pt.data = (m.ref_unlocked ? 0u : 1u) | (adc ? 2u : 0u);
    }
  }
}

} // namespace

double CorvilModel::tuner_mhz(const SoftModule& mod) const {
  auto it = mod.parts.find(kTuner);
  if (it == mod.parts.end()) return 0;
  const ModPart& t = it->second;
  const double r = (byte_of(t, 0) & 0x04) ? 2.0 : 1.0;
  const double p = (byte_of(t, 3) & 0x80) ? 4.0 : 2.0;
  const int h = byte_of(t, 4) | (byte_of(t, 5) & 1) << 8;
  // Eighteen fraction bits from three registers: seven from 5, eight from 6, three from 7,
  // matching kFracSteps = 2^18.
  const int f = byte_of(t, 5) >> 1 | byte_of(t, 6) << 7 | (byte_of(t, 7) & 7) << 15;
  const double half = (byte_of(t, 8) & 2) ? 0.5 : 0.0;
  if (h == 0) return 0;
  // A 30 MHz crystal with r = 1, h = 100, no fraction and p = 2 gives 1500 MHz.
  return xtal_mhz / r * (h + (f + half) / kFracSteps) / p;
}

std::shared_ptr<CorvilModel> fit_corvil(Card& card, int site, uint8_t hw_ver) {
  auto model = std::make_shared<CorvilModel>();
  std::lock_guard lk(card.mutex());
  SoftModule* mod = card.modules().site(site - 1);
  if (mod == nullptr) return nullptr;
  mod->part(kDesignPart).data = kDesign | hw_ver;
  // Held weakly, so the hook does nothing once the model is gone.
  std::weak_ptr<CorvilModel> weak = model;
  mod->part_hooks.push_back([weak](SoftModule& m, int part, ModPart& pt, const ModPart::Cmd& c) {
    if (auto self = weak.lock()) take(*self, m, part, pt, c);
  });
  return model;
}

} // namespace qor::sim
