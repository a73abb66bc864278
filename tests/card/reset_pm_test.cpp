// Processor modules in the card boot: each model's FPGA image and processor
// code loaded from fixture firmware, two equal modules loaded once through
// the chain of all modules, the image and code names the flags choose, and
// a module whose code does not load left half set up without counting.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "card/boot_fixture.h"
#include "platform/sim/pm/tunersim.h"
#include "support/capture.h"
#include "support/opened_card.h"
#include "support/text_count.h"

namespace {

using boottest::BootCard;
using qor::sim::CardDesc;

constexpr uint32_t kVersion = 0x79FF, kSlotPm1 = 0x79E3;

uint32_t word(BootCard& c, uint32_t off) { return c.card.card->mem(c.card.h.cbase | off); }

using qor::test::count_of;

struct Model {
  int type;
  uint32_t idcode;
  const char* name; // the PMx flag value
  const char* stem; // image and code file stem
  bool ppc;         // PowerPC code (else soft-processor code)
};

// The processor-module table: IDCODE, file stem and code kind of each model.
const Model kModels[] = {
    {1, 0x124A093, "HESTRA", "qorhestra", true},  {2, 0x1292093, "HESTRAX", "qorhestrax", true},
    {3, 0x2ECE093, "ILVAN", "qorilvan", false},   {4, 0x4011093, "JADRIK", "qorjadrik", false},
    {5, 0x2AD6093, "KOLVAR", "qorkolvar", false}, {6, 0x4250093, "LENVIK", "qorlenvik", false},
    {8, 0x3822093, "MORVAN", "qormorvan", false}, {9, 0x4A52093, "NALVIK", "qornalvik", false},
};

// PowerPC code of a module: a word in its low RAM and a one-block body.
using fwimage::ppc_code;

// A card with `sites` modules of model m, its controller code, the module
// image `image` and the model's processor code written.
struct PmCard {
  PmCard(int card_type, const Model& m, int sites, const std::string& items, const std::string& image,
         const std::string& code = "")
      : c(boottest::with_pms(CardDesc::of_type(card_type), m.type, m.idcode, sites, &configs), items) {
    c.write_controller();
    c.root.write(c.root.dat(image + ".prm"), fwtest::prm(boottest::pm_image(40, 0x51)));
    const std::string def = m.ppc ? "qorhestrappc_def" : m.stem;
    const std::string code_file = c.root.dat((code.empty() ? def : code) + ".prm");
    if (m.ppc) c.root.write(code_file, fwtest::prm(ppc_code(0x5C)));
    else c.root.write(code_file, fwtest::prm(boottest::code_bytes(boottest::soft_code(30, 0x17))));
  }
  qor::sim::SoftProc& soft(const Model& m, int site) {
    return c.sim_boot->pm_soft->at(qor::sim::pm_chain_code(m.type, site));
  }
  std::vector<std::shared_ptr<qor::sim::XilinxConfig>> configs;
  BootCard c;
};

// Every model boots: its image in its FPGA and the CRC in its slot, its
// code in its processor, and the boot completes.
TEST(ResetPm, EachModelLoadsItsImageAndCode) {
  // Card types 7 and 8 send the image blocks through the FIFO, and their
  // module messages too.
  for (int card_type : {5, 6, 7, 8}) {
    for (const Model& m : kModels) {
      const bool newest = m.type == 8 || m.type == 9;
      const std::string image = std::string(m.stem) + (newest ? "_rr" : "_hh");
      PmCard k(card_type, m, 1, std::string("IOM=TEST,MPM=1,PM1=") + m.name, image);
      std::string out;
      const int r = k.c.reset(0, &out);
      SCOPED_TRACE(std::string(m.name) + " on card type " + std::to_string(card_type));
      EXPECT_EQ(r, 1) << out;
      EXPECT_EQ(k.c.card.h.pmtype[0], m.type);
      ASSERT_EQ(k.configs.size(), 1u);
      EXPECT_TRUE(k.configs[0]->configured);
      EXPECT_EQ(k.configs[0]->programs, 1);
      EXPECT_EQ(k.configs[0]->data.words, boottest::pm_bitstream(40, 0x51));
      const uint32_t crc = fwtest::crc_words(boottest::pm_bitstream(40, 0x51));
      EXPECT_EQ(k.c.card.h.loadcrc[3], crc);
      EXPECT_EQ(word(k.c, kSlotPm1), crc);
      if (m.ppc) {
        auto cpu = k.c.sim_boot->pm_cpus[0];
        ASSERT_TRUE(cpu);
        EXPECT_EQ(cpu->ram[0x100], 0x5C);
        EXPECT_EQ(cpu->ram[0x4003], 0x5C);
        EXPECT_EQ(cpu->releases, 1);
      } else {
        EXPECT_EQ(k.soft(m, 0).code, boottest::soft_code(30, 0x17));
        EXPECT_EQ(k.soft(m, 0).runs, 1);
      }
      EXPECT_EQ(word(k.c, kVersion), 399u);
    }
  }
}

// Two equal modules load their image once, through the chain of all
// modules (port 15); the second site's load finds it there already. The
// code goes to each module apart.
TEST(ResetPm, TwoEqualModulesLoadOnceOnPort15) {
  for (const Model& m : {kModels[0], kModels[4]}) {
    SCOPED_TRACE(m.name);
    PmCard k(5, m, 2, std::string("IOM=TEST,VERBOSE=1,MPM=2,PM1=") + m.name + ",PM2=" + m.name,
             std::string(m.stem) + "_hh");
    int r = 0;
    std::string out;
    const std::string err = qor::test::captured([&] { r = k.c.reset(0, &out); }, qor::test::Stream::Err);
    EXPECT_EQ(r, 1) << out << err;
    ASSERT_EQ(k.configs.size(), 2u);
    for (int site = 0; site < 2; ++site) {
      EXPECT_EQ(k.configs[size_t(site)]->programs, 1) << site;
      EXPECT_TRUE(k.configs[size_t(site)]->configured) << site;
      EXPECT_EQ(k.configs[size_t(site)]->data.words, boottest::pm_bitstream(40, 0x51)) << site;
    }
    EXPECT_EQ(count_of(err, "Loading Virtex port=15 "), 1) << err;
    EXPECT_EQ(count_of(err, "Loading Virtex port=1"), 1) << err;
    EXPECT_EQ(count_of(err, "PM port=12 CRC="), 1) << err;
    const uint32_t crc = fwtest::crc_words(boottest::pm_bitstream(40, 0x51));
    EXPECT_EQ(k.c.card.h.loadcrc[3], crc);
    EXPECT_EQ(k.c.card.h.loadcrc[4], crc);
    if (m.ppc) {
      for (int site = 0; site < 2; ++site) EXPECT_EQ(k.c.sim_boot->pm_cpus[size_t(site)]->releases, 1) << site;
    } else {
      for (int site = 0; site < 2; ++site) EXPECT_EQ(k.soft(m, site).runs, 1) << site;
    }
  }
}

// The names the flags choose: each case writes only the files it names, so
// a completed boot shows that the boot asked for them.
TEST(ResetPm, ImageAndCodeNames) {
  struct Case {
    const char* what;
    int model; // index into kModels
    uint32_t idcode;
    std::string items;
    std::string image, code; // files written (code empty: the stem)
  } cases[] = {
      {"a jadrik of the x variant", 3, 0x401D093, "PM1=JADRIK", "qorjadrikx_hh", "qorjadrikx"},
      {"PM1FPGA suffix", 4, 0x2AD6093, "PM1=KOLVAR,PM1FPGA=Q7", "qorkolvar_hhq7", ""},
      {"PMWBTR", 4, 0x2AD6093, "PM1=KOLVAR,PMWBTR", "qorkolvar_hhtr", ""},
      {"PMWBT", 4, 0x2AD6093, "PM1=KOLVAR,PMWBT", "qorkolvar_hhtf", ""},
      {"JVM names the code", 4, 0x2AD6093, "PM1=KOLVAR,JVM=Mycode", "qorkolvar_hh", "mycode"},
      {"PPC names the code", 0, 0x124A093, "PM1=HESTRA,PPC=Fast", "qorhestra_hh", "qorhestrappc_fast"},
      {"hestrax takes the code of hestra", 1, 0x1292093, "PM1=HESTRAX", "qorhestrax_hh", "qorhestrappc_def"},
      {"hestra", 0, 0x124A093, "PM1=HESTRA", "qorhestra_hh", "qorhestrappc_def"},
  };
  for (const Case& k : cases) {
    Model m = kModels[k.model];
    m.idcode = k.idcode;
    PmCard pc(5, m, 1, "IOM=TEST,MPM=1," + k.items, k.image, k.code);
    std::string out;
    EXPECT_EQ(pc.c.reset(0, &out), 1) << k.what << "\n" << out;
    EXPECT_EQ(count_of(out, "Error opening load file="), 0) << k.what << "\n" << out;
    EXPECT_TRUE(pc.configs[0]->configured) << k.what;
  }
}

// A PM1FPGA value beginning with '/' is the whole image path.
TEST(ResetPm, ImagePathFromTheFlag) {
  const Model& m = kModels[4];
  fwtest::FwRoot other; // a folder outside the card's firmware root
  const std::string path = other.root() + "/image";
  PmCard k(5, m, 1, "IOM=TEST,MPM=1,PM1=KOLVAR,PM1FPGA=" + path, "unused");
  k.c.root.write(path + ".prm", fwtest::prm(boottest::pm_image(40, 0x51)));
  std::string out;
  EXPECT_EQ(k.c.reset(0, &out), 1) << out;
  EXPECT_TRUE(k.configs[0]->configured);
}

// A module whose processor code does not load is left half set up and not
// counted: the loader says what failed, the module's set-up after its code
// (its memory calibration among it) is not done, and the boot ends as booted.
TEST(ResetPm, FailedCodeLeavesTheModuleHalfSetUpUncounted) {
  struct Case {
    const char* what;
    int model;
    bool write_code;
    bool dead;     // the processor's heartbeat stands still
    bool readback; // the soft processor's memory reads back wrong
    std::string message;
  } cases[] = {
      {"no PowerPC code file", 0, false, false, false, "Error opening load file="},
      {"PowerPC without a heartbeat", 0, true, true, false, ""},
      {"no soft-processor code file", 4, false, false, false, "Error opening load file="},
      {"soft processor without a heartbeat", 4, true, true, false, ""},
      {"soft-processor memory reads back wrong", 4, true, false, true, "Error reading back DSOCM"},
  };
  for (const Case& k : cases) {
    const Model& m = kModels[k.model];
    PmCard pc(5, m, 1, std::string("IOM=TEST,VERBOSE=1,MPM=1,PM1=") + m.name, std::string(m.stem) + "_hh",
              k.write_code ? "" : "not_this_one");
    if (m.ppc) pc.c.sim_boot->pm_cpus[0]->dead = k.dead;
    else {
      pc.soft(m, 0).dead_heartbeat = k.dead;
      pc.soft(m, 0).bad_readback = k.readback;
    }
    std::string out;
    int r = 0;
    const std::string err = qor::test::captured([&] { r = pc.c.reset(0, &out); }, qor::test::Stream::Err);
    EXPECT_EQ(r, 1) << k.what << "\n" << out;
    if (!k.message.empty()) {
      EXPECT_NE((out + err).find(k.message), std::string::npos) << k.what << "\n" << out << err;
    }
    // The FPGA itself loaded and the boot went on to its end; the module's
    // memory was not calibrated.
    EXPECT_TRUE(pc.configs[0]->configured) << k.what;
    EXPECT_EQ(word(pc.c, kVersion), 399u) << k.what;
    EXPECT_EQ(count_of(out, "Set MEM port=11 "), 0) << k.what << "\n" << out;
  }
}

// PMTPOE: card command 16 to the module's select | 0x80 before its soft
// code, (PMTPOE - 1) | 0x10, or 0 without the flag.
TEST(ResetPm, PmTpoeWordBeforeTheSoftCode) {
  struct Case {
    std::string items;
    uint32_t data;
  } cases[] = {{"", 0}, {",PMTPOE=3", 0x12}, {",PMTPOE=1", 0x10}};
  const Model& m = kModels[4];
  for (const Case& k : cases) {
    PmCard pc(5, m, 1, "IOM=TEST,MPM=1,PM1=KOLVAR" + k.items, "qorkolvar_hh");
    pc.c.card.sim.clear_trace();
    std::string out;
    ASSERT_EQ(pc.c.reset(0, &out), 1) << k.items << out;
    const uint32_t chain = qor::sim::pm_chain_code(m.type, 0);
    std::vector<uint32_t> seen;
    for (const auto& e : pc.c.card.sim.trace())
      if (e.kind == qor::sim::Event::Command && e.cmd[0] == 16 && (e.cmd[1] & 0xFFF) == 0x80 &&
          ((e.cmd[1] >> 16) & 0x1FFF) == chain)
        seen.push_back(e.cmd[2]);
    EXPECT_EQ(seen, std::vector<uint32_t>{k.data}) << k.items;
  }
}

// PMMEM=0 leaves the module's memory alone; by default the boot calibrates it.
TEST(ResetPm, PmMemCalibratesTheModuleMemoryUnlessZero) {
  const Model& m = kModels[4];
  for (const char* items : {"", ",PMMEM=0"}) {
    PmCard pc(5, m, 1, std::string("IOM=TEST,VERBOSE=1,MPM=1,PM1=KOLVAR") + items, "qorkolvar_hh");
    std::string out;
    int r = 0;
    qor::test::captured([&] { r = pc.c.reset(0, &out); }, qor::test::Stream::Err);
    EXPECT_EQ(r, 1) << items;
    EXPECT_EQ(count_of(out, "Set MEM port=11 "), std::string(items).empty() ? 1 : 0) << items << "\n" << out;
  }
}

// A second boot of the running card finds every module image loaded.
TEST(ResetPm, SecondBootSkipsTheModuleImage) {
  const Model& m = kModels[4];
  PmCard pc(5, m, 1, "IOM=TEST,VERBOSE=1,MPM=1,PM1=KOLVAR", "qorkolvar_hh");
  int r = 0;
  qor::test::captured([&] { r = pc.c.reset(0); }, qor::test::Stream::Err);
  ASSERT_EQ(r, 1);
  const std::string err = qor::test::captured([&] { r = pc.c.reset(0); }, qor::test::Stream::Err);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(pc.configs[0]->programs, 1) << err;
  EXPECT_EQ(count_of(err, "PM port=11 CRC="), 1) << err;
}

// A boot trusts the card's load words only on a running card of this
// version; otherwise it loads every image again, whatever the handle loaded
// itself before. Here another handle loads another module image and holds
// the card (as the platform tool does); the first handle's next boot puts
// its own image back.
TEST(ResetPm, BootOfAHeldCardLoadsEveryImageAgain) {
  const Model& m = kModels[4];
  PmCard pc(5, m, 1, "IOM=TEST,VERBOSE=1,MPM=1,PM1=KOLVAR", "qorkolvar_hh");
  pc.c.root.write(pc.c.root.dat("qorkolvar_hhb.prm"), fwtest::prm(boottest::pm_image(40, 0x77)));
  int r = 0;
  qor::test::captured([&] { r = pc.c.reset(0); }, qor::test::Stream::Err);
  ASSERT_EQ(r, 1);
  const std::vector<uint32_t> own = pc.configs[0]->data.words;
  qor::test::Handle other = qor::test::open_card(pc.c.card.sim, {.items = "IOM=TEST,MPM=1,PM1=KOLVAR,PM1FPGA=b"});
  ASSERT_TRUE(other);
  ::setenv("QORROOT", pc.c.root.root().c_str(), 1); // the open names a root of its own
  qor::test::captured([&] { r = qub_reset(other.get(), 0); }, qor::test::Stream::Err);
  ASSERT_EQ(r, 1);
  ASSERT_EQ(pc.configs[0]->programs, 2);
  EXPECT_NE(pc.configs[0]->data.words, own);
  EXPECT_EQ(qub_reset(other.get(), 0x200), 3);
  const std::string err = qor::test::captured([&] { r = pc.c.reset(0); }, qor::test::Stream::Err);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(pc.configs[0]->programs, 3) << err;
  EXPECT_EQ(pc.configs[0]->data.words, own);
  EXPECT_EQ(count_of(err, "already loaded"), 0) << err;
}

// Resampler taps as a filter file stores them: n symmetric 16-bit taps.
fwtest::Bytes res_taps(int n, int seed) {
  fwtest::Bytes b;
  for (int i = 0; i < n; ++i) {
    const int k = i < n / 2 ? i : n - 1 - i;
    const uint16_t t = uint16_t(seed + k % 97);
    b.push_back(uint8_t(t));
    b.push_back(uint8_t(t >> 8));
  }
  return b;
}

// The boot's filter loads reach their own tuner engines: with no module
// selected the card's own (port 0, node 0: its 8-path resampler), then each
// module in turn its own (ports 113 and 123: 10 paths), whether one module
// or two are fitted.
TEST(ResetPm, FilterLoadsReachTheirOwnEngines) {
  const Model& m = kModels[4]; // kolvar: a soft-processor model
  for (int sites : {1, 2}) {
    SCOPED_TRACE(sites);
    std::string items = "IOM=TEST,MPM=" + std::to_string(sites) + ",PM1=KOLVAR";
    if (sites == 2) items += ",PM2=KOLVAR";
    PmCard pc(5, m, sites, items, "qorkolvar_hh");
    qor::sim::Card& card = *pc.c.card.card;
    qor::sim::TunerCoreDesc own, module;
    own.nres = 8;
    module.nres = 10;
    qor::sim::fit_card_tuner_core(card, 0x10000000, own);
    auto own_cores = qor::sim::fit_card_tuner_cores(card, {0x10000000, 0x20000000}, 1);
    std::vector<std::shared_ptr<qor::sim::TunerCores>> pm_cores;
    for (int site = 0; site < sites; ++site) {
      const uint32_t chain = qor::sim::pm_chain_code(m.type, site);
      qor::sim::fit_tuner_core(pc.c.sim_boot->bus->space(chain), 0x40000000, module);
      pm_cores.push_back(qor::sim::fit_pm_tuner_cores(*pc.c.sim_boot->bus, chain, {0x40000000, 0x80000000}, 1));
    }
    pc.c.root.write(pc.c.root.dat("res_8x256_100.prm"), fwtest::prm(res_taps(2048, 100), "", "SI"));
    pc.c.root.write(pc.c.root.dat("res_10x2048_100.prm"), fwtest::prm(res_taps(2048, 500), "", "SI"));
    std::string out;
    ASSERT_EQ(pc.c.reset(0, &out), 1) << out;
    // A resampler load: 2048 words to the core's resampler port, each tap
    // in the high half; the first tap is the file's first.
    const auto own_taps = own_cores->port(0x10000000, 0, 0x3C);
    ASSERT_EQ(own_taps.size(), 2048u) << out;
    EXPECT_EQ(own_taps[0], 100u << 16);
    for (int site = 0; site < sites; ++site) {
      const auto taps = pm_cores[size_t(site)]->port(0x40000000, 0, 0x3C);
      ASSERT_EQ(taps.size(), 2048u) << site << out;
      EXPECT_EQ(taps[0], 500u << 16) << site;
    }
    EXPECT_EQ(pc.c.card.h.pmsel, sites == 2 ? 3 : 1); // the caller's selection back
  }
}

// A module image on port 0 goes to the selected processor module: module 2
// when only PM 2 is fitted, both through the chain of all modules when both
// are; with none selected it is refused.
TEST(ResetPm, PortZeroImageGoesToTheSelectedModule) {
  const Model& m = kModels[0]; // hestra
  const uint32_t crc = fwtest::crc_words(boottest::pm_bitstream(40, 0x51));
  {
    CardDesc d = CardDesc::of_type(5);
    qor::sim::PmFit f(m.idcode, m.type, m.type);
    auto cfg = std::make_shared<qor::sim::XilinxConfig>();
    f.fpga.config = cfg;
    d.pms[1] = f;
    BootCard c(d, "IOM=TEST,MPM=2,PM2=HESTRA,NPM=2");
    c.root.write(c.root.dat("pmimg.prm"), fwtest::prm(boottest::pm_image(40, 0x51)));
    int r = 0;
    const std::string out = qor::test::captured([&] { r = qub_loadfile(&c.card.h, "pmimg", LOAD_PMFPGA); });
    EXPECT_EQ(r, 1) << out;
    EXPECT_TRUE(cfg->configured);
    EXPECT_EQ(cfg->data.words, boottest::pm_bitstream(40, 0x51));
    EXPECT_EQ(c.card.h.loadcrc[3], 0u);
    EXPECT_EQ(c.card.h.loadcrc[4], crc);
  }
  {
    PmCard pc(5, m, 2, "IOM=TEST,MPM=2,PM1=HESTRA,PM2=HESTRA", "pmimg");
    int r = 0;
    const std::string out = qor::test::captured([&] { r = qub_loadfile(&pc.c.card.h, "pmimg", LOAD_PMFPGA); });
    EXPECT_GT(r, 0) << out;
    for (int site = 0; site < 2; ++site) {
      EXPECT_EQ(pc.configs[size_t(site)]->programs, 1) << site;
      EXPECT_EQ(pc.configs[size_t(site)]->data.words, boottest::pm_bitstream(40, 0x51)) << site;
    }
    EXPECT_EQ(pc.c.card.h.loadcrc[3], crc);
    EXPECT_EQ(pc.c.card.h.loadcrc[4], crc);
  }
  {
    BootCard c(CardDesc::of_type(5), "IOM=TEST,MPM=2");
    c.root.write(c.root.dat("pmimg.prm"), fwtest::prm(boottest::pm_image(40, 0x51)));
    int r = 0;
    const std::string out = qor::test::captured([&] { r = qub_loadfile(&c.card.h, "pmimg", LOAD_PMFPGA); });
    EXPECT_EQ(r, -1);
    EXPECT_NE(out.find("no processor module selected"), std::string::npos) << out;
    for (int s = 0; s < QUB_NLOADCRC; ++s) EXPECT_EQ(c.card.h.loadcrc[s], 0u) << s;
  }
}

// The slots that an image for all modules fills are those of the modules
// present (NPM), not of every site.
TEST(ResetPm, AllModulesImageFillsTheSlotsOfThePresentModules) {
  const Model& m = kModels[0];
  const uint32_t crc = fwtest::crc_words(boottest::pm_bitstream(40, 0x51));
  PmCard pc(5, m, 2, "IOM=TEST,MPM=2,PM1=HESTRA,PM2=HESTRA,NPM=1", "pmimg");
  int r = 0;
  const std::string out = qor::test::captured([&] { r = qub_loadfile(&pc.c.card.h, "pmimg", LOAD_PMFPGA | 15); });
  EXPECT_GT(r, 0) << out;
  EXPECT_EQ(pc.c.card.h.loadcrc[3], crc);
  EXPECT_EQ(pc.c.card.h.loadcrc[4], 0u);
  EXPECT_EQ(word(pc.c, kSlotPm1 + 1), 0u);
}

} // namespace

namespace {

// Card types 10 and 12 boot from DSP code like the other cards outside
// series 5, and load their IOC image by name.
TEST(ResetKinds, Types10And12BootFromDspCode) {
  for (int type : {10, 12}) {
    BootCard c(CardDesc::of_type(type), "IOM=TEST,IOC=II");
    c.write_controller(0x33);
    c.write_ioc("ii", 256, 9);
    std::string out;
    EXPECT_EQ(c.reset(0, &out), 1) << type << "\n" << out;
    EXPECT_EQ(word(c, kVersion), 399u) << type;
    EXPECT_EQ(c.sim_boot->sharc->kernels, 1) << type;
    EXPECT_TRUE(c.sim_boot->sharc->running) << type;
    EXPECT_NE(c.card.h.loadcrc[0], 0u) << type;
    EXPECT_EQ(word(c, 0x79E0), c.card.h.loadcrc[0]) << type;
  }
}

// A processor module on a card outside series 5 takes the "ss" image; on
// series-4 cards the boot first sets the chain's IR word (0x3FC3 shifted by
// the model's IR length, 18 for a kolvar).
TEST(ResetKinds, Type10LoadsItsModuleImageAndCode) {
  const Model& m = kModels[4];
  PmCard pc(10, m, 1, "IOM=TEST,IOC=II,MPM=1,PM1=KOLVAR", "qorkolvar_ss");
  pc.c.write_controller(0x33);
  pc.c.write_ioc("ii", 256, 9);
  std::string out;
  EXPECT_EQ(pc.c.reset(0, &out), 1) << out;
  EXPECT_TRUE(pc.configs[0]->configured);
  EXPECT_EQ(pc.configs[0]->data.words, boottest::pm_bitstream(40, 0x51));
  EXPECT_EQ(pc.soft(m, 0).runs, 1);
  EXPECT_EQ(word(pc.c, 0x7FEF), 0x3FC3u << 18);
}

} // namespace
