// The belmir waveform module's chips on a simulated soft-processor module.
#include "platform/sim/iom/belmir/belmir.h"

#include <cmath>
#include <mutex>

namespace qor::sim {

namespace {

// Keeps what the host's commands leave in the module's chips and works the clock results out of
// it. Each command reaches take() through the hook that fit_belmir sets on its part; take() stores
// writes in the model and puts answers in the part's data word. The VCO, DAC rate, lock bits and
// NCO frequency are not stored: each call computes them from the registers and fault fields as
// they stand, so a test that changes one sees it in the next status request.
constexpr double kPfd = 320e6, kDen = 1000000, kVcoMin = 3.55e9, kVcoMax = 7.1e9;
constexpr uint32_t kChannelDivider = 0x200;
constexpr int kOpControl = 0, kOpStatus = 1, kOpWrite = 2, kOpRead = 3;
constexpr uint32_t kPolyReg = 14;

// Bits outside the command's mask keep their old value where masked() is used: 0x0F0F written with
// 0x12 under mask 0xFF becomes 0x0F12. Where v is stored directly those bits become 0.
void take(BelmirModel& m, int part, ModPart& pt, const ModPart::Cmd& c) {
  const uint32_t v = c.data & c.mask;
  auto masked = [&](uint32_t old) { return (old & ~c.mask) | v; };
  // Status requests: the clock status (part 18, argument 1) and the
  // reference selection (part 9); other parts answer their status word.
  if (c.op == kOpStatus) {
    if (part == 18 && c.arg == 1) pt.data = m.status();
    if (part == 9) pt.data = m.ref_a;
    return;
  }
  // Register requests: the detector (part 8 register 0, bits 16-27), the
  // temperature (part 17 register 1) and the level meter (part 20 register
  // 0); other registers answer what was written to them.
  if (c.op == kOpRead) {
    if (part == 8 && c.arg == 0) pt.data = (m.detector & 0xFFF) << 16;
    if (part == 17 && c.arg == 1) pt.data = m.temperature;
    if (part == 20 && c.arg == 0) pt.data = m.level;
    return;
  }
  if (c.op == kOpControl) {
    switch (part) {
    case 0: m.control.push_back(v); break;
    case 2:
      m.pins = masked(m.pins);
      m.pin_log.push_back(m.pins);
      break;
    case 4: m.path_a = v; break;
    case 5: m.path_b = v; break;
    case 7: m.path_zone = v; break;
    case 9: m.ref_a = v; break;
    case 10: m.ref_b = v; break;
    case 11: m.ref_pulse.push_back(v); break;
    case 12:
      if (v == 1) ++m.lmx_loads;
      break;
    case 18: m.sysword = masked(m.sysword); break;
    default: break;
    }
    return;
  }
  if (c.op != kOpWrite) return;
  // Chips with register files, logged in order.
  auto file = [&](std::map<int, uint32_t>& regs, std::vector<std::pair<int, uint32_t>>& log) {
    // A register not written before starts at 0. The log gets the merged value, not the data sent.
    uint32_t& r = regs[int(c.arg)];
    r = masked(r);
    log.emplace_back(int(c.arg), r);
  };
  if (part == 2) return file(m.dac, m.dac_log);
  if (part == 12) return file(m.lmx, m.lmx_log);
  if (part == 15 && c.arg == kPolyReg) return m.poly.push_back(c.data);
  // Blocks with one register: VGA 2, attenuator 0, delay 0.
  uint32_t* one = part == 3 && c.arg == 2    ? &m.vga
                  : part == 6 && c.arg == 0  ? &m.attn
                  : part == 13 && c.arg == 0 ? &m.delay
                                             : nullptr;
  if (one) *one = masked(*one);
}

uint32_t reg(const std::map<int, uint32_t>& r, int a) {
  auto it = r.find(a);
  return it == r.end() ? 0 : it->second;
}

} // namespace

double BelmirModel::vco() const {
  const double n = double(reg(lmx, 38)) / 2 + double((reg(lmx, 44) << 16) | reg(lmx, 45)) / kDen;
  return n * kPfd;
}

double BelmirModel::dac_rate() const { return vco() / ((reg(lmx, 31) & kChannelDivider) ? 2 : 1); }

bool BelmirModel::dac_clock_locked() const { return lmx_loads > 0 && vco() >= kVcoMin && vco() <= kVcoMax; }

bool BelmirModel::ref_locked() const { return !ref_unlocked && (ref_b == 0 || external_ref); }

uint32_t BelmirModel::status() const {
  if (stuck_status) return *stuck_status;
  return (ref_locked() ? 1u : 0u) | (dac_clock_locked() ? 2u : 0u);
}

// Register 2 gives the lowest byte; bits above the low 8 of each register are dropped.
uint32_t BelmirModel::fcw() const {
  uint32_t w = 0;
  for (int b = 0; b < 4; ++b) w |= (reg(dac, 2 + b) & 0xFF) << (8 * b);
  return w;
}

// The word counts in 1/2^33 of the DAC rate: 0x80000000 at 3.2 GHz gives 800 MHz.
double BelmirModel::nco() const { return double(fcw()) / std::ldexp(1.0, 33) * dac_rate(); }

std::shared_ptr<BelmirModel> fit_belmir(Card& card, int site) {
  auto model = std::make_shared<BelmirModel>();
  std::lock_guard lk(card.mutex());
  SoftModule* mod = card.modules().site(site - 1);
  if (mod == nullptr) return nullptr;
  // The hooks hold the model weakly, so once the test drops it, commands no longer reach it.
  std::weak_ptr<BelmirModel> weak = model;
  for (int part : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 17, 18, 20})
    mod->part(part).on_cmd = [weak, part](ModPart& pt, const ModPart::Cmd& c) {
      if (auto self = weak.lock()) take(*self, part, pt, c);
    };
  return model;
}

} // namespace qor::sim
