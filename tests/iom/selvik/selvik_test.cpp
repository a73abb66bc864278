// The selvik converter module (A2D revision 20) through its module port, its
// keys and its status reads: what the simulated module's parts hold
// afterwards, the set-up's order and the ends of its faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bus/iomstate.h"
#include "iom/iom_fixture.h"
#include "iom/selvik/selvik.h"
#include "platform/sim/iom/selvik/selvik.h"

namespace {

using qor::sim::ModPart;

constexpr int kModulePort = 3;
constexpr int kMHz = 1000000;

struct Selvik {
  explicit Selvik(const std::string& items = "")
      : m(iomtest::series5(), std::string("IOM1=A2D20,IOM2=NONE") + (items.empty() ? "" : "," + items)),
        model(qor::sim::fit_selvik(*m.c.card)) {}
  QUBSTRUCT* p() { return m.p(); }
  template <class F> auto run(F&& f) {
    decltype(f()) r{};
    qor::test::Capture c;
    r = f();
    out += c.text();
    return r;
  }
  int port(int rate = 250 * kMHz, int bits = -16) {
    return run([&] { return qub_ioport(p(), kModulePort, 1, -1, -1, bits, rate, 0.0, 0, 0, 0); });
  }
  bool said(const std::string& s) const { return out.find(s) != std::string::npos; }
  uint32_t adc(uint32_t reg) const { return model->adc.count(reg) ? model->adc.at(reg) : 0xDEADu; }
  uint32_t jesd(uint32_t reg) const { return model->jesd.count(reg) ? model->jesd.at(reg) : 0xDEADu; }
  // The writes (op 2) of one part at one argument, in order.
  std::vector<ModPart::Cmd> writes(int part, uint32_t arg) const {
    std::vector<ModPart::Cmd> v;
    for (const auto& c : model->part(part))
      if (c.op == 2 && c.arg == arg) v.push_back(c);
    return v;
  }
  // The data of the op-0 commands of one part, in order.
  std::vector<uint32_t> controls(int part) const {
    std::vector<uint32_t> v;
    for (const auto& c : model->part(part))
      if (c.op == 0) v.push_back(c.data);
    return v;
  }
  // The six bytes of consecutive AD6688 registers, least significant first.
  int64_t six(uint32_t reg) const {
    uint64_t v = 0;
    for (int i = 5; i >= 0; --i) v = v << 8 | (adc(reg + uint32_t(i)) & 0xFF);
    return int64_t(v << 16) >> 16;
  }

  iomtest::ModCard m;
  std::shared_ptr<qor::sim::SelvikModel> model;
  std::string out;
};

// 250 MHz: decimation 12 at 3000 MHz, four lanes of four converters.
TEST(Selvik, SetUpAt250MHz) {
  Selvik s;
  const int chan = s.port();
  ASSERT_GE(chan, 0) << s.out;
  EXPECT_EQ(s.adc(0x201), 10u);
  EXPECT_EQ(s.adc(0x310), 0x45u);
  EXPECT_EQ(s.adc(0x331), 3u);
  EXPECT_EQ(s.adc(0x200), 2u);
  EXPECT_EQ(s.adc(0x56E), 0x10u);
  EXPECT_EQ(s.adc(0x58B), 0x83u);
  EXPECT_EQ(s.jesd(37), 0x031F0383u);
  EXPECT_EQ(s.jesd(38), 0x210F0Fu);
  EXPECT_EQ(s.jesd(48), 0x7Fu);
  // The synthesizer's divider 48.
  const auto r35 = s.writes(4, 35), r36 = s.writes(4, 36);
  ASSERT_EQ(r35.size(), 3u);
  EXPECT_EQ(r35[2].data, 0x400u);
  EXPECT_EQ(r35[2].mask, 0x1E00u);
  ASSERT_EQ(r36.size(), 2u);
  EXPECT_EQ(r36[1].data, 4u);
  EXPECT_EQ(r36[1].mask, 0xFu);
  // SYSREF word, DDC 1 at 625 MHz: FTW, A 8, B 24, and 625 stored.
  EXPECT_EQ(s.controls(30), (std::vector<uint32_t>{0x0F0F}));
  EXPECT_EQ(s.six(0x316), 0x355555555555);
  EXPECT_EQ(s.six(0x390), 8);
  EXPECT_EQ(s.six(0x398), 24);
  EXPECT_NEAR(selvik_get_freq(s.p(), 1), 625.0, 1e-9);
  EXPECT_DOUBLE_EQ(selvik_get_adcrate(s.p()), 3000.0);
  // The link came up and synced: test patterns off at the end.
  EXPECT_EQ(s.adc(0x327), 0u);
  EXPECT_EQ(s.adc(0x347), 0u);
  EXPECT_TRUE(s.model->matched());
  // The PPS offset: link mode 2, decimation index 7 gives 150; MTGOOFF 150
  // adds trunc(150 x 0.25) = 37.
  ASSERT_EQ(s.writes(28, 0).size(), 1u);
  EXPECT_EQ(s.writes(28, 0)[0].data, 187u);
  // The configuration word: port mode 4 at 1000 MB/s.
  EXPECT_EQ(s.controls(12), (std::vector<uint32_t>{4u << 13}));
  EXPECT_FALSE(s.said("ERROR")) << s.out;
  EXPECT_FALSE(s.said("Warn")) << s.out; // 250 MHz lies in the module's 100-3000 MHz
  EXPECT_FALSE(s.said("Not in Sync")) << s.out;
}

// The set-up's steps in the module's order.
TEST(Selvik, SetUpOrder) {
  Selvik s;
  ASSERT_GE(s.port(), 0) << s.out;
  // A step: part, op, argument, data (~0: any data).
  struct Step {
    int part, op;
    uint32_t arg, data;
  };
  const Step steps[] = {
      {2, 2, 0, 124},     {19, 2, 2, 26 + 3}, {3, 2, 0, 124},    {29, 2, 2, 26 + 3}, // both channels at -30 dB
      {6, 0, 0, 0x110},   {6, 0, 0, 0x510},   {6, 0, 0, 0x110},  {6, 0, 0, 0x1110},  {0, 1, 1, ~0u}, {30, 0, 0, 0x0F0F},
      {12, 0, 0, 0x8000}, {4, 0, 0, 0},       {0, 0, 0, 0},      {15, 0, 0, 1},      {16, 0, 0, 6},  {4, 0, 0, 1},
      {4, 2, 0, 1},       {4, 2, 64, 0xAF},   {4, 2, 0, 0x231C}, {13, 2, 1, 0x002},  {13, 2, 0, 3},  {15, 0, 0, 0},
      {16, 0, 0, 4},      {16, 0, 0, 0},      {14, 0, 0, 1},     {14, 2, 0, 0},      {0, 0, 0, 1},   {21, 2, 1, 9},
      {22, 2, 3, 10},     {30, 1, 1, ~0u},    {14, 1, 1, ~0u},   {28, 2, 0, 187},
  };
  size_t at = 0;
  for (const Step& st : steps) {
    bool found = false;
    for (; at < s.model->trace.size() && !found; ++at) {
      const auto& [n, c] = s.model->trace[at];
      found = n == st.part && c.op == st.op && c.arg == st.arg && (st.data == ~0u || c.data == st.data);
    }
    EXPECT_TRUE(found) << "part " << st.part << " op " << st.op << " arg " << st.arg << " data " << st.data;
  }
  // The eight transceivers' PLL selects for divider 48 (configuration 3).
  std::vector<uint32_t> sel;
  for (uint32_t n = 0; n < 8; ++n) sel.push_back(3 | 0x100 * n);
  EXPECT_EQ(s.model->xcvr_selects, sel);
  EXPECT_EQ(s.model->xcvr.at(0x100), 2u); // read back with bit 1 set
}

// The faults: each ends as the set-up says.
TEST(Selvik, Faults) {
  struct Case {
    const char* what;
    void (*fault)(qor::sim::SelvikModel&);
    int result;
    const char* message;
    size_t ref_writes; // part 6 words: 4 per pass
    int sync_reads;
    uint32_t pattern; // AD6688 0x327 at the end
  };
  const Case cases[] = {
      {"reference", [](qor::sim::SelvikModel& m) { m.ref_unlocked = true; }, -1,
       "Warn: Failed lock to internal 10MHz reference\n", 12, 0, 0xDEAD},
      {"link", [](qor::sim::SelvikModel& m) { m.link_never_valid = true; }, -1,
       "Error setting up SELVIK, check reference", 12, 0, 5},
      {"calibration", [](qor::sim::SelvikModel& m) { m.cal_stuck = true; }, -1,
       "Error setting up SELVIK, check reference", 12, 0, 5},
      {"sync twice low", [](qor::sim::SelvikModel& m) { m.low_sync_reads = 2; }, 4, "", 12, 3, 0},
      {"sync never", [](qor::sim::SelvikModel& m) { m.low_sync_reads = 100; }, 4, "ERROR: JESD Not in Sync (1)!!\n", 16,
       4, 5},
  };
  for (const Case& c : cases) {
    Selvik s;
    c.fault(*s.model);
    const int r = s.run([&] { return selvik_setup(s.p(), 1, -1, -16, 250 * kMHz, 0, 0); });
    EXPECT_EQ(r, c.result) << c.what << "\n" << s.out;
    EXPECT_TRUE(s.said(c.message)) << c.what << "\n" << s.out;
    EXPECT_EQ(s.controls(6).size(), c.ref_writes) << c.what;
    EXPECT_EQ(s.model->sync_reads, c.sync_reads) << c.what;
    EXPECT_EQ(s.adc(0x327), c.pattern) << c.what;
  }
}

// With PREFX the reference words select the external input; its clock
// status has bit 0; an unlocked reference clears it.
TEST(Selvik, ReferenceAndClockStatus) {
  Selvik s("PREFX=1");
  ASSERT_GE(s.port(), 0) << s.out;
  EXPECT_EQ(s.controls(6), (std::vector<uint32_t>{0x101, 0x501, 0x101, 0x1101}));
  EXPECT_EQ(selvik_get_clkstat(s.p(), 1), 3);
  s.model->clock_bit = true;
  EXPECT_EQ(selvik_get_clkstat(s.p(), 1), 1);
  s.model->ref_unlocked = true;
  EXPECT_EQ(selvik_get_clkstat(s.p(), 1), 0);
}

// Output rate 2 x rate x 2 bytes: 500 MHz is 2000 MB/s (mode 4); with
// ADCRATE 3001.5 it is 2001 (mode 5); A2DPORTSDBG overrides.
TEST(Selvik, OutputPortMode) {
  struct Case {
    const char* items;
    int mode;
  };
  for (const Case c : {Case{"", 4}, Case{"ADCRATE=3001.5", 5}, Case{"A2DPORTSDBG=7", 7}}) {
    Selvik s(c.items);
    EXPECT_EQ(s.run([&] { return selvik_setup(s.p(), 1, -1, -16, 500 * kMHz, 0, 0); }), c.mode) << c.items << s.out;
    EXPECT_EQ(s.controls(12).back() >> 13, uint32_t(c.mode)) << c.items;
  }
}

// In mode 5 module port 2's set-up gives DDC 1 source 1, and tuning port 2
// goes to DDC record 1.
TEST(Selvik, ModeFivePortTwo) {
  Selvik s("ADCRATE=3001.5");
  ASSERT_EQ(s.run([&] { return selvik_setup(s.p(), 2, -1, -16, 500 * kMHz, 0, 0); }), 5) << s.out;
  EXPECT_EQ(s.adc(0x311), 3u); // source 1: odd
  int32_t* st = iom_get_state(s.p(), 1);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(s.run([&] { return selvik_set_freq(s.p(), 2, st, 100.0); }), 0);
  EXPECT_NEAR(selvik_get_freq(s.p(), 1), 100.0, 1e-9);
}

// Gains through the key: the amplifier gets 26 - A, the attenuator 4 x T.
TEST(Selvik, GainKey) {
  Selvik s;
  const int chan = s.port();
  ASSERT_GE(chan, 0) << s.out;
  struct Case {
    int gain;
    uint32_t amp, attn;
    const char* message;
  };
  const Case cases[] = {{-10, 9, 124, ""}, {20, 5, 20, ""}, {40, 0, 0, "Selvik gain=40 > max=30\n"}};
  for (const Case& c : cases) {
    s.out.clear();
    EXPECT_EQ(s.run([&] { return qub_setkeyl(s.p(), chan, KEY_RFGAIN, c.gain); }), 1) << c.gain;
    EXPECT_EQ(s.writes(19, 2).back().data, c.amp) << c.gain;
    EXPECT_EQ(s.writes(2, 0).back().data, c.attn) << c.gain;
    EXPECT_EQ(qub_getkeyl(s.p(), chan, KEY_RFGAIN), c.gain);
    EXPECT_EQ(s.out, c.message);
  }
  EXPECT_EQ(selvik_get_gain(s.p(), 1), 31 - 0); // the amplifier register holds 0
  EXPECT_EQ(qub_getkeyl(s.p(), chan, KEY_RFATTN), 0);
}

// Expert mode: only the amplifier, clamped with its message.
TEST(Selvik, ExpertGain) {
  Selvik s("RFEXPERT=1");
  ASSERT_GE(s.port(), 0) << s.out;
  const size_t attn = s.writes(2, 0).size();
  s.out.clear();
  EXPECT_EQ(s.run([&] { return selvik_setkeyl(s.p(), 1, KEY_RFGAIN, 30); }), 0);
  EXPECT_EQ(s.out, "Selvik expert mode gain=30 out of bounds (-6,26)\n");
  EXPECT_EQ(s.writes(19, 2).back().data, 0u);
  EXPECT_EQ(s.writes(2, 0).size(), attn);
}

// Attenuation and the stored options; an unknown code is named.
TEST(Selvik, AttenuationAndOptions) {
  Selvik s;
  const int chan = s.port();
  ASSERT_GE(chan, 0) << s.out;
  EXPECT_EQ(s.run([&] { return qub_setkeyl(s.p(), chan, KEY_RFATTN, 10); }), 1);
  EXPECT_EQ(s.writes(2, 0).back().data, 40u);
  EXPECT_EQ(qub_getkeyl(s.p(), chan, KEY_RFATTN), 40);
  EXPECT_EQ(selvik_get_attn(s.p(), 1), 10);
  // Beyond the step attenuator: limited, with a message.
  s.out.clear();
  EXPECT_EQ(s.run([&] { return qub_setkeyl(s.p(), chan, KEY_RFATTN, INT32_MAX); }), 1);
  EXPECT_EQ(s.writes(2, 0).back().data, 124u);
  EXPECT_EQ(s.out, "Selvik attenuation=2147483647 out of bounds (0,31)\n");
  EXPECT_EQ(s.run([&] { return selvik_setkeyl(s.p(), 1, KEY_RFOPTS, 0x55); }), 0);
  EXPECT_EQ(iom_get_state(s.p(), 1)[132 / 4], 0x55);
  s.out.clear();
  EXPECT_EQ(s.run([&] { return selvik_setkeyl(s.p(), 1, 3, 1); }), 0);
  EXPECT_EQ(s.out, "Unhandled setkeyl=3 in selvik\n");
}

// Tuning through RFFREQ: the DDC words and the frequency stored; a value
// that is no number is refused and nothing is written.
TEST(Selvik, TuneKey) {
  Selvik s;
  const int chan = s.port();
  ASSERT_GE(chan, 0) << s.out;
  EXPECT_EQ(s.run([&] { return qub_setkeyd(s.p(), chan, KEY_RFFREQ, 1000.0); }), 1) << s.out;
  // 1000/3000 = 1/3: trunc(2^48 / 3) = 0x555555555555, A = (1 x (2^48 mod 3)) mod 3 = 1, B 3.
  EXPECT_EQ(s.six(0x316), 0x555555555555);
  EXPECT_EQ(s.six(0x390), 1);
  EXPECT_EQ(s.six(0x398), 3);
  EXPECT_NEAR(qub_getkeyd(s.p(), chan, KEY_RFFREQ), 1000.0, 1e-9);
  // A multiple of the ADC rate tunes to 0.
  EXPECT_EQ(s.run([&] { return qub_setkeyd(s.p(), chan, KEY_RFFREQ, 6000.0); }), 1);
  EXPECT_EQ(s.six(0x316), 0);
  const size_t writes = s.model->adc_log.size();
  s.out.clear();
  EXPECT_EQ(s.run([&] { return qub_setkeyd(s.p(), chan, KEY_RFFREQ, NAN); }), -1);
  EXPECT_EQ(s.model->adc_log.size(), writes);
  EXPECT_NE(s.out, "");
  EXPECT_EQ(selvik_get_freq(s.p(), 1), 0.0);
}

// DDC tuning refuses a frequency that is no number and an ADC rate that is
// none: nothing written, the record kept.
TEST(Selvik, DdcRefusals) {
  Selvik s;
  struct Case {
    double adc, freq;
  };
  for (const Case c :
       {Case{0.0, 100.0}, Case{-3000.0, 100.0}, Case{NAN, 100.0}, Case{3000.0, NAN}, Case{3000.0, INFINITY}}) {
    int32_t st[42] = {};
    std::memcpy(reinterpret_cast<char*>(st) + 8, &c.adc, 8);
    std::memcpy(reinterpret_cast<char*>(st) + 16, &c.freq, 8);
    EXPECT_EQ(s.run([&] { return DDC_setfreq(s.p(), 1, st); }), -1) << c.adc << " " << c.freq;
    double kept = 0;
    std::memcpy(&kept, reinterpret_cast<char*>(st) + 16, 8);
    EXPECT_TRUE(std::memcmp(&kept, &c.freq, 8) == 0);
  }
  EXPECT_TRUE(s.model->adc_log.empty());
  int32_t st[42] = {};
  EXPECT_EQ(s.run([&] { return DDC_setfreq(s.p(), 5, st); }), -1);
  EXPECT_EQ(s.run([&] { return DDC_setfreq(s.p(), 0, st); }), -1);
}

// Keys and setters with no state block on port 1: a message and -1.
TEST(Selvik, NoStateBlock) {
  Selvik s;
  EXPECT_EQ(iom_get_state(s.p(), 1), nullptr);
  s.out.clear();
  EXPECT_EQ(s.run([&] { return selvik_setkeyl(s.p(), 1, KEY_RFGAIN, 3); }), -1);
  EXPECT_NE(s.out, "");
  EXPECT_EQ(s.run([&] { return selvik_set_freq(s.p(), 1, nullptr, 100.0); }), -1);
  // The keys of module port 1.
  s.out.clear();
  EXPECT_EQ(s.run([&] { return qub_setkeyd(s.p(), -1, KEY_RFFREQ, 100.0); }), -1);
  EXPECT_EQ(s.out, "selvik RFFREQ: module port 1 has no state block\n");
  EXPECT_EQ(s.run([&] { return qub_setkeyl(s.p(), -1, KEY_RFGAIN, 3); }), -1);
  EXPECT_EQ(qub_getkeyl(s.p(), -1, KEY_RFPWR), -1);
  EXPECT_EQ(qub_getkeyl(s.p(), -1, KEY_ADLM), -1);
  EXPECT_TRUE(s.model->trace.empty());
}

// Status reads: power, temperature, level meter, time offset.
TEST(Selvik, StatusReads) {
  Selvik s;
  const int chan = s.port();
  ASSERT_GE(chan, 0) << s.out;
  // Power: 2000 x 0.03 - 70 + 80 x 0.25 = 10 dBm (attenuator at 20 dB).
  ASSERT_EQ(s.run([&] { return qub_setkeyl(s.p(), chan, KEY_RFATTN, 20); }), 1);
  s.model->detector[0] = 2000;
  EXPECT_EQ(selvik_get_rfpwr(s.p(), 1), 10);
  EXPECT_EQ(qub_getkeyl(s.p(), chan, KEY_RFPWR), 10);
  // Temperature: |1100 - 1000| x 3.874 - 273.15 = 114.25.
  s.model->temp_count[0] = 1000;
  s.model->temp_count[1] = 1100;
  EXPECT_EQ(selvik_get_temp(s.p(), 1), 114);
  EXPECT_EQ(s.adc(0x18E6), 2u);
  // Level 0 reads -90 dBFS.
  EXPECT_EQ(selvik_get_adclm(s.p(), 1), -90);
  // Module time words: up to 0x2710FFFF none; above, an offset within half a second.
  s.m.mod().regs[0x5F00] = 0x2710FFFF;
  EXPECT_EQ(selvik_ntpoff(s.p(), 1), -1.0);
  s.m.mod().regs[0x5F00] = 0x27110000;
  const double x = selvik_ntpoff(s.p(), 1);
  EXPECT_GT(x, -0.5);
  EXPECT_LE(x, 0.5);
}

// Unknown link-mode codes: base 0 with a warning; PACK12 gives 25.
TEST(Selvik, PpsOffsets) {
  struct Case {
    const char* items;
    int bits, rate;
    uint32_t mode;
    uint32_t offset;
    bool warn;
  };
  const Case cases[] = {
      {"", -16, 250 * kMHz, 7, 0, true},
      {"", -12, 250 * kMHz, 2, 25 + 6, false}, // 25 + trunc(25 x 0.25)
      {"MTGOOFF=1000", -16, 250 * kMHz, 2, 150 + 250, false},
      // 90 % FIR at 600 MHz plans 1200 MHz: 2^31 - 1 counts x 1.2 would
      // not fit 32 bits.
      {"MTGOOFF=2147483647,A2DPFIR=1", -16, 600 * kMHz, 2, 0x7FFFFFFF, false},
  };
  for (const Case& c : cases) {
    Selvik s(c.items);
    s.model->link_mode = c.mode;
    ASSERT_GE(s.run([&] { return selvik_setup(s.p(), 1, -1, c.bits, c.rate, 0, 0); }), 0) << s.out;
    ASSERT_EQ(s.writes(28, 0).size(), 1u);
    EXPECT_EQ(s.writes(28, 0)[0].data, c.offset) << c.items << c.mode;
    EXPECT_EQ(s.said("has no PPS offset"), c.warn) << s.out;
  }
}

// A rate no plan reaches: the planner's message, the set-up's, and -1.
TEST(Selvik, PlanFailure) {
  Selvik s;
  EXPECT_EQ(s.run([&] { return selvik_setup(s.p(), 1, -1, -16, 1 * kMHz, 0, 0); }), -1);
  EXPECT_TRUE(s.said("ERROR: No valid Configuration found for rate=1000000\n")) << s.out;
  EXPECT_TRUE(s.said("ERROR: Invalid A2D Setup, Change Rate or Sample Rate")) << s.out;
  EXPECT_TRUE(s.writes(13, 0).empty());
}

// Raw test access from the flags.
TEST(Selvik, TestAccess) {
  Selvik s("SELVIKPID=13,SELVIKADDR=1420,SELVIKDATA=33");
  s.run([&] { return selvik_testset(s.p()); });
  EXPECT_EQ(s.adc(0x58C), 0x21u);
  EXPECT_EQ(s.run([&] { return selvik_testget(s.p()); }), 0x21);
  EXPECT_EQ(selvik_set_jesd(s.p(), 1, 21, 0x3F5), 0);
  EXPECT_EQ(s.run([&] { return selvik_get_jesd(s.p(), 1, 21); }), 0x3F5);
}

} // namespace

namespace {

// The SGO path: gain and tuning on the block kept, the stored port mode
// back, nothing else touched.
TEST(Selvik, SgoPortKeepsTheSetUp) {
  Selvik s("RFFREQ=1000,RFGAIN=20");
  ASSERT_GE(s.port(), 0) << s.out;
  const size_t ref = s.controls(6).size(), sync = s.controls(30).size();
  const int r = s.run([&] { return selvik_setup(s.p(), 1, -1, -16, 250 * kMHz, 0, 0x100000); });
  EXPECT_EQ(r, 4) << s.out;
  EXPECT_EQ(s.controls(6).size(), ref);
  EXPECT_EQ(s.controls(30).size(), sync);
  EXPECT_EQ(s.writes(19, 2).back().data, 5u); // gain 20
  EXPECT_EQ(s.six(0x316), 0x555555555555);    // 1000 MHz
  EXPECT_NEAR(selvik_get_freq(s.p(), 1), 1000.0, 1e-9);
}

// A set-up whose tuning the module refuses fails the port with its
// message. SGO port (flag 0x100000) on a module never fully set up: port
// 1's new state block holds no ADC rate, so its DDC cannot be tuned; the
// gain is still set (gain 20: amplifier word 5).
TEST(Selvik, RefusedTuningFailsTheSetUp) {
  Selvik s("RFFREQ=1000,RFGAIN=20");
  const int r = s.run([&] { return qub_ioport(s.p(), kModulePort, 1, -1, -1, -16, 250 * kMHz, 0.0, 0, 0, 0x100000); });
  EXPECT_LT(r, 0) << s.out;
  EXPECT_TRUE(s.said("selvik_setup: RFFREQ=1000.000000 MHz refused on port 1")) << s.out;
  EXPECT_EQ(s.writes(19, 2).back().data, 5u);
}

// The reset controller's status words and fields, the SYSREF status and
// the link status read after its three control writes.
TEST(Selvik, StatusDumps) {
  Selvik s;
  ASSERT_GE(s.port(), 0) << s.out;
  s.out.clear();
  s.run([&] { return get_rststat(s.p(), 1); });
  // Status 1: PLL locked, link valid, four lanes ready; status 2: four lanes locked.
  EXPECT_EQ(s.out,
            "JESD RST STAT[0] = 0xf12\nJESD RST STAT[1] = 0xf00\njesd_rst = 0x0\nlink_val = 0x1\n"
            "pll_locked = 0x1\ndigital_rst = 0, analog_rst = 0\nwaitrequest = 0\nrx_ready = 0xf\n"
            "cal_busy = 0x0\nlockedtodata = 0xf\n");
  s.model->sysref_status = 0x5A;
  s.out.clear();
  ASSERT_EQ(qub_setkeyl(s.p(), 0, KEY_VERBOSE, QUBV_DETAIL), 1);
  s.run([&] { return selvik_get_ad6688(s.p()); });
  EXPECT_EQ(s.out, "SYSREF Status 1 = 0x5a\n");
  const uint32_t v = s.controls(6).back();
  s.model->link_status = 0x77;
  EXPECT_EQ(selvik_get_linkstat(s.p()), 0x77);
  const auto c = s.controls(6);
  EXPECT_EQ(std::vector<uint32_t>(c.end() - 3, c.end()), (std::vector<uint32_t>{v | 4, v & 0xFFFD, v | 2}));
}

} // namespace

namespace {

// The planner's cases on the module: SYSREF word, link registers, the
// synthesizer's divider, the transceivers' PLL configuration and the
// link-select bit of the configuration word.
TEST(Selvik, PlannedLinks) {
  struct Case {
    int rate;
    uint32_t sysref, j37, r35, cfg, linksel;
  };
  const Case cases[] = {
      // 62.5 MHz: L 4, M 8, F 8, divider 96.
      {62500000, 0x1F1F, 0x071F0783, 0x1000, 7, 0},
      // 100 MHz: L 4, M 4, divider 120: the synthesizer makes 96, the
      // transceivers take configuration 8, link select 1.
      {100000000, 0x0F0F, 0x031F0383, 0x1000, 8, 1},
  };
  for (const Case& c : cases) {
    Selvik s;
    EXPECT_EQ(s.run([&] { return selvik_setup(s.p(), 1, -1, -16, c.rate, 0, 0); }), 4) << c.rate << s.out;
    EXPECT_EQ(s.controls(30), (std::vector<uint32_t>{c.sysref})) << c.rate;
    EXPECT_EQ(s.jesd(37), c.j37) << c.rate;
    EXPECT_EQ(s.writes(4, 35).back().data, c.r35) << c.rate;
    EXPECT_EQ(s.model->xcvr_selects.front(), c.cfg) << c.rate;
    EXPECT_EQ((s.controls(12).back() >> 8) & 1, c.linksel) << c.rate;
  }
}

} // namespace
