// The streaming pointers against a card whose ring position the test sets:
// pieces up to the ring end, splits at the end, falling behind, time-outs,
// and card positions outside the ring.
#include "datapath/flow_fixture.h"

#include <cstring>
#include <vector>

#include "platform/sim/dma/dmaengine.h"
#include "support/capture.h"

using namespace flowtest;

namespace {

constexpr int kNoWait = 0x1000000, kToEnd = 0x2000000;

// A set-up input channel whose ring position the test moves by hand (the
// channel is queued but never started, so the card's engine leaves it).
struct Puppet : Rig {
  MAPSTRUCT map;
  uint8_t* ringp;
  explicit Puppet(int type = 3, size_t bytes = 0x100000) : Rig(type) {
    map = ring(bytes);
    ringp = static_cast<uint8_t*>(map.vaddr);
    for (size_t k = 0; k < bytes; ++k) ringp[k] = uint8_t(k * 13 + (k >> 12));
    rampPort();
    EXPECT_GE(qub_dmasetup(&h, 1, -1, &map, -1, 0), 1);
    setCardWord(1, Stat, 1);
  }
  // The card's position as a byte offset in the ring.
  void at(int64_t byteOffset, int32_t cycles = 0) {
    setCardWord(1, Hindex, int32_t(h.dmac[0][Haddr] + byteOffset / h.hunit));
    setCardWord(1, Hcycle, cycles);
  }
};

TEST(DmaXptr, RingReadInPiecesWrapsOnTheSixteenth) {
  Puppet r;
  r.at(0x100000, 1);
  for (int k = 0; k < 16; ++k) {
    void* ptr = nullptr;
    ASSERT_EQ(qub_dmaxptr(&r.h, 1, &ptr, 0x10000, kToEnd), 0x10000) << k;
    EXPECT_EQ(ptr, r.ringp + 0x10000 * k);
    EXPECT_EQ(r.h.sindex[0], k < 15 ? 0x10000 * (k + 1) : 0);
  }
  EXPECT_EQ(r.h.lastcycle[0], 1);
}

TEST(DmaXptr, SplitAtTheRingEnd) {
  Puppet r;
  r.at(0x20000, 1);
  r.h.sindex[0] = 0xF0000;
  void* ptr = nullptr;
  EXPECT_EQ(qub_dmaxptr(&r.h, 1, &ptr, 0x30000, kToEnd), 0x10000);
  EXPECT_EQ(ptr, r.ringp + 0xF0000);
  EXPECT_EQ(r.h.sindex[0], 0);

  // qub_dmaxfer copies the rest from the ring start and goes on after it
  r.h.sindex[0] = 0xF0000;
  r.h.lastcycle[0] = 0;
  std::vector<uint8_t> buf(0x30000);
  EXPECT_EQ(qub_dmaxfer(&r.h, 1, buf.data(), 0x30000, 0), 0x30000);
  EXPECT_EQ(std::memcmp(buf.data(), r.ringp + 0xF0000, 0x10000), 0);
  EXPECT_EQ(std::memcmp(buf.data() + 0x10000, r.ringp, 0x20000), 0);
  EXPECT_EQ(r.h.sindex[0], 0x20000);
  // also when the caller asked to stop at the ring end: all bytes move once
  r.h.sindex[0] = 0xF0000;
  r.h.lastcycle[0] = 0;
  EXPECT_EQ(qub_dmaxfer(&r.h, 1, buf.data(), 0x30000, kToEnd), 0x30000);
  EXPECT_EQ(r.h.sindex[0], 0x20000);
}

TEST(DmaXptr, PointerPastTheRingEndIsRefused) {
  Puppet r;
  r.at(0x20000, 1);
  r.h.sindex[0] = 0xF0000;
  void* ptr = nullptr;
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_dmaxptr(&r.h, 1, &ptr, 0x30000, 0), -1);
  const std::string out = out_cap.text();
  EXPECT_NE(out.find("runs past the end"), std::string::npos) << out;
  EXPECT_EQ(ptr, nullptr);
  EXPECT_EQ(r.h.sindex[0], 0xF0000);
  // a piece that ends exactly at the ring end is handed out and wraps the index
  EXPECT_EQ(qub_dmaxptr(&r.h, 1, &ptr, 0x10000, 0), 0x10000);
  EXPECT_EQ(ptr, r.ringp + 0xF0000);
  EXPECT_EQ(r.h.sindex[0], 0);
}

TEST(DmaXptr, OutputWritesIntoTheRing) {
  Puppet r;
  r.h.dmac[0][Dir] = 1;
  r.h.dmac[0][Hxfer] = 0x100;
  r.at(0);
  std::vector<uint8_t> src(0x8000, 0x5A);
  EXPECT_EQ(qub_dmaxfer(&r.h, 1, src.data(), 0x8000, 0), 0x8000);
  EXPECT_EQ(std::memcmp(r.ringp, src.data(), 0x8000), 0);
  // the host may not come within one transfer of the card's position
  r.h.sindex[0] = 0x100000 - 0x8000;
  EXPECT_EQ(qub_dmaxfer(&r.h, 1, src.data(), 0x8000, kNoWait), 0);
}

TEST(DmaXptr, FellBehind) {
  Puppet r;
  r.at(0x100000, 3);
  r.h.dmac[0][ToDo] = -2;
  r.h.sindex[0] = 0xF0000;
  qor::test::Capture out_cap;
  void* ptr = nullptr;
  EXPECT_EQ(qub_dmaxptr(&r.h, 1, &ptr, 0x10000, 0), 0x10000);
  const std::string out = out_cap.text();
  EXPECT_NE(out.find("Fell behind 2 buffers on dmac=1 devno=0.\n"), std::string::npos) << out;
  EXPECT_EQ(r.h.lastcycle[0], 3);
}

TEST(DmaXptr, TimeoutWithoutData) {
  Puppet r;
  r.at(0);
  ASSERT_EQ(qub_setkeyl(&r.h, 0, KEY_TIMEOUT, 1), 1);
  const uint64_t t0 = r.now();
  void* ptr = nullptr;
  EXPECT_EQ(qub_dmaxptr(&r.h, 1, &ptr, 0x1000, 0), 0);
  const uint64_t spent = r.now() - t0;
  EXPECT_GE(spent, 990000u);
  EXPECT_LE(spent, 1100000u);
  EXPECT_EQ(r.h.sindex[0], 0);
}

TEST(DmaXptr, CardIndexOutsideTheRingIsNotReady) {
  Puppet r;
  r.at(0x100000 + 0x400);
  qor::test::Capture out_cap;
  void* ptr = nullptr;
  EXPECT_EQ(qub_dmaxptr(&r.h, 1, &ptr, 0x1000, kNoWait), 0);
  const std::string out = out_cap.text();
  EXPECT_NE(out.find("Got AHIR dmac=1"), std::string::npos) << out;
  EXPECT_EQ(r.h.sindex[0], 0);
}

TEST(DmaXptr, RequestLargerThanTheRingIsRefused) {
  Puppet r(3, 0x10000);
  r.at(0x10000);
  std::vector<uint8_t> buf(0x20000);
  void* ptr = nullptr;
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_dmaxptr(&r.h, 1, &ptr, 0x10001, 0), -1);
  EXPECT_EQ(qub_dmaxfer(&r.h, 1, buf.data(), 0x20000, 0), -1);
  EXPECT_EQ(qub_dmaxfer(&r.h, 1, buf.data(), -4, 0), -1);
  EXPECT_NE(out_cap.text().find("does not fit"), std::string::npos);
  EXPECT_EQ(qub_dmaxfer(&r.h, 1, buf.data(), 0x10000, 0), 0x10000);
}

TEST(DmaXptr, IdleChannel) {
  Puppet r;
  r.at(0);
  r.setCardWord(1, Stat, 0);
  void* ptr = nullptr;
  EXPECT_EQ(qub_dmaxptr(&r.h, 1, &ptr, 0x1000, 0), -1);
}

TEST(DmaXptr, IndexOnSeries5InUnitsOf64) {
  Rig r(6, 512);
  MAPSTRUCT map = r.ring(0x40000);
  r.rampPort(16, 3000000);
  ASSERT_GE(qub_dmasetup(&r.h, 1, -1, &map, -1, 0), 1);
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -8), 0);
  qor::test::Capture out_cap;
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -2), 0);
  int moved = 0;
  for (int k = 0; k < 20; ++k) {
    r.sim.virtual_clock().sleep_us(3300);
    const int32_t i4 = qub_dmafunc(&r.h, 1, -4);
    const int32_t i18 = qub_dmafunc(&r.h, 1, -18);
    EXPECT_EQ(i4 % 64, 0);
    EXPECT_EQ(int64_t(i18) * 64, i4);
    EXPECT_EQ(qub_dmafuncx(&r.h, 1, -4), int64_t(i4));
    EXPECT_EQ(qub_dmafuncx(&r.h, 1, -22), int64_t(i4));
    if (i4 != 0) ++moved;
  }
  EXPECT_GT(moved, 10);
  qub_dmafunc(&r.h, 1, 0);
  out_cap.text();
}

} // namespace
