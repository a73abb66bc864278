// The 10 GbE VITA-49 module of a simulated card.
#include "platform/sim/net/torvik.h"

#include <mutex>
#include <vector>

#include "platform/sim/iom/modsim.h"

namespace qor::sim {

namespace {

constexpr uint32_t kSend = 10, kSendValue = 10, kFrame = 0x10082, kFrameWords = 16;
constexpr uint32_t kCapture = 0x10201, kCaptured = 0x10202, kDbgStat = 13;
constexpr uint32_t kCaptureShown = 1u << 22 | 64;
constexpr uint32_t kHdrCtl = 0x10001, kHdr = 0x10002;
constexpr uint32_t kCtl = 1, kEnableBits = 3, kPhyClock = 8, kOutClock = 9;
constexpr uint32_t kSideStatus = 0x40, kSideOn = 1u << 1; // side 1's status in the I/O controller

} // namespace

std::shared_ptr<TorvikModule> fit_torvik(Card& card, std::shared_ptr<Wire> wire) {
  auto model = std::make_shared<TorvikModule>();
  model->wire = wire ? std::move(wire) : std::make_shared<Wire>();
  std::lock_guard lk(card.mutex());
  ModRegs& regs = card.modules().modregs[0];
  const auto synth = [](uint32_t reg) { return Si5326Path{.reg = reg, .mask = 0xFFFFFF00u, .data_tag = 0x4000u}; };
  model->phy_clock = fit_si5326(regs, synth(kPhyClock));
  model->out_clock = fit_si5326(regs, synth(kOutClock));
  // The hooks live in the card's registers, so they hold the model weakly: once its last owner
  // lets go, they do nothing.
  std::weak_ptr<TorvikModule> weak = model;
  Card* cp = &card;
  regs.watch([weak, cp](ModRegs& m, const ModRegs::Write& w) {
    auto self = weak.lock();
    if (!self) return;
    if (w.reg == kCtl) {
      // Only side 1's bit is replaced, so the rest of the shared status word stays; either enable
      // bit alone turns the module on.
      const uint32_t st = cp->ioc(kSideStatus) & ~kSideOn;
      cp->set_ioc(kSideStatus, st | ((w.value & kEnableBits) != 0 ? kSideOn : 0u));
    } else if (w.reg == kSend && w.value == kSendValue) {
      std::vector<uint8_t> f;
      for (uint32_t i = 0; i < kFrameWords; ++i) {
        const uint32_t v = m.regs[kFrame + i];
        for (int s = 24; s >= 0; s -= 8) f.push_back(uint8_t(v >> s));
      }
      ++self->igmp_sends;
      self->wire->send(w.us, std::move(f));
    } else if (w.reg == kCapture && w.value == 0) {
      // Writing 0 starts the count of reads again, so the next capture waits its full number of
      // polls.
      self->capture_reads = 0;
    }
  });
  Card* c = &card;
  // The function is a member of the model, so it holds the wire alone; holding the model would
  // make a cycle that is never freed. It also keeps a plain card pointer, so it must not be called
  // once the card is gone.
  std::shared_ptr<Wire> out = model->wire;
  model->send_data = [c, out](uint64_t us) {
    std::lock_guard hold(c->mutex());
    auto& r = c->modules().modregs[0].regs;
    const size_t bytes = r[kHdrCtl] & 0xFF; // 42, or 46 with the tag
    std::vector<uint8_t> f;
    // Whole words are taken, then the surplus is cut: 42 bytes need 11 words, which give 44.
    for (uint32_t i = 0; i * 4 < bytes; ++i) {
      const uint32_t v = r[kHdr + i];
      for (int sh = 24; sh >= 0; sh -= 8) f.push_back(uint8_t(v >> sh));
    }
    f.resize(bytes);
    // 28 is an IPv4 header of 20 bytes and a UDP header of 8, so 42 bytes put the IPv4 header at
    // 14. Its bytes 2 and 3 hold the total length, to which the frame is then padded with zeros.
    const size_t ip = bytes - 28; // the IPv4 header's offset
    const size_t total = size_t(f[ip + 2]) << 8 | f[ip + 3];
    f.resize(ip + total, 0);
    out->send(us, std::move(f));
  };
  regs.read_hooks.push_back([weak](ModRegs& m, uint32_t reg) {
    auto self = weak.lock();
    if (!self) return;
    if (reg == kDbgStat) {
      // 45 degrees gives 173, stored as 0x00AD0000.
      m.regs[kDbgStat] = self->no_temperature ? 0u : uint32_t(self->die_temp + 128) << 16;
    } else if (reg == kCapture) {
      // With capture_polls at 3 the reads counted 0, 1 and 2 give 0 and the fourth shows the
      // capture, as do later reads until it is armed again.
      const bool shown = self->capture_polls >= 0 && self->capture_reads++ >= self->capture_polls;
      m.regs[kCapture] = shown ? kCaptureShown : 0;
      if (shown)
        for (uint32_t i = 0; i < self->captured.size(); ++i) m.regs[kCaptured + i] = self->captured[i];
    }
  });
  return model;
}

} // namespace qor::sim
