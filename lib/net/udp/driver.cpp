// The UDP modules: its record in the module-driver table.
#include "iom/driver.h"
#include <cstdio>
#include "bus/modreg.h"
#include "device/cardport.h"
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/mport.h"
#include "qub.h"

namespace qor::net {

namespace {

// 16-bit samples at 60 MHz, clocked on the inverted edge on a series-4
// card; the link words, with the flags' options.
int udp_port_setup(iom::mport::Ctx& c) {
  constexpr int kMHz = 1000000;
  constexpr uint32_t kStop = 0xC000, kWord1 = 0x8027, kWord2 = 0x6FE3, kWord3 = 0x100;
  constexpr uint32_t kLink1 = 0x80F4, kLink2 = 0x80F5, kLinkArg = 0x4F;
  c.rate = 60 * kMHz;
  c.bits = 16;
  c.s4_inverted_clock = true;
  if (c.already) return 0;
  auto on = [&](const char* name) { return c.flag(name, 0) > 0; };
  auto w16 = [&](uint32_t v) { qub_wmodreg(c.p, c.site, 0, int32_t(v), 16); };
  w16(kStop);
  w16(0);
  udelay(10);
  w16(kWord1);
  w16(kWord2 | (on("RXPREAMBEN") ? 0x10u : 0u) | (on("RXCRCEN") ? 0x8u : 0u));
  w16(kWord3);
  w16(on("RXRAWBURST") ? 1 : 2);
  udelay(10);
  uint32_t last = 1;
  if (on("NOLINK")) {
    w16(kLink1);
    w16(2);
    w16(kLink2);
    w16(kLinkArg);
    last = 5;
  }
  w16(kStop);
  w16(last);
  if (c.p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "Setup UDP port=%d cfgbits=%d\n", c.site, int(last));
  return 0;
}

} // namespace

extern const iom::Driver udp_driver = {.name = "udp",
                                       .klass = hw::kMagUdp,
                                       .both_dirs = true,
                                       .image = "qorsdds",
                                       .enable = &iom::reset_when_stopped<&::qub_reset_sdds>,
                                       .port_setup = &udp_port_setup};

} // namespace qor::net
