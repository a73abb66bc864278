// Text of the DMA dump against stored expected output.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "datapath/dmaaddr.h"
#include "datapath/dmadump.h"
#include "dma_fixture.h"

using namespace qor::datapath;
using dmatest::Series;

namespace {

struct Memory {
  std::map<uint32_t, int32_t> w;
  CardReader reader() {
    return [this](uint32_t a) {
      auto it = w.find(a);
      return it == w.end() ? 0 : it->second;
    };
  }
};

std::string fixture(const char* name) {
  std::ifstream f(std::string(QUB_FIXTURES) + "/" + name);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Two queued channels on a series-4 card, with an application queue, the
// first channel's block with its TCB and a chain whose third entry points
// backwards, and an APP block.
TEST(DmaDump, Series4MatchesStoredText) {
  auto p = dmatest::makeHandle(Series::S4);
  Memory m;
  const uint32_t b1 = 0x47000, b3 = 0x47060;
  m.w[0x47F80] = int32_t(b1);
  m.w[0x47F81] = int32_t(b3);
  m.w[0x47FB0] = 0x47920; // APP slot 2
  m.w[0x47920 + IndI] = 0x1234;
  for (int k = 0; k < 48; ++k) m.w[b1 + uint32_t(k)] = 0x100 + k;
  m.w[b1 + Tcbp] = 96;
  m.w[b1 + Cindp] = 96;
  m.w[b1 + Miss] = 2;
  m.w[b1 + Chain] = 0x44800;
  m.w[96] = 0x48000;
  m.w[97] = 1;
  m.w[98] = 0x2000;
  m.w[100] = 0xFFFF;
  m.w[101] = -0x2000;
  m.w[b3 + Cindp] = 0x47FFF0; // index published elsewhere
  m.w[0x47FFF0] = 0x777;
  m.w[0x44800] = 0x1000;
  m.w[0x44801] = 0x400;
  m.w[0x44802] = 3;
  m.w[0x44803] = 0x44804;
  m.w[0x44804] = 0x2000;
  m.w[0x44805] = 0x400;
  m.w[0x44806] = 1;
  m.w[0x44807] = 0x44800; // backwards: printed, then the walk stops
  for (int k = 0; k < 16; ++k) m.w[0x47920 + uint32_t(k)] = k * 0x11;
  std::string out;
  EXPECT_EQ(formatDump(*p, 0, m.reader(), out), 0);
  EXPECT_EQ(formatDump(*p, 1, m.reader(), out), 1);
  EXPECT_EQ(formatDump(*p, -3, m.reader(), out), 3);
  EXPECT_EQ(out, fixture("dmadump_series4.txt"));
}

TEST(DmaDump, Series5TcbAndHighChannels) {
  auto p = dmatest::makeHandle(Series::S5);
  Memory m;
  const uint32_t b = 0x27A00 + 48; // channel 50
  m.w[0x27F80] = int32_t(b);
  m.w[b + Tcbp] = 0x3F6043D4;
  m.w[0x3F6043D4] = 0x04000008;
  m.w[0x3F6043D5] = -1;
  std::string out;
  formatDump(*p, 0, m.reader(), out);
  formatDump(*p, 50, m.reader(), out);
  EXPECT_EQ(out, fixture("dmadump_series5.txt"));
}

TEST(DmaDump, EmptyQueueAndDeadCard) {
  auto p = dmatest::makeHandle(Series::S13);
  Memory m;
  std::string out;
  formatDump(*p, 0, m.reader(), out);
  EXPECT_EQ(out, "");
  m.w[0x27F80] = int32_t(ACMD_TIMEOUT);
  formatDump(*p, 0, m.reader(), out);
  EXPECT_EQ(out, "");
  // out of range: nothing
  formatDump(*p, 49, m.reader(), out);
  formatDump(*p, -15, m.reader(), out);
  EXPECT_EQ(out, "");
}

TEST(DmaDump, InvalidSeries13Tcb) {
  auto p = dmatest::makeHandle(Series::S13);
  Memory m;
  m.w[0x27000 + Tcbp] = 163704;
  std::string out;
  formatDump(*p, 1, m.reader(), out);
  EXPECT_EQ(out.substr(0, 53), "DMA Chan 01 Parameters (in Hex):\n *** INVALID ***\n Ha");
}

} // namespace
