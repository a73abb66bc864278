// Driver DMA buffers that qub_mapmem allocates and frees on a simulated
// card: the driver hands a freed bus address out again, the lowest free
// range first, so that a program that maps and frees its ring over and over
// (a continuous run reopening its port) keeps its rings within the card's
// reach.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/sim/platform.h"
#include "qub.h"
#include "support/opened_card.h"

namespace {

using qor::sim::CardDesc;

constexpr uint64_t kBase = 0x40000000; // the simulated driver's first DMA bus address

// Allocates a driver buffer of bytes through qub_mapmem (mode 1).
MAPSTRUCT mapped(QUBSTRUCT* h, uint64_t bytes) {
  MAPSTRUCT m{};
  m.bytes = bytes;
  EXPECT_EQ(qub_mapmem(h, &m, 0, 1), 1);
  EXPECT_NE(m.vaddr, nullptr);
  return m;
}

void freed(QUBSTRUCT* h, MAPSTRUCT& m) { EXPECT_EQ(qub_mapmem(h, &m, 0, -1), 1); }

// 20,000 allocate/free pairs of 1 MiB: each takes the first buffer's bus
// address again. Handed out one after another they would run 20,000 MiB on
// from the base, far past 4 GiB.
TEST(DriverBuffers, AFreedBusAddressIsHandedOutAgain) {
  qor::test::OpenedCard c(CardDesc::of_type(6, 2), {.items = "IOM=NONE"});
  ASSERT_TRUE(c.handle);
  QUBSTRUCT* h = &c.h;
  const size_t before = c.sim.dma_buffers();
  MAPSTRUCT first = mapped(h, 1 << 20);
  const uint64_t bus = first.paddr;
  EXPECT_EQ(bus % 4096, 0u);
  EXPECT_LT(bus + (1 << 20), uint64_t(1) << 32);
  freed(h, first);
  for (int i = 0; i < 20000; ++i) {
    MAPSTRUCT m = mapped(h, 1 << 20);
    ASSERT_EQ(m.paddr, bus) << "pair " << i;
    freed(h, m);
  }
  EXPECT_EQ(c.sim.dma_buffers(), before);
}

// Buffers held at once never overlap; a freed range goes to the next buffer
// that fits in it, the lowest such range first, on page boundaries; one
// larger than the gap goes past the buffers held.
TEST(DriverBuffers, TheLowestFreeRangeThatFitsIsTaken) {
  qor::test::OpenedCard c(CardDesc::of_type(6, 2), {.items = "IOM=NONE"});
  ASSERT_TRUE(c.handle);
  QUBSTRUCT* h = &c.h;
  ASSERT_EQ(c.sim.dma_buffers(), 0u); // the open maps no buffer of its own
  MAPSTRUCT a = mapped(h, 0x10000), b = mapped(h, 0x10000), d = mapped(h, 0x10000);
  EXPECT_EQ(a.paddr, kBase);
  EXPECT_EQ(b.paddr, kBase + 0x10000);
  EXPECT_EQ(d.paddr, kBase + 0x20000);
  freed(h, b);
  // Five pages take the start of b's range.
  MAPSTRUCT e = mapped(h, 0x5000);
  EXPECT_EQ(e.paddr, kBase + 0x10000);
  // An odd size is rounded up to a whole page: 0x100 bytes take 0x1000,
  // the next page of the gap.
  MAPSTRUCT f = mapped(h, 0x100);
  EXPECT_EQ(f.paddr, kBase + 0x15000);
  // 0xA000 bytes are left of the gap (0x16000 to 0x20000): 0xB000 does not
  // fit and goes past d.
  MAPSTRUCT g = mapped(h, 0xB000);
  EXPECT_EQ(g.paddr, kBase + 0x30000);
  // a freed: the lowest gap now, taken by a buffer that fits it exactly.
  freed(h, a);
  MAPSTRUCT k = mapped(h, 0x10000);
  EXPECT_EQ(k.paddr, kBase);
  std::vector<MAPSTRUCT*> held{&k, &e, &f, &d, &g};
  EXPECT_EQ(c.sim.dma_buffers(), held.size());
  for (MAPSTRUCT* m : held) freed(h, *m);
  EXPECT_EQ(c.sim.dma_buffers(), 0u);
}

} // namespace
