// The RF tuner module's debug commands through the card's JTAG window
// (qub_jpmemwr to addresses 0x81-0x8F of the module's port), on a card
// opened with the module in its configuration string: what the simulated
// module's registers took and what the commands print.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/iom/rfxd/rfxd.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using qor::sim::CardDesc;
using qor::test::Capture;
using qor::test::Stream;

struct DebugCard {
  explicit DebugCard(int rev = 3, int verbose = 4)
      : c(CardDesc::of_type(6, 2), qor::test::Opening{.items = "IOM1=RFXD" + std::to_string(rev) +
                                                               ",IOM2=NONE,VERBOSE=" + std::to_string(verbose)}),
        m(qor::sim::fit_rfxd(*c.card, 1)) {}
  // Runs a debug command: its return, standard output and error kept.
  void run(int code, int32_t data) {
    m->writes.clear();
    m->reads.clear();
    Capture o(Stream::Out);
    Capture e(Stream::Err);
    EXPECT_EQ(qub_jpmemwr(&c.h, 1, code, data, 4), data);
    err = e.text();
    out = o.text();
  }
  std::vector<std::pair<int, int>> written() const {
    std::vector<std::pair<int, int>> v;
    for (const auto& w : m->writes) v.emplace_back(w.reg, w.value);
    return v;
  }
  bool has(const std::string& s, const std::string& part) const { return s.find(part) != std::string::npos; }
  qor::test::OpenedCard c;
  std::shared_ptr<qor::sim::Rfxd> m;
  std::string out, err;
};

using W = std::vector<std::pair<int, int>>;

// 0x81: IQ compensation off and on; 2 reads its version (register 25 at
// 0) and status (25 at 16) from register 41, its taps, diagnostics and DC
// words (16-bit registers 42-52, high byte first), then resets the
// selection (3, 0) and turns compensation on (6 := 11, 25 := 1). The reads
// and writes are the same without verbose bit 2; only the print is left out.
TEST(RfxdDebug, IqCompensation) {
  DebugCard k;
  k.run(0x81, 0);
  EXPECT_EQ(k.written(), (W{{6, 9}, {25, 0}}));
  k.run(0x81, 1);
  EXPECT_EQ(k.written(), (W{{6, 11}, {25, 1}}));
  k.run(0x81, 7);
  EXPECT_TRUE(k.written().empty());
  for (int verbose : {4, 0}) {
    SCOPED_TRACE(verbose);
    DebugCard v(3, verbose);
    v.m->iq_version = 0x3C;
    v.m->iq_status = 0x05;
    const uint8_t words[12] = {0x12, 0x34, 0x00, 0x07, 0xAB, 0xCD, 0xFF, 0xFE, 0x01, 0x00, 0x80, 0x01};
    for (int i = 0; i < 12; ++i) v.m->regs[size_t(42 + i)] = words[i];
    v.run(0x81, 2);
    EXPECT_EQ(v.written(), (W{{25, 0}, {25, 16}, {25, 3}, {25, 0}, {6, 11}, {25, 1}}));
    std::vector<int> read;
    for (const auto& r : v.m->reads) read.push_back(r.reg);
    EXPECT_EQ(read, (std::vector<int>{41, 41, 43, 42, 45, 44, 47, 46, 49, 48, 51, 50, 53, 52}));
    const std::string expected = verbose ? "Version = 3c\n"
                                           "Status  = 05\n"
                                           "taps    - 1234 0007\n"
                                           "diag    - abcd fffe\n"
                                           "dc      - 0100 8001\n"
                                         : "";
    const std::string entry = "Virtual IO address - 00000081 data - 00000002 len - 4\n";
    EXPECT_EQ(v.err, (verbose ? entry : "") + expected);
  }
}

// 0x84 with data 2 and up: the min/max print (reset, 10 ms, values) with
// verbose bit 0; the entry line on standard output only.
TEST(RfxdDebug, MinMaxPrint) {
  DebugCard k(3, 1);
  k.m->set_minmax(-5, -20, 40, 10);
  const int resets = k.m->minmax_resets;
  const uint64_t t0 = k.c.card->now();
  k.run(0x84, 2);
  EXPECT_EQ(k.out, "Entered qub_jpmemwr: 0x00000084 \n");
  EXPECT_EQ(k.err, "IMAX: -5 IMIN: -20 IAVG: -12 QMAX: 40 QMIN: 10 QAVG: 25\n");
  EXPECT_EQ(k.m->minmax_resets, resets + 1);
  EXPECT_GE(k.c.card->now() - t0, 10000u);
}

// 0x8B: the settings RAM dump with verbose bit 2, after the window's line.
TEST(RfxdDebug, RamDump) {
  DebugCard k;
  for (int i = 0; i < 96; ++i) k.m->regs[size_t(160 + i)] = uint8_t(95 - i);
  k.run(0x8B, 0);
  EXPECT_EQ(k.err.rfind("Virtual IO address - 0000008b data - 00000000 len - 4\n"
                        "00: 5f 5e 5d 5c 5b 5a 59 58  57 56 55 54 53 52 51 50 \n10: 4f ",
                        0),
            0u)
      << k.err;
  EXPECT_TRUE(k.has(k.err, "50: 0f 0e 0d 0c 0b 0a 09 08  07 06 05 04 03 02 01 00 \n")) << k.err;
  EXPECT_EQ(k.m->reads.size(), 96u);
  EXPECT_EQ(k.c.h.verbose, 4);
  // Without verbose bit 2 nothing is read or printed.
  DebugCard q(3, 1);
  q.run(0x8B, 0);
  EXPECT_EQ(q.err, "");
  EXPECT_TRUE(q.m->reads.empty());
}

// 0x8D: the AGC power report; the AGC and the tracker reset.
TEST(RfxdDebug, AgcReport) {
  DebugCard k;
  k.m->set_ram(0, 0, 1);
  k.m->set_ram(80, 0, 2); // gain -7, attenuation 72
  k.m->set_agc(32768);    // 13.0103 dBm
  k.m->set_minmax(10, -10, 0, 0);
  const int agc = k.m->agc_resets, mm = k.m->minmax_resets;
  k.run(0x8D, 0);
  EXPECT_TRUE(k.has(k.err, "ADC: 32768 PWROUT: 13.010300 PWRIN: 28.510300 GAIN: -7 ATTN: 72 LNA: 0 ")) << k.err;
  EXPECT_TRUE(k.has(k.err, "IMAX: 10 IMIN: -10 IAVG: 0 QMAX: 0 QMIN: 0 QAVG: 0 IPP: 20 QPP: 0\n")) << k.err;
  EXPECT_EQ(k.m->agc_resets, agc + 1);
  EXPECT_EQ(k.m->minmax_resets, mm + 1);
}

// 0x86: the frequency print, the converter's clock edge bit of register 2,
// and the read print of another device with bit 24.
TEST(RfxdDebug, ChipAccess) {
  DebugCard k;
  k.m->set_ram_double(32, 1234.5678);
  k.run(0x86, 0x14000000);
  EXPECT_TRUE(k.has(k.err, "Freq = 1234.567800\n")) << k.err;
  k.m->regs[2] = 0x03;
  k.run(0x86, 0x10000000);
  // ADC register 4 := 3 through the serial registers and register 7 bit 4.
  EXPECT_EQ(k.written(), (W{{14, 4}, {15, 3}, {7, 0x10}, {7, 0}, {2, 0x0B}}));
  k.run(0x86, 0x05AB1234);
  EXPECT_TRUE(k.has(k.err, "Read from slave 5 address ab data 1234\n")) << k.err;
  EXPECT_TRUE(k.written().empty());
}

// 0x88: the level in volts by the board code's full scale; the DAC word
// (channel in bits 20-23, level in 4-19) in registers 12-15, register 7
// bit 2 pulsed, then the load strobe (register 2 bit 1 cleared and set).
TEST(RfxdDebug, DacChannelVolts) {
  struct Case {
    int board;
    int32_t data;
    const char* line;
    W words;
  } cases[] = {{5, 0x0002FFFF, "Set dac channel 2 to 5.000000 volts\n",
                W{{12, 0x00}, {13, 0x2F}, {14, 0xFF}, {15, 0xF0}, {7, 4}, {7, 0}, {2, 0}, {2, 2}}},
               {1, 0x00017FFF, "Set dac channel 1 to 1.649975 volts\n",
                W{{12, 0x00}, {13, 0x17}, {14, 0xFF}, {15, 0xF0}, {7, 4}, {7, 0}, {2, 0}, {2, 2}}}};
  for (const Case& c : cases) {
    DebugCard k;
    k.m->regs[4] = uint8_t(c.board);
    k.run(0x88, c.data);
    EXPECT_TRUE(k.has(k.err, c.line)) << k.err;
    EXPECT_EQ(k.written(), c.words);
  }
}

// 0x89: a revision-3 module's synthesizer write; on others bit 16 writes.
TEST(RfxdDebug, SynthesizerAccessByRevision) {
  DebugCard r3(3);
  r3.run(0x89, 0x14255);
  // The word with its register number (5) in registers 12-15, strobe bit 1.
  EXPECT_EQ(r3.written(), (W{{12, 0}, {13, 0x01}, {14, 0x42}, {15, 0x55}, {7, 2}, {7, 0}}));
  DebugCard r2(2);
  r2.run(0x89, 0x14255);
  EXPECT_EQ(r2.written(), (W{{14, 0xC2}, {15, 0x55}, {7, 2}, {7, 0}}));
  EXPECT_TRUE(r2.has(r2.err, "synwr - address: 42 data: 55\n")) << r2.err;
}

// 0x8F with data 2: the detector strobe, 10 us, the raw word of 20-21.
TEST(RfxdDebug, DetectorReading) {
  DebugCard k;
  k.m->regs[20] = 0x01, k.m->regs[21] = 0x02;
  k.run(0x8F, 2);
  EXPECT_EQ(k.written(), (W{{7, 8}, {7, 0}, {7, 8}, {7, 0}, {7, 8}, {7, 0}, {7, 8}, {7, 0}, {7, 8}, {7, 0}}));
  EXPECT_TRUE(k.has(k.err, "RSSI raw: 258 RSSI dBm: -46\n")) << k.err;
}

// A node memory block written with the JTAG flag (qub_wpm) goes word by
// word through the same window: a word at 0x81-0x8F runs the command with
// its data, as qub_jpmemwr does. IQ compensation on (0x81, 1) writes
// registers 6 and 25 as in IqCompensation; a fixed-address block of two
// words at 0x81 (0, then 1) runs it off, then on.
TEST(RfxdDebug, JtagFlagBlockWriteRunsTheCommand) {
  constexpr int kJtag = 2, kFixed = 1; // qub_rpm/qub_wpm flags
  DebugCard k;
  const int32_t on = 1;
  {
    Capture o(Stream::Out);
    EXPECT_EQ(qub_wpm(&k.c.h, 1, 0x81, &on, 4, kJtag), 4);
    EXPECT_EQ(o.text(), "Entered qub_jpmemwr: 0x00000081 \n");
  }
  EXPECT_EQ(k.written(), (W{{6, 11}, {25, 1}}));
  k.m->writes.clear();
  const int32_t off_on[2] = {0, 1};
  {
    Capture o(Stream::Out);
    EXPECT_EQ(qub_wpm(&k.c.h, 1, 0x81, off_on, 8, kJtag | kFixed), 8);
  }
  EXPECT_EQ(k.written(), (W{{6, 9}, {25, 0}, {6, 11}, {25, 1}}));
}

} // namespace
