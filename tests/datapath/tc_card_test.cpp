// qub_tc and qub_timecode against the capture registers of a simulated card
// with a time-code source. Expected times come from the C library's calendar
// (timegm), expected samples from the register values the test chose; the
// capture counter is the pattern the simulated card's own counter shows.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bus/pmident.h"
#include "hw/keys_hw.h"
#include "iom/iom_fixture.h"
#include "platform/sim/timecode.h"
#include "qub.h"
#include "sim_fixture.h"
#include "support/capture.h"

using qor::sim::TcCapture;
using qor::sim::TcSource;

namespace {

constexpr int kGiven = 0x1000000;
constexpr int32_t kTCOff = 1000;

// Unix seconds of a UTC date and time.
int64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return int64_t(timegm(&t));
}

// Seconds of year, day of year and second of day of a UTC date and time.
struct YearTime {
  int32_t soy;
  int day;
  int32_t sod;
};
YearTime of_year(int y, int mo, int d, int h, int mi, int s) {
  const int64_t t = utc(y, mo, d, h, mi, s), y0 = utc(y, 1, 1);
  return {int32_t(t - y0), int((t - y0) / 86400) + 1, int32_t((t - y0) % 86400)};
}

// 1950-epoch seconds of the start of a year.
double year_1950(int y) { return double(utc(y, 1, 1)) + 631152000.0; }

// An input module channel on port 1 (side 1) of channel 1: 16-bit real
// samples.
void module_channel(QUBSTRUCT& h) {
  int32_t* b = h.dmac[0];
  b[9] = -1;       // Dir
  b[32] = 3;       // Type MODULE
  b[33] = 1;       // Port
  b[34] = 16;      // Bits
  b[35] = 1;       // Dec
  b[36] = 1000000; // Rate
  b[43] = kTCOff;
  if (h.isY5) {
    b[0] = 0x1000; // Haddr (host units)
    b[1] = 0x400;  // Hsize
    b[4] = 0x2000; // Caddr
    b[5] = 0x1000; // Csize
  } else {
    b[0] = 0;
    b[1] = 0x4000;
    b[4] = 0x1000;
    b[5] = 0x800;
  }
}

// Capture registers for a capture counter at card-count sample w (after
// TCOff) with the card's ring position s_ring a little ahead of it.
TcCapture capture_at(const QUBSTRUCT& h, uint32_t w) {
  TcCapture c;
  const bool sdds = h.tcmode == 7; // the SDDS counter is taken as it is
  if (h.isY5) {
    // ring position 16 x (0x400 x 3 + 0x80) words = 51200 words = 102400 samples
    c.hc = 3;
    c.cs = 0x1000 + 0x80;
    c.tcount = w + kTCOff + (sdds ? 0 : 127); // series 5, side 1: the counter less 127
  } else {
    // ring position 0x4000 x 3 + 0x100 + 2 x 0x800 words = 107008 samples
    c.ci = 0x1000;
    c.cc = 2;
    c.hc = 3;
    c.cs = 0x1100;
    c.tcount = sdds ? w + kTCOff : qor::sim::capture_counter(w + kTCOff);
  }
  return c;
}

class TcCard : public testing::TestWithParam<int>, public simtest::SimCard {
protected:
  TcCard() : SimCard(GetParam()) {}
  explicit TcCard(std::string items) : SimCard(GetParam(), 66, std::move(items)) {}
  void SetUp() override {
    src = std::make_unique<TcSource>(*card);
    module_channel(h);
  }
  TcCapture capture_at(uint32_t w) const { return ::capture_at(h, w); }
  uint32_t w0() const { return h.isY5 ? 102390u : 107000u; }

  int tc(double& offset, double& soy, double& frac, int flags = 0, double delta = 1e-6) {
    return qub_tc(&h, 1, &offset, &delta, &soy, &frac, flags);
  }

  std::unique_ptr<TcSource> src;
};

// The same card opened to stream to the network in packets of type QOR.
class TcNetCard : public TcCard {
protected:
  TcNetCard() : TcCard("IOM=TEST,NIO=ETH,PKTMODE=QOR") {}
};

// The simulated card's counter register, against patterns worked out by hand.
TEST(TcSimCounter, PatternOfTheCaptureCounter) {
  const struct {
    uint32_t count, reg;
  } cases[] = {
      // bytes: (0+106)<<4 = 0x6A0 -> A0; (0+116)<<4 = 0x740 -> 07; the rest 0
      {0, 0x000007A0u},
      // 108106<<4 = 0x1A64A0 -> A0; 108116<<4 = 0x1A6540 -> 65;
      // 108124<<4 = 0x1A65C0 -> 1A; 108130<<4 = 0x1A6620 -> 00
      {108000, 0x001A65A0u},
      // 0x0FFFFFFF + 106 = 0x10000069 -> 0x00000690 -> 90; +116 = 0x10000073 -> 0x730 -> 07;
      // +124 = 0x1000007B -> 0x7B0 -> 00; +130 = 0x10000081 -> 0x00000810 -> 00
      {0x0FFFFFFFu, 0x00000790u},
  };
  for (const auto& c : cases) EXPECT_EQ(qor::sim::capture_counter(c.count), c.reg) << c.count;
}

struct CodeCase {
  const char* text;
  TcCapture::Format format;
  int y, mo, d, hh, mi, ss;
  double frac; // fraction in the code
  double expect_frac;
  int32_t extra; // seconds the decode adds (IRIG-B counts the second ahead)
  double bias;   // samples
  int barker;    // where the code starts in the capture
};

} // namespace

TEST_P(TcCard, DecodesCapturedCodes) {
  const CodeCase cases[] = {
      {"SDN X", TcCapture::Serial, 2044, 7, 4, 12, 34, 56, 0.789012345, 0.789012345, 0, 1, 5},
      {"SDN", TcCapture::Serial, 2031, 2, 28, 0, 0, 1, 0.5, 0.5, 0, 1, 0},
      {"DTL F0X", TcCapture::Serial, 2040, 12, 31, 23, 59, 59, 0.99907, 0.99907, 0, -0.5, 23},
      // With the fill flag a frame ending in a fill bit is cut back: here the
      // 10.24 us group (6, sent complemented as 001) goes with its last bit.
      {"DTL X", TcCapture::Serial, 2040, 12, 31, 23, 59, 59, 0.99907, 0.99907 - 6 * 10.24e-6, 0, -0.5, 23},
      {"SMS", TcCapture::Serial, 2039, 3, 1, 6, 7, 8, 0.25, 0.0, 0, 0, 9},
      {"IRB", TcCapture::IrigB, 2044, 2, 29, 13, 47, 37, 0.0, 0.011, 1, 0, 0},
      {"SDDS", TcCapture::Sdds, 2033, 10, 10, 10, 10, 10, 0.123456789, 0.123456789, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_GT(qub_parsetc(&h, c.text, 0), 0);
    const YearTime yt = of_year(c.y, c.mo, c.d, c.hh, c.mi, c.ss);
    TcCapture cap = capture_at(w0());
    cap.format = c.format;
    cap.day = yt.day;
    cap.second = yt.sod;
    cap.fraction = c.frac;
    cap.barker = c.format == TcCapture::IrigB && h.isY5 ? 25 : c.barker;
    src->set(cap);
    double offset = -1;
    double soy = -1;
    double frac = -1;
    ASSERT_EQ(tc(offset, soy, frac), 1);
    EXPECT_EQ(soy, yt.soy + c.extra);
    EXPECT_NEAR(frac, c.expect_frac, 2e-9);
    // The code starts at the Barker code (IRIG-B on series 5: its fixed
    // reference bit), less the mode's bias.
    const int at = c.format == TcCapture::Sdds ? 0 : c.format == TcCapture::IrigB && h.isY5 ? 32 : cap.barker;
    EXPECT_DOUBLE_EQ(offset, double(w0()) + at - c.bias);
    // As 1950-epoch time, against the calendar.
    EXPECT_NEAR(year_1950(c.y) + soy + frac,
                double(utc(c.y, c.mo, c.d, c.hh, c.mi, c.ss)) + 631152000.0 + c.expect_frac + c.extra, 1e-6);
  }
}

TEST_P(TcCard, YearBoundary) {
  // 2044 is a leap year: day 366 ends it.
  ASSERT_EQ(qub_parsetc(&h, "SDN F0X", 0), 3);
  const YearTime yt = of_year(2044, 12, 31, 23, 59, 59);
  ASSERT_EQ(yt.day, 366);
  TcCapture cap = capture_at(w0());
  cap.day = yt.day;
  cap.second = yt.sod;
  cap.fraction = 0.99905;
  src->set(cap);
  double offset = 0;
  double soy;
  double frac;
  ASSERT_EQ(tc(offset, soy, frac), 1);
  const double code_offset = offset;
  EXPECT_EQ(soy, 366 * 86400 - 1);
  // 1000 samples of 1 us later is 0.5 ms into 2045.
  offset = code_offset + 1000;
  ASSERT_EQ(tc(offset, soy, frac, kGiven, 1e-6), 1);
  EXPECT_EQ(soy, 366 * 86400);
  EXPECT_NEAR(frac, 0.00005, 1e-9);
  EXPECT_NEAR(year_1950(2044) + soy + frac, year_1950(2045) + 0.00005, 1e-6);
  // A sample before the capture: delta is the sample period.
  offset = code_offset - 500000;
  ASSERT_EQ(tc(offset, soy, frac, kGiven, 2e-6), 1);
  EXPECT_EQ(soy, 366 * 86400 - 2);
  EXPECT_NEAR(frac, 0.99905, 1e-9);
}

TEST_P(TcCard, BadCaptures) {
  ASSERT_EQ(qub_parsetc(&h, "SDN X", 0), 3);
  TcCapture good = capture_at(w0());
  good.day = 100;
  good.second = 3600;
  double offset;
  double soy;
  double frac;

  TcCapture none = good;
  none.status = 0; // the card captured nothing
  src->set(none);
  const uint64_t t0 = sim.virtual_clock().now_us();
  const int before = src->captures();
  EXPECT_EQ(tc(offset, soy, frac), -1);
  EXPECT_EQ(src->captures() - before, 3);               // two retries
  EXPECT_GE(sim.virtual_clock().now_us() - t0, 20000u); // 10 ms apart, in virtual time
  EXPECT_EQ(soy, 0);
  EXPECT_EQ(frac, 0.0);

  TcCapture sixty = good;
  sixty.sixty = true;
  src->set(sixty);
  EXPECT_EQ(tc(offset, soy, frac), -5);

  TcCapture nobarker = good;
  nobarker.no_barker = true;
  src->set(nobarker);
  EXPECT_EQ(tc(offset, soy, frac), -4);

  src->set(good);
  h.dmac[0][43] = -999;
  EXPECT_EQ(tc(offset, soy, frac), -8);
  h.dmac[0][43] = kTCOff;
  EXPECT_EQ(tc(offset, soy, frac), 1);

  // A capture not yet valid on a channel with a master.
  TcCapture early = good;
  early.status = 1;
  src->set(early);
  h.dmac[0][40] = 2;
  EXPECT_EQ(tc(offset, soy, frac), h.isY5 ? -8 : -1);
  h.dmac[0][40] = 0;

  // Arguments.
  double delta = 1e-6;
  EXPECT_EQ(qub_tc(&h, 0, &offset, &delta, &soy, &frac, 0), -1);
  EXPECT_EQ(qub_tc(&h, h.isY5 ? 77 : 49, &offset, &delta, &soy, &frac, 0), -1);
  EXPECT_EQ(qub_tc(&h, 1, nullptr, &delta, &soy, &frac, 0), -1);
  h.dmac[0][9] = 1; // an output channel
  EXPECT_EQ(tc(offset, soy, frac), -1);
  h.dmac[0][9] = -1;
  ASSERT_EQ(qub_parsetc(&h, "QOR", 0), 8);
  EXPECT_EQ(tc(offset, soy, frac), -2);
  std::memset(h.tctext, ' ', 7);
  EXPECT_EQ(tc(offset, soy, frac), -1);
}

TEST_P(TcCard, PulseCaptureCounter119) {
  ASSERT_EQ(qub_parsetc(&h, "IRB0P", 0), 6);
  TcCapture cap = capture_at(w0());
  cap.format = TcCapture::IrigB;
  cap.day = 5;
  cap.barker = h.isY5 ? 25 : 3;
  cap.tcount = 119;
  src->set(cap);
  double offset;
  double soy;
  double frac;
  const int rc = tc(offset, soy, frac);
  if (h.isY5) {
    EXPECT_EQ(rc, -3);
  } else {
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(frac, 0.0); // P mode
  }
}

// The IRIG-B frame of the capture, bit by bit: the reference marker, the
// position markers 9, 19, ... bits after it, index bits 0, the digits of
// 13:47:37 on day 67 least significant bit first. A series-5 card captures
// the code as sent: before the reference marker (bit 32) the end of the
// frame before, its position markers 1, 11, 21 and 31 bits ahead; a series
// 1-4 card puts the Barker code 1110010 before it.
TEST_P(TcCard, IrigBFrameCarriesItsPositionMarkers) {
  TcCapture cap = capture_at(w0());
  cap.format = TcCapture::IrigB;
  cap.day = 67;
  cap.second = 13 * 3600 + 47 * 60 + 37;
  cap.barker = h.isY5 ? 25 : 3;
  src->set(cap);
  const auto w = src->code_words();
  auto bit = [&](int i) { return int((w[size_t(i / 32)] >> (i % 32)) & 1); };
  const int ref = h.isY5 ? 32 : 10;
  const struct {
    int at, value;
  } bits[] = {
      {0, 1},  {9, 1},  {19, 1}, {29, 1}, {39, 1}, {49, 1}, {59, 1},          // markers
      {5, 0},  {14, 0}, {18, 0}, {24, 0}, {27, 0}, {28, 0}, {34, 0},          // index bits
      {1, 1},  {2, 1},  {3, 1},  {4, 0},  {6, 1},  {7, 1},  {8, 0},           // seconds 7, 3
      {10, 1}, {11, 1}, {12, 1}, {13, 0}, {15, 0}, {16, 0}, {17, 1},          // minutes 7, 4
      {20, 1}, {21, 1}, {22, 0}, {23, 0}, {25, 1}, {26, 0},                   // hours 3, 1
      {30, 1}, {31, 1}, {32, 1}, {33, 0}, {35, 0}, {36, 1}, {37, 1}, {38, 0}, // days 7, 6
      {40, 0}, {41, 0},                                                       // days 0
  };
  for (const auto& b : bits) EXPECT_EQ(bit(ref + b.at), b.value) << "bit " << b.at << " of the frame";
  if (h.isY5) {
    for (int m : {1, 11, 21, 31}) EXPECT_EQ(bit(ref - m), 1) << m << " bits before the reference marker";
    for (int i : {2, 3}) EXPECT_EQ(bit(ref - i), 0) << i << " bits before the reference marker"; // 97-98: index, SBS 16
  } else {
    const int barker[7] = {1, 1, 1, 0, 0, 1, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(bit(3 + i), barker[i]) << "Barker bit " << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bit(i), 0) << i;
  }
}

// IRIG-B under the pulse (IRBXP) on each day of a decade: on series 5 the
// frame may be captured one or two bits late, its reference marker at bit
// 32, 33 or 34, which the position marker 29 bits after it tells; on
// series 1-4 the Barker code tells where it starts. The time is the next
// second's (fraction 0 under the pulse); the sample is the reference bit
// (series 5) or the Barker code (series 1-4) less the bias of 6, with the
// pulse capture's 8 counts on series 5.
TEST_P(TcCard, IrigBPulseFindsTheFrameOnEveryDay) {
  ASSERT_EQ(qub_parsetc(&h, "IRBXP", 0), 6);
  for (int late = 0; late <= 2; ++late) {
    for (int day = 60; day <= 69; ++day) {
      SCOPED_TRACE("day " + std::to_string(day) + ", " + std::to_string(late) + " bits late");
      TcCapture cap = capture_at(w0());
      cap.format = TcCapture::IrigB;
      cap.day = day;
      cap.second = 8 * 3600 + 9 * 60 + 10;
      cap.barker = (h.isY5 ? 25 : 4) + late;
      src->set(cap);
      double offset = -1, soy = -1, frac = -1;
      ASSERT_EQ(tc(offset, soy, frac), 1);
      EXPECT_EQ(soy, (day - 1) * 86400 + 8 * 3600 + 9 * 60 + 10 + 1);
      EXPECT_EQ(frac, 0.0);
      const int at = h.isY5 ? 32 + late : 4 + late;
      EXPECT_DOUBLE_EQ(offset, double(w0()) + (h.isY5 ? 8 : 0) + at - 6);
    }
  }
}

TEST_P(TcCard, HostClock) {
  ASSERT_EQ(qub_parsetc(&h, "CPU", 0), 1);
  // A quarter second before 2045 begins.
  sim.virtual_clock().set_wall(double(utc(2045, 1, 1)) - 0.25);
  // The card's DMA is 0x40 host units into the ring (driver register 116);
  // the staging position (command 19) is elsewhere and does not count.
  TcCapture at;
  at.staging = 0x10;
  at.bus = uint32_t(h.dmac[0][0]) + 0x40;
  at.dmastatus = 1; // running
  src->set(at);
  // The card runs the channel: the Stat word of its block on the card
  // (base | 0x7000 + 8) is non-zero.
  card->set_mem((h.cbase | 0x7000u) + 8, 1);
  double offset;
  double soy;
  double frac;
  ASSERT_EQ(tc(offset, soy, frac), 1);
  const double expect = year_1950(2045) - 0.25;
  EXPECT_EQ(soy, std::floor(expect));
  EXPECT_NEAR(frac, 0.75, 1e-4); // the virtual clock moves a little per look
  // 0x40 host units of 16-bit samples: 4 bytes a unit on series 1-4 (0x40
  // words, 0x80 samples), 64 bytes on series 5 (0x400 words, 0x800 samples).
  EXPECT_DOUBLE_EQ(offset, h.isY5 ? 0x800 : 0x80);
  // Three passes over the ring done (the Hcycle word of the channel's block
  // on the card, at base | 0x7000 + 3): the sample counts them, as a
  // capture's does, 3 x Hsize host units more: 3 x 0x4000 words, 0x18000
  // samples, on series 1-4; 3 x 0x400 units of 16 words, 0x18000 samples,
  // on series 5.
  card->set_mem((h.cbase | 0x7000u) + 3, 3);
  ASSERT_EQ(tc(offset, soy, frac), 1);
  EXPECT_DOUBLE_EQ(offset, h.isY5 ? 0x18000 + 0x800 : 0x18000 + 0x80);
  card->set_mem((h.cbase | 0x7000u) + 3, 0);
  // A channel the card no longer runs (its passes done: Stat 0) stands
  // where it ended, whenever the host clock is read: no capture. (Before,
  // the host clock was paired with that place, and a one-pass run that had
  // ended before the first look was stamped as late as the look.)
  card->set_mem((h.cbase | 0x7000u) + 8, 0);
  offset = -1;
  EXPECT_EQ(tc(offset, soy, frac), -1);
  EXPECT_EQ(offset, 0);
  card->set_mem((h.cbase | 0x7000u) + 8, 1);
  ASSERT_EQ(tc(offset, soy, frac), 1);
  EXPECT_DOUBLE_EQ(offset, h.isY5 ? 0x800 : 0x80);
  // No data yet in a channel the card runs: staging at Caddr and status 0.
  TcCapture none;
  none.staging = 0;
  none.bus = uint32_t(h.dmac[0][0]);
  none.dmastatus = 0;
  src->set(none);
  EXPECT_EQ(tc(offset, soy, frac), -1);
}

// The host clock on card type 9, whose DMA engine keeps no channel block
// on the card: whether the channel runs is the host's Stat word (set by the
// start, cleared by the stop and by the host's end of a one-pass run), not
// the word where other cards keep the block's Stat, which this card does
// not write. A running channel gives the reading whatever that card word
// holds, an ended one none (read from that card word instead, a running
// channel would give no stamp and an ended one the host clock as late as
// the look).
class TcCardType9 : public TcCard {};

TEST_P(TcCardType9, HostClockTakesTheHostStat) {
  ASSERT_EQ(qub_parsetc(&h, "CPU", 0), 1);
  sim.virtual_clock().set_wall(double(utc(2045, 1, 1)) - 0.25);
  TcCapture at;
  at.staging = 0x10;
  at.bus = uint32_t(h.dmac[0][0]) + 0x40;
  at.dmastatus = 1;
  src->set(at);
  const uint32_t stat_word = uint32_t(dmastkloc(&h, 1)) + 8;
  const struct {
    int32_t host;  // the host's Stat
    uint32_t card; // the card word at the block's Stat
    int want;
  } cases[] = {{1, 0, 1}, {1, 1, 1}, {0, 1, -1}, {0, 0, -1}};
  for (const auto& k : cases) {
    SCOPED_TRACE("host Stat " + std::to_string(k.host) + ", card word " + std::to_string(k.card));
    h.dmac[0][8] = k.host;
    card->set_mem(stat_word, k.card);
    double offset = -1, soy = 0, frac = 0;
    ASSERT_EQ(tc(offset, soy, frac), k.want);
    if (k.want == 1) {
      EXPECT_EQ(soy, std::floor(year_1950(2045) - 0.25));
      EXPECT_DOUBLE_EQ(offset, 0x800); // 0x40 units of 64 bytes, 16-bit samples
    }
  }
}

// Card type 9 keeps no channel block on the card: the host counts the
// passes of its DMA engine (the host block's Hcycle, as its Stat), and the
// host clock's sample counts those. Here the host has counted three passes
// while the card's memory at the block's Hcycle word holds 7 (a type-9
// card's memory there is no pass count): three passes of 0x400 host units
// of 64 bytes, 16-bit samples, are 0x18000 samples, and the DMA is 0x40
// units (0x800 samples) into the ring. (Before, the word on the card was
// read: 7 passes, 0x38000 samples more.)
TEST(TcTypeNine, HostClockCountsTheHostsPasses) {
  simtest::SimCard s(9);
  QUBSTRUCT& h = s.h;
  TcSource src(*s.card);
  module_channel(h);
  ASSERT_EQ(qub_parsetc(&h, "CPU", 0), 1);
  TcCapture at;
  at.staging = 0x10;
  at.bus = uint32_t(h.dmac[0][0]) + 0x40;
  at.dmastatus = 1;
  src.set(at);
  // The host's count and status of the channel, as its DMA control keeps
  // them (no call of the library sets them without a running engine).
  h.dmac[0][3] = 3; // Hcycle
  h.dmac[0][8] = 1; // Stat
  s.card->set_mem((h.cbase | 0x7000u) + 3, 7);
  double offset = 0, delta = 1e-6, soy = 0, frac = 0;
  ASSERT_EQ(qub_tc(&h, 1, &offset, &delta, &soy, &frac, 0), 1);
  EXPECT_DOUBLE_EQ(offset, 0x18000 + 0x800);
}

// The host clock on a stream port takes the time given with the TCOFF key
// (a negative sample offset is the status). Until a time is given (as
// after the open), the host clock is read with the card's place in the
// ring, as on the other ports. (Before, the stream port took the open's
// zeros: 0 s of 1950 with status 1.)
TEST_P(TcCard, StreamPortTakesTheGivenTime) {
  ASSERT_EQ(qub_parsetc(&h, "CPU", 0), 1);
  h.dmac[0][32] = 1; // STREAM
  double offset, soy, frac;
  sim.virtual_clock().set_wall(double(utc(2045, 1, 1)) - 0.25);
  TcCapture at;
  at.staging = 0x10;
  at.bus = uint32_t(h.dmac[0][0]) + 0x40;
  at.dmastatus = 1;
  src->set(at);
  card->set_mem((h.cbase | 0x7000u) + 8, 1); // the card runs the channel
  ASSERT_EQ(tc(offset, soy, frac), 1);
  EXPECT_EQ(soy, std::floor(year_1950(2045) - 0.25));
  EXPECT_NEAR(frac, 0.75, 1e-4);
  EXPECT_DOUBLE_EQ(offset, h.isY5 ? 0x800 : 0x80); // as in HostClock
  {
    double none[3] = {-3, 0, 0}; // no time given yet
    ASSERT_EQ(qub_setkey(&h, 0, KEY_TCOFF, none, sizeof none), 1);
  }
  EXPECT_EQ(tc(offset, soy, frac), -3);
  double given[3] = {500, 2997993600.0, 0.125}; // 2045-01-01 in the 1950 epoch
  ASSERT_EQ(qub_setkey(&h, 0, KEY_TCOFF, given, sizeof given), 1);
  ASSERT_EQ(tc(offset, soy, frac), 1);
  EXPECT_DOUBLE_EQ(offset, 500);
  EXPECT_EQ(soy, year_1950(2045));
  EXPECT_DOUBLE_EQ(frac, 0.125);
  offset = 0;
  ASSERT_EQ(tc(offset, soy, frac, kGiven, 0.001), 1);
  EXPECT_EQ(soy, year_1950(2045) - 1);
  EXPECT_NEAR(frac, 0.625, 1e-12);
}

TEST_P(TcCard, GivenOffsetThatIsNoNumberIsRefused) {
  ASSERT_EQ(qub_parsetc(&h, "SDN", 0), 3);
  src->set(capture_at(w0()));
  double offset = std::nan(""), soy = -1, frac = -1;
  qor::test::Capture cap1;
  EXPECT_EQ(tc(offset, soy, frac, kGiven), -1);
  offset = 1e300;
  EXPECT_EQ(tc(offset, soy, frac, kGiven), -1);
  EXPECT_NE(cap1.text().find("out of range"), std::string::npos);
  offset = 0;
  EXPECT_EQ(tc(offset, soy, frac, kGiven), 1);
}

// Bit counts outside the sample widths (1 to 64 bits, negative for complex
// samples) are refused with a message, by qub_tc from the channel block and
// by qub_timecode from its argument.
TEST_P(TcCard, BitCountsOutsideTheSampleWidths) {
  ASSERT_EQ(qub_parsetc(&h, "SDN", 0), 3);
  src->set(capture_at(w0()));
  for (int32_t bits : {INT_MIN, -65, 65, INT_MAX}) {
    SCOPED_TRACE(bits);
    const std::string says = "Bits=" + std::to_string(bits) + " is outside";
    h.dmac[0][34] = bits;
    double offset = 0, soy = -1, frac = -1;
    qor::test::Capture cap2;
    EXPECT_EQ(tc(offset, soy, frac), -1);
    std::string out = cap2.text();
    EXPECT_NE(out.find(says), std::string::npos) << out;
    h.dmac[0][34] = 16;
    qor::test::Capture cap3;
    EXPECT_EQ(qub_timecode(&h, 1, "SDN", 1, bits, 0.0, 1e-6, &soy, &frac), -1);
    out = cap3.text();
    EXPECT_NE(out.find(says), std::string::npos) << out;
    EXPECT_EQ(h.dmac[0][34], 16); // the block keeps its word
  }
  for (int32_t bits : {-64, -1, 1, 64}) {
    SCOPED_TRACE(bits);
    h.dmac[0][34] = bits;
    double offset = 0, soy, frac;
    EXPECT_EQ(tc(offset, soy, frac), 1);
  }
}

// Offsets that no sample count holds: an infinite or huge calibration, or a
// given offset of 1e300 with a delta of 0, are refused (also on a channel the
// card streams to the network, whose update record carries the offset).
TEST_P(TcNetCard, OffsetsOutOfRangeAreRefused) {
  ASSERT_EQ(qub_parsetc(&h, "SDN", 0), 3);
  ASSERT_EQ(h.nio, 1);
  ASSERT_EQ(h.pktmode, 3);
  TcCapture cap = capture_at(w0());
  cap.second = 5;
  src->set(cap);
  const double inf = std::numeric_limits<double>::infinity();
  // What the open leaves for ATCCALIB=1E999.
  EXPECT_EQ(finddblflagdef("ATCCALIB", "ATCCALIB=1E999,", 0.0), inf);
  const struct {
    const char* name;
    double calib;
    bool given;
    double offset, delta;
  } cases[] = {
      {"calibration 1E999", inf, false, 0, 0},
      {"calibration -1E999", -inf, false, 0, 0},
      {"calibration NAN", std::nan(""), false, 0, 0},
      {"calibration 1e300 s", 1e300, false, 0, 0},
      {"given offset 1e300, delta 0", 0, true, 1e300, 0},
      {"given offset -1e300, delta 0", 0, true, -1e300, 0},
      {"given offset 1e19, delta 0", 0, true, 1e19, 0},
      {"given offset infinite, delta 0", 0, true, inf, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(qub_setkeyd(&h, 0, KEY_ATCCALIB, c.calib), 1);
    double offset = c.offset, soy = -1, frac = -1;
    qor::test::Capture cap4;
    EXPECT_EQ(tc(offset, soy, frac, c.given ? kGiven : 0, c.delta), -1);
    const std::string out = cap4.text();
    EXPECT_NE(out.find("out of range"), std::string::npos) << out;
    EXPECT_TRUE(src->inserts().empty());
  }
  ASSERT_EQ(qub_setkeyd(&h, 0, KEY_ATCCALIB, 0.0), 1);
  double offset = 0, soy, frac;
  qor::test::Capture cap5;
  EXPECT_EQ(tc(offset, soy, frac), 1);
  cap5.text();
  EXPECT_EQ(src->inserts().size(), 1u);
}

// The detail trace names the code's sample as a 64-bit number: here beyond
// 2^32 (the card's host cycle count is large).
TEST_P(TcCard, TraceOfAnOffsetBeyond32Bits) {
  ASSERT_EQ(qub_parsetc(&h, "SDN", 0), 3);
  TcCapture cap = capture_at(w0());
  // Series 1-4: v = 0x4000 x 0x20000 + 4352 words = 2^31 + 4352; s = 2^32 + 8704
  // samples; w = 107000 modulo 2^28: code = 16 x 2^28 + 107000 + 5 - 1.
  // Series 5: v = 16 x (0x400 x 0x40000 + 0x80) words = 2^32 + 2048; s = 2^33 + 4096;
  // w = 102390 modulo 2^32: code = 2 x 2^32 + 102390 + 5 - 1.
  cap.hc = h.isY5 ? 0x40000 : 0x20000;
  src->set(cap);
  const long long code = h.isY5 ? 8589934592LL + 102394 : 4294967296LL + 107004;
  qub_setkeyl(&h, 0, KEY_VERBOSE, QUBV_DETAIL);
  double offset = 0, soy, frac;
  qor::test::Capture err1(qor::test::Stream::Err);
  ASSERT_EQ(tc(offset, soy, frac), 1);
  const std::string err = err1.text();
  qub_setkeyl(&h, 0, KEY_VERBOSE, 0);
  EXPECT_DOUBLE_EQ(offset, double(code));
  EXPECT_NE(err.find("at index " + std::to_string(code) + ", sample"), std::string::npos) << err;
}

// Host-clock mode with the staging buffer at the top of the card's word
// addresses: the staging position is Caddr plus up to 0xFFFF words, beyond
// 0x7FFFFFFF, and only its being at Caddr means no data yet.
TEST_P(TcCard, HostClockStagingNearTheTopOfTheCardWords) {
  ASSERT_EQ(qub_parsetc(&h, "CPU", 0), 1);
  h.dmac[0][4] = 0x7FFFFFF0; // Caddr
  TcCapture at;
  at.staging = 0x20;
  at.bus = uint32_t(h.dmac[0][0]) + 0x40;
  at.dmastatus = 0;
  src->set(at);
  card->set_mem((h.cbase | 0x7000u) + 8, 1); // the card runs the channel (Stat)
  double offset, soy, frac;
  EXPECT_EQ(tc(offset, soy, frac), 1);
  EXPECT_DOUBLE_EQ(offset, h.isY5 ? 0x800 : 0x80);
  at.staging = 0;
  src->set(at);
  EXPECT_EQ(tc(offset, soy, frac), -1);
}

TEST_P(TcCard, ScalesDelayAndCalibration) {
  ASSERT_EQ(qub_parsetc(&h, "SDN", 0), 3);
  TcCapture cap = capture_at(w0());
  cap.day = 2;
  src->set(cap);
  const double code = double(w0()) + cap.barker - 1; // card-count sample of the code
  double offset, soy, frac;
  // Calibration in seconds: 3 us at 1 MHz is 3 samples later.
  ASSERT_EQ(qub_setkeyd(&h, 0, KEY_ATCCALIB, 3e-6), 1);
  ASSERT_EQ(tc(offset, soy, frac), 1);
  EXPECT_DOUBLE_EQ(offset, code + 3);
  ASSERT_EQ(qub_setkeyd(&h, 0, KEY_ATCCALIB, 0.0), 1);
  // A tuner channel of tuner kind 1 decimating by 4: the code's sample in
  // output samples, plus the chip's delay 2/L/R + 41.5/h + 1 (real data).
  h.dmac[0][32] = 4;
  h.dmac[0][35] = 4;
  h.tkind = 1;
  h.ovsr[0] = 1;
  ASSERT_EQ(tc(offset, soy, frac), 1);
  EXPECT_DOUBLE_EQ(offset, code / 4 + 2.0 / 4 + 41.5 + 1);
}

TEST_P(TcNetCard, NetworkStreamUpdate) {
  ASSERT_EQ(qub_parsetc(&h, "SDN", 0), 3);
  ASSERT_EQ(h.nio, 1);     // the card streams to the network
  ASSERT_EQ(h.pktmode, 3); // stream packets of type QOR
  TcCapture cap = capture_at(w0());
  cap.day = 3;
  cap.second = 7;
  src->set(cap);
  double offset, soy, frac;
  qor::test::Capture cap6;
  ASSERT_EQ(tc(offset, soy, frac), 1);
  ASSERT_EQ(tc(offset, soy, frac), 1); // same second: no second update
  cap6.text();
  const auto ins = src->inserts();
  ASSERT_EQ(ins.size(), 1u);
  EXPECT_EQ(ins[0][0], h.cbase | 0x7A00u);
  EXPECT_EQ(ins[0][1], 0x500001u); // first stream of side 1
  EXPECT_EQ(ins[0][2], 0x500060u);
  // The update record itself sits in the staging area the command names.
  const int32_t area = int32_t(h.cbase | 0x7A00u);
  EXPECT_EQ(uint32_t(qub_acmd(&h, 2, area, 0, 0)) & 0xFFFF0000u, 0x05030000u);
  EXPECT_EQ(qub_acmd(&h, 2, area + 3, 0, 0), int32_t(soy));
}

// The packet mode alone (1 on every card unless set) is no network stream:
// a card without network streaming, or a stream port, gets no update record.
TEST_P(TcCard, NoUpdateRecordWithoutANetworkStream) {
  ASSERT_EQ(qub_parsetc(&h, "SDN", 0), 3);
  const struct {
    const char* name;
    int nio, pktmode, type;
  } cases[] = {
      {"no network engine, QOR packets", 0, 3, 3},
      {"no network engine, packet mode 1", 0, 1, 3},
      {"network engine, stream port", 1, 3, 1},
  };
  int second = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.nio = int8_t(c.nio);
    h.pktmode = int8_t(c.pktmode);
    h.dmac[0][32] = c.type;
    TcCapture cap = capture_at(w0());
    cap.second = ++second; // a new second each time
    src->set(cap);
    const int32_t area = int32_t(h.cbase | 0x7A00u);
    qub_acmd(&h, 1, area, 0, -1);
    double offset, soy, frac;
    ASSERT_EQ(tc(offset, soy, frac), 1);
    EXPECT_TRUE(src->inserts().empty());
    EXPECT_EQ(qub_acmd(&h, 2, area, 0, 0), 0); // no record written
  }
}

// Series 5: the time-code sides byte and decimation that the port set-up
// leaves make the code count the module's samples.
TEST_P(TcCard, SeriesFiveSidesByteAndDecimation) {
  ASSERT_EQ(qub_parsetc(&h, "SDN", 0), 3);
  src->set(capture_at(w0()));
  const double code = double(w0()) + 5 - 1; // card-count sample of the code (Barker 5, bias 1)
  const struct {
    const char* name;
    uint8_t sides;
    double dec;
    uint32_t topts;
    double y5; // offset on series 5; series 1-4 ignore the byte
  } cases[] = {
      {"no sides byte", 0, 4.0, 0, code},
      {"side 1, decimation 4", 1, 4.0, 0, code / 4},
      {"bit 7 doubles", 0x81, 4.0, 0, code / 8},
      {"not with PRESAMP", 1, 4.0, 0x4000, code},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.tcsides[0] = c.sides;
    h.tcdec = c.dec;
    h.topts = c.topts;
    ASSERT_EQ(qub_setkeyd(&h, 0, KEY_RATIO, 1.0), 1);
    double offset, soy, frac;
    ASSERT_EQ(tc(offset, soy, frac), 1);
    EXPECT_DOUBLE_EQ(offset, h.isY5 ? c.y5 : code);
  }
}

// Series 5: a site whose SoC load letter is 'H' (the packetized load) counts
// the capture in the module's words. A module with its own processor behind
// the JTAG window (RFXD, A2D revision 14) reports the capture 256/4 counts
// late. SMS mode, 16-bit data (k = 1), no QDR (q = 1): the counter c is
// ((c - 64) + 2) << 1 with the correction and (c + 2) << 1 without; on other
// letters c is taken as it is. The card is opened with the module, its SoC
// carrying the load signature, which the open reads; the IOC's own
// signature letters (directions) play no part.
TEST(TcSeriesFive, PacketizedLoadOfTheSite) {
  // series 5: the capture counter after the side's 127 is w0 + TCOff = 103390
  const uint32_t w0 = 102390;
  const double own = double(((103390 - 64) + 2) * 2 - kTCOff) + 5; // 205661
  const double plain = double((103390 + 2) * 2 - kTCOff) + 5;      // 205789
  const double as_is = double(103390 - kTCOff) + 5;                // 102395
  const struct {
    const char* name;
    const char* soc;
    const char* module;
    double offset;
  } cases[] = {
      {"RFXD", "HHHH", "IOM1=RFXD1", own},
      {"A2D revision 14", "HDHH", "IOM1=A2D14", own},
      {"A2D revision 13", "HHHH", "IOM1=A2D13", plain},
      {"no module", "HSHH", "IOM1=NONE", plain},
      {"S load", "SHHH", "IOM1=RFXD1", as_is},
      {"A2D revision 14 on the D load", "DHHH", "IOM1=A2D14", as_is},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string items = std::string(c.module) + ",IOM2=NONE";
    // The IOC serves both sites as inputs ("IINN"): its letters are directions.
    simtest::SimCard card(qor::test::with_ioc_sig(simtest::data_path_card(6, 66), "IINN"), items);
    const auto soc = iomtest::reopen_with_soc(card, c.soc, items);
    QUBSTRUCT& h = card.h;
    module_channel(h);
    ASSERT_EQ(h.socletter[0], c.soc[0]);
    ASSERT_EQ(getIOCsig(&h, 0), 0);
    ASSERT_EQ(std::string(h.ioccode, 4), "IINN");
    TcSource src(*card.card);
    ASSERT_EQ(qub_parsetc(&h, "SMS", 0), 4);
    src.set(capture_at(h, w0));
    double offset = 0, soy = 0, frac = 0, delta = 1e-6;
    ASSERT_EQ(qub_tc(&h, 1, &offset, &delta, &soy, &frac, 0), 1);
    EXPECT_DOUBLE_EQ(offset, c.offset);
  }
}

// Series 5 with PRESAMP or PREDLY: the channel's reference count (where its
// own ring started in the master's count) moves the ring position into the
// counter's epoch. Counts are whole multiples of 2^32 so the unwrapped code
// sample shows them.
TEST_P(TcCard, SeriesFiveReferenceCount) {
  ASSERT_EQ(qub_parsetc(&h, "SDN", 0), 3);
  src->set(capture_at(w0()));
  const double code = double(w0()) + 5 - 1;
  const double two32 = 4294967296.0;
  const struct {
    const char* name;
    uint32_t topts;
    int type;
    double ratio;
    uint8_t sides;
    double dec;
    double ref;
    double y5, y14;
  } cases[] = {
      // PREDLY: s gains the count itself.
      {"PREDLY", 0x8000, 3, 1.0, 0, 1.0, 2 * two32, 2 * two32 + code, code},
      // PRESAMP on a link port, ratio 1/2: S = 2, s gains 3*2^32 / (1/2).
      {"PRESAMP", 0x4000, 2, 0.5, 0, 1.0, 3 * two32, (6 * two32 + code) / 2, code / 2},
      // PRESAMP does not count for a module port.
      {"PRESAMP, module port", 0x4000, 3, 0.5, 0, 1.0, 3 * two32, code, code},
      // The test ramp is no module port: as the link port. (Before, the
      // ramp's scales were 1 whatever the resampler.)
      {"PRESAMP, test ramp", 0x4000, 0, 0.5, 0, 1.0, 3 * two32, (6 * two32 + code) / 2, code / 2},
      // Sides byte with decimation 2.5: S = 2.5, s gains 6*2^32 / (3/2.5).
      {"sides byte", 0, 3, 1.0, 1, 2.5, 6 * two32, (5 * two32 + code) / 2.5, code},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.topts = c.topts;
    h.dmac[0][32] = c.type;
    ASSERT_EQ(qub_setkeyd(&h, 0, KEY_RATIO, c.ratio), 1);
    h.tcsides[0] = c.sides;
    h.tcdec = c.dec;
    h.tcref[0] = c.ref;
    double offset, soy, frac;
    ASSERT_EQ(tc(offset, soy, frac), 1);
    EXPECT_DOUBLE_EQ(offset, h.isY5 ? c.y5 : c.y14);
  }
}

TEST_P(TcCard, DeprecatedForm) {
  const YearTime yt = of_year(2030, 6, 1, 0, 0, 0);
  TcCapture cap = capture_at(w0());
  cap.day = yt.day;
  cap.second = yt.sod;
  src->set(cap);
  double soy;
  double frac;
  qor::test::Capture cap7;
  const double code_offset = double(w0()) + cap.barker - 1;
  EXPECT_EQ(qub_timecode(&h, 1, "SDN", 1, 16, code_offset + 250, 1e-3, &soy, &frac), 1);
  EXPECT_EQ(qub_timecode(&h, 1, "SDN", 1, 16, code_offset, 1e-3, &soy, &frac), 1);
  const std::string out = cap7.text();
  // The message is printed once per process (another test may have printed it).
  const std::string msg = "QUB_TIMECODE has been deprecated - use QUB_TC()\n";
  EXPECT_TRUE(out.empty() || out == msg) << out;
  EXPECT_EQ(soy, yt.soy);
  EXPECT_EQ(h.tcmode, 3);
}

// In a fresh process the first call prints the message and the second does
// not; the exit code of the child tells.
TEST_P(TcCard, DeprecatedMessageOncePerProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe"); // the child re-runs this test alone
  src->set(capture_at(w0()));
  auto prints = [this]() {
    double soy = 0;
    double frac = 0;
    qor::test::Capture cap8;
    qub_timecode(&h, 1, "SDN", 1, 16, 0.0, 1e-3, &soy, &frac);
    return cap8.text();
  };
  const std::string msg = "QUB_TIMECODE has been deprecated - use QUB_TC()\n";
  EXPECT_EXIT(std::exit(prints() == msg && prints().empty() ? 0 : 1), testing::ExitedWithCode(0), "");
}

// Insert frames into samples, let the card capture 96 of them, and decode.
TEST_P(TcCard, InsertThenDecode) {
  const struct {
    const char* text;
    double rate;
    double bias;
    bool whole_seconds;
  } cases[] = {
      {"SDN X", 1e6, 1, false},      {"SDN X", 250e3, 1, false},  {"SDN X", 72e3, 1, false},
      {"DTL X", 100e3, -0.5, false}, {"DTL X", 2e6, -0.5, false}, {"SMS", 500e3, 0, true},
  };
  const double soy0 = 200 * 86400 + 7 * 3600 + 59;
  const double fsoy0 = 0.99876543;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.rate));
    ASSERT_GT(qub_parsetc(&h, c.text, 0), 0);
    const double period = 1.0 / c.rate;
    const int n = int(c.rate * 0.006);
    std::vector<int16_t> s(size_t(n), 0);
    ASSERT_GT(qub_tc_insert(nullptr, s.data(), n, period, soy0, fsoy0), 3);
    // The third frame: its leading 1 is the third 1-bit run start found.
    int frame = -1, seen = 0;
    for (int i = 1; i + 8 < n && frame < 0; ++i) {
      const bool lead = (s[size_t(i - 1)] & 1) == 0 && (s[size_t(i)] & 1) && (s[size_t(i + 1)] & 1) &&
                        (s[size_t(i + 2)] & 1) && (s[size_t(i + 3)] & 1) && !(s[size_t(i + 4)] & 1);
      if (lead && ++seen == 3) frame = i;
    }
    ASSERT_GT(frame, 0);
    const uint32_t start = uint32_t(frame - 4); // the capture window
    TcCapture cap = capture_at(start);
    cap.format = TcCapture::Raw;
    for (int i = 0; i < 96; ++i)
      if (s[size_t(start) + size_t(i)] & 1) cap.raw[size_t(i / 32)] |= 1u << (i % 32);
    src->set(cap);
    h.dmac[0][36] = int32_t(c.rate);
    double offset;
    double soy;
    double frac;
    ASSERT_EQ(tc(offset, soy, frac), 1);
    // Barker at frame + 1, less the bias.
    EXPECT_DOUBLE_EQ(offset, frame + 1 - c.bias);
    // The time of sample 0.
    offset = 0;
    ASSERT_EQ(tc(offset, soy, frac, kGiven, period), 1);
    // Seconds past soy0 of sample 0, as the code gives it.
    double past = fsoy0 - (1 - c.bias) * period;
    if (c.whole_seconds) past = std::floor(fsoy0 + frame * period) - (frame + 1 - c.bias) * period;
    const double whole = std::floor(past);
    EXPECT_EQ(soy, double(soy0) + whole);
    EXPECT_NEAR(frac, past - whole, 2e-9);
  }
}

// Card type 12 stamps from the start of the channel: the start time that
// Start records (CTIME, here an absolute 1950-epoch time) is added.
class TcStart : public TcCard {};

TEST_P(TcStart, TypeTwelveAddsTheStartTime) {
  use_config("CTIME=2997993600.25,");
  ASSERT_EQ(qub_parsetc(&h, "ZTC", 0), 2);
  ASSERT_EQ(qub_dmafunc(&h, 1, 1), 0); // Start records the start time
  double offset, soy, frac;
  ASSERT_EQ(tc(offset, soy, frac), 1);
  EXPECT_EQ(offset, 0.0);
  EXPECT_EQ(soy, 2997993600.0);
  EXPECT_DOUBLE_EQ(frac, 0.25);
  // 1000 samples of 1 ms later.
  offset = 1000;
  ASSERT_EQ(tc(offset, soy, frac, kGiven, 1e-3), 1);
  EXPECT_EQ(soy, 2997993601.0);
  EXPECT_DOUBLE_EQ(frac, 0.25);
}

// A code the card captures carries its own time of year on card type 12
// as on every card: after a Start (CTIME 2997993600.25, 2045-01-01 in the
// 1950 epoch) each captured code gives its seconds of year and fraction,
// as the other cards decode them. (Before, the start time was added to
// them too: 2045's start in the 1950 epoch and 0.25 s more, so that a
// caller that adds the year's start to seconds of year had it twice.)
TEST_P(TcStart, TypeTwelveCodeCarriesItsOwnTime) {
  use_config("CTIME=2997993600.25,");
  const CodeCase cases[] = {
      {"SDN X", TcCapture::Serial, 2044, 7, 4, 12, 34, 56, 0.789012345, 0.789012345, 0, 1, 5},
      {"DTL F0X", TcCapture::Serial, 2040, 12, 31, 23, 59, 59, 0.99907, 0.99907, 0, -0.5, 23},
      {"SMS", TcCapture::Serial, 2039, 3, 1, 6, 7, 8, 0.25, 0.0, 0, 0, 9},
      {"IRB", TcCapture::IrigB, 2044, 2, 29, 13, 47, 37, 0.0, 0.011, 1, 0, 0},
      {"SDDS", TcCapture::Sdds, 2033, 10, 10, 10, 10, 10, 0.123456789, 0.123456789, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_GT(qub_parsetc(&h, c.text, 0), 0);
    ASSERT_EQ(qub_dmafunc(&h, 1, 1), 0); // Start records the start time
    ASSERT_EQ(h.starttime, 2997993600.25);
    const YearTime yt = of_year(c.y, c.mo, c.d, c.hh, c.mi, c.ss);
    TcCapture cap = capture_at(w0());
    cap.format = c.format;
    cap.day = yt.day;
    cap.second = yt.sod;
    cap.fraction = c.frac;
    cap.barker = c.barker;
    src->set(cap);
    double offset = -1, soy = -1, frac = -1;
    ASSERT_EQ(tc(offset, soy, frac), 1);
    EXPECT_EQ(soy, yt.soy + c.extra);
    EXPECT_NEAR(frac, c.expect_frac, 2e-9);
    ASSERT_EQ(qub_dmafunc(&h, 1, 0), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, TcStart, testing::Values(12),
                         [](const testing::TestParamInfo<int>& i) { return "type" + std::to_string(i.param); });

INSTANTIATE_TEST_SUITE_P(Cards, TcNetCard, testing::Values(3, 6),
                         [](const testing::TestParamInfo<int>& i) { return "type" + std::to_string(i.param); });
INSTANTIATE_TEST_SUITE_P(Cards, TcCardType9, testing::Values(9),
                         [](const testing::TestParamInfo<int>& i) { return "type" + std::to_string(i.param); });
INSTANTIATE_TEST_SUITE_P(Cards, TcCard, testing::Values(3, 6),
                         [](const testing::TestParamInfo<int>& i) { return "type" + std::to_string(i.param); });
