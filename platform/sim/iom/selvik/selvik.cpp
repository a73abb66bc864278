// The selvik converter module's parts on a simulated soft-processor module.
#include "platform/sim/iom/selvik/selvik.h"

#include <mutex>

namespace qor::sim {

namespace {

constexpr int kLink = 0, kRef = 6, kTemp = 9, kDet1 = 10, kAdc = 13, kJesd = 14, kXcvr = 15, kRst = 16, kLevel1 = 21, kSync = 30;
constexpr uint32_t kTempSelect = 0x18E6;

// Register addresses named by the last select command of parts 13, 14 and 15. A selection stays
// until the next one, so several reads or writes can follow a single select.
struct Latch {
  uint32_t adc = 0, jesd = 0, xcvr = 0;
};

// A register nobody wrote reads as 0, and the lookup adds no entry.
uint32_t get(const std::map<uint32_t, uint32_t>& m, uint32_t a) {
  auto it = m.find(a);
  return it == m.end() ? 0 : it->second;
}

// Logs the command before acting on it, so commands the switch ignores still show up in the trace.
// A read is answered by setting pt.data; where no branch does so, pt.data stays as it came.
void take(SelvikModel& m, Latch& l, int n, ModPart& pt, const ModPart::Cmd& c) {
  m.trace.emplace_back(n, c);
  switch (n) {
  case kLink:
    if (c.op == 0) m.link_released = c.data != 0;
    if (c.op == 1 && c.arg == 1) pt.data = (m.ref_unlocked ? 0x1000u : 0) | (m.clock_bit ? 0x2000u : 0);
    break;
  case kRef:
    if (c.op == 1 && c.arg == 0) pt.data = pt.value;
    if (c.op == 1 && c.arg == 1) pt.data = m.link_status;
    break;
  case kTemp:
    // Only a stored 2 picks the second diode; any other value, or none, picks the first. A count
    // of 0x0123 is answered as 0x01230000.
    if (c.op == 3) pt.data = uint32_t(m.temp_count[get(m.adc, kTempSelect) == 2 ? 1 : 0]) << 16;
    break;
  case kDet1:
  case kDet1 + 1:
    if (c.op == 3) pt.data = uint32_t(m.detector[n - kDet1]) << 16;
    break;
  case kLevel1:
  case kLevel1 + 1:
    if (c.op == 3 && c.arg == 0) pt.data = m.level[n - kLevel1];
    break;
  case kAdc:
    if (c.op == 2 && c.arg == 1) l.adc = c.data;
    else if (c.op == 2 && c.arg == 0) {
      m.adc[l.adc] = c.data;
      m.adc_log.emplace_back(l.adc, c.data);
    } else if (c.op == 3 && c.arg == 2) {
      // The three status addresses answer from the model's fields even after a write to them; the
      // write shows only in adc and adc_log.
      pt.data = l.adc == 0x11B   ? m.clock_status
                : l.adc == 0x56F ? m.pll_status
                : l.adc == 0x128 ? m.sysref_status
                                 : get(m.adc, l.adc);
    }
    break;
  case kJesd:
    if (c.op == 0) m.avs_released = c.data == 1;
    else if (c.op == 1 && c.arg == 1) pt.data = (m.link_mode & 7u) << 13;
    else if (c.op == 2 && c.arg == 1) l.jesd = c.data;
    else if (c.op == 2 && c.arg == 0) {
      m.jesd[l.jesd] = c.data;
      m.jesd_log.emplace_back(l.jesd, c.data);
    } else if (c.op == 3 && c.arg == 2) {
      pt.data = get(m.jesd, l.jesd);
    }
    break;
  case kXcvr:
    // Op 0 must leave first, or its argument would be taken for one of the register steps below,
    // which do not look at the op.
    if (c.op == 0) break;
    if (c.arg == 1) l.xcvr = c.data;
    else if (c.arg == 2) m.xcvr[l.xcvr] = c.data;
    else if (c.arg == 0) m.xcvr_selects.push_back(c.data);
    else if (c.arg == 3) pt.data = get(m.xcvr, l.xcvr);
    break;
  case kRst:
    if (c.op == 0) m.rst_ctl = c.data;
    if (c.op == 1 && c.arg == 1) pt.data = m.status1();
    if (c.op == 1 && c.arg == 2) pt.data = m.status2();
    break;
  case kSync:
    if (c.op == 1 && c.arg == 1) {
      ++m.sync_reads;
      // The counter has already gone up: with low_sync_reads at 2, reads 1 and 2 are low and read
      // 3 is good.
      pt.data = uint32_t(m.sync_reads <= m.low_sync_reads ? m.sync_low : m.sync_good);
    }
    break;
  default: break;
  }
}

// The low five bits of register 37 hold the lane count less one: 3 means four lanes, mask 0x0F.
// From eight lanes up the mask stays 0xFF, which keeps it within its status byte.
uint32_t lanes(const SelvikModel& m) {
  const uint32_t l = (get(m.jesd, 37) & 0x1F) + 1;
  return l >= 8 ? 0xFFu : (1u << l) - 1;
}

} // namespace

bool SelvikModel::matched() const {
  // Without this test, registers that were never written would all read 0 and count as a match.
  if (!jesd.count(37)) return false;
  const uint32_t j = get(jesd, 37);
  return get(adc, 0x58B) == (j & 0xFF) && get(adc, 0x58C) == ((j >> 8) & 0xFF) &&
         get(adc, 0x58D) == ((j >> 16) & 0x1F) && get(adc, 0x58E) == (j >> 24);
}

uint32_t SelvikModel::status1() const {
  uint32_t s = 0x10; // the core PLL locks
  if (matched()) s |= lanes(*this) << 8;
  if (matched() && !cal_stuck && link_released && avs_released && !link_never_valid) s |= 2;
  return s;
}

// A mismatch reads as all calibrations busy with no lane locked. A stuck calibration sets the busy
// bits too but leaves the lane bits of a match standing.
uint32_t SelvikModel::status2() const {
  if (!matched()) return 0xFF;
  return (cal_stuck ? 0xFFu : 0u) | lanes(*this) << 8;
}

std::vector<ModPart::Cmd> SelvikModel::part(int n) const {
  std::vector<ModPart::Cmd> v;
  for (const auto& [k, c] : trace)
    if (k == n) v.push_back(c);
  return v;
}

std::shared_ptr<SelvikModel> fit_selvik(Card& card) {
  auto model = std::make_shared<SelvikModel>();
  std::lock_guard lk(card.mutex());
  SoftModule* mod = card.modules().site(0);
  if (mod == nullptr) return nullptr;
  // The hook holds the model weakly, so it does nothing once the caller has dropped the model.
  std::weak_ptr<SelvikModel> weak = model;
  auto latch = std::make_shared<Latch>();
  mod->part_hooks.push_back([weak, latch](SoftModule&, int n, ModPart& pt, const ModPart::Cmd& c) {
    if (auto self = weak.lock()) take(*self, *latch, n, pt, c);
  });
  return model;
}

} // namespace qor::sim
