// The SDDS modules: their enable and record in the module-driver table.
#include <cstdint>
#include <cstdio>
#include <string>

#include "bus/modreg.h"
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/reload.h"
#include "net/net.h"
#include "net/sdds/sdds.h"

namespace qor::net {
namespace {

using namespace qor::hw;

// Reset pulse, then run (on) or, for an input module, the input sync pair.
int sdds_enable(QUBSTRUCT* p, int site, int on) {
  const int code = p->mtype[site - 1];
  if (p->verbose & QUBV_PROGRESS) std::printf("SDDS Enable port=%d enable=%d\n", site, on);
  auto w = [&](int32_t v) { qub_wmodreg(p, site, kSddsCtlReg, v, 16); };
  w(kSddsReset);
  w(0);
  if (on) {
    w(kSddsRun);
    w(0);
    w(kSddsReset);
    w(1);
    w(kSddsRun);
    w(1);
  } else if (code < 0) {
    for (int i = 0; i < 2; ++i) {
      w(kSddsInputSync);
      w(kSddsSyncArg);
      udelay(kSddsSyncWaitUs);
    }
  }
  return 0;
}

// 32-bit samples go as 16-bit ones at twice the rate; a series-4 output
// module of raw data packs its samples into 16 bits. A series-4 card clocks
// its input on the inverted edge.
int sdds_port_setup(iom::mport::Ctx& c) {
  QUBSTRUCT* p = c.p;
  c.s4_inverted_clock = true;
  const int bits = c.bits < 0 ? -c.bits : c.bits;
  if (bits == 32) {
    // Doubled in 64 bits: a rate above 1.07 GHz must not wrap.
    const int64_t doubled = 2 * int64_t(c.rate);
    if (doubled > INT32_MAX) {
      std::printf("Input Rate Too High: %d Hz doubled for 32-bit samples\n", c.rate);
      return -1;
    }
    c.rate = int(doubled);
    c.bits = 16;
  } else if (iom::mport::series4(p) && c.dir > 0 && c.bits != 16 && c.has("TXRAWDATA") && c.bits != 0) {
    // Packed into 16 bits: only widths that divide 16 (a wider one would
    // divide by zero).
    if (bits > 16) return iom::mport::illegal_bits(c, c.bits);
    c.rate /= 16 / bits;
    c.bits = 16;
  }
  if (!c.already && qub_setup_sdds(p, c.site, c.dir, c.rate, c.bits < 0 ? -c.bits : c.bits) < 0) return -1;
  if (c.eff == -kSdds && p->isY5 && c.clk > 0) c.q100 = true;
  return 0;
}

// The image by revision and VLAN use; one image for both sites where both
// hold the module. A fresh image asks for the link discovery pause.
bool sdds_reload(iom::Reload& r, int site, int target) {
  constexpr int kSecondUs = 1000000, kPauseSec = 5;
  QUBSTRUCT* p = r.p;
  const SddsReloadSteps& steps = sdds_reload_steps();
  auto name_of = [&](int s) {
    int rev = r.rev[s - 1];
    if (rev == 5) {
      int32_t id = 0;
      qub_jtag(p, s, kIrModIdcode, &id, -32, 0);
      if (uint32_t(id) == kSddsRev6Id) rev = 6;
    }
    const bool vlan = steps.vlan(p, s) != -1;
    return std::string("qorfenvik") + std::to_string(rev) + (vlan ? "v" : "");
  };
  int lr = 0;
  if (r.both_held && site == 1) {
    lr = r.image(name_of(1).c_str(), iom::Reload::kBoth);
  } else if (r.both_held && site == 2) {
    const bool vlan1 = steps.vlan(p, 1) != -1, vlan2 = steps.vlan(p, 2) != -1;
    if (vlan1 != vlan2) lr = r.image(name_of(2).c_str(), 2);
  } else {
    lr = r.image(name_of(site).c_str(), target);
  }
  steps.setup(p, site, 0, kSecondUs, 16);
  if (lr > 0) r.pause = kPauseSec;
  return true;
}

// Named without a revision: revision 5 on a series-5 card, else 4.
int sdds_default_rev(int, int, bool series5) { return series5 ? 5 : 4; }

} // namespace

SddsReloadSteps& sdds_reload_steps() {
  static SddsReloadSteps steps{&::sdds_vlan, &::qub_setup_sdds};
  return steps;
}

extern const iom::Driver sdds_driver = {.name = "sdds",
                                        .klass = kSdds,
                                        .both_dirs = true,
                                        .enable = &sdds_enable,
                                        .port_setup = &sdds_port_setup,
                                        .reload = &sdds_reload,
                                        .reload_apart = 2,
                                        .set_key = &sdds_set_key,
                                        .get_key = &sdds_get_key,
                                        .default_rev = &sdds_default_rev};

} // namespace qor::net
