// The fractional resampler (register, m/n word, refusals, the tuners it
// reaches), the QT tuner cores and the up-converter channels, read back
// from the simulated card.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "datapath/dmaaddr.h"
#include "platform/sim/pm/pmsim.h"
#include "platform/sim/pm/qtsim.h"
#include "platform/sim/pm/tunerchip.h"
#include "pm/pm_card_fixture.h"
#include "tune/tuners/tuners.h"
#include "support/capture.h"

using qor::test::Capture;

namespace {

class Resampler : public pmtest::PmCard {
protected:
  // Card `type` opened with the configuration items `extra`; `kind` is the
  // tuner kind the open's tuner configuration gives it; cpc channels per chip
  // or core, which the open takes from its flags (NBANK for cores, CPC for
  // chips).
  void open(int type, int kind, int cpc = 1, const std::string& extra = "") {
    const std::string per = kind == 4 ? ",NBANK=" : ",CPC=";
    open_card(type, per + std::to_string(cpc) + extra);
    if (HasFatalFailure()) return;
    ASSERT_EQ(h->tkind, kind);
    ASSERT_EQ(h->cpc, cpc);
    ASSERT_EQ(h->tcores34, 0);
  }
  double ratio(int port, int flags, double r, std::string* out = nullptr) {
    Capture c;
    sim.clear_trace();
    const double got = qub_tuner_ratio(h.get(), port, flags, r);
    if (out) *out = c.text();
    return got;
  }
  // The card FPGA's core-window writes since the last call.
  std::shared_ptr<qor::sim::CoreRegLog> writes() { return qor::sim::card_core_writes(sim.trace()); }
};

// Window 1 of the card's main FPGA: the ratio register and m/n word.
constexpr uint32_t kRatioReg = 0x10000010, kMonReg = 0x1000000C;

TEST_F(Resampler, RatioOneAndAQuarterOnACore) {
  open(6, 4);
  EXPECT_DOUBLE_EQ(ratio(1, 0, 1.25), 1.25);
  // 0x10000000 / 1.25 + 0.5 = 214748365.3; 5 / 1.25 = 4 exactly.
  EXPECT_EQ(h->resreg, 0x0CCCCCCD);
  EXPECT_EQ(h->resmn, 0x00050004);
  EXPECT_DOUBLE_EQ(h->ratio, 1.25);
  auto w = writes();
  EXPECT_EQ(w->values(kRatioReg), std::vector<uint32_t>{0x0CCCCCCDu});
  EXPECT_EQ(w->values(kMonReg), std::vector<uint32_t>{0x00050004u});
}

TEST_F(Resampler, ChannelRatioReadBack) {
  open(6, 4);
  h->dmac[2][qor::datapath::Port] = 1;
  // The m/n word when it has both halves, else 2^28 over the register.
  struct Case {
    uint32_t mn, reg;
    double want;
  } cases[] = {{0x00050004, 0x0CCCCCCD, 1.25}, {0, 0x08000000, 2.0}, {0x00050000, 0x20000000, 0.5}, {0, 0, -1.0}};
  for (const auto& c : cases) {
    card->set_mem(kMonReg >> 2, c.mn);
    card->set_mem(kRatioReg >> 2, c.reg);
    EXPECT_DOUBLE_EQ(qor::tune::resampler_ratio(h.get(), 3), c.want) << c.mn;
  }
  EXPECT_EQ(qor::tune::resampler_ratio(h.get(), 0), -1.0);
  // The same card opened with one of the oldest processor modules, whose
  // chip tuners the open's tuner configuration picks: no core to read.
  card->set_mem(kMonReg >> 2, 0x00050004);
  {
    Capture quiet;
    qub_close(h.get());
    ASSERT_EQ(qub_open(h.get(), "DEVNO=0,IOM=NONE,PM1=HESTRA", nullptr, 0), 1);
  }
  ASSERT_EQ(h->tkind, 2);
  h->dmac[2][qor::datapath::Port] = 1;
  EXPECT_EQ(qor::tune::resampler_ratio(h.get(), 3), -1.0);
}

TEST_F(Resampler, WithoutRateMonitorTheRegisterGivesTheRatio) {
  open(6, 4, 1, ",NORESMON=1");
  const double want = 268435456.0 / 214748365.0;
  EXPECT_DOUBLE_EQ(ratio(1, 0, 1.25), want);
  EXPECT_EQ(h->resmn, 0);
  EXPECT_EQ(h->resreg, 214748365);
  EXPECT_EQ(writes()->last(kMonReg), 0u);
}

TEST_F(Resampler, FractionsTooWideForTheWordAreNotTaken) {
  open(6, 4);
  // 9001/70001: the first exact fraction has n = 70001, beyond 16 bits.
  const double r = 9001.0 / 70001.0;
  const int32_t reg = 2087629192; // 0x10000000 x 70001 / 9001 + 0.5, by hand
  EXPECT_DOUBLE_EQ(ratio(1, 0, r), 268435456.0 / reg);
  EXPECT_EQ(h->resreg, reg);
  EXPECT_EQ(h->resmn, 0);
  // 0.2 is 1/5.
  ratio(1, 0, 0.2);
  EXPECT_EQ(h->resmn, 0x00010005);
  EXPECT_EQ(h->resreg, 1342177280);
}

TEST_F(Resampler, RefusedRatiosTouchNothing) {
  open(6, 4);
  ratio(1, 0, 1.25);
  struct Case {
    double r;
    std::string text;
  } cases[] = {
      {0.0, "Err: Resampler ratio=0.000000 refused: it must be above 0\n"},
      {-2.0, "Err: Resampler ratio=-2.000000 refused: it must be above 0\n"},
      {std::numeric_limits<double>::quiet_NaN(), "Err: Resampler ratio=nan refused: it must be above 0\n"},
      {std::numeric_limits<double>::infinity(), "Err: Resampler ratio=inf refused: it must be above 0\n"},
      // 2^28 / 0.125 = 2^31 overflows the register; 1e12 gives 0.
      {0.125, "Err: Resampler ratio=0.125000 refused: its register 2147483648 is outside [1-2147483647]\n"},
      {1e12, "Err: Resampler ratio=1000000000000.000000 refused: its register 0 is outside [1-2147483647]\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(ratio(1, 0, c.r, &out), -1.0) << c.r;
    EXPECT_EQ(out, c.text);
    EXPECT_TRUE(writes()->all().empty()) << c.r;
    EXPECT_EQ(h->resreg, 0x0CCCCCCD) << c.r;
    EXPECT_DOUBLE_EQ(h->ratio, 1.25) << c.r;
  }
}

TEST_F(Resampler, RecordOnlyAndRateChange) {
  open(6, 4, 1, ",VERBOSE=1");
  std::string out;
  EXPECT_DOUBLE_EQ(ratio(1, 0x1000000, 2.0, &out), 2.0);
  EXPECT_EQ(out, "Resampler Ratio: Port=1 Ratio=2.000000 m/n=2/1 Reg=08000000 Actual=2.000000\n");
  EXPECT_EQ(h->resreg, 0x08000000);
  EXPECT_EQ(h->resmn, 0x00020001);
  EXPECT_TRUE(writes()->all().empty());
  EXPECT_EQ(ratio(1, 0x10000000, 3.0), 0.0);
  EXPECT_EQ(h->resreg, 0x08000000);
}

TEST_F(Resampler, ChannelsPerChipAddressAllChannels) {
  open(6, 4, 4);
  ratio(2, 0, 1.25);
  // Port 2: window 2, all channels.
  EXPECT_EQ(writes()->last(0x20410010), 0x0CCCCCCDu);
}

TEST_F(Resampler, PreResamplerScalesByItsDecimation) {
  // One of the oldest processor modules: chip tuners, yet the pre-resampler
  // is a core whatever the tuner kind.
  open(6, 2, 1, ",PRESAMP,PM1=HESTRA");
  h->presdec = 4;
  EXPECT_DOUBLE_EQ(ratio(2, 0, 0.25), 0.25);
  // 0.25 x 4 = 1: register 0x10000000, m/n 1/1 at the side-2 core.
  EXPECT_EQ(h->resreg, 0x10000000);
  auto w = writes();
  EXPECT_EQ(w->last(0x20000010), 0x10000000u);
  EXPECT_EQ(w->last(0x2000000C), 0x00010001u);
}

TEST_F(Resampler, CoreOnAProcessorModule) {
  // PMI=1: the open selects processor module 1 (a LENVIK, with cores), which
  // PM1 names.
  const std::vector<qor::sim::PmFit> pms{{0x4250093, 1, 6}};
  open(6, 4, 1, ",PMI=1" + pm_items(pms));
  ASSERT_EQ(h->pmsel, 1);
  fit_pms(pms);
  ASSERT_TRUE(h->topts & 0x40); // ITDEC, which the tuner configuration sets on cores: the port's channel only
  auto log = qor::sim::log_pm_writes(*bus, qor::sim::pm_chain_code(6, 0));
  ratio(3, 0, 0.5);
  // Port 3: core 1 (0x40000000) of PM 1, channel 1; 1/2.
  EXPECT_EQ(log->values(0x40010010), std::vector<uint32_t>{0x20000000u});
  EXPECT_EQ(log->values(0x4001000C), std::vector<uint32_t>{0x00010002u});
  h->topts &= ~0x40u;
  log->clear();
  ratio(3, 0, 0.5);
  EXPECT_EQ(log->last(0x40410010), 0x20000000u);
}

TEST_F(Resampler, Gc4016ChipsTakeTheRegisterPerChannel) {
  open(4, 2, 4);
  auto chips = qor::sim::fit_gc4016(*card, {});
  // 0x4000000 / 2 = 0x2000000; chips have no rate monitor.
  EXPECT_DOUBLE_EQ(ratio(1, 0, 2.0), 2.0);
  EXPECT_EQ(h->resmn, 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(chips->reg(0, 0x82, 0x10 + 4u * uint32_t(k), 4), 0x2000000u) << k;
  // 3: 0x4000000 / 3 + 0.5 = 22369621.8; the actual ratio is the register's.
  EXPECT_DOUBLE_EQ(ratio(1, 0, 3.0), 67108864.0 / 22369621.0);
  EXPECT_EQ(chips->reg(0, 0x82, 0x1C, 4), 22369621u);
}

} // namespace

namespace {

// QT tuner cores of card type 6, programmed through window 1 (port 1).
class QtTuner : public Resampler {
protected:
  int qt(int bits, int rate, int dec, int gain, double f, int flags, std::string* out = nullptr) {
    Capture c;
    sim.clear_trace();
    const int r = qub_tuner_qtfpga(h.get(), 1, bits, rate, dec, gain, f, flags);
    if (out) *out = c.text();
    return r;
  }
};

constexpr uint32_t kQtCtl = 0x10000000, kQtDec = 0x10000004, kQtPhinc = 0x10000018, kQtLo = 0x10000030;

TEST_F(QtTuner, CheckedBeforeAnyWrite) {
  open(6, 4);
  struct Case {
    int bits, rate, dec;
    double f;
    int result;
    std::string text;
  } cases[] = {
      {16, 1328000001, 1, 0.0, -1, "Err: QTFPGA Tuner not supported at 1328000001 Hz input rate\n"},
      {12, 1000000, 1, 0.0, -1, "Err: QTFPGA Illegal output format bits=12\n"},
      {16, 1000000, 1, 2.5, -1, "Err: Tuner Freq 2.500000 out of range [-1,2]\n"},
      {16, 1000000, 9, 0.0, -2, "Err: Tuner dec=9 out of range [1-8]\n"},
      {16, 1000000, 0, 0.0, -2, "Err: Tuner dec=0 out of range [1-8]\n"},
      // 6 rounds to 4, which needs 8-bit input (MBITS is 16).
      {16, 1000000, 6, 0.0, -3,
       "Warn: Tuner decimation rounded to 4\nWarn: QTuner dec==8 must use input format MBITS=8. Current MBITS=16\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(qt(c.bits, c.rate, c.dec, 0, c.f, 0, &out), c.result) << c.text;
    EXPECT_EQ(out, c.text);
    EXPECT_TRUE(writes()->all().empty()) << c.text;
  }
}

TEST_F(QtTuner, DecimationCodesAndFrequency) {
  open(6, 4);
  h->mbits = 8;
  std::string out;
  // Decimation 6: rounded to 4, code 8, register 4 = 7.
  EXPECT_EQ(qt(16, 1000000, 6, 0, 0.0, 0x2000000, &out), 0);
  EXPECT_EQ(out.substr(0, 36), "Warn: Tuner decimation rounded to 4\n");
  EXPECT_EQ(writes()->values(kQtDec), std::vector<uint32_t>{7u});
  // Frequency 0.5: -(2.5 x 2^31) = 0xC0000000, bit 23 clear.
  EXPECT_EQ(qt(16, 1000000, 1, 0, 0.5, 0x1000000), 0);
  EXPECT_EQ(writes()->all(), (std::vector<std::pair<uint32_t, uint32_t>>{{kQtPhinc, 0xC0000000u}}));
  // 0.25 + 2^-9: -(0x120400000) low bits 0xDFC00000 have bit 23 set: + 0x1000000.
  EXPECT_EQ(qt(16, 1000000, 1, 0, 0.25 + 1.0 / 512, 0x1000000), 0);
  EXPECT_EQ(writes()->last(kQtPhinc), 0xE0C00000u);
  // Quiet initialisation stops the core.
  EXPECT_EQ(qt(16, 1000000, 1, 0, 0.0, 0x200), 0);
  EXPECT_EQ(writes()->all(), (std::vector<std::pair<uint32_t, uint32_t>>{{kQtCtl, 0u}}));
}

TEST_F(QtTuner, FullProgrammingClipsTheOscillatorTable) {
  open(6, 4, 1, ",VERBOSE=1");
  std::string out;
  // Gain 12: amplitude 32768, which the table clips to 32767.
  EXPECT_EQ(qt(16, 1000000, 8, 12, 0.0, 0, &out), 0);
  EXPECT_NE(out.find("FPGA Tuner sysreg=00000000 dec=8 phinc=00000000\n"), std::string::npos);
  auto w = writes();
  EXPECT_EQ(w->values(kQtCtl), (std::vector<uint32_t>{0u, 1u, 0u, 1u}));
  EXPECT_EQ(w->values(kQtDec), std::vector<uint32_t>{15u}); // code 16
  // -(2 x 2^31) is 0 in 32 bits.
  EXPECT_EQ(w->values(kQtPhinc), std::vector<uint32_t>{0u});
  const auto lo = w->values(kQtLo);
  ASSERT_EQ(lo.size(), 256u);
  EXPECT_EQ(lo[0], 0x00007FFFu);   // sin 0, cos 1
  EXPECT_EQ(lo[64], 0x7FFF0000u);  // sin 1, cos 0
  EXPECT_EQ(lo[128], 0x00008001u); // cos -1: -32767
  EXPECT_EQ(lo[192], 0x80010000u); // sin -1
  // A gain change rewrites the table only: gain 0, amplitude 8192.
  EXPECT_EQ(qt(16, 1000000, 8, 0, 0.0, 0x4000000), 0);
  w = writes();
  EXPECT_EQ(w->values(kQtCtl), std::vector<uint32_t>{1u});
  EXPECT_TRUE(w->values(kQtDec).empty());
  const auto lo0 = w->values(kQtLo);
  ASSERT_EQ(lo0.size(), 256u);
  EXPECT_EQ(lo0[32], 0x16A016A0u); // 8192 x sin(pi/4) = 5792.6
  EXPECT_EQ(lo0[0], 0x00002000u);
}

TEST_F(QtTuner, FilterNameFromAFlagStaysInTheDataFolder) {
  open(6, 4, 1, ",QFIR=../x");
  std::string out;
  EXPECT_EQ(qt(16, 1000000, 1, 0, 0.0, 0, &out), -1);
  EXPECT_EQ(out, "Err: QFIR=../X is not a file name of the data folder: nothing loaded\n");
  EXPECT_TRUE(writes()->all().empty());
}

} // namespace

namespace {

// Resampler taps of an FPGA tuner core move to the high half of their
// word: values beyond 16 signed bits are clipped there, never wrapped.
TEST_F(Resampler, ResamplerTapsAreClippedNotWrapped) {
  open(6, 4);
  std::vector<int32_t> taps(2048, 1);
  taps[0] = taps[2047] = 40000;
  taps[1] = taps[2046] = -40000;
  taps[2] = taps[2045] = 32767;
  Capture c;
  sim.clear_trace();
  EXPECT_EQ(qub_loadfc(h.get(), 1, taps.data(), 2048, 0x10000000), 1024);
  std::vector<uint32_t> words;
  for (const auto& [a, v] : writes()->all())
    if ((a & 0xFF) == 0x3C) words.push_back(v);
  ASSERT_EQ(words.size(), 2048u);
  EXPECT_EQ(words[0], 0x7FFF0000u);
  EXPECT_EQ(words[1], 0x80010000u);
  EXPECT_EQ(words[2], 0x7FFF0000u);
  EXPECT_EQ(words[3], 0x00010000u);
  EXPECT_EQ(words[2047], 0x7FFF0000u);
}

} // namespace
