// The transceiver's calibrations on a card opened with the D2RF module in
// site 1: each runs inside the command-module session the library opens on
// the module, or in the module's bring-up through its port; what the
// simulated transceiver (part 23) took and holds is read back afterwards.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "iom/d2rf/cal.h"
#include "iom/d2rf/d2rf_card.h"

namespace {

using d2rftest::D2rfCard;
using qor::sim::D2rf;
using Writes = std::vector<std::pair<uint32_t, uint8_t>>;
using Values = std::vector<uint32_t>;

// The TIA readouts of the chip (0x1EB, 0x1EC, 0x1E6): capacitance 3220,
// product k = 1100.
void tia_reads(D2rfCard& k, uint8_t third = 1) {
  k.set(0x1EB, 6);
  k.set(0x1EC, 0);
  k.set(0x1E6, third);
}

// Half a bandwidth of 10 MHz from a 1.28 GHz baseband PLL: divider 11,
// 10 MHz and no fraction; the tune started and waited for; the filter's
// codes set to 2 around it and to 3 after it.
TEST(D2rfCal, ReceiveFilterTune) {
  D2rfCard k;
  int r = -9;
  ASSERT_EQ(k.session([&](module_obj* o) { r = bb_rx_analog_filter_cal(o, 10000000, 1.28e9); }), 0);
  EXPECT_EQ(r, 0);
  const Writes want = {{0x1F8, 11},   {0x1F9, 0},    {0x1FB, 10},   {0x1FC, 0},    {0x1D5, 0x3F}, {0x1C0, 0x03},
                       {0x1E2, 0x02}, {0x1E3, 0x02}, {0x016, 0x80}, {0x1E2, 0x03}, {0x1E3, 0x03}};
  EXPECT_EQ(k.writes_since(), want);
  EXPECT_EQ(k.reads_of(0x016), k.m->cal.polls + 1); // set for three reads, clear on the fourth
  EXPECT_FALSE(k.said("ERROR")) << k.out;
}

// A tune that never ends: 501 polls, a message, the codes still set to 3,
// -1 (the chip's wait is bounded).
TEST(D2rfCal, ReceiveFilterTuneThatNeverEnds) {
  D2rfCard k("VERBOSE=3");
  k.m->cal.endless = 0x80;
  int r = 0;
  ASSERT_EQ(k.session([&](module_obj* o) { r = bb_rx_analog_filter_cal(o, 10000000, 1.28e9); }), 0);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(k.reads_of(0x016), 501);
  EXPECT_TRUE(k.said("RX BB FILTER CAL: 0x80, cnt=0\nERROR: RX BB FILTER CAL FAILED TO COMPLETE!!\n")) << k.out;
  EXPECT_EQ(k.reg(0x1E2), 3);
  EXPECT_EQ(k.reg(0x1E3), 3);
  EXPECT_EQ(k.m->mod->lock_key(), 0u);
}

// Transmit tune (30 MHz stays 30: divider 3), TIA codes from the chip's
// reads (capacitance 3220: k1 0x40, k2 9), the secondary filter (10 MHz:
// 0x56, 12, 20).
TEST(D2rfCal, TransmitFilterTiaAndSecondaryFilter) {
  D2rfCard k;
  tia_reads(k, 0xF1); // bits 0-2 only count
  ASSERT_EQ(k.session([](module_obj* o) {
    bb_tx_analog_filter_cal(o, 30000000, 1.28e9);
    tia_cal(o, 10000000);
    bb_tx_filter2_cal(o, 10000000);
  }),
            0);
  const Writes want = {{0x0D6, 3},    {0x0D7, 0},    {0x0CA, 0x22}, {0x016, 0x40}, {0x0CA, 0x26},
                       {0x1DB, 0x60}, {0x1DC, 0x40}, {0x1DD, 9},    {0x1DE, 0x40}, {0x1DF, 9},
                       {0x0D0, 0x56}, {0x0D1, 12},   {0x0D2, 20}};
  EXPECT_EQ(k.writes_since(), want);
  EXPECT_EQ(k.reads_of(0x016), 1);
}

// The ADC bytes from the chip's reads (the first worked set-up of the
// computation test): the converter reset pulse, then registers 0x200-0x227.
TEST(D2rfCal, AdcSetupWritesTheFortyRegisters) {
  D2rfCard k;
  tia_reads(k);
  k.set(0x1F8, 11);
  k.set(0x1F9, 0xFE); // bit 0 only counts
  int r = -9;
  ASSERT_EQ(k.session([&](module_obj* o) { r = adc_setup(o, 1.28e9, 640e6); }), 0);
  EXPECT_EQ(r, 0);
  const Writes w = k.writes_since();
  ASSERT_EQ(w.size(), 42u);
  EXPECT_EQ(w[0], (std::pair<uint32_t, uint8_t>{0x226, 0xFF}));
  EXPECT_EQ(w[1], (std::pair<uint32_t, uint8_t>{0x226, 0x00}));
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(w[i + 2].first, 0x200 + i);
  const std::pair<uint32_t, uint8_t> some[] = {{7, 124},   {8, 19},   {10, 97},  {13, 14},
                                               {24, 0x2E}, {25, 191}, {37, 0x2C}};
  for (const auto& [i, v] : some) EXPECT_EQ(k.reg(0x200 + i), v) << i;
  EXPECT_FALSE(k.said("ERROR")) << k.out;
}

// What the chip gives that cannot make the bytes (a zero filter divider, a
// zero TIA product) and an ADC clock below 500 Hz: a message, -1, none of
// the forty registers written (the reset pulse of 0x226 aside), nothing
// divided by zero.
TEST(D2rfCal, AdcSetupRefusesWhatCannotBeDivided) {
  struct Case {
    uint8_t tia3, divider;
    double clock;
    const char* why;
  } cases[] = {{1, 11, 499.0, "ADC clock"}, {1, 0, 640e6, "divider"}, {0, 11, 640e6, "TIA product"}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.why);
    D2rfCard k;
    tia_reads(k, t.tia3);
    k.set(0x1F8, t.divider);
    int r = 0;
    ASSERT_EQ(k.session([&](module_obj* o) { r = adc_setup(o, 1.28e9, t.clock); }), 0);
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(k.said("ERROR: ADC SETUP")) << k.out;
    EXPECT_TRUE(k.said(t.why)) << k.out;
    for (const auto& [reg, v] : k.writes_since()) EXPECT_EQ(reg, 0x226u) << std::hex << reg;
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(k.reg(0x200 + i), 0) << i;
  }
}

// The bring-up's DC calibrations in order: BB DC, its settings, RF DC, the
// 0x077 write. A BB DC calibration that never ends skips the RF DC one; an
// RF DC or RX quadrature calibration that never ends: its message, -1.
TEST(D2rfCal, DcAndReceiveQuadratureCalibrations) {
  D2rfCard k;
  int r = -9;
  ASSERT_EQ(k.session([&](module_obj* o) { r = d2rf_dc_cal(o); }), 0);
  EXPECT_EQ(r, 0);
  const Writes want = {{0x016, 0x01}, {0x185, 0x20}, {0x186, 0x32}, {0x187, 0x24},
                       {0x188, 0x05}, {0x016, 0x02}, {0x077, 0x00}};
  EXPECT_EQ(k.writes_since(), want);

  k.m->cal.endless = 0x01;
  ASSERT_EQ(k.session([&](module_obj* o) { r = d2rf_dc_cal(o); }), 0);
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(k.said("ERROR: BB DC CAL FAILED TO LOCK!!\n")) << k.out;
  EXPECT_EQ(k.writes_since(), (Writes{{0x016, 0x01}}));
  EXPECT_EQ(k.reads_of(0x016), 501);

  struct Case {
    uint32_t bit;
    int (*cal)(module_obj*);
    const char* message;
  } cases[] = {{0x02, &d2rf_rfdc_wait, "ERROR: RF VCO FAILED TO LOCK!!\n"},
               {0x20, &d2rf_rx_quad_cal, "ERROR: RX QUAD FAILED TO LOCK!!\n"}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.message);
    D2rfCard e;
    e.m->cal.endless = t.bit;
    ASSERT_EQ(e.session([&](module_obj* o) { r = t.cal(o); }), 0);
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(e.said(t.message)) << e.out;
    EXPECT_EQ(e.writes_since(), (Writes{{0x016, uint8_t(t.bit)}}));
    EXPECT_EQ(e.reads_of(0x016), 501);
    e.m->cal.endless = 0;
    ASSERT_EQ(e.session([&](module_obj* o) { r = t.cal(o); }), 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(e.reads_of(0x016), e.m->cal.polls + 1);
  }
}

// One transmit quadrature pass good at offset 17 only: the DC pass (from
// 15) takes three attempts and reports offset 17; the image pass (from 10)
// eight; a pass never good runs 45 rounds of its offsets with the DC
// threshold raised and retried, then reports.
TEST(D2rfCal, TransmitQuadraturePassByOffset) {
  D2rfCard k("VERBOSE=3");
  k.m->cal.good_offset = 17;
  ASSERT_EQ(k.session([](module_obj* o) { d2rf_tx_quad_cal2(o, 20, 0, 2400.0); }), 0);
  EXPECT_EQ(k.m->cal.quad_offsets, (std::vector<int>{15, 16, 17}));
  EXPECT_EQ(k.writes_of(0x0AA), Values{37}); // band 1
  EXPECT_EQ(k.writes_of(0x0AC), (Values{20, 20, 20}));
  EXPECT_EQ(k.writes_of(0x0AD).size(), 3u);
  EXPECT_EQ(k.writes_of(0x0A1), (Values{0x64, 0x60, 0x64, 0x60, 0x64, 0x60}));
  EXPECT_EQ(k.writes_of(0x0A0), (Values{0x2F, 0x30, 0x31}));
  EXPECT_TRUE(k.said("TX Quad Cal Lock: status = 0x3, thresh1 = 1, thresh2 = 1, phase offset = 17, tx atten = 20\n"))
      << k.out;
  EXPECT_FALSE(k.said("ERROR")) << k.out;

  k.m->cal.quad_offsets.clear();
  ASSERT_EQ(k.session([](module_obj* o) { d2rf_tx_quad_cal2(o, 0, 1, 1000.0); }), 0);
  EXPECT_EQ(k.m->cal.quad_offsets.size(), 8u);
  EXPECT_EQ(k.writes_of(0x0AA), Values{34});    // band 0
  EXPECT_EQ(k.writes_of(0x0A1).front(), 0x5Fu); // the image pass: 0x1B

  k.m->cal.quad_offsets.clear();
  k.m->cal.good_offset = 30;
  ASSERT_EQ(k.session([](module_obj* o) { d2rf_tx_quad_cal2(o, 20, 0, 5000.0); }), 0);
  EXPECT_EQ(k.m->cal.quad_offsets.size(), 450u); // 45 x offsets 15-24
  EXPECT_TRUE(k.said("ERROR: TX Failed to Properly Calibrate!! : 0x2, 0x0\n")) << k.out;
  EXPECT_TRUE(k.said("Failed TX Quad Cal - Retrying: 1\n")) << k.out;
  const Values t1 = k.writes_of(0x0A5);
  ASSERT_EQ(t1.size(), 450u);
  EXPECT_EQ(t1[9], 1u);
  EXPECT_EQ(t1[10], 2u);
  EXPECT_EQ(t1[149], 15u);
  EXPECT_EQ(t1[150], 1u); // the first retry
  for (uint32_t t2 : k.writes_of(0x0A6)) EXPECT_EQ(t2, 1u);
  EXPECT_EQ(k.writes_of(0x0AA), Values{37}); // band 2
}

// At the current transmit LO (2400 MHz: divider code 1, integer 240): the
// image pass at attenuation 0, the DC pass at twice the attenuation, then
// the words read after each pass forced back.
TEST(D2rfCal, TransmitQuadratureAtTheLo) {
  D2rfCard k;
  const std::pair<uint32_t, uint8_t> regs[] = {{0x005, 0x1F}, {0x272, 0},    {0x271, 240}, {0x08E, 0x12},
                                               {0x08F, 0x34}, {0x092, 0x56}, {0x093, 0x78}};
  for (const auto& [r, v] : regs) k.set(r, v);
  ASSERT_EQ(k.session([](module_obj* o) { d2rf_tx_quad_calib(o, 10, -1); }), 0);
  EXPECT_EQ(k.writes_of(0x0AA), (Values{37, 37}));
  EXPECT_EQ(k.writes_of(0x0AC), (Values{0, 20}));
  const Writes w = k.writes_since();
  ASSERT_GE(w.size(), 5u);
  EXPECT_EQ(Writes(w.end() - 5, w.end()),
            (Writes{{0x09F, 5}, {0x08E, 0x12}, {0x08F, 0x34}, {0x092, 0x56}, {0x093, 0x78}}));
  // A quadrature attenuation given replaces twice the attenuation.
  ASSERT_EQ(k.session([](module_obj* o) { d2rf_tx_quad_calib(o, 10, 7); }), 0);
  EXPECT_EQ(k.writes_of(0x0AC), (Values{0, 7}));
}

// The bandwidth change's transmit quadrature: offsets 20-25 per threshold,
// the second threshold raised; good at offset 23 in the second round. Never
// good: thresholds 1 to 30, the last round to offset 26.
TEST(D2rfCal, BandwidthQuadratureRaisesTheSecondThreshold) {
  D2rfCard k;
  k.m->cal.quad_status = [](int attempt, int offset) -> uint32_t { return attempt > 6 && offset == 23 ? 3 : 1; };
  ASSERT_EQ(k.session([](module_obj* o) { d2rf_tx_quad_cal(o, 0, 1, 1, 1, 0, 2400.0); }), 0);
  EXPECT_EQ(k.m->cal.quad_offsets, (std::vector<int>{20, 21, 22, 23, 24, 25, 20, 21, 22, 23}));
  EXPECT_EQ(k.writes_of(0x0A6), (Values{1, 1, 1, 1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(k.writes_of(0x0A0).back(), 0x20u | 23);
  EXPECT_TRUE(k.writes_of(0x0AD).empty());
  EXPECT_EQ(k.writes_of(0x0A1).size(), 20u);
  EXPECT_EQ(k.writes_of(0x0A1)[0], 0x7Fu);
  EXPECT_EQ(k.writes_of(0x0A1)[1], 0x7Bu);
  EXPECT_EQ(k.writes_of(0x0A3)[0], 0x4Fu); // NCO code 1
  EXPECT_EQ(k.m->taken(D2rf::kTone, 0, 2, 0), Values{0});
  EXPECT_EQ(k.m->taken(D2rf::kTone, 0, 2, 1), Values{0});
  EXPECT_FALSE(k.said("ERROR")) << k.out;

  k.m->cal.quad_offsets.clear();
  k.m->cal.quad_status = [](int, int) -> uint32_t { return 1; };
  ASSERT_EQ(k.session([](module_obj* o) { d2rf_tx_quad_cal(o, 0, 1, 1, 1, 0, 2400.0); }), 0);
  EXPECT_EQ(k.m->cal.quad_offsets.size(), 29u * 6 + 7);
  EXPECT_TRUE(k.said("ERROR: TX Failed to Properly Calibrate!! : 0x1\n")) << k.out;
}

// The bandwidth change in its order: the transmit bandwidth kept in state
// register 1, tracking off and the state parked, the four tunes from the
// baseband PLL read back (1.28 GHz), the ADC from its clock (divider
// exponent 1: 640 MHz), the quadrature calibrations, tracking on and the
// state restored.
TEST(D2rfCal, BandwidthChangeInOrder) {
  D2rfCard k;
  k.set(0x044, 32);
  k.set(0x00A, 0x09); // bits 0-2: 1
  tia_reads(k);
  k.set(0x005, 0x10);
  k.set(0x271, 240);
  int r = -9;
  ASSERT_EQ(k.session([&](module_obj* o) { r = d2rf_set_bandwidth(o, 18000000, 20000000, 1, 1); }), 0);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(k.m->reg(D2rf::kState, 0, 1), 18000000u);
  EXPECT_EQ(k.reg(0x1F8), 11);
  EXPECT_EQ(k.reg(0x1FB), 10);
  EXPECT_EQ(k.reg(0x0D2), 23); // half of 18 MHz: e = 14,137,200: 35 - 12
  // The ADC bytes of the first worked set-up (divider 11, clock 640 MHz).
  EXPECT_EQ(k.reg(0x207), 124);
  EXPECT_EQ(k.reg(0x208), 19);
  EXPECT_EQ(k.reg(0x219), 191);
  std::vector<uint32_t> order;
  const uint32_t marks[] = {0x16A, 0x014, 0x1F8, 0x0D6, 0x1DB, 0x0D0, 0x226, 0x200, 0x057, 0x09F};
  for (const auto& [reg, v] : k.writes_since())
    for (uint32_t m : marks)
      if (reg == m && (order.empty() || order.back() != m)) order.push_back(m);
  // 0x226 again as the 39th ADC byte.
  EXPECT_EQ(order, (Values{0x16A, 0x014, 0x1F8, 0x0D6, 0x1DB, 0x0D0, 0x226, 0x200, 0x226, 0x057, 0x09F, 0x16A, 0x014}));
  EXPECT_EQ(k.writes_of(0x057), (Values{0x3F, 0x3E}));
  EXPECT_EQ(k.writes_of(0x014).back(), 0x28u);
  EXPECT_EQ(k.writes_of(0x169), (Values{0xC0, 0xC3}));
  EXPECT_EQ(k.m->cal.started, (Values{0x80, 0x40, 0x20, 0x10}));
  EXPECT_FALSE(k.said("ERROR")) << k.out;
}

// The bring-up through the port runs the real calibrations: RFBW 20 MHz (Hz)
// (half 10 MHz) from the 1.28 GHz baseband PLL of 10 MHz: RX divider 11,
// 10 MHz; TX secondary filter 0x56, 12, 20; TIA k1 0x40, k2 9; the ADC from
// 1.28 GHz / 2^5 = 40 MHz (m 62500, sm 250, inv_clk 16000: d14 21, d25 131,
// d26 6, d27 8, d33 15, d34 16); BB DC then RF DC; the TX LO's RF DC and
// quadrature passes, and those of the attenuation (row 2400: 10 dB, the DC
// pass at 15, then at 2 x 10), each forced back.
TEST(D2rfCal, TransmitterBringUpRunsTheCalibrations) {
  D2rfCard k("HBINT=0,RFFREQ=2400,RFATTN=10,RFBW=20000000");
  tia_reads(k);
  EXPECT_GE(k.port(1, 10000000), 0) << k.out;
  EXPECT_EQ(k.reg(0x1F8), 11);
  EXPECT_EQ(k.reg(0x1FB), 10);
  EXPECT_EQ(k.reg(0x1FC), 0);
  EXPECT_EQ(k.reg(0x0D0), 0x56);
  EXPECT_EQ(k.reg(0x0D1), 12);
  EXPECT_EQ(k.reg(0x0D2), 20);
  EXPECT_EQ(k.reg(0x1DC), 0x40);
  EXPECT_EQ(k.reg(0x1DD), 9);
  const std::pair<uint32_t, uint8_t> adc[] = {{3, 0x24}, {14, 21}, {24, 0x2E}, {25, 131}, {26, 6},  {27, 8},
                                              {28, 131}, {29, 6},  {30, 8},    {33, 15},  {34, 16}, {37, 0x2C}};
  for (const auto& [i, v] : adc) EXPECT_EQ(k.reg(0x200 + i), v) << i;
  EXPECT_EQ(k.m->cal.started, (Values{0x80, 0x40, 0x01, 0x02, 0x02, 0x10, 0x10, 0x10, 0x10}));
  EXPECT_EQ(k.writes_of(0x0AC), (Values{0, 15, 0, 20}));
  EXPECT_EQ(k.writes_of(0x09F), (Values{0, 0, 5, 0, 0, 5}));
  EXPECT_EQ(k.writes_of(0x077), Values{0});
  EXPECT_FALSE(k.said("ERROR")) << k.out;
  EXPECT_EQ(k.m->mod->lock_key(), 0u);
}

// A receiver: its RX LO's RF DC calibration last, no quadrature pass.
TEST(D2rfCal, ReceiverBringUpRunsTheCalibrations) {
  D2rfCard k("HBINT=0,RFFREQ=2400", true);
  tia_reads(k);
  EXPECT_GE(k.port(-1, 10000000), 0) << k.out;
  EXPECT_EQ(k.m->cal.started, (Values{0x80, 0x40, 0x01, 0x02, 0x02}));
  EXPECT_TRUE(k.writes_of(0x0AC).empty());
  EXPECT_FALSE(k.said("ERROR")) << k.out;
}

// Calibrations that never end in the bring-up: the RX filter's and the BB
// DC's messages, the RF DC calibration after it skipped, and the bring-up
// still completes (the state on at the end); a chip whose TIA readouts are
// zero: the ADC refused with its message, none of its registers written.
TEST(D2rfCal, BringUpGoesOnAfterFailedCalibrations) {
  D2rfCard k("HBINT=0,RFFREQ=2400");
  k.m->cal.endless = 0x81;
  EXPECT_GE(k.port(1, 10000000), 0) << k.out;
  EXPECT_TRUE(k.said("ERROR: RX BB FILTER CAL FAILED TO COMPLETE!!\n")) << k.out;
  EXPECT_TRUE(k.said("ERROR: BB DC CAL FAILED TO LOCK!!\n")) << k.out;
  EXPECT_TRUE(k.said("ERROR: ADC SETUP: TIA product is 0")) << k.out;
  EXPECT_TRUE(k.writes_of(0x185).empty());
  EXPECT_TRUE(k.writes_of(0x200).empty());
  EXPECT_EQ(k.m->cal.started, (Values{0x80, 0x40, 0x01, 0x02, 0x10, 0x10}));
  EXPECT_EQ(k.m->ad9361.writes.back(), (std::pair<uint32_t, uint8_t>{0x014, 0x28}));
  EXPECT_EQ(k.m->mod->lock_key(), 0u);
}

} // namespace
