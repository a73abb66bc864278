// IOC code and module microcontroller code on cards before series 5.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boot/fw_fixture.h"
#include "platform/sim/boot/iocsim.h"
#include "support/capture.h"
#include "support/opened_card.h"

using fwtest::Bytes;
using qor::sim::CardDesc;
using qor::test::captured;

#include "boot/boot.h"

namespace {

TEST(IocLoad, NewMethodSendsWordsAndATailOfTheRest) {
  qor::test::OpenedCard card(CardDesc::of_type(3, 6), {.items = "IOM=TEST"});
  auto loads = qor::sim::install_iocload(*card.card);
  fwtest::FwRoot fw;
  Bytes img = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  fw.write(fw.dat("ioc.prm"), fwtest::prm(img));
  card.h.loadcrc[1] = card.h.loadcrc[2] = 0x77;
  int res = 0;
  std::string out = captured([&] { res = qub_loadfile(&card.h, "ioc", LOAD_IOCONLY); });
  EXPECT_EQ(res, 10) << out;
  ASSERT_EQ(loads->images.size(), 1u);
  // Two whole words, then 16 bytes holding bytes 8-9 and zeros: 6 words.
  const std::vector<uint32_t> want = {0x04030201, 0x08070605, 0x0A09, 0, 0, 0};
  EXPECT_EQ(loads->images[0], want);
  EXPECT_EQ(card.h.loadcrc[1], 0u); // module images go with a new IOC image
  EXPECT_EQ(card.h.loadcrc[2], 0u);
  // The CRC covers the whole words: the last two bytes are no word.
  EXPECT_EQ(card.h.loadcrc[0], fwtest::crc_words({0x04030201, 0x08070605}));
  // The same image again: skipped.
  out = captured([&] { res = qub_loadfile(&card.h, "ioc", LOAD_IOCONLY); });
  EXPECT_EQ(res, 0);
  EXPECT_EQ(loads->images.size(), 1u);
}

// With verbose value 2 the new method reads every whole word back from
// card memory after the DMA, before the IOC takes the image; with any other
// value it reads none.
TEST(IocLoad, NewMethodReadsTheWordsBackOnRequest) {
  for (int verbose : {1, 2}) {
    SCOPED_TRACE(verbose);
    qor::test::OpenedCard card(CardDesc::of_type(3, 6), {.items = "IOM=TEST,VERBOSE=" + std::to_string(verbose)});
    qor::sim::install_iocload(*card.card);
    Bytes img(22);
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(3 * i + 1);
    card.sim.clear_trace();
    std::string out;
    const std::string err =
        captured([&] { out = captured([&] { qub_loadioc(&card.h, img.data(), 22, 4096); }); }, qor::test::Stream::Err);
    std::vector<uint32_t> reads;
    for (const auto& e : qor::test::commands(card.sim)) {
      if (e.cmd[0] == 5) break;
      if (e.cmd[0] == 2) reads.push_back(e.cmd[1]);
    }
    const uint32_t at = card.h.cbase | 0x8000;
    const std::vector<uint32_t> want =
        verbose == 2 ? std::vector<uint32_t>{at, at + 1, at + 2, at + 3, at + 4} : std::vector<uint32_t>{};
    EXPECT_EQ(reads, want) << out << err;
    EXPECT_EQ(out.find("Bad data="), std::string::npos) << out;
  }
}

TEST(ModLoad, FullBlockAndATailOfPadding) {
  qor::test::OpenedCard card(CardDesc::of_type(3), {.items = "IOM=TEST"});
  Bytes img(4096);
  for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i);
  card.sim.clear_trace();
  int res = 0;
  captured([&] { res = qub_loadmod(&card.h, 2, img.data(), int(img.size()), 0); });
  EXPECT_EQ(res, 4096);
  const uint32_t stage = card.h.cbase | 0x7A00;
  std::vector<std::array<uint32_t, 3>> blocks;
  for (const auto& e : qor::test::commands(card.sim, 8)) blocks.push_back({e.cmd[1], e.cmd[2], e.cmd[3]});
  const std::vector<std::array<uint32_t, 3>> want = {{stage, 134, 1024}, {stage, 134, 4}};
  EXPECT_EQ(blocks, want);
  // The tail block last: 16 bytes of 0xFF.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(card.card->mem(stage + i), 0xFFFFFFFFu) << i;
  // Register 134 ends at 16.
  const auto iocw = qor::test::commands(card.sim, 14);
  ASSERT_FALSE(iocw.empty());
  EXPECT_EQ(iocw.back().cmd[1], 134u);
  EXPECT_EQ(iocw.back().cmd[2], 16u);
}

TEST(IocLoad, OldMethodSendsBytesThroughTheByteRegister) {
  // Card revision 4 or lower (and types 2 and 11): the old method.
  qor::test::OpenedCard card(CardDesc::of_type(3, 4), {.items = "IOM=TEST"});
  Bytes img = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  int res = 0;
  const std::string out = captured([&] { res = qub_loadioc(&card.h, img.data(), int(img.size()), 4096); });
  EXPECT_EQ(res, 10) << out;
  EXPECT_EQ(out, "");
  // Eight bytes (the image rounded down to 8), then 16 holding bytes 8-9 and zeros.
  Bytes want = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(card.card->byte_port(), want);
  // The processors run again afterwards.
  EXPECT_EQ(card.card->peek(0x48) & 0xFFF, 0u);
}

TEST(IocLoad, OldMethodPiecesOfAtMost1024Bytes) {
  qor::test::OpenedCard card(CardDesc::of_type(3, 2), {.items = "IOM=TEST"});
  Bytes img(2500);
  for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 7);
  card.sim.clear_trace();
  captured([&] { qub_loadioc(&card.h, img.data(), int(img.size()), 4096); });
  std::vector<int32_t> pieces;
  for (const auto& e : card.sim.requests())
    if (e.function == 7) pieces.push_back(e.bytes);
  // 2496 bytes (rounded down to 8) as 1024, 1024, 448, then the 16-byte tail.
  EXPECT_EQ(pieces, (std::vector<int32_t>{1024, 1024, 448, 16}));
  const Bytes port = card.card->byte_port();
  ASSERT_EQ(port.size(), 2512u);
  EXPECT_TRUE(std::equal(img.begin(), img.end(), port.begin()));
  EXPECT_EQ(port[2500], 0);
}

TEST(IocLoad, FileLoaderMainPathSetsTheIocSlotAndClearsTheModuleSlots) {
  qor::test::OpenedCard card(CardDesc::of_type(3, 6), {.items = "IOM=TEST"});
  auto loads = qor::sim::install_iocload(*card.card);
  fwtest::FwRoot fw;
  Bytes img = {1, 0, 0, 0, 2, 0, 0, 0};
  fw.write(fw.dat("qorqub3_abc.prm"), fwtest::prm(img));
  card.h.loadcrc[1] = card.h.loadcrc[2] = 0x77;
  int res = 0;
  const std::string out = captured([&] { res = qub_loadfile(&card.h, "*_abc", LOAD_IOC); });
  EXPECT_EQ(res, 8) << out;
  ASSERT_EQ(loads->images.size(), 1u);
  EXPECT_EQ(loads->images[0], (std::vector<uint32_t>{1, 2, 0, 0, 0, 0}));
  const uint32_t crc = fwtest::crc_words({1, 2});
  EXPECT_EQ(card.h.loadcrc[0], crc);
  EXPECT_EQ(card.card->mem(card.h.cbase | 0x79E0), crc);
  EXPECT_EQ(card.h.loadcrc[1], 0u);
  EXPECT_EQ(card.h.loadcrc[2], 0u);
  EXPECT_EQ(card.card->mem(card.h.cbase | 0x79E1), 0u);
  // The load type is the name after its "*_", kept in capitals.
  EXPECT_EQ(std::string(card.h.ioccode, 3), "ABC");
  // Loaded: skipped by the CRC the second time, with the IOC told so.
  card.sim.clear_trace();
  captured([&] { res = qub_loadfile(&card.h, "*_abc", LOAD_IOC); });
  EXPECT_EQ(res, 0);
  EXPECT_EQ(loads->images.size(), 1u);
  bool told = false;
  for (const auto& e : qor::test::commands(card.sim, 14)) told |= e.cmd[1] == 198 && e.cmd[2] == 0;
  EXPECT_TRUE(told);
}

// Each method is a call of its own, taken as asked whatever the card's type
// and revision: the new one moves words by DMA (the IOC takes the image),
// the old one bytes through the byte register.
TEST(IocLoad, EachMethodCalledAloneLoadsItsWay) {
  struct Case {
    const char* name;
    int (*load)(QUBSTRUCT*, void*, int, int);
    int revision; // one that qub_loadioc would give the other method
    bool dma;
  };
  const Case cases[] = {{"new", qub_loadioc_new, 4, true}, {"old", qub_loadioc_old, 6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qor::test::OpenedCard card(CardDesc::of_type(3, c.revision), {.items = "IOM=TEST"});
    auto loads = qor::sim::install_iocload(*card.card);
    Bytes img = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    int res = 0;
    const std::string out = captured([&] { res = c.load(&card.h, img.data(), int(img.size()), 4096); });
    EXPECT_EQ(res, 10) << out;
    if (c.dma) {
      ASSERT_EQ(loads->images.size(), 1u);
      EXPECT_EQ(loads->images[0], (std::vector<uint32_t>{0x04030201, 0x08070605, 0x0A09, 0, 0, 0}));
      EXPECT_TRUE(card.card->byte_port().empty());
    } else {
      EXPECT_TRUE(loads->images.empty());
      EXPECT_EQ(card.card->byte_port(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
  }
}

// Neither method takes a negative length or a missing image: a message and
// -1, nothing sent to the card.
TEST(IocLoad, EachMethodRefusesAMissingImage) {
  for (auto* load : {qub_loadioc_new, qub_loadioc_old}) {
    qor::test::OpenedCard card(CardDesc::of_type(3, 6), {.items = "IOM=TEST"});
    Bytes img(8);
    struct Refused {
      void* image;
      int bytes;
    };
    for (const Refused r : {Refused{nullptr, 8}, Refused{img.data(), -1}}) {
      card.sim.clear_trace();
      int res = 0;
      const std::string out = captured([&] { res = load(&card.h, r.image, r.bytes, 0); });
      EXPECT_EQ(res, -1);
      EXPECT_EQ(out, "Err: IOC load of " + std::to_string(r.bytes) + " bytes without an image\n");
      EXPECT_TRUE(qor::test::commands(card.sim).empty());
    }
  }
}

} // namespace
