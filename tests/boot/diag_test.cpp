// The two diagnostics outside the numbered self-tests: the KEB capture
// front end's trace unloaded into a data file (on a simulated front end
// whose trace memory fills while the capture runs), and the PCI
// configuration dump.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/card.h"
#include "platform/sim/pm/pmsim.h"
#include "platform/sim/pm/ukebsim.h"
#include "support/capture.h"
#include "support/opened_card.h"
#include "support/temp_dir.h"
#include "support/text_count.h"

using qor::sim::CardDesc;
using qor::test::Capture;
using qor::test::count_of;
using qor::test::OpenedCard;
using qor::test::Opening;
using qor::test::TempDir;

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <class T> void put(std::vector<uint8_t>& b, size_t at, T v) { std::memcpy(&b[at], &v, sizeof v); }

// The trace file's header, field by field at its byte offsets.
std::vector<uint8_t> trace_header(double data_bytes) {
  std::vector<uint8_t> h(512, 0);
  std::memcpy(&h[0], "TARN", 4);
  std::memcpy(&h[4], "EEEI", 4);
  std::memcpy(&h[8], "EEEI", 4);
  put(h, 32, 512.0);
  put(h, 40, data_bytes);
  put(h, 48, int32_t(1000));
  h[52] = 'S';
  h[53] = 'L';
  put(h, 256, 0.0);
  put(h, 264, 1.0);
  put(h, 272, int32_t(1));
  return h;
}

// A type-6 card whose main FPGA carries the capture front end.
struct KebCard {
  explicit KebCard(const std::string& items) : c(CardDesc::of_type(6, 2), Opening{.items = "IOM=NONE," + items}) {
    bus = qor::sim::fit_pms(*c.card, {});
    keb = qor::sim::fit_ukeb(*c.card, *bus);
  }
  OpenedCard c;
  std::shared_ptr<qor::sim::PmBus> bus;
  std::shared_ptr<qor::sim::UkebSim> keb;
};

constexpr uint32_t kE1 = 0x80000011u, kE2 = 0xC0000022u;

struct TraceCase {
  const char* what;
  std::vector<uint32_t> traffic;
  std::vector<uint32_t> expanded; // empty: see `copies`
  uint32_t entry = 0;
  size_t copies = 0; // `copies` copies of `entry`
};

class KebTrace : public testing::TestWithParam<TraceCase> {};

TEST_P(KebTrace, ExpandsTheTraceIntoTheFile) {
  const TraceCase& k = GetParam();
  TempDir s("qub-diag");
  ASSERT_FALSE(s.path.empty());
  const fs::path fn = s.path / "trace.dat";
  KebCard card("PAUSE=2,TFN=" + fn.string());
  card.keb->traffic = k.traffic;
  Capture out;
  EXPECT_EQ(qub_test_ukeb(card.c.handle.get()), 0) << k.what;
  const std::string text = out.text();
  EXPECT_EQ(card.keb->captures, 1) << k.what;
  EXPECT_EQ(card.keb->recorded, k.traffic.size()) << k.what;
  EXPECT_NE(text.find("Unloading UKEB test trace to fn=" + fn.string() + " fp="), std::string::npos) << text;
  std::vector<uint32_t> want = k.expanded;
  if (want.empty()) want.assign(k.copies, k.entry);
  std::vector<uint8_t> bytes = trace_header(double(want.size()) * 4);
  for (uint32_t w : want) {
    bytes.resize(bytes.size() + 4);
    std::memcpy(&bytes[bytes.size() - 4], &w, 4);
  }
  const std::vector<uint8_t> got = file_bytes(fn);
  ASSERT_EQ(got.size(), bytes.size()) << k.what;
  EXPECT_TRUE(got == bytes) << k.what;
}

INSTANTIATE_TEST_SUITE_P(Traces, KebTrace,
                         testing::Values(TraceCase{"an entry and a count of 5: six copies", {kE1, 5}, {}, kE1, 6},
                                         TraceCase{"a count over 1024 adds 1024", {kE1, 5000}, {}, kE1, 1025},
                                         TraceCase{"a count of exactly 1024 adds 1024", {kE1, 1024}, {}, kE1, 1025},
                                         TraceCase{"counts before any entry repeat 0, and entries follow each other",
                                                   {2, kE1, kE2, 1, 0, kE1},
                                                   {0, 0, kE1, kE2, kE2, kE1}},
                                         TraceCase{"nothing recorded: an empty trace", {}, {}, 0, 0}));

// The front end records in card time: a capture of one second at one word
// every 0.6 s records only the entry, not the count behind it.
TEST(KebTrace, RecordsOnlyWhatItsCaptureTimeAllows) {
  TempDir s("qub-diag");
  ASSERT_FALSE(s.path.empty());
  const fs::path fn = s.path / "short.dat";
  KebCard card("PAUSE=1,TFN=" + fn.string());
  card.keb->traffic = {kE1, 5};
  card.keb->period_us = 600000;
  Capture out;
  EXPECT_EQ(qub_test_ukeb(card.c.handle.get()), 0);
  EXPECT_EQ(card.keb->captures, 1);
  EXPECT_EQ(card.keb->recorded, 1u);
  std::vector<uint8_t> want = trace_header(4.0);
  want.resize(516);
  std::memcpy(&want[512], &kE1, 4);
  EXPECT_TRUE(file_bytes(fn) == want);
}

// Without TFN the test sets the front end up, captures for PAUSE seconds
// (3 by default) and unloads nothing.
TEST(KebTrace, WithoutAFileOnlyTheCaptureRuns) {
  KebCard card("UKEBMODE=DP1");
  card.keb->traffic = {kE1, 5};
  const uint64_t t0 = card.c.card->now();
  Capture out;
  EXPECT_EQ(qub_test_ukeb(card.c.handle.get()), 0);
  const std::string text = out.text();
  EXPECT_EQ(card.keb->setup, std::vector<uint32_t>{0x22}); // the set-up's flag word for DP1
  EXPECT_EQ(card.keb->captures, 1);
  EXPECT_FALSE(card.keb->capturing);
  EXPECT_GE(card.keb->captured_us, 3000000u);
  EXPECT_LT(card.keb->captured_us, 3100000u);
  EXPECT_GE(card.c.card->now() - t0, 3000000u);
  EXPECT_EQ(text.rfind("UKEB mode=2 flag=00000022\nStarting UKEB test len=3 flags=", 0), 0u) << text;
  EXPECT_EQ(count_of(text, "Unloading"), 0);
  EXPECT_EQ(text.substr(text.size() - 17), "Ending UKEB test\n");
}

// A trace file that cannot be created is reported, and the test fails.
TEST(KebTrace, AFileThatCannotBeCreatedFails) {
  TempDir s("qub-diag");
  ASSERT_FALSE(s.path.empty());
  const fs::path fn = s.path / "no-such-folder" / "trace.dat";
  KebCard card("PAUSE=1,TFN=" + fn.string());
  Capture out;
  EXPECT_EQ(qub_test_ukeb(card.c.handle.get()), -1);
  const std::string text = out.text();
  EXPECT_NE(text.find("Err: cannot create UKEB test trace fn=" + fn.string()), std::string::npos) << text;
  EXPECT_EQ(count_of(text, "Ending UKEB test"), 0);
  EXPECT_FALSE(fs::exists(fn));
  EXPECT_FALSE(card.keb->capturing); // the capture was stopped all the same
}

// The dump's standard header, as the simulated card's configuration space
// holds it (vendor 5A70, device 0x100 + card type, command 6, status 0x10,
// class 118000, BAR0, capability pointer 0x40, interrupt line 0x0B, pin 1).
std::string header_dump(const OpenedCard& c, const char* name) {
  const unsigned rev = unsigned(c.card->desc().type << 4 | c.card->desc().revision);
  char text[1024];
  std::snprintf(text, sizeof text,
                "PCI Config Space\nCardType = %s\nVendor ID = 5a70\nDevice ID = %04x\nCommand = 0006\n"
                "Status  = 0010\nRevision ID = %02x\nClass Code = 118000\n",
                name, 0x100u + unsigned(c.card->desc().type), rev);
  return text;
}

const char* kHeaderTail =
    "ConfigPtr  = 40\nInterrupt Line = 0b\nInterrupt Pin = 01\nMin-Grant = 00\n"
    "Max-Latency = 00\n";

// A type-9 card stops after the standard header.
TEST(PciDump, StopsAfterTheHeaderOnTheNewestCards) {
  OpenedCard c(CardDesc::of_type(9), Opening{.items = "IOM=NONE"});
  ASSERT_TRUE(c.handle);
  Capture out;
  EXPECT_EQ(qub_nvram(&c.h, "", -1), 0);
  const std::string text = out.text();
  EXPECT_EQ(text.rfind(header_dump(c, "QUB9"), 0), 0u) << text;
  char bar0[64];
  std::snprintf(bar0, sizeof bar0, "BaseAddr-0 = %08x\nBaseAddr-1 = 00000000\n", unsigned(c.card->cfg_read(0x10)));
  EXPECT_NE(text.find(bar0), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - std::strlen(kHeaderTail)), kHeaderTail);
  EXPECT_EQ(count_of(text, "Capability"), 0);
  EXPECT_EQ(count_of(text, "PCI-X"), 0);
}

// A type-5 card adds its two PCI-X words (configuration words 76 and 80).
TEST(PciDump, AddsThePciXWordsOnType5) {
  OpenedCard c(CardDesc::of_type(5), Opening{.items = "IOM=NONE"});
  ASSERT_TRUE(c.handle);
  Capture out;
  EXPECT_EQ(qub_nvram(&c.h, "", 0), 0);
  const std::string text = out.text();
  char tail[256];
  std::snprintf(tail, sizeof tail, "%sPCI-X Cmd    = %08x\nPCI-X Status = %08x\n", kHeaderTail,
                unsigned(c.card->cfg_read(76)), unsigned(c.card->cfg_read(80)));
  EXPECT_EQ(text.substr(text.size() - std::strlen(tail)), tail) << text;
  EXPECT_EQ(count_of(text, "Capability"), 0);
}

// Types 6-8 print the eleven configuration words from the capability
// pointer, the second and third PCIe words with their payload sizes. The
// words come from configuration space: the bridge registers behind the
// same offsets (the FIFO among them) are left alone.
TEST(PciDump, PrintsTheCapabilityWordsOnTypes6To8) {
  for (int type : {6, 7, 8}) {
    OpenedCard c(CardDesc::of_type(type), Opening{.items = "IOM=NONE"});
    ASSERT_TRUE(c.handle) << type;
    const uint32_t fifo[2] = {0x12345678u, 0x9ABCDEF0u};
    c.card->push_to_host(fifo);
    Capture out;
    EXPECT_EQ(qub_nvram(&c.h, "", -1), 0) << type;
    const std::string text = out.text();
    std::string want = kHeaderTail;
    char line[96];
    for (int i = 0; i < 11; ++i) {
      const uint32_t w = c.card->cfg_read(0x40 + 4 * uint32_t(i));
      if (i < 2) {
        std::snprintf(line, sizeof line, "PM    Capability (%d) = %08x\n", i, unsigned(w));
      } else {
        std::string suffix;
        if (i == 3) suffix = "(cMPL=" + std::to_string(128 << (w & 7)) + ")";
        if (i == 4)
          suffix =
              "(rMPL=" + std::to_string(128 << (w >> 12 & 7)) + " wMPL=" + std::to_string(128 << (w >> 5 & 7)) + ")";
        std::snprintf(line, sizeof line, "PCIe  Capability (%d) = %08x %s\n", i - 2, unsigned(w), suffix.c_str());
      }
      want += line;
    }
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), want.size())), want) << type << "\n" << text;
    // The simulated card's MSI word at 0x50 is PCIe word 2: rMPL 128 << 6, wMPL 128.
    EXPECT_EQ(count_of(text, "PCIe  Capability (2) = 00806005 (rMPL=8192 wMPL=128)\n"), 1) << text;
    EXPECT_EQ(c.card->take_from_host().size(), 0u); // nothing sent to the card
    int32_t w[2] = {};
    EXPECT_EQ(qub_rfifo(&c.h, w, 8, 0x1000000), 8) << type;
    EXPECT_EQ(uint32_t(w[0]), fifo[0]) << type;
  }
}

} // namespace
