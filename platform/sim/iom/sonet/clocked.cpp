/*
 * Answers a host's register writes on the two ports of a simulated SONET module by putting results
 * into the registers the host reads next. The clock chip's model collects its divider plan from
 * port 1, and the reference word then decides whether that plan gives a lock. The order matters:
 * dividers written after the reference word change nothing until the next reference word. Status
 * is refreshed on both ports after each handled write, because they share the lock and CDR state.
 */
#include "platform/sim/iom/sonet/clocked.h"

#include <cmath>
#include <mutex>

#include "platform/sim/iom/modsim.h"

namespace qor::sim {

namespace {

constexpr uint32_t kImageId = 0x70000, kRefWord = 0xF0000, kClockPort = 0x50000, kStatus = 0xE0000;
constexpr uint32_t kTempReq = 0xA0000, kTempStrobe = 0xA0001, kPhyPllReset = 0x160000;
constexpr uint32_t kSfpCtl = 0x80000, kSfpTemp = 0x80060, kSfpHi = 0x80068, kSfpLo = 0x80069;
constexpr uint32_t kStartDelay = 0x140000, kDebugSelect = 0x150000, kKey4 = 0x90000;
constexpr uint32_t kRcStatus = 0xD0000, kRcPoll = 0xD800A, kRcGo = 0xD400A, kRcReg = 0xD400B, kRcValue = 0xD400C;
constexpr uint32_t kLowImage = 0xB4B4B4B4u;
constexpr double kVcoMin = 4.85e9, kVcoMax = 5.67e9;

// Bit 31 of the word is ignored. The two fixed rates are tested before the image, so they hold for
// the low-rate image too. Otherwise 622080000 / 4 gives 155.52 MHz.
double asked(const ClockedSonetModel& m, uint32_t ref) {
  const double a = double(ref & 0x7FFFFFFFu);
  if (a == 77760000.0) return 155520000.0;
  if (a == 19440000.0) return 38880000.0;
  if (m.pelran && m.image == kLowImage) return 2.0 * a;
  return a / 4.0;
}

// Within 1 ppm of the clock asked.
bool near(double f, double want) { return want > 0 && std::fabs(f - want) <= want * 1e-6; }

// Incomplete dividers give a frequency of 0 and fail here. At 155.52 MHz the outputs may be off by
// about 155 Hz.
bool plan_makes(const ClockedSonetModel& m) {
  const Si5326Serial& s = *m.si;
  const double v = s.fvco();
  return s.fref == 10e6 && v >= kVcoMin && v <= kVcoMax && near(s.fclk1(), m.asked_hz) && near(s.fclk2(), m.asked_hz);
}

void status(ClockedSonetModel& m, std::array<ModRegs, 2>& regs) {
  // The reset only masks the lock bit: m.locked survives, so clearing the register shows the lock
  // again without a new reference word.
  const bool held = m.pelran && regs[0].regs[kPhyPllReset] != 0;
  const uint32_t cdr = m.pelran ? 1u << 5 : 1u << 1;
  for (auto& r : regs) r.regs[kStatus] = (m.locked && !held ? 1u : 0u) | (m.cdr_on_line ? cdr : 0u);
}

void take(ClockedSonetModel& m, std::array<ModRegs, 2>& regs, int port, const ModRegs::Write& w) {
  if (w.stream) return;
  ModRegs& r = regs[size_t(port)];
  if (m.pelran) {
    r.regs[kDebugSelect] = w.reg;
    r.regs[kStartDelay] = w.value;
  }
  if (w.reg == kSfpCtl) {
    r.regs[kSfpTemp] = m.sfp[size_t(port)].temp;
    r.regs[kSfpHi] = m.sfp[size_t(port)].power_hi;
    r.regs[kSfpLo] = m.sfp[size_t(port)].power_lo;
  }
  if (port == 0) {
    if (w.reg == kImageId) r.regs[kImageId] = m.image;
    if (w.reg == kRefWord) {
      m.asked_hz = asked(m, w.value);
      m.locked = !m.never_locks && plan_makes(m);
    }
    if (w.reg == kTempStrobe && w.value == 0)
      r.regs[kTempReq] = m.no_temperature ? 0 : 0x100u | uint32_t(m.temperature + 128);
  }
  if (m.pelran) {
    if (w.reg == kKey4) r.regs[kKey4] = m.key4;
    if (w.reg == kRcReg) m.rc_reg[port] = w.value;
    if (w.reg == kRcValue) m.rc_value[port] = w.value;
    if (w.reg == kRcGo && w.value == 1) {
      m.busy_left[port] = m.busy_polls;
      // The write is logged at the start; the countdown affects only the busy bit.
      m.phy_writes[port].push_back({int(m.rc_reg[port]), int(m.rc_value[port])});
    }
    // With busy_polls at 2, the first poll still leaves the controller busy and the second frees
    // it.
    if (w.reg == kRcPoll && m.busy_left[port] > 0) --m.busy_left[port];
    r.regs[kRcStatus] = m.controller_stuck || m.busy_left[port] > 0 ? 0x100u : 0u;
  }
  status(m, regs);
}

} // namespace

std::shared_ptr<ClockedSonetModel> fit_clocked_sonet(Card& card, bool pelran, uint32_t image) {
  auto model = std::make_shared<ClockedSonetModel>();
  model->pelran = pelran;
  model->image = image;
  // Held from here on because this fit_si5326 overload expects its caller to have the mutex.
  std::lock_guard lk(card.mutex());
  auto& regs = card.modules().modregs;
  model->si =
      fit_si5326(regs[0], Si5326Path{.reg = kClockPort, .mask = 0xFFFFFF00u, .addr_tag = 0, .data_tag = 0x4000u});
  regs[0].regs[kImageId] = image;
  // Sets the status before any write, so a host that reads first finds the CDR bit already there.
  status(*model, regs);
  std::weak_ptr<ClockedSonetModel> weak = model;
  auto* all = &regs;
  for (int port = 0; port < 2; ++port)
    regs[size_t(port)].watch([weak, all, port](ModRegs&, const ModRegs::Write& w) {
      if (auto self = weak.lock()) take(*self, *all, port, w);
    });
  return model;
}

} // namespace qor::sim
