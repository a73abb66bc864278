// The card boot on simulated cards, from fixture firmware written under a
// temporary installation root.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "card/boot_fixture.h"
#include "device/handle.h"
#include "hw/bridge.h"
#include "support/capture.h"
#include "support/opened_card.h"
#include "support/text_count.h"

namespace {

using boottest::BootCard;
using qor::sim::CardDesc;

constexpr uint32_t kVersion = 0x79FF, kTimes = 0x79F8, kSocSig = 0x79FD;
// 1 January 1970 in whole seconds since 1950: 20 years with 5 leap days.
constexpr uint32_t kEpoch1970 = (20 * 365 + 5) * 86400u;
constexpr double kWall = 1.0e9;

// The result of a boot that completed.
constexpr int kCompleted = 1;

uint32_t word(BootCard& c, uint32_t off) { return c.card.card->mem(c.card.h.cbase | off); }
uint32_t mcsr_low(BootCard& c) { return c.card.card->peek(qor::hw::kRegMcsr) & 0xFFF; }

TEST(Reset, Series5BootsFromItsElfCode) {
  BootCard c(CardDesc::of_type(5));
  c.card.sim.virtual_clock().set_wall(kWall);
  c.write_controller(0x40);
  std::string out;
  const int r = c.reset(0, &out);
  EXPECT_EQ(r, kCompleted) << out;
  EXPECT_EQ(word(c, kVersion), 399u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_GE(word(c, kTimes + i), uint32_t(kWall) + kEpoch1970) << i;
    EXPECT_LE(word(c, kTimes + i), uint32_t(kWall) + kEpoch1970 + 1) << i;
  }
  EXPECT_EQ(word(c, kSocSig), 0x48485353u); // "SSHH", the simulated SoC's own
  EXPECT_EQ(mcsr_low(c), 0u);
  // The code: its low segment and its body in the boot RAM, and the
  // controller released once, after it arrived.
  const auto& ram = c.sim_boot->ram->ram;
  EXPECT_EQ(ram[0x100], 0x40);
  EXPECT_EQ(ram[0x107], 7);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(ram[size_t(0x4000 + i)], uint8_t(0x40 + i)) << i;
  EXPECT_EQ(c.sim_boot->starts, 1);
  EXPECT_EQ(c.sim_boot->platform, c.card.h.plat);
  EXPECT_EQ(c.sim_boot->pings, std::vector<uint32_t>{3});
  // The controller answers again.
  EXPECT_EQ(qub_acmd(&c.card.h, 2, int32_t(c.card.h.cbase | kVersion), 0, 0), 399);
}

// The boot writes the SoC's load signature to its card word and gives the
// handle one load letter per site, site 1 the first character; a fitted A2D
// module warns only where its site's letter is not one its image takes.
TEST(Reset, Series5SocLoadLetters) {
  struct Case {
    const char* soc;
    uint32_t word;
    std::string warning; // empty: none
  };
  const Case cases[] = {
      {"SSHH", 0x48485353u, ""}, // the A2D module of revision 8 takes 'S'
      {"HSHH", 0x48485348u, "Incorrect SOC Load=HSHH for Module=1 "},
  };
  for (const Case& k : cases) {
    qor::sim::BootDesc b;
    std::memcpy(b.soc_sig, k.soc, 4);
    BootCard c(CardDesc::of_type(5), "IOM=A2D", b);
    c.write_controller();
    std::string out;
    c.reset(0, &out); // the module's own images are not installed
    EXPECT_EQ(word(c, kSocSig), k.word) << k.soc;
    EXPECT_EQ(c.card.h.socletter[0], k.soc[0]) << k.soc;
    EXPECT_EQ(c.card.h.socletter[1], k.soc[1]) << k.soc;
    if (k.warning.empty()) EXPECT_EQ(out.find("Incorrect SOC Load"), std::string::npos) << k.soc << "\n" << out;
    else EXPECT_NE(out.find(k.warning), std::string::npos) << k.soc << "\n" << out;
  }
}

// Every series-5 card type boots from its code: ELF code on types 5 and 6,
// soft-processor code on 7-9 (type 7 with its SL clock list).
TEST(Reset, EverySeries5TypeBootsFromItsCode) {
  for (int type = 5; type <= 9; ++type) {
    BootCard c(CardDesc::of_type(type));
    c.write_controller(0x21);
    std::string out;
    const int r = c.reset(0, &out);
    EXPECT_EQ(r, kCompleted) << "type " << type << "\n" << out;
    EXPECT_EQ(word(c, kVersion), 399u) << type;
    EXPECT_EQ(mcsr_low(c), 0u) << type;
    EXPECT_EQ(c.sim_boot->pings, std::vector<uint32_t>{3}) << type;
    if (type <= 6) {
      EXPECT_EQ(c.sim_boot->ram->ram[0x4000], 0x21) << type;
      EXPECT_TRUE(c.soft_loaded().empty()) << type;
    } else {
      EXPECT_EQ(c.soft_loaded(), boottest::soft_code(24, 0x21)) << type;
    }
    if (type == 7) {
      auto* gen = c.sim_boot->ioc->device(2, 0xE0);
      ASSERT_NE(gen, nullptr);
      EXPECT_EQ(gen->regs[31], 0x0A);
      EXPECT_EQ(gen->regs[32], 0xF0);
    }
  }
}

TEST(Reset, Type7WithoutItsSlClock) {
  qor::sim::BootDesc unlocked;
  unlocked.slr.locks = false;
  struct Case {
    const char* what;
    qor::sim::BootDesc boot;
    std::string items;
    bool list;
    int result; // 0: completed
    std::string message;
  } cases[] = {
      {"no list file", {}, "IOM=TEST", false, -1, "WARNING: Problem configuring SL clock=250MHz. See help on SLR.\n"},
      {"no lock", unlocked, "IOM=TEST", true, -1, "WARNING: Problem configuring SL clock=250MHz. See help on SLR.\n"},
      {"NOSLR", unlocked, "IOM=TEST,NOSLR", false, 0, ""},
      {"MEMSPEED=300 without its list",
       {},
       "IOM=TEST,MEMSPEED=300",
       true,
       -1,
       "WARNING: Problem configuring SL clock=300MHz. See help on SLR.\n"},
  };
  for (const Case& k : cases) {
    BootCard c(CardDesc::of_type(7), k.items, k.boot);
    c.write_controller();
    if (!k.list) std::remove(c.card_file("_slr250").c_str());
    std::string out;
    const int r = c.reset(0, &out);
    EXPECT_EQ(r, k.result ? k.result : kCompleted) << k.what << "\n" << out;
    if (!k.message.empty()) {
      EXPECT_NE(out.find(k.message), std::string::npos) << k.what << "\n" << out;
    }
    EXPECT_EQ(word(c, kVersion) == 399u, k.result == 0) << k.what;
  }
}

TEST(Reset, Series5ControllerFailures) {
  struct Case {
    const char* what;
    qor::sim::BootDesc boot;
    std::string items;
    bool file;
    std::string message; // empty: the boot completes
  };
  qor::sim::BootDesc v398;
  v398.soc_version = 398;
  const std::string ver_msg = "WARNING: SoC Ver=398 not equal to Software Ver=399. See help on SoC to reload flash\n";
  const Case cases[] = {
      {"no code file", {}, "IOM=TEST", false, "Error opening load file="},
      {"flash version 398", v398, "IOM=TEST", true, ver_msg},
      {"flash version 398, NOVERSION", v398, "IOM=TEST,NOVERSION", true, ""},
      {"PM0FPGA of the signature's rest", {}, "IOM=TEST,PM0FPGA=HH", true, ""},
      {"PM0FPGA of its first character", {}, "IOM=TEST,PM0FPGA=H", true, ""},
      {"PM0FPGA other",
       {},
       "IOM=TEST,PM0FPGA=HX",
       true,
       "WARNING: SoC Sig=SSHH not compatible with required PM0FPGA=HX. See help on SoC to reload flash\n"},
      {"PM0FPGA longer than the rest",
       {},
       "IOM=TEST,PM0FPGA=HHH",
       true,
       "WARNING: SoC Sig=SSHH not compatible with required PM0FPGA=HHH. See help on SoC to reload flash\n"},
  };
  for (const Case& k : cases) {
    BootCard c(CardDesc::of_type(5), k.items, k.boot);
    if (k.file) c.write_controller();
    std::string out;
    const int r = c.reset(0, &out);
    if (k.message.empty()) {
      EXPECT_EQ(r, kCompleted) << k.what << "\n" << out;
      EXPECT_EQ(word(c, kVersion), 399u) << k.what;
      continue;
    }
    EXPECT_EQ(r, -1) << k.what;
    EXPECT_NE(out.find(k.message), std::string::npos) << k.what << "\n" << out;
    // Not stamped; without code the card is left stopped.
    if (!k.file) {
      EXPECT_EQ(mcsr_low(c), 15u) << k.what;
    }
    EXPECT_NE(word(c, kVersion), 399u) << k.what;
    // The handle gets its generation byte and break pointer back.
    EXPECT_EQ(c.card.h.lcount, 0) << k.what;
  }
}

TEST(Reset, MissingCodeFileNamesThePath) {
  BootCard c(CardDesc::of_type(5));
  std::string out;
  EXPECT_EQ(c.reset(0, &out), -1);
  EXPECT_NE(out.find("Error opening load file=" + c.root.dat("qorqub5.prm") + "\n"), std::string::npos) << out;
}

TEST(Reset, RamDiskReturnsAtOnceWithoutCardAccess) {
  qor::sim::Platform sim;
  sim.add_ramdisk(1 << 20);
  qor::test::Handle h;
  {
    qor::test::Capture quiet;
    ::setenv("QORROOT", "/nonexistent-qor-root", 1);
    ASSERT_EQ(qub_open(h.get(), "QORRAM", nullptr, 0), 1);
  }
  EXPECT_EQ(h->type, 13);
  sim.clear_trace();
  EXPECT_EQ(qub_reset(h.get(), 0), 1);
  EXPECT_TRUE(sim.trace().empty());
}

// A handle that holds no open card (DEVNO=99 opens none; a closed handle)
// is refused with one message before anything reaches a card.
TEST(Reset, HandleWithNoCardOpenIsRefused) {
  qor::sim::Platform sim;
  sim.add_card(0, CardDesc::of_type(5));
  ::setenv("QORROOT", "/nonexistent-qor-root", 1);
  struct Case {
    const char* what;
    const char* config;
    bool close; // closed after the open
    const char* said;
  } cases[] = {
      {"DEVNO=99", "DEVNO=99,IOM=TEST", false, "Err: qub_reset of device #99: no card is open on this handle\n"},
      {"a closed handle", "DEVNO=0,IOM=TEST", true, "Err: qub_reset of device #0: no card is open on this handle\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    qor::test::Handle h;
    {
      qor::test::Capture quiet;
      ASSERT_EQ(qub_open(h.get(), k.config, nullptr, 0), 1);
      if (k.close) {
        ASSERT_EQ(qub_close(h.get()), 1);
      }
    }
    sim.clear_trace();
    int r = 0;
    std::string err;
    const std::string out = qor::test::captured([&] {
      err = qor::test::captured([&] { r = qub_reset(h.get(), 0); }, qor::test::Stream::Err);
    });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(out, k.said);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(sim.trace().empty());
  }
}

TEST(Reset, BadHandle) {
  QUBSTRUCT h{};
  depcnt = 0; // the bad-magic message is said only for the first few
  std::string out = qor::test::captured([&] { EXPECT_EQ(qub_reset(&h, 0), -1); }, qor::test::Stream::Err);
  EXPECT_FALSE(out.empty());
}

} // namespace

namespace {

// A type-5 card with its code, booted once.
struct Booted {
  explicit Booted(std::string items = "IOM=TEST") : c(CardDesc::of_type(5), std::move(items)) {
    c.write_controller();
    std::string out;
    booted = c.reset(0, &out);
    EXPECT_EQ(booted, kCompleted) << out;
    c.card.sim.clear_trace();
  }
  BootCard c;
  int booted = 0;
};

using qor::test::count_of;

TEST(Reset, HoldStopsTheCardAndDisablesNvmeOfARunningOne) {
  Booted b("IOM=TEST,NVME=1,NPM=1,VERBOSE=1");
  std::string err;
  int r = 0;
  err = qor::test::captured([&] { r = b.c.reset(0x200); }, qor::test::Stream::Err);
  EXPECT_EQ(r, 3);
  EXPECT_EQ(mcsr_low(b.c), 15u);
  EXPECT_EQ(count_of(err, "Disabling NVME controller on port=11"), 1) << err;
  EXPECT_EQ(b.c.card.h.lcount, 0);
  // Held, the card does not run: a second hold leaves its NVMe alone.
  err = qor::test::captured([&] { r = b.c.reset(0x200); }, qor::test::Stream::Err);
  EXPECT_EQ(r, 3);
  EXPECT_EQ(count_of(err, "Disabling NVME"), 0) << err;
  // Nothing was loaded.
  EXPECT_EQ(b.c.sim_boot->starts, 1);
}

TEST(Reset, PortHandleSetsItsPortUpAgainOnACardOfThisVersion) {
  Booted b;
  qor::test::Handle port = qor::test::open_card(b.c.card.sim, {.items = "IOM=TEST,PORT=MODULE1"});
  ASSERT_TRUE(port);
  ::setenv("QORROOT", b.c.root.root().c_str(), 1);
  EXPECT_NE(port->ptype, 0);
  b.c.card.card->set_mem(b.c.card.h.cbase | kTimes | 1, 0);
  int r = 0;
  std::string out = qor::test::captured([&] { r = qub_reset(port.get(), 0); });
  EXPECT_EQ(r, 2) << out;
  EXPECT_NE(word(b.c, kTimes + 1), 0u); // port 1: the odd port's time word
  EXPECT_EQ(b.c.sim_boot->starts, 1);   // the card was not booted again
  // A card booted by another version is left alone.
  b.c.card.card->set_mem(b.c.card.h.cbase | kVersion, 398);
  out = qor::test::captured([&] { r = qub_reset(port.get(), 0); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(out, "HOST software version #399 does not match card #398 - aborting\n");
  // BOOT boots the card from a port handle as well.
  out = qor::test::captured([&] { r = qub_reset(port.get(), 0x1000); });
  EXPECT_EQ(r, kCompleted) << out;
  EXPECT_EQ(b.c.sim_boot->starts, 2);
  EXPECT_EQ(word(b.c, kVersion), 399u) << out;
}

TEST(Reset, SideLeavesTheOtherSidesChannelsRunning) {
  struct Case {
    const char* what;
    std::string items;
    int result;
  } cases[] = {
      {"SIDE=1 with channels on the card", "IOM=TEST,SIDE=1", 3},
      {"SIDE=1 with FORCE=1", "IOM=TEST,SIDE=1,FORCE=1", 0},
      {"no side", "IOM=TEST", 0},
  };
  for (const Case& k : cases) {
    Booted b(k.items);
    // The card counts two active channels of the other side.
    b.c.card.card->set_mem(b.c.card.h.cbase | 0x7F7D, 2);
    std::string out;
    const int r = b.c.reset(0, &out);
    if (k.result == 3) {
      EXPECT_EQ(r, 3) << k.what;
      EXPECT_NE(out.find("Leaving reset of side=1 to preserve 2 channels on alternate side\n"), std::string::npos)
          << k.what << "\n"
          << out;
      EXPECT_EQ(b.c.sim_boot->starts, 1) << k.what;
    } else {
      EXPECT_EQ(r, kCompleted) << k.what << "\n" << out;
      EXPECT_EQ(count_of(out, "Leaving reset"), 0) << k.what;
      EXPECT_EQ(b.c.sim_boot->starts, 2) << k.what;
    }
  }
}

TEST(Reset, NobrkIgnoresTheCallersBreakWordAndGivesItBack) {
  BootCard c(CardDesc::of_type(5));
  c.write_controller();
  volatile int32_t brk = 1;
  c.card.h.brk = &brk;
  std::string out;
  const int r = c.reset(0x1002, &out);
  EXPECT_EQ(r, kCompleted) << out;
  EXPECT_EQ(c.card.h.brk, &brk);
  EXPECT_EQ(word(c, kVersion), 399u);
}

TEST(Reset, DumpIomPrintsSixteenWordsWhenVerbose) {
  BootCard c(CardDesc::of_type(5), "IOM=TEST,VERBOSE=1");
  std::string out = qor::test::captured([&] { EXPECT_EQ(dump_iom(&c.card.h, 1), 0); });
  EXPECT_EQ(count_of(out, "IOM addr="), 16) << out;
  EXPECT_EQ(out.find("IOM addr=0020 data="), 0u) << out;
  EXPECT_NE(out.find("IOM addr=0110 data="), std::string::npos) << out;
  qub_setkeyl(&c.card.h, 0, KEY_VERBOSE, 0);
  out = qor::test::captured([&] { EXPECT_EQ(dump_iom(&c.card.h, 1), 0); });
  EXPECT_EQ(out, "");
}

} // namespace

namespace {

// Processor modules: identification by IDCODE, the image name of each
// site, and a failed FPGA load counted in the result. No image files are
// written, so each load names the file it looked for.
TEST(ResetPm, IdentificationAndImageNames) {
  struct Case {
    const char* what;
    int model;
    uint32_t idcode;
    int sites;
    std::string items;
    std::vector<std::string> lines; // in this order
    // The boot's result: 1, or minus the failed PMs (the test module
    // reloads with 0).
    int result;
  } cases[] = {
      {"wrong IDCODE skips the site",
       1,
       0x4011093,
       1,
       "MPM=1,PM1=HESTRA",
       {"Wrong PM=1 sig=04011093 for PM type=1 sig=0124a093\n"},
       1},
      {"the x variant of a jadrik",
       4,
       0x401D093,
       1,
       "MPM=1,PM1=JADRIK",
       {"Error opening load file=ROOT/qorjadrikx_hh.prm\n", "Bad FPGA Load of Sig=hh on Processor Module #1 type="},
       -1},
      {"a version nibble is ignored",
       1,
       0x3124A093,
       1,
       "MPM=1,PM1=HESTRA",
       {"Error opening load file=ROOT/qorhestra_hh.prm\n"},
       -1},
      {"PM1FPGA suffix",
       1,
       0x124A093,
       1,
       "MPM=1,PM1=HESTRA,PM1FPGA=X2",
       {"Error opening load file=ROOT/qorhestra_hhx2.prm\n", "Bad FPGA Load of Sig=hhx2 on Processor Module #1"},
       -1},
      {"PMWBTR suffix",
       1,
       0x124A093,
       1,
       "MPM=1,PM1=HESTRA,PMWBTR",
       {"Error opening load file=ROOT/qorhestra_hhtr.prm\n"},
       -1},
      {"two equal modules load on port 15",
       1,
       0x124A093,
       2,
       "MPM=2,PM1=HESTRA,PM2=HESTRA",
       {"Bad FPGA Load of Sig=hh on Processor Module #5 type=", "Bad FPGA Load of Sig=hh on Processor Module #2 type="},
       -2},
      {"PM1FPGA loads them apart",
       1,
       0x124A093,
       2,
       "MPM=2,PM1=HESTRA,PM2=HESTRA,PM1FPGA=A",
       {"Bad FPGA Load of Sig=hha on Processor Module #1 type=",
        "Bad FPGA Load of Sig=hh on Processor Module #2 type="},
       -2},
  };
  for (const Case& k : cases) {
    BootCard c(boottest::with_pms(CardDesc::of_type(5), k.model, k.idcode, k.sites, nullptr), "IOM=TEST," + k.items);
    c.write_controller();
    std::string out;
    const int r = c.reset(0, &out);
    EXPECT_EQ(r, k.result) << k.what << "\n" << out;
    size_t at = 0;
    for (std::string line : k.lines) {
      if (line.rfind("Error opening load file=ROOT/", 0) == 0)
        line = "Error opening load file=" + c.root.root() + "/dat/" + line.substr(29);
      const size_t found = out.find(line, at);
      EXPECT_NE(found, std::string::npos) << k.what << ": " << line << "\n" << out;
      if (found != std::string::npos) at = found + 1;
    }
    // A site that failed has its PM type cleared; the boot went on to the end.
    for (int i = 0; i < k.sites; ++i) EXPECT_EQ(c.card.h.pmtype[i], 0) << k.what << " site " << i + 1;
    EXPECT_EQ(word(c, kVersion), 399u) << k.what;
  }
}

} // namespace

namespace {

// Cards before series 5 boot from DSP code and load their IOC image by
// the module kinds' name.
TEST(ResetOlder, CardsBeforeSeries5BootFromDspCode) {
  for (int type : {3, 4}) {
    BootCard c(CardDesc::of_type(type));
    c.card.sim.virtual_clock().set_wall(kWall);
    c.write_controller(0x77);
    c.write_ioc("ii", 512, 3);
    std::string out;
    const int r = c.reset(0, &out);
    EXPECT_EQ(r, kCompleted) << "type " << type << "\n" << out;
    EXPECT_EQ(word(c, kVersion), 399u) << type;
    EXPECT_EQ(word(c, kTimes), uint32_t(kWall) + kEpoch1970) << type;
    EXPECT_EQ(mcsr_low(c), 0u) << type;
    EXPECT_EQ(c.sim_boot->sharc->kernels, 1) << type;
    EXPECT_TRUE(c.sim_boot->sharc->running) << type;
    // The IOC slot's card word holds what the handle's slot holds.
    EXPECT_EQ(word(c, 0x79E0), c.card.h.loadcrc[0]) << type;
  }
}

} // namespace

namespace {

// Bus settings after the boot: the PCI latency timer, and the PCIe device
// control word's read request and write payload fields.
TEST(ResetBus, PciLatencyAndPcieFields) {
  struct Case {
    const char* what;
    int type;
    std::string items;
    uint32_t read_req, payload;     // fields of register 0xE4 after the boot (PCIe)
    std::vector<std::string> lines; // on standard error (verbose)
  } cases[] = {
      {"PCI card with a latency timer of 0", 5, "", 0, 0, {"Low System PCI Latency Timer = 00, override in effect\n"}},
      {"PCIe type 6", 6, "", 2, 0, {"System PCIe Read Payload=0 out of range (1,3), override=2 in effect\n"}},
      {"PCIe type 9: payload at least 1",
       9,
       "",
       2,
       1,
       {"System PCIe Read Payload=0 out of range (1,3), override=2 in effect\n",
        "System PCIe Write Payload=0 out of range (1,1), override=1 in effect\n"}},
      {"WMPL sets the payload outright", 6, ",WMPL=3", 2, 3, {"System PCIe Write Payload override=3 in effect\n"}},
  };
  for (const Case& k : cases) {
    BootCard c(CardDesc::of_type(k.type), "IOM=TEST,VERBOSE=1" + k.items);
    c.write_controller();
    int r = 0;
    std::string err = qor::test::captured([&] { r = c.reset(0); }, qor::test::Stream::Err);
    EXPECT_EQ(r, kCompleted) << k.what;
    for (const auto& line : k.lines) EXPECT_NE(err.find(line), std::string::npos) << k.what << ": " << line << err;
    if (k.type >= 6) {
      const uint32_t dc = c.card.card->peek(0xE4);
      EXPECT_EQ((dc >> 12) & 7, k.read_req) << k.what;
      EXPECT_EQ((dc >> 5) & 7, k.payload) << k.what;
    }
  }
}

} // namespace

namespace {

// A second boot of a running card skips the images its load words say it
// holds; FORCE=1 loads them again.
TEST(ResetOlder, SecondBootSkipsWhatTheCardHoldsUnlessForced) {
  struct Case {
    const char* what;
    std::string items;
    int skipped; // "already loaded" lines of the second boot
  } cases[] = {{"plain", "IOM=TEST,VERBOSE=1", 1}, {"FORCE=1", "IOM=TEST,VERBOSE=1,FORCE=1", 0}};
  for (const Case& k : cases) {
    BootCard c(CardDesc::of_type(4), k.items);
    c.write_controller();
    c.write_ioc("ii", 256, 5);
    int r = 0;
    std::string err = qor::test::captured([&] { r = c.reset(0); }, qor::test::Stream::Err);
    ASSERT_EQ(r, kCompleted) << k.what << err;
    EXPECT_EQ(count_of(err, "already loaded"), 0) << k.what << err;
    const uint32_t crc = c.card.h.loadcrc[0];
    EXPECT_NE(crc, 0u) << k.what;
    err = qor::test::captured([&] { r = c.reset(0); }, qor::test::Stream::Err);
    EXPECT_EQ(r, kCompleted) << k.what;
    EXPECT_EQ(count_of(err, "already loaded"), k.skipped) << k.what << err;
    EXPECT_EQ(c.card.h.loadcrc[0], crc) << k.what;
    EXPECT_EQ(word(c, 0x79E0), crc) << k.what;
  }
}

} // namespace
