// The L-band tuner module's command register, shadow, MAX2112 and detector.
#include "platform/sim/iom/lb2d/lb2d.h"

#include <bit>
#include <mutex>

#include "platform/sim/card.h"
#include "platform/sim/iom/modsim.h"
#include "platform/sim/iom/si5326serial.h"

namespace qor::sim {

namespace {

constexpr uint32_t kShadowTag = 0x40000000u, kMaxTag = 0x40C00000u, kFetch12 = 0x41C00CC1u, kFetch13 = 0x41C00DC1u;
constexpr double kLoMin = 600e6, kLoMax = 2500e6;
constexpr int kImages = 12;

} // namespace

// A silent module still logs the word, but every stored answer is dropped, so a later read finds
// nothing and gives 0.
void Lb2d::write(uint64_t us, uint32_t v, std::map<uint32_t, uint32_t>& regs) {
  writes.push_back({us, v});
  if (fault == Fault::Silent) {
    regs.clear();
    return;
  }
  const uint32_t hi = v & 0xFFFF0000u;
  if (hi == kShadowTag) {
    const uint32_t i = (v >> 8) & 0xFF;
    shadow[i] = uint8_t(v);
    regs[kShadowRead + i] = v & 0xFF;
  } else if (hi == kMaxTag) {
    const int r = int((v >> 8) & 0xFF);
    uint8_t d = uint8_t(v);
    max2112[r] = d;
    // The baseband gain fault: register 9's gain nibble reads back one off.
    if (r == 9 && fault == Fault::BbgainReadback) d = uint8_t((d & 0xF0) | ((d + 1) & 0x0F));
    // Only the image carries the altered nibble, while max2112 keeps what was written: 0x3F to
    // register 9 reads back as 0x30, with no carry into the high nibble.
    if (r < kImages) {
      shadow[size_t(r)] = d;
      regs[kShadowRead + uint32_t(r)] = d;
    }
  } else if (v == kFetch12) {
    // The status is worked out at the fetch, so a later change of divider or reference shows only
    // after another fetch.
    status_ = status12();
  } else if (v == kFetch13) {
    status_ = status13();
  } else if ((v >> 28) == 8) {
    adc[int((v >> 8) & 0xFFF)] = uint8_t(v);
  } else if ((v >> 28) == 9) {
    ais_coefs.push_back(v & 0xFFFF);
  }
  // Register 0 reads the fetched status, whatever word it last took.
  regs[0] = status_;
  // A detector value changed by a test reaches reads with the next command word.
  regs[kDetectorRead] = detector;
}

std::vector<uint32_t> Lb2d::values(uint32_t tag, size_t from) const {
  std::vector<uint32_t> out;
  // Only the top nibble is compared, so tag 0x40000000 also gathers the MAX2112 writes and the
  // status fetches.
  for (size_t k = from; k < writes.size(); ++k)
    if ((writes[k].value >> 28) == (tag >> 28)) out.push_back(writes[k].value & 0x0FFFFFFFu);
  return out;
}

std::vector<uint32_t> Lb2d::words(size_t from) const {
  std::vector<uint32_t> out;
  for (size_t k = from; k < writes.size(); ++k) out.push_back(writes[k].value);
  return out;
}

uint64_t Lb2d::shadow_at(int i, int n) const {
  uint64_t v = 0;
  // The highest byte goes in first, and the index wraps, so a span from 254 goes on at 0 after
  // 255.
  for (int k = n - 1; k >= 0; --k) v = v << 8 | shadow[size_t(i + k) & 0xFF];
  return v;
}

double Lb2d::shadow_double(int i) const { return std::bit_cast<double>(shadow_at(i, 8)); }

int Lb2d::n() const {
  auto at = [this](int r) {
    auto it = max2112.find(r);
    return it == max2112.end() ? 0 : int(it->second);
  };
  return (at(0) & 0x7F) << 8 | at(1);
}

int Lb2d::f() const {
  auto at = [this](int r) {
    auto it = max2112.find(r);
    return it == max2112.end() ? 0 : int(it->second);
  };
  return (at(2) & 0xF) << 16 | at(3) << 8 | at(4);
}

double Lb2d::lo_hz() const {
  const double ref = si5326 ? si5326->fclk1() : 0.0;
  // F is a 20-bit fraction: N = 100 and F = 524288 give 100.5 times the reference, 1005 MHz from
  // 10 MHz.
  return (n() + f() / 1048576.0) * ref;
}

uint8_t Lb2d::status12() const {
  const double lo = lo_hz();
  // Without a reference the frequency is 0, which falls below the range and reads as unlocked.
  const bool locked = fault != Fault::NoLock && lo >= kLoMin && lo <= kLoMax;
  return locked ? 0x10 : 0x00;
}

uint8_t Lb2d::status13() const {
  if (fault == Fault::VcoBand0) return 0;
  if (fault == Fault::VcoBand7) return 7;
  // Six bands over the tuning range, lowest first.
  const double lo = lo_hz();
  // Each band is about 316.7 MHz wide, so 1005 MHz gives 1 + 1 = 2. The upper limit itself would
  // give 7, hence the clamp; 0 and 7 are left to the faults.
  int band = 1 + int((lo - kLoMin) * 6 / (kLoMax - kLoMin));
  if (band < 1) band = 1;
  if (band > 6) band = 6;
  return uint8_t(band);
}

std::shared_ptr<Lb2d> fit_lb2d(Card& card, int port) {
  auto m = std::make_shared<Lb2d>();
  m->si5326 = fit_si5326(card, port, Si5326Path::lb2d());
  std::lock_guard lk(card.mutex());
  card.modules().modregs[size_t(port == 2 ? 1 : 0)].watch([m](ModRegs& r, const ModRegs::Write& w) {
    // Decoded bit-stream writes also carry register 0, so they must be kept out. The hook runs
    // after the raw word is stored, which lets write() replace it with the status.
    if (!w.stream && w.reg == 0) m->write(w.us, w.value, r.regs);
  });
  return m;
}

} // namespace qor::sim
