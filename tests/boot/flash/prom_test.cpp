// Platform Flash PROMs on simulated series cards: identification, size
// checks and user areas, erase, programming with read-back, verification.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "boot/flash/flash.h"
#include "boot/flash/flash_fixture.h"
#include "boot/fw_fixture.h"
#include "platform/sim/boot/flashsim.h"
#include "platform/sim/jtag/jtagcard.h"
#include "support/capture.h"
#include "support/opened_card.h"
#include "support/text_count.h"

namespace {

using flashtest::pattern;
using qor::test::captured;
using qor::test::count_of;

// A series-5 card (no FPGA generation code: the PROM is on port 4, the
// module chain) with a PROM of the family.
struct PromRig {
  explicit PromRig(int family, const std::string& items = "IOM=TEST")
      : card(qor::sim::CardDesc::of_type(5), {.items = items}) {
    prom = qor::sim::fit_prom(*card.card, qor::sim::kChainModule, family);
  }
  qor::test::OpenedCard card;
  fwtest::FwRoot fw;
  std::shared_ptr<qor::sim::PromSim> prom;
  QUBSTRUCT& h = card.h;
  int load(std::vector<uint8_t>& img, std::string* out = nullptr) {
    int r = 0;
    std::string o = captured([&] { r = qub_loadflash(&h, img.data(), int(img.size()), 0); });
    if (out) *out = o;
    return r;
  }
};

// A family-1 image through the firmware loader (which pads it to 128 KiB of
// all ones): erased, programmed in 256-byte blocks in flash bit order (per word the bytes reversed, each
// byte's bits reversed), read back equal.
TEST(Prom, FamilyOneRoundTripThroughTheLoader) {
  PromRig r(1);
  ASSERT_TRUE(r.card.handle);
  std::vector<uint8_t> img = {0x01, 0x02};
  const std::vector<uint8_t> rest = pattern(0x1000 - 2, 7);
  img.insert(img.end(), rest.begin(), rest.end());
  r.fw.write(r.fw.dat("boot.prm"), fwtest::prm(img));
  std::string out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "boot", LOAD_FLASH), 0); });
  EXPECT_NE(out.find("Flash loaded with 0 errors"), std::string::npos) << out;
  EXPECT_EQ(r.prom->erases, 1);
  EXPECT_EQ(r.prom->programs, 512);
  EXPECT_EQ(r.prom->program_addrs[1], 0x100u);
  EXPECT_EQ(r.prom->mem[3], 0x80);
  EXPECT_EQ(r.prom->mem[2], 0x40);
  EXPECT_EQ(r.prom->mem[0x1000], 0xFF); // the padding
  std::vector<uint8_t> back(100, 0);
  captured([&] { EXPECT_EQ(qub_unloadflash(&r.h, back.data(), 100, 0), 100); });
  EXPECT_EQ(back, std::vector<uint8_t>(img.begin(), img.begin() + 100));
}

// A bit that stays 1: three attempts at its block, then one differing word.
TEST(Prom, StuckBitGivesOneErrorLine) {
  PromRig r(1);
  ASSERT_TRUE(r.card.handle);
  r.prom->stuck_addr = 5;
  r.prom->stuck_mask = 0x01;
  std::vector<uint8_t> img(0x400, 0x00);
  std::string out;
  EXPECT_EQ(r.load(img, &out), -1); // one differing word: -1
  EXPECT_EQ(count_of(out, "Err at"), 1) << out;
  EXPECT_NE(out.find("Err at i=00000001 of n=00000100  r=00800000 w=00000000 d=00800000"), std::string::npos) << out;
  EXPECT_NE(out.find("Flash loaded with 1 errors"), std::string::npos) << out;
  EXPECT_EQ(r.prom->programs, 4 + 2); // block 0 three times
}

// Programming cut short of the device's program time does not stick.
TEST(Prom, ProgramDelayBelowTheDevicesTimeFails) {
  PromRig r(1, "IOM=TEST,PDELAY=100");
  ASSERT_TRUE(r.card.handle);
  std::vector<uint8_t> img(0x100, 0x00);
  EXPECT_EQ(r.load(img), -64); // all 64 words of the 0x100 bytes differ
}

TEST(Prom, UserSegmentOfTheLargestPromIsWrittenWithoutErase) {
  PromRig r(4);
  ASSERT_TRUE(r.card.handle);
  std::vector<uint8_t> img = pattern(0x10000, 9);
  std::string out;
  EXPECT_EQ(r.load(img, &out), 0) << out.substr(0, 600);
  EXPECT_EQ(r.prom->erases, 0);
  ASSERT_FALSE(r.prom->program_addrs.empty());
  EXPECT_EQ(r.prom->program_addrs.front(), 0x3F0000u);
  EXPECT_EQ(r.prom->program_addrs.back(), 0x3FFFE0u);
}

struct Refusal {
  const char* what;
  int family;
  size_t bytes;
  const char* message;
};

TEST(Prom, SizesTheDeviceDoesNotTakeAreRefused) {
  const Refusal cases[] = {
      {"family 4, not its size", 4, 0x1000, "Platform Flash IDCODE=05059093 nprog=4096 != nexpect=4194304"},
      {"family 1, one byte over", 1, 0x20001, "Platform Flash IDCODE=05044093 nprog=131073 > nprom=131072"},
      {"family 1, the user record area past its end", 1, 0x2C00, "nprom=131072"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    PromRig r(c.family);
    ASSERT_TRUE(r.card.handle);
    std::vector<uint8_t> img(c.bytes, 0);
    std::string out;
    EXPECT_EQ(r.load(img, &out), -1);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(r.prom->erases, 0);
    EXPECT_EQ(r.prom->programs, 0);
  }
}

TEST(Prom, UnknownIdcodeIsRefused) {
  PromRig r(2);
  ASSERT_TRUE(r.card.handle);
  r.card.card->jtag().chains.device(qor::sim::kChainModule)->idcode = 0x5099093;
  r.prom->idcode = 0x5099093;
  std::vector<uint8_t> img(0x100, 0);
  std::string out;
  EXPECT_EQ(r.load(img, &out), -1);
  EXPECT_NE(out.find("Bad Platform Flash IDCODE=05099093 on port=4"), std::string::npos) << out;
  EXPECT_EQ(r.prom->erases, 0);
}

// With a DIODE module in site 2 an image of 128 KiB goes to port 2.
TEST(Prom, DiodeModuleInSiteTwoTakesTheImage) {
  PromRig r(1, "IOM1=NONE,IOM2=DIODE");
  ASSERT_TRUE(r.card.handle);
  ASSERT_EQ(r.h.mtype[1], 30);
  auto site2 = qor::sim::fit_prom(*r.card.card, qor::sim::kChainSite2, 1, 20);
  std::vector<uint8_t> img = pattern(0x20000, 11);
  EXPECT_EQ(r.load(img), 0);
  EXPECT_EQ(site2->programs, 512);
  EXPECT_EQ(r.prom->programs, 0);
}

// A family-2 PROM is not read back block by block; the verification still
// compares the whole image.
TEST(Prom, FamilyTwoRoundTrip) {
  PromRig r(2);
  ASSERT_TRUE(r.card.handle);
  std::vector<uint8_t> img = pattern(100, 13); // a last block of 4 bytes, padded
  EXPECT_EQ(r.load(img), 0);
  EXPECT_EQ(r.prom->programs, 4);
  EXPECT_EQ(r.prom->mem[100], 0xFF);
}

TEST(Prom, UserRecordReadReturnsZero) {
  PromRig r(1);
  ASSERT_TRUE(r.card.handle);
  std::vector<uint8_t> rec(2048, 0xAA);
  EXPECT_EQ(qub_uflash(&r.h, rec.data(), 2048, 0), 0);
}

TEST(Prom, RecordFramesClearOnlyBitsWhoseSourceIsZero) {
  std::vector<uint8_t> rec(32, 0xFF), frame(164, 0xFF);
  rec[31] = 0x7F; // source bit 255: destination bit 0
  rec[0] = 0xFE;  // source bit 0: i mod 16 = 11 (P = 0), i >> 4 = 15: i = 251, byte 31 + 7
  EXPECT_EQ(mem2prom(rec.data(), frame.data()), 0);
  std::vector<uint8_t> want(164, 0xFF);
  want[0] = 0xFE;
  want[38] = 0xF7;
  EXPECT_EQ(frame, want);
}

} // namespace
