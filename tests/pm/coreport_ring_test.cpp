// A core handle with DMA channels (COREIO=1) on a simulated series-5 card:
// the output and input core ports, a ring that wraps, and the cancel of
// both channels at close.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "card/open_fixture.h"
#include "hw/blocks.h"
#include "platform/sim/dmaengine.h"
#include "support/capture.h"

using opentest::SimTest;
using qor::sim::CardDesc;
using qor::test::Capture;
using qor::test::captured;

namespace {

// The ring descriptor a core model hands over: size, held, write and read
// offsets, the data pointer at byte 72.
struct RingDesc {
  char raw[80] = {};
  RingDesc(int32_t size, int32_t held, int32_t wr, int32_t rd, char* data) {
    const int32_t w[4] = {size, held, wr, rd};
    std::memcpy(raw, w, sizeof w);
    std::memcpy(raw + 72, &data, sizeof data);
  }
  int32_t word(int i) const {
    int32_t v;
    std::memcpy(&v, raw + 4 * i, 4);
    return v;
  }
};

class CoreRing : public SimTest {
protected:
  void SetUp() override { sim.add_card(0, CardDesc::of_type(6, 2)); }
  void TearDown() override {
    Capture quiet;
    FPGA_close(&z);
  }
  ZIDA z{};
};

TEST_F(CoreRing, RingSendsUpToItsEndThenWraps) {
  std::string out = captured([&] {
    EXPECT_EQ(FPGA_open(&z, "DEVNO=0,IOM=NONE,COREIO=1,IPORT=PM1CORE1,OPORT=PM1CORE2"), 0);
  });
  ASSERT_NE(z.card, nullptr) << out;
  QUBSTRUCT* h = z.card;
  // Output (host to card) on PM 1 core 1: channel 5; input on core 2: 6.
  EXPECT_EQ(h->dmaco, 5) << out;
  EXPECT_EQ(h->dmaci, 6) << out;
  std::vector<char> src(4096), dst(4096);
  for (size_t i = 0; i < src.size(); ++i) src[i] = char(i * 7);
  RingDesc in(4096, 500, 404, 4000, src.data()), outr(4096, 0, 0, 0, dst.data());
  out = captured([&] { FPGA_process(&z, in.raw, nullptr, outr.raw); });
  EXPECT_EQ(in.word(1), 404) << out;  // 96 bytes sent
  EXPECT_EQ(in.word(3), 0) << out;    // read offset wrapped
  out = captured([&] { FPGA_process(&z, in.raw, nullptr, outr.raw); });
  EXPECT_EQ(in.word(1), 0) << out;    // the rest, from offset 0
  EXPECT_EQ(in.word(3), 404) << out;
  // Both channels run until the close cancels them.
  EXPECT_NE(h->dmac[5 - 1][qor::hw::ToDo], 0);
  EXPECT_NE(h->dmac[6 - 1][qor::hw::ToDo], 0);
  // What the card took from the output channel: the ring's bytes in order
  // (the card moves them as its clock runs).
  sim.virtual_clock().sleep_us(100000);
  const std::vector<uint32_t> took = sim.card(0)->dma_engine().consumed(5);
  std::vector<char> sent(src.begin() + 4000, src.end());
  sent.insert(sent.end(), src.begin(), src.begin() + 404);
  std::vector<char> got(took.size() * 4);
  std::memcpy(got.data(), took.data(), got.size());
  got.resize(std::min(got.size(), sent.size()));
  EXPECT_EQ(got, sent) << took.size() << " words";
  // An emptied ring sends nothing and is not an error.
  out = captured([&] { EXPECT_GE(FPGA_process(&z, in.raw, nullptr, outr.raw), 0); });
  EXPECT_EQ(out.find("Err"), std::string::npos) << out;
  EXPECT_EQ(in.word(1), 0);
  EXPECT_EQ(in.word(3), 404);
  // Close cancels both channels and frees the handle FPGA_open made.
  out = captured([&] { EXPECT_EQ(FPGA_close(&z), 0); });
  EXPECT_EQ(z.card, nullptr) << out;
}

} // namespace
