// The wideband ADC module (quenta) through the library's own calls: a card
// opened with the module in its configuration string, its ports set up,
// its keys set and read, its enables; what the simulated module holds
// afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "iom/rovald/rovald.h"
#include "platform/sim/iom/modsim.h"
#include "platform/sim/iom/rovald/quenta.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using qor::sim::CardDesc;
using qor::sim::Quenta;
using qor::test::captured;

constexpr int kModulePort = 3;

struct QuentaCard {
  explicit QuentaCard(const std::string& items = "", int type = 6)
      : c(desc(type), qor::test::Opening{.items = "IOM1=A2D18,IOM2=A2D18" + (items.empty() ? "" : "," + items)}),
        q(c.card->modules_ptr()->quenta) {}
  static CardDesc desc(int type) {
    CardDesc d = CardDesc::of_type(type);
    d.modules[0].model = qor::sim::ModuleModel::Quenta;
    return d;
  }
  QUBSTRUCT* p() { return &c.h; }
  // The module port's set-up of a channel: the DMA channel.
  int port(int channel, int bits, int rate, int gain = 0) {
    q->mod->log.clear();
    int r = 0;
    out = captured([&] { r = qub_ioport(p(), kModulePort, channel, -1, -1, bits, rate, 0.0, 0, gain, 0); });
    return r;
  }
  template <class F> void run(F&& f) {
    q->mod->log.clear();
    out = captured(f);
  }
  bool said(const std::string& text) const { return out.find(text) != std::string::npos; }
  // The writes the module's parts took (op 0 and op 2, the mask loads and
  // the command core and delay timer left out), one per run of a part.
  std::vector<uint32_t> parts_written() const {
    std::vector<uint32_t> v;
    for (const auto& k : q->mod->log) {
      if (k.refused || (k.op != 0 && k.op != 2) || k.arg == 0xFFF || k.address == 0x16 || k.address == 0x17) continue;
      if (v.empty() || v.back() != k.address) v.push_back(k.address);
    }
    return v;
  }
  // What a part took, in order: op 0 data (value), or op 2 data of one register.
  std::vector<uint32_t> taken(int part, int sub, int op, int arg = 0) const {
    std::vector<uint32_t> v;
    for (const auto& k : q->mod->log)
      if (!k.refused && k.address == Quenta::address(part, sub) && k.op == op && k.arg == arg) v.push_back(k.data);
    return v;
  }
  int count(int part, int op, int arg) const { return int(taken(part, 0, op, arg).size()); }

  qor::test::OpenedCard c;
  std::shared_ptr<Quenta> q;
  std::string out;
};

uint32_t field(uint32_t w, int lo, int n) { return w >> lo & ((1u << n) - 1); }

// A channel set up at a rate: the converter clock (multiplied into
// registers 0-1 as whole MHz and fraction), the multiplier's pin codes and
// the synthesizer's words for it from 10 MHz (R 1, comparison 5 MHz).
TEST(Quenta, ConverterClockByRate) {
  struct Case {
    int rate;
    uint32_t clock_mhz, code67, code89;
    uint32_t divider_select, integer;
  };
  const Case cases[] = {
      {250000000, 500, 1, 0, 3, 800}, // x2, divided by 8: VCO 4000 MHz
      {100000000, 400, 3, 2, 3, 640}, // x4
      {400000000, 400, 0, 0, 3, 640}, // x1
      {199000000, 796, 3, 2, 2, 636}, // x4, below 200 MHz; divided by 4: 3184 MHz, N 636.8
  };
  for (const auto& k : cases) {
    QuentaCard t;
    ASSERT_GE(t.port(1, 16, k.rate, 0), 1) << k.rate << t.out;
    EXPECT_EQ(t.q->state(0), k.clock_mhz) << k.rate;
    const uint32_t pins = t.q->pins();
    EXPECT_EQ(field(pins, 6, 2), k.code67) << k.rate;
    EXPECT_EQ(field(pins, 8, 2), k.code89) << k.rate;
    EXPECT_EQ(field(pins, 1, 1), 1u) << k.rate; // 16-bit samples
    EXPECT_EQ(t.q->state(22), pins) << k.rate;
    EXPECT_EQ(field(t.q->synth(2), 14, 10), 1u) << k.rate;
    EXPECT_EQ(field(t.q->synth(4), 20, 3), k.divider_select) << k.rate;
    EXPECT_EQ(field(t.q->synth(0), 15, 16), k.integer) << k.rate;
    EXPECT_TRUE(t.q->locked()) << k.rate;
    EXPECT_DOUBLE_EQ(t.q->synth_hz(), k.clock_mhz * 1e6) << k.rate;
    EXPECT_EQ(t.q->calibrations, 1) << k.rate;
    EXPECT_EQ(t.q->mod->lock_key(), 0u) << k.rate;
    EXPECT_FALSE(t.said("ERROR")) << t.out;
  }
}

// The bring-up in its order: pins, level meters, mute, synthesizer,
// converter, attenuators from the gains, the tuner; then the state write.
TEST(Quenta, BringUpOrder) {
  QuentaCard t("ADCLMB1=0x1FE,ADCLMD=3");
  ASSERT_GE(t.port(1, 16, 250000000, 10), 1) << t.out;
  const std::vector<uint32_t> order = {0x01, 0x1A, 0x1B, 0x20, 0x21, 0x22, 0x23, 0x25,
                                       0x24, 0x20, 0x21, 0x22, 0x23, 0x26, 0x01};
  EXPECT_EQ(t.parts_written(), order);
  // Mute first, then channel 1's gain (10 dB: 18 dB of attenuation as 2 + 16 dB).
  EXPECT_EQ(t.taken(Quenta::kAttenuator, 0, 2), (std::vector<uint32_t>{63, 4}));
  EXPECT_EQ(t.taken(Quenta::kAttenuator, 1, 2), (std::vector<uint32_t>{63, 32}));
  // Level-meter parameters: the low 8 bits of each flag, defaults 15 for the second.
  for (int sub : {0, 1}) {
    EXPECT_EQ(t.q->level_param(sub, 1), 0xFEu);
    EXPECT_EQ(t.q->level_param(sub, 2), 15u);
    EXPECT_EQ(t.q->level_param(sub, 3), 3u);
  }
  // Synthesizer: enabled (0 then 1), R5 down to R0 once (it locked at once).
  EXPECT_EQ(t.taken(Quenta::kSynth, 0, 0), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(t.q->lock_checks, 1);
  // The tuner of channel 1 runs; channel 2's is not touched.
  EXPECT_EQ(t.q->tuner(0, 0), 1u);
  EXPECT_TRUE(t.taken(Quenta::kTuner, 1, 2).empty());
}

// Gains to attenuator codes (first, second; 0.5 dB steps): the whole gain
// G gives 28 - G dB of attenuation, split by the table.
TEST(Quenta, GainSplit) {
  struct Case {
    int gain;
    uint8_t first, second;
  };
  const Case cases[] = {
      {10, 4, 32},   {-7, 40, 32}, // 18 dB; 35 dB -> entry 35, 36 dB
      {28, 0, 0},    {40, 0, 0},    {12, 0, 32},   {11, 2, 32},   {-6, 36, 32},
      {-18, 62, 32}, {-19, 63, 33}, {-34, 63, 63}, {-35, 63, 63}, {-100, 63, 63},
  };
  for (const auto& k : cases) {
    uint8_t first = 0xC0, second = 0x80; // bits above the code stay
    const int32_t g = k.gain;
    EXPECT_EQ(mod_quenta_set_gain(&first, &second, &g), 0);
    EXPECT_EQ(first, 0xC0 | k.first) << k.gain;
    EXPECT_EQ(second, 0x80 | k.second) << k.gain;
  }
  EXPECT_EQ(mod_quenta_set_gain(nullptr, nullptr, nullptr), -1);
}

// The gain key of a channel reaches its two attenuators, and reads back.
TEST(Quenta, GainKeyByChannel) {
  struct Case {
    int channel, gain;
    int sub;
    uint32_t first, second;
  };
  for (const Case k :
       {Case{1, 10, 0, 4, 32}, Case{1, -7, 0, 40, 32}, Case{2, 10, 2, 4, 32}, Case{2, -100, 2, 63, 63}}) {
    QuentaCard t;
    const int chan = t.port(k.channel, 16, 250000000, 0);
    ASSERT_GE(chan, 1) << t.out;
    t.run([&] { EXPECT_EQ(qub_setkeyl(t.p(), chan, KEY_RFGAIN, k.gain), 1); });
    EXPECT_EQ(t.parts_written(), (std::vector<uint32_t>{uint32_t(0x20 + k.sub), uint32_t(0x21 + k.sub), 0x01}))
        << k.channel << " " << k.gain;
    EXPECT_EQ(t.q->attenuator(k.sub), k.first) << k.gain;
    EXPECT_EQ(t.q->attenuator(k.sub + 1), k.second) << k.gain;
    EXPECT_EQ(t.q->state(k.channel == 2 ? 3 : 2), uint32_t(k.gain));
    int32_t g = 0;
    EXPECT_EQ(qub_getkey(t.p(), chan, KEY_MGAIN, &g, 4), 1);
    EXPECT_EQ(g, k.gain);
  }
}

// Pins and A2DPORTS: channel 2 on A2DPORTS 5 sets bits 3, 11 and 14 and
// brings up channel 2's tuner (change flags 0x3002); the flags of the
// configuration string and the 1-PPS time code.
TEST(Quenta, PinsAndPorts) {
  struct Case {
    int channel;
    const char* items;
    uint32_t set, clear;
    int tuner; // the tuner the bring-up loads
  };
  const Case cases[] = {
      {2, "A2DPORTS=5", 0x4808, 0x0004, 1},
      {1, "A2DPORTS=5", 0x4800, 0x000C, 0},
      {1, "A2DPORTS=3", 0x0004, 0x4808, 0},
      {1, "QDRX=1", 0x4000, 0x080C, 0},
      {1, "", 0x0000, 0x480C, 0},
      {1, "PREFX,RSEL=1,PPST=2,LSBP=1,BSEL=1", 0xA431, 0x4000, 0},
      {1, "TC=CPUP", 0x2000, 0x8431, 0},
      {2, "PPSP=1", 0x0000, 0x4808, 1}, // A2DPORTS 2 clears bit 14 again
      {2, "PPSP=1,A2DPORTS=4", 0x4000, 0x080C, 1},
  };
  for (const auto& k : cases) {
    QuentaCard t(k.items);
    ASSERT_GE(t.port(k.channel, 16, 250000000, 0), 1) << k.items << t.out;
    const uint32_t pins = t.q->pins();
    EXPECT_EQ(pins & k.set, k.set) << k.items << std::hex << " pins 0x" << pins;
    EXPECT_EQ(pins & k.clear, 0u) << k.items << std::hex << " pins 0x" << pins;
    EXPECT_EQ(t.q->tuner(k.tuner, 0), 1u) << k.items;
    EXPECT_TRUE(t.taken(Quenta::kTuner, 1 - k.tuner, 2).empty()) << k.items;
  }
}

// No lock: the warning, and the bring-up goes on to the end (calibration,
// attenuators, tuner, release); the failure keeps the state unwritten and
// fails the port set-up.
TEST(Quenta, SynthesizerWithoutLock) {
  QuentaCard t;
  t.q->faults.no_lock = true;
  const int chan = t.port(1, 16, 250000000, 10);
  EXPECT_LT(chan, 0);
  EXPECT_TRUE(t.said("WARNING: ROVALD clock synth failed to lock. Check reference.")) << t.out;
  EXPECT_TRUE(t.said("ERROR: SET_STATE failed.")) << t.out;
  EXPECT_EQ(t.q->lock_checks, 10);
  EXPECT_EQ(t.count(Quenta::kSynth, 2, 0), 10); // R0 in each attempt
  EXPECT_EQ(t.q->calibrations, 1);
  EXPECT_EQ(t.q->attenuator(0), 4u);
  EXPECT_EQ(t.q->tuner(0, 0), 1u);
  EXPECT_EQ(t.q->mod->lock_key(), 0u);
  EXPECT_EQ(t.q->state(0), 0u); // not written
}

// A calibration that never ends: the message after 100 polls, and the
// session given back.
TEST(Quenta, CalibrationTimeOutReleasesTheSession) {
  QuentaCard t;
  t.q->faults.endless_calibration = true;
  t.port(1, 16, 250000000, 10);
  EXPECT_TRUE(t.said("ERROR: ADC Failed to Calibrate Properly")) << t.out;
  EXPECT_EQ(t.count(Quenta::kAdc, 1, 1), 100);
  EXPECT_TRUE(t.taken(Quenta::kTuner, 0, 2).empty());
  EXPECT_EQ(t.q->mod->lock_key(), 0u);
  const int releases = t.q->mod->releases;
  // The module answers the next caller at once.
  int32_t g = 1;
  t.run([&] { EXPECT_EQ(qub_getkey(t.p(), 1, KEY_MGAIN, &g, 4), 1); });
  EXPECT_FALSE(t.said("Already Locked")) << t.out;
  EXPECT_GT(t.q->mod->releases, releases);
}

// A session held under another key: the message, no part touched.
TEST(Quenta, SessionHeldElsewhere) {
  QuentaCard t;
  t.q->mod->faults.held_key = 0x33;
  t.port(1, 16, 250000000, 10);
  EXPECT_TRUE(t.said("ERROR: Command Module is Already Locked!!")) << t.out;
  for (const auto& k : t.q->mod->log) EXPECT_TRUE(k.refused || k.address == 0x16) << k.address << " op " << k.op;
  EXPECT_EQ(t.q->mod->lock_key(), 0x33u);
  EXPECT_EQ(t.q->calibrations, 0);
}

// Frequency keys: stored and read back; with the tuners off the re-tune
// only warns, with them on the tuner takes the achieved frequency.
TEST(Quenta, FrequencyKey) {
  {
    QuentaCard t("RFFREQ=70.5");
    const int chan = t.port(1, 16, 250000000);
    ASSERT_GE(chan, 1) << t.out;
    double f = 0;
    EXPECT_EQ(qub_getkey(t.p(), chan, KEY_RFFREQ, &f, 8), 1);
    EXPECT_DOUBLE_EQ(f, 70.5);
    t.run([&] { EXPECT_EQ(qub_setkeyd(t.p(), chan, KEY_RFFREQ, 99.0), 1); });
    EXPECT_TRUE(t.said("WARNING: Tuners Not Currently Enabled!")) << t.out;
    EXPECT_TRUE(t.taken(Quenta::kTuner, 0, 2).empty());
    EXPECT_EQ(qub_getkey(t.p(), chan, KEY_RFFREQ, &f, 8), 1);
    EXPECT_DOUBLE_EQ(f, 99.0);
  }
  {
    // Complex samples: RFDEC 4, so 100 MHz runs the converter at 400 MHz (x1).
    QuentaCard t;
    const int chan = t.port(1, -16, 100000000);
    ASSERT_GE(chan, 1) << t.out;
    EXPECT_EQ(t.q->state(8), 1u);
    EXPECT_EQ(t.q->state(0), 400u);
    double f = 0;
    t.run([&] { EXPECT_EQ(qub_setkeyd(t.p(), chan, KEY_RFFREQ, 150.0), 1); });
    // 150 / 400 * 256 = 96 table steps: exact.
    EXPECT_EQ(t.q->tuner(0, 1), 1u);
    EXPECT_EQ(t.q->tuner(0, 2), 150u);
    EXPECT_EQ(t.q->tuner(0, 3), 0u);
    EXPECT_EQ(t.q->tuner(0, 16), 0x7FFF0000u); // sin 0, cos 0
    EXPECT_EQ(t.q->tuner(0, 17), 0xA57F5A81u); // 3/4 pi: 23169, -23169
    EXPECT_EQ(t.taken(Quenta::kTuner, 0, 2, 0), (std::vector<uint32_t>{0, 1}));
    // 150.3 MHz is not a step: the tuner takes 150 and so does the state.
    t.run([&] { qub_setkeyd(t.p(), chan, KEY_RFFREQ, 150.3); });
    EXPECT_TRUE(t.said("ROVALD TUNE")) << t.out;
    EXPECT_EQ(qub_getkey(t.p(), chan, KEY_RFFREQ, &f, 8), 1);
    EXPECT_DOUBLE_EQ(f, 150.0);
    double bw = 0;
    EXPECT_EQ(qub_getkey(t.p(), chan, KEY_RFBW, &bw, 8), 1);
    EXPECT_DOUBLE_EQ(bw, 400.0);
  }
}

// A frequency whose step count the tuner refuses is no tuning: at 10 MHz
// complex samples (RFDEC 4: 40 MHz, x4: a 160 MHz converter clock) 2e9 MHz
// (which the state registers hold) is 2e9 / 160 x 256 = 3.2e9 steps, beyond
// 32 bits. The key gives -1, the tuner takes nothing and keeps its table,
// the channel its 150 MHz (240 steps). A frequency the state registers
// cannot hold (1e10 MHz) is refused before the module is asked.
TEST(Quenta, RefusedFrequencyKeepsTheTuning) {
  QuentaCard t;
  const int chan = t.port(1, -16, 10000000);
  ASSERT_GE(chan, 1) << t.out;
  ASSERT_EQ(t.q->state(0), 160u);
  t.run([&] { EXPECT_EQ(qub_setkeyd(t.p(), chan, KEY_RFFREQ, 150.0), 1); });
  ASSERT_EQ(t.q->tuner(0, 2), 150u);
  const uint32_t entry17 = t.q->tuner(0, 17);
  t.run([&] { EXPECT_EQ(qub_setkeyd(t.p(), chan, KEY_RFFREQ, 2e9), -1); });
  EXPECT_TRUE(t.said("ROVALD TUNE - Requested 2000000000.000000, cannot tune")) << t.out;
  EXPECT_TRUE(t.said("ERROR: SET_STATE failed.")) << t.out;
  EXPECT_TRUE(t.taken(Quenta::kTuner, 0, 2, 0).empty());
  EXPECT_EQ(t.q->tuner(0, 2), 150u);
  EXPECT_EQ(t.q->tuner(0, 17), entry17);
  double f = 0;
  EXPECT_EQ(qub_getkey(t.p(), chan, KEY_RFFREQ, &f, 8), 1);
  EXPECT_DOUBLE_EQ(f, 150.0);
  t.run([&] { EXPECT_EQ(rovald_set_freq(t.p(), 1, 1e10), -1); });
  EXPECT_TRUE(t.said("ROVALD: frequency 10000000000.000000 MHz does not fit the state registers, refused")) << t.out;
  EXPECT_TRUE(t.taken(Quenta::kTuner, 0, 2, 0).empty());
  EXPECT_EQ(qub_getkey(t.p(), chan, KEY_RFFREQ, &f, 8), 1);
  EXPECT_DOUBLE_EQ(f, 150.0);
}

// A set-up whose RFFREQ the tuner cannot take fails the port with its
// message before the bring-up starts: no calibration, no tuner load, the
// state registers not written. At 10 MHz complex samples (RFDEC 4: 40 MHz,
// x4: a 160 MHz converter clock) 2e9 MHz is 2e9 / 160 x 256 = 3.2e9 steps,
// beyond 32 bits; 1e10 MHz does not fit the state registers' whole part.
TEST(Quenta, SetupWithAFrequencyTheTunerRefusesFails) {
  const struct Case {
    const char* items;
    const char* message;
  } cases[] = {
      {"RFFREQ=2000000000",
       "ROVALD: RFFREQ=2000000000.000000 MHz cannot be tuned at the converter clock of 160.000000 MHz, set-up "
       "refused"},
      {"RFFREQ=10000000000", "ROVALD: frequency 10000000000.000000 MHz does not fit the state registers, refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    QuentaCard t(c.items);
    EXPECT_LT(t.port(1, -16, 10000000), 0) << t.out;
    EXPECT_TRUE(t.said(c.message)) << t.out;
    EXPECT_EQ(t.q->calibrations, 0);
    EXPECT_TRUE(t.taken(Quenta::kTuner, 0, 2, 0).empty());
    EXPECT_EQ(t.q->state(0), 0u);
    EXPECT_EQ(t.q->mod->lock_key(), 0u);
  }
}

// A bring-up that fails fails the port set-up with its message, whichever
// fault stops it: the session held under another key, the converter's
// calibration that never ends, the synthesizer that never locks. The state
// registers are not written.
TEST(Quenta, FailedBringUpFailsThePort) {
  const struct Case {
    const char* name;
    void (*fault)(Quenta&);
    const char* message;
  } cases[] = {
      {"held session", [](Quenta& q) { q.mod->faults.held_key = 0x33; }, "ERROR: Command Module is Already Locked!!"},
      {"calibration", [](Quenta& q) { q.faults.endless_calibration = true; },
       "ERROR: ADC Failed to Calibrate Properly"},
      {"no lock", [](Quenta& q) { q.faults.no_lock = true; },
       "WARNING: ROVALD clock synth failed to lock. Check reference."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuentaCard t;
    c.fault(*t.q);
    EXPECT_EQ(t.port(1, 16, 250000000, 10), -1) << t.out;
    EXPECT_TRUE(t.said(c.message)) << t.out;
    EXPECT_TRUE(t.said("ERROR: SET_STATE failed.")) << t.out;
    EXPECT_EQ(t.q->state(0), 0u);
    // The set-up given again once the fault is gone succeeds.
    t.q->mod->faults.held_key = 0;
    t.q->faults = {};
    EXPECT_GE(t.port(1, 16, 250000000, 10), 1) << t.out;
    EXPECT_EQ(t.q->state(0), 500u);
  }
}

// A gain or frequency key whose module session cannot be had: -1.
TEST(Quenta, KeysFailWithTheSession) {
  QuentaCard t;
  const int chan = t.port(1, -16, 100000000);
  ASSERT_GE(chan, 1) << t.out;
  t.q->mod->faults.held_key = 0x33;
  t.run([&] { EXPECT_EQ(qub_setkeyl(t.p(), chan, KEY_RFGAIN, 10), -1); });
  EXPECT_TRUE(t.said("ERROR: Command Module is Already Locked!!")) << t.out;
  t.run([&] { EXPECT_EQ(qub_setkeyd(t.p(), chan, KEY_RFFREQ, 100.0), -1); });
  EXPECT_TRUE(t.said("ERROR: Command Module is Already Locked!!")) << t.out;
}

// The level meter in dBFS and the temperature, read through their keys.
TEST(Quenta, LevelAndTemperature) {
  QuentaCard t;
  const int chan = t.port(1, 16, 250000000);
  ASSERT_GE(chan, 1) << t.out;
  struct Case {
    uint32_t level;
    int32_t dbfs;
  };
  for (const Case k : {Case{32768, 0}, Case{16384, -6}, Case{0, -90}, Case{3277, -20}}) {
    t.q->level[0] = k.level;
    int32_t v = 1;
    EXPECT_EQ(qub_getkey(t.p(), chan, KEY_ADLM, &v, 4), 1);
    EXPECT_EQ(v, k.dbfs) << k.level;
  }
  EXPECT_EQ(rovald_get_adclm(t.p(), 3), -90); // no such channel: level 0
  t.q->temperature = 40 * 16 * 16;            // 40 degrees in 1/16 degree steps above bit 4
  double deg = 0;
  EXPECT_EQ(qub_getkey(t.p(), 1, KEY_TEMP, &deg, 8), 1);
  EXPECT_DOUBLE_EQ(deg, 40.0);
  EXPECT_EQ(t.p()->lcount, 0); // the getters gave the card lock back
}

// Enables: outputs on (part 0 value 2, pin bit 31), off (0, then the reset pulse).
TEST(Quenta, Enable) {
  QuentaCard t;
  ASSERT_GE(t.port(1, 16, 250000000), 1) << t.out;
  t.run([&] { qub_enable_module(t.p(), 1, 1); });
  EXPECT_EQ(t.taken(Quenta::kControl, 0, 0), (std::vector<uint32_t>{2}));
  EXPECT_EQ(t.q->state(22) >> 31, 1u);
  t.run([&] { qub_enable_module(t.p(), 1, 0); });
  EXPECT_EQ(t.taken(Quenta::kControl, 0, 0), (std::vector<uint32_t>{0, 1, 0}));
  EXPECT_EQ(t.q->state(22) >> 31, 0u);
}

} // namespace
