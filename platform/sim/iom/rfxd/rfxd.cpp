/*
 * Serves card commands 16 and 17 on an array of byte registers and lets chip models attach through
 * callbacks. A write stores and logs its byte before the model and then the strobe hooks run, so
 * they find the new value in place and its time at the end of the log. A read is logged first,
 * then the model may refresh the registers, and the answer is built last. The lock, busy and IQ
 * report values go into the answer alone and leave the stored bytes unchanged.
 */
#include "platform/sim/iom/rfxd/rfxd.h"

#include <bit>
#include <mutex>
#include <optional>

#include "platform/sim/card.h"
#include "platform/sim/jtag/jtagcard.h"

namespace qor::sim {

namespace {

constexpr int kCtl = 1, kDcm = 5, kBusy = 7, kMinMax = 32, kAgc = 56, kIqSelect = 25, kIqReport = 41;
constexpr uint8_t kIqSelStatus = 0x10; // register 25's bit that selects the status; clear: the version
constexpr uint8_t kDcmReset = 0x02, kMinMaxReset = 0x04, kAgcReset = 0x10, kDcmLocked = 0x10, kBusyBit = 0x80;

} // namespace

void Rfxd::set_minmax(int16_t imax, int16_t imin, int16_t qmax, int16_t qmin) {
  const int16_t v[4] = {imax, imin, qmax, qmin};
  for (int i = 0; i < 4; ++i) {
    regs[size_t(kMinMax + 2 * i)] = uint8_t(uint16_t(v[i]) >> 8);
    regs[size_t(kMinMax + 2 * i + 1)] = uint8_t(uint16_t(v[i]) & 0xFF);
  }
}

void Rfxd::set_agc(uint16_t level) {
  regs[kAgc] = uint8_t(level >> 8);
  regs[kAgc + 1] = uint8_t(level & 0xFF);
}

void Rfxd::set_ram(int offset, uint64_t value, int bytes) {
  // Writes the highest byte first: 0x1234 in two bytes stores 0x12, then 0x34.
  for (int i = 0; i < bytes; ++i) regs[size_t(kRamBase + offset + i)] = uint8_t(value >> (8 * (bytes - 1 - i)));
}

void Rfxd::set_ram_double(int offset, double v) { set_ram(offset, std::bit_cast<uint64_t>(v), 8); }

std::vector<uint8_t> Rfxd::taken(int reg) const {
  std::vector<uint8_t> out;
  for (const Write& w : writes)
    if (w.reg == reg) out.push_back(w.value);
  return out;
}

bool Rfxd::command(uint64_t now, int fn, uint32_t low, uint32_t data, uint32_t& answer) {
  // Refused before anything is logged or changed.
  if (low > 0xFF) return false;
  const int r = int(low);
  if (fn == 16) {
    const uint8_t old = regs[size_t(r)], v = uint8_t(data);
    if (r == kCtl) {
      // Going from 0x02 to 0x06 gives 0x04, so only the min/max reset counts; a bit held high does
      // not count again.
      const uint8_t rise = uint8_t(v & ~old);
      if (rise & kDcmReset) {
        ++dcm_resets;
        dcm_reset_at_ = now;
      }
      if (rise & kMinMaxReset) ++minmax_resets;
      if (rise & kAgcReset) ++agc_resets;
    }
    // Any write to register 7 restarts the count, even one that raises no bit.
    if (r == kBusy) busy_left_ = busy_reads;
    regs[size_t(r)] = v;
    writes.push_back({now, r, v});
    if (model) model(fn, r);
    if (r == kBusy && uint8_t(v & ~old))
      for (auto& hook : strobe_hooks) hook(*this, uint8_t(v & ~old));
    answer = data;
    return true;
  }
  reads.push_back({now, r});
  if (model) model(fn, r);
  uint8_t v = regs[size_t(r)];
  if (r == kIqReport) v = (regs[kIqSelect] & kIqSelStatus) ? iq_status : iq_version;
  if (r == kDcm) {
    // Until the first reset the lock time runs from time 0.
    const bool locked = !dcm_never_locks && now >= dcm_reset_at_ + dcm_lock_us;
    v = locked ? uint8_t(v | kDcmLocked) : uint8_t(v & ~kDcmLocked);
  }
  if (r == kBusy) {
    const bool busy = busy_stuck || busy_left_ > 0;
    // Taken down after the test above: with busy_reads at 2, two reads show busy and the third is
    // clear.
    if (busy_left_ > 0) --busy_left_;
    v = busy ? uint8_t(v | kBusyBit) : uint8_t(v & ~kBusyBit);
  }
  answer = v;
  return true;
}

std::shared_ptr<Rfxd> fit_rfxd(Card& card, int port) {
  auto m = std::make_shared<Rfxd>();
  std::lock_guard lk(card.mutex());
  Card* c = &card;
  // The callback shares ownership of the module, so the module lives on there if the caller drops
  // its pointer.
  card.jtag().fit_part(module_chain_code(port - 1),
                       [c, m](int fn, uint32_t addr, uint32_t data, uint32_t len) -> std::optional<uint32_t> {
                         (void)len;
                         uint32_t answer = 0;
                         if (!m->command(c->now(), fn, addr & 0xFFFF, data, answer)) return std::nullopt;
                         return answer;
                       });
  return m;
}

} // namespace qor::sim
