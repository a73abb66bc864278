// sourcequb through the card's FIFO: with no RAM-disk file and no driver
// buffer (FMODE=2 forces it) the DMA file is plain memory that the card
// fills through its FIFO, slower, and every sample still arrives.
#include <cstdint>
#include <string>
#include <vector>

#include "sq_fixture.h"

namespace {

using qor::test::Capture;

class SourcequbFifo : public sqtest::SourcequbFixture {};

// Two chained passes (REPLAY=-2, AUTORS=0) over the 65536-element ring of
// the test-ramp port at 1 MHz: 65536 32-bit words, word n holding n. The
// staging size and block the set-up chooses on this QUB5 card (32768 and
// 2048 words) make each transfer twice the card's FIFO.
TEST_F(SourcequbFifo, TwoPassesThroughTheFifoKeepEverySample) {
  std::string said;
  {
    Capture out;
    const int id = start(sqtest::kPlugin,
                         args("QUBA", "1", "0", {"/SRATE=1e6", "/POLL=0.001", "/REPLAY=-2", "/FMODE=2", "/AUTORS=0"}));
    ASSERT_GT(id, 0);
    // A run that moves nothing never ends by itself: it is told to leave.
    const bool ended = until(id, [&] { return qorfw_ended(id) == 1; });
    if (!ended) put(id, "Replay Mode", 8);
    const std::string e = finish(id);
    said = out.text();
    ASSERT_TRUE(ended) << "the run did not end by itself: " << said;
    ASSERT_EQ(e, "") << said;
  }
  EXPECT_EQ(sqtest::count_of(said, "Cannot map file - using direct PCI FIFO access (slow)\n"), 1u) << said;
  EXPECT_EQ(said.find("Bad DSTAT"), std::string::npos) << said;
  EXPECT_EQ(said.find("stall"), std::string::npos) << said;
  const auto w = output_as<uint32_t>();
  ASSERT_EQ(w.size(), 65536u);
  for (uint32_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], i) << "word " << i;
}

} // namespace
