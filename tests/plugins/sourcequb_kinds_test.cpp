// sourcequb on every card kind the library opens (types 3-10 and 12): each
// acquires the test ramp pass after pass into the output, to exactly MAXOUT
// elements, in virtual time, also with the ports set up again before every
// pass. A card type 9 moves its data only into a
// mapped ring: the FIFO path is refused at the channel set-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "os/clock.h"
#include "platform/sim/card.h"
#include "qorfw.h"
#include "qub.h"
#include "sq_fixture.h"
#include "support/capture.h"

namespace {

using qor::test::Capture;

constexpr int kKindsRing = 65536; // 2-byte elements: 32768 ramp words a pass
// Three passes and 1000 elements of a fourth: an even count, whole words.
constexpr int kKindsMaxout = 3 * kKindsRing + 1000;
constexpr uint64_t kKindsCardTimeUs = 60'000'000; // a minute of card time

// A card of one type with the ring of the input file.
class KindRuns : public sqtest::SourcequbFixture {
protected:
  explicit KindRuns(int type) : SourcequbFixture(qor::sim::CardDesc::of_type(type), "IOM=TEST") {}
  void SetUp() override {
    SourcequbFixture::SetUp();
    if (HasFatalFailure()) return;
    make_input(kKindsRing, "SI", 1e-6);
  }
  // Runs the plug-in on the test-ramp port to its end, or until a minute of
  // card time has passed without it (a card that moves no data keeps it
  // waiting for ever): it is then left through its "Replay Mode" (Abort).
  // Its m_error text; *ended says whether it ended by itself.
  std::string run_bounded(const std::vector<std::string>& sw, bool* ended, std::string* said) {
    Capture out;
    const int id = start(sqtest::kPlugin, args("QUBA", "1", "0", sw));
    if (id <= 0) return "start failed";
    qor::os::VirtualClock& clock = b.card.sim.virtual_clock();
    const uint64_t from = clock.time_us();
    *ended = until(id, [&] { return qorfw_ended(id) == 1 || clock.time_us() - from > kKindsCardTimeUs; }) &&
             qorfw_ended(id) == 1;
    if (!*ended) put(id, "Replay Mode", 8);
    const std::string e = finish(id);
    *said = out.text();
    return e;
  }
};

class SourcequbKinds : public KindRuns, public testing::WithParamInterface<int> {
protected:
  SourcequbKinds() : KindRuns(GetParam()) {}
};

// Three passes and a part of a fourth, continuous, 1 MHz, polled every
// millisecond: the output holds the ramp (its 32-bit word n holds n) and
// exactly MAXOUT elements; the channel stopped before the ring was unmapped.
TEST_P(SourcequbKinds, AcquireTheTestRampToMaxout) {
  bool ended = false;
  std::string said;
  const std::string e = run_bounded(
      {"/SRATE=1e6", "/POLL=0.001", "/TL=1024", "/REPLAY=2", "/MAXOUT=" + std::to_string(kKindsMaxout)}, &ended, &said);
  ASSERT_TRUE(ended) << said;
  EXPECT_EQ(e, "") << said;
  double count = 0;
  output(&count);
  EXPECT_EQ(count, kKindsMaxout);
  const auto w = output_as<uint32_t>();
  ASSERT_EQ(w.size(), size_t(kKindsMaxout / 2)) << said;
  for (uint32_t n = 0; n < w.size(); ++n) ASSERT_EQ(w[n], n) << "word " << n;
  EXPECT_EQ(said.find("Stopping DMA"), std::string::npos) << said;
  EXPECT_EQ(said.find("RAM buffer"), std::string::npos) << said;
}

// Three passes, each with the ports set up again before it (AUTORS -3):
// the set-up again takes the run's own channel, stopped at the pass end,
// and every pass reads a whole ring of the ramp.
TEST_P(SourcequbKinds, SetUpAgainBeforeEveryPass) {
  bool ended = false;
  std::string said;
  const std::string e =
      run_bounded({"/SRATE=1e6", "/POLL=0.001", "/TL=1024", "/REPLAY=-3", "/AUTORS=-3"}, &ended, &said);
  ASSERT_TRUE(ended) << said;
  EXPECT_EQ(e, "") << said;
  EXPECT_EQ(said.find("already in use"), std::string::npos) << said;
  EXPECT_EQ(said.find("Bad I/O Port parameters"), std::string::npos) << said;
  double count = 0;
  output(&count);
  EXPECT_EQ(count, 3 * kKindsRing);
  const auto w = output_as<uint32_t>();
  constexpr size_t kPassWords = kKindsRing / 2;
  ASSERT_EQ(w.size(), 3 * kPassWords) << said;
  for (size_t pass = 0; pass < 3; ++pass)
    for (uint32_t n = 0; n < kPassWords; ++n)
      ASSERT_EQ(w[pass * kPassWords + n] - w[pass * kPassWords], n) << "pass " << pass << " word " << n;
}

INSTANTIATE_TEST_SUITE_P(Cards, SourcequbKinds, testing::Values(3, 4, 5, 6, 7, 8, 9, 10, 12),
                         [](const testing::TestParamInfo<int>& i) { return std::string(getCardName(i.param)); });

class SourcequbQub9 : public KindRuns {
protected:
  SourcequbQub9() : KindRuns(9) {}
};

// FMODE 2 takes plain memory that the card would fill through the FIFO: a
// card type 9 has no FIFO transfers, so the set-up refuses the channel and
// the run ends at once, with no output.
TEST_F(SourcequbQub9, FifoPathIsRefusedAtTheSetUp) {
  bool ended = false;
  std::string said;
  const std::string e = run_bounded({"/FMODE=2", "/REPLAY=2", "/MAXOUT=1000"}, &ended, &said);
  EXPECT_TRUE(ended) << said;
  EXPECT_EQ(e, "Unacceptable channel for DMA") << said;
  EXPECT_NE(said.find("Err: QUB9 card has no FIFO transfers: DMA channel 1 needs a mapped host buffer\n"),
            std::string::npos)
      << said;
  EXPECT_FALSE(std::filesystem::exists(dir / "out.tmp"));
}

} // namespace
