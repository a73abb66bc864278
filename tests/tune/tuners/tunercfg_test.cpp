// Tuner configuration: kinds, counts, tables and clocks of a handle, the
// Tuner cfg words of the tuner cores, and the retries of checkTunerConfig on
// simulated cards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card/open/open_fixture.h"
#include "platform/sim/pm/pmsim.h"
#include "platform/sim/pm/tunersim.h"
#include "support/capture.h"
#include "tune/tuners/tuners.h"

using opentest::SimTest;
using qor::sim::CardDesc;
using Stdout = qor::test::Capture;

namespace {

constexpr uint32_t kTfdd = 0x44444654; // "TFDD"
constexpr uint32_t kDuc = 0x00435544;  // "DUC"

// The tuner tables as the handle's tables must read, written out by hand.
const std::vector<int32_t> kZavChan = {0, 0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3, 0,
                                       0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 0};
const std::vector<int32_t> kZavChip = {0, 1, 2, 1, 2, 1, 2, 1, 2, 3, 4, 3, 4, 3, 4, 3, 4,  5,
                                       6, 5, 6, 5, 6, 5, 6, 7, 8, 7, 8, 7, 8, 7, 8, 9, 10, 11};
const std::vector<int32_t> kZav4Link = {0, 5, 6, 5, 6, 5, 6, 5, 6, 5, 6};
const std::vector<int32_t> kZav4Adr = {0xFF00, 0x100,  0x200,  0x1000, 0x2000, 0x400,  0x800,  0x4000, 0x8000,
                                       0x5500, 0xAA00, 0xFF00, 0xCC00, 0x1100, 0x2200, 0x3300, 0xCC00};
const std::vector<int32_t> kZav2Link = {0, 1, 2, 3, 4, 5, 6};
const std::vector<int32_t> kZav2Adr = {0x3F00, 0x100, 0x2000, 0x200, 0x1000, 0x400, 0x800};
const std::vector<int32_t> kQubChan = {0, 0, 0, 0};
const std::vector<int32_t> kQubChip = {0, 1, 2, 0};
const std::vector<int32_t> kQubLink = {0, 5, 6};
const std::vector<int32_t> kQub3Adr = {0, 0, 0x2000};
const std::vector<int32_t> kQub4Adr = {0x1C0, 0x140, 0x180};
const std::vector<int32_t> kQub5Link = {0, 3, 4, 5, 8};
const std::vector<int32_t> kQub5Adr = {0x30000000, 0x10000000, 0x20000000, 0x30000000};
const std::vector<int32_t> kTovk3Chan = {0, 0, 1, 2, 3};
const std::vector<int32_t> kTovk3Chip = {0, 1, 1, 1, 1};
const std::vector<int32_t> kTovk3Link = {0, 6, 6};
const std::vector<int32_t> kTovk3Adr = {0, 0, 0};
const std::vector<int32_t> kTovkChan = {0, 0, 0, 1, 1, 2, 2, 3, 3};
const std::vector<int32_t> kTovkChip = {0, 1, 2, 1, 2, 1, 2, 1, 2};

// Table `which` of the handle, read entry by entry up to its end.
std::vector<int32_t> table(const QUBSTRUCT* h, int which) {
  std::vector<int32_t> out;
  const int n = qor::datapath::tuner_table_size(h->ttab[which]);
  for (int i = 0; i < n; ++i) {
    int32_t v = -99;
    EXPECT_EQ(qor::datapath::tuner_entry(h, which, i, &v), 1);
    out.push_back(v);
  }
  return out;
}

class TunerCfg : public SimTest {
protected:
  void open_card(int type, const std::string& extra = "", int devno = 0) {
    card = &sim.add_card(devno, CardDesc::of_type(type, 2));
    std::string cfg = "DEVNO=" + std::to_string(devno) + ",IOM=NONE" + extra;
    Stdout quiet;
    ASSERT_EQ(qub_open(h.get(), cfg.c_str(), nullptr, 0), 1);
  }
  void TearDown() override {
    Stdout quiet;
    if (h->magic == QUB_MAGIC) qub_close(h.get());
  }
  uint32_t cfg_word(int n) { return card->mem((h->cbase | 0x7FE0) + uint32_t(n)); }
  void set_cfg_word(int n, uint32_t v) { card->set_mem((h->cbase | 0x7FE0) + uint32_t(n), v); }
  int config() {
    Stdout quiet;
    return qub_tuner_config(h.get());
  }
  std::unique_ptr<QUBSTRUCT> h = fresh();
  qor::sim::Card* card = nullptr;
};

TEST_F(TunerCfg, SetTcfgOfATfddCore) {
  open_card(6, ",PM1=LENVIK");
  ASSERT_EQ(h->npm, 1);
  ASSERT_EQ(h->pmtype[0], 6);
  qor::sim::PmFitDesc d;
  d.sites.push_back({0x4250093, 1, 6}); // a LENVIK, its bus node on its own type's chain
  auto bus = qor::sim::fit_pms(*card, d);
  qor::sim::TunerCoreDesc core;
  core.clock_mhz = 250;
  core.o = 2;
  core.mdw = 10;
  core.nres = 1;
  core.nps = 1;
  qor::sim::fit_tuner_core(bus->space(qor::sim::pm_chain_code(6, 0)), 0x40000000, core);
  EXPECT_EQ(set_tcfg(h.get(), 2, 1, 0x40000000), kTfdd);
  EXPECT_EQ(cfg_word(4), kTfdd);
  EXPECT_EQ(cfg_word(5), 0x11523E81u);
  // Read back into the handle.
  EXPECT_EQ(get_tcfg(h.get(), 2), kTfdd);
  EXPECT_EQ(h->cpc, 1);
  EXPECT_EQ(h->ctclk, 250000000);
  EXPECT_EQ(h->tco, 2);
  EXPECT_EQ(h->tmdw, 10);
  EXPECT_EQ(h->tnres, 1);
  EXPECT_EQ(h->tnps, 1);
  EXPECT_EQ(h->tcfxo, 0);
  EXPECT_EQ(h->tcsig, kTfdd);
}

TEST_F(TunerCfg, SetTcfgWordForms) {
  open_card(6);
  struct {
    const char* what;
    qor::sim::TunerCoreDesc core;
    uint32_t word;
  } cases[] = {
      // A multi-core FPGA gives its channels per core; cfxo lands in the top bits.
      {"multi-core", {kTfdd, 0x434D0000, 4, 100, 1, 3, 0, 0, 3}, 0xC0190000u | 100u << 6 | 4u},
      {"multi-core low half", {kTfdd, 0x0000434D, 2, 1, 0, 0, 0, 0, 0}, 1u << 6 | 2u},
      {"no multi-core", {kTfdd, 0x12340000, 8, 200, 0, 0, 0, 0, 0}, 200u << 6 | 1u},
      // Only a TFDD core publishes its parameters.
      {"DUC", {kDuc, 0, 0, 125, 2, 10, 1, 1, 1}, 125u << 6 | 1u},
  };
  for (const auto& c : cases) {
    qor::sim::fit_card_tuner_core(*card, 0x10000000, c.core);
    EXPECT_EQ(set_tcfg(h.get(), 0, 0, 0x10000000), c.core.sig) << c.what;
    EXPECT_EQ(cfg_word(0), c.core.sig) << c.what;
    EXPECT_EQ(cfg_word(1), c.word) << c.what;
  }
}

TEST_F(TunerCfg, GetTcfgFieldsAndTrace) {
  open_card(6, ",TCLK=123456");
  set_cfg_word(2, kTfdd);
  set_cfg_word(3, 0x5ABCDE45); // cfxo 1, nps 1, nres 10, mdw 23, o 4, 0x379 MHz, cpc 5
  qub_setkeyl(h.get(), 0, KEY_VERBOSE, 2);
  std::string err;
  {
    qor::test::Capture cap(qor::test::Stream::Err);
    EXPECT_EQ(get_tcfg(h.get(), 1), kTfdd);
    err = cap.text();
  }
  qub_setkeyl(h.get(), 0, KEY_VERBOSE, 0);
  EXPECT_EQ(h->cpc, 5);
  EXPECT_EQ(h->ctclk, 123456); // TCLK overrides 889 MHz
  EXPECT_EQ(h->tco, 4);
  EXPECT_EQ(h->tmdw, 23);
  EXPECT_EQ(h->tnres, 10);
  EXPECT_EQ(h->tnps, 1);
  EXPECT_EQ(h->tcfxo, 1);
  EXPECT_EQ(err, "Tuner cfg i=1 sig=44444654 cpc=5 tclk=123456 o=4 mdw=23 nres=10 nps=1 cfxo=1\n");
  // Another signature leaves the core parameters as they were.
  set_cfg_word(3, kDuc);
  set_cfg_word(2, kDuc);
  EXPECT_EQ(get_tcfg(h.get(), 1), kDuc);
  EXPECT_EQ(h->tco, 4);
  EXPECT_EQ(h->tcsig, kDuc);
}

TEST_F(TunerCfg, PairsOutsideTheAreaAreRefused) {
  open_card(6);
  for (int i : {-1, 6, 100}) {
    sim.clear_trace();
    std::string out;
    {
      Stdout cap;
      EXPECT_EQ(get_tcfg(h.get(), i), 0u);
      EXPECT_EQ(set_tcfg(h.get(), i, 0, 0x10000000), 0u);
      out = cap.text();
    }
    EXPECT_TRUE(commands(-1).empty()) << i;
    EXPECT_NE(out.find("no Tuner cfg pair " + std::to_string(i)), std::string::npos) << out;
  }
}

TEST_F(TunerCfg, AlternateChipLayoutOfCardType12) {
  open_card(12, ",TALT1");
  EXPECT_EQ(h->tkind, 1);
  EXPECT_EQ(h->tchips, 2);
  EXPECT_EQ(h->cpc, 4);
  EXPECT_EQ(h->ntuners, 8);
  EXPECT_EQ(h->chns, 8);
  EXPECT_EQ(h->tclk, int32_t(h->cclk));
  EXPECT_EQ(table(h.get(), 0), kTovkChan);
  EXPECT_EQ(table(h.get(), 1), kTovkChip);
  EXPECT_EQ(table(h.get(), 2), kTovk3Link);
  EXPECT_EQ(table(h.get(), 3), kTovk3Adr);
}

TEST_F(TunerCfg, CardTypes) {
  struct {
    int type;
    const char* flags;
    int kind, chips, cpc, ntuners, chns, tclk; // tclk -1: the card clock
    std::vector<int32_t> chan, chip, link, adr;
  } cases[] = {
      {12, "", 1, 1, 4, 4, 4, -1, kTovk3Chan, kTovk3Chip, kTovk3Link, kTovk3Adr},
      {4, "", 2, 2, 4, 8, 8, 101000000, kZavChan, kZavChip, kQubLink, kQub4Adr},
      {4, ",XXX=SDDSXD", 2, 2, 4, 8, 8, 104000000, kZavChan, kZavChip, kQubLink, kQub4Adr},
      // Type 10 carries an old PM in site 1 unless told otherwise.
      {10, "", 2, 8, 4, 32, 32, 101000000, kZavChan, kZavChip, kZav4Link, kZav4Adr},
      {10, ",NOPM", 2, 0, 4, 0, 0, 101000000, kZavChan, kZavChip, kZav4Link, kZav4Adr},
      {3, "", 0, 0, 1, 0, 0, -1, kQubChan, kQubChip, kQubLink, kQub3Adr},
      // FPGA tuner cores with empty Tuner cfg words: no chips, 0 channels per core.
      {5, "", 4, 0, 0, 0, 0, -1, kZavChan, kZavChip, kQub5Link, kQub5Adr},
      // FTTM 3 with two chips of four channels and NBANK 4: 4 x 4 x 4.
      {4, ",FTTM=3,NBANK=4", 2, 2, 4, 8, 64, 101000000, kZavChan, kZavChip, kQubLink, kQub4Adr},
      {4, ",FTTM=2,NBANK=2,CPC=2", 2, 2, 2, 4, 4, 101000000, kZavChan, kZavChip, kQubLink, kQub4Adr},
      {4, ",CHNS=5,TCLK=7", 2, 2, 4, 8, 5, 7, kZavChan, kZavChip, kQubLink, kQub4Adr},
  };
  int devno = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + c.flags);
    if (h->magic == QUB_MAGIC) {
      Stdout quiet;
      qub_close(h.get());
    }
    open_card(c.type, c.flags, devno++);
    EXPECT_EQ(h->tkind, c.kind);
    EXPECT_EQ(h->tchips, c.chips);
    EXPECT_EQ(h->cpc, c.cpc);
    EXPECT_EQ(h->ntuners, c.ntuners);
    EXPECT_EQ(h->chns, c.chns);
    EXPECT_EQ(h->tclk, c.tclk < 0 ? int32_t(h->cclk) : c.tclk);
    EXPECT_EQ(table(h.get(), 0), c.chan);
    EXPECT_EQ(table(h.get(), 1), c.chip);
    EXPECT_EQ(table(h.get(), 2), c.link);
    EXPECT_EQ(table(h.get(), 3), c.adr);
  }
  // Card type 11 keeps FPGA tuner cores with its own link and address tables.
  {
    Stdout quiet;
    qub_close(h.get());
  }
  open_card(11, ",TEST", devno); // the open takes a card of type 11 only in test mode
  ASSERT_EQ(h->type, 11);
  EXPECT_GE(config(), 0);
  EXPECT_EQ(h->tkind, 4);
  EXPECT_EQ(table(h.get(), 0), kZavChan);
  EXPECT_EQ(table(h.get(), 1), kZavChip);
  EXPECT_EQ(table(h.get(), 2), kZav2Link);
  EXPECT_EQ(table(h.get(), 3), kZav2Adr);
  EXPECT_EQ(h->tclk, int32_t(h->cclk));
}

TEST_F(TunerCfg, OldPmSelectedOnAnyCard) {
  open_card(5, ",PM1=HESTRA,PMI=1");
  ASSERT_EQ(h->pmtype[0], 1); // the open records the configuration's module
  ASSERT_EQ(h->pmsel, 1);
  h->topts = 0; // cleared, so that the configuration is seen to set ITDEC (the open's already did)
  EXPECT_GE(config(), 0);
  EXPECT_EQ(h->tkind, 2);
  EXPECT_EQ(h->tchips, 8);
  EXPECT_EQ(h->cpc, 4);
  EXPECT_EQ(h->ntuners, 32);
  EXPECT_EQ(h->chns, 32);
  EXPECT_EQ(h->tclk, 101000000);
  EXPECT_EQ(h->topts & 0x40u, 0x40u); // ITDEC
  EXPECT_EQ(table(h.get(), 2), kZav4Link);
  // Both PMs (side 3: PM 1's type counts) with FTTM negative: twice the channels.
  {
    Stdout quiet;
    qub_close(h.get());
  }
  open_card(5, ",PM1=HESTRA,PMI=3", 1);
  ASSERT_EQ(h->pmsel, 3);
  EXPECT_GE(config(), 0);
  EXPECT_EQ(h->ntuners, 64);
  EXPECT_EQ(h->chns, 64);
}

TEST_F(TunerCfg, ImproperCpcIsReportedAndKept) {
  open_card(4, ",CPC=3");
  std::string out;
  {
    Stdout cap;
    qub_tuner_config(h.get());
    out = cap.text();
  }
  EXPECT_EQ(out, std::string("Improper Tuner CPC= setup: ") + h->config + "\n");
  EXPECT_EQ(h->cpc, 3);
}

TEST_F(TunerCfg, ItdecClearedByOneChannelPerChip) {
  open_card(12, ",CPC=1,ITDEC");
  EXPECT_EQ(h->cpc, 1);
  EXPECT_EQ(h->topts & 0x40u, 0u);
}

TEST_F(TunerCfg, CoresOfTheCardsMainFpga) {
  open_card(6);
  qor::sim::TunerCoreDesc core;
  core.clock_mhz = 250;
  qor::sim::fit_card_tuner_core(*card, 0x10000000, core);
  qor::sim::fit_card_tuner_core(*card, 0x20000000, core);
  set_tcfg(h.get(), 0, 0, 0x10000000);
  EXPECT_GE(config(), 0);
  EXPECT_EQ(h->tcores12, 2);
  EXPECT_EQ(h->tcores34, 0);
  EXPECT_EQ(h->tkind, 4);
  EXPECT_EQ(h->tchips, 2);
  EXPECT_EQ(h->cpc, 1);
  EXPECT_EQ(h->ntuners, 2);
  EXPECT_EQ(h->chns, 2);
  EXPECT_EQ(h->ctclk, 250000000);
  EXPECT_EQ(h->topts & 0x40u, 0x40u); // ITDEC set again by the kind's tables
  // A core that does not carry the expected signature gives no channels.
  set_cfg_word(0, kDuc);
  EXPECT_GE(config(), 0);
  EXPECT_EQ(h->tchips, 0);
  EXPECT_EQ(h->chns, 0);
}

TEST_F(TunerCfg, SelectedPmReadsItsOwnPair) {
  open_card(6, ",PM2=LENVIK,PMI=2");
  ASSERT_EQ(h->pmsel, 2);
  ASSERT_EQ(h->pmtype[1], 6);
  set_cfg_word(6, kTfdd);
  set_cfg_word(7, 4u | 200u << 6);
  EXPECT_GE(config(), 0);
  EXPECT_EQ(h->tchips, 2);
  EXPECT_EQ(h->cpc, 4);
  EXPECT_EQ(h->ntuners, 8);
  EXPECT_EQ(h->chns, 8);
  EXPECT_EQ(h->ctclk, 200000000);
}

TEST_F(TunerCfg, ExpectedSignatureFromTsig) {
  open_card(6, ",TSIG=DUC");
  EXPECT_EQ(uint32_t(h->tsig), kDuc);
  EXPECT_EQ(h->tsigtx, 1);
  qor::sim::TunerCoreDesc core;
  core.sig = kDuc;
  core.clock_mhz = 100;
  qor::sim::fit_card_tuner_core(*card, 0x20000000, core);
  set_tcfg(h.get(), 0, 0, 0x20000000);
  EXPECT_GE(config(), 0);
  EXPECT_EQ(h->tcores12, 1);
  EXPECT_EQ(h->tchips, 1);
}

TEST_F(TunerCfg, StateIsReset) {
  open_card(6);
  // The filter state that earlier tuner set-ups leave behind, written in:
  // the configuration clears whatever is there.
  h->lastdeffilt = 3;
  h->ovsr[0] = 2;
  h->ovsr[1] = 4;
  h->cfirgain = h->pfirgain = h->resgain = 0.5;
  h->cfirmark = 7;
  h->lastntaps = 64;
  EXPECT_GE(config(), 0);
  EXPECT_EQ(h->lastdeffilt, 0);
  EXPECT_EQ(h->ovsr[0], 0);
  EXPECT_EQ(h->ovsr[1], 0);
  EXPECT_EQ(h->cfirgain, 1.0);
  EXPECT_EQ(h->pfirgain, 1.0);
  EXPECT_EQ(h->resgain, 1.0);
  EXPECT_EQ(h->cfirmark, 0);
  EXPECT_EQ(h->lastntaps, 0);
}

TEST_F(TunerCfg, CheckWithChannelsSetDoesNotTouchTheCard) {
  open_card(6);
  // A handle whose channel count is known before any tuner configuration
  // ran: written in.
  h->ntuners = 0;
  h->chns = 5;
  sim.clear_trace();
  EXPECT_EQ(checkTunerConfig(h.get()), 0);
  EXPECT_TRUE(sim.commands().empty());
  EXPECT_EQ(h->chns, 5);
}

TEST_F(TunerCfg, CheckOnADeadCard) {
  open_card(6);
  ASSERT_EQ(h->ntuners, 0); // no configuration read yet
  ASSERT_EQ(h->chns, 0);
  qor::sim::Faults f;
  f.silent = true;
  card->set_faults(f);
  std::string out;
  int r;
  {
    Stdout cap;
    r = checkTunerConfig(h.get());
    out = cap.text();
  }
  card->set_faults({});
  EXPECT_LT(r, 0);
  EXPECT_EQ(out,
            "Trouble getting tuner Config. Try 1 of 5\n"
            "Trouble getting tuner Config. Try 2 of 5\n"
            "Trouble getting tuner Config. Try 3 of 5\n"
            "Trouble getting tuner Config. Try 4 of 5\n"
            "Trouble getting tuner Config. Try 5 of 5\n");
  EXPECT_EQ(h->tkind, 4);
  EXPECT_EQ(h->tchips, 0);
}

// Each table keeps its length: an index past its end is refused, never read.
TEST_F(TunerCfg, TablesKeepTheirLength) {
  open_card(12, ",TALT1");
  struct {
    int which, index;
    int32_t want; // -1: refused
  } cases[] = {
      {0, 8, 3},  {0, 9, -1}, {1, 8, 2},  {1, 9, -1},  {1, 63, -1}, {2, 2, 6},
      {2, 3, -1}, {3, 2, 0},  {3, 3, -1}, {0, -1, -1}, {4, 0, -1},
  };
  for (const auto& c : cases) {
    int32_t v = -7;
    std::string out;
    int r;
    {
      Stdout cap;
      r = qor::datapath::tuner_entry(h.get(), c.which, c.index, &v);
      out = cap.text();
    }
    if (c.want < 0) {
      EXPECT_EQ(r, -1) << c.which << " " << c.index;
      EXPECT_EQ(v, -7);
      EXPECT_FALSE(out.empty());
    } else {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(v, c.want) << c.which << " " << c.index;
    }
  }
  int32_t v = 0;
  // A table the handle does not have is refused too.
  h->ttab[1] = nullptr; // every configuration fills all tables: one taken away by hand
  {
    Stdout quiet;
    EXPECT_EQ(qor::datapath::tuner_entry(h.get(), 1, 0, &v), -1);
  }
}

} // namespace
