// The FFT core of a core port on a simulated processor module (PM 1, core 3
// and its partner core 4): sizes, scaling, flags, overlap, the cyclic
// partner, the data window written point by point, the engine set-up on the
// handle's own port, the peak picker model and the polyphase coefficients.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "boot/fw_fixture.h"
#include "platform/sim/pm/coresim.h"
#include "platform/sim/pm/pmsim.h"
#include "pm/coremodel/testcore.h"
#include "tune/cores/cores.h"
#include "pm/pm_card_fixture.h"
#include "support/capture.h"

using pmtest::at;
using pmtest::Writes;
using qor::test::captured;

namespace {

constexpr int kPort = 13; // PM 1 core 3; its partner is port 14 (core 4)

class FftCore : public pmtest::PmCard {
protected:
  void SetUp() override {
    open_with_pms({{0x1292093, 4, 4}}, ",MBITS=16");
    if (HasFatalFailure()) return;
    ASSERT_EQ(h->mbits, 16);
    core = qor::sim::fit_core(*bus, qor::sim::pm_chain_code(4, 0), 3, {});
    partner = qor::sim::fit_core(*bus, qor::sim::pm_chain_code(4, 0), 4, {});
  }
  int setup(const char* desc, int bits, int rate, int dec, int gain) {
    int r = 0;
    out = captured([&] { r = setup_fftcore(h.get(), kPort, desc, "FFT ", bits, rate, dec, gain); });
    return r;
  }
  std::shared_ptr<qor::sim::SimCore> core, partner;
  std::string out;
};

TEST_F(FftCore, WithoutWindowThePointsArePlusAndMinusOne) {
  ASSERT_EQ(setup("(NFFT=8,NAVG=4,NMAX=2,CX=1)", 16, 1000000, 1, 0), 8) << out;
  const Writes& w = core->writes;
  EXPECT_EQ(at(w, 0x04), std::vector<uint32_t>{0x20003}); // 4 points: 3 | log2 4 << 16
  EXPECT_EQ(at(w, 0x14), std::vector<uint32_t>{0x30007}); // 8 points
  EXPECT_EQ(at(w, 0x24), std::vector<uint32_t>{0x30007}); // complex: all 8 out
  EXPECT_EQ(at(w, 0x28), std::vector<uint32_t>{0x10001}); // NMAX 2
  EXPECT_EQ(at(w, 0x2C), std::vector<uint32_t>{0});       // 1
  EXPECT_EQ(at(w, 0x08), std::vector<uint32_t>{0});       // no scaling at 8 points
  EXPECT_EQ(at(w, 0x18), (std::vector<uint32_t>{0, 0}));  // no cyclic frequency
  // +1 and -1 as 20-bit values left-justified (0x7FFFF, -0x7FFFF), OR-ed
  // with the point index.
  const std::vector<uint32_t> win = {0x7FFFF000, 0x80001001, 0x7FFFF002, 0x80001003,
                                     0x7FFFF004, 0x80001005, 0x7FFFF006, 0x80001007};
  EXPECT_EQ(at(w, 0x20), win);
  EXPECT_EQ(at(w, 0x1C), std::vector<uint32_t>{0xC}); // MAG | MAX
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.back().first, 0x1Cu) << "the flags come last";
  EXPECT_TRUE(partner->writes.empty());
  EXPECT_EQ(h->fftframe, 8);
  EXPECT_EQ(h->fftovlp, 1);
}

TEST_F(FftCore, HannWindowPointsAlternateInSign) {
  ASSERT_EQ(setup("(NFFT=8,CX=1,WIND=hann)", 16, 1000000, 1, 0), 8) << out;
  // Periodic Hann of 8 points times +1, -1, ...: 0, -0.1464, 0.5, -0.8536,
  // 1, ... as 18-bit values (1.0 clips to 0x1FFFF) shifted up by 14.
  const std::vector<uint32_t> win = {0x00000000, 0xED414001, 0x40000002, 0x92BEC003,
                                     0x7FFFC004, 0x92BEC005, 0x40000006, 0xED414007};
  EXPECT_EQ(at(core->writes, 0x20), win);
}

TEST_F(FftCore, CyclicFrequencyProgramsThePartner) {
  // 250 kHz of a 1 MHz rate: half of the half-rate, 2^30.
  ASSERT_EQ(setup("(NFFT=16,CYCLO=250000)", 16, 1000000, 1, 0), 16) << out;
  EXPECT_EQ(at(core->writes, 0x18), (std::vector<uint32_t>{0x40000000, 0x40000000}));
  const Writes& pw = partner->writes;
  EXPECT_EQ(at(pw, 0x000), std::vector<uint32_t>{0});
  EXPECT_EQ(at(pw, 0x14), std::vector<uint32_t>{0x4000F});
  EXPECT_EQ(at(pw, 0x18), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(at(pw, 0x24), std::vector<uint32_t>{0x30007}); // real: half the points out
  // Real input defaults: REAL | MAX | MAG; the partner gets 0x10000 more.
  EXPECT_EQ(at(pw, 0x1C), std::vector<uint32_t>{0x1004C});
  EXPECT_EQ(at(core->writes, 0x1C), std::vector<uint32_t>{0x12004C});
}

TEST_F(FftCore, OverlapOfAFastRateSetsTakeAndSkip) {
  // 600 MHz: overlap 4; NAVG 8 becomes 2; log2 1024 - 3 = 7 take, 9 skip.
  ASSERT_EQ(setup("(NFFT=1024,NAVG=8,CX=1)", 16, 600000000, 1, 0), 1024) << out;
  EXPECT_EQ(at(core->writes, 0x04), std::vector<uint32_t>{0x10001});
  EXPECT_EQ(at(core->writes, 0x08), std::vector<uint32_t>{0x2AA});
  EXPECT_EQ(at(core->writes, 0x1C), std::vector<uint32_t>{0x970C});
  EXPECT_EQ(at(core->writes, 0x20).size(), 1024u);
  EXPECT_EQ(h->fftovlp, 4);
}

TEST_F(FftCore, RefusedDescriptionsWriteNothing) {
  const char* cases[] = {"(NAVG=4,CX=1)",   "(NFFT=32768)",         "(NFFT=0)",
                         "(NFFT=8,NAVG=0)", "(NFFT=8,WIND=nosuch)", "(NFFT=8,FLAGS=MAG|PKP)"};
  for (const char* d : cases) {
    core->writes.clear();
    EXPECT_EQ(setup(d, 16, 1000000, 1, 0), -1) << d;
    EXPECT_FALSE(out.empty()) << d;
    EXPECT_TRUE(core->writes.empty()) << d << ": refused before any register is written";
  }
}

TEST_F(FftCore, UnknownFlagNamesAndFilesOutsideTheDataFolderAreRefused) {
  struct {
    const char* desc;
    const char* text;
  } cases[] = {
      {"(NFFT=8,CX=1,FLAGS=(MAG|PKP|XYZ))", "Err: unknown core flag XYZ in FLAGS=(MAG|PKP|XYZ)\n"},
      {"(NFFT=8,CX=1,FLAGS=(Q))", "Err: unknown core flag Q in FLAGS=(Q)\n"},
      {"(NFFT=8,CX=1,FLAGS=(mag|+magic))", "Err: unknown core flag MAGIC in FLAGS=(MAG|+MAGIC)\n"},
      {"(NFFT=8,CX=1,FLAGS=(DEF|-PKPX))", "Err: unknown core flag PKPX in FLAGS=(DEF|-PKPX)\n"},
      {"(NFFT=8,CX=1,FPPF=../x)", "Err: FPPF=../x is not a file name of the data folder: nothing loaded\n"},
      {"(NFFT=8,CX=1,FPPF=a/b)", "Err: FPPF=a/b is not a file name of the data folder: nothing loaded\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc);
    core->writes.clear();
    partner->writes.clear();
    EXPECT_EQ(setup(c.desc, 16, 1000000, 1, 0), -1);
    EXPECT_EQ(out, c.text);
    EXPECT_TRUE(core->writes.empty()) << "refused before any register is written";
    EXPECT_TRUE(partner->writes.empty());
  }
}

TEST_F(FftCore, FlagListsOfKnownNamesStillPass) {
  struct {
    const char* desc;
    uint32_t flags; // key 0x1C
  } cases[] = {
      {"(NFFT=8,CX=1,FLAGS=(INV|AC))", 0x3},        // bits 0 and 1
      {"(NFFT=8,CX=1,FLAGS=(DEF|-MAX|+PP))", 0x24}, // MAG|MAX less MAX, plus PPF by its start
      {"(NFFT=8,CX=1,FLAGS=(NONE|EXP||RE))", 0x50}, // an empty item is skipped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc);
    core->writes.clear();
    ASSERT_EQ(setup(c.desc, 16, 1000000, 1, 0), 8) << out;
    EXPECT_EQ(out, "");
    EXPECT_EQ(at(core->writes, 0x1C), std::vector<uint32_t>{c.flags});
  }
}

TEST_F(FftCore, EngineSetUpProgramsTheHandlesPortAndItsPartner) {
  // The engine works on the handle's own port: PM 1 core 3, whose partner
  // is core 4. 64 points, 4 averaged, NMAX 2, gain 6, 250 kHz of 1 MHz.
  h->pindex = kPort; // the port index the engine reads, written in on this whole-card handle
  int r = 0;
  out = captured([&] { r = setupFFTengine(h.get(), 1000000, 64, 4, 2, 6, 250000.0, 0xC); });
  ASSERT_EQ(r, 64) << out;
  const Writes& w = core->writes;
  EXPECT_EQ(at(w, 0x04), std::vector<uint32_t>{0x20003}); // NAVG 4
  EXPECT_EQ(at(w, 0x14), std::vector<uint32_t>{0x6003F}); // 64 points
  EXPECT_EQ(at(w, 0x24), std::vector<uint32_t>{0x6003F}); // complex: all out
  EXPECT_EQ(at(w, 0x28), std::vector<uint32_t>{0x10001}); // NMAX 2
  // Size index 6 scales by 0x2A; gain 6 takes one shift off the field at
  // bits 4-5: 0x1A.
  EXPECT_EQ(at(w, 0x08), std::vector<uint32_t>{0x1A});
  // Half of the half rate: 2^30, twice (no overlap).
  EXPECT_EQ(at(w, 0x18), (std::vector<uint32_t>{0x40000000, 0x40000000}));
  EXPECT_EQ(at(w, 0x1C), std::vector<uint32_t>{0x12000C}); // MAG | MAX, cyclic main
  // The partner, core 4: stopped, same frame, size and scale, no
  // frequency, flags with 0x10000.
  const Writes& pw = partner->writes;
  EXPECT_EQ(at(pw, 0x000), std::vector<uint32_t>{0});
  EXPECT_EQ(at(pw, 0x14), std::vector<uint32_t>{0x6003F});
  EXPECT_EQ(at(pw, 0x18), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(at(pw, 0x24), std::vector<uint32_t>{0x6003F});
  EXPECT_EQ(at(pw, 0x08), std::vector<uint32_t>{0x1A});
  EXPECT_EQ(at(pw, 0x1C), std::vector<uint32_t>{0x1000C});
  // The Hann window reaches both, alternating in sign: point 1 is
  // -(0.5 - 0.5 cos(pi/32)) = -0.0024076 -> -316 of 2^17, point 16 is 0.5,
  // point 32 is 1 (clipped), each 18 bits shifted up by 14.
  for (const Writes* x : {&w, &pw}) {
    const std::vector<uint32_t> win = at(*x, 0x20);
    ASSERT_EQ(win.size(), 64u);
    EXPECT_EQ(win[0], 0x00000000u);
    EXPECT_EQ(win[1], 0xFFB10001u);
    EXPECT_EQ(win[16], 0x40000010u);
    EXPECT_EQ(win[32], 0x7FFFC020u);
  }
  // The set-up said no error.
  EXPECT_EQ(out.find("Err"), std::string::npos) << out;
}

// FFT cores whose descriptions name files and models of a test root.
class FftCoreFiles : public FftCore {
protected:
  void SetUp() override {
    FftCore::SetUp();
    std::filesystem::create_directories(root.root() + "/core");
    std::filesystem::copy_file(QUB_TESTCORE, root.root() + "/core/CoreQOR_MFPP.so");
  }
  // A data file of float values in the root's data folder.
  void floats(const std::string& name, const std::vector<float>& v) { pmtest::write_floats(root, name, v); }
  fwtest::FwRoot root;
};

TEST_F(FftCoreFiles, PeakPickerRunsTheMfppModel) {
  // The picker's mode (0x10000 in the address) reaches the second 64 KB of
  // the core's window: a core of its own there.
  auto picker = qor::sim::fit_bank(*bus, qor::sim::pm_chain_code(4, 0), 3, 1, {});
  ASSERT_EQ(setup("(NFFT=8,CX=1,FLAGS=(MAG|PKP),NTOP=16,NWIN=4,THRESH=3.5)", 16, 1000000, 1, 0), 8) << out;
  ASSERT_NE(h->cores[0], nullptr) << out;
  EXPECT_STREQ(h->corename, "MFPP");
  const TESTCORE* t = static_cast<const TESTCORE*>(h->cores[0]);
  EXPECT_EQ(t->z.card, h.get());
  EXPECT_EQ(t->opens, 1);
  // Its keys: the frame, NTOP - 1, the width and threshold, and the tag flag.
  struct Key {
    const char* name;
    char type;
    double num;
    const char* text;
  } keys[] = {{"L:FRAME", 'L', 8, ""},
              {"L:NTOP", 'L', 15, ""},
              {"L:WIDTH", 'L', 4, ""},
              {"F:THRESH", 'F', 3.5, ""},
              {"S:FLAGS", 'S', 0, "TAG"}};
  ASSERT_GE(t->nkeys, 5) << out;
  for (const Key& k : keys) {
    bool found = false;
    for (int i = 0; i < t->nkeys && i < TESTCORE_LOG; ++i) {
      const TESTCORE_KEY& e = t->keys[i];
      if (std::string(e.name) != k.name) continue;
      found = true;
      EXPECT_EQ(e.type, k.type) << k.name;
      if (k.type == 'S') EXPECT_STREQ(e.text, k.text) << k.name;
      else EXPECT_DOUBLE_EQ(e.num, k.num) << k.name;
    }
    EXPECT_TRUE(found) << k.name;
  }
  // The model's table (its gain 7 first) went to the peak picker's part of
  // the port's core and read back; the mode is back to 0.
  ASSERT_TRUE(picker->table.data.count(0)) << out;
  EXPECT_EQ(picker->table.data.at(0), 7u);
  EXPECT_EQ(out.find("Err"), std::string::npos) << out;
  EXPECT_TRUE(partner->writes.empty());
  EXPECT_EQ(h->coremod, 0);
  EXPECT_EQ(at(core->writes, 0x1C), std::vector<uint32_t>{0x84}); // MAG | PKP
}

TEST_F(FftCoreFiles, PolyphaseFileLoadsCoreCoefficients) {
  floats("ppf8", {0.5f, 0.25f, -0.25f, 0.125f, 0.0f, -0.5f, 0.75f, -0.125f});
  ASSERT_EQ(setup("(NFFT=8,CX=1,FPPF=ppf8)", 16, 1000000, 1, 0), 8) << out;
  // Complex FFT: code 0x7032000 | port: core coefficients, option 3 (even
  // taps negated, four banks of two), sub-address 0x20 of core 3. Each
  // value is a 20-bit fraction shifted up by 12, OR-ed with its index in
  // its bank.
  std::vector<uint32_t> coef;
  for (const auto& [o, x] : core->writes)
    if ((o & 3u) == 1u && o >= 0x21u && o < 0x40u) coef.push_back(x); // pointer form, not the window port
  const std::vector<uint32_t> want = {0xC0000000, 0x20000001, 0x20000000, 0x10000001,
                                      0x00000000, 0xC0000001, 0xA0000000, 0xF0000001};
  EXPECT_EQ(coef, want) << out;
  EXPECT_EQ(at(core->writes, 0x1C), std::vector<uint32_t>{0x2C}); // MAG | MAX | PPF
}

} // namespace
