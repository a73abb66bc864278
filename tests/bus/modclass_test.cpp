// Module class codes: names, capability questions, the I/O type string, the
// SoC load check and the JTAG detection of the newer modules.
#include <cstring>
#include <string>
#include <vector>

#include "bus/modclass.h"
#include "iom/iom.h"
#include "iom/iom_fixture.h"
#include "platform/sim/iom/ident.h"
#include "platform/sim/jtag/jtagcard.h"

namespace {

using iomtest::ModCard;
using qor::sim::CardDesc;
using qor::sim::JtagDevice;

std::unique_ptr<QUBSTRUCT> blank() { return std::make_unique<QUBSTRUCT>(); }

// A card of `type` opened with module (c1, r1) in site 1, (c2, r2) in site 2
// and the further items: the open records the modules on the handle.
std::unique_ptr<qor::test::OpenedCard> opened(int type, int c1, int r1, int c2, int r2, const std::string& more = "") {
  const std::string items = iomtest::module_items(c1, r1, c2, r2, more);
  auto card = std::make_unique<qor::test::OpenedCard>(CardDesc::of_type(type), qor::test::Opening{.items = items});
  EXPECT_TRUE(card->handle) << items;
  EXPECT_EQ(card->h.mtype[0], c1) << items;
  EXPECT_EQ(card->h.mrev[0], r1) << items;
  EXPECT_EQ(card->h.mtype[1], c2) << items;
  EXPECT_EQ(card->h.mrev[1], r2) << items;
  return card;
}

TEST(ModName, Names) {
  struct {
    int code, rev;
    const char* name;
  } cases[] = {
      {-3, 14, "A2Dr14"},     {0, 5, "NONE"},    {40, 2, "Unknownr2"}, {90, 2, "Unknown"},    {-101, 0, "UNKNOWN"},
      {-101, 2, "UNKNOWNr2"}, {-100, 0, "TEST"}, {27, 3, "D2AWGr3"},   {-27, 0, "Unknown"},   {-18, 2, "LB2Dr2"},
      {18, 1, "Unknownr1"},   {35, 0, "DXA"},    {-35, 6, "AXDr6"},    {-36, 1, "Unknownr1"}, {89, 1, "Unknownr1"},
      {-9, 0, "Unknown"},     {9, 0, "D2PSE"},   {-13, 7, "SNTXDr7"},  {29, 0, "GPS"},        {-1, -2, "E2D"},
      {-120, 0, "Unknown"},   {32, 1, "D2RFr1"}, {-26, 3, "TGSXDr3"},  {11, 0, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_STREQ(getIomName(c.code, c.rev), c.name) << c.code << " r" << c.rev;
}

TEST(ModName, KindTwoOfTypeToName) {
  char buf[64] = {};
  qub_type2name(nullptr, 2, -3, 14, buf);
  EXPECT_STREQ(buf, "A2Dr14");
}

TEST(ModClass, OwnProcessor) {
  struct {
    int port, code, rev, want;
  } cases[] = {
      {9, 0, 0, 1},   {9, 5, 1, 1},   {1, 27, 4, 0},  {1, 27, 3, 1}, {1, -18, 2, 0}, {1, -18, 3, 1},
      {1, -32, 0, 1}, {1, 32, 9, 1},  {1, -20, 1, 1}, {1, 29, 0, 1},  {1, -3, 14, 1},
      {1, 3, 18, 1},  {1, -3, 19, 0}, {1, -3, 13, 0}, {2, 27, 3, 1}, {3, 27, 3, 1},
  };
  for (const auto& c : cases) {
    const int s = c.port == 2 ? 1 : 0;
    ASSERT_FALSE(iomtest::module_item(s + 1, c.code, c.rev).empty()) << c.code;
    auto card = s == 0 ? opened(6, c.code, c.rev, 0, 0) : opened(6, 0, 0, c.code, c.rev);
    EXPECT_EQ(isIOMx(&card->h, c.port), c.want) << c.port << " " << c.code << " r" << c.rev;
  }
  auto card = opened(6, 27, 3, 0, 0);
  EXPECT_EQ(isIOMx(&card->h, 2), 0); // site 2 is empty
  // Class +20, an RF tuner the other way round, is no module the open,
  // identification or a key gives: written in to show that the sign counts.
  auto h = blank();
  h->mtype[0] = 20;
  h->mrev[0] = 1;
  EXPECT_EQ(isIOMx(h.get(), 1), 0);
}

TEST(ModClass, TimeStamps) {
  struct {
    int code, rev, want;
  } cases[] = {{-3, 14, 1}, {-3, 13, 0}, {3, 14, 0}, {-13, 6, 1}, {-13, 5, 0}, {13, 7, 0}, {27, 3, 1}, {27, 2, 0}};
  for (const auto& c : cases) {
    auto card = opened(6, 0, 0, c.code, c.rev);
    EXPECT_EQ(isIOMts(&card->h, 2), c.want) << c.code << " r" << c.rev;
    EXPECT_EQ(isIOMts(&card->h, 1), 0);
  }
}

TEST(ModClass, Bidirectional) {
  const int yes[] = {3, 13, 14, 16, 19, 21, 22, 23, 24, 26, 28, 29, 31, 32, 33, 34};
  const int no[] = {0, 1, 2, 9, 15, 20, 25, 27, 30, 35, 36, -3, -13};
  for (int c : yes) EXPECT_EQ(isBiDir(c), 1) << c;
  for (int c : no) EXPECT_EQ(isBiDir(c), 0) << c;
}

TEST(ModClass, IoType) {
  struct {
    int type;
    bool y5;
    uint32_t flags;
    int m1, m2;
    const char* config;
    const char* want;
  } cases[] = {
      {6, true, 0, -3, 3, "", "ionn"},
      {6, true, 0, -14, -26, "", "iiss"},
      {6, true, 0, -14, -26, "RXRAWSDDS,", "iinn"},
      {6, true, QUBF_MUXCLK, -14, 5, "RXRAWSDDS,", "ioxx"},
      {6, true, QUBF_MUXCLK, -26, 5, "", "iosx"},
      {4, false, QUBF_MUXCLK, -26, -3, "", "iixsn"},
      {4, false, QUBF_MUXCLK, -14, 3, "", "ios"},
      {4, false, 0, 3, -14, "", "oins"},
      {4, false, QUBF_MUXCLK, 3, -26, "", "ois"},
      {4, false, 0, -14, -14, "", "iis"},
      {4, false, QUBF_MUXCLK, -3, -3, "", "iix"},
      {4, false, 0, -3, 0, "", "ii"},
      {12, false, 0, -3, -3, "", "iix"},
      {12, false, QUBF_MUXCLK, 3, -3, "", "o"},
      {12, false, QUBF_MUXCLK, -3, 0, "", "ix"},
      {12, false, 0, -3, 0, "", "i"},
  };
  for (const auto& c : cases) {
    // The clock source A gives the MUXCLK flag.
    std::string more = std::string(c.flags & QUBF_MUXCLK ? "MUXCLK=A," : "") + c.config;
    if (!more.empty() && more.back() == ',') more.pop_back();
    auto card = opened(c.type, c.m1, 0, c.m2, 0, more);
    QUBSTRUCT* h = &card->h;
    ASSERT_EQ(h->type, c.type);
    ASSERT_EQ(bool(h->isY5), c.y5);
    ASSERT_EQ(h->flags & QUBF_MUXCLK, c.flags);
    char buf[kIoctypeBytes + 2];
    std::memset(buf, 0x7E, sizeof buf);
    EXPECT_EQ(ioctype(h, buf), 0);
    EXPECT_STREQ(buf, c.want) << c.type << " " << c.m1 << "," << c.m2 << " " << c.config;
    EXPECT_EQ(buf[kIoctypeBytes], 0x7E);
    EXPECT_EQ(buf[kIoctypeBytes + 1], 0x7E);
  }
}

// The SoC load check of a module that the open records from its item or
// that identification finds. The check compares the class magnitude: the
// MxFE module (35) is found as its input code AXD (-35), the code by which
// both the open and identification know it.
TEST(ModClass, SocLoadCheck) {
  // How the module reaches the handle: its item at the open, identification
  // of a card-type-9 module reading the wideband module's id, or of a site
  // whose FPGA answers a marker of an unknown model (UNKNOWN).
  enum class Found { Item, WidebandId, UnknownFpga };
  struct {
    int port, code, rev;
    const char* letters;
    bool warns;
    Found found = Found::Item;
  } cases[] = {
      {1, 29, 0, "ZHHH", false},  {1, -100, 0, "ZHHH", false},
      {1, 0, 0, "ZHHH", false},   {1, -3, 8, "HDSR", true},
      {1, -3, 8, "SHHH", false},  {1, -3, 14, "DHHH", false},
      {1, -3, 14, "HHHH", false}, {1, -3, 14, "SHHH", true},
      {1, -20, 3, "HHHH", true},  {1, -20, 3, "DHHH", false},
      {1, -8, 5, "DHHH", false},  {1, 21, 0, "RHHH", false},
      {1, 21, 0, "HHHH", true},   {1, -35, 6, "JHHH", false, Found::WidebandId},
      {1, -35, 5, "HHHH", false}, {1, -13, 7, "HHHH", false},
      {1, 5, 0, "HHHH", true},    {2, 33, 0, "HRHH", false},
      {2, 33, 0, "RHHH", true},   {1, -101, 0, "SHHH", true, Found::UnknownFpga},
  };
  for (const auto& c : cases) {
    // A series-5 card whose SoC carries the signature, opened with the
    // module: the open reads the signature and records the module, or
    // identification finds it.
    const int s = c.port == 2 ? 1 : 0;
    std::string item = iomtest::module_item(c.port, c.code, c.rev);
    if (c.code == -35) item = "IOM1=AXD" + std::to_string(c.rev);
    if (c.found != Found::Item) item.clear();
    const std::string items = item.empty() ? "IOM=NONE" : item + (s ? ",IOM1=NONE" : ",IOM2=NONE");
    const bool wideband = c.found == Found::WidebandId;
    qor::test::OpenedCard card(CardDesc::of_type(wideband ? 9 : 5), {.items = items});
    const auto soc = iomtest::reopen_with_soc(card, c.letters, items);
    QUBSTRUCT* h = &card.h;
    if (wideband) {
      qor::sim::fit_q9_module(*soc->ioc, {.id = 0x5A7001});
      EXPECT_EQ(getIOMsig(h, 0), 2);
    } else if (c.found == Found::UnknownFpga) {
      // Site 1's FPGA answers the ES2D family's code with a model no
      // module has; site 2 is empty (its chain reads all ones).
      qor::sim::SiteIdent unknown;
      unknown.intel = true;
      unknown.irlen = 10;
      unknown.idcode = 0x021080DD;
      unknown.usercode = 0x47560007;
      qor::sim::SiteIdent empty;
      empty.chain = qor::sim::SiteIdent::Chain::AllOnes;
      qor::sim::fit_site_ident(*card.card, 0, unknown);
      qor::sim::fit_site_ident(*card.card, 1, empty);
      EXPECT_EQ(getIOMsig(h, 0), 0);
    }
    ASSERT_EQ(h->mtype[s], c.code) << items;
    ASSERT_EQ(h->mrev[s], c.rev) << items;
    std::string out = qor::test::captured([&] { EXPECT_EQ(checkModuleMode(h, c.port), 0); });
    std::string want;
    if (c.warns)
      want = "Incorrect SOC Load=" + std::string(c.letters) + " for Module=" + std::to_string(c.port) +
             " Type=" + getIomName(c.code, c.rev) + "\n";
    EXPECT_EQ(out, want) << c.port << " " << c.code << " r" << c.rev << " " << c.letters;
  }
}

// Detection on a series-5 card whose site 1 (and site 2) FPGA answers as set.
struct Detected {
  int m1, r1, m2, r2;
  bool operator==(const Detected&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Detected& d) {
  return o << "{" << d.m1 << " r" << d.r1 << ", " << d.m2 << " r" << d.r2 << "}";
}

JtagDevice fpga(uint32_t idcode, uint32_t usercode) {
  JtagDevice d;
  d.idcode = idcode;
  d.usercode = usercode;
  d.irlen = 10;
  d.intel = true;
  return d;
}

// A sample of n bits with the given bits set.
std::vector<uint32_t> sample(int n, std::vector<int> ones) {
  std::vector<uint32_t> w(size_t(n / 32), 0);
  for (int b : ones) w[size_t(b / 32)] |= 1u << (b % 32);
  return w;
}

Detected detect(CardDesc desc, const char* items = "IOM=NONE", bool site2 = false, std::string* out = nullptr) {
  ModCard m(desc, items, false, false);
  QUBSTRUCT* p = m.p();
  // The sites as identification leaves them undecided before it probes
  // (UNKNOWN, no name opens it): detection is tried here on its own.
  p->mtype[0] = -101;
  p->mrev[0] = 0;
  p->mtype[1] = int8_t(site2 ? -101 : 0);
  p->mrev[1] = 0;
  std::string o = qor::test::captured([&] { EXPECT_EQ(detect_galvor_mods(p), 0); });
  if (out) *out = o;
  return {p->mtype[0], p->mrev[0], p->mtype[1], p->mrev[1]};
}

Detected detect_site1(uint32_t idcode, uint32_t usercode, std::vector<uint32_t> smp = {}) {
  CardDesc d = iomtest::series5();
  d.modules[0].fpga = fpga(idcode, usercode);
  d.modules[0].fpga.sample = std::move(smp);
  return detect(d);
}

TEST(ModDetect, MarkedUsercodes) {
  const uint32_t M = 0x47560000u;
  struct {
    uint32_t id, user;
    Detected want;
  } cases[] = {
      {0x021080DD, M | 0, {-25, 1, 0, 0}},       {0x021080DD, M | 1, {25, 1, 0, 0}},
      {0x021080DD, M | 7, {-101, 0, 0, 0}},      {0x02EE20DD, M | 1, {-3, 20, -3, 20}},
      {0x02EE20DD, M | 0, {-3, 19, -3, 19}},     {0x02EE20DD, M | 2, {27, 4, 27, 4}},
      {0x02EE20DD, 0x12345678, {-101, 0, 0, 0}}, {0x020010DD, M | 9, {9, 0, 9, 0}},
      {0x028120DD, 0x00000000, {-14, 6, 0, 0}},  {0x028120DD, M | 1, {-14, 6, 0, 0}},
      {0x028120DD, M | 2, {-28, 1, 0, 0}},       {0x028120DD, M | 5, {-101, 0, 0, 0}},
      {0x020910DD, M | 0, {-3, 9, 0, 0}},        {0x020910DD, M | 1, {-14, 5, 0, 0}},
      {0x020910DD, M | 2, {3, 9, 0, 0}},         {0x020910DD, M | 3, {-3, 10, 0, 0}},
      {0x020910DD, M | 4, {-3, 11, -3, 11}},     {0x020910DD, M | 5, {-18, 2, 0, 0}},
      {0x020910DD, M | 6, {-3, 13, 0, 0}},       {0x020910DD, M | 7, {27, 1, 0, 0}},
      {0x020910DD, M | 8, {27, 2, 0, 0}},        {0x020910DD, M | 9, {-101, 0, 0, 0}},
      {0x020E20DD, M | 1, {-19, 1, -19, 1}},     {0x020E20DD, M | 2, {-26, 1, -26, 1}},
      {0x020E20DD, M | 3, {-101, 0, 0, 0}},      {0x020030DD, M | 0x4C49, {-13, 4, -13, 4}},
      {0x020030DD, M | 1, {-13, 5, -13, 5}},     {0x020030DD, M | 2, {-101, 0, 0, 0}},
      {0x024010DD, M | 1, {-13, 6, -13, 6}},     {0x024010DD, M | 2, {-26, 2, -26, 2}},
      {0x024010DD, M | 3, {-31, 1, -31, 1}},     {0x024410DD, M | 3, {-31, 1, -31, 1}},
      {0x024010DD, M | 4, {-101, 0, 0, 0}},      {0x029270DD, M | 1, {-13, 7, -13, 7}},
      {0x029270DD, M | 2, {-26, 3, -26, 3}},     {0x029270DD, M | 3, {-31, 2, -31, 2}},
      {0x029270DD, M | 4, {-101, 0, 0, 0}},      {0xFFFFFFFF, 0, {0, 0, 0, 0}},
      {0x12345678, M | 1, {-101, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_site1(c.id, c.user), c.want) << std::hex << c.id << " " << c.user;
}

TEST(ModDetect, BoundaryScanSamples) {
  struct {
    uint32_t id, user;
    int bits;
    std::vector<int> ones;
    Detected want;
  } cases[] = {
      {0x021080DD, 0, 1152, {615, 639}, {-25, 1, 0, 0}},
      {0x021080DD, 0, 1152, {615}, {25, 1, 0, 0}},
      {0x021080DD, 0, 1152, {612}, {-101, 0, 0, 0}},
      {0x02EE20DD, 0xFFFFFFFF, 1152, {582, 584, 88, 93}, {-3, 19, -3, 19}},
      {0x02EE20DD, 0xFFFFFFFF, 1152, {582, 584, 88}, {-3, 20, -3, 20}},
      {0x02EE20DD, 0xFFFFFFFF, 1152, {582, 584, 93}, {27, 4, 27, 4}},
      {0x02EE20DD, 0xFFFFFFFF, 1152, {582}, {-101, 0, 0, 0}},
      {0x020910DD, 0, 1152, {876}, {-3, 9, 0, 0}},
      {0x020910DD, 0, 1152, {876, 204}, {3, 9, 0, 0}},
      {0x020910DD, 0, 1152, {876, 246}, {-14, 5, 0, 0}},
      {0x020910DD, 0, 1152, {876, 243, 246}, {-3, 13, 0, 0}},
      {0x020910DD, 0, 1152, {858}, {27, 1, 0, 0}},
      {0x020910DD, 0, 1152, {858, 246}, {27, 2, 0, 0}},
      {0x020910DD, 0, 1152, {858, 876}, {-3, 10, 0, 0}},
      {0x020910DD, 0, 1152, {858, 876, 246}, {-18, 2, 0, 0}},
      {0x020910DD, 0, 1152, {858, 876, 243}, {-3, 11, -3, 11}},
      {0x020910DD, 0, 1152, {}, {-101, 0, 0, 0}},
      {0x020E20DD, 0, 1152, {312}, {-19, 1, -19, 1}},
      {0x020E20DD, 0, 1152, {369, 312}, {-26, 1, -26, 1}},
      {0x020E20DD, 0, 1152, {414}, {-101, 0, 0, 0}},
      {0x020030DD, 0, 2176, {1242}, {-13, 5, -13, 5}},
      {0x020030DD, 0, 2176, {}, {-13, 4, -13, 4}},
      {0x024010DD, 0, 2176, {558}, {-13, 6, -13, 6}},
      {0x024010DD, 0, 2176, {555}, {-26, 2, -26, 2}},
      {0x024410DD, 0, 2176, {558, 555}, {-31, 1, -31, 1}},
      {0x024010DD, 0, 2176, {570}, {-101, 0, 0, 0}},
      {0x029270DD, 0, 2176, {1005, 1143}, {-13, 7, -13, 7}},
      {0x029270DD, 0, 2176, {993}, {-26, 3, -26, 3}},
      {0x029270DD, 0, 2176, {1005, 993}, {-31, 2, -31, 2}},
      {0x029270DD, 0, 2176, {1014}, {-101, 0, 0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detect_site1(c.id, c.user, sample(c.bits, c.ones)), c.want)
        << std::hex << c.id << " bits " << ::testing::PrintToString(c.ones);
}

TEST(ModDetect, OverrideAndModValue) {
  CardDesc d = iomtest::series5();
  d.modules[0].fpga = fpga(0x029270DD, 0);
  d.modules[0].fpga.sample = sample(2176, {1005, 1143}); // would read SNTXD r7
  EXPECT_EQ(detect(d, "IOM1=DXTGS3,IOM2=NONE,IOMTYPEOVRD"), (Detected{-26, 3, -26, 3}));
  EXPECT_EQ(detect(d, "IOM1=SNTXD7,IOM2=NONE,IOMTYPEOVRD"), (Detected{-13, 7, -13, 7}));
  std::string out;
  EXPECT_EQ(detect(d, "IOM1=SNTXD6,IOM2=NONE,IOMTYPEOVRD", false, &out), (Detected{-13, 7, -13, 7}));
  EXPECT_EQ(out,
            "Warn: IOMTYPEOVER Flag Specified But Valid Stratix V Module Type Not Specified\n"
            "Warn: Using Module Type Detection Instead of Override\n");
  EXPECT_EQ(detect(d, "IOM=NONE,MODVALUE=12"), (Detected{-31, 2, -31, 2}));
  EXPECT_EQ(detect(d, "IOM=NONE,MODVALUE=261"), (Detected{-26, 3, -26, 3}));
}

TEST(ModDetect, SeriesFiveProbeAndModuleWord) {
  // A DR2D answers the probe instruction.
  CardDesc d = iomtest::series5();
  d.modules[0].fpga = fpga(0x11111111, 0);
  d.modules[0].fpga.extra = [](uint32_t ir, uint32_t) -> std::optional<uint32_t> {
    if (ir == 0x059) return 0x010020DDu;
    return std::nullopt;
  };
  EXPECT_EQ(detect(d), (Detected{-8, 5, 0, 0}));
  // An IDCODE of 0: the card's module word names the module.
  struct {
    uint32_t word;
    Detected want;
  } words[] = {
      {(7u << 21) | (1u << 20) | (14u << 16), {14, 7, 0, 0}},
      {(3u << 21) | (1u << 16), {-1, 5, 0, 0}},
      {(2u << 21) | (1u << 20) | (1u << 16), {1, 5, 0, 0}},
      {(9u << 21) | (3u << 16) | 0xFFFF, {-3, 9, 0, 0}},
      {0x0000FFFF, {-101, 0, 0, 0}},
  };
  for (const auto& w : words) {
    ModCard m(iomtest::series5(), "IOM=NONE", false, false);
    m.c.card->set_mem(0x1000000, w.word);
    m.c.card->jtag().chains.add(qor::sim::kChainSite1, fpga(0, 0)); // answers an IDCODE of 0
    QUBSTRUCT* p = m.p();
    m.clear();
    // Identification leaves site 1 (IDCODE 0) undecided and hands it to the
    // time-stamp word.
    getIOMsig(p, 0);
    EXPECT_EQ((Detected{p->mtype[0], p->mrev[0], p->mtype[1], p->mrev[1]}), w.want) << std::hex << w.word;
    auto reads = m.cmds(2);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads[0].cmd[1], 0x1000000u);
    EXPECT_EQ(reads[0].cmd[3], 4u);
  }
}

TEST(ModDetect, OlderCardsAreLeftAlone) {
  CardDesc d = CardDesc::of_type(4);
  d.modules[0].fpga = fpga(0x02EE20DD, 0x47560000);
  ModCard m(d, "IOM=NONE", false, false);
  QUBSTRUCT* p = m.p();
  // A site identification left undecided (UNKNOWN, the revision it read):
  // no module name opens it, and identification on this card decides.
  p->mtype[0] = -101;
  p->mrev[0] = 19;
  m.clear();
  EXPECT_EQ(detect_galvor_mods(p), 0);
  EXPECT_EQ(p->mtype[0], -101);
  EXPECT_TRUE(m.cmds().empty());
  EXPECT_EQ(isZarvik(p), 1); // its own site-1 revision
  p->mrev[0] = 20;
  EXPECT_EQ(isZarvik(p), 0);
}

TEST(ModDetect, ZarvikLooksOnACopy) {
  CardDesc d = iomtest::series5();
  d.modules[0].fpga = fpga(0x02EE20DD, 0x47560000);
  ModCard m(d, "IOM1=A2D20,IOM2=NONE", false, false);
  QUBSTRUCT* p = m.p();
  ASSERT_EQ(p->mtype[0], -3);
  ASSERT_EQ(p->mrev[0], 20);
  EXPECT_EQ(isZarvik(p), 1);
  EXPECT_EQ(p->mtype[0], -3);
  EXPECT_EQ(p->mrev[0], 20);
  d.modules[0].fpga.usercode = 0x47560001;
  ModCard m2(d, "IOM=NONE", false, false);
  EXPECT_EQ(isZarvik(m2.p()), 0);
}

} // namespace
