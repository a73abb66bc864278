// Key behaviours on simulated cards reached through open and port set-up:
// the lock after an open in state 2, temperatures without an answer, the
// channel keys of tuner banks, the identity words and the text keys.
#include <gtest/gtest.h>
#include <sys/sem.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "support/capture.h"
#include "card/open/open_fixture.h"
#include "bus/pmident.h"
#include "platform/sim/pm/iocport.h"
#include "platform/sim/pm/drpsim.h"
#include "platform/sim/jtag/jtagcard.h"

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
  void TearDown() override {
    Stdout quiet;
    if (h->magic == QUB_MAGIC) qub_close(h.get());
  }
  int next_ = 0;
  std::unique_ptr<QUBSTRUCT> h = fresh();
  qor::sim::Card* card = nullptr;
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
      {3, "IOM=NONE", 0},          {4, "IOM=NONE", 0},          {7, "IOM=NONE", 0},
      {3, "IOM=NONE,OPORT=HOST", 0}, {3, "IOM=NONE,NODMA", 1},  {3, "IOM=NONE,OPORT=SDDS", 1},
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

// NAME by selector: 5 the card's name; a selector without a name leaves the
// caller's text as it was.
TEST_F(KeyParts, NameOfTheCard) {
  open_card(CardDesc::of_type(7, 2));
  char name[32] = "untouched";
  EXPECT_EQ(qub_getkey(h.get(), 5, KEY_NAME, name, int(sizeof name)), 1);
  EXPECT_STREQ(name, "QUB7");
  std::strcpy(name, "untouched");
  EXPECT_EQ(qub_getkey(h.get(), 3, KEY_NAME, name, int(sizeof name)), 1);
  EXPECT_STREQ(name, "untouched");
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
  h->verbose = 0;
  int32_t v = 0;
  Stdout quiet;
  EXPECT_EQ(qub_getkey(h.get(), 0, KEY_VERBOSE, &v, 4), -1);
}

// FLASH with a value other than the confirmation value warns, names the
// value and sends nothing to the card.
TEST_F(KeyParts, FlashWithoutTheConfirmationOnlyWarns) {
  open_card(CardDesc::of_type(7, 2));
  sim.clear_trace();
  std::string out;
  {
    Stdout cap;
    EXPECT_EQ(qub_setkeyl(h.get(), 0, KEY_FLASH, 1), 1);
    out = cap.text();
  }
  EXPECT_EQ(out, "CAREFUL - this would reboot the FPGA if value was 0xf1a5b007\n");
  EXPECT_TRUE(sim.trace().empty());
}

} // namespace
