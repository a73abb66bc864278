// The 10 GbE SDDS module's PHYs on a simulated card.
#include "platform/sim/net/quovin.h"

#include <mutex>

#include "platform/sim/iom/modsim.h"

namespace qor::sim {

namespace {

constexpr uint32_t kMdio = 0x40000, kMdioBoth = 0xA0000;
constexpr uint32_t kFw1 = 0x38000, kFw2 = 0x48000, kBank = 0x4000, kStart = 0x3E854, kStartValue = 0x40;
constexpr uint32_t kPhyClock = 0x50000, kOutClock = 0x60000;
constexpr uint32_t kBeat = 0x3D7EE, kInit = 0x3D7FD;

// Each heartbeat read advances the count before returning it, so the first read after the start
// gives 0x1235; a frozen or unstarted PHY repeats its last count. Registers never written read 0.
uint16_t phy_read(AmccPhy& p, uint32_t a) {
  if (a == kBeat) return p.started && !p.frozen_heartbeat ? ++p.beat : p.beat;
  if (a == kInit) return p.started && !p.no_init ? 0x03 : 0x10;
  auto it = p.regs.find(a);
  return it == p.regs.end() ? 0 : it->second;
}

// Both firmware windows land in one image: 0x38010 goes to offset 0x10 and 0x48010 to 0x4010. The
// image keeps only the low byte, while regs keeps the whole word for reading back.
void phy_write(AmccPhy& p, uint32_t a, uint16_t v) {
  p.regs[a] = v;
  uint32_t at = 0;
  bool fw = false;
  if (a >= kFw1 && a < kFw1 + kBank) at = a - kFw1, fw = true;
  else if (a >= kFw2 && a < kFw2 + kBank) at = kBank + a - kFw2, fw = true;
  if (fw) {
    if (p.fw.size() <= at) p.fw.resize(at + 1);
    p.fw[at] = uint8_t(v);
  }
  if (a == kStart && v == kStartValue) p.started = true;
}

// One frame to PHY i; a read answers in port 2's registers.
void frame(QuovinModule& m, IomSim& sim, int i, uint32_t f) {
  AmccPhy& p = m.phy[size_t(i)];
  const uint32_t dev = (f >> 18) & 0x1F, op = (f >> 28) & 3;
  if (op == 0) {
    // The address stays latched and does not advance, so another register needs its own address
    // frame first. MMD 3 with 0xE854 latches 0x3E854.
    p.addr = dev << 16 | (f & 0xFFFF);
  } else if (op == 1) {
    phy_write(p, p.addr, uint16_t(f));
  } else if (op == 3) {
    sim.modregs[1].regs[i == 0 ? 0 : 0x10000] = phy_read(p, p.addr);
  }
}

} // namespace

std::shared_ptr<QuovinModule> fit_quovin(Card& card, std::shared_ptr<Wire> wire) {
  auto model = std::make_shared<QuovinModule>();
  model->wire = wire ? std::move(wire) : std::make_shared<Wire>();
  Card* c = &card;
  std::shared_ptr<Wire> out = model->wire;
  // Captures the wire, not the model: the model owns this function, and a shared pointer back to
  // it would keep both alive for ever. The card is a bare pointer and must outlive the calls.
  model->send_data = [c, out](int port, uint64_t us) {
    constexpr uint32_t kBank = 0x80200, kEtherType = 6, kWords = 21;
    std::lock_guard hold(c->mutex());
    auto& r = c->modules().modregs[size_t(port - 1)].regs;
    std::vector<uint8_t> f;
    for (uint32_t i = 0; i < kWords; ++i) {
      auto it = r.find(kBank + i);
      const uint32_t v = it != r.end() ? it->second : i == kEtherType ? 0x0008u : 0u;
      f.push_back(uint8_t(v));
      f.push_back(uint8_t(v >> 8));
    }
    // The IPv4 total length, high byte first, follows the 14-byte Ethernet header. A length of
    // 1084 gives a 1098-byte frame; one below 28 cuts into the 42 template bytes.
    const size_t total = size_t(f[16]) << 8 | f[17];
    f.resize(14 + total, 0);
    out->send(us, std::move(f));
  };
  std::lock_guard lk(card.mutex());
  IomSim* sim = &card.modules();
  const auto synth = [](uint32_t reg) { return Si5326Path{.reg = reg, .mask = 0xFFFFFF00u, .data_tag = 0x4000u}; };
  model->phy_clock = fit_si5326(sim->modregs[0], synth(kPhyClock));
  model->out_clock = fit_si5326(sim->modregs[0], synth(kOutClock));
  // The watchers hold the model weakly, so once its last owner lets go, later register writes are
  // ignored.
  std::weak_ptr<QuovinModule> weak = model;
  for (int site = 0; site < 2; ++site) {
    sim->modregs[size_t(site)].watch([weak, sim, site](ModRegs&, const ModRegs::Write& w) {
      auto self = weak.lock();
      if (!self || self->silent) return;
      if (w.reg == kMdio) frame(*self, *sim, site, w.value);
      else if (w.reg == kMdioBoth && site == 0)
        for (int i = 0; i < 2; ++i) frame(*self, *sim, i, w.value);
    });
  }
  return model;
}

} // namespace qor::sim
