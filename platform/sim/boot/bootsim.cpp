#include "platform/sim/boot/bootsim.h"

#include "hw/bridge.h"
#include "hw/commands.h"
#include "hw/firmware_hw.h"
#include "hw/iocport.h"
#include "platform/sim/dma/dmaengine.h"
#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/net/nio.h"

namespace qor::sim {

namespace {
constexpr uint32_t kAddrLo = 4, kAddrHi = 5, kData = 0, kControl = 8, kCode = 0x10, kCapacity = 0x20;
constexpr uint32_t kAllPmsChain = 0xC03;
constexpr uint32_t kSigSelect = 0x20000000; // the port signature's select (with the IOC select bit)
constexpr uint16_t kBeatWord = 0xFFFC, kFaultWord = 0xFFF8;
constexpr uint32_t kWindowBits = 0x480; // tell windows 0x600 and 0x680 (and none) apart
// The network engine's window 0x500: its selects 0x500-0x53F, and its code
// bytes with bit 8 (bit 9 makes them 0x600 window selects).
constexpr uint32_t kEngineWindow = 0x500;
} // namespace

bool MainSoft::owns(uint32_t sel) const {
  return sel == kAddrLo || sel == kAddrHi || sel == kData || sel == kControl || (sel & ~0x300u) == kCode ||
         (sel >= kCapacity && sel < kCapacity + 4);
}

uint32_t MainSoft::access(bool write, uint32_t value) {
  if (write && (value & hw::kIocSelect)) {
    const uint32_t s = value & 0x0FFFFFFFu;
    mine_ = window == kEngineWindow ? (s & 0x0FFFFEC0u) == 0x400u && (s & 0x100u)
                                    : (s & kWindowBits) == (window & kWindowBits);
    sel_ = s & ~window;
    return 0;
  }
  const uint8_t v = uint8_t(value);
  switch (sel_) {
  case kAddrLo:
    addr_ = uint16_t((addr_ & 0xFF00) | v);
    sel_ = kAddrHi;
    return 0;
  case kAddrHi:
    addr_ = uint16_t((addr_ & 0x00FF) | v << 8);
    ++sel_;
    return 0;
  case kControl:
    if (!write) return 0;
    if (value == 2) held_ = true;
    else if (value == 1 && held_) {
      held_ = false;
      code = incoming_;
      incoming_.clear();
      ++runs;
    }
    return 0;
  case kData: {
    const uint16_t a = addr_++;
    if (write && store) {
      store(a, v);
      return 0;
    }
    if (write) {
      mem_[a] = v;
      return 0;
    }
    if (load) return load(a);
    const bool running = runs > 0 && !held_;
    if ((a & ~3u) == kBeatWord) {
      if ((a & 3) == 0) latched_ = running && !dead_heartbeat ? beat_++ : beat_;
      return (latched_ >> (8 * (a & 3))) & 0xFF;
    }
    if ((a & ~3u) == kFaultWord) return running && !dead_heartbeat ? 0 : (beat_ >> (8 * (a & 3))) & 0xFF;
    auto it = mem_.find(a);
    return it == mem_.end() ? 0 : it->second;
  }
  default: break;
  }
  if (sel_ >= kCapacity && sel_ < kCapacity + 4)
    return write ? 0 : (capacity_word >> (8 * (sel_++ - kCapacity))) & 0xFF;
  if ((sel_ & ~0x300u) == kCode && write) incoming_.push_back(uint16_t((sel_ & 0x300) | v));
  return 0;
}

std::optional<std::vector<uint32_t>> BroadcastConfig::instruction(JtagDevice&, uint32_t ir) {
  std::optional<std::vector<uint32_t>> first;
  for (auto& [dev, port] : targets) {
    auto r = port->instruction(*dev, ir);
    if (!first) first = r;
  }
  return first;
}

void BroadcastConfig::word(JtagDevice&, uint32_t ir, uint32_t in) {
  for (auto& [dev, port] : targets) port->word(*dev, ir, in);
}

bool BootSim::good_code() const {
  if (desc.refuse_code) return false;
  if (!ram || soft) return true; // the soft processor's or DSP's code comes after the release
  // The ELF loader writes the body's block count before it releases the
  // processor: no count, no code.
  for (uint32_t i = 0; i < 4; ++i)
    if (ram->ram[hw::kElfBlockWord + i] != 0) return true;
  return false;
}

bool BootSim::gate(Card&, uint32_t mcsr) {
  if (mcsr & hw::kMcsrProcReset) {
    if (!held_) {
      held_ = true;
      ++stops;
      if (ram)
        for (uint32_t i = 0; i < 4; ++i) ram->ram[hw::kElfBlockWord + i] = 0;
      if (soft) soft->stopped();
    }
    return false;
  }
  if (!held_) return true;
  if (!good_code()) return false;
  held_ = false;
  ++starts;
  return true;
}

std::shared_ptr<BootSim> fit_boot(Card& card, const BootDesc& given) {
  BootDesc d = given;
  // The design name the card's description gives, unless the boot's own.
  if (d.design[0] == 0)
    for (size_t i = 0; i < card.desc().design.size(); ++i) d.design[i] = card.desc().design[i];
  auto b = std::make_shared<BootSim>(d);
  const int type = card.desc().type;
  if (type >= 5 && type <= 9) {
    IocPortDesc io;
    if (type == 7) {
      io.ampc = true;
      io.i2c = {slr_generator(d.slr)};
    }
    b->ioc = std::make_shared<IocPort>(io);
    if (io.ampc) {
      auto port = b->ioc;
      card.set_command(hw::kCmdFlash, [port](Card&, const Card::Command& k) -> std::optional<uint32_t> {
        return port->ampc(k[1], k[2], int32_t(k[3]));
      });
    }
    if (type >= 7) b->soft = std::make_shared<MainSoft>();
    // Card type 9 runs its DMA channels from the registers of its DMA
    // engine, a part behind the part-command window.
    if (type == 9) {
      Card* c = &card;
      b->ioc->part_writes.push_back([c](uint32_t part, uint32_t address, uint32_t data) {
        if (part == uint32_t(hw::kPartDma)) c->dma_engine().engine_register(address, data);
      });
    }
    // Card type 9 reads its temperature from the FPGA mailbox: a status
    // word (the request's client 10, one word, the command), then the
    // reading in 1/256 degrees, here 40 degrees. The answer does not depend
    // on the sensor the argument selects.
    if (type == 9)
      b->ioc->mailbox_responses[uint32_t(hw::kMbxTemperature)] = {
          10u << 24 | 1u << 12 | uint32_t(hw::kMbxTemperature), 40u << 8};
    b->ram = std::make_shared<BootRam>();
    // The port signature, read under its own select: version word (low
    // byte first), then the characters.
    const uint32_t v = uint32_t(d.soc_version);
    for (uint32_t i = 0; i < 4; ++i) {
      b->sig[i] = uint8_t(v >> (8 * i));
      b->sig[4 + i] = uint8_t(d.soc_sig[i]);
      b->name[i] = uint8_t(d.design[4 + i]);
      b->name[4 + i] = uint8_t(d.design[i]);
    }
    std::weak_ptr<BootSim> w = b;
    card.set_register_port(hw::kRegIocByte, [w](Card& c, bool write, uint32_t value) -> uint32_t {
      auto s = w.lock();
      if (!s) return 0;
      // An address phase goes to both; the boot RAM's own registers (data,
      // write and read address bytes) are its alone, the rest the port's.
      if (write && (value & hw::kIocSelect)) {
        const uint32_t at = value & 0xFFFF;
        s->name_at = at == hw::kIocPortName && s->desc.design[0] != 0;
        s->sig_at = (value & kSigSelect) && (at == hw::kIocPortSig || s->name_at) ? 0 : -1;
        s->ram->access(c, write, value);
        if (s->soft) s->soft->access(write, value);
        for (auto& m : s->windowed) m->access(write, value);
        return s->ioc->access(write, value);
      }
      if (s->sig_at >= 0) {
        const int at = s->sig_at;
        s->sig_at = at + 1 < int(s->sig.size()) ? at + 1 : -1;
        return write ? 0 : (s->name_at ? s->name : s->sig)[size_t(at)];
      }
      if (s->soft) {
        if (s->soft->selected()) return s->soft->access(write, value);
        for (auto& m : s->windowed)
          if (m->selected()) return m->access(write, value);
        return s->ioc->access(write, value);
      }
      const uint32_t r = s->ram->reg;
      if (r == 0x0 || r == 0x4 || r == 0x5 || r == 0xC || r == 0xD) return s->ram->access(c, write, value);
      return s->ioc->access(write, value);
    });
  }
  // The system monitor answers the temperature reads of the health record
  // that ends the boot (card command 21 on type 8).
  if (type == 8 && !card.has_command(hw::kCmdIocClock)) b->sysmon = fit_sysmon(card, {});
  if (type < 5 || type > 9) {
    b->sharc = fit_sharc(card);
    b->ioc_loads = install_iocload(card);
  }
  PmFitDesc pms;
  const auto& fitted = card.desc().pms;
  size_t used = 0;
  for (size_t i = 0; i < fitted.size(); ++i)
    if (fitted[i].type != 0) used = i + 1;
  pms.sites.assign(fitted.begin(), fitted.begin() + long(used));
  b->bus = fit_pms(card, pms);
  // The PMs' soft processors, and the chain of all PMs at once when the
  // fitted ones are of one model.
  b->pm_soft = install_softprocs(card);
  auto all = std::make_shared<BroadcastConfig>();
  JtagDevice broadcast;
  bool same = used > 1;
  for (size_t i = 0; i < used; ++i) {
    PmFit& f = pms.sites[i];
    if (f.type >= 3) b->pm_soft->at(pm_chain_code(f.type, int(i)));
    else if (f.type == 1 || f.type == 2) b->pm_cpus[i] = fit_pm_processor(card, pm_chain_code(f.type, int(i)));
    if (f.type != pms.sites[0].type || !f.fpga.config) same = false;
    else all->targets.push_back({&f.fpga, f.fpga.config});
  }
  if (same) {
    broadcast = pms.sites[0].fpga;
    broadcast.config = all;
    b->broadcast_sites = std::move(pms.sites);
    for (size_t i = 0; i < all->targets.size(); ++i) all->targets[i].first = &b->broadcast_sites[i].fpga;
    const uint32_t code = kAllPmsChain | (pm_chain_code(b->broadcast_sites[0].type, 0) & 0xF0);
    fit_jtag(card, {{{code, broadcast}}, {}});
  }
  std::map<uint32_t, MemNodeDesc> nodes;
  for (const auto& [chain, space] : b->bus->spaces) {
    MemNodeDesc m;
    m.lo = 40;
    m.hi = 90;
    nodes[chain] = m;
  }
  b->mem = fit_memory(*b->bus, nodes);
  if (type == 8 && card.desc().niop >= 0) b->nio = net::fit_nio_engine(card, *b);
  std::weak_ptr<BootSim> w = b;
  card.set_command(hw::kCmdPing, [w](Card&, const Card::Command& k) -> std::optional<uint32_t> {
    if (auto s = w.lock()) s->pings.push_back(k[1]);
    return 0u;
  });
  card.set_command(hw::kCmdPlatform, [w](Card&, const Card::Command& k) -> std::optional<uint32_t> {
    if (auto s = w.lock()) s->platform = int(k[2]);
    return k[2];
  });
  card.set_code_gate([w](Card& c, uint32_t mcsr) {
    auto s = w.lock();
    return s ? s->gate(c, mcsr) : true;
  });
  // Types 5 and 6: the held processor takes the words the host writes into
  // its FIFO (the ELF loader's zero words), so none stay for later users.
  if (b->ram && !b->soft)
    card.add_fifo_watch([w](Card& c) {
      auto s = w.lock();
      if (s && s->held()) c.take_from_host();
    });
  return b;
}

} // namespace qor::sim
