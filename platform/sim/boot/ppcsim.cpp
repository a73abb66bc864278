/*
 * Two boot targets are hung on a simulated card: a RAM behind a byte port, and a module processor
 * reached by chain commands. Each fit function creates the state, registers a closure that shares
 * ownership of it, and returns it so that a caller can inspect what was loaded. In both, an
 * address is set first and data accesses then advance it.
 */
#include "platform/sim/boot/ppcsim.h"

#include "hw/bridge.h"
#include "hw/iocport.h"
#include "platform/sim/jtag/jtagcard.h"

namespace qor::sim {

namespace {
void set_byte(uint16_t& a, bool high, uint32_t v) {
  a = high ? uint16_t((a & 0x00FF) | (v & 0xFF) << 8) : uint16_t((a & 0xFF00) | (v & 0xFF));
}
} // namespace

uint32_t BootRam::access(Card& card, bool write, uint32_t value) {
  if (write && (value & hw::kIocSelect)) {
    reg = value & 0xFF;
    return 0;
  }
  // Registers other than 0 read as zero. The 16-bit addresses wrap from 0xFFFF to 0, so they stay
  // inside the 64 KiB vectors.
  if (!write) return reg == 0 ? ram[raddr++] : 0;
  switch (reg) {
  case 0x4: set_byte(waddr, false, value); break;
  case 0x5: set_byte(waddr, true, value); break;
  case 0xC: set_byte(raddr, false, value); break;
  case 0xD: set_byte(raddr, true, value); break;
  case 0x0:
    mcsr_at[waddr] = uint16_t(card.peek(hw::kRegMcsr) & 0xFFF);
    ram[waddr++] = uint8_t(value);
    break;
  default: break;
  }
  return 0;
}

std::optional<uint32_t> PmProcessor::access(int fn, uint32_t low, uint32_t data, uint32_t len) {
  low &= 0xFFF;
  if (fn == 17 && len == 1 && (low == 0xF04 || low == 0xF40)) {
    held = true;
    ++holds;
    return 0u;
  }
  if (fn == 17 && len == 1 && low == 0xF84) {
    held = false;
    ++releases;
    return 0u;
  }
  if ((low == 0x4 || low == 0xC) && fn == 16 && len == 2) {
    // The flag lasts until a nonzero pointer arrives, so data accesses in between are declined
    // too.
    to_node_ = data == 0;
    if (to_node_) return std::nullopt;
    if (low == 0x4) waddr_ = data;
    raddr_ = data;
    return data;
  }
  if (low != 0 || len != 4 || to_node_) return std::nullopt;
  if (fn == 16) {
    for (uint32_t i = 0; i < 4; ++i) {
      ram[waddr_ + i] = uint8_t(data >> (8 * i));
      held_at[waddr_ + i] = held;
    }
    waddr_ += 4;
    return data;
  }
  uint32_t v = 0;
  // The pointer advances after a heartbeat read as well, so each poll must set it again. While
  // held, the stored bytes are returned instead.
  if (raddr_ == kHeartbeat && !held) {
    v = dead ? 0 : ++beats;
  } else {
    for (uint32_t i = 0; i < 4; ++i) {
      auto it = ram.find(raddr_ + i);
      v |= uint32_t(it == ram.end() ? 0 : it->second) << (8 * i);
    }
  }
  raddr_ += 4;
  return v;
}

std::shared_ptr<PmProcessor> fit_pm_processor(Card& card, uint32_t chain_code) {
  auto p = std::make_shared<PmProcessor>();
  std::lock_guard lk(card.mutex());
  card.jtag().fit_part(
      chain_code, [p](int fn, uint32_t addr, uint32_t data, uint32_t len) { return p->access(fn, addr, data, len); });
  return p;
}

std::shared_ptr<BootRam> fit_boot_ram(Card& card) {
  auto r = std::make_shared<BootRam>();
  card.set_register_port(hw::kRegIocByte, [r](Card& c, bool write, uint32_t v) { return r->access(c, write, v); });
  return r;
}

} // namespace qor::sim
