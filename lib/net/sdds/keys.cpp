// The SDDS modules' keys: the transmit time-code offset and the register
// dump.
#include <cmath>
#include <cstdio>

#include "bus/modclass.h"
#include "bus/modreg.h"
#include "hw/classcodes.h"
#include "net/sdds/sdds.h"

namespace qor::net {
namespace {

// The module's counters and its last join, read from its registers.
int dump_registers(QUBSTRUCT* p, int side, int port) {
  std::printf("SDDS IOM Port=%d Debug Dump\n", port);
  auto r = [&](int32_t reg) { return unsigned(qor::bus::rmodreg_value(p, side, reg, 0x10)); };
  std::printf(" CFG Instrs=%08x  0|Cnt|LastU|LastL\n", r(0));
  std::printf(" RX  Counts=%08x  Other|Data|Query|ARP\n", r(0x200000));
  std::printf(" RX  Counts=%08x  0|0|SeqErr|CPUInt\n", r(0x300000));
  std::printf(" TX  Counts=%08x  Cfg|RX|MCReply|Data\n", r(0x400000));
  std::printf(" TX  Counts=%08x  0|0|0|CPUInt\n", r(0x500000));
  unsigned a = r(0x100000) & 0xFFFF, b = r(0x100001) & 0xFFFF, v = r(0x100002);
  std::printf(" Last Join VLAN=%d ADDR=%08x\n", int(v), (b << 16) | a);
  return 0;
}

} // namespace

// The time-code offset the card keeps (stored by the card first) goes to
// an output module in quarter nanoseconds. An offset that is no number or
// does not fit 64 bits is refused before anything goes to the module.
bool sdds_set_key(const iom::KeyArgs& k) {
  constexpr double kTicks = 4e9, kLimit = 4.6e18; // each part, so that the sum fits too
  QUBSTRUCT* p = k.p;
  if (k.key != KEY_TCOFF || p->mtype[k.side - 1] != hw::kSdds) return false;
  const double a = p->soff * kTicks, b = p->wsec * kTicks;
  if (!std::isfinite(a) || !std::isfinite(b) || std::fabs(a) >= kLimit || std::fabs(b) >= kLimit) {
    std::printf("ERR: Key TCOFF soff=%g wsec=%g Out Of Range\n", p->soff, p->wsec);
    k.result = -1;
    return true;
  }
  if (qub_set_sddstxtcoffset(p, k.side, int64_t(a) + int64_t(b)) < 0) k.result = -1;
  return true;
}

// The register dump on a series-5 card, of a module without a processor
// of its own.
bool sdds_get_key(const iom::KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  if (k.key != KEY_DUMP || !p->isY5 || isIOMx(p, k.side) > 0) return false;
  dump_registers(p, k.side, k.port);
  return true;
}

} // namespace qor::net
