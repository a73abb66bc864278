// FPGA configuration over JTAG on simulated cards: Xilinx devices on a
// processor module's chain, Stratix-class devices on a module site, through
// qub_loadfile so that slots, card words and skips are seen as well.
#include <gtest/gtest.h>

#include <memory>

#include "boot/fw_fixture.h"
#include "platform/sim/boot/fpgasim.h"
#include "platform/sim/jtag/jtagcard.h"
#include "support/capture.h"
#include "support/opened_card.h"

using fwtest::Bytes;
using qor::sim::CardDesc;
using qor::test::captured;

namespace {

// Each test fits a simulated device into a JTAG chain, writes a made-up image file into a
// temporary firmware folder and loads it. The rigs share their configuration object with the
// device, so a test can set faults in it before the load and afterwards read the words that
// arrived. For Xilinx parts the return value, the CRC slot in the handle and its copy in card
// memory must agree with that. Used as the port, the constant here makes qub_loadfile return the
// image's CRC instead of loading.
constexpr int kCheck = 99;

// A card with a processor module in site 1 whose FPGA takes configuration.
struct PmKind {
  const char* what;
  int type;
  const char* pm;
  int pm_type; // as the simulated chains know it
  int irlen;
};

// The device keeps a pointer to the same cfg that the test holds, so never_done or good_usercode
// may still be changed after construction, as long as it happens before the load. The returned jt
// is kept for its counters of chain commands and FIFO blocks.
struct XilinxRig {
  explicit XilinxRig(const PmKind& k, uint32_t idcode = 0x4008093)
      : card(CardDesc::of_type(k.type), {.items = std::string("IOM=TEST,MPM=1,PM1=") + k.pm}) {
    cfg = std::make_shared<qor::sim::XilinxConfig>();
    qor::sim::JtagDevice d;
    d.idcode = idcode;
    d.irlen = k.irlen;
    d.config = cfg;
    jt = qor::sim::fit_jtag(*card.card, {{{qor::sim::pm_chain_code(k.pm_type, 0), d}}, {}});
  }
  // The card must stay declared before fw. Opening a card sets its own QORROOT and FwRoot then
  // replaces it; in the other order the loader would not look in the folder the test writes to.
  qor::test::OpenedCard card;
  fwtest::FwRoot fw;
  std::shared_ptr<qor::sim::XilinxConfig> cfg;
  std::shared_ptr<qor::sim::CardJtag> jt;
  QUBSTRUCT& h = card.h;
  // Card memory's copy of a CRC slot: slot 3 is read at cbase | 0x79E3.
  uint32_t word(int slot) { return card.card->mem(h.cbase | (0x79E0u + uint32_t(slot))); }
  // Returns the loader's result and drops its printed output; tests that check messages call
  // captured themselves.
  int load(const char* name, int flags) {
    int r = 0;
    captured([&] { r = qub_loadfile(&h, name, flags); });
    return r;
  }
};

const PmKind kPmKinds[] = {
    {"series 5, HESTRA", 5, "HESTRA", 1, 10},
    {"series 5 PCIe, HESTRAX", 6, "HESTRAX", 2, 14},
    {"series 1-3, MORVAN", 3, "MORVAN", 8, 10},
};

class XilinxPm : public testing::TestWithParam<PmKind> {};

// The first load returns 1 and fills slot 3, the slot of port 11. The second finds the same CRC
// there and returns 0.
TEST_P(XilinxPm, LoadStoresTheCrcTheDeviceTookAndASecondLoadSkips) {
  XilinxRig r(GetParam());
  ASSERT_TRUE(r.card.handle);
  const Bytes img = fwtest::bit_image(700, 5); // more than one 512-word block
  r.fw.write(r.fw.dat("pm.bit"), fwtest::bitfile(img, uint32_t(img.size())));
  // The expected CRC is taken over big-endian words because the loader swaps the bytes of a
  // bitstream before it sends them.
  const uint32_t want = fwtest::crc_words(fwtest::be_words(img));

  EXPECT_EQ(r.load("pm.bit", LOAD_PMFPGA | 11), 1) << GetParam().what;
  EXPECT_TRUE(r.cfg->configured);
  EXPECT_EQ(r.cfg->data.count(), 700u);
  EXPECT_EQ(r.cfg->data.crc(), want);
  EXPECT_EQ(r.h.loadcrc[3], want);
  EXPECT_EQ(r.word(3), want);
  // The CRC comes back as an int, so it is cast before comparing; a value with the top bit set
  // would otherwise be negative.
  EXPECT_EQ(uint32_t(qub_loadfile(&r.h, "pm.bit", LOAD_PMFPGA | kCheck)), want);

  // Both counters are read after the first load, so any chain traffic or reprogramming by the
  // second one shows as a difference.
  const int before = r.jt->chains.commands;
  const int programs = r.cfg->programs;
  EXPECT_EQ(r.load("pm.bit", LOAD_PMFPGA | 11), 0);
  EXPECT_EQ(r.jt->chains.commands, before); // nothing shifted
  EXPECT_EQ(r.cfg->programs, programs);
}

INSTANTIATE_TEST_SUITE_P(Cards, XilinxPm, testing::ValuesIn(kPmKinds));

// Card types 7 and 8 send the long data blocks through the FIFO (one card
// command -10 per block), not through staged card memory.
TEST(Xilinx, TypesSevenAndEightSendBlocksThroughTheFifo) {
  const PmKind kinds[] = {{"type 7, HESTRAX", 7, "HESTRAX", 2, 14}, {"type 8, HESTRA", 8, "HESTRA", 1, 10}};
  for (const PmKind& k : kinds) {
    SCOPED_TRACE(k.what);
    XilinxRig r(k);
    ASSERT_TRUE(r.card.handle);
    const Bytes img = fwtest::bit_image(700, 9); // the dummy and sync words, then 698 in two blocks
    r.fw.write(r.fw.dat("pm.bit"), fwtest::bitfile(img, uint32_t(img.size())));
    const uint32_t want = fwtest::crc_words(fwtest::be_words(img));
    // Drops the commands recorded while the card was opened, so that only those of the load are
    // examined below.
    r.card.sim.clear_trace();
    EXPECT_EQ(r.load("pm.bit", LOAD_PMFPGA | 11), 1);
    EXPECT_TRUE(r.cfg->configured);
    EXPECT_EQ(r.cfg->data.count(), 700u);
    EXPECT_EQ(r.cfg->data.crc(), want);
    EXPECT_EQ(r.jt->chains.fifo_blocks, 2);
    std::vector<uint32_t> counts;
    // Command words are unsigned: -10 reads as 0xFFFFFFF6 and -11, the staged form, as 0xFFFFFFF5.
    // Word 2 of a FIFO command is its block length, here 512 and then 698 - 512 = 186.
    for (const auto& e : qor::test::commands(r.card.sim, 20)) {
      EXPECT_NE(e.cmd[1], 0xFFFFFFF5u); // nothing staged
      if (e.cmd[1] == 0xFFFFFFF6u) counts.push_back(e.cmd[2]);
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{512, 186}));
    EXPECT_EQ(r.h.loadcrc[3], want);
  }
}

TEST(Xilinx, CrcKeywordSkipsBeforeReadingTheData) {
  XilinxRig r(kPmKinds[0]);
  // A file whose data is too short: read, it would fail; the CRC skips first.
  r.fw.write(r.fw.dat("pmk.prm"), fwtest::prm(Bytes(8, 1), "CRC=0x0BADF00D,ICSZ=8"));
  // Only the handle's slot is set, not card memory, so the card word checked below must have been
  // written by the skip itself.
  r.h.loadcrc[3] = 0x0BADF00D;
  std::string out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "pmk", LOAD_PMFPGA | 1), 0); });
  EXPECT_EQ(r.word(3), 0x0BADF00Du);
  EXPECT_EQ(r.cfg->programs, 0);
}

// One way for a configuration to end badly, with the return value expected for it.
struct Fault {
  const char* what;
  bool never_done;
  uint32_t usercode;
  int result;
};

class XilinxFaults : public testing::TestWithParam<Fault> {};

// A result of 0 is also what a skip returns, so the printed line and the untouched slot are what
// show the failure.
TEST_P(XilinxFaults, AFailedOrDoubtfulLoadLeavesTheSlot) {
  const Fault& f = GetParam();
  XilinxRig r(kPmKinds[0]);
  r.cfg->never_done = f.never_done;
  r.cfg->good_usercode = f.usercode;
  const Bytes img = fwtest::bit_image(40, 8);
  r.fw.write(r.fw.dat("pm.bit"), fwtest::bitfile(img, uint32_t(img.size())));
  // A nonzero start value reveals both a slot that was cleared and one that was overwritten.
  r.h.loadcrc[3] = 0x11111111;
  int res = 0;
  std::string out = captured([&] { res = qub_loadfile(&r.h, "pm.bit", LOAD_PMFPGA | 11); });
  EXPECT_EQ(res, f.result) << f.what;
  EXPECT_EQ(r.h.loadcrc[3], 0x11111111u) << f.what;
  char line[100];
  // The 40 image words make 160 bytes. A device that is never done is reported with uid ffffffff,
  // whatever USERCODE the simulation holds.
  std::snprintf(line, sizeof line, "Problem loading virtex code of 160 bytes on port=11 uid=%08x",
                f.never_done ? 0xFFFFFFFFu : f.usercode);
  EXPECT_NE(out.find(line), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Faults, XilinxFaults,
                         testing::Values(Fault{"wrong USERCODE although done", false, 0x1234, -1},
                                         Fault{"never done (class 6 gives 0)", true, 0x5A71D, 0}));

// The refusal must come before programming starts, hence the count of 0 at the end.
TEST(Xilinx, UnknownIdcodeIsRefused) {
  XilinxRig r(kPmKinds[0], 0x4010093);
  const Bytes img = fwtest::bit_image(40, 8);
  r.fw.write(r.fw.dat("pm.bit"), fwtest::bitfile(img, uint32_t(img.size())));
  std::string out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "pm.bit", LOAD_PMFPGA | 11), -1); });
  EXPECT_NE(out.find("Bad Virtex IDCODE=04010093 load aborted"), std::string::npos) << out;
  EXPECT_EQ(r.cfg->programs, 0);
}

// Class 2-4 images are walked packet by packet; a packet whose word count
// runs past the image end refuses the image before anything is shifted.
Bytes words_be(const std::vector<uint32_t>& w) {
  Bytes b;
  for (uint32_t x : w) {
    b.push_back(uint8_t(x >> 24));
    b.push_back(uint8_t(x >> 16));
    b.push_back(uint8_t(x >> 8));
    b.push_back(uint8_t(x));
  }
  return b;
}

TEST(Xilinx, OlderClassLoadsPacketByPacket) {
  XilinxRig r(kPmKinds[0], 0x1C22093); // class 3
  // The low bits of a packet header give its word count: 0x30008002 is followed by two words,
  // 0x30002001 by one and 0x20000000 by none. The walk therefore ends exactly at the image end.
  const std::vector<uint32_t> w = {0xFFFFFFFF, 0xAA995566, 0x30008002, 0x11, 0x22,
                                   0x20000000, 0x20000000, 0x30002001, 0x33, 0x20000000};
  const Bytes img = words_be(w);
  r.fw.write(r.fw.dat("old.bit"), fwtest::bitfile(img, uint32_t(img.size())));
  EXPECT_EQ(r.load("old.bit", LOAD_PMFPGA | 11), 1);
  EXPECT_EQ(r.cfg->data.words, w);
  EXPECT_EQ(r.h.loadcrc[3], fwtest::crc_words(w));
}

TEST(Xilinx, PacketPastTheImageEndIsRefusedBeforeAnyShift) {
  XilinxRig r(kPmKinds[0], 0x1C22093);
  // The header 0x30008005 announces five words but only two follow, which gives the 3 in the
  // message.
  const Bytes img = words_be({0xFFFFFFFF, 0xAA995566, 0x30008005, 0x11, 0x22});
  r.fw.write(r.fw.dat("cut.bit"), fwtest::bitfile(img, uint32_t(img.size())));
  std::string out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "cut.bit", LOAD_PMFPGA | 11), -1); });
  EXPECT_NE(out.find("runs 3 words past the image end"), std::string::npos) << out;
  EXPECT_EQ(r.cfg->programs, 0);
  EXPECT_EQ(r.h.loadcrc[3], 0u);
}

// A Stratix-class device on module site 1 of a series-5 card.
struct StratixRig {
  StratixRig() : card(CardDesc::of_type(5), {.items = "IOM=TEST"}) {
    cfg = std::make_shared<qor::sim::StratixConfig>();
    qor::sim::JtagDevice d;
    d.idcode = 0x020F30DD;
    d.irlen = 10;
    d.intel = true;
    d.config = cfg;
    qor::sim::fit_jtag(*card.card, {{{qor::sim::module_chain_code(0), d}}, {}});
  }
  qor::test::OpenedCard card;
  fwtest::FwRoot fw;
  std::shared_ptr<qor::sim::StratixConfig> cfg;
  QUBSTRUCT& h = card.h;
};

// Test bytes in which neighbouring 256-byte stretches differ. i * 31 alone repeats every 256
// bytes; adding i >> 8 makes byte 0 a 0 and byte 256 a 1, so a repeated or swapped block changes
// the CRC.
Bytes rbf(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + (i >> 8));
  return b;
}

// Success here returns the byte count, 5000, not 1 as for the Xilinx parts. The device counts 1250
// words, and they are compared as little-endian because this image is not byte-swapped.
TEST(Stratix, ImageReachesTheDeviceInBlocksAndItsLastWord) {
  StratixRig r;
  const Bytes img = rbf(5000);
  r.fw.write(r.fw.dat("mod.prm"), fwtest::prm(img));
  int res = 0;
  std::string out = captured([&] { res = qub_loadfile(&r.h, "mod", LOAD_STRATIX | 1); });
  EXPECT_EQ(res, 5000) << out;
  EXPECT_TRUE(r.cfg->configured);
  EXPECT_EQ(r.cfg->data.count(), 1250u);
  EXPECT_EQ(r.cfg->data.crc(), fwtest::crc_words(fwtest::le_words(img)));
  EXPECT_EQ(uint32_t(qub_loadfile(&r.h, "mod", LOAD_STRATIX | kCheck)), r.cfg->data.crc());
}

TEST(Stratix, WrongMarkerFails) {
  StratixRig r;
  // The marker shows up as the upper half of the reported uid: 0x1111 gives 11110001.
  r.cfg->marker = 0x1111;
  const Bytes img = rbf(64);
  int res = 0;
  // Calls the loader directly with the image in memory, so no file or CRC skip is involved.
  std::string out = captured([&] { res = qub_loadstratix(&r.h, 1, img.data(), int(img.size()), 0); });
  EXPECT_EQ(res, -1);
  EXPECT_NE(out.find("Problem loading stratix code of 64 bytes on port=1 uid=11110001"), std::string::npos) << out;
}

TEST(Stratix, OtherIdcodeIsRefused) {
  StratixRig r;
  qor::sim::JtagDevice d;
  d.idcode = 0x0123A0DD;
  d.irlen = 10;
  d.intel = true;
  // Fits the chain again with a device of another IDCODE and no configuration object, so the load
  // has to stop at the IDCODE check.
  qor::sim::fit_jtag(*r.card.card, {{{qor::sim::module_chain_code(0), d}}, {}});
  const Bytes img = rbf(64);
  std::string out = captured([&] { EXPECT_EQ(qub_loadstratix(&r.h, 1, img.data(), int(img.size()), 0), -1); });
  EXPECT_NE(out.find("Bad Stratix IDCODE=0123a0dd load aborted"), std::string::npos) << out;
}

} // namespace
