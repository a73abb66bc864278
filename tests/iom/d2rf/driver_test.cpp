// The RF transceiver module's driver on a card opened with the module in
// site 1 and its chips simulated: bring-up through the port set-up, the
// enable, the RF keys and read-backs; what the simulated AD9361, Si5338
// and module parts hold afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "iom/d2rf/d2rf_card.h"

namespace {

using d2rftest::D2rfCard;
using qor::sim::D2rf;
using qor::test::captured;

// The sample rate and baseband PLL as the rate programming leaves them:
// integer word (0x044), divider (0x00A), TX code (0x002), FPGA rate word,
// and the TX rate the read-back decodes. Worked by hand: 10 MHz q 2 h 5
// B 1.28 GHz; 61.44 MHz q 2 h 2 B 983.04 MHz (integer 24); 200 MHz q 1
// h 1 B 800 MHz; 1 MHz h 8 given as 7 with the halving bit, B 1.024 GHz.
TEST(D2rfDriver, SampleRatesProgramAndReadBack) {
  struct Case {
    double mhz;
    uint8_t integer, div, tx_code;
    int32_t fpga_word;
  } cases[] = {
      {10, 32, 0x05, 0x4D, 32000000},
      {61.44, 24, 0x02, 0x4D, 983040000 / 16},
      {200, 20, 0x01, 0x45, 800000000 / 4},
      {1, 25, 0x0F, 0x4D, 1024000000 / 56},
  };
  D2rfCard k;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.mhz);
    ASSERT_EQ(k.session([&](module_obj* o) { d2rf_set_trx_rate(o, 1, 0, t.mhz); }), 0);
    EXPECT_EQ(k.reg(0x044), t.integer);
    EXPECT_EQ(k.reg(0x00A), t.div);
    EXPECT_EQ(k.reg(0x002), t.tx_code);
    EXPECT_EQ(int32_t(k.m->reg(D2rf::kState, 0, 0)), t.fpga_word);
    double rate = 0;
    k.out = captured([&] { rate = d2rf_get_txrate(k.p(), 1); });
    EXPECT_NEAR(rate, t.mhz * 1e6, 1.0);
  }
  // Below the range: the message, then planned as 1 MHz.
  ASSERT_EQ(k.session([](module_obj* o) { d2rf_set_trx_rate(o, 1, 0, 0.3); }), 0);
  EXPECT_TRUE(k.said("ERROR: CAN'T FIND VALID BBPLL RANGE - Setting TX Sample Rate to 1MHz!!!")) << k.out;
  EXPECT_EQ(k.reg(0x00A), 0x0F);
}

// A transmitter brought up through its port at 10 MHz (no half-band
// interpolation): the Si5338 programmed, the rate, both LOs, the
// calibrations and the final state in the order of the bring-up; the
// 10 MHz clock plan in the Si5338 (registers 48 and 54).
TEST(D2rfDriver, TransmitterBringUpInOrder) {
  D2rfCard k("HBINT=0,RFFREQ=2400,RFATTN=10");
  EXPECT_GE(k.port(1, 10000000), 0) << k.out;
  // Sample rate 10 MHz.
  EXPECT_EQ(k.reg(0x044), 32);
  EXPECT_EQ(k.m->reg(D2rf::kState, 0, 0), 32000000u);
  EXPECT_EQ(k.m->si5338.reg(0, 48), 0xB8);
  EXPECT_EQ(k.m->si5338.reg(0, 54), 0x19);
  EXPECT_EQ(k.m->si5338.reg(0, 45), 0x2A); // calibration values copied back
  // The order of the steps through their first register.
  const std::vector<uint32_t> steps = {0x050, 0x3DF, 0x046, 0x010, 0x248, 0x231, 0x271, 0x13F, 0x193, 0x057, 0x065};
  size_t at = 0;
  for (uint32_t r : steps) {
    SCOPED_TRACE(r);
    const size_t i = k.first(r, at);
    ASSERT_LT(i, k.m->ad9361.writes.size());
    at = i;
  }
  // TX LO 2400 (integer 240 at 9600 MHz), 10 dB, the state on at the end.
  EXPECT_EQ(k.reg(0x271), 240);
  EXPECT_EQ(k.reg(0x27B) & 0x3F, 16); // loop row 9445: b6 16 (bit 7 left by the charge-pump calibration)
  EXPECT_EQ(k.reg(0x073), 40);
  EXPECT_EQ(k.m->ad9361.writes.back(), (std::pair<uint32_t, uint8_t>{0x014, 0x28}));
  EXPECT_EQ(k.m->value(D2rf::kTiming, 0), 4u);
  EXPECT_TRUE(k.m->taken(D2rf::kBand, 0, 0).empty());
  EXPECT_EQ(k.m->reg(D2rf::kTiming, 1, 0), uint32_t(10000000 - 84));
  EXPECT_EQ(k.m->mod->lock_key(), 0u);
}

// A receiver: the RX LO tuned last with its calibration, the band part
// and register 0x004 by the LO, the RF path off, the state on.
TEST(D2rfDriver, ReceiverBringUpInOrder) {
  struct Case {
    int lo;
    uint32_t band;
    uint8_t reg4;
  } cases[] = {{400, 2, 0x30}, {2400, 1, 0x0C}, {5000, 4, 0x03}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.lo);
    D2rfCard k("HBINT=0,RFFREQ=" + std::to_string(t.lo), true);
    EXPECT_GE(k.port(-1, 10000000), 0) << k.out;
    EXPECT_EQ(k.m->taken(D2rf::kBand, 0, 0), std::vector<uint32_t>{t.band});
    EXPECT_EQ(k.reg(0x004), t.reg4);
    EXPECT_EQ(k.m->value(D2rf::kRfPath), 0u);
    EXPECT_EQ(k.m->value(D2rf::kSwitch, 0), 0u);
    EXPECT_TRUE(k.m->taken(D2rf::kTiming, 0, 0).empty());
    // The last RX LO write comes after the last TX LO write.
    const auto& w = k.m->ad9361.writes;
    auto last = [&](uint32_t r) {
      return std::find_if(w.rbegin(), w.rend(), [r](const auto& x) { return x.first == r; }) - w.rbegin();
    };
    EXPECT_LT(last(0x231), last(0x271));
    EXPECT_EQ(w.back(), (std::pair<uint32_t, uint8_t>{0x014, 0x28}));
  }
}

// TX LOs through the RFFREQ key and read back through it; the attenuation
// row by LO (2400: 10 dB; 6000 and above: the last row, 0 dB); 40 MHz
// tuned as 50.
TEST(D2rfDriver, TxLoKeysAndAttenuation) {
  D2rfCard k;
  struct Case {
    double set, reads;
    uint8_t attn_lo, integer_lo;
  } cases[] = {{2400, 2400e6, 40, 240}, {6000, 6000e6, 0, 44}, {7000, 6000e6, 0, 44}, {40, 50e6, 84, 160}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.set);
    const int passes = k.m->cal.started_count(0x10), rfdc = k.m->cal.started_count(0x02);
    k.out = captured([&] { EXPECT_EQ(qub_setkeyd(k.p(), 0, KEY_RFFREQ, t.set), 1); });
    // The LO change calibrates: RF DC, then the image and DC passes forced.
    EXPECT_EQ(k.m->cal.started_count(0x02), rfdc + 1);
    EXPECT_EQ(k.m->cal.started_count(0x10), passes + 2);
    EXPECT_EQ(k.reg(0x09F), 0x05);
    EXPECT_EQ(k.reg(0x073), t.attn_lo);
    EXPECT_EQ(k.reg(0x074), 0);
    EXPECT_EQ(k.reg(0x271), t.integer_lo);
    double lo = 0;
    k.out = captured([&] { lo = qub_getkeyd(k.p(), 0, KEY_RFFREQ); });
    EXPECT_NEAR(lo, t.reads, 1.0);
  }
  const size_t from = k.m->ad9361.writes.size();
  k.out = captured([&] { EXPECT_EQ(qub_setkeyl(k.p(), 0, KEY_RFATTN, 10), 1); });
  EXPECT_EQ(k.reg(0x073), 40);
  // Its quadrature calibration: the DC pass at twice the attenuation.
  std::vector<uint8_t> attn;
  for (size_t i = from; i < k.m->ad9361.writes.size(); ++i)
    if (k.m->ad9361.writes[i].first == 0x0AC) attn.push_back(k.m->ad9361.writes[i].second);
  EXPECT_EQ(attn, (std::vector<uint8_t>{0, 20}));
  EXPECT_EQ(qub_getkeyl(k.p(), 0, KEY_RFATTN), 10);
  EXPECT_EQ(k.m->mod->lock_key(), 0u);
}

// A VCO that never locks: its message and -1 from the LO change; the
// bring-up still completes with 0.
TEST(D2rfDriver, VcoNeverLocking) {
  D2rfCard k("HBINT=0");
  k.m->faults.no_lock_tx = true;
  int r = 0;
  ASSERT_EQ(k.session([&](module_obj* o) { r = d2rf_set_rffreq(o, 0, 1, 0, 2400); }), 0);
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(k.said("ERROR: RF VCO FAILED TO LOCK!!")) << k.out;
  EXPECT_EQ(k.m->ad9361.lock_polls, 501);
  EXPECT_GE(k.port(1, 10000000), 0) << k.out;
  EXPECT_TRUE(k.said("ERROR: RF VCO FAILED TO LOCK!!"));
  EXPECT_EQ(k.m->ad9361.writes.back(), (std::pair<uint32_t, uint8_t>{0x014, 0x28}));
}

// The enable: HH_PHASE 3 and RSEL give pin word 0x31; an output module's
// AD9361 pins on (6). The disable: data path off, timing mode 2.
TEST(D2rfDriver, EnableAndDisable) {
  D2rfCard k("HH_PHASE=3,RSEL=1");
  ASSERT_EQ(k.c.h.mtype[0], 32);
  k.out = captured([&] { qub_enable_module(k.p(), 1, 1); });
  EXPECT_EQ(k.m->value(D2rf::kState), 0x31u);
  EXPECT_EQ(k.m->value(D2rf::kControl), 2u);
  EXPECT_EQ(k.m->value(D2rf::kAd9361), 6u);
  k.out = captured([&] { qub_enable_module(k.p(), 1, 0); });
  EXPECT_EQ(k.m->value(D2rf::kControl), 0u);
  EXPECT_EQ(k.m->value(D2rf::kTiming), 2u);
  EXPECT_EQ(k.reg(0x051), 0x1F);
}

// A session held under another key: the read-backs give -1 with their
// message and touch no part.
TEST(D2rfDriver, HeldSession) {
  D2rfCard k;
  k.m->mod->faults.held_key = 0x33;
  double f = 0;
  int a = 0, o = 0;
  k.out = captured([&] {
    f = d2rf_get_freq(k.p(), 1);
    a = d2rf_get_attn(k.p(), 1);
    o = d2rf_get_opts(k.p(), 1);
  });
  EXPECT_EQ(f, -1);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(o, -1);
  EXPECT_TRUE(k.said("ERROR: GET TX RATE: Command Module Lock Failed!!"));
  EXPECT_TRUE(k.said("ERROR: SET FREQ: Command Module Lock Failed!!"));
  EXPECT_TRUE(k.m->ad9361.writes.empty());
  EXPECT_EQ(k.c.h.lcount, 0);
}

} // namespace
