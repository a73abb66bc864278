// The transceiver configuration port of a simulated FPGA and its eye-scan
// engines.
#include "platform/sim/pm/drpsim.h"

#include "hw/iocport.h"
#include "hw/keys_hw.h"
#include "platform/sim/jtag/jtagcard.h"

namespace qor::sim {

namespace hw = qor::hw;

namespace {

constexpr uint16_t kStatusDone = 5, kStatusRunning = 1;

// Sign-extends 12 bits, ignoring higher ones: 0xFFF gives -1, 0x800 gives -2048.
int sext12(uint32_t v) { return (v & 0x800) ? int(v & 0xFFF) - 0x1000 : int(v & 0xFFF); }

} // namespace

uint16_t Drp::read(uint32_t a) {
  ++reads;
  auto it = attrs.find(a);
  return it == attrs.end() ? 0 : it->second;
}

// Every write is stored, but only one to a lane's control word acts, and the scan finishes within
// that call. The offsets must therefore be written before the start.
void Drp::write(uint32_t a, uint16_t v) {
  ++writes;
  attrs[a] = v;
  const hw::EyeRegs& r = desc.family8 ? hw::kEyeFamily8 : hw::kEyeOther;
  const uint32_t lane = a & ~0x3FFu, off = a & 0x3FF;
  if (off != uint32_t(r.control)) return;
  const uint32_t status = lane | uint32_t(r.status), errors = lane | uint32_t(r.errors);
  // Either of bits 0 and 10 starts a scan; with both clear the status is reset.
  if ((v & 0x401) == 0) { // stopped
    attrs[status] = 0;
    return;
  }
  ++starts;
  // The start still counts, but the errors word keeps its old value.
  if (desc.stuck.count(lane >> 10)) {
    attrs[status] = kStatusRunning;
    return;
  }
  // Offsets never written read as 0, the centre of the eye.
  const uint16_t hv = attrs[lane | uint32_t(r.horz)], vv = attrs[lane | uint32_t(r.vert)];
  int h, vert;
  if (desc.family8) {
    h = sext12(uint32_t(hv) >> 4);
    // Sign and magnitude, not two's complement: 0x484 has magnitude 33 and sign bit 10 set, so
    // -33, just outside the default eye of 32.
    const int mag = (vv >> 2) & 0x7F;
    vert = (vv & 0x400) ? -mag : mag;
  } else {
    h = sext12(hv);
    const int mag = vv & 0x7F;
    vert = (vv & 0x80) ? -mag : mag;
  }
  const bool inside = (h < 0 ? -h : h) <= desc.eye_h && (vert < 0 ? -vert : vert) <= desc.eye_v;
  attrs[errors] = inside ? 0 : desc.outside;
  attrs[status] = kStatusDone;
}

std::optional<uint32_t> Drp::shift(uint32_t ir, uint32_t in, uint32_t ir_user) {
  if (ir != ir_user) return std::nullopt;
  const uint32_t lo = in & 0xF, hi = (in >> 16) & 0xF;
  // The data bytes sit apart, each above a marker nibble: 0x1234 travels as 0x12 in bits 20-27 and
  // 0x34 in bits 4-11.
  const uint32_t word = ((in >> 20) & 0xFF) << 8 | ((in >> 4) & 0xFF);
  if (lo == hw::kDrpAddrLow && hi == hw::kDrpAddrHigh) {
    addr_ = word;
    return 0;
  }
  if (lo == hw::kDrpWrite && hi == hw::kDrpWrite) {
    write(addr_++, uint16_t(word));
    return 0;
  }
  // Fetches the word and advances the address; the data comes out in a later read shift, which can
  // be repeated as it moves nothing.
  if (in == hw::kDrpLatch) {
    latched_ = read(addr_++);
    return 0;
  }
  if (lo == hw::kDrpRead && hi == hw::kDrpRead) return uint32_t(latched_ >> 8) << 24 | uint32_t(latched_ & 0xFF) << 8;
  if (in == hw::kDrpLatchByte) {
    latched_ = read(addr_++);
    return uint32_t(latched_ & 0xFF) << 24;
  }
  return 0;
}

std::shared_ptr<Drp> fit_drp(Card& card, uint32_t chain_code, int irlen, const DrpDesc& d) {
  auto drp = std::make_shared<Drp>(d);
  std::lock_guard lk(card.mutex());
  JtagChains& chains = card.jtag().chains;
  if (chains.device(chain_code) == nullptr) {
    JtagDevice dev;
    dev.idcode = 0x0A5A5093; // made up
    dev.irlen = irlen;
    chains.add(chain_code, dev);
  }
  JtagDevice* dev = chains.device(chain_code);
  // A device already on the chain keeps its own instruction length, so the mask uses that and not
  // irlen.
  const uint32_t user = hw::kDrpUser & ((1u << dev->irlen) - 1u);
  dev->shift32 = [drp, user](uint32_t ir, uint32_t in, uint32_t) { return drp->shift(ir, in, user); };
  return drp;
}

} // namespace qor::sim
