// The MxFE module's configuration solver: the receive path's DDCs and JTX
// links, dual links (on test rows), the transmit path's interpolation,
// crossbar, gains and JRX link, NCO test and loopback, and the record's
// printed form and signature.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "part/mxfe_cases.h"
#include "part/mxfe_cfg.h"
#include "part/mxfe_clock.h"
#include "part/mxfe_solve.h"
#include "support/capture.h"
#include "support/messages.h"

namespace {

using namespace qor::part;
using qor::test::captured;

// Exercises the configuration solver by editing a default record, solving it and comparing the
// outcome with numbers worked out by hand. Inputs sit in cfg.conf and results in cfg.plan, but the
// solver also writes its own choices back into conf, such as a raised DAC clock or the mirrored
// transmit settings of a loopback. A result of 0 comes with a plan and perhaps warnings in text;
// -1 comes with an error there. Messages are compared word for word, so rewording one in the
// solver breaks tests here. Frequencies are whole Hz, and several cases exist because a rate does
// not fit that.
constexpr uint64_t kMHz = 1000000;

using mxfetest::Rejection;
using mxfetest::solve;
using mxfetest::Solved;

// Widens a plan's byte array to ints, so one comparison covers the whole array and a failure shows
// all its values. The caller must keep n within the array, as nothing here checks it.
std::vector<int> bytes(const uint8_t* b, size_t n) { return std::vector<int>(b, b + n); }

// The expected values hang together: 6 GHz / 3 = 2 GSPS per converter, and the lane carries 2 GSPS
// * M 4 * 16 bits * 66/64 / L 8 = 16.5 Gbps. The extra 66/64 is the 204C line coding.
TEST(MxfeSolve, DefaultsReceiveOnMode1800) {
  const Solved s = solve();
  ASSERT_EQ(s.result, 0) << s.text;
  EXPECT_EQ(s.text, "") << "the buffer is emptied first";
  const elvon_plan& p = s.cfg.plan;
  EXPECT_EQ(p.rx_cddc_select, 0x03);
  EXPECT_EQ(p.rx_fddc_select, 0x03);
  // Unused decimators must read 0, not a leftover code, so the entries past the two selected ones
  // are checked too.
  EXPECT_EQ(bytes(p.rx_cddc_dcm, 4), (std::vector<int>{8, 8, 0, 0}));
  EXPECT_EQ(bytes(p.rx_fddc_dcm, 8), (std::vector<int>{8, 8, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(p.rx_cddc_shift[0], 1715 * int64_t(kMHz));
  EXPECT_EQ(p.rx_cddc_shift[1], 1715 * int64_t(kMHz));
  EXPECT_EQ(p.rx_cddc_shift[2], 0);
  EXPECT_EQ(p.jtx_ug_mode, 1800);
  EXPECT_EQ(p.jtx[0].mode_id, 18);
  EXPECT_EQ(p.jtx[0].M, 4);
  EXPECT_EQ(p.jtx[0].K, 256);
  EXPECT_EQ(p.jtx[1].L, 0) << "one link";
  EXPECT_EQ(bytes(p.conv_sel[0], 6), (std::vector<int>{1, 0, 3, 2, 0, 0}));
  EXPECT_EQ(p.rx_dec[0], 3);
  EXPECT_EQ(p.rx_rate, 2000 * kMHz);
  EXPECT_EQ(p.jtx_lane, 16500000000u);
  // Counted in ADC clocks, not in samples: 6 GHz / 768 = 7.8125 MHz, the same LEMC as 2 GSPS /
  // 256.
  EXPECT_EQ(p.rx_lemc_div, 768u); // S 1 * K 256 * decimation 3
  EXPECT_EQ(p.rx_lemc, 7812500u);
  EXPECT_EQ(p.jrx.L, 0) << "transmit off";
}

// Pins the whole printout, spacing included. Its clock figures can be checked by hand: 250 MHz * 3
// * 8 = 6000 MHz for the converter PLL, and the 3000 MHz VCO gives 3000 / 12 = 250 MHz and 3000 /
// 384 = 7.8125 MHz.
TEST(MxfeSolve, PrintedDefaultPlan) {
  const Solved s = solve();
  ASSERT_EQ(s.result, 0) << s.text;
  EXPECT_EQ(qor::test::planner_messages([&](char* m, size_t n) { elvon_cfg_print(&s.cfg, m, n); }),
            "ELVON configuration\n"
            "  clocks : DAC 6000.000 MHz  ADC 6000.000 MHz  AD9082 ref 250.000 MHz (PLL R=1 M=3 N=8 D=1)\n"
            "  HMC7044: VCO 3000.000 MHz  ref/12  FPGA0 250.000 MHz /12  FPGA1 250.000 MHz /12  SYSREF 7.812500 MHz "
            "/384 (LEMC 7.812500)\n"
            "  RX     : CDDC sel 0x3 /3  FDDC sel 0x3 /1  -> 2000.000000 MSPS complex x 2 ch  (IQ swapped)\n"
            "           CDDC0 NCO 1715.000000 MHz\n"
            "           CDDC1 NCO 1715.000000 MHz\n"
            "  JTX0    204C L=8 M=4 F=1 S=1 K=256 N=16 Np=16 HD=1 SC=1 SCR=1 dual=0 mode=18  lane=16.5000 Gbps  "
            "LEMC=7.812500 MHz\n"
            "           UG-1578 JTX mode 18.00\n"
            "  TX     : disabled\n");
}

TEST(MxfeSolve, SignatureOfTheDefaultPlan) {
  // FNV-1a of the listed fields of the solved default record, folded (worked
  // out apart from this code): 0x6BA04D88 -> 0x6B^0xA0^0x4D^0x88 = 0x0E.
  const Solved s = solve();
  ASSERT_EQ(s.result, 0) << s.text;
  // Folding XORs the four bytes of the hash into one: 0x6B ^ 0xA0 = 0xCB, ^ 0x4D = 0x86, ^ 0x88 =
  // 0x0E. Adding a field to the hash, or changing the order of the fields, changes this value.
  EXPECT_EQ(elvon_cfg_signature(&s.cfg), 0x0E);
}

// A fold of 0 is replaced by 0x5A, so a caller never gets 0 as a signature. The input was picked
// to reach that branch: 0xDE ^ 0xF8 = 0x26, ^ 0x4F = 0x69, ^ 0x69 = 0.
TEST(MxfeSolve, SignatureNeverZero) {
  // Receive and transmit off, DAC clock 443 Hz, all else 0: the hash
  // 0xDEF84F69 folds to 0.
  elvon_cfg cfg;
  // The record is zeroed rather than filled with defaults and is not solved, so the hash depends
  // on the clock alone.
  std::memset(&cfg, 0, sizeof cfg);
  cfg.conf.dac_clk = 443;
  EXPECT_EQ(elvon_cfg_signature(&cfg), 0x5A);
  // Hashing no bytes must return the start value unchanged. The two checks after it are standard
  // 32-bit FNV-1a results, which catch a wrong prime or a swapped XOR and multiply.
  EXPECT_EQ(fnv(kFnvStart, "", 0), 0x811C9DC5u);
  EXPECT_EQ(fnv(kFnvStart, "a", 1), 0xE40C292Cu);
  EXPECT_EQ(fnv(kFnvStart, "foobar", 6), 0xBF9CF968u);
}

// Transmit is off in both records, so its link, gain, NCO and channel count cannot affect the plan
// and must not affect the signature. Otherwise two records that set the hardware up alike would
// look different.
TEST(MxfeSolve, SignatureIgnoresSettingsThePlanDoesNotUse) {
  const Solved base = solve();
  const Solved other = solve([](elvon_cfg& c) {
    c.conf.tx.link.L = 4;
    c.conf.tx.gain[0] = -6;
    c.conf.tx.dac_nco[1] = 100 * int64_t(kMHz);
    c.conf.tx.nchan = 3;
    c.conf.clkin_ref = 20 * kMHz;
  });
  ASSERT_EQ(other.result, 0) << other.text;
  EXPECT_EQ(elvon_cfg_signature(&other.cfg), elvon_cfg_signature(&base.cfg));
  // A setting it does use: the receive coarse decimation codes change.
  elvon_cfg changed = base.cfg;
  // The plan is edited in place and not solved again: the signature reads the record as it stands,
  // and a new solve would overwrite the edit.
  changed.plan.rx_cddc_dcm[0] = 1;
  EXPECT_NE(elvon_cfg_signature(&changed), elvon_cfg_signature(&base.cfg));
}

// With the swap off the same two pairs come out in natural order, 0,1 and 2,3. Only the order
// inside a pair depends on the setting; the order of the pairs does not.
TEST(MxfeSolve, IqSwapOrdersEachConverterPair) {
  const Solved s = solve([](elvon_cfg& c) { c.conf.rx.iqswap = 0; });
  ASSERT_EQ(s.result, 0) << s.text;
  EXPECT_EQ(bytes(s.cfg.plan.conv_sel[0], 5), (std::vector<int>{0, 1, 2, 3, 0}));
}

// Test data, not the converter's table: the rows the dual-link cases need.
const char* kDualRows =
    "# test data\n"
    "11.00 4 4 2 1 128 1 16 16 0 11 0 6 6x1 2900 6000 - - - -\n"
    "18.00 8 4 1 1 256 1 16 16 1 18 0 3 3x1 2909 6000 - - - -\n";

// Covers what a second link adds: its own converter list, the union of both DDC selections, and
// the limit on the lanes the two links share.
TEST(MxfeSolve, DualLinkOnTestRows) {
  std::vector<elvon_jtx_row> rows;
  std::string error;
  ASSERT_TRUE(parse_jtx_rows(kDualRows, rows, error)) << error;
  // Has to stay in scope for the solves below, which look up rows of this small table. The rows
  // vector is declared before it and so is destroyed after it.
  JtxTableOverride use(rows);
  const auto dual = [](int sel1) {
    // sel1 is captured by value because the returned lambda outlives the call that made it; a
    // reference would dangle.
    return [sel1](elvon_cfg& c) {
      c.conf.rx.dual = 1;
      c.conf.rx.link.L = 4;
      c.conf.rx.cdec = 6;
      c.conf.rx.fddc_sel0 = 0x03;
      c.conf.rx.fddc_sel1 = uint8_t(sel1);
    };
  };
  const Solved a = solve(dual(48)); // FDDCs 4 and 5 on link 1
  ASSERT_EQ(a.result, 0) << a.text;
  const elvon_plan& p = a.cfg.plan;
  EXPECT_EQ(p.jtx_ug_mode, 1100);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(p.jtx[k].M, 4) << k;
    EXPECT_EQ(p.jtx[k].L, 4) << k;
    EXPECT_EQ(p.jtx[k].mode_id, 11) << k;
    EXPECT_EQ(p.jtx[k].dual, 1) << k;
    EXPECT_EQ(p.rx_dec[k], 6) << k;
  }
  // Union of both links: 0x03 for fine DDCs 0 and 1, plus 0x30 for 4 and 5.
  EXPECT_EQ(p.rx_fddc_select, 0x33);
  // Fine DDCs 4 and 5 are fed by coarse DDCs 2 and 3, so all four coarse ones are needed, while
  // the selection of 2 and 3 further down reuses coarse 0 and 1 and needs only 0x03.
  EXPECT_EQ(p.rx_cddc_select, 0x0F);
  // Fine DDC n owns converters 2n and 2n+1, so 4 and 5 give 8 to 11, swapped within each pair. The
  // numbering runs over the whole chip and does not restart at link 1.
  EXPECT_EQ(bytes(p.conv_sel[1], 5), (std::vector<int>{9, 8, 11, 10, 0}));
  const Solved b = solve(dual(12)); // FDDCs 2 and 3 hang on coarse DDCs 0 and 1
  ASSERT_EQ(b.result, 0) << b.text;
  EXPECT_EQ(b.cfg.plan.rx_cddc_select, 0x03);
  EXPECT_EQ(bytes(b.cfg.plan.conv_sel[1], 5), (std::vector<int>{5, 4, 7, 6, 0}));
  const Solved c = solve([&](elvon_cfg& cfg) {
    dual(48)(cfg);
    // L counts the lanes of one link, so 8 here asks for 16 of the 8 lanes.
    cfg.conf.rx.link.L = 8;
  });
  EXPECT_EQ(c.result, -1);
  EXPECT_EQ(c.text, "ERROR: RX: dual link needs 2*L <= 8 lanes\n");
}

TEST(MxfeSolve, ReceiveDecimationOfAJtxRow) {
  // 4x2 at 6 GHz: 750 MSPS, a row of 18.00.
  const Solved ok = solve([](elvon_cfg& c) { c.conf.rx.cdec = 4, c.conf.rx.fdec = 2; });
  EXPECT_EQ(ok.result, 0) << ok.text;
}

// With no interpolation given, the solver looks for a DAC clock, a multiple of the ADC clock, and
// an interpolation that give the receive rate exactly. At 6 GHz that takes a total of 3, which the
// mode does not offer; at 12 GHz it takes 6, and 6x1 is chosen although 2x3 gives the same total.
TEST(MxfeSolve, AutomaticInterpolationMatchesTheReceiveRate) {
  const Solved s = solve([](elvon_cfg& c) { c.conf.tx.en = 1; });
  ASSERT_EQ(s.result, 0) << s.text;
  // JRX mode 17 (L 8, M 4, F 1) at 6 GHz gives no 2 GSPS; 12 GHz with 6x1 does.
  EXPECT_EQ(s.text,
            "WARNING: TX: DAC clock 6000.000 -> 12000.000 MHz so the TX input rate equals the RX rate (2000.000000 "
            "MSPS)\n");
  const elvon_plan& p = s.cfg.plan;
  // The change is written back to conf, so the record no longer holds the DAC clock the caller
  // asked for. The warning is what tells the user.
  EXPECT_EQ(s.cfg.conf.dac_clk, 12000 * kMHz);
  EXPECT_EQ(s.cfg.conf.tx.main_interp, 6);
  EXPECT_EQ(s.cfg.conf.tx.chan_interp, 1);
  EXPECT_EQ(p.tx_interp[0], 6);
  EXPECT_EQ(p.tx_interp[1], 1);
  EXPECT_EQ(p.jrx_mode, 17);
  EXPECT_EQ(p.jrx.mode_id, 17);
  EXPECT_EQ(p.tx_rate, 2000 * kMHz);
  EXPECT_EQ(p.jrx_lane, 16500000000u);
  EXPECT_EQ(p.jrx_cal, 1);
  // DAC clocks per LEMC: 12 GHz / 1536 = 7.8125 MHz, equal to the receive side, so one SYSREF can
  // serve both.
  EXPECT_EQ(p.tx_lemc_div, 1536u);
  EXPECT_EQ(p.tx_lemc, 7812500u);
  // One bit mask of channels per DAC: channel 0 goes to DAC 0 and channel 1 to DAC 1. With two
  // channels the other DACs get none.
  EXPECT_EQ(bytes(p.tx_dac_chan, 4), (std::vector<int>{1, 2, 0, 0}));
  // 2048 is unity gain, 0 dB.
  EXPECT_EQ(p.tx_chan_gain[0], 2048);
  EXPECT_EQ(p.pll_m, 6); // 12 GHz from 250 MHz: N 8, M 6
  EXPECT_EQ(p.pll_n, 8);
}

TEST(MxfeSolve, CrossbarByChannelCount) {
  // 8 channels (M 16, JRX mode 16) and 3 channels on 3 lanes (M 6, JRX
  // mode 8), both at 4x2: lane rate 24.75 Gbps exactly.
  const Solved eight = solve([](elvon_cfg& c) {
    // 6 GHz / 8 = 750 MSPS, and 750 MSPS * M 16 * 16 bits * 66/64 / 8 lanes = 24.75 Gbps. The
    // three-channel link gets the same rate from M 6 on 3 lanes.
    c.conf.tx.en = 1, c.conf.tx.nchan = 8, c.conf.tx.main_interp = 4, c.conf.tx.chan_interp = 2;
  });
  ASSERT_EQ(eight.result, 0) << eight.text;
  // Eight channels on four DACs are shared out two by two: channels 0 and 1 are mask 0x03, 2 and 3
  // are 0x0C, and so on.
  EXPECT_EQ(bytes(eight.cfg.plan.tx_dac_chan, 4), (std::vector<int>{0x03, 0x0C, 0x30, 0xC0}));
  EXPECT_EQ(eight.cfg.plan.jrx_lane, 24750000000u);
  EXPECT_EQ(eight.text,
            "WARNING: RX and TX lane rates differ: FPGA_REF0=250.000 MHz (RX), FPGA_REF1=375.000 MHz (TX)\n");
  const Solved three = solve([](elvon_cfg& c) {
    c.conf.tx.en = 1, c.conf.tx.nchan = 3, c.conf.tx.link.L = 3, c.conf.tx.main_interp = 4, c.conf.tx.chan_interp = 2;
  });
  ASSERT_EQ(three.result, 0) << three.text;
  // Up to one channel per DAC the mapping is one to one, and the DAC left over stays at 0.
  EXPECT_EQ(bytes(three.cfg.plan.tx_dac_chan, 4), (std::vector<int>{0x01, 0x02, 0x04, 0x00}));
  EXPECT_EQ(three.cfg.plan.jrx_mode, 8);
  const Solved given = solve([](elvon_cfg& c) {
    c.conf.tx.en = 1, c.conf.tx.nchan = 8, c.conf.tx.main_interp = 4, c.conf.tx.chan_interp = 2;
    // One nonzero entry turns off the automatic mapping for all DACs: the three entries left at 0
    // stay 0 instead of being filled in. Mask 0x81 routes channels 0 and 7 to DAC 2.
    c.conf.tx.xbar[2] = 0x81;
  });
  ASSERT_EQ(given.result, 0) << given.text;
  EXPECT_EQ(bytes(given.cfg.plan.tx_dac_chan, 4), (std::vector<int>{0, 0, 0x81, 0}));
}

TEST(MxfeSolve, ChannelGainWords) {
  struct Case {
    int db;
    int word; // -1: refused
  };
  // 10^(dB/20) * 2048, truncated.
  const Case cases[] = {{-6, 1026}, {0, 2048}, {6, 4086}, {30, 64763}, {-128, 0}, {31, -1}, {127, -1}};
  for (const Case& c : cases) {
    const Solved s = solve([&](elvon_cfg& cfg) {
      cfg.conf.tx.en = 1;
      cfg.conf.tx.gain[1] = int8_t(c.db);
    });
    if (c.word < 0) {
      EXPECT_EQ(s.result, -1) << c.db;
      // Interpolation is left automatic here, so the warning about the DAC clock can stand before
      // the error; the comparison starts at the error.
      EXPECT_EQ(s.text.substr(s.text.find("ERROR")), "ERROR: TX: CH1 gain " + std::to_string(c.db) +
                                                         " dB too high (gain word above 16 bits; at most +30 dB)\n");
    } else {
      ASSERT_EQ(s.result, 0) << c.db << s.text;
      EXPECT_EQ(s.cfg.plan.tx_chan_gain[1], c.word) << c.db;
      EXPECT_EQ(s.cfg.plan.tx_chan_gain[0], 2048);
    }
  }
}

// Every rejection with its one text: the clock plan's, the receive path's,
// the transmit path's and the NCO test's (after a loopback set up and
// warned about, hence compared from the error on).
TEST(MxfeSolve, RejectionsNameTheirCause) {
  // The order of the solver's checks matters, because the first failure is the one reported. The
  // dual cases without link 1, or with a shared FDDC, keep L at 8, yet must name the FDDC fault
  // and not the lane count. The NCO cases sit 1 Hz past their limit, so they print as a round
  // -3000.000 or 1000.000 MHz. INT64_MIN has no positive counterpart in int64_t, so a range check
  // that negates the value would overflow.
  const Rejection cases[] = {
      {"fixed reference the PLL cannot use", [](elvon_cfg& c) { c.conf.dev_ref = 20 * kMHz; },
       "ERROR: AD9082 PLL cannot make DAC 6000.000 MHz from ref 20.000 MHz (VCO 5.8-12 GHz, PFD 25-750 MHz, N*M)\n"},
      {"fixed SYSREF not dividing the LEMC", [](elvon_cfg& c) { c.conf.sysref = 3 * kMHz; },
       "ERROR: SYSREF 3.000000 MHz is not an integer sub-multiple of every link's LEMC\n"},
      {"FPGA reference divisor", [](elvon_cfg& c) { c.conf.fpga_ref_div = 7; },
       "ERROR: FPGA ref: RX lane rate / 7 is not an integer\n"},
      {"no common VCO", [](elvon_cfg& c) { c.conf.fpga_ref = 123456789; },
       "ERROR: HMC7044 cannot generate {ref 250.000, FPGA 123.457/123.457, SYSREF<=7.812500} MHz from one VCO "
       "(2.65-3.55 GHz,\n       dividers 1,3,5 or even <= 4094). Try another dev_ref/fpga_ref/sysref.\n"},
      {"no common VCO, reference chosen",
       [](elvon_cfg& c) {
         // With 0 the solver picks the converter reference itself. The expected text shows it took
         // the FPGA reference, 123.457 MHz, where the case above it has the fixed 250.000.
         c.conf.dev_ref = 0;
         c.conf.fpga_ref = 123456789;
       },
       "ERROR: HMC7044 cannot generate {ref 123.457, FPGA 123.457/123.457, SYSREF<=7.812500} MHz from one VCO "
       "(2.65-3.55 GHz,\n       dividers 1,3,5 or even <= 4094). Try another dev_ref/fpga_ref/sysref.\n"},
      {"both off", [](elvon_cfg& c) { c.conf.rx.en = 0; }, "ERROR: neither RX nor TX enabled\n"},
      {"DAC low", [](elvon_cfg& c) { c.conf.dac_clk = 2800000000u; },
       "ERROR: DAC clock 2800.000 MHz outside 2900..12000 MHz\n"},
      {"ADC high", [](elvon_cfg& c) { c.conf.adc_clk = 6001000000u; },
       "ERROR: ADC clock 6001.000 MHz outside 1450..6000 MHz\n"},
      {"ratio", [](elvon_cfg& c) { c.conf.adc_clk = 4000 * kMHz; },
       "ERROR: ADC clock must be DAC clock / 1, 2, 3 or 4 (DAC 6000.000, ADC 4000.000 MHz)\n"},
      {"loopback 3", [](elvon_cfg& c) { c.conf.loopback = 3; },
       "ERROR: loopback must be 0 (off), 1 (FPGA) or 2 (AD9082 internal)\n"},
      {"coarse 5", [](elvon_cfg& c) { c.conf.rx.cdec = 5; },
       "ERROR: RX: coarse decimation 5 not supported (1,2,3,4,6,8,9,12,16,18,24,36)\n"},
      {"fine 9", [](elvon_cfg& c) { c.conf.rx.fdec = 9; },
       "ERROR: RX: fine decimation 9 not supported (1,2,3,4,6,8,12,16,24)\n"},
      {"bypass", [](elvon_cfg& c) { c.conf.rx.cdec = 1; },
       "ERROR: RX: total decimation 1 = full-bandwidth bypass; not handled by this helper\n"},
      {"total 864", [](elvon_cfg& c) { c.conf.rx.cdec = 36, c.conf.rx.fdec = 24; },
       "ERROR: RX: total decimation 864 exceeds API limit (uint8)\n"},
      {"no FDDC", [](elvon_cfg& c) { c.conf.rx.fddc_sel0 = 0; }, "ERROR: RX: no FDDCs selected for link0\n"},
      {"dual without link 1", [](elvon_cfg& c) { c.conf.rx.dual = 1; },
       "ERROR: RX: dual link but no FDDCs for link1\n"},
      {"FDDC on both links", [](elvon_cfg& c) { c.conf.rx.dual = 1, c.conf.rx.fddc_sel1 = 0x06; },
       "ERROR: RX: an FDDC is assigned to both links\n"},
      {"dual M differs", [](elvon_cfg& c) { c.conf.rx.dual = 1, c.conf.rx.link.L = 4, c.conf.rx.fddc_sel1 = 0x1C; },
       "ERROR: RX: dual link with different M per link (4/6) not supported here\n"},
      {"FDDC NCO", [](elvon_cfg& c) { c.conf.rx.fddc_nco[1] = 1000000001; },
       "ERROR: RX: FDDC1 NCO 1000.000 MHz outside +/- Fs/2 of the CDDC output\n"},
      {"CDDC NCO", [](elvon_cfg& c) { c.conf.rx.cddc_nco[1] = -3000000001; },
       "ERROR: RX: CDDC1 NCO -3000.000 MHz outside +/- Fadc/2\n"},
      {"most negative NCO", [](elvon_cfg& c) { c.conf.rx.cddc_nco[0] = INT64_MIN; },
       "ERROR: RX: CDDC0 NCO -9223372036854.775 MHz outside +/- Fadc/2\n"},
      {"lane rate too high", [](elvon_cfg& c) { c.conf.rx.cdec = 2; },
       "ERROR: RX: JTX mode 18.00 does not support 2x1 decimation at FADC 6000.000 MHz.\n"
       "       UG-1578 allows (coarse x fine @ FADC MHz): 1x1@1450-3000 3x1@2909-6000 2x4@5818-6000 4x2@5818-6000\n"},
      {"fixed lane differs", [](elvon_cfg& c) { c.conf.fix_lane = 16 * kMHz * 1000; },
       "ERROR: RX: JTX lane rate 16.5000 Gbps != fixed FPGA lane rate 16.0000 Gbps\n"},
      {"no receive rate to match", [](elvon_cfg& c) { c.conf.rx.en = 0, c.conf.tx.en = 1; },
       "ERROR: TX: interpolation not given and there is no RX rate to match (set TXMI/TXCI)\n"},
      {"automatic on 204B", [](elvon_cfg& c) { c.conf.tx.en = 1, c.conf.tx.link.jesdv = 1; },
       "ERROR: TX: automatic interpolation needs a 204C link (set TXMI/TXCI)\n"},
      {"nchan 9", [](elvon_cfg& c) { c.conf.tx.en = 1, c.conf.tx.nchan = 9; },
       "ERROR: TX: nchan 9 out of range 1..8\n"},
      {"main 5", [](elvon_cfg& c) { c.conf.tx.en = 1, c.conf.tx.main_interp = 5, c.conf.tx.chan_interp = 1; },
       "ERROR: TX: main interpolation 5 not supported\n"},
      {"channel 5", [](elvon_cfg& c) { c.conf.tx.en = 1, c.conf.tx.main_interp = 6, c.conf.tx.chan_interp = 5; },
       "ERROR: TX: channel interpolation 5 not supported\n"},
      {"pair not in the JRX row",
       [](elvon_cfg& c) { c.conf.tx.en = 1, c.conf.tx.main_interp = 12, c.conf.tx.chan_interp = 2; },
       "ERROR: TX: JRX mode 17 does not support 12x2 interpolation. UG-1578 Table 93 allows: 1x1 2x1 2x2 2x3 2x4 4x1 "
       "4x2 6x1 8x1\n"},
      {"DAC NCO", [](elvon_cfg& c) { c.conf.tx.en = 1, c.conf.tx.dac_nco[2] = 6000000001; },
       "WARNING: TX: DAC clock 6000.000 -> 12000.000 MHz so the TX input rate equals the RX rate (2000.000000 MSPS)\n"
       "ERROR: TX: DAC2 NCO outside +/- Fdac/2\n"},
      {"channel NCO", [](elvon_cfg& c) { c.conf.tx.en = 1, c.conf.tx.chan_nco[7] = 1000000001; },
       "WARNING: TX: DAC clock 6000.000 -> 12000.000 MHz so the TX input rate equals the RX rate (2000.000000 MSPS)\n"
       "ERROR: TX: CH7 NCO outside channel Nyquist\n"},
      {"lane too slow",
       [](elvon_cfg& c) {
         // 204B is chosen along with a total interpolation of 48: 6 GHz / 48 = 125 MSPS, and 125
         // MSPS * 4 * 16 bits * 10/8 / 8 lanes = 1.25 Gbps.
         c.conf.tx.en = 1, c.conf.tx.link.jesdv = 1, c.conf.tx.main_interp = 12, c.conf.tx.chan_interp = 4;
       },
       "ERROR: TX/JRX lane rate 1.2500 Gbps below 1.50 Gbps (use fewer lanes or 204B)\n"},
      {"no matching rate", [](elvon_cfg& c) { c.conf.tx.en = 1, c.conf.adc_clk = c.conf.dac_clk = 5900 * kMHz; },
       "WARNING: RX: ADC clock not an integer multiple of decimation 3\n"
       "ERROR: TX: no DAC clock (ADC x1..4) and JRX mode 17 interpolation gives 1966.666666 MSPS.\n"
       "       Allowed interpolation: 1x1 2x1 2x2 2x3 2x4 4x1 4x2 6x1 8x1\n"},
      {"F not integer", [](elvon_cfg& c) { c.conf.tx.en = 1, c.conf.tx.nchan = 3; },
       "ERROR: TX: F not integer for this link\n"},
      {"no JRX row", [](elvon_cfg& c) { c.conf.tx.en = 1, c.conf.tx.nchan = 3, c.conf.tx.link.L = 6; },
       "ERROR: TX: UG-1578 Table 93 has no JRX mode with L=6 M=6 F=2 S=1 N=16 NP=16\n"
       "       UG-1578 JRX 204C modes with L=6 (M F S N/NP): 14(12 4 1 16/16)\n"},
      {"with loopback",
       [](elvon_cfg& c) {
         // The trailing true in this and the next three cases makes the comparison start at the
         // error, skipping warnings printed before it.
         c.conf.tx.en = 1, c.conf.tx.nco_test = 1;
         c.conf.loopback = 1;
       },
       "ERROR: TX NCO test and loopback are mutually exclusive\n", true},
      {"receive off",
       [](elvon_cfg& c) {
         c.conf.tx.en = 1, c.conf.tx.nco_test = 1;
         // The test tone needs no transmit link, but the receive link still has to supply the lane
         // rate and LEMC from which the clocks are planned.
         c.conf.rx.en = 0;
       },
       "ERROR: TX NCO test: keep RX enabled (its JESD link sets the FPGA / SYSREF clock plan)\n", true},
      {"level above 0",
       [](elvon_cfg& c) {
         c.conf.tx.en = 1, c.conf.tx.nco_test = 1;
         c.conf.tx.nco_test_dbfs = 1;
       },
       "ERROR: TX: NCO test level 1 dBFS must be <= 0\n", true},
      {"tone past Nyquist",
       [](elvon_cfg& c) {
         c.conf.tx.en = 1, c.conf.tx.nco_test = 1;
         // The NCO test leaves the DAC clock at 6 GHz, so the limit is 3 GHz. The ordinary DAC NCO
         // case above has its limit at 6 GHz, because automatic interpolation first raised the
         // clock to 12 GHz.
         c.conf.tx.dac_nco[1] = -3000000001;
       },
       "ERROR: TX: DAC1 NCO -3000.000 MHz outside +/- Fdac/2 (3000.000 MHz)\n", true},
  };
  mxfetest::expect_rejections(cases);
}

// SYSREF must divide both LEMCs. In cycles of the 3 GHz VCO the receive LEMC is 384 and the
// transmit LEMC 1024, whose least common multiple is 3072.
TEST(MxfeSolve, SysrefDividerSetDirectly) {
  // 8x1 at 6 GHz: 2048 DAC clocks per transmit LEMC (2,929,687.5 Hz). With
  // the 3 GHz VCO the SYSREF divider must make a multiple of both 768 ADC
  // and 2048 DAC clocks: 3072, SYSREF 976,562.5 Hz.
  const Solved s = solve([](elvon_cfg& c) { c.conf.tx.en = 1, c.conf.tx.main_interp = 8, c.conf.tx.chan_interp = 1; });
  ASSERT_EQ(s.result, 0) << s.text;
  EXPECT_EQ(s.text,
            "WARNING: RX and TX lane rates differ: FPGA_REF0=250.000 MHz (RX), FPGA_REF1=93.750 MHz (TX)\n"
            "WARNING: SYSREF 976562.500000 Hz is not a whole number of Hz: HMC7044 SYSREF divider 3072 set directly\n");
  const elvon_plan& p = s.cfg.plan;
  // The divider itself is kept in the plan, since a frequency in whole Hz cannot express 976,562.5
  // and a divider worked back from it would not be exact.
  EXPECT_EQ(p.sysref_direct, 1);
  EXPECT_EQ(p.hmc_vco, 3000 * kMHz);
  EXPECT_EQ(p.hmc_div[3], 3072);
  EXPECT_EQ(p.hmc_div[1], 12);
  // The FPGA reference is the lane rate / 66 in these plans: 6.1875 Gbps gives 93.75 MHz, which is
  // 3000 / 32. The receive side has 250 MHz, hence the 12 above.
  EXPECT_EQ(p.hmc_div[2], 32);
  // Truncated to whole Hz, so this field is for information and hmc_div[3] is the exact setting.
  EXPECT_EQ(p.sysref, 976562u);
  EXPECT_EQ(p.dev_ref, 250 * kMHz);
  EXPECT_EQ(p.lemc, 1u); // gcd(7,812,500, 2,929,687): the truncated LEMC shares no factor
}

TEST(MxfeSolve, JrxCalibrationAbove16Gbps) {
  // Designated initializers must follow the order of the struct's members. Those left out, M and K
  // among them, are not set here.
  elvon_link c{.jesdv = 2, .L = 8, .Np = 16, .N = 16, .S = 1, .SC = 1, .SCR = 1};
  // The limit itself does not count: calibration starts 1 Hz above 16 Gbps. The last check shows
  // that a 204B link never asks for it, even at 20 Gbps.
  EXPECT_EQ(jrx_calibration(&c, 16000000000u), 0);
  EXPECT_EQ(jrx_calibration(&c, 16000000001u), 1);
  elvon_link b = c;
  b.jesdv = 1;
  EXPECT_EQ(jrx_calibration(&b, 20000000000u), 0);
}

// In this mode a constant sample feeds the NCOs, so the JESD transmit link is not used. The solver
// does not try to match the receive rate: it takes 6x1 at the unchanged 6 GHz, which makes 1000
// MSPS.
TEST(MxfeSolve, NcoTest) {
  const Solved s = solve([](elvon_cfg& c) {
    c.conf.tx.en = 1;
    c.conf.tx.nco_test = 1;
    c.conf.tx.nco_test_dbfs = -3;
    for (int64_t& f : c.conf.tx.dac_nco) f = 100 * int64_t(kMHz);
  });
  ASSERT_EQ(s.result, 0) << s.text;
  const elvon_plan& p = s.cfg.plan;
  EXPECT_EQ(p.tx_nco_test_dc, 23197); // 10^(-3/20) * 32767 = 23197.26
  EXPECT_EQ(p.tx_interp[0], 6);
  EXPECT_EQ(p.tx_interp[1], 1);
  EXPECT_EQ(p.tx_rate, 1000 * kMHz);
  // Every DAC gets its own channel here, whatever the channel count would have mapped, so each can
  // put out its tone.
  EXPECT_EQ(bytes(p.tx_dac_chan, 4), (std::vector<int>{1, 2, 4, 8}));
  EXPECT_EQ(p.tx_main_shift[3], 100 * int64_t(kMHz));
  EXPECT_EQ(p.tx_chan_gain[7], 2048);
  EXPECT_EQ(p.jrx.L, 0) << "no JRX link";
  // Without a transmit link there is no second lane rate, so the second FPGA reference follows the
  // first instead of staying 0.
  EXPECT_EQ(p.fpga_ref1, p.fpga_ref0) << "only the receive link sets the clocks";
  const std::string out = qor::test::planner_messages([&](char* m, size_t n) { elvon_cfg_print(&s.cfg, m, n); });
  EXPECT_NE(out.find("  TX     : NCO TEST (no JESD)  interp 6x1  level -3.0 dBFS (DC word 0x5a9d)  DAC xbar {0x1 0x2 "
                     "0x4 0x8}\n           DAC0 tone 100.000000 MHz\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("LOOPBACK"), std::string::npos);
}

// Transmit is off in the default record; loopback turns it on and copies the receive side's shape,
// two fine DDCs becoming two channels. The rates then have to match, which brings the same DAC
// clock change as automatic interpolation.
TEST(MxfeSolve, LoopbackMirrorsTheReceiveLink) {
  const Solved s = solve([](elvon_cfg& c) {
    c.conf.loopback = 1;
    c.conf.rx.fddc_nco[1] = 5 * int64_t(kMHz);
  });
  ASSERT_EQ(s.result, 0) << s.text;
  const elvon_conf& c = s.cfg.conf;
  EXPECT_EQ(c.tx.en, 1);
  EXPECT_EQ(c.tx.nchan, 2);
  EXPECT_EQ(c.tx.chan_interp, 1);
  // Channel interpolation 1: DAC NCO k = fine NCO + its coarse NCO.
  EXPECT_EQ(c.tx.dac_nco[0], 1715 * int64_t(kMHz));
  // The fine offset is added to the coarse one, 1715 + 5 = 1720 MHz: with channel interpolation 1
  // the DAC NCO has to make the whole shift.
  EXPECT_EQ(c.tx.dac_nco[1], 1720 * int64_t(kMHz));
  EXPECT_EQ(c.tx.dac_nco[2], 0);
  EXPECT_EQ(s.text,
            "WARNING: TX: DAC clock 6000.000 -> 12000.000 MHz so the TX input rate equals the RX rate (2000.000000 "
            "MSPS)\n"
            "WARNING: loopback with RXIQSWAP=1: converters leave the JTX as Q,I but the JRX takes them as I,Q,\n"
            "         so the DAC output is the mirror image (about the NCO) of the input unless the FPGA\n"
            "         swaps each pair. Use RXIQSWAP=0 for a straight-through test.\n");
  const std::string out = qor::test::planner_messages([&](char* m, size_t n) { elvon_cfg_print(&s.cfg, m, n); });
  EXPECT_NE(out.find("  LOOPBACK 1: FPGA forwards JESD RX data to JESD TX (identical links)\n"), std::string::npos);
  EXPECT_NE(out.find("           JRX 204C calibration will run (lane > 16 Gbps)\n"), std::string::npos);

  // Transmit is switched on by hand, so the refusal for having both directions off cannot be the
  // one that fires.
  const Solved off = solve([](elvon_cfg& c) { c.conf.loopback = 2, c.conf.rx.en = 0, c.conf.tx.en = 1; });
  EXPECT_EQ(off.text, "ERROR: loopback needs RX enabled\n");
  const Solved b = solve([](elvon_cfg& c) { c.conf.loopback = 2, c.conf.rx.link.jesdv = 1, c.conf.rx.cdec = 6; });
  EXPECT_EQ(b.text, "ERROR: loopback is implemented for JESD204C links\n");
  // A receive fault is reported as such even with loopback requested, so the receive settings are
  // checked before they are mirrored.
  const Solved d = solve([](elvon_cfg& c) { c.conf.loopback = 2, c.conf.rx.dual = 1; });
  EXPECT_EQ(d.text, "ERROR: RX: dual link but no FDDCs for link1\n");
}

// Given a wanted sample rate, the picker must find a coarse and fine pair that the JTX row allows.
// On failure it returns -1 and leaves the record's decimation alone, which is why the refused
// cases still expect the default 3 and 1.
TEST(MxfeSolve, ReceiveDecimationForASampleRate) {
  struct Case {
    uint64_t rate;
    int result, cdec, fdec;
  };
  // 6 GHz / 1 GHz = 6 is a whole number, but mode 18 has no such decimation, so it is refused. The
  // rate of 0 guards against a division by zero.
  const Case cases[] = {
      {2000 * kMHz, 0, 3, 1},  {750 * kMHz, 0, 4, 2},   // 8x1 has no row; fine 2 comes before fine 4
      {1000 * kMHz, -1, 3, 1}, {6000 * kMHz, -1, 3, 1}, // total 1
      {0, -1, 3, 1},
  };
  for (const Case& c : cases) {
    elvon_cfg cfg;
    elvon_cfg_default(&cfg);
    EXPECT_EQ(elvon_cfg_pick_rx_decimation(&cfg, c.rate), c.result) << c.rate;
    EXPECT_EQ(cfg.conf.rx.cdec, c.cdec) << c.rate;
    EXPECT_EQ(cfg.conf.rx.fdec, c.fdec) << c.rate;
  }
  elvon_cfg cfg;
  elvon_cfg_default(&cfg);
  // With no fine DDC selected there are no converters and so no row to look up; the picker must
  // refuse even a rate that otherwise works.
  cfg.conf.rx.fddc_sel0 = 0;
  EXPECT_EQ(elvon_cfg_pick_rx_decimation(&cfg, 2000 * kMHz), -1);
  // Reloading the defaults brings back the DDC selection cleared above, so the next refusal can
  // come only from the fixed lane rate.
  elvon_cfg_default(&cfg);
  cfg.conf.fix_lane = 16 * kMHz * 1000; // 2 GSPS gives 16.5 Gbps
  EXPECT_EQ(elvon_cfg_pick_rx_decimation(&cfg, 2000 * kMHz), -1);
}

} // namespace
