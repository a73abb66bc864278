// Shared set-up of the clocked SONET module tests (ostvik, pelran): a card
// with the module in both sites and its simulated behaviour fitted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hw/blocks.h"
#include "net/sonet_fixture.h"
#include "platform/sim/iom/sonet/clocked.h"

namespace sonettest {

inline constexpr uint32_t kHighImage = 0xC3C3C3C3u, kLowImage = 0xB4B4B4B4u, kWixImage = 0xC3C3C3C4u;
// Registers: shared ones (port 1) and each port's.
inline constexpr uint32_t kRefWord = 0xF0000, kMode = 0x20000, kFramer = 0x30000, kPaths = 0xB0000;
inline constexpr uint32_t kOverhead = 0x120000, kXcvrReset = 0x40000, kEnable = 0xC0000, kControl = 0;
inline constexpr uint32_t kPathWord1 = 0xF0010, kActivity1 = 0xF0011, kModeCopy1 = 0xF0012;
inline constexpr uint32_t kPathWord2 = 0xF0020, kActivity2 = 0xF0021;
inline constexpr uint32_t kBothSites = 1u << 21;

struct Clocked : SonetCard {
  // output: the output module (DXSNT) instead of the input one.
  Clocked(int rev, const std::string& flags, uint32_t image = kHighImage, bool output = false)
      : SonetCard(name(rev, output), flags, iomtest::series5(), name(rev, output)),
        model(qor::sim::fit_clocked_sonet(*m.c.card, rev == 7, image)) {}
  // The port's channel's configuration word takes both sites.
  bool both_sites(int chan) { return (uint32_t(p()->dmac[chan - 1][qor::hw::Mcfg]) & kBothSites) != 0; }
  int enable(int site, int on) { return qub_enable_module(p(), site, on); }

  static std::string name(int rev, bool output) { return (output ? "DXSNT" : "SNTXD") + std::to_string(rev); }

  std::shared_ptr<qor::sim::ClockedSonetModel> model;
};

} // namespace sonettest
