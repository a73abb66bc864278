// The tuner entry on simulated cards: HSP50016 control words of card type
// 2, the GC4016 chips of card type 4 reached through qub_tuner, the channel
// block words a change records, and the calculators beside the entry.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "datapath/dmaaddr.h"
#include "tune/tuners/tuner_fixture.h"
#include "support/capture.h"

using qor::test::Capture;
using tunertest::TunerCard;
using namespace qor::datapath;

namespace {

class TunerEntry : public TunerCard {
protected:
  // A card of `type` as its open finds it (types 2 and 3: tuner kind 0),
  // card `devno` opened with `extra`. Open takes a card of type 2 only in
  // test mode, which keeps its type.
  void open(int type, const std::string& extra = "", int devno = 0) {
    if (type == 2) {
      card = &sim.add_card(devno, qor::sim::CardDesc::of_type(2, 2));
      Capture quiet;
      const std::string cfg = "DEVNO=" + std::to_string(devno) + ",IOM=NONE" + extra;
      ASSERT_EQ(qub_open(h.get(), cfg.c_str(), nullptr, QUBF_TEST), 1);
      ASSERT_EQ(h->type, 2);
    } else {
      open_card(type, extra, devno);
    }
    if (HasFatalFailure()) return;
    if (type == 2 || type == 3) {
      ASSERT_EQ(h->tkind, 0);
    }
  }
};

TEST_F(TunerEntry, Hsp50016FullProgrammingWords) {
  open(2);
  auto hsp = qor::sim::fit_hsp50016(*card);
  ASSERT_EQ(tune(1, 16, 64, 0, 0.25, 0), 0);
  const auto w = hsp->words();
  ASSERT_EQ(w.size(), 7u); // words 1 to 7
  // gain 0: g = 6005, rem 0, gainword 32768; J = 25, shift = 75 - 25 = 50.
  EXPECT_EQ(w[3].hi, 0x80800u);
  EXPECT_EQ(w[3].lo, 100u);
  EXPECT_EQ(w[4].hi, 0xA003Fu);
  EXPECT_EQ(w[4].lo, 1u);
  // n = 0.25 x 2^32 = 0x40000000.
  EXPECT_EQ(w[0].hi, 0x24000u);
  EXPECT_EQ(w[0].lo, 9u);
  EXPECT_EQ(w[1].hi, 0x40400u);
  EXPECT_EQ(w[1].lo, 0u);
  EXPECT_EQ(w[2].hi, 0x60009u); // (2 x 16 + 5) >> 2
  EXPECT_EQ(w[5].hi, 0xC81D9u);
  EXPECT_EQ(w[6].lo, 2u);
  for (const auto& x : w) EXPECT_EQ(x.mask, 1u);
  EXPECT_EQ(h->lastntaps, 121);
  // The bracket: channel 1 held (| 4) and given back, IOC 0x11 0xC0 then 0x80.
  const auto side = commands(7);
  ASSERT_EQ(side.size(), 2u);
  EXPECT_EQ(side[0].cmd[2] & 4u, 4u);
  EXPECT_EQ(card->ioc(0x11), 0x80u);
}

TEST_F(TunerEntry, Hsp50016ChangesAndRefusals) {
  open(2);
  auto hsp = qor::sim::fit_hsp50016(*card);
  // A frequency change: word 1 only, with 0x30000.
  ASSERT_EQ(tune(2, 16, 64, 0, 0.5, 0x1000000), 0);
  ASSERT_EQ(hsp->words().size(), 1u);
  EXPECT_EQ(hsp->words()[0].hi, 0x38000u);
  EXPECT_EQ(hsp->words()[0].lo, 1u);
  EXPECT_EQ(hsp->words()[0].mask, 2u);
  // A gain change: words 4 and 5, 0xB0000 in word 5.
  ASSERT_EQ(tune(2, -16, 64, 0, 0.0, 0x4000000), 0);
  ASSERT_EQ(hsp->words().size(), 3u);
  EXPECT_EQ(hsp->words()[1].hi, 0x80000u);
  EXPECT_EQ(hsp->words()[2].hi, 0xB003Fu);
  // Quiet initialisation: word 6 as (0xD81C0, 0x2001), both channels.
  ASSERT_EQ(tune(-1, 16, 64, 0, 0.0, 0x200), 0);
  EXPECT_EQ(hsp->words().back().hi, 0xD81C0u);
  EXPECT_EQ(hsp->words().back().mask, 3u);
  const size_t before = hsp->words().size();
  struct Case {
    int ntuners, bits, dec;
    double f;
    int flags;
    std::string text;
  };
  const Case cases[] = {
      {4, 16, 75, 0.0, 0, "Err: Tuner dec=75 out of range [76-65536]\n"},
      {2, 16, 35, 0.0, 0, "Err: Tuner dec=35 out of range [36-65536]\n"},
      {2, 16, 65537, 0.0, 0, "Err: Tuner dec=65537 out of range [36-65536]\n"},
      {2, 24, 64, 0.0, 0, "Err: Tuner Illegal output format bits\n"},
      {2, 16, 64, 1.5, 0x1000000, "Err: Tuner Freq 1.500000 out of range [0-1]\n"},
  };
  for (const auto& c : cases) {
    h->ntuners = c.ntuners;
    std::string out;
    EXPECT_EQ(tune(1, c.bits, c.dec, 0, c.f, c.flags, &out), -1) << c.text;
    EXPECT_EQ(out, c.text);
  }
  EXPECT_EQ(hsp->words().size(), before);
  std::string out;
  ASSERT_EQ(tune(1, 16, 77, 0, 0.0, 0, &out), 0);
  EXPECT_EQ(out, "Warn: Tuner decimation rounded to 76\n");
}

TEST_F(TunerEntry, ChangesRecordTheirOwnWordOnly) {
  open(4);
  qor::sim::fit_gc4016(*card, {});
  const int ch = h->tdmacbase + 1;
  ASSERT_GE(ch, 1);
  int32_t* b = h->dmac[ch - 1];
  b[Dec] = 11;
  b[Gain] = 12;
  b[Fcyn] = 13;
  b[Master] = 0;
  ASSERT_EQ(tune(1, -16, 64, 0, 0.5, 0x1000000), 0);
  EXPECT_EQ(b[Fcyn], int32_t(0x40000000u)); // (0.5 + 2) x 2^31, low 32 bits
  EXPECT_EQ(b[Dec], 11);
  EXPECT_EQ(b[Gain], 12);
  ASSERT_EQ(tune(1, -16, 64, 6, 0.5, 0x4000000), 0);
  EXPECT_EQ(b[Gain], 6);
  EXPECT_EQ(b[Dec], 11);
  // A decimation change writes the Master's Dec only when Master is a channel.
  struct Case {
    int32_t master;
    bool written;
  };
  const Case cases[] = {{5, true}, {0, false}, {-1, false}, {49, false}, {1000, false}};
  for (const auto& c : cases) {
    b[Master] = c.master;
    if (c.master >= 1 && c.master <= 48) h->dmac[c.master - 1][Dec] = 0;
    ASSERT_EQ(tune(1, -16, 32, 0, 0.0, 0x2000000), 0) << c.master;
    EXPECT_EQ(b[Dec], 32);
    if (c.written) {
      EXPECT_EQ(h->dmac[c.master - 1][Dec], 32) << c.master;
    }
  }
}

TEST_F(TunerEntry, CalculatorsBesideTheEntry) {
  open(4, "", next_card());
  // Frequency words.
  uint32_t word = 1;
  EXPECT_EQ(qub_tuner_freq(h.get(), 0, 2.5, &word), 2.0);
  EXPECT_EQ(word, 0u); // (2 + 2) x 2^31, low 32 bits
  EXPECT_EQ(qub_tuner_freq(h.get(), 0, -3.0, nullptr), -1.0);
  EXPECT_EQ(qub_tuner_freq(h.get(), 0, 0.5, &word), 0.5);
  EXPECT_EQ(word, 0x40000000u);
  // The HSP50016 of card type 2: f x 2^32; 1.0 gives word 0 and reports 1.0.
  open(2, "", next_card());
  EXPECT_EQ(qub_tuner_freq(h.get(), 0, 1.0, &word), 1.0);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(qub_tuner_freq(h.get(), 0, 0.25, &word), 0.25);
  EXPECT_EQ(word, 0x40000000u);
  EXPECT_EQ(qub_tuner_freq(h.get(), 0, -3.0, nullptr), 0.0);
  // AD6620 decimation products.
  int c2 = 0, c5 = 0, r = 0, ov = 0;
  EXPECT_EQ(get_ad6620_dec(1000, &c2, &c5, &r, &ov), 992);
  EXPECT_EQ(c2, 16);
  EXPECT_EQ(c5, 31);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(get_ad6620_dec(64, &c2, &c5, &r, &ov), 64);
  EXPECT_EQ(c2, 2);
  EXPECT_EQ(c5, 16);
  ov = 1;
  EXPECT_EQ(get_ad6620_dec(64, &c2, &c5, &r, &ov), 64);
  EXPECT_EQ(c2, 1);
  EXPECT_EQ(c5, 32);
  c2 = -5;
  EXPECT_EQ(get_ad6620_dec(3, &c2, &c5, &r, nullptr), 3); // no fit: factors untouched
  EXPECT_EQ(c2, -5);
  EXPECT_EQ(get_ad6620_dec(5000, &c2, &c5, &r, nullptr), 4992); // RCF 16: 12 x 26 x 16
}

// The nearest decimation each tuner kind takes: the HSP50016 of card type
// 2 (36-65536, even), FPGA tuner cores of decimation width 10 (up to 1024)
// whose lower bound follows the output mode (4, 8 with RESAMP, 2 for mode
// 2, 1 above) and the GC4016 chips of card type 4 at four ports a chip
// (16 to 8192, even), ITDEC keeping the chips' running decimation out.
TEST_F(TunerEntry, NearestDecimations) {
  struct Case {
    int type;
    const char* flags;
    int o; // output mode of the card's FPGA tuner cores (-1: none fitted)
    int dec, want;
  };
  const Case cases[] = {
      {2, "", -1, 37, 38},    {2, "", -1, 70000, 65536}, {2, "", -1, 10, 36},           {6, "", 0, 3, 4},
      {6, "", 0, 1025, 1024}, {6, "", 0, 7, 8},          {6, ",RESAMP", 0, 5, 8},       {6, "", 2, 1, 2},
      {6, "", 3, 1, 1},       {4, ",ITDEC", -1, 3, 16},  {4, ",ITDEC", -1, 9001, 8192}, {4, ",ITDEC", -1, 101, 102},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + c.flags + " o " + std::to_string(c.o) + " dec " + std::to_string(c.dec));
    open(c.type, c.flags, next_card());
    if (HasFatalFailure()) return;
    if (c.o >= 0) {
      qor::sim::TunerCoreDesc core; // a TFDD core
      core.clock_mhz = 200;
      core.o = uint32_t(c.o);
      core.mdw = 10;
      fit_card_cores(core);
      if (HasFatalFailure()) return;
      ASSERT_EQ(h->tkind, 4);
      ASSERT_EQ(h->tmdw, 10);
    } else if (c.type == 4) {
      ASSERT_EQ(h->tkind, 2);
      ASSERT_EQ(h->cpc, 4);
    }
    Capture quiet;
    EXPECT_EQ(qub_tuner_dec(h.get(), c.dec, 1, 0), c.want);
  }
}

TEST_F(TunerEntry, OversamplingWord) {
  open(4, "", next_card());
  {
    Capture out;
    EXPECT_EQ(qub_tuner_ovsr(h.get(), 3, 1, 0), 0);
    EXPECT_EQ(out.text(), "");
  }
  EXPECT_EQ(card->mem(h->cbase | 0x7FEC), 3u);
  EXPECT_EQ(card->ioc(0x43), 3u);
  EXPECT_EQ(qub_tuner_ovsr(h.get(), 2, 2, 0), 0);
  EXPECT_EQ(card->mem(h->cbase | 0x7FEC), 0x20003u);
  EXPECT_EQ(card->ioc(0x83), 2u);
  EXPECT_EQ(h->ovsr[0], 3);
  EXPECT_EQ(h->ovsr[1], 2);
  // Card type 3 (AD6620) takes factors 0-2 only: a refused factor leaves
  // the word the card holds (here one an earlier set-up left) as it was.
  open(3, "", next_card());
  card->set_mem(h->cbase | 0x7FEC, 0x20003u);
  Capture out;
  EXPECT_EQ(qub_tuner_ovsr(h.get(), 3, 1, 0), -1);
  EXPECT_EQ(qub_tuner_ovsr(h.get(), -1, 1, 0), -1);
  EXPECT_EQ(out.text(),
            "Tuner Oversampling factor 3 is out of range [0-2]\n"
            "Tuner Oversampling factor -1 is out of range [0-2]\n");
  EXPECT_EQ(card->mem(h->cbase | 0x7FEC), 0x20003u);
}

} // namespace

namespace {

// TUNER ports set up through the port dispatcher on a GC4016 card.
class TunerPort : public TunerCard {
protected:
  void open(const std::string& extra = "", int devno = 0) {
    open_gc4016(extra, devno);
    sim.clear_trace();
  }
  int port(int n, int bits, int dec, std::string* out = nullptr) {
    Capture c;
    const int r = qub_ioport(h.get(), 4, n, -1, -1, bits, 10000000, 0.25, dec, 0, 0);
    if (out) *out = c.text();
    return r;
  }
};

TEST_F(TunerPort, GcPortProgramsItsChipAndBindsTheLinkChannel) {
  open();
  std::string out;
  const int t = port(1, -16, 64, &out);
  // Tuner channel: TCB channel count (10 on series 4) + port.
  ASSERT_EQ(t, 11) << out;
  // Port 1: chip 1 (0x140), link port 5, channel 9 on series 4.
  EXPECT_EQ(h->dmac[t - 1][Master], 9);
  EXPECT_EQ(h->dmac[t - 1][Port], 1);
  EXPECT_EQ(h->dmac[9 - 1][Type], 4);
  EXPECT_EQ(h->dmac[9 - 1][Port], 1);
  EXPECT_EQ(h->dmac[9 - 1][Master], -1);
  // What the chip holds, read back.
  EXPECT_EQ(chips->reg(0, 14, 0x15, 2), 0x701Fu);
  EXPECT_EQ(chips->reg(0, 14, 0x17), 0x6Bu);
  EXPECT_EQ(chips->reg(0, 12, 0x12, 4), 0x20000000u);
  EXPECT_EQ(chips->reg(0, -1, 0x0), 8u);
  // The channel block records the settings the tuner took.
  EXPECT_EQ(h->dmac[t - 1][Dec], 64);
  EXPECT_EQ(h->dmac[t - 1][Fcyn], int32_t(0x20000000u));
}

TEST_F(TunerPort, RefusedPorts) {
  open();
  struct Case {
    int port, bits;
    std::string text;
  };
  const Case cases[] = {
      {1, 24, "Tuner channels do not support format bits=24 on this card\n"},
      {9, 16, "Channel #9 out of range [1-8]\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(port(c.port, c.bits, 64, &out), -1) << c.text;
    EXPECT_EQ(out.substr(0, c.text.size()), c.text);
  }
  EXPECT_TRUE(commands(16).empty());
}

TEST_F(TunerPort, FilterNamesFromFlagsStayInTheDataFolder) {
  struct Case {
    const char* flags;
    const char* text;
  };
  const Case cases[] = {
      {",CFIR=../X", "Err: CFIR=../X is not a file name of the data folder: nothing loaded\n"},
      {",PFIR=/ETC/X", "Err: PFIR=/ETC/X is not a file name of the data folder: nothing loaded\n"},
      {",RFIR=A/B", "Err: RFIR=A/B is not a file name of the data folder: nothing loaded\n"},
  };
  int devno = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    open(c.flags, devno++);
    const size_t opened = seam.paths.size();
    std::string out;
    port(1, -16, 64, &out);
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    EXPECT_EQ(seam.paths.size(), opened) << "a file was opened";
    Capture quiet;
    qub_close(h.get());
  }
}

} // namespace

namespace {

// AD6620 chips of a card of type 3: the register writes of card command 16
// in order.
class Ad6620 : public TunerEntry {
protected:
  void SetUp() override {
    open(3);
    if (HasFatalFailure()) return;
    ASSERT_EQ(h->type, 3);
    sim.clear_trace();
  }
  int64_t last(uint32_t r) { return last_chip_write(r); }
};

TEST_F(Ad6620, DecimationFiveHundredRoundsToFourNinetySix) {
  std::string out;
  ASSERT_EQ(tune(1, 16, 500, 0, 0.25, 0, &out), 0);
  EXPECT_NE(out.find("Warn: Tuner decimation rounded to 496\n"), std::string::npos) << out;
  // get_ad6620_dec(1000): CIC2 16, CIC5 31, RCF 2 (written as 1 for real output).
  EXPECT_EQ(last(0x306), 15);
  EXPECT_EQ(last(0x308), 30);
  EXPECT_EQ(last(0x30A), 0);
  EXPECT_EQ(last(0x305), 6);  // K = log2(256) = 8, less 2
  EXPECT_EQ(last(0x307), 20); // 5 log2(31) = 24.77 -> 25, less 5
  EXPECT_EQ(last(0x309), 4);  // 1004 - 6005 / 6
  EXPECT_EQ(last(0x303), 0x20000000);
  EXPECT_EQ(last(0x300), 0); // reset released at the end
  EXPECT_EQ(card->ioc(0x11), 0x20u);
}

TEST_F(Ad6620, FrequencyChangeAndRefusals) {
  ASSERT_EQ(tune(2, 16, 500, 0, -0.5, 0x1000000), 0);
  EXPECT_EQ(last(0x303), int64_t(0xC0000000u));
  EXPECT_EQ(last(0x306), -1); // nothing else
  struct Case {
    int rate, dec;
    double f;
    std::string text;
  };
  const Case cases[] = {
      {10000000, 500, 1.5, "Err: AD6620 Tuner Freq 1.500000 out of range [0-1]\n"},
      {100, 500, 0.0, "Err: AD6620 Tuner rate=100 Hz below the decimation 496\n"},
  };
  for (const auto& c : cases) {
    sim.clear_trace();
    Capture cap;
    EXPECT_EQ(qub_tuner(h.get(), 1, 16, c.rate, c.dec, 0, c.f, 0), -1);
    EXPECT_NE(cap.text().find(c.text), std::string::npos) << c.text;
    EXPECT_TRUE(commands(16).empty());
  }
}

} // namespace

namespace {

TEST_F(Ad6620, DumpIsBracketedByTheIocRegister) {
  Capture out;
  EXPECT_EQ(qub_dump_ad6620(h.get(), 2), 1);
  const std::string t = out.text();
  EXPECT_NE(t.find("AD6620_MCR = "), std::string::npos) << t;
  EXPECT_NE(t.find("AD6620_RSV = "), std::string::npos) << t;
  const auto ioc = commands(14);
  ASSERT_EQ(ioc.size(), 2u);
  EXPECT_EQ(ioc[0].cmd[1], 0x12u);
  EXPECT_EQ(ioc[0].cmd[2], 0x30u);
  EXPECT_EQ(ioc[1].cmd[2], 0x20u);
  EXPECT_EQ(commands(17).size(), 14u);
}

} // namespace

namespace {

// The last default filter keeps its own RCF factor: a decimation change
// that changes the factor loads the default filter of the new factor.
TEST_F(Ad6620, DecimationChangeOfTheRcfFactorLoadsItsDefaultFilter) {
  std::string out;
  // Decimation 500: get_ad6620_dec(1000), RCF 2, written as 1 for real output.
  ASSERT_EQ(tune(1, 16, 500, 0, 0.25, 0, &out), 0);
  EXPECT_NE(out.find("fc_def1x"), std::string::npos) << out;
  // Decimation 1000: get_ad6620_dec(2000) takes RCF 4, written as 2.
  ASSERT_EQ(tune(1, 16, 1000, 0, 0.25, 0x2000000, &out), 0);
  EXPECT_NE(out.find("fc_def2x"), std::string::npos) << out;
  EXPECT_EQ(last_chip_write(0x30A), 1); // DECO = 2 - 1
  // The same factor again: nothing to load.
  ASSERT_EQ(tune(1, 16, 1000, 0, 0.25, 0x2000000, &out), 0);
  EXPECT_EQ(out.find("fc_def"), std::string::npos) << out;
}

} // namespace
