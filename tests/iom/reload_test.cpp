// Module firmware reload: the image table, the both-sites pass, the
// configuration check, the load-dependent set-ups, the series-5 control
// words and the end pause. Loads go to a recording loader; the network
// modules' steps to recording stand-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hw/commands.h"
#include "hw/pm_hw.h"
#include "iom/belmir/belmir.h"
#include "iom/corvil/corvil.h"
#include "iom/d2awg/d2awg.h"
#include "iom/iom.h"
#include "iom/keyargs.h"
#include "iom/lb2d/lb2d.h"
#include "iom/pavik/pavik.h"
#include "iom/rovald/rovald.h"
#include "iom/selvik/selvik.h"
#include "iom_fixture.h"
#include "loader_fixture.h"
#include "net/quovin/quovin.h"
#include "net/sdds/sdds.h"
#include "net/torvik/torvik.h"
#include "platform/sim/iom/belmir/belmir.h"
#include "platform/sim/iom/cmdmod.h"
#include "platform/sim/iom/gps/gps.h"
#include "platform/sim/iom/ident.h"
#include "platform/sim/iom/modsim.h"
#include "platform/sim/iom/pavik/pavik.h"
#include "platform/sim/iom/rovald/quenta.h"
#include "platform/sim/iom/selvik/selvik.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using iomtest::Load;
using qor::sim::CardDesc;
using qor::sim::SiteIdent;
using qor::test::captured;

constexpr int F = 0x8000000, J = 0xC000000; // module FPGA image, module code

// The network modules' steps, recorded in one log while a Net lives: the
// SDDS, 10 GbE SDDS and 10 GbE VITA-49 families' reload steps stood in for.
struct Net {
  std::vector<std::string> log;
  std::map<int, int> vlan; // the VLAN answer by port (default -1)
  int amcc = 0;            // the PHY firmware load's result

  Net()
      : sdds_(qor::net::sdds_reload_steps()),
        quovin_(qor::net::quovin_reload_steps()),
        torvik_(qor::net::torvik_reload_steps()) {
    cur() = this;
    qor::net::sdds_reload_steps().vlan = [](QUBSTRUCT*, int port) {
      auto it = cur()->vlan.find(port);
      return it == cur()->vlan.end() ? -1 : it->second;
    };
    qor::net::sdds_reload_steps().setup = [](QUBSTRUCT*, int port, int dir, int rate, int bits) {
      cur()->log.push_back("setup_sdds " + std::to_string(port) + " " + std::to_string(dir) + " " +
                           std::to_string(rate) + " " + std::to_string(bits));
      return 0;
    };
    qor::net::quovin_reload_steps().clocks = [](QUBSTRUCT*, int port, int dir, int rate, int bits) {
      cur()->log.push_back("tgsdds_clks " + std::to_string(port) + " " + std::to_string(dir) + " " +
                           std::to_string(rate) + " " + std::to_string(bits));
      return 0;
    };
    qor::net::quovin_reload_steps().phy = [](QUBSTRUCT*) {
      cur()->log.push_back("amcc");
      return cur()->amcc;
    };
    qor::net::torvik_reload_steps().clocks = [](QUBSTRUCT*) {
      cur()->log.push_back("tgvita_clks");
      return 0;
    };
  }
  ~Net() {
    qor::net::sdds_reload_steps() = sdds_;
    qor::net::quovin_reload_steps() = quovin_;
    qor::net::torvik_reload_steps() = torvik_;
    cur() = nullptr;
  }
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

private:
  static Net*& cur() {
    static Net* n = nullptr;
    return n;
  }
  qor::net::SddsReloadSteps sdds_;
  qor::net::QuovinReloadSteps quovin_;
  qor::net::TorvikReloadSteps torvik_;
};

// A card opened with its modules, a recording loader and recording network
// hooks; run() reloads and keeps the output.
struct Mods {
  int c1 = 0, r1 = 0; // site 1: class and revision
  int c2 = 0, r2 = 0; // site 2
};
struct Rig {
  // mods: the modules the card is opened with (IOM1=, IOM2=), which the open
  // records on the handle; more: further items; soc: a series-5 card's SoC
  // load signature, which the open reads.
  explicit Rig(Mods mods = {}, CardDesc desc = CardDesc::of_type(4), const std::string& more = "",
               const char* soc = nullptr)
      : c(desc, qor::test::Opening{.items = items(mods, more)}) {
    if (soc) boot = iomtest::reopen_with_soc(c, soc, items(mods, more));
    const int cls[2] = {mods.c1, mods.c2}, rev[2] = {mods.r1, mods.r2};
    if (cls[0] == kUnidentified || cls[1] == kUnidentified) identify(cls);
    // A GPS module runs the image of its revision already.
    for (int i = 0; i < 2; ++i)
      if (cls[i] == 29) gps[i] = qor::sim::fit_gps(*c.card, i + 1, rev[i], true);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(c.h.mtype[i], cls[i]) << "site " << i + 1;
      EXPECT_EQ(c.h.mrev[i], rev[i]) << "site " << i + 1;
    }
  }
  // A module that no name gives but identification finds (UNKNOWN) on a
  // series-5 card: its site's FPGA answers a marker of a model no module
  // has, an empty site's chain reads all ones.
  static constexpr int kUnidentified = -101;
  void identify(const int cls[2]) {
    ASSERT_TRUE(c.h.isY5) << "identification finds an unknown module on series-5 cards";
    for (int i = 0; i < 2; ++i) {
      SiteIdent s;
      if (cls[i] == kUnidentified) {
        s.intel = true;
        s.irlen = 10;
        s.idcode = 0x021080DD;
        s.usercode = 0x47560007;
      } else {
        ASSERT_EQ(cls[i], 0) << "the other site is empty";
        s.chain = SiteIdent::Chain::AllOnes;
      }
      qor::sim::fit_site_ident(*c.card, i, s);
    }
    getIOMsig(&c.h, 0);
  }
  static std::string items(const Mods& m, const std::string& more) {
    auto item = [](int site, int cls, int rev) {
      if (cls == kUnidentified) return iomtest::module_item(site, 0, 0);
      const std::string s = iomtest::module_item(site, cls, rev);
      EXPECT_FALSE(s.empty()) << "no module name gives class " << cls;
      return s;
    };
    std::string s = item(1, m.c1, m.r1) + "," + item(2, m.c2, m.r2);
    return more.empty() ? s : s + "," + more;
  }
  QUBSTRUCT* p() { return &c.h; }
  int run() {
    c.sim.clear_trace();
    t0 = c.sim.virtual_clock().now_us();
    int r = 0;
    out = captured([&] { r = reloadModuleCode(p()); });
    return r;
  }
  uint64_t elapsed_us() { return c.sim.virtual_clock().now_us() - t0; }
  // Whether site 1's bit stream carried the value.
  bool streamed(uint32_t value) {
    for (const auto& [v, bits] : c.card->modules_ptr()->modregs[0].stream_values)
      if (v == value) return true;
    return false;
  }
  size_t said(const std::string& text) const {
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }
  // Driver register writes (function 2) to the state-checksum registers.
  std::vector<int> sum_clears() {
    std::vector<int> v;
    for (const auto& e : c.sim.requests())
      if (e.function == 2 && (e.offset == 496 || e.offset == 500)) v.push_back(e.offset);
    return v;
  }

  qor::test::OpenedCard c;
  std::shared_ptr<qor::sim::BootSim> boot;
  std::shared_ptr<qor::sim::GpsModel> gps[2];
  iomtest::RecordingLoader loader;
  Net net;
  std::string out;
  uint64_t t0 = 0;
};

// Site 1 configured, site 2 empty, on a series-4 card (detection is the
// configuration there): the images each configured module loads.
TEST(ModuleReload, ImageTable) {
  struct Case {
    int code, rev;
    std::vector<Load> loads;
  };
  const Case cases[] = {
      {-3, 9, {{"qorvelmor", F | 1}}},
      {-3, 10, {{"qordovrel", F | 1}}},
      {-3, 13, {{"qorostrel", F | 1}}},
      {-3, 11, {{"qorlumbra", F | 2}}},
      {-3, 16, {{"qorrovald_hh", F | 2}}},
      {-3, 20, {{"qorselvikx_hh6", F | 1}, {"qoriom", J | 1}}},
      {-3, 12, {}},
      {3, 7, {{"qord2a", F | 1}}},
      {3, 8, {}},
      {3, 9, {{"qorulvek", F | 1}}},
      {-17, 0, {{"qorcdr2d", F | 1}}},
      {17, 0, {{"qord2cdr", F | 1}}},
      {-4, 0, {{"qorcxd", F | 1}}},
      {-15, 0, {{"qorgxd", F | 1}}},
      {10, 0, {{"qorfpdpo", F | 1}}},
      {-10, 0, {{"qorfpdpi", F | 1}}},
      {12, 0, {{"qorsdds", F | 1}}},
      {-12, 0, {{"qorsdds", F | 1}}},
      {-21, 0, {}},
      {-20, 1, {{"qorfaldir", F | 1}}},
      {-20, 2, {{"qorgorvik", F | 1}}},
      {-20, 3, {{"qoriskor", F | 1}}},
      {32, 0, {{"qord2rf_h", F | 1}, {"qoriom", J | 1}}},
      {-13, 1, {{"qorsonet", F | 1}}},
      {-13, 2, {{"qorlorvik", F | 3}}},
      {-13, 4, {{"qormavrin", F | 3}}},
      {-13, 5, {{"qornorvelp4", F | 3}}},
      {-13, 6, {{"qorostvik", F | 2}}},
      {13, 7, {{"qorpelran", F | 2}}},
      {-28, 1, {{"qorcelvar", F | 1}}},
      {11, 0, {{"qorfpqco", F | 1}}},
      {-11, 0, {{"qorfpqci", F | 1}}},
      {9, 0, {{"qord2pse", F | 2}}},
      {-16, 0, {}}, // series-5 cards only
      {-19, 1, {}}, // series-5 cards only
      {-25, 1, {{"qoryostel", F | 1}}},
      {25, 1, {{"qorambrel", F | 1}}},
      {27, 1, {{"qorvadrin", F | 1}}},
      {27, 2, {{"qoryarvo", F | 1}}},
      {27, 3, {{"qorbelmirx_h", F | 1}, {"qoriom", J | 1}}},
      {29, 1, {{"qorgps_d", F | 1}, {"qorgps", J | 1}}}, // the image, then the set-up's code
      {-26, 3, {{"qorsulvan", F | 2}}},
      {-26, 2, {{"qorrastok", F | 2}}},
      {-26, 1, {{"qortgsdds", F | 2}}},
      {-31, 1, {{"qortgvita", F | 2}}},
      {-18, 2, {{"qordastra", F | 1}}},
      {-18, 3, {{"qorcorvilx_h", F | 1}, {"qoriom", J | 1}}},
      {-14, 4, {{"qorfenvik4", F | 1}}},
      {-100, 0, {}},
  };
  for (const auto& k : cases) {
    Rig r(Mods{k.code, k.rev, 0, 0});
    EXPECT_EQ(r.run(), 0) << k.code << " r" << k.rev << "\n" << r.out;
    EXPECT_EQ(r.loader.loads, k.loads) << k.code << " r" << k.rev;
  }
}

// A module that identification finds but does not know (UNKNOWN, on a
// series-5 card, where the reload identifies): nothing to load.
TEST(ModuleReload, UnidentifiedModuleLoadsNothing) {
  Rig r(Mods{-101, 0, 0, 0}, CardDesc::of_type(5));
  EXPECT_EQ(r.run(), 0) << r.out;
  EXPECT_EQ(r.loader.loads, std::vector<Load>{});
}

// The pavik converter's image follows its site's SoC load letter, which the
// open reads from the card's SoC.
TEST(ModuleReload, PavikImageBySocLetter) {
  struct Case {
    const char* soc;
    const char* image;
  };
  for (const Case k : {Case{"HHHH", "qorpavik_h"}, Case{"DHHH", "qorpavik_d"}}) {
    Rig r(Mods{-3, 14, 0, 0}, CardDesc::of_type(5), "", k.soc);
    SiteIdent s;
    s.idcode = 0x04008093; // the pavik converter answers with its idcode
    qor::sim::fit_site_ident(*r.c.card, 0, s);
    EXPECT_EQ(r.run(), 0) << r.out;
    EXPECT_EQ(r.loader.loads, (std::vector<Load>{{k.image, F | 1}, {"qoriom", J | 1}})) << k.soc;
  }
}

// Images that depend on the series-5 card, with identification agreeing
// with the configuration (the newer modules' answers in site 1).
TEST(ModuleReload, SeriesFiveImages) {
  struct Case {
    int code, rev;
    uint32_t idcode, user;
    std::vector<Load> loads;
  };
  const Case cases[] = {
      {-13, 5, 0x020030DD, 0x47560001, {{"qornorvelp5", F | 3}}}, // SONET revision 5 in both sites
      {-19, 1, 0x020E20DD, 0x47560001, {{"qorborvin", F | 2}}},   // FLZR revision 1 in both sites
      // The newest converter: revision 19 as found (reported as 20) loads the
      // other image; revision 20 as found the usual one.
      {-3, 20, 0x02EE20DD, 0x47560000, {{"qorselvikxo_hh", F | 1}, {"qoriom", J | 1}}},
      {-3, 20, 0x02EE20DD, 0x47560001, {{"qorselvikx_hh6", F | 1}, {"qoriom", J | 1}}},
  };
  for (const auto& k : cases) {
    Rig r(Mods{k.code, k.rev, 0, 0}, CardDesc::of_type(5));
    SiteIdent s;
    s.intel = true;
    s.irlen = 10;
    s.idcode = k.idcode;
    s.usercode = k.user;
    qor::sim::fit_site_ident(*r.c.card, 0, s);
    EXPECT_EQ(r.run(), 0) << k.code << "\n" << r.out;
    EXPECT_EQ(r.loader.loads, k.loads) << k.code;
  }
}

// One pass for both sites where they hold the same module, unless QDRX
// names one site only.
TEST(ModuleReload, BothSitesByQdrx) {
  struct Case {
    int qdrx;
    std::vector<Load> loads;
  };
  const Case cases[] = {
      {0, {{"qorvelmor", F | 3}}},
      {3, {{"qorvelmor", F | 3}}},
      {1, {{"qorvelmor", F | 1}, {"qorvelmor", F | 2}}},
      {2, {{"qorvelmor", F | 1}, {"qorvelmor", F | 2}}},
  };
  for (const auto& k : cases) {
    Rig r(Mods{-3, 9, -3, 9}, CardDesc::of_type(4), "QDRX=" + std::to_string(k.qdrx));
    ASSERT_EQ(r.p()->qdrx, k.qdrx);
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.loader.loads, k.loads) << k.qdrx;
    EXPECT_EQ(r.sum_clears(), (std::vector<int>{496, 500})) << k.qdrx;
  }
}

TEST(ModuleReload, BothSitesTestConditions) {
  struct Case {
    const char* what;
    int c1, r1, c2, r2;
    const char* soc; // a series-5 card's SoC load signature (none: a series-4 card)
    size_t loads;
  };
  const Case cases[] = {
      {"same module", -3, 9, -3, 9, nullptr, 1},
      {"same SoC letters", -3, 9, -3, 9, "HHHH", 1},
      {"other SoC letters", -3, 9, -3, 9, "HDHH", 2},
      {"revision-checked class, other revisions", -3, 9, -3, 10, nullptr, 2},
      {"RFXD always site by site", -20, 1, -20, 1, nullptr, 2},
      {"GPS always site by site (each with its set-up's code)", 29, 1, 29, 1, nullptr, 4},
      {"SoC letter R site by site", -3, 9, -3, 9, "RRHH", 2},
      {"detected classes differ (a card that does not detect finds the configuration)", -13, 1, 13, 1, nullptr, 2},
      {"detected revisions differ", -18, 2, -18, 1, nullptr, 2},
      {"bidirectional class, one direction", 13, 1, 13, 1, nullptr, 1},
  };
  for (const auto& k : cases) {
    Rig r(Mods{k.c1, k.r1, k.c2, k.r2}, CardDesc::of_type(k.soc ? 5 : 4), "", k.soc);
    if (k.soc) {
      // The series-5 rows hold A2D revision 9 in both sites, found as such.
      SiteIdent s;
      s.intel = true;
      s.irlen = 10;
      s.idcode = 0x020910DD;
      s.usercode = 0x47560000;
      for (int site = 0; site < 2; ++site) qor::sim::fit_site_ident(*r.c.card, site, s);
    }
    r.run();
    EXPECT_EQ(r.loader.loads.size(), k.loads) << k.what;
  }
}

TEST(ModuleReload, BothSitesNone) {
  Rig r(Mods{0, 0, 0, 0});
  EXPECT_EQ(r.run(), 0);
  EXPECT_TRUE(r.loader.loads.empty());
  EXPECT_EQ(r.sum_clears(), (std::vector<int>{496, 500}));
  EXPECT_EQ(r.out, "");
}

// Series-5 cards compare the configuration with what identification finds.
TEST(ModuleReload, ConfigurationCheck) {
  struct Case {
    const char* what;
    int c1, r1, c2, r2;
    SiteIdent site1, site2;
    int result;
    std::string message;
    std::vector<Load> loads;
  };
  SiteIdent sonet7;
  sonet7.intel = true;
  sonet7.irlen = 10;
  sonet7.idcode = 0x029270DD;
  sonet7.usercode = 0x47560001;
  SiteIdent pavik;
  pavik.idcode = 0x04008093;
  SiteIdent corvil;
  corvil.idcode = 0x0401D093;
  corvil.usercode = 0x5A71D;
  corvil.design = 167u << 24;
  SiteIdent none;
  none.chain = SiteIdent::Chain::AllOnes;
  const Case cases[] = {
      {"SONET 6 configured, 7 found",
       -13,
       6,
       -13,
       6,
       sonet7,
       none,
       -1,
       "Configuration mismatch on module=1 config=SNTXDr6 detect=SNTXDr7\n",
       {}},
      {"bidirectional: output configured, input found", 13, 7, 13, 7, sonet7, none, 0, "", {{"qorpelran", F | 2}}},
      {"bidirectional: both directions configured, one pass",
       -13,
       7,
       13,
       7,
       sonet7,
       none,
       0,
       "",
       {{"qorpelran", F | 2}}},
      {"A2D 13 configured, 14 found",
       -3,
       13,
       0,
       0,
       pavik,
       none,
       -1,
       "Configuration mismatch on module=1 config=A2Dr13 detect=A2Dr14\n",
       {}},
      {"LB2D revisions are not checked", -18, 2, 0, 0, corvil, none, 0, "", {{"qordastra", F | 1}}},
      {"exempt class", -22, 0, 0, 0, none, none, 0, "", {}},
  };
  for (const auto& k : cases) {
    Rig r(Mods{k.c1, k.r1, k.c2, k.r2}, CardDesc::of_type(5));
    qor::sim::fit_site_ident(*r.c.card, 0, k.site1);
    qor::sim::fit_site_ident(*r.c.card, 1, k.site2);
    EXPECT_EQ(r.run(), k.result) << k.what;
    EXPECT_EQ(r.said("Configuration mismatch"), k.message.empty() ? 0u : 1u) << k.what << "\n" << r.out;
    if (!k.message.empty()) {
      EXPECT_NE(r.out.find(k.message), std::string::npos) << k.what << "\n" << r.out;
    }
    EXPECT_EQ(r.loader.loads, k.loads) << k.what;
    // The configuration is given back to the handle.
    EXPECT_EQ(r.p()->mtype[0], k.c1) << k.what;
    EXPECT_EQ(r.p()->mrev[0], k.r1) << k.what;
  }
}

// A load below 0 counts like a mismatch, once per pass.
TEST(ModuleReload, FailedLoadsCount) {
  struct Case {
    const char* what;
    int c1, r1, c2, r2;
    std::map<std::string, int> results;
    int result;
  };
  const Case cases[] = {
      {"image fails", -3, 9, 0, 0, {{"qorvelmor", -1}}, -1},
      {"image and code fail: once", -3, 14, 0, 0, {{"qorpavik_d", -1}, {"qoriom", -1}}, -1},
      {"code fails", -3, 14, 0, 0, {{"qoriom", -1}}, -1},
      {"both sites, two passes", -3, 9, -3, 10, {{"qorvelmor", -1}, {"qordovrel", -1}}, -2},
      {"already loaded is no failure", -3, 9, 0, 0, {{"qorvelmor", 0}}, 0},
  };
  for (const auto& k : cases) {
    Rig r(Mods{k.c1, k.r1, k.c2, k.r2});
    r.loader.results = k.results;
    EXPECT_EQ(r.run(), k.result) << k.what;
  }
}

// Set-ups that run only on some load results.
TEST(ModuleReload, LoadDependentSetups) {
  struct Case {
    const char* what;
    int code, rev;
    int result;   // of every load
    uint32_t crc; // site 1's loaded-image CRC at entry
    const char* setup;
    bool runs;
  };
  const Case cases[] = {
      {"selvik after a load", -3, 20, 1, 0, "selvik_setup", true},
      {"selvik image already loaded", -3, 20, 0, 0, "selvik_setup", false},
      {"selvik after a failed load", -3, 20, -1, 0, "selvik_setup", true},
      {"L-band after a load", -18, 2, 1, 0, "lb2d_setup", true},
      {"L-band already loaded", -18, 2, 0, 0, "lb2d_setup", false},
      {"L-band failed load", -18, 2, -1, 0, "lb2d_setup", false},
      {"corvil always", -18, 3, 0, 0, "corvil_setup", true},
      {"pavik always", -3, 14, 0, 0, "pavik_setup", true},
      {"GPS loaded", 29, 1, 1, 0x1234, "qub_setup_gps", true},
      {"GPS already loaded", 29, 1, 0, 0x1234, "qub_setup_gps", false},
      {"GPS already loaded, no CRC at entry", 29, 1, 0, 0, "qub_setup_gps", true},
  };
  for (const auto& k : cases) {
    Rig r(Mods{k.code, k.rev, 0, 0});
    r.p()->loadcrc[1] = k.crc;
    r.loader.result = k.result;
    // The pavik set-up programs the module's control byte.
    std::shared_ptr<qor::sim::PavikModel> pavik;
    if (std::string(k.setup) == "pavik_setup") {
      qor::sim::fit_modules(*r.c.card, true, false);
      pavik = qor::sim::fit_pavik(*r.c.card, 1);
    }
    // The corvil set-up sends the module's control word (part 27).
    std::shared_ptr<qor::sim::IomSim> mods;
    if (std::string(k.setup) == "corvil_setup") mods = qor::sim::fit_modules(*r.c.card, true, false);
    // The selvik set-up writes the reference control (part 6).
    std::shared_ptr<qor::sim::SelvikModel> selvik;
    if (std::string(k.setup) == "selvik_setup") {
      qor::sim::fit_modules(*r.c.card, true, false);
      selvik = qor::sim::fit_selvik(*r.c.card);
    }
    r.run();
    // The L-band set-up sends its module reset first and its options last,
    // on the module's bit stream; the GPS set-up writes the module's
    // system register.
    const bool ran = pavik                                     ? !pavik->controls.empty()
                     : mods                                    ? !mods->site(0)->part(27).log.empty()
                     : selvik                                  ? !selvik->part(6).empty()
                     : std::string(k.setup) == "lb2d_setup"    ? r.streamed(0x10000001u) && r.streamed(0x40007421u)
                     : std::string(k.setup) == "qub_setup_gps" && !r.gps[0]->sysregs.empty();
    EXPECT_EQ(ran, k.runs) << k.what << "\n" << r.out;
    // The boot's corvil set-up: 10 MHz, 240 bits (state bytes 8 and 60).
    if (mods) {
      const int32_t* st = iom_get_state(r.p(), 1);
      ASSERT_NE(st, nullptr);
      EXPECT_DOUBLE_EQ(qor::iom::state_field<double>(st, 8), 10.0);
      EXPECT_EQ(qor::iom::state_field<uint8_t>(st, 60), 240);
    }
  }
}

// The yarvo module's default set-up runs only where the IOC does not serve
// the port (IOC query 0x200 answers 0; a 'T' first letter, a two-sided IOC,
// answers 1). The reload reads the IOC signature from the card's memory.
TEST(ModuleReload, YarvoSetupByIocQuery) {
  struct Case {
    const char* sig;
    bool runs;
  };
  for (const Case k : {Case{"IINN", true}, Case{"T1IN", false}}) {
    Rig r(Mods{27, 2, 0, 0}, iomtest::with_ioc_sig(CardDesc::of_type(4), k.sig));
    r.run();
    // The set-up's trim word (0 tenths of ppm) on the module's bit stream.
    std::vector<uint32_t> v;
    for (const auto& [value, bits] : r.c.card->modules_ptr()->modregs[0].stream_values) v.push_back(value);
    EXPECT_EQ(std::find(v.begin(), v.end(), 0x30A8F0u) != v.end(), k.runs) << k.sig;
    EXPECT_EQ(r.loader.loads, (std::vector<Load>{{"qoryarvo", F | 1}})) << k.sig;
    EXPECT_EQ(std::string(r.p()->ioccode, 4), k.sig);
  }
}

TEST(ModuleReload, QuentaOnSeriesFiveImages) {
  struct Case {
    int qdrx;
    const char* image;
  };
  for (const Case k : {Case{0, "qorselvikx_hh6"}, Case{1, "qorselvikx_hh"}}) {
    Rig r(Mods{-3, 20, 0, 0}, CardDesc::of_type(4), "QDRX=" + std::to_string(k.qdrx));
    ASSERT_EQ(r.p()->qdrx, k.qdrx);
    r.run();
    EXPECT_EQ(r.loader.loads, (std::vector<Load>{{k.image, F | 1}, {"qoriom", J | 1}})) << k.qdrx;
  }
}

// belmir: the QDRX image and its set-up pulse, the AWGTONE tone left on.
TEST(ModuleReload, BelmirQdrxAndTone) {
  struct Case {
    int qdrx;
    const char* items;
    const char* image;
    size_t setups;
  };
  const Case cases[] = {
      {0, "", "qorbelmirx_h", 0},          {1, "", "qorbelmirx_hx", 1},        {2, "", "qorbelmirx_h", 0},
      {0, "AWGTONE=1", "qorbelmirx_h", 1}, {1, "AWGTONE", "qorbelmirx_hx", 2}, {0, "AWGTONE=0", "qorbelmirx_h", 0},
  };
  for (const auto& k : cases) {
    Rig r(Mods{27, 3, 0, 0}, CardDesc::of_type(4),
          std::string(k.items) + (*k.items ? "," : "") + "QDRX=" + std::to_string(k.qdrx));
    ASSERT_EQ(r.p()->qdrx, k.qdrx);
    qor::sim::fit_modules(*r.c.card, true, false);
    auto belmir = qor::sim::fit_belmir(*r.c.card, 1);
    r.run();
    EXPECT_EQ(r.loader.loads, (std::vector<Load>{{k.image, F | 1}, {"qoriom", J | 1}})) << k.items << k.qdrx;
    // Each set-up loads the DAC clock synthesizer once.
    EXPECT_EQ(size_t(belmir->lmx_loads), k.setups) << k.items << " " << k.qdrx;
  }
}

// SDDS: the image by revision and VLAN use, one image for both sites, the
// module set-up per site and the pause.
TEST(ModuleReload, SddsImages) {
  struct Case {
    const char* what;
    int c2;
    std::map<int, int> vlan;
    std::vector<Load> loads;
  };
  const Case cases[] = {
      {"both sites, no VLAN", -14, {}, {{"qorfenvik4", F | 3}}},
      {"both sites, VLAN on site 2 only", -14, {{2, 7}}, {{"qorfenvik4", F | 3}, {"qorfenvik4v", F | 2}}},
      {"both sites, VLAN on both", -14, {{1, 7}, {2, 7}}, {{"qorfenvik4v", F | 3}}},
      {"site 1 only, VLAN", 0, {{1, 9}}, {{"qorfenvik4v", F | 1}}},
  };
  for (const auto& k : cases) {
    Rig r(Mods{-14, 4, k.c2, k.c2 ? 4 : 0});
    r.net.vlan = k.vlan;
    EXPECT_EQ(r.run(), 0) << k.what;
    EXPECT_EQ(r.loader.loads, k.loads) << k.what;
    std::vector<std::string> setups = {"setup_sdds 1 0 1000000 16"};
    if (k.c2) setups.push_back("setup_sdds 2 0 1000000 16");
    EXPECT_EQ(r.net.log, setups) << k.what;
  }
}

TEST(ModuleReload, SddsRevisionFiveBuiltAsSix) {
  struct Case {
    uint32_t idcode;
    const char* image;
  };
  for (const Case k : {Case{0x028120DD, "qorfenvik6"}, Case{0x128120DD, "qorfenvik5"}}) {
    Rig r(Mods{-14, 5, 0, 0});
    SiteIdent s;
    s.intel = true;
    s.irlen = 10;
    s.idcode = k.idcode;
    qor::sim::fit_site_ident(*r.c.card, 0, s);
    r.run();
    EXPECT_EQ(r.loader.loads, (std::vector<Load>{{k.image, F | 1}})) << std::hex << k.idcode;
  }
}

TEST(ModuleReload, PauseAfterSddsLoad) {
  struct Case {
    const char* items;
    int result;
    bool message;
    uint64_t at_least_us, below_us;
  };
  const Case cases[] = {
      {"", 1, true, 5000000, 6000000},         {"", 0, false, 0, 1000000},
      {"IOMWAIT=0", 1, false, 0, 1000000},     {"IOMWAIT=3", 0, false, 3000000, 4000000},
      {"IOMWAIT", 1, false, 1000000, 2000000},
  };
  for (const auto& k : cases) {
    Rig r(Mods{-14, 4, 0, 0}, CardDesc::of_type(4), k.items);
    r.loader.result = k.result;
    r.run();
    EXPECT_EQ(r.said("Pause 5 sec for I/O module link discovery ... see IOMWAIT flag.\n"), k.message ? 1u : 0u)
        << k.items << " " << k.result;
    EXPECT_GE(r.elapsed_us(), k.at_least_us) << k.items << " " << k.result;
    EXPECT_LT(r.elapsed_us(), k.below_us) << k.items << " " << k.result;
  }
}

// 10 GbE SDDS: the PHY register is marked loaded only after a good PHY load.
TEST(ModuleReload, TenGigPhyLoad) {
  struct Case {
    const char* what;
    int load, amcc;
    uint32_t phy_ready;
    std::vector<std::string> log;
    bool failed_message;
    bool marked;
  };
  const Case cases[] = {
      {"fresh image, PHY loads", 1, 0, 0, {"tgsdds_clks 1 -1 1000000 0", "amcc"}, false, true},
      {"fresh image, PHY load fails", 1, -1, 0, {"tgsdds_clks 1 -1 1000000 0", "amcc"}, true, false},
      {"PHY already loaded", 1, 0, 0xFFFFFFFF, {"tgsdds_clks 1 -1 1000000 0"}, false, false},
      {"image already loaded", 0, 0, 0, {}, false, false},
  };
  SiteIdent tgs;
  tgs.intel = true;
  tgs.irlen = 10;
  tgs.idcode = 0x020E20DD;
  tgs.usercode = 0x47560002; // 10 GbE SDDS revision 1, both sites
  for (const auto& k : cases) {
    Rig r(Mods{-26, 1, -26, 1}, CardDesc::of_type(5));
    qor::sim::fit_site_ident(*r.c.card, 0, tgs);
    auto mods = r.c.card->modules_ptr();
    mods->modregs[1].regs[0x20000] = k.phy_ready;
    r.loader.result = k.load;
    r.net.amcc = k.amcc;
    EXPECT_EQ(r.run(), 0) << k.what << "\n" << r.out;
    EXPECT_EQ(r.loader.loads, (std::vector<Load>{{"qortgsdds", F | 2}})) << k.what;
    EXPECT_EQ(r.net.log, k.log) << k.what;
    EXPECT_EQ(r.said("AMCC Load Failed"), k.failed_message ? 1u : 0u) << k.what;
    EXPECT_EQ(mods->modregs[1].regs[0x20000], k.marked ? 0xFFFFFFFFu : k.phy_ready) << k.what;
  }
}

TEST(ModuleReload, TenGigVitaClearsItsRegisters) {
  SiteIdent tgv;
  tgv.intel = true;
  tgv.irlen = 10;
  tgv.idcode = 0x024010DD;
  tgv.usercode = 0x47560003; // 10 GbE VITA-49 revision 1, both sites
  for (int load : {1, 0}) {
    Rig r(Mods{-31, 1, -31, 1}, CardDesc::of_type(5));
    qor::sim::fit_site_ident(*r.c.card, 0, tgv);
    auto mods = r.c.card->modules_ptr();
    for (uint32_t reg = 0x10040; reg <= 0x1007F; ++reg) mods->modregs[0].regs[reg] = 0x55;
    r.loader.result = load;
    EXPECT_EQ(r.run(), 0) << r.out;
    const std::vector<std::string> log = load ? std::vector<std::string>{"tgvita_clks"} : std::vector<std::string>{};
    EXPECT_EQ(r.net.log, log);
    int cleared = 0;
    for (uint32_t reg = 0x10040; reg <= 0x1007F; ++reg) cleared += mods->modregs[0].regs[reg] == 0;
    EXPECT_EQ(cleared, load ? 64 : 0);
  }
}

// The D2RF reset pulse through a command-module session; the module's
// disable follows in a session of its own, so a lock held under another
// key is reported by both.
TEST(ModuleReload, D2rfResetPulse) {
  for (bool held : {false, true}) {
    Rig r(Mods{32, 0, 0, 0});
    auto mod = qor::sim::fit_cmdmod(*r.c.card, 1);
    if (held) mod->faults.held_key = 0x33;
    r.run();
    std::vector<uint32_t> part0;
    for (const auto& c : mod->log)
      if (c.address == 0 && c.op == 2 && c.arg == 0 && !c.refused) part0.push_back(c.data);
    const std::vector<uint32_t> pulse = held ? std::vector<uint32_t>{} : std::vector<uint32_t>{5, 0};
    EXPECT_EQ(part0, pulse) << held;
    EXPECT_EQ(r.said("ERROR: ENABLE: Command Module Lock Failed!!\n"), held ? 2u : 0u) << held;
    EXPECT_EQ(mod->lock_key(), held ? 0x33u : 0u);
    EXPECT_EQ(r.p()->lcount, 0);
  }
}

// The wideband ADC module's reset after its image: the hard reset pulse and
// the pin word for the A2DPORTS setting, in a session of its own (the
// module's disable follows with its own pulse); a session held under
// another key leaves the module untouched.
TEST(ModuleReload, QuentaResetPulse) {
  struct Case {
    const char* items;
    uint8_t held;
    std::vector<uint32_t> pulse;
    uint32_t pins;
  };
  const Case cases[] = {
      {"", 0, {5, 0}, 0},
      {"A2DPORTS=3", 0, {5, 0}, 0x0004},
      {"A2DPORTS=4", 0, {5, 0}, 0x4000},
      {"", 0x33, {}, 0x1234},
  };
  for (const auto& k : cases) {
    CardDesc d = CardDesc::of_type(4);
    d.modules[0].model = qor::sim::ModuleModel::Quenta;
    Rig r(Mods{.c1 = -3, .r1 = 17}, d, k.items); // IOM1=A2D17, site 2 empty
    auto q = r.c.card->modules_ptr()->quenta;
    q->mod->faults.held_key = k.held;
    q->mod->set_value(uint8_t(qor::sim::Quenta::address(qor::sim::Quenta::kPins)), 0x1234);
    r.run();
    std::vector<uint32_t> part0;
    for (const auto& c : q->mod->log)
      if (c.address == 0 && c.op == 0 && !c.refused) part0.push_back(c.data);
    if (k.held) {
      EXPECT_TRUE(part0.empty()) << k.items;
    }
    ASSERT_GE(part0.size(), k.pulse.size()) << k.items;
    EXPECT_EQ(std::vector<uint32_t>(part0.begin(), part0.begin() + ptrdiff_t(k.pulse.size())), k.pulse) << k.items;
    EXPECT_EQ(q->pins(), k.pins) << k.items;
    EXPECT_EQ(r.said("ERROR: Command Module is Already Locked!!") > 0, k.held != 0) << k.items << r.out;
    EXPECT_EQ(q->mod->lock_key(), k.held);
  }
}

// Series-5 card type 6: the module control word and RIOS to the controller.
TEST(ModuleReload, ControlWordsOfCardType6) {
  struct Case {
    const char* what;
    int revision;
    const char* items;
    uint32_t status; // what identification finds
    int c1, c2;
    uint32_t word, rios;
  };
  const Case cases[] = {
      {"diode in site 2", 2, "", 0xA7FFA7FF, -21, 30, 0x77EE4411, 0x3311},
      {"MSAS in site 1", 2, "", 0x0000A7FF, -21, 0, 0xFDED0000u ^ 0x0900020Fu, 0x3311},
      {"DSFP and SFPP, revision 15", 15, "", 0, -22, -24, 0x66FF0000u ^ 0x03030503u ^ 0xF0F060F0u, 0x3311},
      {"SFP in both sites", 2, "", 0, -23, -23, 0xFDED0000u ^ 0x01010401u ^ 0x10104010u, 0x3311},
      {"TRXPOL and RIOS", 2, "TRXPOL=3,RIOS=0x1234", 0, 0, 0, 0xFDEE0000, 0x1234},
  };
  for (const auto& k : cases) {
    Rig r(Mods{k.c1, 0, k.c2, 0}, CardDesc::of_type(6, k.revision), k.items);
    auto st = qor::sim::fit_status_word6(*r.c.card, k.status);
    r.run();
    ASSERT_GE(st->writes.size(), 2u) << k.what;
    using W = std::pair<uint32_t, uint32_t>;
    const std::vector<W> last(st->writes.end() - 2, st->writes.end());
    EXPECT_EQ(last, (std::vector<W>{{0x200000, k.word}, {0x200004, k.rios}})) << k.what << "\n" << r.out;
  }
}

// Series-5 cards: the module link test of each site whose SoC letter is 'H'
// and that holds a module (the link register of site 1 is written).
TEST(ModuleReload, LinkTestsOfHSites) {
  struct Case {
    const char* soc;
    int code;
    bool tested;
  };
  const Case cases[] = {{"HHHH", -3, true}, {"DDHH", -3, false}, {"HHHH", 0, false}};
  for (const auto& k : cases) {
    Rig r(Mods{k.code, k.code ? 9 : 0, 0, 0}, CardDesc::of_type(5), "", k.soc);
    SiteIdent s;
    s.intel = true;
    s.irlen = 10;
    s.idcode = 0x020910DD;
    s.usercode = 0x47560000; // A2D revision 9
    qor::sim::fit_site_ident(*r.c.card, 0, s);
    r.run();
    size_t link = 0;
    for (const auto& e : qor::test::commands(r.c.sim, qor::hw::kCmdIocWrite))
      if (int32_t(e.cmd[1]) == qor::hw::kIocOimReg3) ++link;
    EXPECT_EQ(link > 0, k.tested) << k.soc << " " << k.code;
  }
}

} // namespace
