// The place in the host ring that a series 1-4 card's time-code capture
// gives: the simulated card's own capture against the ring position its
// channel block holds, and qub_tc's choice of the counter's period from
// that place on a six-byte module port (the staging position counts
// six-byte elements, 1.5 host words each, on series 3 and 4 alike).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "datapath/flow_fixture.h"
#include "platform/sim/timecode.h"
#include "qub.h"
#include "support/capture.h"

namespace {

using flowtest::Rig;
using namespace qor::datapath;

// Capture registers: card words base | 0x7FF0 + 0..10.
constexpr uint32_t kCaptureRegs = 0x7FF0;
enum { kCI = 0, kCC = 1, kHC = 2, kTcount = 6, kCS = 7 };
// qub_dmasetup flags: six-byte elements on a MODULE port.
constexpr int kSixByte = 0x10000;
// Bytes of a six-byte module ring: two staging buffers of 8192 elements.
constexpr size_t kSixByteRing = 2 * 8192 * 6;

// Channel 1 of the rig, started: the test-ramp port with a ring of 32 KiB,
// or a MODULE port on side 1 (its interleave member channel 2 on side 2)
// with six-byte elements; 16-bit samples at 1 MHz, the SDDS time code. 0
// when a step failed (said).
int start_channel(Rig& r, bool six) {
  QUBSTRUCT* p = &r.h;
  qor::test::Capture out;
  if (qub_parsetc(p, "SDD", 0) != 7) {
    ADD_FAILURE() << "SDD: " << out.text();
    return 0;
  }
  int ch = 1;
  MAPSTRUCT map{};
  int setup = 0;
  if (six) {
    r.port(1, PT_MODULE, 1, -1, 0x10000001, 16, 1000000);
    r.port(2, PT_MODULE, 2, -1, 0x20000001, 16, 1000000);
    p->dmac[0][Slave] = 2;
    map = r.ring(kSixByteRing);
    setup = qub_dmasetup(p, ch, -1, &map, -1, kSixByte);
  } else {
    ch = r.rampPort(16, 1000000);
    map = r.ring(0x8000);
    setup = qub_dmasetup(p, ch, -1, &map, -1, 0);
  }
  if (ch != 1 || setup < 1 || qub_dmafunc(p, ch, -8) != 0 || qub_dmafunc(p, ch, -2) != 0) {
    ADD_FAILURE() << "channel " << ch << " set-up " << setup << ": " << out.text();
    return 0;
  }
  return ch;
}

uint32_t capture_reg(Rig& r, int word) { return r.card->mem((r.h.cbase | kCaptureRegs) + uint32_t(word)); }

// The card's own capture on a channel some ring passes in: the staging
// position (CS from Caddr, plus CC staging passes of Csize elements, plus
// one more when CS is below CI) in host words (x1.5 for six-byte
// elements), after HC passes of Hsize host words, is where the card's
// channel block has the channel in its host ring: Hcycle passes and Hindex
// from Haddr. The cycle count is that of the staging passes of the current
// host pass: the block's Ccycle counts them from the start. Times that
// leave the channel in a later staging buffer of its host ring pass.
TEST(TcPosition, OwnCaptureIsTheRingPosition) {
  struct Case {
    int type;
    bool six;
    int us; // card time from the start to the capture
  } cases[] = {{3, false, 40000}, {4, false, 40000}, {3, true, 90000}, {4, true, 90000}};
  for (const auto& k : cases) {
    SCOPED_TRACE("type " + std::to_string(k.type) + (k.six ? " six-byte module port" : " test ramp"));
    Rig r(k.type);
    const int ch = start_channel(r, k.six);
    ASSERT_EQ(ch, 1);
    r.sim.virtual_clock().sleep_us(uint64_t(k.us));
    auto ring_position = [&] {
      return int64_t(r.cardWord(ch, Hcycle)) * r.cardWord(ch, Hsize) + r.cardWord(ch, Hindex) - r.cardWord(ch, Haddr);
    };
    const int64_t before = ring_position();
    double offset = 0, delta = 1e-6, soy = 0, fsoy = 0;
    ASSERT_EQ(qub_tc(&r.h, ch, &offset, &delta, &soy, &fsoy, 0), 1);
    ASSERT_EQ(ring_position(), before); // no transfer in between
    const int64_t caddr = r.cardWord(ch, Caddr), csize = r.cardWord(ch, Csize), hsize = r.cardWord(ch, Hsize);
    const int64_t cs = capture_reg(r, kCS), ci = capture_reg(r, kCI);
    const int64_t cc = capture_reg(r, kCC), hc = capture_reg(r, kHC);
    ASSERT_GE(hc, 1);
    ASSERT_GE(cc, 1);
    EXPECT_LT(cc, r.cardWord(ch, Iper));
    int64_t elements = cs - caddr + cc * csize + (cs < ci ? csize : 0);
    const int64_t words = k.six ? elements * 3 / 2 : elements;
    if (k.six) {
      ASSERT_EQ(elements % 2, 0);
    }
    EXPECT_EQ(hsize * hc + words, before) << "CS " << cs << " CI " << ci << " CC " << cc << " HC " << hc;
    qor::test::Capture out;
    qub_dmafunc(&r.h, ch, 0);
  }
}

// A six-byte module port on series 3 (control word 0x2E1, input 0x2E5) and
// on series 4 (0x501 with the six-byte bit 0x10000000): the capture's
// staging position counts six-byte elements, each 1.5 host words of two
// 16-bit samples. A capture 0x6000 staging passes of 8192 elements and 256
// elements into the current host pass (HC 0) is at element 201326848,
// host word 301990272, sample 603980544; its SDDS count, 1000 samples
// before that modulo 2^28, is 67108632 after the start's offset, so the
// code's sample is 2 x 2^28 + 67108632 = 603979544 (counting the elements
// as host words would put the place at sample 402653696, and the code in
// the period before).
TEST(TcPosition, SixByteModulePortStampsCountElements) {
  for (const int type : {3, 4}) {
    SCOPED_TRACE("type " + std::to_string(type));
    Rig r(type);
    const int ch = start_channel(r, true);
    ASSERT_EQ(ch, 1);
    const int32_t cntrl = r.cardWord(ch, Cntrl);
    EXPECT_EQ(cntrl, type == 4 ? 0x10000505 : 0x2E5);
    EXPECT_EQ(r.cardWord(ch, Csize), 8192);
    EXPECT_EQ(r.cardWord(ch, Multi), 1);
    const uint32_t caddr = uint32_t(r.cardWord(ch, Caddr));
    qor::sim::TcSource src(*r.card);
    ASSERT_TRUE(src.fitted());
    qor::sim::TcCapture c;
    c.format = qor::sim::TcCapture::Sdds;
    c.day = 10;
    c.second = 3600;
    c.fraction = 0.25;
    c.ci = c.cs = caddr + 0x100;
    c.cc = 0x6000;
    c.hc = 0;
    c.tcount = 67108632u + uint32_t(r.cardWord(ch, TCOff));
    src.set(c);
    double offset = 0, delta = 1e-6, soy = 0, fsoy = 0;
    ASSERT_EQ(qub_tc(&r.h, ch, &offset, &delta, &soy, &fsoy, 0), 1);
    EXPECT_EQ(offset, 603979544.0);
    EXPECT_EQ(soy, 9 * 86400.0 + 3600);
    EXPECT_NEAR(fsoy, 0.25, 1e-9);
    qor::test::Capture out;
    qub_dmafunc(&r.h, ch, 0);
  }
}

// A channel at 1 MHz of 16-bit samples given a decimation of 10, running
// on a ring of 32 KiB for `us` microseconds of card time with the SDDS
// time code: the test-ramp, module, internal and stream ports (set up by
// the port dispatcher, which records the Dec word, or by hand) move the
// port's own samples, their set-ups taking no decimation, the decimation
// being the host's, so their ring fills at 1 MHz. qub_tc's own capture is the sample the card
// counted last: the ring's place (Hcycle passes of Hsize host words and
// Hindex from Haddr, two samples a word), or up to one of the card's
// transfers (Hxfer host words) past it, less one. Over 20 s the ring
// samples of the module port and the ramp, 2 x 10^7, times the decimation
// pass half the modulus of the series 1-4 capture counter (2^27): the
// code's sample stays the ring's place. (Before, the card paced those
// ports at 100 kHz while counting its capture at 1 MHz, and qub_tc scaled
// the ring's place by the decimation to compare it with that count:
// against a count of ring samples its offset was a tenth of the place,
// and the scaled place passed half the modulus ten times early. Then the
// card still paced the stream and internal ports at 100 kHz, counting 10
// samples of the capture to each ring sample, and qub_tc's offset was
// their ring place.)
TEST(TcPosition, DecimationIsTheHostsOnPortsWhoseSetUpTakesNone) {
  struct Case {
    int port;    // port type
    double rate; // ring samples a second
    int us;
  } cases[] = {{PT_RAMP, 1e6, 40000},      {PT_MODULE, 1e6, 40000},     {PT_STREAM, 1e6, 40000},
               {PT_INTERNAL, 1e6, 40000},  {PT_RAMP, 1e6, 20000000},    {PT_MODULE, 1e6, 20000000},
               {PT_STREAM, 1e6, 20000000}, {PT_INTERNAL, 1e6, 20000000}};
  for (const int type : {3, 4}) {
    for (const auto& k : cases) {
      SCOPED_TRACE("type " + std::to_string(type) + " port type " + std::to_string(k.port) + " for " +
                   std::to_string(k.us) + " us");
      Rig r(type);
      QUBSTRUCT* p = &r.h;
      qor::test::Capture out;
      ASSERT_EQ(qub_parsetc(p, "SDD", 0), 7);
      int ch = 1;
      if (k.port == PT_STREAM) {
        r.port(1, PT_STREAM, 1, -1, 0x10000000, 16, 1000000);
        p->dmac[0][Dec] = 10;
      } else {
        ch = qub_ioport(p, k.port, 1, -1, -1, 16, 1000000, 0.0, 10, 0, 0);
      }
      ASSERT_GE(ch, 1) << out.text();
      ASSERT_EQ(p->dmac[ch - 1][Dec], 10);
      MAPSTRUCT map = r.ring(0x8000);
      ASSERT_GE(qub_dmasetup(p, ch, -1, &map, -1, 0), 1) << out.text();
      ASSERT_EQ(qub_dmafunc(p, ch, -8), 0) << out.text();
      ASSERT_EQ(qub_dmafunc(p, ch, -2), 0) << out.text();
      const uint64_t from = r.now();
      r.sim.virtual_clock().sleep_us(uint64_t(k.us));
      const double elapsed = double(r.now() - from) * 1e-6;
      const double place = 2.0 * (double(r.cardWord(ch, Hcycle)) * r.cardWord(ch, Hsize) + r.cardWord(ch, Hindex) -
                                  r.cardWord(ch, Haddr));
      const double transfer = 2.0 * r.cardWord(ch, Hxfer);
      ASSERT_GT(transfer, 0);
      EXPECT_LE(place, k.rate * elapsed);
      EXPECT_GT(place, k.rate * elapsed - transfer - 2);
      double offset = 0, delta = 1e-6, soy = 0, fsoy = 0;
      ASSERT_EQ(qub_tc(p, ch, &offset, &delta, &soy, &fsoy, 0), 1) << out.text();
      EXPECT_GE(offset, place - 1);
      EXPECT_LT(offset, place + transfer);
      qub_dmafunc(p, ch, 0);
    }
  }
}

} // namespace
