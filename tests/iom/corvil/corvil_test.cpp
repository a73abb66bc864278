// The corvil L-band tuner module (LB2D revision 3) through its module port,
// its keys, the module status word and the plan query: the part commands
// the simulated module took and what its state block holds afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bus/iomstate.h"
#include "datapath/dmaaddr.h"
#include "hw/iom_hw.h"
#include "hw/modstate.h"
#include "iom/corvil/corvil.h"
#include "iom/corvil/corvil_plan.h"
#include "iom/iom.h"
#include "iom/iom_fixture.h"
#include "iom/keyargs.h"
#include "platform/sim/iom/corvil/corvil.h"

namespace {

namespace st = qor::hw::corvil_state;
using qor::iom::state_field;
using qor::sim::ModPart;

constexpr int kMHz = 1000000;
constexpr int kLb2d = -18; // the L-band class code

// One part command as the module ran it, in the order of the blocks.
struct Cmd {
  int part, op;
  uint32_t arg, data, mask;
  bool operator==(const Cmd&) const = default;
};

struct Corvil {
  // The module in site 1 (and site 2 with two), opened with the further items.
  explicit Corvil(const std::string& items = "", uint8_t hw_ver = 0x07, bool two = false)
      : m(iomtest::series5(), iomtest::module_items(kLb2d, 3, two ? kLb2d : 0, two ? 3 : 0, items), true, two),
        model(qor::sim::fit_corvil(*m.c.card, 1, hw_ver)),
        model2(two ? qor::sim::fit_corvil(*m.c.card, 2, hw_ver) : nullptr) {}
  QUBSTRUCT* p() { return m.p(); }
  // What f gives; its standard output, then its error stream, go to out.
  template <class F> auto run(F f) {
    qor::test::Capture c, e(qor::test::Stream::Err);
    auto r = f();
    out += c.text() + e.text();
    return r;
  }
  int port(int bits = 16, int rate = 100 * kMHz) {
    return run([&] { return qub_ioport(p(), qor::datapath::PT_MODULE, 1, -1, -1, bits, rate, 0.0, 0, 0, 0); });
  }
  // A part's control value.
  uint32_t ctl(int n) { return model->control(n); }
  bool said(const std::string& s) const { return out.find(s) != std::string::npos; }
  template <class T> T field(int off, int site = 1) {
    const int32_t* b = iom_get_state(p(), site);
    EXPECT_NE(b, nullptr);
    return b ? state_field<T>(b, off) : T{};
  }
  ModPart& part(int n, int site = 1) { return m.mod(site).part(n); }
  uint32_t reg(int n, uint32_t r, int site = 1) { return part(n, site).regs[r]; }
  // Every part command of the queued blocks, in order.
  std::vector<Cmd> cmds(int site = 1) {
    std::vector<Cmd> v;
    for (const auto& b : m.mod(site).blocks)
      for (size_t i = 0; i < b.size();) {
        const uint32_t w = b[i];
        switch (w & 0xF) {
        case qor::hw::kOpPart:
          if (i + 2 < b.size()) v.push_back({int(w >> 24), int((w >> 20) & 0xF), (w >> 8) & 0xFFF, b[i + 2], b[i + 1]});
          i += 3;
          break;
        case qor::hw::kOpWrite: i += 2; break;
        case qor::hw::kOpWaitValue: i += 2; break;
        default: ++i;
        }
      }
    return v;
  }
  std::vector<Cmd> cmds_of(int n, int site = 1) {
    std::vector<Cmd> v;
    for (const Cmd& c : cmds(site))
      if (c.part == n) v.push_back(c);
    return v;
  }

  iomtest::ModCard m;
  std::shared_ptr<qor::sim::CorvilModel> model, model2;
  std::string out;
};

uint32_t lo16(int v) { return uint32_t(v) & 0xFFFF; }

// Compensation rows, the half-band bypass and the ADC clock by sample rate.
TEST(Corvil, RateRowsAndBypass) {
  struct Case {
    int rate;
    std::vector<int> row; // the compensation row's coefficients
    bool bypass;
    double samprate;
  };
  const std::vector<int> row0 = {0, 0, 0, 0, 0, 0, 32767};
  const Case cases[] = {
      {100 * kMHz, {33, -128, 260, -577, 797, -2705, 32767}, false, 100.0}, // row 19, ADC clock 200 MHz
      {130 * kMHz, {-33, -48, 237, -956, 1708, -4781, 32767}, true, 130.0}, // row 24 (26 limited)
      {2 * kMHz, row0, false, 2.0},                                         // row 0
  };
  for (const Case& c : cases) {
    Corvil v;
    EXPECT_EQ(v.port(16, c.rate), 1) << v.out;
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(v.reg(21, uint32_t(i)), lo16(c.row[size_t(i)])) << c.rate << " tap " << i;
      EXPECT_EQ(v.reg(22, uint32_t(i)), lo16(c.row[size_t(i)])) << c.rate << " tap " << i;
    }
    EXPECT_EQ(v.reg(21, 64), 0x15188u);
    EXPECT_EQ(v.reg(22, 64), 0x15188u);
    EXPECT_EQ(v.reg(23, 64), 0x20000u);
    EXPECT_EQ(v.reg(24, 64), 0x20000u);
    EXPECT_EQ((v.field<uint32_t>(st::kToggles) & 0x40) != 0, c.bypass) << c.rate;
    EXPECT_EQ((v.ctl(27) & 0x20) != 0, c.bypass) << c.rate; // control word bit 5
    EXPECT_NEAR(v.field<double>(st::kSamprate), c.samprate, 1e-9) << c.rate;
    EXPECT_NEAR(v.field<double>(st::kVcoref), 30.0, 1e-9);
    EXPECT_EQ(v.field<uint8_t>(st::kBits), 16);
  }
}

// HBFBYP picks the wideband row: 2 row 1, 1 or 0 row 0; without the flag
// row 1 only when the rate bypasses the half-band filters; a value past the
// table keeps to its last row.
TEST(Corvil, WidebandRow) {
  const std::vector<int> row1 = {7, -17, 58, -176, 533, -2104, 32767}, row0 = {0, 0, 0, 0, 0, 0, 32767};
  struct Case {
    const char* items;
    int rate;
    const std::vector<int>& row;
  };
  const Case cases[] = {{"HBFBYP=2", 100 * kMHz, row1}, {"HBFBYP=1", 100 * kMHz, row0}, {"HBFBYP=0", 100 * kMHz, row0},
                        {"", 100 * kMHz, row0},         {"", 130 * kMHz, row1},         {"HBFBYP=9", 100 * kMHz, row1},
                        {"HBFBYP=-4", 100 * kMHz, row0}};
  for (const Case& c : cases) {
    Corvil v(c.items);
    EXPECT_EQ(v.port(16, c.rate), 1) << v.out;
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(v.reg(23, uint32_t(i)), lo16(c.row[size_t(i)])) << c.items << " tap " << i;
      EXPECT_EQ(v.reg(24, uint32_t(i)), lo16(c.row[size_t(i)])) << c.items << " tap " << i;
    }
  }
}

TEST(Corvil, HalfBandSets) {
  struct Case {
    const char* items;
    int tap0, tap1, tap33;
  };
  for (const Case& c : {Case{"", -1, 2, 20844}, Case{"COESEL=1", 0, 0, 0}, Case{"COESEL=2", 0, 1, 20839},
                        Case{"COESEL=3", -1, 2, 20844}}) {
    Corvil v(c.items);
    EXPECT_EQ(v.port(), 1) << v.out;
    for (int part : {15, 16}) {
      EXPECT_EQ(v.reg(part, 0), lo16(c.tap0)) << c.items;
      EXPECT_EQ(v.reg(part, 1), lo16(c.tap1)) << c.items;
      EXPECT_EQ(v.reg(part, 33), lo16(c.tap33)) << c.items;
      EXPECT_EQ(v.cmds_of(part).size(), 34u);
    }
  }
}

// The parts in the set-up's order (first command of each), and the control
// word, MTGO offset and test source written twice around the state store.
TEST(Corvil, SetupOrder) {
  Corvil v("MTGOOFF=4660,LB2D_DIO,PPSTAG,LSBP");
  EXPECT_EQ(v.port(), 1) << v.out;
  std::vector<int> firsts;
  for (const Cmd& c : v.cmds())
    if (std::find(firsts.begin(), firsts.end(), c.part) == firsts.end()) firsts.push_back(c.part);
  const std::vector<int> order = {27, 26, 14, 15, 16, 21, 22, 23, 24, 13, 9, 5, 7, 3, 4, 10, 19, 18, 20, 17};
  EXPECT_EQ(firsts, order);
  const auto all = v.cmds();
  ASSERT_GE(all.size(), 6u);
  const Cmd ctl{27, 0, 0, 0xC0, 0xFFFFFFFFu}; // PPSTAG bit 6, LSBP bit 7
  const Cmd mtgo{26, 2, 0, 4660, 0xFFFF};
  const Cmd dio{14, 0, 0, 7, 0xFFFFFFFFu};
  const std::vector<Cmd> head(all.begin(), all.begin() + 6);
  EXPECT_EQ(head, (std::vector<Cmd>{ctl, mtgo, dio, ctl, mtgo, dio}));
  // Level meter configured last.
  EXPECT_EQ(v.cmds_of(17), (std::vector<Cmd>{{17, 2, 1, 9, 0xFF}, {17, 2, 2, 15, 0xFF}, {17, 2, 3, 10, 0xFF}}));
  EXPECT_EQ(v.field<int32_t>(st::kMtgoOff), 4660);
  EXPECT_EQ(v.field<int32_t>(st::kRefclk), 10);
  EXPECT_EQ(v.field<uint8_t>(st::kHwVer), 0x07);
}

TEST(Corvil, TestSourceAndToggles) {
  struct Case {
    const char* items;
    uint32_t test, toggles_set, toggles_clear;
  };
  const Case cases[] = {
      {"", 0, 0x4400, 0x200},
      {"LB2D_LFSR,LB2D_DIO", 15, 0x18000, 0},
      {"PRESELBYP,LB2D_NEQ,PREFX,SPINV,MTGO,RAMPOUT", 0, 0x1380, 0x4400},
  };
  for (const Case& c : cases) {
    Corvil v(c.items);
    EXPECT_EQ(v.port(), 1) << v.out;
    EXPECT_EQ(v.ctl(14), c.test) << c.items;
    const uint32_t t = v.field<uint32_t>(st::kToggles);
    EXPECT_EQ(t & c.toggles_set, c.toggles_set) << c.items;
    EXPECT_EQ(t & c.toggles_clear, 0u) << c.items;
  }
}

// The Si5338 programming on part 13: outputs off, the image, soft reset,
// the status reads, the calibration bytes copied back, outputs on.
TEST(Corvil, Si5338Sequence) {
  Corvil v;
  v.model->cal[0] = 0x11;
  v.model->cal[1] = 0x22;
  v.model->cal[2] = 0x37;
  EXPECT_EQ(v.port(), 1) << v.out;
  const auto c = v.cmds_of(13);
  ASSERT_EQ(c.size(), 2u + 351u + 3u + 5u + 5u);
  EXPECT_EQ(c[0], (Cmd{13, 2, 230, 0x10, 0x10}));
  EXPECT_EQ(c[1], (Cmd{13, 2, 241, 0x80, 0x80}));
  const std::vector<Cmd> tail(c.begin() + 353, c.end());
  const std::vector<Cmd> want = {
      {13, 2, 49, 0, 0x80},         {13, 2, 246, 2, 2},           {13, 2, 241, 0x65, 0xFF},
      {13, 3, 218, 0, 0xFFFFFFFFu}, {13, 3, 218, 0, 0xFFFFFFFFu}, {13, 3, 237, 0, 0xFFFFFFFFu},
      {13, 3, 236, 0, 0xFFFFFFFFu}, {13, 3, 235, 0, 0xFFFFFFFFu}, {13, 2, 47, 0x03, 0x03},
      {13, 2, 46, 0x22, 0xFF},      {13, 2, 45, 0x11, 0xFF},      {13, 2, 49, 0x80, 0x80},
      {13, 2, 230, 0, 0x10}};
  EXPECT_EQ(tail, want);
  EXPECT_EQ(v.model->si_resets, 1);
  EXPECT_TRUE(v.model->si_outputs_on);
  // Without an external reference register 28 bits 2-4 hold 2 and 29 bits
  // 3-4 hold 1; bits 0-1 and 5 of 28 and 3-4 of 30 are 0.
  EXPECT_EQ(v.reg(13, 28) & 0x3F, 0x08u);
  EXPECT_EQ(v.reg(13, 29) & 0x18, 0x08u);
  EXPECT_EQ(v.reg(13, 30) & 0x18, 0u);
  Corvil x("PREFX");
  EXPECT_EQ(x.port(), 1) << x.out;
  EXPECT_EQ(x.reg(13, 28) & 0x3F, 0u);
  EXPECT_EQ(x.reg(13, 29) & 0x18, 0u);
}

// The traces of the clock programming: each image entry (trace bit 2),
// the status reads (bit 0), a stuck status as the chip reports it.
TEST(Corvil, Si5338Traces) {
  for (bool stuck : {false, true}) {
    Corvil v("VERBOSE=5");
    v.model->si_stuck = stuck;
    EXPECT_EQ(v.port(), 1) << v.out;
    size_t entries = 0;
    for (size_t at = v.out.find(" SI5338_REG: "); at != std::string::npos; at = v.out.find(" SI5338_REG: ", at + 1))
      ++entries;
    EXPECT_EQ(entries, 351u);
    EXPECT_TRUE(v.said(stuck ? "Si5338 Clock Status = 19\n" : "Si5338 Clock Status = 0\n")) << v.out;
    EXPECT_TRUE(v.said(stuck ? "Si5338 PLL Lock Status = 19\n" : "Si5338 PLL Lock Status = 0\n")) << v.out;
    // The page-0 select closes the image: register 255, value 0, all bits.
    EXPECT_TRUE(v.said(" SI5338_REG: 255  00  0x00  0x00  0xFF\n")) << v.out;
  }
}

// A rate the clock generator cannot make: the message, nothing on part 13,
// the rest of the set-up done and its result 0.
TEST(Corvil, InvalidClockPlan) {
  Corvil v;
  EXPECT_EQ(v.port(16, 1000 * kMHz), 1) << v.out;
  EXPECT_TRUE(v.said("Si5338 Invalid clock configuration specified. Bad... ")) << v.out;
  EXPECT_TRUE(v.cmds_of(13).empty());
  EXPECT_FALSE(v.cmds_of(7).empty());
  EXPECT_FALSE(v.cmds_of(17).empty());
  EXPECT_NEAR(v.field<double>(st::kVcoref), 30.0, 1e-12); // kept
}

// The tuner: frequency, gain code, bandwidth, calibration, lock and the
// preselector words.
TEST(Corvil, Tuner) {
  struct Case {
    const char* items;
    double rf, bw;
    uint32_t coarse, presel1, presel2;
    bool fallback;
  };
  const Case cases[] = {
      {"RFFREQ=1500,RFBW=100", 1500, 100, 3, 0, 3, false}, // band 2; gain 0: code 3
      {"RFFREQ=1000,RFGAIN=12", 1000, 100, 1, 1, 2, false},
      {"RFFREQ=2000,RFGAIN=20,RFBW=200", 2000, 138, 0, 1, 0, false}, // bandwidth limited to 2 x 69
      {"RFFREQ=3000,RFBW=4", 900, 12, 3, 1, 2, true},                // refused: 900 MHz, band 1
      {"RFFREQ=1500,PRESELBYP", 1500, 100, 3, 2, 1, false},          // bypassed: band 4
  };
  for (const Case& c : cases) {
    Corvil v(c.items);
    EXPECT_EQ(v.port(), 1) << v.out;
    EXPECT_NEAR(v.field<double>(st::kRfFreq), c.rf, 0.01) << c.items;
    EXPECT_NEAR(v.model->tuner_mhz(v.m.mod(1)), v.field<double>(st::kRfFreq), 1e-6) << c.items;
    EXPECT_EQ(v.field<double>(st::kRfBw), c.bw) << c.items;
    EXPECT_EQ(v.ctl(5), c.coarse) << c.items;
    EXPECT_EQ(v.ctl(3), c.presel1) << c.items;
    EXPECT_EQ(v.ctl(4), c.presel2) << c.items;
    EXPECT_EQ(v.said("Invalid RFFREQ. Using 900.000000 \n"), c.fallback) << c.items;
    // Register 9 (default 0xBD, bits 0-1 cleared by the frequency): bit 2
    // set, then the two calibration starts (bit 3), its low nibble only.
    std::vector<uint32_t> r9;
    for (const Cmd& t : v.cmds_of(7))
      if (t.op == 2 && t.arg == 9) {
        EXPECT_EQ(t.mask, 0x0Fu);
        r9.push_back(t.data);
      }
    EXPECT_EQ(r9, (std::vector<uint32_t>{0xBC, 0xBC, 0xBC})) << c.items;
  }
}

TEST(Corvil, TunerTraceShowsLock) {
  for (bool stuck : {false, true}) {
    Corvil v("VERBOSE=2");
    v.model->tuner_unlocked = stuck;
    EXPECT_EQ(v.port(), 1) << v.out;
    EXPECT_TRUE(v.said(stuck ? "STV6111 PLL LOCK = 0\n" : "STV6111 PLL LOCK = 1\n")) << v.out;
  }
}

// The LNA control is the option bit on hardware version 7, inverted on any
// other.
TEST(Corvil, LnaControl) {
  struct Case {
    uint8_t hw;
    const char* items;
    uint32_t lna;
  };
  for (const Case& c : {Case{0x07, "RFOPT_LNA", 1}, Case{0x07, "", 0}, Case{0x17, "", 0}, Case{0x05, "RFOPT_LNA", 0},
                        Case{0x05, "", 1}}) {
    Corvil v(c.items, c.hw);
    EXPECT_EQ(v.port(), 1) << v.out;
    EXPECT_EQ(v.ctl(10), c.lna) << int(c.hw) << c.items;
  }
}

TEST(Corvil, DcsAndAisBlocks) {
  struct Case {
    const char* items;
    uint32_t dcs_ctl, dcs_bn, ais_ctl, stat_bn, opts;
  };
  const Case cases[] = {
      {"", 1, 14, 1, 22 & 0xF, 0x1},
      {"RFOPT_DCS,RFOPT_AIS,DCSBN=5,STATBN=9", 0, 5, 0, 9, 0x61},
      {"RFOPTS=(ENABLE|DCS|AGC)", 0, 14, 1, 6, 0xA1},
  };
  for (const Case& c : cases) {
    Corvil v(c.items);
    EXPECT_EQ(v.port(), 1) << v.out;
    EXPECT_EQ(v.ctl(19), c.dcs_ctl) << c.items;
    EXPECT_EQ(v.cmds_of(19).back(), (Cmd{19, 2, 0, c.dcs_bn, 0x0F})) << c.items;
    EXPECT_EQ(v.ctl(18), c.ais_ctl) << c.items;
    EXPECT_EQ(v.reg(20, 0), c.stat_bn) << c.items;
    EXPECT_EQ(v.field<uint32_t>(st::kRfOpts), c.opts) << c.items;
  }
  Corvil v;
  EXPECT_EQ(v.port(), 1) << v.out;
  EXPECT_EQ(v.reg(18, 1), 0x80000000u);
  EXPECT_EQ(v.reg(18, 5), 0x0B851EB8u);
  EXPECT_EQ(v.reg(18, 6), 0xF47AE148u);
  EXPECT_EQ(v.reg(18, 7), 0x88F5C28Fu);
  EXPECT_EQ(v.reg(18, 8), 0x770A3D70u);
}

// The detector word in dBm through the RFPWR key: segment edges, the LNA's
// offset, the limits.
TEST(Corvil, RfPowerKey) {
  struct Case {
    bool lna;
    int32_t d;
    int32_t dbm;
  };
  const Case cases[] = {
      {true, 2513, -1},  {true, 2514, 0},  {false, 356, -35}, {false, 357, -33},  {true, 356, -45},
      {false, 4000, 10}, {false, -5, -45}, {false, 3000, 10}, {false, 1000, -19},
  };
  for (const Case& c : cases) {
    Corvil v(c.lna ? "RFOPT_LNA" : "");
    EXPECT_EQ(v.port(), 1) << v.out;
    v.model->detector = c.d;
    EXPECT_EQ(v.run([&] { return qub_getkeyl(v.p(), -1, KEY_RFPWR); }), c.dbm) << c.d << " lna " << c.lna;
    EXPECT_EQ(v.model->detector_reads, 1);
    EXPECT_EQ(v.ctl(6), 0u); // the detector off again
  }
}

TEST(Corvil, LevelMeterKey) {
  struct Case {
    uint16_t level;
    int32_t dbfs;
  };
  for (const Case& c : {Case{0x4000, -6}, Case{0x8000, 0}, Case{0, -90}, Case{0x0800, -24}}) {
    Corvil v;
    EXPECT_EQ(v.port(), 1) << v.out;
    v.model->level = c.level;
    const size_t before = v.cmds_of(17).size();
    EXPECT_EQ(v.run([&] { return qub_getkeyl(v.p(), -1, KEY_ADLM); }), c.dbfs) << c.level;
    // Read-only: one read request, no configuration.
    const auto after = v.cmds_of(17);
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back(), (Cmd{17, 3, 0, 0, 0xFFFFFFFFu}));
  }
}

// RFOPTS re-applies the changed blocks when ENABLE is set, and nothing
// without it.
TEST(Corvil, OptionsKey) {
  Corvil v;
  EXPECT_EQ(v.port(), 1) << v.out;
  const size_t lna = v.cmds_of(10).size(), dcs = v.cmds_of(19).size(), ais = v.cmds_of(18).size();
  v.run([&] { return qub_setkeyl(v.p(), -1, KEY_RFOPTS, 0x30); }); // no ENABLE
  EXPECT_EQ(v.field<uint32_t>(st::kRfOpts), 0x1u);
  EXPECT_EQ(v.cmds_of(10).size(), lna);
  v.run([&] { return qub_setkeyl(v.p(), -1, KEY_RFOPTS, 0x31); }); // LNA and DCS on
  EXPECT_EQ(v.field<uint32_t>(st::kRfOpts), 0x31u);
  EXPECT_EQ(v.ctl(10), 1u);
  EXPECT_EQ(v.ctl(19), 0u);
  EXPECT_EQ(v.cmds_of(10).size(), lna + 1);
  EXPECT_EQ(v.cmds_of(19).size(), dcs + 2);
  EXPECT_EQ(v.cmds_of(18).size(), ais); // AIS unchanged
  EXPECT_EQ(v.run([&] { return qub_getkeyl(v.p(), -1, KEY_RFOPTS); }), 0x31);
}

// DCSBN stores the DCS bandwidth at byte 61 and sends it; the bits byte at
// 60 stays.
TEST(Corvil, DcsBandwidthKeyKeepsBits) {
  Corvil v;
  EXPECT_EQ(v.port(16), 1) << v.out;
  EXPECT_EQ(v.field<uint8_t>(st::kBits), 16);
  v.run([&] { return qub_setkeyl(v.p(), -1, KEY_DCSBN, 9); });
  EXPECT_EQ(v.field<uint8_t>(st::kBits), 16);
  EXPECT_EQ(v.field<uint8_t>(st::kDcsbn), 9);
  EXPECT_EQ(v.cmds_of(19).back(), (Cmd{19, 2, 0, 9, 0x0F}));
  // The module holds the block: byte 60 bits, 61 DCS, 62 statistics.
  EXPECT_EQ(v.m.mod(1).word(0xFD00003Cu) & 0xFFFFFFu, 0x160910u);
}

// RFFREQ, RFGAIN and RFBW retune the chip and store the block.
TEST(Corvil, TunerKeys) {
  Corvil v;
  EXPECT_EQ(v.port(), 1) << v.out;
  const int cal = v.model->tuner_calibrations;
  v.run([&] { return qub_setkeyd(v.p(), -1, KEY_RFFREQ, 1250.0); });
  EXPECT_NEAR(v.field<double>(st::kRfFreq), 1250.0, 0.01);
  EXPECT_NEAR(v.model->tuner_mhz(v.m.mod(1)), v.field<double>(st::kRfFreq), 1e-6);
  EXPECT_EQ(v.model->tuner_calibrations, cal + 3); // register 9's three writes carry bit 3
  v.run([&] { return qub_setkeyl(v.p(), -1, KEY_RFGAIN, 13); });
  EXPECT_EQ(v.field<double>(st::kRfGain), 13.0);
  EXPECT_EQ(v.ctl(5), 1u);
  v.run([&] { return qub_setkeyd(v.p(), -1, KEY_RFBW, 40.0); });
  EXPECT_EQ(v.field<double>(st::kRfBw), 40.0);
  EXPECT_NEAR(v.run([&] { return qub_getkeyd(v.p(), -1, KEY_RFFREQ); }), v.field<double>(st::kRfFreq), 1e-9);
  // A frequency the tuner refuses falls back to 900 MHz.
  v.run([&] { return qub_setkeyd(v.p(), -1, KEY_RFFREQ, 100.0); });
  EXPECT_TRUE(v.said("Invalid RFFREQ. Using 900.000000 \n")) << v.out;
  EXPECT_NEAR(v.field<double>(st::kRfFreq), 900.0, 0.01);
}

// Without a state block (the port never set up) the keys and reads print
// and fail; nothing reaches the module.
TEST(Corvil, NoStateBlock) {
  Corvil v;
  EXPECT_EQ(v.run([&] { return qub_getkeyl(v.p(), -1, KEY_ADLM); }), -1);
  EXPECT_TRUE(v.said("no state block")) << v.out;
  v.out.clear();
  for (int key : {KEY_RFOPTS, KEY_DCSBN, KEY_RFGAIN}) {
    v.run([&] { return qub_setkeyl(v.p(), -1, key, 0x31); });
    EXPECT_TRUE(v.said("no state block")) << key << v.out;
    v.out.clear();
  }
  EXPECT_TRUE(v.m.mod(1).blocks.empty());
  EXPECT_EQ(corvil_adclm(v.p(), 1, -1, nullptr), -1);
  EXPECT_EQ(corvil_stv6111(v.p(), 1, nullptr), -1);
  EXPECT_EQ(corvil_rfpwr(v.p(), 1, nullptr), -1);
  EXPECT_EQ(corvil_set_rfopts(v.p(), 1, nullptr, 1), -1);
  EXPECT_EQ(corvil_dcs(v.p(), 1, nullptr), -1);
}

// The module status word's site field: bit 0 the external reference lost,
// bit 1 the ADC clock not locked.
TEST(Corvil, ClockStatus) {
  struct Case {
    const char* items;
    bool ref_unlocked, si_stuck;
    uint32_t nibble;
  };
  const Case cases[] = {
      {"", false, false, 0}, {"", true, false, 0},     {"PREFX", true, false, 1},
      {"", false, true, 2},  {"PREFX", true, true, 3}, {"PREFX", false, false, 0},
  };
  for (const Case& c : cases) {
    Corvil v(c.items);
    v.model->ref_unlocked = c.ref_unlocked;
    v.model->si_stuck = c.si_stuck;
    EXPECT_EQ(v.port(), 1) << v.out;
    const uint32_t w = uint32_t(v.run([&] { return status_flags(v.p()); }));
    EXPECT_EQ((w >> qor::hw::kStatusSiteShift) & 0xF, c.nibble) << c.items << c.ref_unlocked << c.si_stuck;
  }
}

// Port 3 sets up both modules, 1 then 2.
TEST(Corvil, BothPorts) {
  Corvil v("", 0x07, true);
  EXPECT_EQ(v.run([&] { return corvil_setup(v.p(), 3, -1, 16, 50 * kMHz, 0, 0); }), 0) << v.out;
  for (int site : {1, 2}) {
    EXPECT_NEAR(v.field<double>(st::kSamprate, site), 50.0, 1e-9) << site;
    EXPECT_FALSE(v.cmds_of(13, site).empty()) << site;
  }
}

// The plan query: achievable rate and frequency, nothing sent; other types,
// ports and plans it cannot make give the message.
TEST(Corvil, QueryPlans) {
  Corvil v("PORT=MODULE1");
  EXPECT_EQ(v.port(), 1) << v.out;
  const size_t sent = v.cmds().size();
  double info[4] = {100.0, 1500.0, 0, 0};
  EXPECT_GE(v.run([&] { return qub_query(v.p(), 1, 0, info); }), 0) << v.out;
  EXPECT_NEAR(info[0], 100.0, 1e-9);
  EXPECT_NEAR(info[1], 1500.0, 0.01);
  EXPECT_EQ(info[2], 10.0);
  EXPECT_NEAR(info[3], 30.0, 1e-9);
  EXPECT_EQ(v.cmds().size(), sent); // a plan only
  double other[4] = {100.0, 1500.0, 0, 0};
  v.out.clear();
  EXPECT_EQ(v.run([&] { return qub_query(v.p(), 2, 1, other); }), -1);
  EXPECT_EQ(v.out, "Unhandled query type=2 info=1 port=1\n");
  EXPECT_EQ(other[0], 100.0);
  v.out.clear();
  EXPECT_EQ(v.run([&] { return qub_query(v.p(), 1, 2, other); }), -1); // no module at port 2
  EXPECT_EQ(v.out, "Unhandled query type=1 info=2 port=2\n");
  v.out.clear();
  double bad[4] = {1000.0, 1500.0, 0, 0};
  EXPECT_LT(v.run([&] { return qub_query(v.p(), 1, 1, bad); }), 0);
  EXPECT_TRUE(v.said("Unhandled query type=1 info=1 port=1\n")) << v.out;
}

TEST(CorvilPure, CfirRows) {
  using qor::iom::corvil::corvil_cfir_row;
  struct Case {
    double mhz;
    int row;
  };
  for (const Case& c : {Case{100, 19}, Case{130, 24}, Case{2, 0}, Case{0, 0}, Case{-5, 0}, Case{122.4, 23},
                        Case{122.5, 24}, Case{NAN, 0}, Case{1e300, 24}, Case{7.5, 1}, Case{7.4, 0}})
    EXPECT_EQ(corvil_cfir_row(c.mhz), c.row) << c.mhz;
}

} // namespace
