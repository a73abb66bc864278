// CORE and MCORE ports on a simulated series-5 card: channels and link
// ports by port number, refusals, the core's system registers, a named
// core handed to the test core model, and the multi-core stream registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "boot/fw_fixture.h"
#include "hw/blocks.h"
#include "platform/sim/pm/coresim.h"
#include "platform/sim/pm/pmsim.h"
#include "pm/coremodel/testcore.h"
#include "pm/pm_card_fixture.h"
#include "support/capture.h"

using pmtest::at;
using pmtest::Writes;
using qor::test::Capture;
using qor::test::captured;

namespace {

class CorePort : public pmtest::PmCard {
protected:
  // A series-5 card (type 6) with a processor module of type pmtype at site
  // 1; the card's main FPGA and the module each hold cores in windows 1-4.
  void open(const std::string& extra, int pmtype = 4) {
    open_with_pms({{0x1292093, pmtype, pmtype}, {0x1292093, pmtype, pmtype}}, extra);
    if (HasFatalFailure()) return;
    for (int s = 1; s <= 4; ++s) {
      main[s] = qor::sim::fit_main_core(*card, bus.get(), s, {});
      pm1[s] = qor::sim::fit_core(*bus, qor::sim::pm_chain_code(pmtype, 0), s, {});
      pm2[s] = qor::sim::fit_core(*bus, qor::sim::pm_chain_code(pmtype, 1), s, {});
    }
  }
  // No core of the card or of either module was written.
  void expect_no_core_writes() {
    for (int s = 1; s <= 4; ++s) {
      EXPECT_TRUE(main[s]->writes.empty()) << "core " << s;
      EXPECT_TRUE(pm1[s]->writes.empty()) << "PM 1 core " << s;
      EXPECT_TRUE(pm2[s]->writes.empty()) << "PM 2 core " << s;
    }
  }
  std::shared_ptr<qor::sim::SimCore> main[5], pm1[5], pm2[5];
};

TEST_F(CorePort, ChannelsByPortNumber) {
  open("");
  struct {
    int port, chan;
  } cases[] = {
      {3, 5},   // core 3 of the card: core + 2
      {1, 3},   // core 1 of the card
      {11, 5},  // PM 1 core 1: core + 2 + 2 x PM
      {12, 6},  // PM 1 core 2
      {13, 9},  // PM 1 core 3: 8 - 1 + 2 x PM
      {14, 10}, // PM 1 core 4: 8 - 0 + 2 x PM
  };
  for (const auto& c : cases) {
    int r = 0;
    const std::string out = captured([&] { r = qub_cport(h.get(), c.port, 0, -1, 16, 1000000, 0.0, 1, 0, 0x200); });
    EXPECT_EQ(r, c.chan) << "port " << c.port << ": " << out;
    if (r > 0) {
      EXPECT_EQ(h->dmac[r - 1][qor::hw::Port], c.port);
    }
  }
}

TEST_F(CorePort, RefusedPortsSayWhyAndWriteNothing) {
  open("", 1); // a hestra module: two cores
  struct {
    int port;
    const char* said;
  } cases[] = {
      {14, "Core Port=14 (PM1CORE4) not supported on this card\n"},
      {13, "Core Port=13 (PM1CORE3) not supported on this card\n"},
      {5, "Core Port=5 (PM0CORE5) not supported on this card\n"},
      {20, "Core Port=20 (PM2CORE0) not supported on this card\n"},
  };
  for (const auto& c : cases) {
    int r = 0;
    const std::string out = captured([&] { r = qub_cport(h.get(), c.port, 0, -1, 16, 1000000, 0.0, 1, 0, 0); });
    EXPECT_EQ(r, -1) << c.port;
    EXPECT_EQ(out, c.said);
  }
  expect_no_core_writes();
}

TEST_F(CorePort, UnnamedInputCoreGetsItsSystemRegisters) {
  open("");
  int r = 0;
  const std::string out = captured([&] { r = qub_cport(h.get(), 3, 0, -1, 16, 2000000, 0.25, 4, 6, 0); });
  ASSERT_EQ(r, 5) << out;
  const Writes& w = main[3]->writes;
  EXPECT_EQ(at(w, 0x04), std::vector<uint32_t>{3});          // dec - 1
  EXPECT_EQ(at(w, 0x08), std::vector<uint32_t>{6});          // gain
  EXPECT_EQ(at(w, 0x0C), std::vector<uint32_t>{2000000});    // rate
  EXPECT_EQ(at(w, 0x18), std::vector<uint32_t>{0x20000000}); // 0.25 x 2^31
  EXPECT_EQ(at(w, 0x14), std::vector<uint32_t>{1});          // frame
  EXPECT_EQ(at(w, 0x1C), std::vector<uint32_t>{0});          // core flags
  // Control last: no named core (4), module bits 16 (code 0) in, port bits
  // 16 (code 0) out.
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.back(), (std::pair<uint32_t, uint32_t>{0x000, 4}));
  for (int s : {1, 2, 4}) EXPECT_TRUE(main[s]->writes.empty()) << s;
}

TEST_F(CorePort, OutputCoreOfAProcessorModuleTakesOutputFormats) {
  open("");
  int r = 0;
  const std::string out = captured([&] { r = qub_cport(h.get(), 13, 0, 1, -8, 3000000, 0.0, 1, 0, 0); });
  ASSERT_EQ(r, 9) << out;
  const Writes& w = pm1[3]->writes;
  ASSERT_FALSE(w.empty());
  // Output: complex 8-bit (code 9) in and out, no name (4) | output (2).
  EXPECT_EQ(w.back(), (std::pair<uint32_t, uint32_t>{0x000, 0x9906}));
  EXPECT_EQ(at(w, 0x04), std::vector<uint32_t>{0});
  EXPECT_TRUE(main[3]->writes.empty());
}

TEST_F(CorePort, ARefusedDescriptionFailsThePortBeforeAnyWrite) {
  // Input port 13 (PM 1 core 3) of a multi-core window: a good port would
  // write the stream registers, the feed and the system registers. A
  // description the port refuses stops it before any of them.
  const std::string pad(600, 'Z');
  struct {
    std::string flag, said;
  } cases[] = {
      {"FFT=(NAVG=4,CX=1)", "Err: FFT core needs NFFT of 1 to 16384 in FFT=(NAVG=4,CX=1)\n"},
      {"FFT=(NFFT=32768)", "Err: FFT core needs NFFT of 1 to 16384 in FFT=(NFFT=32768)\n"},
      {"FFT=(NFFT=8,NAVG=0)", "Err: FFT core needs NAVG of 1 or more in FFT=(NFFT=8,NAVG=0)\n"},
      {"FFT=(NFFT=8,WIND=nosuch)", "Unrecognized window name: NOSUCH\n"},
      {"FFT=(NFFT=8,FLAGS=(MAG|XYZ))", "Err: unknown core flag XYZ in FLAGS=(MAG|XYZ)\n"},
      {"FFT=(NFFT=8,FPPF=../x)", "Err: FPPF=../X is not a file name of the data folder: nothing loaded\n"},
      {"FFT=(NFFT=8,X=" + pad + ")", "Err: value of flag=FFT is longer than 511 characters\n"},
      {"CORE=(NAME=TST,X=" + pad + ")",
       "Err: value of flag=CORE is longer than 511 characters\nErr: CORE description longer than 511 characters\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag.substr(0, 40));
    open("," + c.flag);
    if (HasFatalFailure()) return;
    h->mbits = 16;
    pm1[3]->regs[0x8007E0] = 0x434D0001; // a multi-core window
    int r = 0;
    const std::string out = captured([&] { r = qub_cport(h.get(), 13, 0, -1, 16, 1000000, 0.0, 4, 0, 0); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(out, c.said);
    EXPECT_EQ(h->dmac[8][qor::hw::Port], 0) << "channel 9 left alone";
    EXPECT_EQ(h->dmac[8][qor::hw::Feed], 0) << "no feed";
    expect_no_core_writes();
    Capture quiet;
    qub_close(h.get());
  }
}

TEST_F(CorePort, ADescriptionIsNotCheckedWhenTheRegistersAreLeftAlone) {
  // With flags 0x200 the port writes no system registers and sets up no
  // FFT core, so its description is not looked at.
  open(",FFT=(NFFT=8,NAVG=0)");
  if (HasFatalFailure()) return;
  int r = 0;
  const std::string out = captured([&] { r = qub_cport(h.get(), 13, 0, -1, 16, 1000000, 0.0, 4, 0, 0x200); });
  EXPECT_EQ(r, 9) << out;
  EXPECT_EQ(out.find("Err"), std::string::npos) << out;
  // Port 13 is PM 1 core 3: none of its system registers (decimation,
  // gain, rate, frame, frequency, core flags) was written.
  for (uint32_t off : {0x04u, 0x08u, 0x0Cu, 0x14u, 0x18u, 0x1Cu})
    EXPECT_TRUE(at(pm1[3]->writes, off).empty()) << std::hex << off;
}

class NamedCorePort : public CorePort {
protected:
  void SetUp() override {
    std::filesystem::create_directories(root.root() + "/core");
    std::filesystem::copy_file(QUB_TESTCORE, root.root() + "/core/CoreQOR_TST.so");
  }
  fwtest::FwRoot root;
};

TEST_F(NamedCorePort, NamedCoreRunsTheModelAndClosesWithTheHandle) {
  open(",CORE=(NAME=TST,L:GAIN=C_GAIN,D:FREQ=0.5,L:RATE=C_RATE)");
  int r = 0;
  const std::string out = captured([&] { r = qub_cport(h.get(), 3, 0, -1, 16, 1000000, 0.125, 2, 7, 0); });
  ASSERT_EQ(r, 5) << out;
  EXPECT_EQ(h->mci, 5);
  ASSERT_NE(h->cores[0], nullptr);
  EXPECT_STREQ(h->corename, "TST");
  TESTCORE* t = static_cast<TESTCORE*>(h->cores[0]);
  EXPECT_EQ(t->z.card, h.get());
  EXPECT_EQ(t->gain, 7); // C_GAIN became the port's gain
  EXPECT_EQ(t->opens, 1);
  const Writes& w = main[3]->writes;
  EXPECT_EQ(at(w, 0x04), std::vector<uint32_t>{1});
  ASSERT_FALSE(at(w, 0x08).empty());
  EXPECT_EQ(at(w, 0x08).front(), 7u);
  EXPECT_EQ(at(w, 0x0C), std::vector<uint32_t>{1000000});
  EXPECT_EQ(at(w, 0x18), std::vector<uint32_t>{0x10000000});
  EXPECT_EQ(at(w, 0x14), std::vector<uint32_t>{1});
  EXPECT_EQ(at(w, 0x1C), std::vector<uint32_t>{0});
  // The model's table reached the core: its gain word is top-level word 0
  // (the main FPGA takes word writes, so the access form is not kept).
  EXPECT_EQ(at(w, 0x100), std::vector<uint32_t>{7});
  // A named core: control without the no-name bit.
  ASSERT_FALSE(at(w, 0x000).empty());
  EXPECT_EQ(at(w, 0x000).back(), 0u);
  const int closes = t->closes;
  {
    Capture quiet;
    qub_close(h.get());
  }
  EXPECT_EQ(t->closes, closes + 1);
}

TEST_F(NamedCorePort, ModelTableLandsInAProcessorModuleCore) {
  open(",CORE=(NAME=TST,L:GAIN=C_GAIN)");
  int r = 0;
  const std::string out = captured([&] { r = qub_cport(h.get(), 13, 0, -1, 16, 1000000, 0.0, 1, 9, 0); });
  ASSERT_EQ(r, 9) << out;
  ASSERT_NE(h->cores[0], nullptr);
  // Node messages keep the access form: the table tree is rebuilt.
  ASSERT_TRUE(pm1[3]->table.data.count(0));
  EXPECT_EQ(pm1[3]->table.data.at(0), 9u);
  EXPECT_TRUE(main[3]->writes.empty());
}

TEST_F(CorePort, StreamRegistersOfAMultiCoreSignature) {
  // Core 1 of the card: a multi-core signature ("MC" high) and a 100 MHz
  // core clock, below the port's 200 MHz, so the upsampler is loaded.
  struct {
    int ducs; // up-converter channels of the handle (0: none)
    std::vector<uint32_t> opts, reset, rate, gain;
  } cases[] = {
      {0, {0x10000}, {}, {}, {256}},
      // bulk 0x8 | input tags 0x100 (output port) | upsampler 0x4000, then
      // with the 4 channels at bit 16; gain 6 dB: 2 x 256.
      {4, {0x4108, 0x44108}, {0}, {200000000}, {512}},
  };
  open("");
  for (const auto& k : cases) {
    main[1]->regs[0x8007E0] = 0x434D0000;
    main[1]->regs[0x8007FC] = 100;
    main[1]->writes.clear();
    h->tsigtx = k.ducs > 0 ? 1 : 0;
    h->ntuners = k.ducs;
    int r = 0;
    const std::string out = captured([&] { r = qub_cport(h.get(), 1, 0, 1, 16, 200000000, 0.0, 1, 6, 0); });
    ASSERT_EQ(r, 3) << out;
    const Writes& w = main[1]->writes;
    EXPECT_EQ(at(w, 0x800000), k.opts) << k.ducs;
    EXPECT_EQ(at(w, 0x410000), k.reset) << k.ducs;
    EXPECT_EQ(at(w, 0x80000C), k.rate) << k.ducs;
    EXPECT_EQ(at(w, 0x800004), k.gain) << k.ducs;
    EXPECT_EQ(at(w, 0x80001C), std::vector<uint32_t>{0}) << k.ducs;
    EXPECT_EQ(at(w, 0x800010).size(), 32u) << k.ducs;
    // An output port without CORE at 200 MHz of 16 bits: half the rate as
    // complex 16 bits (code 8), then 10 % more for the module port.
    EXPECT_EQ(at(w, 0x0C), std::vector<uint32_t>{110000000}) << k.ducs;
    EXPECT_EQ(at(w, 0x000), std::vector<uint32_t>{0x8806}) << k.ducs;
  }
}

TEST_F(CorePort, FftDescriptionProgramsTheFftCore) {
  open(",FFT=(NFFT=8,CX=1)");
  int r = 0;
  const std::string out = captured([&] { r = qub_cport(h.get(), 13, 0, -1, 16, 1000000, 0.0, 1, 0, 0); });
  ASSERT_EQ(r, 9) << out;
  const Writes& w = pm1[3]->writes;
  // The port's frame key (1), then the FFT size word of 8 points.
  EXPECT_EQ(at(w, 0x14), (std::vector<uint32_t>{1, 0x30007}));
  EXPECT_EQ(at(w, 0x20).size(), 8u);
  EXPECT_EQ(h->fftframe, 8);
  // The handle records the kind of core the port runs.
  EXPECT_STREQ(h->corename, "FFT");
}

TEST_F(CorePort, OldFftFlagIsWarnedAbout) {
  open(",NFFT=8");
  int r = 0;
  const std::string out = captured([&] { r = qub_cport(h.get(), 13, 0, -1, 16, 1000000, 0.0, 1, 0, 0); });
  EXPECT_EQ(r, 9);
  EXPECT_NE(out.find("Warning: New flag syntax for FFT core is "
                     "FFT=(NFFT=x,NAVG=x,NMAX=x,FPPF=x,WIND=x,FLAGS=x|y|z)\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(at(pm1[3]->writes, 0x20).empty());
}

TEST_F(CorePort, MultiCorePortsByNumber) {
  open(",PMI=3"); // both PMs selected, as an open that names two alike selects them
  ASSERT_EQ(h->pmsel, 3);
  struct {
    int port, chan;
  } cases[] = {
      {33, 45}, // PM 2, core index 0: 13 + 32
      {1, 13},  // PM 1, core index 0
      {8, 20},  // PM 1, core index 7
      {40, 52}, // PM 2, core index 7
  };
  for (const auto& c : cases) {
    int r = 0;
    const std::string out = captured([&] { r = qub_mcport(h.get(), c.port, 0, -1, 16, 1000000, 0.0, 1, 0, 0x200); });
    EXPECT_EQ(r, c.chan) << "port " << c.port << ": " << out;
    if (r > 0) {
      EXPECT_EQ(h->dmac[r - 1][qor::hw::Port], c.port);
    }
  }
}

TEST_F(CorePort, MultiCoreRefusals) {
  open("", 1); // hestra modules hold no multi-core banks
  int r = 0;
  std::string out = captured([&] { r = qub_mcport(h.get(), 33, 0, -1, 16, 1000000, 0.0, 1, 0, 0); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(out, "MultiCore Port=33 (PM2MCORE1) not supported on this card\n");
  out = captured([&] { r = qub_mcport(h.get(), 0, 0, -1, 16, 1000000, 0.0, 1, 0, 0); });
  EXPECT_EQ(r, -1);
  out = captured([&] { r = qub_mcport(h.get(), 200, 0, -1, 16, 1000000, 0.0, 1, 0, 0); });
  EXPECT_EQ(r, -1) << "a PM beyond the card's";
  for (int s = 1; s <= 4; ++s) EXPECT_TRUE(pm2[s]->writes.empty());
}

TEST_F(CorePort, MultiCoreSystemRegistersOfAnInputPort) {
  open("");
  int r = 0;
  const std::string out = captured([&] { r = qub_mcport(h.get(), 33, 0, -1, 16, 4000000, 0.5, 8, 12, 0); });
  ASSERT_EQ(r, 45) << out;
  // Core index 0 of PM 2 sits in the odd bank of window 3, bank 0.
  const Writes& w = pm2[3]->writes;
  EXPECT_EQ(at(w, 0x04), std::vector<uint32_t>{7});
  EXPECT_EQ(at(w, 0x08), std::vector<uint32_t>{12});
  EXPECT_EQ(at(w, 0x0C), std::vector<uint32_t>{4000000});
  EXPECT_EQ(at(w, 0x18), std::vector<uint32_t>{0x40000000});
  // Control: module bits 16 (0) in, port bits 16 (0) out, no name (4),
  // written before and after the registers.
  EXPECT_EQ(at(w, 0x000), (std::vector<uint32_t>{4, 4}));
}

// Core ports whose FFIR or HFIR flag names a filter file of a test root.
class FilterCorePort : public CorePort {
protected:
  void SetUp() override {
    // Three symmetric float taps: 0.25, 1, 0.25 (DC gain 1.5).
    write_taps("fir3", {0.25f, 1.0f, 0.25f});
  }
  // A filter file of float taps in the test root's data folder.
  void write_taps(const std::string& name, const std::vector<float>& taps) { pmtest::write_floats(root, name, taps); }
  // Input port 13 (PM 1 core 3) of 16 bits, decimation 4, gain 9.
  int port13(const std::string& flag, std::string& out) {
    open("," + flag);
    if (HasFatalFailure()) return -1;
    h->ptype = 7; // a core port
    h->mbits = 16;
    int r = 0;
    out = captured([&] { r = qub_cport(h.get(), 13, 0, -1, 16, 1000000, 0.0, 4, 9, 0); });
    return r;
  }
  fwtest::FwRoot root;
};

TEST_F(FilterCorePort, FfirLoadsTheTapsAndPutsTheGainInRegisterFour) {
  std::string out;
  ASSERT_EQ(port13("FFIR=fir3", out), 9) << out;
  EXPECT_EQ(h->lastfdec, 4);
  EXPECT_DOUBLE_EQ(h->cfirgain, 1.5) << out;
  // Register 4: decimation - 1, the load's clear of the core's FIR key,
  // then the port's gain.
  const Writes& w = pm1[3]->writes;
  EXPECT_EQ(at(w, 0x04), (std::vector<uint32_t>{3, 0, 9})) << out;
  ASSERT_FALSE(at(w, 0x000).empty());
  EXPECT_EQ(at(w, 0x000).back(), 0x4u); // no name, 16-bit formats (0)
}

TEST_F(FilterCorePort, HfirAlsoSetsTheHalfBandBit) {
  std::string out;
  ASSERT_EQ(port13("HFIR=fir3", out), 9) << out;
  EXPECT_DOUBLE_EQ(h->cfirgain, 1.5) << out;
  const Writes& w = pm1[3]->writes;
  EXPECT_EQ(at(w, 0x04), (std::vector<uint32_t>{3, 0, 9})) << out;
  ASSERT_FALSE(at(w, 0x000).empty());
  EXPECT_EQ(at(w, 0x000).back(), 0x804u);
}

// The FIR program a core port's filter file gives: control word, sequence
// words (last first) and coefficient words of the filter memory. Port 13 is
// channel 3 of PM 1, an odd channel, so its filter memory is the one of the
// core window at 0x10000000, register 0x30 (control and sequence) and 0x34
// (coefficients); the window's register 0x7E4 gives the order.
struct FirProgramCase {
  const char* flag;
  std::vector<float> taps;
  uint32_t order;
  int lastfdec;                  // the decimation the program is built for
  std::vector<uint32_t> program; // words to 0x30
  std::vector<uint32_t> coefs;   // words to 0x34
  double gain;
};

TEST_F(FilterCorePort, TheCoreReceivesTheFirProgramOfItsFile) {
  // Worked out by hand:
  // FFIR, 16 symmetric taps (i + 1) / 64 for i = 0-7 and back, port
  // decimation 4, order 0: taps 1024 (i + 1), shifted by 15: (i + 1) << 25;
  // half length a = 8; k grows to 2 (2^k >= 4) and 3 (2^k >= 8): 8 stored
  // taps, tpc 8, cps (4 + 7) / 4 = 2, staps 8 / 4 = 2: control 0x80070002.
  // Sequence (d 4, g 1, start cadr 7, bbase 3, r 1, run 0), i = 0-7:
  //   0: a 7 b 3 c 7 r 1 aload            -> 0x010470C7
  //   1: a 4 b 7 c 3 r 5 bload acc        -> 0x061431C4 (run 8 - 4 - 1)
  //   2: a 7 b 3 c 6 r 4 aload acc        -> 0x051060C7
  //   3: a 4 b 7 c 2 r 7 bload acc        -> 0x061C21C4 (run 5)
  //   4: a 7 b 3 c 5 r 6 aload acc        -> 0x051850C7
  //   5: a 4 b 7 c 1 r 9 bload acc        -> 0x062411C4 (run 7)
  //   6: a 7 b 3 c 4 r 8 aload acc        -> 0x052040C7
  //   7: a 4 b 7 c 0 r 11 bload acc aco   -> 0x0E2C01C4 (run 9)
  // Coefficients: taps 7 down to 0, index in the low bits; gain 2 x 36 x
  // 1024 / 65536.
  // HFIR, 8 symmetric taps -1/16, 0, 5/16, 1/2 and back, no decimation
  // recorded (1), order 1: shifted taps 0xF8000000, 0, 0x28000000,
  // 0x40000000; a = 4; k from 1 to 2: 4 stored taps, tpc 2^(2 - 1) = 2,
  // cps 2, staps 4: control 0x80010004. Sequence (d 1, g 1, cadr 1, bbase 0,
  // r 1): 0: a 1 b 0 c 1 r 1 aload -> 0x01041001; 1: a 1 b 1 c 0 r 2 (run
  // 2 - 1 - 1) bload acc aco -> 0x0E080041. Gain 2 x 49152 / 65536.
  const FirProgramCase cases[] = {
      {"FFIR=fir16",
       {1 / 64.f, 2 / 64.f, 3 / 64.f, 4 / 64.f, 5 / 64.f, 6 / 64.f, 7 / 64.f, 8 / 64.f, 8 / 64.f, 7 / 64.f, 6 / 64.f,
        5 / 64.f, 4 / 64.f, 3 / 64.f, 2 / 64.f, 1 / 64.f},
       0,
       4,
       {0x80070002, 0x0E2C01C4, 0x052040C7, 0x062411C4, 0x051850C7, 0x061C21C4, 0x051060C7, 0x061431C4, 0x010470C7},
       {0x10000007, 0x0E000006, 0x0C000005, 0x0A000004, 0x08000003, 0x06000002, 0x04000001, 0x02000000},
       1.125},
      {"HFIR=hb8",
       {-1 / 16.f, 0.f, 5 / 16.f, 0.5f, 0.5f, 5 / 16.f, 0.f, -1 / 16.f},
       1,
       0,
       {0x80010004, 0x0E080041, 0x01041001},
       {0x40000003, 0x28000002, 0x00000001, 0xF8000000},
       1.5},
  };
  for (const FirProgramCase& c : cases) {
    SCOPED_TRACE(c.flag);
    const std::string flag = c.flag;
    write_taps(flag.substr(5), c.taps);
    std::string out;
    open("," + flag);
    if (HasFatalFailure()) return;
    h->ptype = 7; // a core port
    h->mbits = 16;
    pm1[1]->regs[0x7E4] = c.order;
    int r = 0;
    out = captured([&] { r = qub_cport(h.get(), 13, 0, -1, 16, 1000000, 0.0, 4, 9, 0); });
    ASSERT_EQ(r, 9) << out;
    EXPECT_EQ(h->lastfdec, c.lastfdec);
    EXPECT_DOUBLE_EQ(h->cfirgain, c.gain) << out;
    EXPECT_EQ(at(pm1[1]->writes, 0x30), c.program) << out;
    EXPECT_EQ(at(pm1[1]->writes, 0x34), c.coefs) << out;
    // The even window and the card's own windows hold no filter.
    EXPECT_TRUE(at(pm1[2]->writes, 0x30).empty());
    for (int s = 1; s <= 4; ++s) EXPECT_TRUE(at(main[s]->writes, 0x30).empty()) << "core " << s;
    Capture quiet;
    qub_close(h.get());
  }
}

TEST_F(FilterCorePort, AFilterNameThatLeavesTheDataFolderFailsThePort) {
  struct {
    const char* flag;
    const char* text;
  } cases[] = {
      {"FFIR=../fir3", "Err: FFIR=../FIR3 is not a file name of the data folder: nothing loaded\n"},
      {"HFIR=../fir3", "Err: HFIR=../FIR3 is not a file name of the data folder: nothing loaded\n"},
      {"FFIR=dat/fir3", "Err: FFIR=DAT/FIR3 is not a file name of the data folder: nothing loaded\n"},
      {"FFIR=fir3,HFIR=/etc/x", "Err: HFIR=/etc/x is not a file name of the data folder: nothing loaded\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    std::string out;
    EXPECT_EQ(port13(c.flag, out), -1);
    EXPECT_EQ(out, c.text);
    EXPECT_NE(h->cfirgain, 1.5) << "no taps loaded";
    EXPECT_EQ(h->dmac[8][qor::hw::Port], 0) << "channel 9 left alone";
    expect_no_core_writes();
    Capture quiet;
    qub_close(h.get());
  }
}

} // namespace
