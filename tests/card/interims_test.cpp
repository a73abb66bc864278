// Which interims the library's main paths still reach: open, test-ramp
// streaming as the main job runs it, close and detection, on a series-4 card
// and on a series-5 card. The names are compared with the checked-in list
// tests/fixtures/interims.txt (one name per line, sorted). Functions get
// built, interims go: the list may only shrink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "device/interim.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using qor::sim::CardDesc;

constexpr int kChannel = 1;
constexpr uint64_t kRing = 0x10000; // host ring bytes
constexpr int kPiece = 0x1000;      // bytes per read from the ring

// The checked-in names; false when the file cannot be read.
bool checked_in_list(std::vector<std::string>& names) {
  std::ifstream f(std::string(QUB_FIXTURES) + "/interims.txt");
  if (!f) return false;
  for (std::string line; std::getline(f, line);)
    if (!line.empty()) names.push_back(line);
  return true;
}

std::string joined(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += "  " + n + "\n";
  return s.empty() ? "  (none)\n" : s;
}

// Opens card devno as the main job does, streams three passes and a bit of
// the test ramp through a driver buffer, checking every sample, and closes.
// What the library wrote on the way is appended to output.
void stream_ramp(qor::sim::Platform& sim, int devno, std::string& output) {
  qor::test::Handle h = qor::test::open_card(sim, {.devno = devno, .items = "IOM=TEST,TIMEOUT=5"});
  output += h.output();
  ASSERT_TRUE(h) << "card " << devno;
  QUBSTRUCT* p = h.get();
  qor::test::Capture out;
  MAPSTRUCT map{};
  map.bytes = kRing;
  ASSERT_EQ(qub_mapmem(p, &map, 0, 1), 1);
  ASSERT_EQ(qub_ioport(p, 0, 1, -1, -1, 16, 1000000, 0.0, 1, 0, 0), kChannel);
  ASSERT_GE(qub_dmasetup(p, kChannel, -1, &map, -1, 0), 1);
  ASSERT_EQ(qub_dmafunc(p, kChannel, -8), 0);
  ASSERT_EQ(qub_dmafunc(p, kChannel, -2), 0);
  std::vector<uint32_t> buf(kPiece / 4);
  uint32_t expect = 0;
  for (uint64_t piece = 0; piece < 3 * kRing / kPiece + 5; ++piece) {
    ASSERT_EQ(qub_dmaxfer(p, kChannel, buf.data(), kPiece, 0), kPiece);
    for (uint32_t v : buf) ASSERT_EQ(v, expect++) << "card " << devno;
  }
  EXPECT_GE(qub_dmafunc(p, kChannel, -5), 3);
  EXPECT_EQ(qub_dmafunc(p, kChannel, 0), 0);
  EXPECT_EQ(qub_mapmem(p, &map, 0, -1), 1);
  EXPECT_EQ(qub_close(p), 1);
  output += out.text();
}

TEST(Interims, MainPathsReachOnlyTheListedOnes) {
  qor::sim::Platform sim;
  sim.add_card(0, CardDesc::of_type(4)); // series 4
  sim.add_card(1, CardDesc::of_type(5)); // series 5, the main job's card
  qor::device::clear_interims_reached();
  std::string output;
  stream_ramp(sim, 0, output);
  stream_ramp(sim, 1, output);
  {
    qor::test::Capture out;
    EXPECT_EQ(qub_detect(1), 2);
    EXPECT_EQ(qub_detect(0), 2);
    EXPECT_EQ(qub_detect(2), 0);
    output += out.text();
  }
  const std::vector<std::string> reached = qor::device::interims_reached();
  std::vector<std::string> listed;
  ASSERT_TRUE(checked_in_list(listed)) << "tests/fixtures/interims.txt cannot be read";
  ASSERT_TRUE(std::is_sorted(listed.begin(), listed.end())) << "tests/fixtures/interims.txt is not sorted";

  std::vector<std::string> added, gone;
  std::set_difference(reached.begin(), reached.end(), listed.begin(), listed.end(), std::back_inserter(added));
  std::set_difference(listed.begin(), listed.end(), reached.begin(), reached.end(), std::back_inserter(gone));
  EXPECT_TRUE(added.empty()) << "The main paths reach interims that tests/fixtures/interims.txt does not list. "
                                "The list may only shrink as functions get built; a main path must not come to "
                                "rely on a function that is not built. New:\n"
                             << joined(added);
  EXPECT_TRUE(gone.empty()) << "Interims listed in tests/fixtures/interims.txt are no longer reached: the "
                               "functions were built. The list may only shrink as functions get built: remove "
                               "these names from it:\n"
                            << joined(gone);
  EXPECT_EQ(reached, listed);
  // Each interim reached said so.
  for (const auto& name : reached)
    EXPECT_NE(output.find("Err: " + name + " is not available in this build of the card library\n"), std::string::npos)
        << name;
}

} // namespace
