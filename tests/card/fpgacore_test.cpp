// The card handle of a core that a plug-in runs on a card: device strings,
// the core ports of PMxCOREy flags, a core-hosted device's own registers,
// and the ring descriptors of the transfers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "card/open/open_fixture.h"
#include "hw/blocks.h"
#include "support/capture.h"

using opentest::SimTest;
using qor::sim::CardDesc;
using qor::test::Capture;
using qor::test::captured;

namespace {

// Fixture with simulated card 0 of type 6 and one zeroed handle, z. TearDown closes z after each
// test, even where z.card is null by then, so a test must not leave z.card pointing at something
// that dies with the test body.
class FpgaCore : public SimTest {
protected:
  void SetUp() override { sim.add_card(0, CardDesc::of_type(6, 2)); }
  void TearDown() override {
    Capture quiet;
    FPGA_close(&z);
  }
  ZIDA z{};
};

TEST_F(FpgaCore, LibraryAndSubCoresNeedNothingOpened) {
  EXPECT_EQ(FPGA_open(&z, "libCore"), 0);
  EXPECT_EQ(z.card, nullptr);
  const std::string out = captured([&] { EXPECT_EQ(FPGA_open(&z, "subCore"), 0); });
  EXPECT_EQ(out, "subCore call shouldnt happen\n");
  EXPECT_EQ(z.card, nullptr);
}

// The expected dmac is minus (10 x module + core) of the OPORT entry: PM1CORE3 gives -(10 + 3) =
// -13, with the IPORT core leaving no trace in it. PM5 still opens, but its module index becomes
// -1 and only the core number remains, -3.
TEST_F(FpgaCore, PortsWithoutDma) {
  struct {
    const char* ports;
    int dmac, pm, port;
  } cases[] = {
      {"IPORT=PM1CORE2,OPORT=PM1CORE3", -13, 1, 3},
      {"IPORT=PM1CORE2,OPORT=PM5CORE3", -3, -1, 3},
      {"IPORT=PM2CORE1,OPORT=PM2CORE4", -24, 2, 4},
  };
  for (const auto& c : cases) {
    ZIDA one{};
    const std::string dev = std::string("DEVNO=0,IOM=NONE,COREIO=0,") + c.ports;
    {
      Capture quiet;
      ASSERT_EQ(FPGA_open(&one, dev.c_str()), 0) << c.ports;
    }
    ASSERT_NE(one.card, nullptr);
    EXPECT_EQ(one.card->dmaci, c.dmac) << c.ports;
    EXPECT_EQ(one.card->dmaco, c.dmac) << c.ports;
    EXPECT_EQ(one.card->pmindex, c.pm) << c.ports;
    EXPECT_EQ(one.card->pindex, c.port) << c.ports;
    EXPECT_EQ(one.card->coreback, &one);
    Capture quiet;
    EXPECT_EQ(FPGA_close(&one), 0);
    EXPECT_EQ(one.card, nullptr);
  }
}

// Besides a device number with no card behind it, these cover an IPORT without a core, no IPORT at
// all, and a module that is not a digit. The last three match only the start of the message.
TEST_F(FpgaCore, FailuresFreeTheHandle) {
  struct {
    const char* dev;
    const char* said;
  } cases[] = {
      {"DEVNO=7,IOM=NONE", "Err opening device=DEVNO=7,IOM=NONE\n"},
      {"DEVNO=0,IOM=NONE,COREIO=0,IPORT=PM1,OPORT=PM1CORE3", "Err: device="},
      {"DEVNO=0,IOM=NONE,COREIO=0,OPORT=PM1CORE3", "Err: device="},
      {"DEVNO=0,IOM=NONE,COREIO=0,IPORT=PMXCORE2,OPORT=PM1CORE3", "Err: device="},
  };
  for (const auto& c : cases) {
    ZIDA one{};
    const std::string out = captured([&] { EXPECT_EQ(FPGA_open(&one, c.dev), -1) << c.dev; });
    EXPECT_NE(out.find(c.said), std::string::npos) << c.dev << ": " << out;
    EXPECT_EQ(one.card, nullptr) << c.dev;
  }
}

// The object's own system registers: what a core-hosted device reads.
int32_t regs[1024];
// The address wraps at 4 KiB and is cut to a whole word, so 0x7E4 reads regs[505] and no address
// can index outside the 1024 words.
int32_t own_rd(ZIDA*, int32_t a) { return regs[(uint32_t(a) & 0xFFF) >> 2]; }
int own_wr(ZIDA*, int32_t a, int32_t v) {
  regs[(uint32_t(a) & 0xFFF) >> 2] = v;
  return 1;
}

TEST_F(FpgaCore, CoreHostedDeviceReadsItsOwnSignature) {
  std::memset(regs, 0, sizeof regs);
  regs[0x7E0 / 4] = 0x44444654;
  // Five distinct values, 11 to 15, so that a field filled from the wrong word shows up.
  for (int k = 1; k <= 5; ++k) regs[0x7E0 / 4 + k] = 10 + k;
  // Both operations must be in place before FPGA_open, which already reads the signature words
  // through them.
  z.sysrd = own_rd;
  z.syswr = own_wr;
  {
    Capture quiet;
    ASSERT_EQ(FPGA_open(&z, "WIX-CORE,IOM=NONE"), 0);
  }
  QUBSTRUCT* p = z.card;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->devno, -3);
  EXPECT_EQ(p->tcsig, 0x44444654u);
  EXPECT_EQ(p->tco, 11);
  EXPECT_EQ(p->tmdw, 12);
  EXPECT_EQ(p->tnres, 13);
  EXPECT_EQ(p->tnps, 14);
  EXPECT_EQ(p->tcfxo, 15);
  // Writes go through the object's own write operation, blocks word by word.
  EXPECT_EQ(FPGA_syswr(&z, 0x20, 9), 1);
  EXPECT_EQ(regs[0x20 / 4], 9);
  const int32_t blk[3] = {1, 2, 3};
  FPGA_syswrblk(&z, 0x40, blk, 3);
  // The last word ends up at the start address, so the block does not step through addresses; if
  // it did, 1 would be here.
  EXPECT_EQ(regs[0x40 / 4], 3);
  // The handle's processor-module bus words are the core's system registers.
  EXPECT_EQ(qub_rpbx(p, 0, 0x7E4), 11);
  qub_wpbx(p, 0, 0x24, 0x5A5A);
  EXPECT_EQ(regs[0x24 / 4], 0x5A5A);
}

TEST_F(FpgaCore, ProcessRefusesDescriptorsOutsideTheirBuffers) {
  QUBSTRUCT card{};
  card.magic = QUB_MAGIC;
  card.isY5 = 1;
  card.dmaco = 2;
  z.card = &card;
  std::vector<char> data(4096);
  struct {
    // In order: zero size, more held than the size, negative held, a write offset equal to the
    // size (4095 is the last inside), and a negative read offset.
    int32_t size, held, wr, rd;
  } bad[] = {{0, 0, 0, 0}, {4096, 5000, 0, 0}, {4096, -1, 0, 0}, {4096, 0, 4096, 0}, {4096, 0, 0, -4}};
  for (const auto& b : bad) {
    char desc[80] = {};
    // The four 32-bit words fill bytes 0 to 15 of the descriptor, and the buffer pointer goes at
    // byte 72.
    std::memcpy(desc, &b, 16);
    char* d = data.data();
    std::memcpy(desc + 72, &d, sizeof d);
    const std::string out = captured([&] { EXPECT_EQ(FPGA_process(&z, desc, nullptr, desc), -1); });
    EXPECT_FALSE(out.empty());
  }
  // From here the descriptor's words are in range, so the refusal has to come from the channel
  // number.
  card.dmaco = 99;
  char desc[80] = {};
  const int32_t ok[4] = {4096, 0, 0, 0};
  std::memcpy(desc, ok, 16);
  char* d = data.data();
  std::memcpy(desc + 72, &d, sizeof d);
  EXPECT_EQ(FPGA_process(&z, desc, nullptr, desc), -1);
  // card is a local, so it is detached before TearDown passes z to FPGA_close.
  z.card = nullptr;
}

} // namespace
