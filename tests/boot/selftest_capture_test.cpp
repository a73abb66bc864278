// Self-test 225, the raw capture of the newest cards: one bus-master
// transfer into a mapped buffer with the I/O controller's capture switched
// on, the buffer written to "qub9capture_2chan.dat" in the current folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "platform/sim/boot/busmaster.h"
#include "platform/sim/card.h"
#include "support/capture.h"
#include "support/opened_card.h"
#include "support/text_count.h"

using qor::sim::CardDesc;
using qor::test::Capture;
using qor::test::count_of;
using qor::test::OpenedCard;
using qor::test::Opening;
using qor::test::Stream;

namespace {

namespace fs = std::filesystem;

constexpr const char* kFile = "qub9capture_2chan.dat";

// Runs the test in a scratch folder of its own (the capture file lands in
// the current folder), and goes back and removes it at the end.
struct InScratch {
  InScratch()
      : back(fs::current_path()), dir(fs::temp_directory_path() / ("qub-capture-" + std::to_string(::getpid()))) {
    fs::create_directories(dir);
    fs::current_path(dir);
  }
  ~InScratch() {
    std::error_code ec;
    fs::current_path(back, ec);
    fs::remove_all(dir, ec);
  }
  fs::path back, dir;
};

std::vector<uint32_t> file_words(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> w(b.size() / 4);
  std::memcpy(w.data(), b.data(), w.size() * 4);
  return w;
}

struct CaptureCard {
  explicit CaptureCard(const std::string& items)
      : c(CardDesc::pcie_card(9, 1, 4, 16), Opening{.items = "IOM=NONE," + items}) {
    c.card->add_ioc_watch([this](qor::sim::Card&, uint32_t reg, uint32_t v) {
      if (reg == 64) ioc64.push_back(v);
    });
    c.card->add_mcsr_watch([this](qor::sim::Card&, uint32_t v) {
      if (v & 0x10) starts.push_back(v);
    });
  }
  OpenedCard c;
  std::vector<uint32_t> ioc64;  // what register 64 was set to
  std::vector<uint32_t> starts; // MCSR writes that start the bus master
};

// SPECDIR=1 names the host-to-card direction: a card-to-host capture
// (BLOCK >= 0) makes no transfer, and the file holds the buffer's -1 words.
TEST(SelfTestCapture, TheOtherDirectionWritesTheUntouchedBuffer) {
  InScratch here;
  CaptureCard k("SIZE=128,SPECDIR=1");
  ASSERT_TRUE(k.c.handle);
  auto bm = qor::sim::fit_bus_master(*k.c.card);
  Capture out;
  EXPECT_EQ(qub_test(&k.c.h, 225, 0), 0);
  // (The mapping may say how it allocates, between the lines of the test.)
  const std::string text = out.text();
  EXPECT_EQ(text.rfind("TQZ: ndata = 128, nbytes = 512\nSetting QUB9 Capabilities Reg\n", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 16), "Writing to file\n");
  EXPECT_EQ(bm->started, 0);
  EXPECT_TRUE(k.starts.empty());
  EXPECT_EQ(k.ioc64, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(file_words(kFile), std::vector<uint32_t>(128, 0xFFFFFFFFu));
}

// A card-to-host capture: the bus master moves all but 64 words, with the
// command 0x30 over the MCSR bits kept, and its stamps reach the file.
TEST(SelfTestCapture, CardToHostFillsTheFile) {
  InScratch here;
  CaptureCard k("SIZE=4096,BLOCK=1024,VERBOSE=1");
  ASSERT_TRUE(k.c.handle);
  ASSERT_EQ(k.c.h.verbose, 1);
  auto bm = qor::sim::fit_bus_master(*k.c.card);
  Capture out;
  Capture err(Stream::Err);
  EXPECT_EQ(qub_test(&k.c.h, 225, 1), 0);
  const std::string text = out.text();
  EXPECT_EQ(err.text().rfind("Testing PCI bus DMA lanes=", 0), 0u);
  EXPECT_EQ(bm->started, 1);
  EXPECT_EQ(bm->finished, 1);
  EXPECT_EQ(bm->bytes, (4096u - 64u) * 4u);
  ASSERT_EQ(k.starts.size(), 1u);
  EXPECT_EQ(k.starts[0] & ~0xFu, 0x30u);
  EXPECT_EQ(k.ioc64, (std::vector<uint32_t>{1, 0}));
  const std::vector<uint32_t> w = file_words(kFile);
  ASSERT_EQ(w.size(), 4096u);
  EXPECT_EQ(w[0], 0x40000000u);    // the counter's first stamp
  EXPECT_EQ(w[4095], 0xFFFFFFFFu); // the reserve is not moved
  EXPECT_NE(text.find("Top -> 40000000 "), std::string::npos) << text;
  EXPECT_EQ(count_of(text, "\nMid -> "), 1);
  EXPECT_EQ(count_of(text, "\nEnd -> ffffffff ffffffff "), 1) << text;
  EXPECT_LT(text.find("End -> "), text.find("Writing to file\n"));
}

// BLOCK < 0 runs host to card (0x1010); the buffer stays as it was filled.
TEST(SelfTestCapture, HostToCardWithANegativeBlock) {
  InScratch here;
  CaptureCard k("SIZE=256,BLOCK=-64");
  ASSERT_TRUE(k.c.handle);
  auto bm = qor::sim::fit_bus_master(*k.c.card);
  Capture out;
  EXPECT_EQ(qub_test(&k.c.h, 225, 0), 0);
  ASSERT_EQ(k.starts.size(), 1u);
  EXPECT_EQ(k.starts[0] & ~0xFu, 0x1010u);
  EXPECT_EQ(bm->bytes, (256u - 64u) * 4u);
  EXPECT_EQ(file_words(kFile), std::vector<uint32_t>(256, 0xFFFFFFFFu));
}

// A buffer of 64 words or fewer would wrap the transfer count: refused
// before anything is written or mapped.
TEST(SelfTestCapture, RefusesABufferOfTheReserveOrLess) {
  for (const char* size : {"SIZE=64", "SIZE=1", "SIZE=0", "SIZE=-5"}) {
    InScratch here;
    CaptureCard k(size);
    ASSERT_TRUE(k.c.handle);
    Capture out;
    EXPECT_EQ(qub_test(&k.c.h, 225, 0), -1) << size;
    EXPECT_NE(out.text().find("Err: capture SIZE="), std::string::npos) << size;
    EXPECT_FALSE(fs::exists(kFile)) << size;
    EXPECT_TRUE(k.ioc64.empty()) << size;
  }
}

// A bus master that never finishes counts one error (and is stopped).
TEST(SelfTestCapture, ATransferThatNeverEndsIsAnError) {
  InScratch here;
  CaptureCard k("SIZE=128");
  ASSERT_TRUE(k.c.handle);
  auto bm = qor::sim::fit_bus_master(*k.c.card);
  bm->endless = true;
  Capture out;
  EXPECT_EQ(qub_test(&k.c.h, 225, 0), 1);
  EXPECT_NE(out.text().find("Err: capture transfer did not finish"), std::string::npos);
  EXPECT_EQ(bm->stopped, 1);
  EXPECT_EQ(file_words(kFile).size(), 128u);
}

// A capture file that cannot be opened ends the test.
TEST(SelfTestCapture, AFileThatCannotBeOpenedEndsTheTest) {
  InScratch here;
  fs::create_directory(kFile); // a folder in the file's place
  CaptureCard k("SIZE=128");
  ASSERT_TRUE(k.c.handle);
  Capture out;
  EXPECT_EQ(qub_test(&k.c.h, 225, 0), -1);
  EXPECT_EQ(out.text(), "ERROR opening file...\n");
  EXPECT_TRUE(k.ioc64.empty());
}

} // namespace
