// Module identification: the JTAG table of the older cards, the design ids
// of the older module FPGAs, the newer modules' detection behind it, the
// module probe of card type 9, the status word of card type 6 and the SoC
// letters of card type 8.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/usbjtag.h"
#include "iom/iom.h"
#include "iom_fixture.h"
#include "loader_fixture.h"
#include "os/clock.h"
#include "platform/sim/iom/gps/gps.h"
#include "platform/sim/iom/ident.h"
#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/jtag/jtagsim.h"
#include "platform/sim/jtag/usbctl.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using qor::sim::CardDesc;
using qor::sim::SiteIdent;
using qor::test::captured;
using qor::test::Stream;
using Chain = SiteIdent::Chain;

// A card opened with items and identification answers fitted per site.
struct IdCard {
  explicit IdCard(CardDesc desc, std::string items = "IOM=NONE")
      : c(desc, qor::test::Opening{.items = std::move(items)}) {}
  QUBSTRUCT* p() { return &c.h; }
  std::shared_ptr<qor::sim::SiteDesign> fit(int site, const SiteIdent& s) {
    return qor::sim::fit_site_ident(*c.card, site - 1, s);
  }
  int code(int site) const { return c.h.mtype[site - 1]; }
  int rev(int site) const { return c.h.mrev[site - 1]; }
  qor::test::OpenedCard c;
};

SiteIdent device(uint32_t idcode, uint32_t user = 0, std::vector<uint32_t> sample = {}) {
  SiteIdent s;
  s.idcode = idcode;
  s.usercode = user;
  s.sample = std::move(sample);
  return s;
}

SiteIdent chain(Chain k) {
  SiteIdent s;
  s.chain = k;
  return s;
}

// A newer-generation module (Intel-family codes) as the detection behind the
// JTAG table reads it.
SiteIdent newer(uint32_t idcode, uint32_t user) {
  SiteIdent s = device(idcode, user);
  s.intel = true;
  s.irlen = 10;
  return s;
}

// The design-id site: the older FPGA family's code with the tag user code
// and the design word whose top byte is the id.
SiteIdent sp6(int design) {
  SiteIdent s = device(0x0401D093, 0x5A71D);
  s.design = uint32_t(design) << 24 | 0x00123456u;
  return s;
}

// Site 1 of a series-4 card by what its chain answers; site 2 stays empty.
TEST(ModuleIdent, JtagTableSite1) {
  struct Case {
    const char* what;
    SiteIdent s;
    int code, rev;
  };
  const Case cases[] = {
      {"RFXD keeps its revision", device(0x01C22093), -20, 7},
      {"pavik", device(0x04008093), -3, 14},
      {"version nibble ignored", device(0x74008093), -3, 14},
      {"quenta", device(0x04011093), -3, 18},
      {"belmir 139", sp6(139), 27, 3},
      {"belmir 155", sp6(155), 27, 3},
      {"belmir 171", sp6(171), 27, 3},
      {"corvil 167", sp6(167), -18, 3},
      {"corvil 173", sp6(173), -18, 3},
      {"D2RF 174", sp6(174), 32, 0},
      {"quenta 175", sp6(175), -3, 18},
      {"unknown design", sp6(99), -101, 7},
      {"preset came back", chain(Chain::Echo), -100, 7},
      {"all ones", chain(Chain::AllOnes), -101, 7},
      {"unknown code", device(0x01234093), -101, 7},
  };
  for (const auto& k : cases) {
    IdCard m(CardDesc::of_type(4), "IOM1=RFXD7,IOM2=NONE"); // a revision the scan leaves or replaces
    m.fit(1, k.s);
    ASSERT_EQ(m.rev(1), 7);
    EXPECT_EQ(getIOMsig(m.p(), 0), 0) << k.what;
    EXPECT_EQ(m.code(1), k.code) << k.what;
    EXPECT_EQ(m.rev(1), k.rev) << k.what;
    EXPECT_EQ(m.code(2), -101) << k.what << ": an empty chain reads all ones";
  }
}

TEST(ModuleIdent, QuentaInSite2MarksSite1) {
  for (const SiteIdent& s : {device(0x04011093), sp6(175)}) {
    IdCard m(CardDesc::of_type(4));
    m.fit(1, device(0x01C22093));
    m.fit(2, s);
    getIOMsig(m.p(), 0);
    EXPECT_EQ(m.code(1), -3);
    EXPECT_EQ(m.rev(1), 18);
    EXPECT_EQ(m.code(2), -3);
    EXPECT_EQ(m.rev(2), 18);
  }
}

TEST(ModuleIdent, VerboseThreeTracesEachSite) {
  IdCard m(CardDesc::of_type(4));
  m.fit(1, device(0x34008093));
  m.fit(2, chain(Chain::Echo));
  qub_setkeyl(m.p(), 0, KEY_VERBOSE, 3);
  EXPECT_EQ(captured([&] { getIOMsig(m.p(), 0); }), "JTag Mod=1 IDCode=34008093\nJTag Mod=2 IDCode=0005a71d\n");
  qub_setkeyl(m.p(), 0, KEY_VERBOSE, 1);
  EXPECT_EQ(captured([&] { getIOMsig(m.p(), 0); }), "");
}

// The GPS module's revision comes from its probe: a running revision-2
// module answers it; a revision-1 module gets both images first.
TEST(ModuleIdent, GpsAsksTheGpsModuleItsRevision) {
  struct Case {
    int rev;
    bool running;
    std::vector<iomtest::Load> loads;
  };
  const Case cases[] = {
      {2, true, {}},
      {1, false, {{"qorgpsx_d", int(LOAD_IOMFPGA) | 2}, {"qorgps_d", int(LOAD_IOMFPGA) | 2}}},
  };
  for (const Case& k : cases) {
    IdCard m(CardDesc::of_type(4));
    m.fit(2, device(0x04000093));
    auto gps = qor::sim::fit_gps(*m.c.card, 2, k.rev, k.running);
    iomtest::RecordingLoader loader;
    loader.on_load = [gps](const iomtest::Load& l) { gps->load(l.name); };
    const std::string out = captured([&] { getIOMsig(m.p(), 0); });
    EXPECT_EQ(m.code(2), 29);
    EXPECT_EQ(m.rev(2), k.rev);
    EXPECT_EQ(loader.loads, k.loads) << k.rev;
    EXPECT_EQ(out.find("is not available in this build"), std::string::npos) << out;
  }
}

// A GPS module site whose card stops answering once the module's user code
// is asked (the card's JTAG port worked through the USB link's controller,
// which then leaves every command unanswered): the revision probe gets the
// no-answer word and gives -1 without loading an image, and identification
// keeps the GPS module at revision 1 (a revision of -1 is none).
class StopsAtTheUserCode : public qor::sim::ConfigPort {
public:
  explicit StopsAtTheUserCode(std::atomic<bool>& asked) : asked_(asked) {}
  std::optional<std::vector<uint32_t>> instruction(qor::sim::JtagDevice& d, uint32_t ir) override {
    if (ir == (qor::sim::kIrUsercode & ((1u << d.irlen) - 1))) asked_ = true;
    return std::nullopt;
  }

private:
  std::atomic<bool>& asked_;
};

TEST(ModuleIdent, GpsSiteThatStopsAnsweringKeepsRevisionOne) {
  IdCard m(CardDesc::of_type(4));
  std::atomic<bool> asked{false};
  qor::sim::JtagDevice gps;
  gps.idcode = 0x04000093;
  gps.irlen = 6;
  gps.config = std::make_shared<StopsAtTheUserCode>(asked);
  qor::sim::JtagFit fit;
  fit.devices.emplace_back(qor::sim::module_chain_code(1), gps); // site 2
  qor::sim::fit_jtag(*m.c.card, fit);
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(qor::device::usb_link_attach(sv[0]), 1);
  {
    qor::sim::UsbController ctl(sv[1]);
    qor::sim::drive_card(ctl, *m.c.card);
    const auto card_jtag = ctl.jtag;
    ctl.jtag = [&](uint32_t a, uint32_t d, uint32_t l) {
      const uint32_t answer = card_jtag(a, d, l);
      if (asked) ctl.silent = true; // from the next command on
      return answer;
    };
    qor::os::VirtualClock& vc = m.c.sim.virtual_clock();
    std::unique_ptr<qor::os::VirtualClock::Timer> poller;
    poller = std::make_unique<qor::os::VirtualClock::Timer>(vc, [&](uint64_t now) {
      ctl.poll();
      poller->at(now + 1);
    });
    poller->at(0);
    iomtest::RecordingLoader loader;
    const std::string out = captured([&] { getIOMsig(m.p(), 0); });
    poller.reset();
    EXPECT_TRUE(asked) << out;
    EXPECT_EQ(m.code(2), 29) << out;
    EXPECT_EQ(m.rev(2), 1) << out;
    EXPECT_TRUE(loader.loads.empty()) << out;
  }
  qor::device::usb_link_close();
}

// Design ids: the tag user code reads the design word; other designs go by
// their boundary-scan signature, or load the identification image first.
TEST(ModuleIdent, DesignIds) {
  struct Case {
    const char* what;
    uint32_t user, bscan0;
    const char* items;
    int id;
    std::vector<iomtest::Load> loads;
  };
  const uint32_t d2rf_sig = 0xAB7DB7DB, corvil_sig = 0x556FFFDB, other_sig = 0x00112233;
  const Case cases[] = {
      {"tag user code", 0x5A71D, other_sig, "IOM=NONE", 0x9B, {}},
      {"D2RF by its signature", 0x1234, d2rf_sig, "IOM=NONE", 174, {}},
      {"corvil by its signature", 0x1234, corvil_sig, "IOM=NONE", 173, {}},
      {"other design: one image load", 0x1234, other_sig, "IOM=NONE", 0xAB, {{"qorsp6_h", 0x8000002}}},
      {"NOSP6ID skips the tag", 0x5A71D, corvil_sig, "IOM=NONE,NOSP6ID", 173, {}},
      {"NOSP6ID=0 keeps the tag", 0x5A71D, corvil_sig, "IOM=NONE,NOSP6ID=0", 0x9B, {}},
  };
  for (const auto& k : cases) {
    // A belmir site: its chain takes the older family's codes.
    IdCard m(CardDesc::of_type(4), "IOM1=NONE,IOM2=D2AWG3" + std::string(k.items).substr(8));
    ASSERT_EQ(m.code(2), 27);
    ASSERT_EQ(m.rev(2), 3);
    SiteIdent s = device(0x0401D093, k.user, {k.bscan0, 0x11111111});
    s.design = 0x9B000000;
    auto design = m.fit(2, s);
    iomtest::RecordingLoader loader;
    loader.on_load = [&](const iomtest::Load&) { design->word = 0xAB00FFFF; };
    EXPECT_EQ(getSP6id(m.p(), 2), k.id) << k.what;
    EXPECT_EQ(loader.loads, k.loads) << k.what;
  }
}

TEST(ModuleIdent, BoundaryScanSignatureTrace) {
  IdCard m(CardDesc::of_type(4), "IOM1=D2AWG3,IOM2=NONE");
  m.fit(1, device(0x0401D093, 0, {0xAB7DB7DB}));
  ASSERT_EQ(m.code(1), 27);
  ASSERT_EQ(m.rev(1), 3);
  qub_setkeyl(m.p(), 0, KEY_VERBOSE, QUBV_PROGRESS);
  int id = 0;
  EXPECT_EQ(captured([&] { id = getSP6id(m.p(), 1); }, Stream::Err), "BSID side=1 sig=007db7db\n");
  EXPECT_EQ(id, 174);
}

// Series-5 cards: sites the table leaves UNKNOWN go to the detection of the
// newer modules unless NOIOM is given.
TEST(ModuleIdent, NewerModulesUnlessNoiom) {
  struct Case {
    const char* items;
    int code, rev;
  };
  const Case cases[] = {
      {"IOM=NONE", -3, 9},
      {"IOM=NONE,NOIOM", -101, 0},
      {"IOM=NONE,NOIOM=0", -3, 9},
  };
  for (const auto& k : cases) {
    IdCard m(CardDesc::of_type(5), k.items);
    m.fit(1, newer(0x020910DD, 0x47560000));
    ASSERT_EQ(m.rev(1), 0);
    EXPECT_EQ(getIOMsig(m.p(), 0), 0) << k.items;
    EXPECT_EQ(m.code(1), k.code) << k.items;
    EXPECT_EQ(m.rev(1), k.rev) << k.items;
  }
}

TEST(ModuleIdent, Revision19BecomesTwenty) {
  IdCard m(CardDesc::of_type(5));
  m.fit(1, newer(0x02EE20DD, 0x47560000)); // the newest converter, revision 19 in both sites
  getIOMsig(m.p(), 0);
  EXPECT_EQ(m.code(1), -3);
  EXPECT_EQ(m.code(2), -3);
  EXPECT_EQ(m.rev(1), 20);
  EXPECT_EQ(m.rev(2), 20);
}

// Card type 9: the probe register, the reset operation, the module id.
TEST(ModuleIdent, CardType9Probe) {
  struct Case {
    const char* what;
    qor::sim::Q9Module mod;
    int result, code, rev, resets;
  };
  const Case cases[] = {
      {"wideband module", {.probe_ok = true, .id = 0x5A7001}, 2, -35, 6, 0},
      {"QSFP module, high byte ignored", {.probe_ok = true, .id = 0xFF5A7002}, 2, -33, 28, 0},
      {"unknown id", {.probe_ok = true, .id = 0x5A7003}, 0, -101, 0, 0},
      {"probe answers after the reset", {.probe_ok = false, .reset_fixes = true, .id = 0x5A7001}, 2, -35, 6, 1},
      {"probe never answers", {.probe_ok = false, .id = 0x5A7001}, 0, -101, 0, 1},
  };
  for (const auto& k : cases) {
    IdCard m(CardDesc::of_type(9), "IOM1=A2D3,IOM2=A2D3"); // revisions the identification replaces
    auto port = qor::sim::fit_ioc_port(*m.c.card, {});
    auto mod = qor::sim::fit_q9_module(*port, k.mod);
    ASSERT_EQ(m.rev(1), 3);
    ASSERT_EQ(m.rev(2), 3);
    EXPECT_EQ(getIOMsig(m.p(), 0), k.result) << k.what;
    for (int site = 1; site <= 2; ++site) {
      EXPECT_EQ(m.code(site), k.code) << k.what << " site " << site;
      EXPECT_EQ(m.rev(site), k.rev) << k.what << " site " << site;
    }
    EXPECT_EQ(mod->resets, k.resets) << k.what;
  }
}

// Card type 6: fiber modules by the controller's status word, 16 bits per
// site (nibble A, nibble B, id byte).
TEST(ModuleIdent, CardType6StatusWord) {
  struct Case {
    uint32_t word;
    int code1, code2;
  };
  const Case cases[] = {
      {0xA80FA7FF, -21, 21},  // id 167/168, nibble A 0xF: MSAS by nibble B
      {0xB01FAEFF, -24, 24},  // id 174/176: SFPP by nibble B
      {0x8C1F8C3F, -22, -23}, // id 140, A 0xF: DSFP (B low bits 3), SFP (1)
      {0x8D2F8B71, -22, 22},  // A 1: on to the id test; B low bits 2: DXDSFP
      {0x64FF8B32, 0, 0},     // A 2 (bit 0 clear) stays NONE; id 100 with A 0xF too
  };
  for (const auto& k : cases) {
    IdCard m(CardDesc::of_type(6, 2));
    auto st = qor::sim::fit_status_word6(*m.c.card, k.word);
    EXPECT_EQ(getIOMsig(m.p(), 0), 0);
    EXPECT_EQ(m.code(1), k.code1) << std::hex << k.word;
    EXPECT_EQ(m.code(2), k.code2) << std::hex << k.word;
    using W = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(st->writes, (std::vector<W>{{0x200000, 0x22FF}, {0x200000, 0}})) << std::hex << k.word;
  }
}

TEST(ModuleIdent, CardType6DiodeInSite2) {
  struct Case {
    uint32_t idcode;
    int code1, code2;
  };
  // Site 2 reads SFP by the status word; a diode's identification code turns
  // it into a diode module and site 1 into SFP; another code gives SFP back.
  const Case cases[] = {{0x35044093, -23, 30}, {0x05044094, 0, -23}};
  for (const auto& k : cases) {
    IdCard m(CardDesc::of_type(6, 2));
    SiteIdent diode = device(k.idcode);
    diode.chain = Chain::ModulePath;
    m.fit(2, diode);
    qor::sim::fit_status_word6(*m.c.card, 0x8C1F0000);
    getIOMsig(m.p(), 0);
    EXPECT_EQ(m.code(1), k.code1) << std::hex << k.idcode;
    EXPECT_EQ(m.code(2), k.code2) << std::hex << k.idcode;
  }
}

TEST(ModuleIdent, CardType6LeavesJtagSitesAlone) {
  IdCard m(CardDesc::of_type(6, 2));
  m.fit(1, device(0x04008093));
  qor::sim::fit_status_word6(*m.c.card, 0xA7FFA7FF);
  getIOMsig(m.p(), 0);
  EXPECT_EQ(m.code(1), -3);
  EXPECT_EQ(m.rev(1), 14);
  EXPECT_EQ(m.code(2), -21);
}

// Card type 8: sites whose SoC letter is 'R' hold the card's network module.
TEST(ModuleIdent, CardType8SocLetters) {
  struct Case {
    int revision;
    int code1;
  };
  for (const Case k : {Case{4, -34}, Case{2, -33}}) {
    IdCard m(CardDesc::of_type(8, k.revision));
    const auto soc = iomtest::reopen_with_soc(m.c, "RHHH", "IOM1=A2D5,IOM2=NONE"); // a revision it replaces
    ASSERT_EQ(m.rev(1), 5);
    getIOMsig(m.p(), 0);
    EXPECT_EQ(m.code(1), k.code1) << k.revision;
    EXPECT_EQ(m.rev(1), 0) << k.revision;
    EXPECT_EQ(m.code(2), 0) << k.revision << ": an empty site of a series-5 card is NONE";
  }
}

} // namespace
