// Key behaviours on simulated cards reached through open and port set-up:
// the lock after an open in state 2, temperatures without an answer, the
// channel keys of tuner banks, the identity words and the text keys.
#include <gtest/gtest.h>
#include <sys/sem.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "bus/pmident.h"
#include "card/open/open_fixture.h"
#include "platform/sim/boot/bootsim.h"
#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/pm/coresim.h"
#include "platform/sim/pm/drpsim.h"
#include "platform/sim/pm/iocport.h"
#include "platform/sim/sysmon.h"
#include "pm/pm_card_fixture.h"
#include "support/capture.h"

using opentest::SimTest;
using Stdout = qor::test::Capture;
using qor::sim::CardDesc;

namespace {

class KeyParts : public SimTest {
protected:
  void open_card(const CardDesc& d, const std::string& flags = "IOM=NONE") {
    card = &sim.add_card(next_, d);
    std::string c = "DEVNO=" + std::to_string(next_) + "," + flags;
    ++next_;
    Stdout quiet;
    ASSERT_EQ(qub_open(h.get(), c.c_str(), nullptr, 0), 1);
  }
  // The card with the boot behaviour of its series fitted (the SoC's port
  // signature among it), then opened.
  void open_booted(const CardDesc& d, const qor::sim::BootDesc& b, const std::string& flags = "IOM=NONE") {
    card = &sim.add_card(next_, d);
    boot = qor::sim::fit_boot(*card, b);
    std::string c = "DEVNO=" + std::to_string(next_) + "," + flags;
    ++next_;
    Stdout quiet;
    ASSERT_EQ(qub_open(h.get(), c.c_str(), nullptr, 0), 1);
  }
  void TearDown() override {
    Stdout quiet;
    if (h->magic == QUB_MAGIC) qub_close(h.get());
  }
  int next_ = 0;
  std::unique_ptr<QUBSTRUCT> h = fresh();
  qor::sim::Card* card = nullptr;
  std::shared_ptr<qor::sim::BootSim> boot;
};

// An open that waited out a foreign holder reads its own keys without the
// lock; after the open a locked key waits for the holder like any other.
TEST_F(KeyParts, LockedKeysWaitForTheHolderAfterAnOpenInStateTwo) {
  sim.add_card(0, CardDesc::of_type(4, 2));
  int semid = sim.semaphore_set();
  ASSERT_GE(semid, 0);
  auto holder = std::make_unique<opentest::ForeignHolder>(semid);
  ASSERT_TRUE(holder->ok());
  {
    Stdout quiet;
    ASSERT_EQ(qub_open(h.get(), "DEVNO=0,IOM=NONE,TIMEOUT=0", nullptr, 0), 1);
  }
  ASSERT_EQ(h->state, QUB_LOCKBUSY);
  const int before = seam.semops.load();
  std::atomic<bool> done{false};
  std::atomic<int> type{0};
  std::thread reader([&] {
    type = qub_getkeyl(h.get(), 0, KEY_TYPE);
    done = true;
  });
  // The reader either asks the semaphore (and waits there) or finishes.
  while (!done && seam.semops.load() == before) std::this_thread::yield();
  EXPECT_GT(seam.semops.load(), before) << "the key was read without the lock";
  EXPECT_FALSE(done.load()) << "the key did not wait for the holder";
  holder.reset();
  reader.join();
  EXPECT_EQ(type.load(), 4);
  EXPECT_EQ(seam.semops.load(), before + 2); // lock and unlock
}

// The card temperature of type 9 comes from the FPGA mailbox (client 10,
// command 25) in 1/256 degrees; a mailbox without response words has no
// reading: -1.0, never 0.0.
TEST_F(KeyParts, MailboxWithoutAnAnswerIsNoTemperature) {
  open_card(CardDesc::pcie_card(9, 1, 4, 16));
  auto port = qor::sim::fit_ioc_port(*card, {});
  port->mailbox_responses[25] = {0x1E80}; // 30.5 degrees
  EXPECT_DOUBLE_EQ(qub_getkeyd(h.get(), 0, KEY_TEMP), 30.5);
  EXPECT_EQ(ptemp(h.get(), 0), 30);
  port->mailbox_responses[25] = {};
  EXPECT_DOUBLE_EQ(qub_getkeyd(h.get(), 0, KEY_TEMP), -1.0);
  Stdout quiet;
  EXPECT_EQ(ptemp(h.get(), 0), -1);
}

// NODMA of an input channel set up for host DMA: 0 without the NODMA flag and
// without an OPORT naming another feed; 1 with either.
TEST_F(KeyParts, NoDmaOfAnInputChannelForHostDma) {
  struct Case {
    int type;
    const char* flags;
    int want;
  } cases[] = {
      {3, "IOM=NONE", 0},       {4, "IOM=NONE", 0},
      {7, "IOM=NONE", 0},       {3, "IOM=NONE,OPORT=HOST", 0},
      {3, "IOM=NONE,NODMA", 1}, {3, "IOM=NONE,OPORT=SDDS", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("type ") + std::to_string(k.type) + " " + k.flags);
    h = fresh();
    open_card(CardDesc::of_type(k.type, 2), k.flags);
    Stdout quiet;
    MAPSTRUCT map{};
    map.bytes = 0x10000;
    ASSERT_EQ(qub_mapmem(h.get(), &map, 0, 1), 1);
    ASSERT_EQ(qub_ioport(h.get(), 0, 1, -1, -1, 16, 1000000, 0.0, 1, 0, 0), 1);
    ASSERT_GE(qub_dmasetup(h.get(), 1, -1, &map, -1, 0), 1);
    EXPECT_EQ(qub_getkeyl(h.get(), 1, KEY_NODMA), k.want);
    qub_mapmem(h.get(), &map, 0, -1);
    qub_close(h.get());
  }
}

// FPGAREV is the revision word read with the port's signature, FPGASIG the
// signature (as the open reads them: the SoC's flash version 399 is 0x18F);
// FPGADSG the design word and the word read before it, which together are
// the design's name.
TEST_F(KeyParts, FpgaRevisionSignatureAndDesignName) {
  struct Case {
    int type, version;
    char sig[5], design[9];
    int32_t rev;
  } cases[] = {{7, 399, "SSHH", "qub7dsgn", 0x18F}, {8, 0x10203, "ABCD", "abcdefgh", 0x10203}, {6, 0, "SSHH", "", 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    h = fresh();
    qor::sim::BootDesc b;
    b.soc_version = k.version;
    std::memcpy(b.soc_sig, k.sig, 4);
    std::memcpy(b.design, k.design, sizeof b.design);
    open_booted(CardDesc::of_type(k.type, 2), b);
    EXPECT_EQ(qub_getkeyl(h.get(), 0, KEY_FPGAREV), k.rev);
    int32_t sig = 0;
    std::memcpy(&sig, k.sig, 4);
    EXPECT_EQ(qub_getkeyl(h.get(), 0, KEY_FPGASIG), sig);
    if (k.design[0] != 0) {
      char name[9] = {};
      EXPECT_EQ(qub_getkey(h.get(), 0, KEY_FPGADSG, name, 8), 1);
      EXPECT_EQ(std::string(name, 8), std::string(k.design, 8));
    }
    Stdout quiet;
    qub_close(h.get());
  }
}

// The hardware revision opens only to the FACTORY flag: an installation
// setting of -1 does not match a flag that was never given.
TEST_F(KeyParts, HardwareRevisionNeedsTheFactoryFlag) {
  ::setenv("QORFACTORY", "-1", 1);
  open_card(CardDesc::pcie_card(7, 1, 2, 4));
  sim.clear_trace();
  std::string out;
  {
    Stdout cap;
    EXPECT_EQ(qub_setkeyl(h.get(), 0, KEY_HWREV, 3), 1);
    out = cap.text();
  }
  ::unsetenv("QORFACTORY");
  EXPECT_EQ(out, "HW Revision can only be changed at the QOR factory\n");
}

// EYESCAN conditions each lane (one start of its scan logic at the centre of
// the eye) only on family 8. Two lanes and no room for a grid: family 8
// starts each lane once, the other families never. The transceiver port is
// that of the main FPGA's chain, which family 8 has elsewhere.
TEST_F(KeyParts, OnlyFamilyEightConditionsTheLanes) {
  struct Case {
    int type;
    bool family8;
    int starts;
  } cases[] = {{7, false, 0}, {8, true, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    h = fresh();
    open_card(CardDesc::pcie_card(k.type, 1, 2, 4));
    ASSERT_EQ(h->fgen, k.type);
    qor::sim::DrpDesc desc;
    desc.family8 = k.family8;
    const uint32_t chain = (getJTAGsel(h.get(), 0) >> 16) & 0x1FFF;
    auto drp = qor::sim::fit_drp(*card, chain, 6, desc);
    uint16_t w[1] = {0x0002};
    EXPECT_EQ(qub_getkey(h.get(), 0, KEY_EYESCAN, w, 2), 1);
    EXPECT_EQ(drp->starts, k.starts);
    EXPECT_GT(drp->writes, 0);
    Stdout quiet;
    qub_close(h.get());
  }
}

// SYSMON of a family-8 card goes through card command 21 when the probe at
// the monitor's base carries the maker code; the registers after it carry
// none and are taken whole: register 0 for 40 degrees ((40 + 273.15) x
// 65536 / 504 + 1950 = 0xA6AD), Vint 1.0 V (65536 / 3 = 0x5555), Vaux 1.8 V
// (0x9999), register 3 zero.
TEST_F(KeyParts, SystemMonitorRegistersAfterTheProbe) {
  open_card(CardDesc::pcie_card(8, 1, 2, 4));
  auto mon = qor::sim::fit_sysmon(*card, {40.0, 8, false, false});
  sim.clear_trace();
  int32_t w[4] = {-1, -1, -1, -1};
  std::string out;
  {
    Stdout cap;
    EXPECT_EQ(qub_getkey(h.get(), 0, KEY_SYSMON, w, 16), 1);
    out = cap.text();
  }
  EXPECT_EQ(w[0], 0xA6AD);
  EXPECT_EQ(w[1], 0x5555);
  EXPECT_EQ(w[2], 0x9999);
  EXPECT_EQ(w[3], 0);
  EXPECT_EQ(commands(21).size(), 5u); // the probe and four registers
  EXPECT_EQ(out, "Node 0 SYSMON   Temp = 40.00   Vint = 1.00   Vaux = 1.80\n");
}

// NAME by selector: the DMAC, or with DMAC 0 the side of the handle's port
// (an even port is side 2); 5 the card's name, 1 and 2 the module names
// (class name and "r" with the revision); a selector without a name leaves
// the caller's text as it was.
TEST_F(KeyParts, NameBySelector) {
  // {the handle's port, DMAC, the name}
  const std::tuple<std::string, int, std::string> cases[] = {
      {",PORT=MODULE2", 0, "D2Ar3"}, {",PORT=MODULE1", 0, "A2Dr9"}, {"", 2, "D2Ar3"}, {"", 1, "A2Dr9"}, {"", 5, "QUB4"},
      {"", 3, "untouched"},
  };
  for (const auto& [port, dmac, want] : cases) {
    SCOPED_TRACE(port + " " + std::to_string(dmac));
    h = fresh();
    open_card(CardDesc::of_type(4, 2), "IOM1=A2D9,IOM2=D2A3" + port);
    char name[32] = "untouched";
    EXPECT_EQ(qub_getkey(h.get(), dmac, KEY_NAME, name, int(sizeof name)), 1);
    EXPECT_EQ(std::string(name), want);
    Stdout quiet;
    qub_close(h.get());
  }
}

// VERBOSE -1 raises a quiet handle to 1 and keeps a louder one; the key
// cannot be read.
TEST_F(KeyParts, VerboseMinusOneKeepsAtLeastOne) {
  open_card(CardDesc::of_type(4, 2));
  struct Case {
    int before, set, after;
  } cases[] = {{0, -1, 1}, {3, -1, 3}, {2, 0, 0}, {0, 2, 2}};
  for (const Case& k : cases) {
    ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_VERBOSE, k.before), 1);
    ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_VERBOSE, k.set), 1);
    EXPECT_EQ(int(h->verbose), k.after) << k.before << " then " << k.set;
  }
  qub_setkeyl(h.get(), 0, KEY_VERBOSE, 0);
  int32_t v = 0;
  Stdout quiet;
  EXPECT_EQ(qub_getkey(h.get(), 0, KEY_VERBOSE, &v, 4), -1);
}

// FLASH of 4 bytes reboots the port's FPGA from its flash only for the
// confirmation value; any other value warns, names the confirmation value
// and sends nothing to the card.
TEST_F(KeyParts, FlashRebootsOnlyForTheConfirmationValue) {
  open_card(CardDesc::of_type(7, 2));
  const std::string warning = "CAREFUL - this would reboot the FPGA if value was 0xf1a5b007\n";
  struct Case {
    uint32_t v;
    bool reboot;
  } cases[] = {{0xF1A5B007u, true},  {1, false},           {0, false},
               {0xF1A5B006u, false}, {0x07B0A5F1u, false}, {0xFFFFFFFFu, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.v);
    sim.clear_trace();
    std::string out;
    {
      Stdout cap;
      EXPECT_EQ(qub_setkeyl(h.get(), 0, KEY_FLASH, int32_t(k.v)), 1);
      out = cap.text();
    }
    // The reboot sends its packets by card command 23.
    const bool rebooted = !qor::test::commands(sim, 23).empty();
    EXPECT_EQ(rebooted, k.reboot);
    if (k.reboot) {
      EXPECT_EQ(out.find("CAREFUL"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, warning);
      EXPECT_TRUE(sim.trace().empty());
    }
  }
}

// Keys of cores: a series-5 card (type 6) with a processor module (bus type
// 4) in site 1; the card's main FPGA and the module hold cores.
class CoreKeys : public pmtest::PmCard {
protected:
  void open(const std::string& extra = "") { open_with_pms({{0x1292093, 4, 4}}, extra, 6, next_card()); }
};

// RATE on a core port answers with the port timer's result, and the core's
// rate register takes the value in every case. Without a port clock source
// the timer has nothing to program (0); with the synthesizer as source
// (MUXCLK=P) a rate below its range (3125 Hz to 150 MHz on a series-5 card
// without a family code) fails with the timer's message.
TEST_F(CoreKeys, RateOnACorePortIsThePortTimersResult) {
  struct Case {
    const char* flags;
    int rate, result;
    std::string said;
  } cases[] = {
      {",MUXCLK=P", 1000, -1, "Err: On-Board Clock Freq=1000 out of range [3125-150000000Hz]\n"},
      {"", 2000000, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flags);
    open(k.flags);
    if (HasFatalFailure()) return;
    auto core = qor::sim::fit_main_core(*card, bus.get(), 3, {});
    int ch = 0;
    // Set up without a rate: the port clock is left alone.
    std::string out = qor::test::captured([&] { ch = qub_ioport(h.get(), 7, 3, -1, -1, 16, 0, 0.0, 1, 0, 0); });
    ASSERT_EQ(ch, 5) << out;
    core->writes.clear();
    sim.clear_trace();
    int r = 0;
    out = qor::test::captured([&] { r = qub_setkeyl(h.get(), ch, KEY_RATE, k.rate); });
    EXPECT_EQ(r, k.result);
    EXPECT_EQ(out, k.said);
    EXPECT_EQ(pmtest::at(core->writes, 0x0C), std::vector<uint32_t>{uint32_t(k.rate)});
  }
}

// CNAME is the core's signature word as text, its trailing bytes below '!'
// cleared: two letters and two spaces give the two letters.
TEST_F(CoreKeys, CoreNameIsTheSignatureWithoutTrailingBlanks) {
  struct Case {
    char sig[5];
    const char* name;
  } cases[] = {{"TF  ", "TF"}, {"DUC ", "DUC"}, {"ABCD", "ABCD"}, {"    ", ""}, {"A\t\n ", "A"}};
  open();
  if (HasFatalFailure()) return;
  auto core = qor::sim::fit_core(*bus, qor::sim::pm_chain_code(4, 0), 1, {});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uint32_t w = 0;
    std::memcpy(&w, k.sig, 4);
    core->regs[0x7E0] = w;
    char name[8];
    std::memset(name, '#', sizeof name);
    EXPECT_GE(qub_getkey(h.get(), -11, KEY_CNAME, name, 5), 0);
    EXPECT_EQ(std::string(name), k.name);
    EXPECT_EQ(name[5], '#');
  }
}

} // namespace
