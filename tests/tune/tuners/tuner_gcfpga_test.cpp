// FPGA tuner cores (tuner kind 4) on a simulated series-5 card: the card's
// own cores in windows 0x10000000 and 0x20000000 (node 0) and the cores of
// a processor module (windows 0x40000000 and 0x80000000 of its bus node).
// Registers, filter ports and the order of writes are read back from the
// simulated cores.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/pm/pmsim.h"
#include "platform/sim/pm/tunersim.h"
#include "tune/tuners/filter.h"
#include "tune/tuners/tuner_fixture.h"
#include "tune/tuners/tuners.h"
#include "support/capture.h"

using qor::test::Capture;

namespace {

constexpr uint32_t kW1 = 0x10000000, kW2 = 0x20000000, kW3 = 0x40000000, kW4 = 0x80000000;
constexpr uint32_t kTfdd = 0x44444654;
// Register offsets of a tuner core channel.
constexpr uint32_t kSys = 0x00, kDec = 0x04, kGain = 0x08, kRmon = 0x0C, kRatio = 0x10, kOvsr = 0x14, kFreq = 0x18,
                   kPoff = 0x1C, kCfir = 0x28, kPfir = 0x30, kCfirCoef = 0x2C, kPfirCoef = 0x34;

// A core with output mode o, decimation width mdw and nps parallel paths.
qor::sim::TunerCoreDesc core_of(uint32_t o, uint32_t mdw, uint32_t nps = 0, uint32_t sig = kTfdd) {
  qor::sim::TunerCoreDesc d;
  d.sig = sig;
  d.clock_mhz = 200;
  d.o = o;
  d.mdw = mdw;
  d.nps = nps;
  return d;
}

class GcFpga : public tunertest::TunerCard {
protected:
  // A card of type 6 whose main FPGA holds two tuner cores.
  // Each call adds a further card and opens it in a fresh handle.
  void open_card(const qor::sim::TunerCoreDesc& core, const std::string& extra = "") {
    TunerCard::open_card(6, extra, next_card());
    if (HasFatalFailure()) return;
    fit_card_cores(core);
  }
  int tune(int port, int bits, int dec, int gain, double f, int flags, std::string* out = nullptr,
           int rate = 10000000) {
    Capture c;
    const int r = qub_tuner_gcfpga(h.get(), port, bits, rate, dec, gain, f, flags);
    if (out) *out = c.text();
    return r;
  }
  // Register offsets written, in order, within window w.
  std::vector<uint32_t> written(uint32_t w) {
    std::vector<uint32_t> regs;
    for (const auto& x : cores->writes())
      if ((x.address & 0xF0000000u) == w) regs.push_back(x.address & 0xFFFFu);
    return regs;
  }
};

TEST_F(GcFpga, ConfigurationFindsTheCardsCores) {
  open_card(core_of(1, 12));
  EXPECT_EQ(h->tkind, 4);
  EXPECT_EQ(h->tcores12, 2);
  EXPECT_EQ(h->tco, 1);
  EXPECT_EQ(h->tmdw, 12);
  EXPECT_EQ(h->tcsig, kTfdd);
}

TEST_F(GcFpga, FullProgrammingOfPortOne) {
  open_card(core_of(1, 12));
  ASSERT_EQ(tune(1, 16, 64, 0, 0.25, 0), 0);
  // (2 + 0.25) x 2^31 = 0x120000000, negated: 0xE0000000.
  EXPECT_EQ(cores->reg(kW1, 0, kFreq), 0xE0000000u);
  EXPECT_EQ(cores->reg(kW1, 0, kPoff), 0u);
  // Decimation 64: CIC decimation 32, written as 31.
  EXPECT_EQ(cores->reg(kW1, 0, kDec), 64u << 16 | 31u);
  // Gain 0 with R = 32: w = 25, coarse 30, fine 1.0.
  EXPECT_EQ(cores->reg(kW1, 0, kGain), 30u << 16 | 0x8000u);
  EXPECT_EQ(cores->reg(kW1, 0, kOvsr), 1u);
  // 16-bit input and output (format code 0), the FIR mode bit and run.
  EXPECT_EQ(cores->reg(kW1, 0, kSys), 0x11u);
  // The other core is untouched.
  EXPECT_TRUE(written(kW2).empty());
  // The order of a full programming: control without run, NCO, phase
  // offset, decimation, gain, ratio, m/n, oversampling, control with run.
  const std::vector<uint32_t> order = {kSys, kFreq, kPoff, kDec, kGain, kRatio, kRmon, kOvsr, kSys};
  EXPECT_EQ(written(kW1), order);
  EXPECT_EQ(cores->port(kW1, 0, kSys).size(), 0u);
  EXPECT_EQ(h->lastfdec, 64);
}

TEST_F(GcFpga, EvenPortsUseTheSecondCore) {
  open_card(core_of(1, 12));
  ASSERT_EQ(tune(2, 16, 16, 0, 0.5, 0), 0);
  EXPECT_EQ(cores->reg(kW2, 0, kDec), 16u << 16 | 7u);
  // (2 + 0.5) x 2^31 = 0x140000000, negated: 0xC0000000.
  EXPECT_EQ(cores->reg(kW2, 0, kFreq), 0xC0000000u);
  EXPECT_TRUE(written(kW1).empty());
}

TEST_F(GcFpga, DecimationBounds) {
  open_card(core_of(1, 12));
  struct {
    int dec;
    int result;
    const char* message;
    uint32_t decword;
  } cases[] = {
      {3, -2, "Err: Tuner dec=3 out of range [4-4096]\n", 0},
      {5000, -2, "Err: Tuner dec=5000 out of range [4-4096]\n", 0},
      {7, 0, "Warn: Tuner decimation rounded to 6\n", 6u << 16 | 2u},
      {4096, 0, "", 4096u << 16 | 2047u},
  };
  for (const auto& c : cases) {
    cores->clear_writes();
    std::string out;
    EXPECT_EQ(tune(1, 16, c.dec, 0, 0.0, 0, &out), c.result) << c.dec;
    if (c.message[0] != '\0') {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    if (c.result < 0) {
      EXPECT_TRUE(written(kW1).empty()) << c.dec;
    } else {
      EXPECT_EQ(cores->reg(kW1, 0, kDec), c.decword) << c.dec;
    }
  }
}

TEST_F(GcFpga, LowerBoundFollowsTheOutputMode) {
  struct {
    uint32_t o;
    const char* extra;
    int dec;
    int result;
  } cases[] = {
      {3, "", 1, 0},                               // o above 2: 1 allowed
      {2, "", 1, -2},                              // o = 2: at least 2
      {2, "", 2, 0},        {1, ",RESAMP", 4, -2}, // o below 2 with RESAMP: at least 8
      {1, ",RESAMP", 8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.o);
    open_card(core_of(c.o, 10), c.extra);
    EXPECT_EQ(tune(1, 16, c.dec, 0, 0.0, 0), c.result) << c.dec;
  }
}

TEST_F(GcFpga, GainSteps) {
  open_card(core_of(1, 12));
  struct {
    int gain;
    uint32_t word;
  } cases[] = {
      {0, 30u << 16 | 0x8000u},  // fine 1.0
      {6, 29u << 16 | 0x8000u},  // one coarse step less
      {3, 30u << 16 | 46340u},   // fine 2^0.5 = 46340.95 x 1/32768
      {-6, 31u << 16 | 0x8000u}, // one coarse step more
  };
  for (const auto& c : cases) {
    ASSERT_EQ(tune(1, 16, 64, c.gain, 0.0, 0x4000000), 0) << c.gain;
    EXPECT_EQ(cores->reg(kW1, 0, kGain), c.word) << c.gain;
  }
}

TEST_F(GcFpga, ChangesWriteOnlyTheirRegisters) {
  open_card(core_of(1, 12));
  struct {
    const char* what;
    int flags;
    std::vector<uint32_t> order;
  } cases[] = {
      {"frequency", 0x1000000, {kFreq}},
      {"gain", 0x4000000, {kDec, kGain}},
      {"decimation", 0x2000000, {kDec, kGain}},
      {"light", 0x8000000, {kSys, kDec, kGain}},
  };
  for (const auto& c : cases) {
    cores->clear_writes();
    ASSERT_EQ(tune(1, 16, 32, 0, 0.25, c.flags), 0) << c.what;
    EXPECT_EQ(written(kW1), c.order) << c.what;
  }
}

TEST_F(GcFpga, LightReprogrammingForgetsTheLoadedFilters) {
  open_card(core_of(1, 12));
  h->topts |= 0x3; // UFILT, UCFIR
  ASSERT_EQ(tune(1, 16, 32, 0, 0.0, 0x8000000), 0);
  EXPECT_EQ(h->topts & 0x3u, 0u);
}

TEST_F(GcFpga, QuietInitialisationStopsTheChannel) {
  open_card(core_of(1, 12));
  ASSERT_EQ(tune(2, 16, 64, 0, 0.0, 0x200), 0);
  EXPECT_EQ(written(kW2), std::vector<uint32_t>{kSys});
  EXPECT_EQ(cores->reg(kW2, 0, kSys), 0u);
}

TEST_F(GcFpga, RateChangeDoesNothing) {
  open_card(core_of(1, 12));
  ASSERT_EQ(tune(1, 16, 64, 0, 0.0, 0x10000000), 0);
  EXPECT_TRUE(cores->writes().empty());
}

TEST_F(GcFpga, SignatureFaults) {
  struct {
    uint32_t sig;
    const char* message;
  } cases[] = {
      {0, "Err: No core signature loaded in the FPGA\n"},
      {0x44434241, "Err: Incorrect core signature=ABCD loaded in the FPGA\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    open_card(core_of(1, 12, 0, c.sig));
    get_tcfg(h.get(), 0);
    EXPECT_EQ(h->tcsig, c.sig);
    std::string out;
    EXPECT_EQ(tune(1, 16, 64, 0, 0.0, 0, &out), -1);
    EXPECT_EQ(out, c.message);
    EXPECT_TRUE(cores->writes().empty());
  }
}

TEST_F(GcFpga, OutputFormatsAndFrequencyRange) {
  open_card(core_of(1, 12));
  std::string out;
  EXPECT_EQ(tune(1, 24, 64, 0, 0.0, 0, &out), -1);
  EXPECT_EQ(out, "Err: GCFPGA Illegal output format bits=24\n");
  EXPECT_TRUE(cores->writes().empty());
  // 8-bit complex output: format code 1 + 8 in the output field.
  ASSERT_EQ(tune(1, -8, 64, 0, 2.5, 0, &out), 0);
  EXPECT_NE(out.find("Warn: Tuner freq 2.500000 out of range [-1,2]. Now set to zero.\n"), std::string::npos);
  EXPECT_EQ(cores->reg(kW1, 0, kSys), 0x9011u);
  // Frequency 0: 2 x 2^31 = 0x100000000, negated low 32 bits 0.
  EXPECT_EQ(cores->reg(kW1, 0, kFreq), 0u);
}

TEST_F(GcFpga, OversamplingScalesDecimationAndGain) {
  open_card(core_of(1, 12));
  h->ovsr[0] = 2;
  ASSERT_EQ(tune(1, 16, 32, 0, 0.5, 0), 0);
  // Decimation 64 (R 32), frequency 0.25, gain 6 dB higher.
  EXPECT_EQ(cores->reg(kW1, 0, kDec), 64u << 16 | 31u);
  EXPECT_EQ(cores->reg(kW1, 0, kFreq), 0xE0000000u);
  EXPECT_EQ(cores->reg(kW1, 0, kGain), 29u << 16 | 0x8000u);
  EXPECT_EQ(cores->reg(kW1, 0, kOvsr), 2u);
}

TEST_F(GcFpga, OversamplingBeyondTheClockIsReported) {
  open_card(core_of(1, 12));
  h->ovsr[0] = 4;
  std::string out;
  ASSERT_EQ(tune(1, 16, 16, 0, 0.0, 0, &out, 100000000), 0);
  EXPECT_NE(out.find("Err: GCFPGA Tuner Oversampling=4 not supported at 100000000 Hz input rate with tclk=200000000\n"),
            std::string::npos)
      << out;
}

TEST_F(GcFpga, ResamplerRegistersOfTheHandle) {
  open_card(core_of(1, 12));
  h->resreg = 0x0CCCCCCD;
  h->resmn = 0x00050004;
  ASSERT_EQ(tune(1, 16, 64, 0, 0.0, 0), 0);
  EXPECT_EQ(cores->reg(kW1, 0, kRatio), 0x0CCCCCCDu);
  EXPECT_EQ(cores->reg(kW1, 0, kRmon), 0x00050004u);
}

TEST_F(GcFpga, DefaultFilterFilesAsked) {
  struct {
    uint32_t o;
    int dec;
    const char* extra;
    const char* cfir;
    const char* pfir;
  } cases[] = {
      {3, 1, "", "cfir_80f", "pfir_80f"},
      {1, 4, "", "cfir_80e", "pfir_80e"}, // below U = 8
      {1, 64, "", "cfir_80", "pfir_80"},
      {1, 64, ",RESAMP", "dfir_25", "pfir_80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cfir);
    open_card(core_of(c.o, 12), c.extra);
    std::string out;
    ASSERT_EQ(tune(1, 16, c.dec, 0, 0.0, 0, &out), 0);
    EXPECT_NE(out.find(std::string(c.cfir) + ".prm"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(c.pfir) + ".prm"), std::string::npos) << out;
  }
}

TEST_F(GcFpga, ParallelPathsDesignTheirFilters) {
  open_card(core_of(2, 12, 2));
  ASSERT_EQ(h->tnps, 2);
  ASSERT_EQ(tune(1, 16, 8, 0, 0.25, 0), 0);
  // Two paths: 0x18 and 0x19 take 2 x phinc; 0x1C and 0x1D take 0 and phinc.
  // (Node 0 is word-addressed, so byte offsets 0x19 and 0x1D share their
  // words with 0x18 and 0x1C: the last write wins.)
  EXPECT_EQ(cores->reg(kW1, 0, kFreq), 0xC0000000u);
  // CFIR of (4 << 2) / 2 = 8 taps, PFIR of 64 taps at decimation 2.
  EXPECT_FALSE(cores->port(kW1, 0, kCfir).empty());
  EXPECT_FALSE(cores->port(kW1, 0, kCfirCoef).empty());
  EXPECT_FALSE(cores->port(kW1, 0, kPfirCoef).empty());
  EXPECT_EQ(h->lastntaps, 64);
  EXPECT_EQ(h->pfirdec, 2);
}

TEST_F(GcFpga, FlagFileNamesStayInTheDataFolder) {
  struct {
    const char* flags;
    int call; // tuner change flags of the call
    const char* text;
  } cases[] = {
      {",LUT=../X", 0, "Err: LUT=../X is not a file name of the data folder: nothing loaded\n"},
      {",LUT=A/B", 0, "Err: LUT=A/B is not a file name of the data folder: nothing loaded\n"},
      {",PRESAMP,PRECFIR=../X", 0x4000, "Err: PRECFIR=../X is not a file name of the data folder: nothing loaded\n"},
      {",PRESAMP,PRERFIR=/ETC/X", 0x4000,
       "Err: PRERFIR=/ETC/X is not a file name of the data folder: nothing loaded\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    open_card(core_of(1, 12), c.flags);
    h->presdec = 64;
    const uint32_t topts = h->topts;
    std::string out;
    EXPECT_EQ(tune(1, 16, 64, 0, 0.0, c.call, &out), 0);
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    // Only the default filter files were looked for (every file the loader
    // tries to open is named in its message).
    EXPECT_EQ(out.find("x.prm"), std::string::npos) << out;
    EXPECT_EQ(h->topts, topts);
  }
}

// The table mode (0x80) comes with a table only: a table that is not
// loaded (no such file, a name outside the data folder) leaves the FIR mode
// and the run bit (0x11), so the core does not look samples up in a table
// it never received. (A loaded table keeps 0x80: the bank-port tests load
// one on a module.)
TEST_F(GcFpga, LookupTableModeInTheControlWordOnlyWithItsTable) {
  const pmtest::RootAt root{QUB_BUILD_ROOT};
  const struct {
    const char* flags;
    uint32_t sys;
    const char* said;
  } cases[] = {
      {",LUT=SINE", 0x11, "lut_sine"},
      {",LUT=../X", 0x11, "Err: LUT=../X is not a file name of the data folder: nothing loaded\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    open_card(core_of(1, 12), c.flags);
    if (HasFatalFailure()) return;
    std::string out;
    ASSERT_EQ(tune(1, 16, 64, 0, 0.0, 0, &out), 0);
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_EQ(cores->reg(kW1, 0, kSys), c.sys);
  }
}

TEST_F(GcFpga, CorePortFilterGoesToTheCoresFir) {
  open_card(core_of(1, 12));
  h->ptype = 7; // a core port
  h->lastfdec = 2;
  cores->access(kW1 | kDec, true, 0x1234);
  // 15 equal taps of 8192.
  std::vector<int16_t> taps(15, 8192);
  int r;
  {
    Capture quiet;
    r = qub_loadfc(h.get(), 1, taps.data(), 15, 0);
  }
  EXPECT_EQ(r, 15);
  EXPECT_NE(h->topts & 0x100000u, 0u); // FIRONLY
  // Sum 15 x 8192 = 122880: gain 1.875.
  EXPECT_DOUBLE_EQ(h->cfirgain, 1.875);
  EXPECT_FALSE(cores->port(kW1, 0, kPfir).empty());
  EXPECT_FALSE(cores->port(kW1, 0, kPfirCoef).empty());
  // Core register key 4 of the port cleared.
  EXPECT_EQ(cores->reg(kW1, 0, kDec), 0u);
}

TEST_F(GcFpga, QtTunerTakesTheTapsAlone) {
  open_card(core_of(1, 12));
  h->dsig = int32_t(uint32_t('Q') << 16); // third character: odd ports
  const int32_t taps[4] = {65536, 2 * 65536, 2 * 65536, 65536};
  int r;
  {
    Capture quiet;
    r = setup_fpga_filter(h.get(), 1, 0, kW1 | kPfir, 1, 2, 4, taps);
  }
  EXPECT_EQ(r, 4);
  // No control or sequence words; half the symmetric set (2 taps, clipped
  // to 65535 before the shift by 15) with their indexes, highest first.
  EXPECT_TRUE(cores->port(kW1, 0, kPfir).empty());
  const std::vector<uint32_t> coefs = {uint32_t(65535) << 15 | 1u, uint32_t(65535) << 15 | 0u};
  EXPECT_EQ(cores->port(kW1, 0, kPfirCoef), coefs);
}

// With verbose bit 1 the filter program is traced before it is written: its
// sizes, then each sequence word with its fields, first to last. Sixteen
// taps i x i at order 3, decimation 2: neither symmetric nor antisymmetric
// and shared, so a = 16 = 2 << 3, ttaps 8, tpc 2, cps 1, 2 taps stored per
// phase. Worked by hand: d 2, g 0, cadr 1, bbase 1, r 1 + 1; word 0: run 0,
// radr 2, aadr 1, badr 1, aload and bload; then cadr 0, bbase 0, na 1, nb 1,
// r 2; word 1: run 2, radr 4, aadr 1, badr 1, all four flags.
TEST_F(GcFpga, FilterProgramTrace) {
  open_card(core_of(1, 12));
  std::vector<int32_t> taps(16);
  for (int i = 0; i < 16; ++i) taps[size_t(i)] = i * i;
  for (int verbose : {2, 0}) {
    SCOPED_TRACE(verbose);
    qub_setkeyl(h.get(), 0, KEY_VERBOSE, verbose);
    cores->clear_writes();
    Capture c;
    EXPECT_EQ(setup_fpga_filter(h.get(), 1, 0, kW1 | kPfir, 3, 2, 16, taps.data()), 8);
    const std::string trace =
        "Filter order=3 dec=2 tpc=2 cps=1 ttaps=8 staps=2 sym=0 odd=0 anti=0 nps=1\n"
        "Filter Sequence 0=03081041 aadr=01 badr=01 cadr=01 radr=02 aload=1 bload=1 acc=0 aco=0\n"
        "Filter Sequence 1=0f100041 aadr=01 badr=01 cadr=00 radr=04 aload=1 bload=1 acc=1 aco=1\n";
    EXPECT_EQ(c.text(), verbose ? trace : "");
    // Control word, then the sequence last first.
    const std::vector<uint32_t> words = cores->port(kW1, 0, kPfir);
    ASSERT_GE(words.size(), 3u);
    EXPECT_EQ(std::vector<uint32_t>(words.end() - 3, words.end()),
              (std::vector<uint32_t>{0xA0010002u, 0x0F100041u, 0x03081041u}));
  }
  // The trace gives each address as computed, where the word keeps its low
  // 6 bits. Sixty-four plain taps at order 0, decimation 64: a = 64 =
  // 64 << 0, so ttaps 1 and tpc 64, cps 1, not shared. Worked by hand: every
  // word loads a and b, cadr 63 - i, aadr = cadr + i = 63, badr 63,
  // r stays 1 and run 2i - 1, so radr = 2i: word 32 has radr 0x40 (0 in the
  // word), word 63 radr 0x7E (0x3E in the word).
  std::vector<int32_t> wide(64);
  for (int i = 0; i < 64; ++i) wide[size_t(i)] = i * i;
  qub_setkeyl(h.get(), 0, KEY_VERBOSE, 2);
  Capture c;
  setup_fpga_filter(h.get(), 1, 0, kW1 | kPfir, 0, 64, 64, wide.data());
  for (const char* line : {"Filter order=0 dec=64 tpc=64 cps=1 ttaps=1 staps=0 sym=0 odd=0 anti=0 nps=1\n",
                           "Filter Sequence 31=07fa0fff aadr=3f badr=3f cadr=20 radr=3e aload=1 bload=1 acc=1 aco=0\n",
                           "Filter Sequence 32=0701ffff aadr=3f badr=3f cadr=1f radr=40 aload=1 bload=1 acc=1 aco=0\n",
                           "Filter Sequence 63=0ff80fff aadr=3f badr=3f cadr=00 radr=7e aload=1 bload=1 acc=1 aco=1\n"})
    EXPECT_NE(c.text().find(line), std::string::npos) << line << c.text();
}

TEST_F(GcFpga, DumpReadsTheChannel) {
  open_card(core_of(1, 12));
  ASSERT_EQ(tune(1, 16, 64, 0, 0.25, 0), 0);
  Capture c;
  EXPECT_EQ(qub_dump_gcfpga(h.get(), 1), 1);
  EXPECT_EQ(c.text(),
            "GCFPGA PM=0 Port=1 Chip=1 Tadr=10000000 Channel=0 Parameters:\n"
            "GCFPGA_SYS   = 00000011\n"
            "GCFPGA_OVSR  = 00000001\n"
            "GCFPGA_FREQ  = 1fffffff\n"
            "GCFPGA_DEC   = 0040001f\n"
            "GCFPGA_GAIN  = 001e8000\n"
            "GCFPGA_RATIO = 00000000\n"
            "GCFPGA_RMON  = 00000000\n"
            "GCFPGA_POFF  = 00000000\n");
}

TEST_F(GcFpga, SilentCardEndsTheSequence) {
  open_card(core_of(1, 12));
  qor::sim::Faults f;
  f.silent = true;
  card->set_faults(f);
  std::string out;
  EXPECT_EQ(tune(1, 16, 64, 0, 0.0, 0, &out), -1);
  EXPECT_NE(out.find("Err: GCFPGA Tuner core at 10000000 not answering\n"), std::string::npos) << out;
  EXPECT_EQ(cores->writes().size(), 0u);
}

// The cores of a processor module: four channels per core, reached by
// messages to the PM's bus node.
class GcFpgaPm : public GcFpga {
protected:
  void open_pm(const qor::sim::TunerCoreDesc& core) { open_pm_cores(core, {kW3, kW4}); }
};

TEST_F(GcFpgaPm, ChannelOfAProcessorModule) {
  open_pm(core_of(1, 12));
  ASSERT_EQ(h->tkind, 4);
  ASSERT_EQ(h->tchips, 2);
  // Port 3: chip 1 (window 0x40000000), channel 1.
  ASSERT_EQ(tune(3, 16, 64, 0, 0.25, 0), 0);
  EXPECT_EQ(cores->reg(kW3, 1, kFreq), 0xE0000000u);
  EXPECT_EQ(cores->reg(kW3, 1, kDec), 64u << 16 | 31u);
  EXPECT_EQ(cores->reg(kW3, 0, kDec), 0u);
  // On a PM the run bit is left to the stream start, and the option word is
  // written.
  EXPECT_EQ(cores->reg(kW3, 1, kSys), 0x10u);
  EXPECT_EQ(cores->option(kW3), 0u);
  bool option = false;
  for (const auto& w : cores->writes()) option = option || w.address == (kW3 | 0x800000u);
  EXPECT_TRUE(option);
}

TEST_F(GcFpgaPm, ParallelPathsGetTheirOwnPhases) {
  // The cfg word holds nps in two bits; a core of four paths is set in the
  // handle directly.
  open_pm(core_of(2, 12, 1));
  h->tnps = 4;
  ASSERT_EQ(tune(1, 16, 8, 0, 0.25, 0x1000000), 0);
  const uint32_t phinc = 0xE0000000u;
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(cores->reg(kW3, 0, kFreq + k), 4u * phinc) << k;
    EXPECT_EQ(cores->reg(kW3, 0, kPoff + k), k * phinc) << k;
  }
}

TEST_F(GcFpgaPm, BroadcastToEveryChannel) {
  open_pm(core_of(1, 12));
  // A PM number in the high half: every channel of the chip's core.
  ASSERT_EQ(tune(1 << 16 | 2, 16, 64, 0, 0.0, 0), 0);
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(cores->reg(kW4, ch, kDec), 64u << 16 | 31u) << ch;
}

} // namespace

namespace {

// The default filter files made into the build tree's data folder.
class ShippedFilters : public GcFpga {
protected:
  const pmtest::RootAt root{QUB_BUILD_ROOT};
};

TEST_F(ShippedFilters, FullProgrammingLoadsTheDefaults) {
  open_card(core_of(1, 12));
  std::string out;
  ASSERT_EQ(tune(1, 16, 64, 0, 0.0, 0, &out), 0);
  EXPECT_EQ(out.find("Error opening"), std::string::npos) << out;
  // cfir_80 (21 taps, half length 11) and pfir_80 (63 taps, half length 32)
  // reached the core's filter programs.
  EXPECT_FALSE(cores->port(kW1, 0, kCfir).empty());
  EXPECT_FALSE(cores->port(kW1, 0, kCfirCoef).empty());
  EXPECT_FALSE(cores->port(kW1, 0, kPfirCoef).empty());
  // Their DC gains correct the gain; the option word is as before the loads.
  EXPECT_NE(h->cfirgain, 1.0);
  EXPECT_NE(h->pfirgain, 1.0);
  EXPECT_EQ(h->topts & 0x3u, 0u);
}

TEST_F(ShippedFilters, EachFileFitsItsTarget) {
  struct {
    const char* name;
    int result; // half length qub_loadfc takes
  } fpga[] = {{"cfir_80", 11}, {"cfir_80e", 11}, {"cfir_80f", 11},        {"dfir_25", 11},
              {"cfir_90", 11}, {"pfir_80", 32},  {"pfir_80e", 32},        {"pfir_80f", 32},
              {"pfir_90", 32}, {"pfir_150", 32}, {"res_8x256_100", 1024}, {"res_10x2048_100", 10240}};
  open_card(core_of(1, 12));
  for (const auto& f : fpga) {
    Capture quiet;
    EXPECT_EQ(qub_loadfile(h.get(), f.name, LOAD_FILTER | 1), f.result) << f.name;
  }
}

} // namespace

namespace {

// What the channel block records is what the core took: a frequency out of
// [-1, 2] is taken as 0, and the block's Fcyn is 0's NCO word,
// (0 + 2) x 2^31 = 0x100000000, low 32 bits 0.
TEST_F(GcFpga, TheChannelBlockRecordsTheFrequencyTheCoreTook) {
  open_card(core_of(1, 12));
  const int ch = 3; // port 1 of the card itself: channel port + 2
  struct {
    double f;
    uint32_t core, block;
  } cases[] = {
      {0.25, 0xE0000000u, 0x20000000u}, // (2.25 x 2^31): block 0x120000000, core its negation
      {3.0, 0u, 0u},
      {-1e300, 0u, 0u},
      {5e9, 0u, 0u},
  };
  for (const auto& c : cases) {
    Capture quiet;
    ASSERT_EQ(qub_tuner(h.get(), 1, 16, 10000000, 64, 0, c.f, 0x1000000), 0) << c.f;
    EXPECT_EQ(cores->reg(kW1, 0, kFreq), c.core) << c.f;
    EXPECT_EQ(uint32_t(h->dmac[ch - 1][qor::datapath::Fcyn]), c.block) << c.f;
    EXPECT_EQ(card->mem(qor::device::blockAddress(*h, ch) + uint32_t(qor::datapath::Fcyn)), c.block) << c.f;
  }
}

// The NCO word beside the frequency it gives: (f + 2) x 2^31, low 32 bits,
// f clamped to [-1, 2].
TEST_F(GcFpga, TunerFrequencyGivesTheNcoWord) {
  open_card(core_of(1, 12));
  struct {
    double f, got;
    uint32_t word;
  } cases[] = {{0.25, 0.25, 0x20000000u}, {-0.5, -0.5, 0xC0000000u}, {2.5, 2.0, 0u}, {-3.0, -1.0, 0x80000000u}};
  for (const auto& c : cases) {
    uint32_t word = 1;
    EXPECT_DOUBLE_EQ(qub_tuner_freq(h.get(), 0, c.f, &word), c.got) << c.f;
    EXPECT_EQ(word, c.word) << c.f;
  }
  EXPECT_DOUBLE_EQ(qub_tuner_freq(h.get(), 0, 0.25, nullptr), 0.25);
}

} // namespace

namespace {

// Tuner cores in windows 3 and 4 of the card's main FPGA, four channels
// each: a filter load names the port's channel (address | channel << 16).
class GcFpgaWindows34 : public GcFpga {
protected:
  void open_cores34() {
    TunerCard::open_card(6, "", next_card());
    if (HasFatalFailure()) return;
    qor::sim::TunerCoreDesc core = core_of(1, 12);
    core.mc_sig = 0x434D;
    core.mc_chans = 4;
    Capture quiet;
    for (uint32_t w : {kW3, kW4}) qor::sim::fit_card_tuner_core(*card, w, core);
    set_tcfg(h.get(), 1, 0, kW3);
    ASSERT_GE(qub_tuner_config(h.get()), 0);
    ASSERT_EQ(h->tcores34, 2);
    ASSERT_EQ(h->tcores12, 0);
    cores = qor::sim::fit_card_tuner_cores(*card, {kW3, kW4}, 4);
  }
};

TEST_F(GcFpgaWindows34, FilterLoadsGoToThePortsChannel) {
  open_cores34();
  // A 31-tap symmetric set: half length 16, a PFIR.
  std::vector<int16_t> taps(31, 100);
  struct {
    int port;
    uint32_t window;
    size_t chan; // port p: core 4 - (p & 1), channel (p - 1) / 2
  } cases[] = {{1, kW3, 0}, {5, kW3, 2}, {4, kW4, 1}};
  for (const auto& c : cases) {
    size_t before[4][2];
    for (size_t ch = 0; ch < 4; ++ch) {
      before[ch][0] = cores->port(kW3, ch, kPfir).size();
      before[ch][1] = cores->port(kW4, ch, kPfir).size();
    }
    {
      Capture quiet;
      ASSERT_EQ(qub_loadfc(h.get(), c.port, taps.data(), 31, 0), 16) << c.port;
    }
    for (size_t ch = 0; ch < 4; ++ch)
      for (int w = 0; w < 2; ++w) {
        const uint32_t window = w == 0 ? kW3 : kW4;
        const bool mine = window == c.window && ch == c.chan;
        EXPECT_EQ(cores->port(window, ch, kPfir).size() > before[ch][w], mine)
            << "port " << c.port << " window " << std::hex << window << " channel " << ch;
      }
  }
}

} // namespace

namespace {

// With PRESAMP the rate the tuner sees is the port's rate times the
// resampler ratio; a product beyond what an int holds (or below 0) is
// refused with a message before it is converted, and the core is left as
// it was. A ratio of 2 maps 10 MHz to 20 MHz and tunes.
TEST_F(GcFpga, ResamplerMappedRateOutOfRangeIsRefused) {
  struct Case {
    double ratio; // x 10 MHz
    int result;
    const char* message;
  };
  const Case cases[] = {{1000.0, -1, "Err: Tuner rate=10000000 Hz with resampler ratio 1000.000000 out of range\n"},
                        {215.0, -1, "Err: Tuner rate=10000000 Hz with resampler ratio 215.000000 out of range\n"},
                        {-1.0, -1, "Err: Tuner rate=10000000 Hz with resampler ratio -1.000000 out of range\n"},
                        {2.0, 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ratio);
    open_card(core_of(1, 12), ",PRESAMP");
    ASSERT_EQ(h->ratio, 1.0); // PRESAMP at open: ratio 1
    ASSERT_EQ(qub_setkeyd(h.get(), 0, KEY_RATIO, c.ratio), 1);
    cores->clear_writes();
    std::string out;
    {
      Capture cap;
      EXPECT_EQ(qub_tuner(h.get(), 1, 16, 10000000, 64, 0, 0.25, 0), c.result);
      out = cap.text();
    }
    EXPECT_EQ(out.find(c.message) != std::string::npos, true) << out;
    EXPECT_EQ(written(kW1).empty(), c.result < 0);
  }
}

} // namespace
