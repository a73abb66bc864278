// Up-converter channels (the test core model as the DUC core) and the
// tuner-bank port: its checks, its factoring and the bank record read back
// from the simulated processor module's memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boot/fw_fixture.h"
#include "datapath/dmaaddr.h"
#include "part/filter_design.h"
#include "platform/sim/pm/pmsim.h"
#include "platform/sim/pm/qtsim.h"
#include "pm/coremodel/testcore.h"
#include "pm/pm_card_fixture.h"
#include "tune/tuners/bank.h"
#include "tune/tuners/tuner_fixture.h"
#include "tune/tuners/tuners.h"
#include "support/capture.h"

using qor::test::Capture;

namespace {

constexpr int32_t kDuc = 0x00435544; // "DUC"

class BankCard : public pmtest::PmCard {
protected:
  // A series-5 card with PM 1 (a JADRIK, its bus node) and tuner cores selected: the
  // open's flags give the bank its settings (PMI=1 selects PM 1, NBANK=4
  // four channels a core, FTTM the bank's stages, CHNS its output channels,
  // TCLK the tuner clock; series 5 tuners are cores). Four tuner chips are
  // written here: the tuner configuration counts at most two cores (one a
  // window of a pair), so no call of the library gives four, nor the 16
  // tuners they make.
  void open(const std::string& extra = "", int devno = 0, int fttm = 2, int chns = 32) {
    const std::string flags =
        ",PMI=1,NBANK=4,FTTM=" + std::to_string(fttm) + ",CHNS=" + std::to_string(chns) + ",TCLK=200000000";
    open_with_pms({{0x1292093, 4, 4}}, flags + extra, 6, devno); // a JADRIK: a PM with tuner cores
    if (HasFatalFailure()) return;
    ASSERT_EQ(h->pmsel, 1);
    ASSERT_EQ(h->tkind, 4);
    ASSERT_EQ(h->cpc, 4);
    ASSERT_EQ(h->fttm, fttm);
    ASSERT_EQ(h->chns, chns);
    ASSERT_EQ(h->tclk, 200000000);
    h->tchips = 4;
    h->ntuners = 16;
  }
  int tbport(int port, int dir, int bits, int dec, int flags = 0, std::string* out = nullptr) {
    Capture c;
    const int r = qub_tbport(h.get(), port, -1, dir, bits, 100000000, 0.0, dec, 0, flags);
    if (out) *out = c.text();
    return r;
  }
  std::map<uint32_t, uint32_t>& pm_space() { return bus->space(qor::sim::pm_chain_code(4, 0)); }
  std::vector<int32_t> record(uint32_t at = 1152) { return qor::sim::pm_words(pm_space(), at, 90); }
};

// Each case a card of its own, opened with its bank stages (FTTM) and
// options (RESAMP); the packet length by its key.
TEST_F(BankCard, RefusedBeforeTheRecord) {
  struct Case {
    const char* flags;
    int pktlen, fttm, port, dec, chips;
    std::string text;
  } cases[] = {
      {"", 0, 2, 15, 1024, 4, "Illegal port=15 in qub_tbport()\n"},
      {"", 0, 0, 11, 1000, 4, "TunerBank FTTM=0 only supports decimation=1000 by powers of 2.\n"},
      // 2^15 is beyond the FFT scaling table (sizes up to 2^14).
      {"", 0, 0, 11, 32768, 4, "Err: TunerBank FTTM=0 decimation=32768 beyond the FFT scaling table\n"},
      {",RESAMP", 0, 2, 11, 1024, 4, "TunerBank FTTM>1 only supports PRESAMP flag, not RESAMP.\n"},
      {"", 0, 2, 11, 0, 4, "Err: TunerBank dec=0 must be 1 or more\n"},
      // One chip: no second-stage channels (L = 0), never divided by.
      {"", 0, 2, 11, 1024, 1, "Err: TunerBank N2=0 below 1 (D1=64 spacing=0.000000 chips=1)\n"},
      {"", 3000, 2, 11, 1024, 4,
       "Err: Tuner Bank packet|frame size=3000 must be a multiple of 1024 bytes and < 261120.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    open(c.flags, next_card(), c.fttm);
    if (HasFatalFailure()) return;
    if (c.pktlen != 0) qub_setkeyl(h.get(), 0, KEY_PKTLEN, c.pktlen);
    ASSERT_EQ(h->pktlen, c.pktlen);
    h->tchips = uint8_t(c.chips);
    std::string out;
    EXPECT_EQ(tbport(c.port, -1, 16, c.dec, 0, &out), -1);
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    EXPECT_EQ(record()[0], 0);
  }
}

TEST_F(BankCard, TwoStageRecord) {
  open();
  tbport(11, -1, 16, 1024);
  // FTTM 2, kind 4, dec 1024, spacing 0: D2 = 16, D1 = 64, N2 = L = 4 x 2,
  // N1 = 32 / 8 = 4. Worked out by hand from the factoring rules.
  const qor::tune::TunerBank b = qor::tune::tuner_bank(h.get());
  EXPECT_EQ(b.d1, 64);
  EXPECT_EQ(b.d2, 16);
  EXPECT_EQ(b.d3, 1);
  EXPECT_EQ(b.n1, 4);
  EXPECT_EQ(b.n2, 8);
  EXPECT_EQ(b.n3, 1);
  EXPECT_EQ(b.phinc, 0x40000000);
  EXPECT_EQ(b.dphinc, 0);
  std::vector<int32_t> want(90, 0);
  want[0] = 2;
  want[3] = want[4] = -1;
  want[6] = 16;
  want[7] = 2; // 100 MHz / 64 x 4 x 1.2 x 2.5 = 18.75 MHz over 12.5 MHz units
  // Stage 0: M, N, Dec, Cpc, Xfer (P2 x D2 + (16 + 16) << 10), Cons, Prod.
  const int32_t s0[] = {4, 4, 64, 4, 0x88000, 0x80000, 32768, 0, 0, 9, 0, 0x200000, 0x1FFFC0, 0, 0, 0, 0, 0, 0, 0};
  const int32_t s1[] = {8,        32,      16,      4, 16384,      16384, 0, 0, 0, 6,
                        0x800000, 0x40000, 0x3FFC0, 0, 0x40000000, 0,     0, 0, 0, 0};
  for (int i = 0; i < 20; ++i) {
    want[size_t(24 + i)] = s0[i];
    want[size_t(44 + i)] = s1[i];
  }
  want[84] = 2;
  want[85] = 3;
  EXPECT_EQ(record(), want);
  EXPECT_TRUE(h->topts & 0x1000);
}

// The factor flags stand in for the factor they name before the rest is
// worked out from them (FTTM 2, kind 4, dec 1024, 32 channels, L = 8).
TEST_F(BankCard, FactorFlagsComeBeforeTheFactoring) {
  struct {
    const char* flags;
    int d1, d2, n1, n2;
  } cases[] = {
      {",FTTD2=32", 32, 32, 4, 8}, // D1 = 1024 / 32; N2 = L, N1 = 31 / 8 + 1
      {",FTTN2=4", 64, 16, 8, 4},  // N1 = 31 / 4 + 1 = 8, at most 2 x 4
      {",FTTD1=128,FTTD2=8", 128, 8, 4, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    open(c.flags, next_card());
    std::string out;
    tbport(11, -1, 16, 1024, 0, &out); // no tuner cores behind the bank here: only the factoring counts
    EXPECT_EQ(out.find("Err: Unable"), std::string::npos) << out;
    const qor::tune::TunerBank b = qor::tune::tuner_bank(h.get());
    EXPECT_EQ(b.d1, c.d1);
    EXPECT_EQ(b.d2, c.d2);
    EXPECT_EQ(b.n1, c.n1);
    EXPECT_EQ(b.n2, c.n2);
  }
  std::string out;
  open(",FTTD2=0", next_card());
  EXPECT_EQ(tbport(11, -1, 16, 1024, 0, &out), -1);
  EXPECT_NE(out.find("Err: TunerBank factor flags FTTN1, FTTN2, FTTD1 and FTTD2 must be 1 or more, not 0\n"),
            std::string::npos)
      << out;
}

TEST_F(BankCard, OneStageRecord) {
  open("", 0, 1, 16);
  std::string out;
  tbport(11, -1, 32, 64, 0, &out);
  SCOPED_TRACE(out);
  // N1 = min(chips x cpc, channels) = 16; v = 21 on kind 4.
  const auto r = record();
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r[6], 32);
  EXPECT_EQ(r[24], 16); // M
  EXPECT_EQ(r[25], 16); // N: the channel count with one stage
  EXPECT_EQ(r[26], 64);
  EXPECT_EQ(r[28], 16384); // the last stage carries the frame
  EXPECT_EQ(r[29], 16384);
  EXPECT_EQ(r[30], 0x80000); // Prod = P2 = 0x40000 / D2 (1), doubled on kind 4
  EXPECT_EQ(r[35], 0x200000);
  EXPECT_EQ(r[44], 0);
}

TEST_F(BankCard, ChanneliserRecordAndCore) {
  open("", 0, 0);
  const auto log = qor::sim::log_pm_writes(*bus, qor::sim::pm_chain_code(4, 0));
  const int ch = tbport(11, -1, 16, 16);
  EXPECT_EQ(ch, 9); // series 5: 2 x PM + w + 6
  const auto r = record();
  EXPECT_EQ(r[0], -1);
  EXPECT_EQ(r[24], 4); // channel count / 8
  EXPECT_EQ(r[25], 4);
  EXPECT_EQ(r[26], 16);
  EXPECT_EQ(r[28], 8 * 16384);
  // 0x10000000 / max(1, 32 / 8) = 2^26 allows v = 20.
  EXPECT_EQ(r[35], 0x100000);
  // The FFT core of port 13 (window 0x40000000 of PM 1): N1 halved for k 1.
  EXPECT_EQ(log->last(0x40000004), 15u);
  EXPECT_EQ(log->last(0x40000014), uint32_t(pow2sizem1(16)));
  EXPECT_EQ(log->values(0x40000018), (std::vector<uint32_t>{0xF8000000u, 0u})); // -1/16 x 2^31, then 0
  EXPECT_EQ(log->last(0x40000010), 0x40000000u);                                // 0.5 / ratio 1
  EXPECT_EQ(log->last(0x40000000), 1u);
}

TEST_F(BankCard, QuietSetUpNeedsNoRecord) {
  open("", 0, 0);
  EXPECT_EQ(tbport(11, -1, 16, 16, 0x200), 0);
  EXPECT_EQ(h->mci, -1);
  EXPECT_EQ(record()[0], 0);
}

TEST_F(BankCard, BankChannelFrequencies) {
  open();
  qub_setkeyd(h.get(), 0, KEY_DFREQ, 1.0 / 1024); // the channel spacing
  ASSERT_DOUBLE_EQ(h->dfreq, 1.0 / 1024);
  tbport(11, -1, 16, 1024);
  // D1 64, N1 4, N2 8, N3 1 as in the two-stage record; phinc (1 - 7 x 64 /
  // 1024) x 2^30, dphinc 64 / 1024 x 2^31.
  const qor::tune::TunerBank b = qor::tune::tuner_bank(h.get());
  EXPECT_EQ((std::vector<int>{b.d1, b.n1, b.n2, b.n3, b.phinc, b.dphinc}),
            (std::vector<int>{64, 4, 8, 1, 0x24000000, 0x8000000}));
  EXPECT_DOUBLE_EQ(b.offset, 3.5 / 1024);
  struct Case {
    int fttm, index;
    double f, want;
  } cases[] = {
      // One stage: channel k = index - 1 sits k spacings above f.
      {1, 0, 0.25, 0.25},
      {1, 3, 0.25, 0.25 + 2.0 / 1024},
      // Two stages, index 11: k = 10, first stage 10 / 8 = 1 block of 8
      // spacings plus the offset, 0.25 + 11.5 / 1024; second stage
      // (2 x 2^27 + 0x24000000) / 2^31 - 0.5 = -0.09375, over D1 = 64:
      // -3 / 2048. Sum 0.25 + 20 / 2048.
      {2, 11, 0.25, 0.25 + 20.0 / 2048},
      // Index 1: k = 0, 0.25 + 7 / 2048 + (0.5625 / 2 - 0.5) / 64 = 0.25 + 7 / 2048 - 7 / 2048.
      {2, 1, 0.25, 0.25},
  };
  for (const Case& c : cases) {
    h->fttm = c.fttm;
    ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, c.index), 1);
    EXPECT_DOUBLE_EQ(qub_tuner_freq_(h.get(), 11, 0, c.f), c.want) << c.fttm << " " << c.index;
  }
}

TEST_F(BankCard, BankFrequencyChangeRecordsTheBankChannel) {
  open();
  h->topts |= 0x1000;
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, 0), 1);
  // No channels to walk: the record alone, on the bank's own DMA channel
  // (series 5: 2 x PM + 7, + 1 for sub-port 2; 3 or 4 on the card).
  // Fcyn of 0.25: (0.25 + 2) x 2^31 = 0x120000000, low 32 bits 0x20000000.
  struct Case {
    int port, ch;
  } cases[] = {{11, 9}, {12, 10}, {21, 11}, {2, 4}};
  for (const Case& c : cases) {
    h->dmac[c.ch - 1][qor::datapath::Fcyn] = 0;
    Capture quiet;
    EXPECT_EQ(qub_tuner(h.get(), c.port, 16, 100000000, 64, 0, 0.25, 0x1000000), 0) << c.port;
    EXPECT_EQ(uint32_t(h->dmac[c.ch - 1][qor::datapath::Fcyn]), 0x20000000u) << c.port;
  }
}

TEST_F(BankCard, FailingBankChannelLeavesTheRecordAndIndex) {
  // More first-stage channels than the core has (the factor flags give the
  // bank 66 x 8): the walk over all of them (index 0) fails at channel 33 of
  // sub-port 1 (select 2 x 33 + 1 - 3 = 64, past the core's 0x3F), and
  // index 2100 reaches first-stage channel 2099 / 8 + 1 = 263 directly.
  open(",FTTN1=66,FTTN2=8");
  tbport(11, -1, 16, 1024);
  ASSERT_TRUE(h->topts & 0x1000);
  const qor::tune::TunerBank b = qor::tune::tuner_bank(h.get());
  ASSERT_EQ(b.n1, 66);
  ASSERT_EQ(b.n2, 8);
  ASSERT_EQ(b.n3, 1);
  for (int index : {0, 2100}) {
    ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, index), 1);
    h->dmac[8][qor::datapath::Fcyn] = 7;
    Capture quiet;
    EXPECT_LT(qub_tuner(h.get(), 11, 16, 100000000, 64, 0, 0.25, 0x1000000), 0) << index;
    EXPECT_EQ(h->mci, index);
    EXPECT_EQ(h->dmac[8][qor::datapath::Fcyn], 7) << index;
  }
}

// Up-converter cores made from the test core model.
class DucCard : public BankCard {
protected:
  DucCard() { std::filesystem::create_directories(root.root() + "/core"); }
  void put_model() {
    std::filesystem::copy_file(QUB_TESTCORE, root.root() + "/core/CoreQOR_DUC.so",
                               std::filesystem::copy_options::overwrite_existing);
  }
  fwtest::FwRoot root;
};

TESTCORE* tc(void* z) { return static_cast<TESTCORE*>(z); }

// The last value the model got for a key.
double key(const TESTCORE* t, const std::string& name) {
  double v = -999.0;
  for (int i = 0; i < t->nkeys && i < TESTCORE_LOG; ++i)
    if (name == t->keys[i].name) v = t->keys[i].num;
  return v;
}

TEST_F(DucCard, SetupDucMakesAndOpensTheChannelCore) {
  open();
  put_model();
  h->tsig = kDuc;
  qub_setkeyl(h.get(), 0, KEY_VERBOSE, 1);
  Capture c;
  EXPECT_EQ(setup_duc(h.get(), 11, 2, 1000000, 6, 0, 4.0, 0.25), 0);
  EXPECT_EQ(c.text().substr(0, 77), "DUC csig=DUC port=11 chan=3 rate=1000000 ratio=4.000000 gain=6 fcny=0.250000\n");
  TESTCORE* t = tc(h->cores[2]);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->z.mcid, 3);
  EXPECT_EQ(t->opens, 1);
  EXPECT_EQ(key(t, "D:FS"), 1000000.0);
  EXPECT_EQ(key(t, "D:FSYM"), 250000.0);
  EXPECT_EQ(key(t, "D:FREQ"), 250000.0);
  EXPECT_EQ(key(t, "D:GAIN"), 6.0);
  EXPECT_EQ(key(t, "D:FBWF"), 0.85);
  // Changes of an existing channel go to its keys.
  const int keys = t->nkeys;
  qor::tune::duc_tune(h.get(), 5, 16, 1000000, 4, 12, 0.125, 0x4000000);
  EXPECT_EQ(key(t, "D:GAIN"), 12.0);
  qor::tune::duc_tune(h.get(), 5, 16, 1000000, 4, 12, 0.125, 0x1000000);
  EXPECT_EQ(key(t, "D:FCNY"), 0.125);
  EXPECT_EQ(t->nkeys, keys + 2);
  // A channel beyond the plan and a missing model are refused.
  EXPECT_EQ(setup_duc(h.get(), 11, 16, 1000000, 6, 0, 4.0, 0.25), -1);
  EXPECT_EQ(setup_duc(h.get(), 11, 0, 1000000, 6, 0x00584F4E, 4.0, 0.25), -1);
  EXPECT_EQ(h->cores[0], nullptr);
}

// The up-converter path moves the handle to the channel's core port: 2 -
// (port & 1), no cores in windows 3-4 here.
TEST_F(DucCard, UpConverterPathMovesTheHandlesPort) {
  open();
  put_model();
  h->tsig = kDuc;
  ASSERT_EQ(h->tcores34, 0);
  Capture quiet;
  ASSERT_EQ(setup_duc(h.get(), 11, 2, 1000000, 6, 0, 4.0, 0.25), 0);
  for (const auto& [port, want] : {std::pair{6, 2}, std::pair{5, 1}, std::pair{6, 2}}) {
    qor::tune::duc_tune(h.get(), port, 16, 1000000, 4, 12, 0.125, 0x4000000);
    EXPECT_EQ(h->pindex, want) << port;
  }
}

TEST_F(DucCard, OutputBankOfUpConverters) {
  open();
  put_model();
  h->chns = 4;
  ASSERT_EQ(qub_setkeyd(h.get(), 0, KEY_DFREQ, 0.125), 1);
  auto& space = pm_space();
  // Core window of sub-port 1; 200 MHz: no upsampling at 100 MHz.
  qor::sim::fit_duc_core(space, 0x10000000, uint32_t(kDuc), 200);
  Capture c;
  EXPECT_EQ(qub_tbport(h.get(), 11, -1, 1, 16, 100000000, 0.25, 1, 0, 0), 9);
  EXPECT_EQ(space[0x10800000], 2u << 16 | 0x800409u);
  EXPECT_EQ(qor::tune::tuner_bank(h.get()).ducs, 2);
  ASSERT_NE(h->cores[0], nullptr);
  ASSERT_NE(h->cores[1], nullptr);
  EXPECT_EQ(key(tc(h->cores[0]), "D:FREQ"), 25000000.0); // 0.25 x rate
  EXPECT_EQ(key(tc(h->cores[1]), "D:FREQ"), 37500000.0); // (0.125 + 0.25) x rate
  EXPECT_EQ(h->cores[2], nullptr);
}

// 34 channels ask for 17 up-converter cores, one more than the plan holds:
// refused before the bank's core is written, not cut to 16.
TEST_F(DucCard, OutputBankBeyondTheCoresIsRefused) {
  open();
  put_model();
  h->chns = 34; // the output channels of the bank (no call of the library sets them here)
  auto& space = pm_space();
  qor::sim::fit_duc_core(space, 0x10000000, uint32_t(kDuc), 200);
  std::string out;
  {
    Capture c;
    EXPECT_EQ(qub_tbport(h.get(), 11, -1, 1, 16, 100000000, 0.25, 1, 0, 0), -1);
    out = c.text();
  }
  EXPECT_EQ(out, "Err: TunerBank output channels=34 need 17 up-converter cores, only 16\n");
  EXPECT_EQ(space[0x10800000], 0u);
  for (void* core : h->cores) EXPECT_EQ(core, nullptr);
}

} // namespace

namespace {

TEST_F(BankCard, UpConverterEnableRegister) {
  open();
  h->tsigtx = 1;
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, 0), 1);
  h->dmac[20][qor::datapath::Port] = 3; // tuner port 3: core 1 of PM 1
  auto& space = pm_space();
  EXPECT_EQ(qor::tune::upconverter_enable(h.get(), 21, 1), 0);
  EXPECT_EQ(space[0x40800018], 1u);
  EXPECT_EQ(qor::tune::upconverter_enable(h.get(), 21, 0), 0);
  EXPECT_EQ(space[0x40800018], 0u);
  // One bank channel selected: the enable stays as it is.
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, 2), 1);
  EXPECT_EQ(qor::tune::upconverter_enable(h.get(), 21, 1), 0);
  EXPECT_EQ(space[0x40800018], 0u);
  EXPECT_EQ(qor::tune::upconverter_enable(h.get(), 0, 1), -1);
}

TEST_F(BankCard, PreTunerRunBitOfEachSide) {
  open();
  card->set_mem(0x10000000u >> 2, 0x101);
  card->set_mem(0x20000000u >> 2, 0x100);
  EXPECT_EQ(qor::tune::pretuner_running(h.get(), 1), 1);
  EXPECT_EQ(qor::tune::pretuner_running(h.get(), 2), 0);
  EXPECT_EQ(qor::tune::pretuner_running(h.get(), 3), -1);
}

// A card without a processor module selected, RESAMP among its tuner
// options, a TFDD core in its first window (resampler of 8 phases, 2
// phase-stage filters, order 1) whose configuration the boot step and the
// tuner configuration read into the handle.
TEST_F(BankCard, TfddEngineSetsTheResamplerAfterTheTuner) {
  open_card(6, ",RESAMP");
  if (HasFatalFailure()) return;
  qor::sim::TunerCoreDesc core;
  core.nres = 8;
  core.nps = 2;
  core.o = 1;
  qor::sim::fit_card_tuner_core(*card, 0x10000000, core);
  {
    Capture quiet;
    set_tcfg(h.get(), 0, 0, 0x10000000);
    ASSERT_GE(qub_tuner_config(h.get()), 0);
  }
  ASSERT_EQ(h->pmsel, 0);
  ASSERT_EQ(h->cpc, 1);
  ASSERT_TRUE(h->topts & 0x80);
  ASSERT_EQ(h->tnres, 8);
  Capture c;
  setupTFDDengine(h.get(), 1, 16, 1000000, 8, 0, 0.0, 1.25, 0);
  EXPECT_NE(c.text().find("setupTFDDengine nps=2 order=1 nres=8 pfd=0\n"), std::string::npos) << c.text();
  EXPECT_EQ(h->resreg, 0x0CCCCCCD);
  EXPECT_EQ(h->resmn, 0x00050004);
}

} // namespace

namespace {

// The bank walk of the tuner entry on a card of type 4 with its two GC4016
// chips (0x140 and 0x180), four channels a chip: each bank channel of a
// sub-port is one chip channel, its NCO (page 16c + 12, register 0x12) read
// back from the simulated chips.
class Gc4016Bank : public tunertest::TunerCard {};

TEST_F(Gc4016Bank, WalkTunesEachChannelOfTheSubPort) {
  // Spacing 2^-8 (0x800000 in an NCO word); base 0.25: (2.25 x 2^31) low 32
  // bits 0x20000000. FTTM 1: the walk runs over channels / 2 = 4 indexes E,
  // E at 0.25 + (E - 1) / 256 on tuner port 2E - 1 (sub-port 1) or 2E
  // (sub-port 2): chip 1 or 2, channel E - 1. FTTM 2 (N1 4, N2 4): N1 / 2 =
  // 2 indexes, E at 0.25 + (E - 1) x 4 / 256 plus the bank offset 1.5 / 256
  // (0xC00000). An index of 6 alone (FTTM 2): first-stage index (6 - 1) / 4
  // + 1 = 2, tuned down by (6 - 1) % 4 spacings: 0.25 - 1 / 256 + 1.5 / 256,
  // on tuner port 3: chip 1, channel 1.
  struct Case {
    const char* what;
    int fttm, port, index, chip;
    std::vector<uint32_t> nco; // channels 0-3 of the chip
    int dmac;                  // the bank's DMA channel (link port 5 or 6)
  } cases[] = {
      {"fttm1 sub-port 1", 1, 1, 0, 0, {0x20000000, 0x20800000, 0x21000000, 0x21800000}, 9},
      {"fttm1 sub-port 2", 1, 2, 0, 1, {0x20000000, 0x20800000, 0x21000000, 0x21800000}, 10},
      {"fttm2 sub-port 1", 2, 1, 0, 0, {0x20C00000, 0x22C00000, 0, 0}, 9},
      {"fttm2 sub-port 2", 2, 2, 0, 1, {0x20C00000, 0x22C00000, 0, 0}, 10},
      {"fttm2 index 6", 2, 1, 6, 0, {0, 0x20400000, 0, 0}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_gc4016("", next_card());
    if (HasFatalFailure()) return;
    ASSERT_EQ(h->cpc, 4);
    h->topts |= 0x1000;
    h->fttm = c.fttm;
    h->chns = 8;
    ASSERT_EQ(qub_setkeyd(h.get(), 0, KEY_DFREQ, 1.0 / 256), 1);
    qor::tune::TunerBank* b = qor::tune::tuner_bank_state(h.get());
    ASSERT_NE(b, nullptr);
    *b = {};
    b->n1 = int16_t(c.fttm == 1 ? 8 : 4);
    b->n2 = int16_t(c.fttm == 1 ? 1 : 4);
    b->n3 = 1;
    b->offset = c.fttm == 1 ? 0.0 : 1.5 / 256;
    ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, c.index), 1);
    sim.clear_trace();
    std::string out;
    ASSERT_EQ(tune(c.port, -16, 64, 0, 0.25, 0x1000000, &out), 0) << out;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(chips->reg(c.chip, 16 * k + 12, 0x12, 4), c.nco[size_t(k)]) << k;
      EXPECT_EQ(chips->reg(1 - c.chip, 16 * k + 12, 0x12, 4), 0u) << k;
    }
    // One NCO word (four bytes from register 0x12) a bank channel.
    size_t words = 0;
    for (const auto& e : commands(16)) words += (e.cmd[1] & 0x3F) == 0x12 ? 1 : 0;
    size_t tuned = 0;
    for (uint32_t v : c.nco) tuned += v != 0 ? 1 : 0;
    EXPECT_EQ(words, tuned);
    EXPECT_EQ(h->mci, c.index);
    // The bank's channel block records the base frequency.
    EXPECT_EQ(uint32_t(h->dmac[c.dmac - 1][qor::datapath::Fcyn]), 0x20000000u);
  }
}

TEST_F(Gc4016Bank, FirstStageDecimationAndGain) {
  // FTTM 2, D1 64: a decimation change of bank index 1 on sub-port 1 writes
  // D1 whatever decimation it names, to every channel of the chip (the
  // all-channels mark): U = 4 x 64 / 2 = 128, DB0 = 128 / 4 - 1 | 0x7000.
  // Gain 0, d = 128, R = 4, Z = 33: the CIC terms cancel, and the first
  // stage's filter gain 1.095790183488 leaves fine = 2048 / 1.0957901835
  // = 1868.97.
  open_gc4016();
  h->topts |= 0x1000;
  h->fttm = 2;
  h->chns = 8;
  qor::tune::TunerBank* b = qor::tune::tuner_bank_state(h.get());
  ASSERT_NE(b, nullptr);
  *b = {};
  b->d1 = 64;
  b->d2 = 16;
  b->n1 = b->n2 = 4;
  b->n3 = 1;
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, 1), 1);
  std::string out;
  ASSERT_EQ(tune(1, -16, 1024, 0, 0.0, 0x2000000, &out), 0) << out;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(chips->reg(0, 16 * k + 14, 0x15, 2), 0x701Fu) << k;
    EXPECT_EQ(chips->reg(0, 16 * k + 14, 0x1E, 2), 1868u) << k;
  }
}

} // namespace
