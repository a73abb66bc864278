// Shared set-up of the module framework tests: a simulated card opened with
// module items, with its modules' behaviour fitted, and helpers that read
// the trace of card commands.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "iom/iom.h"
#include "platform/sim/boot/bootsim.h"
#include "platform/sim/iom/modsim.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace iomtest {

using qor::sim::CardDesc;

// A card of the given type, opened with items, with a soft-processor module
// fitted in the sites asked for.
struct ModCard {
  // mode: qub_open's mode (QUBF_TEST opens a card of type 2).
  explicit ModCard(CardDesc desc, std::string items = "IOM=NONE", bool soft1 = true, bool soft2 = false, int mode = 0)
      : c(desc, qor::test::Opening{.items = std::move(items), .mode = mode}),
        iom(qor::sim::fit_modules(*c.card, soft1, soft2)) {}
  QUBSTRUCT* p() { return &c.h; }
  qor::sim::SoftModule& mod(int site = 1) { return *iom->soft[size_t(site - 1)]; }
  // Card commands of function fn since the trace was last cleared.
  std::vector<qor::sim::Event> cmds(int fn = -1) { return qor::test::commands(c.sim, fn); }
  void clear() { c.sim.clear_trace(); }

  qor::test::OpenedCard c;
  std::shared_ptr<qor::sim::IomSim> iom;
};

using qor::test::with_ioc_sig;

// The configuration item that opens a card with module class cls, revision
// rev in site (1 or 2): "IOM<site>=" and the module's name, the revision as
// trailing digits (class 0: "NONE"). An empty text for a class without a
// name of its own.
inline std::string module_item(int site, int cls, int rev) {
  struct Name {
    int cls;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {-100, "TEST"},  {-1, "E2D"},     {1, "D2E"},      {-3, "A2D"},    {3, "D2A"},      {-4, "CXD"},
      {5, "D2T"},      {-8, "DR2D"},    {9, "D2PSE"},    {21, "DXMSAS"}, {33, "DXQSFP"},  {-10, "FPDPXD"},
      {10, "DXFPDP"},  {-11, "FPQCXD"}, {11, "DXFPQC"},  {-12, "UDPXD"}, {12, "DXUDP"},   {-13, "SNTXD"},
      {13, "DXSNT"},   {-14, "SDDSXD"}, {14, "DXSDDS"},  {-15, "GXD"},   {-16, "NFXD"},   {-17, "CDR2D"},
      {17, "D2CDR"},   {-18, "LB2D"},   {-19, "FLZRXD"}, {-20, "RFXD"},  {-21, "MSASXD"}, {-22, "DSFPXD"},
      {-23, "SFPXD"},  {-24, "SFPPXD"}, {-25, "ES2D"},   {25, "D2ES"},   {-26, "TGSXD"},  {27, "D2AWG"},
      {-28, "UFLZXD"}, {29, "GPS"},     {-31, "TGVXD"},  {32, "D2RF"},   {-35, "AXD"},    {-32, "RF2D"},
  };
  const std::string item = "IOM" + std::to_string(site) + "=";
  if (cls == 0) return item + "NONE";
  if (site == 2 && cls == 30) return item + "DIODE";
  for (const auto& n : kNames)
    if (n.cls == cls) return item + n.name + std::to_string(rev);
  return {};
}

// The items that open a card with the modules (c1, r1) in site 1 and (c2,
// r2) in site 2, then the further items.
inline std::string module_items(int c1, int r1, int c2, int r2, const std::string& more = "") {
  std::string s = module_item(1, c1, r1) + "," + module_item(2, c2, r2);
  return more.empty() ? s : s + "," + more;
}

// Gives the card's SoC the load signature sig (four characters, site 1's
// letter first) and opens the handle again with the items, as a program
// opens a card whose SoC runs: the open reads the signature. The returned
// boot behaviour must outlive the card's use.
inline std::shared_ptr<qor::sim::BootSim> reopen_with_soc(qor::test::OpenedCard& c, const char* sig,
                                                          const std::string& items) {
  qor::sim::BootDesc b;
  std::memcpy(b.soc_sig, sig, sizeof b.soc_sig);
  auto boot = qor::sim::fit_boot(*c.card, b);
  qub_close(&c.h);
  const std::string config = qor::test::open_config(c.sim, {.items = items});
  EXPECT_EQ(qub_open(&c.h, config.c_str(), nullptr, 0), 1) << config;
  return boot;
}

// A series-5 card whose site 1 holds a module with its own processor.
inline CardDesc series5() { return CardDesc::of_type(6, 2); }

} // namespace iomtest
