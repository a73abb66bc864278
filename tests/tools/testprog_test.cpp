// The card test program, run as a child process on simulated cards (QORSIM)
// booting from the build tree's made-up firmware (QORROOT), with the cards'
// kept state in a temporary folder (QORSIMSTATE); both streams are read
// through pipes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "amp.h"
#include "boot/fw_fixture.h"
#include "support/child_run.h"
#include "tools/card_kinds.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using Outcome = qor::test::ChildRun;

class TestProgram : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qubtestprog." + std::to_string(::getpid()) + "." +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the program with args on the simulated cards of sim, with QORROOT
  // the build tree's root (with_root) or unset.
  Outcome run(const std::vector<std::string>& args, const std::string& sim = "0:QUB5", bool with_root = true) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "QORROOT=", 8) != 0 && std::strncmp(*e, "QORSIM=", 7) != 0 &&
          std::strncmp(*e, "QORSIMSTATE=", 12) != 0)
        envs.push_back(*e);
    if (with_root) envs.push_back(std::string("QORROOT=") + QUB_BUILD_ROOT + "/root");
    envs.push_back("QORSIM=" + sim);
    envs.push_back("QORSIMSTATE=" + (dir / "cards.state").string());
    return qor::test::run_child(std::string(QUB_BUILD_ROOT) + "/root/bin/test", args, envs);
  }

  static size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  }

  fs::path dir;
};

const char* const kUsage =
    "Syntax:  test <devtype> <devno> <test> \n"
    "  <devtype> = QUB|NIC|UIC|RAM or DETECT  (this is NOT a Vurek alias)\n"
    "  <devno>   = 0|1|2 ... (zero based index of each card in system)\n"
    "  <test>    = sniff|all|health|dmac|ply|map|acq|tacq|mtacq|dlbt|wix|nvr|reset|"
    "checkflash|loadflash|setflash|#\n"
    "  <flags>   = VERBOSE|IOM=xxx|PM=xxx|...\n";

// Lower-case "qub", devno 1 and nothing more: numbered test 0 with the
// flags NONE on the card at device number 1.
TEST_F(TestProgram, DevtypeAndDevnoAloneRunTestZero) {
  const Outcome r = run({"qub", "1"}, "1:QUB5");
  EXPECT_EQ(r.out.rfind("Starting QOR test=0 on dev=QORQUB,DEVNO=1,NONE,IOM=NONE,MUXCLK=I, with flags=\n", 0), 0u)
      << r.out;
  EXPECT_NE(r.err.find("Testing RESET"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("\nFinished test status=0x0\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0) << r.err;
}

// Without QORROOT the program takes the folder above its own as the
// installation root, as the runner does: bin/test of the build tree's root
// boots the card from that root's firmware, and no message says the
// variable is missing.
TEST_F(TestProgram, WithoutQorrootTheRootIsTheFolderAboveItsOwn) {
  const Outcome r = run({"qub", "0", "reset"}, "0:QUB5", false);
  EXPECT_EQ(r.out.find("QORROOT"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Error opening load file"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nFinished test status=0x1\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0) << r.err;
}

// A file of the user's named as the cards' state file that holds no card
// state is said to be corrupt and left as it is.
TEST_F(TestProgram, AStateFileThatHoldsNoStateIsLeftAsItIs) {
  std::ofstream(dir / "cards.state") << "my notes\n";
  const Outcome r = run({"qub", "0"});
  EXPECT_NE(r.out.find("Simulated card state file " + (dir / "cards.state").string() +
                       " is corrupt - the cards start powered on and their state is not saved over it\n"),
            std::string::npos)
      << r.out;
  std::ifstream in(dir / "cards.state");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "my notes\n");
}

// Argument errors are told before any card opens: their message and the
// usage on standard error, exit 2; help goes to standard output, exit 0.
TEST_F(TestProgram, ArgumentErrorsExitTwoWithTheUsageOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"qub", "10"}, "Illegal devno=10 Allowed=[0-9]\n"},
      {{"qub", "23"}, "Illegal devno=23 Allowed=[0-9]\n"},
      {{"qub", "x"}, "Illegal devno=x Allowed=[0-9]\n"},
      {{"B,N", "1"}, "Illegal devtype=B,N Allowed=[QUB,NIC,UIC] \n"},
      {{"QU", "1"}, "Illegal devtype=QU Allowed=[QUB,NIC,UIC] \n"},
      {{"qub", "0", "frobnicate"}, "Unsupported test=frobnicate\n"},
      {{"qub", "0", "pcigen=3"}, "Unsupported test=pcigen=3\n"},
      {{"qub", "0", "nvme=x"}, "Unsupported test=nvme=x\n"},
      {{}, ""},
      {{"qub"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    // A card that would open: the refusal comes before it.
    const Outcome r = run(c.args, "0:QUB5,1:QUB5");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string(c.message) + kUsage);
    EXPECT_EQ(r.out, "");
  }
  for (const char* help : {"--help", "-h"}) {
    const Outcome r = run({help});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(TestProgram, DetectPrintsTheInventory) {
  const Outcome r = run({"detect", "0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("CARD #0 Type=QUB5 ", 0), 0u) << r.out;
}

TEST_F(TestProgram, FailingOpenAbortsWithExitOne) {
  const Outcome r = run({"qub", "3", "5"}, "0:QUB5");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error opening device - tests aborted\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Finished test"), std::string::npos);
}

// The card DMA test (6) and the basic sequence (all) on a series-5 and a
// series-4 card: the channel runs without a host ring, nothing is reported
// about its index, every step counts 0 errors and the program finishes
// with 0.
TEST_F(TestProgram, CardDmaReportsNoIndexFaultsOnSeries5AndSeries4) {
  // Each line that ends in an error count ("%d errs \n") has the count 0.
  const auto counts_all_zero = [](const std::string& err) {
    std::istringstream in(err);
    int lines = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.size() < 6 || line.compare(line.size() - 6, 6, " errs ") != 0) continue;
      ++lines;
      std::istringstream words(line);
      std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
      if (w.size() < 2 || w[w.size() - 2] != "0") return false;
    }
    return lines > 0;
  };
  for (const char* kind : {"QUB5", "QUB4"}) {
    SCOPED_TRACE(kind);
    fs::remove(dir / "cards.state");
    const std::string sim = std::string("0:") + kind;
    const Outcome six = run({"qub", "0", "6"}, sim);
    EXPECT_EQ(six.out, "Starting QOR test=6 on dev=QORQUB,DEVNO=0,NONE,IOM=NONE,MUXCLK=I, with flags=\n"
                       "Finished test status=0x0\n");
    EXPECT_EQ(six.err, "Testing CARD DMA  ... 0 errs \n");
    EXPECT_EQ(six.status, 0);
    const Outcome all = run({"qub", "0", "all"}, sim);
    EXPECT_EQ(count(all.out, "Bad DSTAT"), 0u) << all.out;
    EXPECT_EQ(count(all.out, "Got AHIR"), 0u) << all.out;
    EXPECT_EQ(count(all.err, "Testing CARD DMA  ... 0 errs \n"), 1u) << all.err;
    EXPECT_TRUE(counts_all_zero(all.err)) << all.err;
    EXPECT_NE(all.out.find("\nFinished test status=0x0\n"), std::string::npos) << all.out;
    EXPECT_EQ(all.status, 0);
  }
}

// The simulated bus master moves data far above a MAXRATE of 1, and nothing
// is below a MINRATE of 0: only the highest rate is out, status -4.
TEST_F(TestProgram, HealthAboveMaxRateIsMinusFour) {
  const Outcome r = run({"qub", "0", "health", "maxrate=1,minrate=0,pass=3"});
  EXPECT_NE(r.out.find("Status=-4 MaxRate="), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("Finished test status=0xfffffffc\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
  // The other bounds: within both 0, below MINRATE -3, out on both sides -5.
  struct Case {
    const char* flags;
    const char* line;
    const char* status;
    int exit;
  } cases[] = {
      {"maxrate=100000,minrate=0,pass=3", "Status=0 MaxRate=", "0x0", 0},
      {"maxrate=100000,minrate=100000,pass=3", "Status=-3 MaxRate=", "0xfffffffd", 1},
      {"maxrate=1,minrate=100000,pass=3", "Status=-5 MaxRate=", "0xfffffffb", 1},
  };
  for (const Case& c : cases) {
    const Outcome o = run({"qub", "0", "health", c.flags});
    EXPECT_NE(o.out.find(c.line), std::string::npos) << c.flags << "\n" << o.out << o.err;
    EXPECT_NE(o.out.find(std::string("Finished test status=") + c.status + "\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.status, c.exit) << c.flags;
  }
}

// The other acquisition kinds run their three rounds as acq does; a card
// without tuners refuses the tuner ports of tacq, mtacq and dlbt, which
// then say so and fail.
TEST_F(TestProgram, AcquisitionKindsAndTunerPortsRefused) {
  for (const char* word : {"xacq", "ply", "wix"}) {
    const Outcome r = run({"qub", "0", word});
    EXPECT_EQ(count(r.out, "Data buffer { \n"), 3u) << word << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("Finished test status=0x1\n"), std::string::npos) << word;
    EXPECT_EQ(r.status, 0) << word;
  }
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"qub", "0", "tacq"}, "Could not setup IO port\n"},
      {{"qub", "0", "mtacq", "chns=2"}, "Could not setup IO port for tuner 1\n"},
      {{"qub", "0", "dlbt"}, "Could not setup IO port for tuner 1\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.err, c.message) << c.args[2];
    // the card has no tuner: port 1 is above its count of 0
    EXPECT_NE(r.out.find("Channel #1 out of range [1-0]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Finished test status=0xffffffff\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1) << c.args[2];
  }
}

// A series-5 card whose main FPGA carries a tuner core in each of its core
// windows 1 and 2: two tuners, whose outputs come in on the link channels
// of the card's link table (tuner 1 on channel 3, tuner 2 on channel 4).
const char* const kTunerCard = "0:QUB5+TFDD";

// tacq: tuner 1 as a 16-bit input decimating by 32, three rounds of 0x20000
// words, each followed by the buffer's first words.
TEST_F(TestProgram, TunerAcquisitionRunsItsThreeRounds) {
  const Outcome r = run({"qub", "0", "tacq", "verbose"}, kTunerCard);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Tuner Port=1 (PM0TUNER1) bits=16 dec=32 gain=0\n"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.out, "Data buffer { \n"), 3u) << r.out << r.err;
  EXPECT_EQ(count(r.out, "\n}\n"), 3u) << r.out;
  EXPECT_EQ(r.err.find("Could not"), std::string::npos) << r.err;
  // the tuner's default filters come from the root's data folder
  EXPECT_EQ(r.out.find("Error opening load file"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Finished test status=0x1\n"), std::string::npos) << r.out;
}

// mtacq with two tuners: set up first to last, started last first, five
// check loops of one line per tuner in tuner order, then stopped, unmapped
// and the card reset.
TEST_F(TestProgram, MultiTunerRunsEveryTuner) {
  const Outcome r = run({"qub", "0", "mtacq", "chns=2"}, kTunerCard);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("Could not"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Starting 2 tuners in backward order\nStarted 2 tuners\nChannel check loop=0\nChan 3 at stat="),
            std::string::npos)
      << r.out;
  for (int loop = 0; loop < 5; ++loop) {
    const std::string head = "Channel check loop=" + std::to_string(loop) + "\n";
    const size_t at = r.out.find(head);
    ASSERT_NE(at, std::string::npos) << loop << "\n" << r.out;
    // the loop's two lines follow it, tuner 1's channel first
    const size_t one = r.out.find("\n", at + head.size());
    ASSERT_NE(one, std::string::npos);
    EXPECT_EQ(r.out.compare(at + head.size(), 15, "Chan 3 at stat="), 0) << r.out.substr(at, 200);
    EXPECT_EQ(r.out.compare(one + 1, 15, "Chan 4 at stat="), 0) << r.out.substr(at, 200);
  }
  EXPECT_EQ(count(r.out, "Chan 3 at stat="), 5u);
  EXPECT_EQ(count(r.out, "Chan 4 at stat="), 5u);
  // Each tuner gives 40 MHz / 64 = 625000 complex 16-bit samples (4 bytes)
  // a second: 2500000 bytes, 9.54 passes of its 0x40000-byte ring. At check
  // loop k, k + 1 seconds after the start, the ring went round
  // floor(9.54 (k + 1)) times: 9, 19, 28, 38, 47 (one less while starting).
  // The card's ramp holds n in word n of the run, so the first 32 words of
  // pass c hold c * 0x10000 + i: I = i up to 31, Q = c, and the largest
  // magnitude is floor(sqrt(31^2 + c^2)).
  const int passes[] = {9, 19, 28, 38, 47};
  std::istringstream lines(r.out);
  int loop = -1, seen = 0;
  for (std::string line; std::getline(lines, line);) {
    int l = 0, chan = 0, stat = 0, cycle = 0, index = 0, amp = 0;
    if (std::sscanf(line.c_str(), "Channel check loop=%d", &l) == 1) loop = l;
    if (std::sscanf(line.c_str(), "Chan %d at stat=%d cycle=%d index=%d amp=%d", &chan, &stat, &cycle, &index, &amp) !=
        5)
      continue;
    ASSERT_GE(loop, 0);
    ASSERT_LT(loop, 5);
    ++seen;
    EXPECT_GE(cycle, passes[loop] - 1) << line;
    EXPECT_LE(cycle, passes[loop]) << line;
    EXPECT_GE(index, 32 * 4) << line; // this pass wrote the first 32 words
    EXPECT_EQ(amp, int(std::sqrt(31.0 * 31.0 + double(cycle) * cycle))) << line;
  }
  EXPECT_EQ(seen, 10);
  EXPECT_NE(r.out.find("\nStopping 2 tuners\nUnmapping 2 tuners\nResetting card\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Finished test status=0x1\n"), std::string::npos) << r.out;
}

// RESAMP=1: the resamplers are set, last tuner first, before the tuners
// start; the run goes on as without them.
TEST_F(TestProgram, MultiTunerSetsResamplersFirst) {
  const Outcome r = run({"qub", "0", "mtacq", "chns=2,resamp=1"}, kTunerCard);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const size_t set = r.out.find("\nSetting resamplers in backward order\n");
  const size_t start = r.out.find("\nStarting 2 tuners in backward order\nStarted 2 tuners\n");
  ASSERT_NE(set, std::string::npos) << r.out;
  ASSERT_NE(start, std::string::npos) << r.out;
  EXPECT_LT(set, start);
  EXPECT_EQ(count(r.out, "Chan 3 at stat="), 5u) << r.out;
  EXPECT_EQ(count(r.out, "Chan 4 at stat="), 5u) << r.out;
  EXPECT_NE(r.out.find("Finished test status=0x1\n"), std::string::npos) << r.out;
  // without the flag nothing is said of resamplers
  const Outcome plain = run({"qub", "0", "mtacq", "chns=2"}, kTunerCard);
  EXPECT_EQ(plain.out.find("Setting resamplers"), std::string::npos) << plain.out;
}

// dlbt: module port 1 out, tuner 1 in, three passes.
TEST_F(TestProgram, LoopBackRunsThreePasses) {
  const Outcome r = run({"qub", "0", "dlbt"}, kTunerCard);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("Could not"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Started pass #1\nFinished pass #1\nStarted pass #2\nFinished pass #2\n"
                       "Started pass #3\nFinished pass #3\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Finished test status=0x1\n"), std::string::npos) << r.out;
}

// Each word reaches its own call: what that call prints, and the status.
TEST_F(TestProgram, WordsReachTheirCalls) {
  struct Case {
    std::vector<std::string> args;
    const char* out; // printed on standard output
    const char* status;
  } cases[] = {
      {{"qub", "0", "reset"}, "with flags=\nFinished test status=0x1\n", "0x1"},
      {{"qub", "0", "sniff"}, "\nOMB1-0 = ", "0x1"},
      {{"qub", "0", "status"}, "\nCARD #0 Type=QUB6 ", "0x0"},
      {{"qub", "0", "dmac", "1"}, "\nDMA Chan 01 Parameters (in Hex):\n", "0x1"},
      {{"qub", "0", "pcigen=2"}, "\nOnly supported on QUB7+ cards\n", "0x1"},
      {{"qub", "0", "niop=2"}, "with flags=\nFinished test status=0x1\n", "0x1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    const Outcome r = run(c.args, "0:QUB6");
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("Finished test status=") + c.status + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
  }
  // A numbered self-test: test 3, the card memory test.
  const Outcome three = run({"qub", "0", "3"}, "0:QUB6");
  EXPECT_NE(three.err.find("Testing CARD mem"), std::string::npos) << three.err;
  EXPECT_EQ(three.status, 0);
}

// nvr dumps the card's PCI configuration header.
TEST_F(TestProgram, PciConfigurationDump) {
  const Outcome r = run({"qub", "0", "nvr"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // the simulated series-5 card's configuration header, its PCI-X words last
  EXPECT_NE(r.out.find("PCI Config Space\nCardType = QUB5\nVendor ID = 5a70\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PCI-X Cmd    = "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Finished test status=0x0\n"), std::string::npos) << r.out;
}

// CHNS 0: no tuner is set up or started, the five check loops still run.
TEST_F(TestProgram, MultiTunerWithNoChannelsStillChecksFiveTimes) {
  const Outcome r = run({"qub", "0", "mtacq", "chns=0"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Starting 0 tuners in backward order\nStarted 0 tuners\n"
                       "Channel check loop=0\nChannel check loop=1\nChannel check loop=2\n"
                       "Channel check loop=3\nChannel check loop=4\nStopping 0 tuners\nUnmapping 0 tuners\n"
                       "Resetting card\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(count(r.out, "Chan "), 0u);
}

// The acquisition test prints the buffer's first 32 words after each of
// its three rounds; the card's ramp counts from 0 as the fill did.
TEST_F(TestProgram, AcquisitionPrintsThreeBuffers) {
  const Outcome r = run({"qub", "0", "acq"});
  EXPECT_EQ(count(r.out, "Data buffer { \n"), 3u) << r.out << r.err;
  EXPECT_NE(r.out.find("Data buffer { \n00000000 00000001 00000002 00000003 00000004 00000005 00000006 00000007 \n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Finished test status=0x1\n"), std::string::npos);
  EXPECT_EQ(r.status, 0);
}

// The memory speeds: four copies without a RAM disk folder under test.
TEST_F(TestProgram, MapPrintsTheCopySpeeds) {
  const Outcome r = run({"qub", "0", "map", "nloop=1,ntot=4096"});
  EXPECT_NE(r.out.find("ntot=4096 nper=4096 \n"), std::string::npos) << r.out << r.err;
  for (const char* s :
       {"Mem->Mem move speed = ", "Mem->Buf move speed = ", "Buf->Mem move speed = ", "Buf->Buf move speed = "})
    EXPECT_EQ(count(r.out, s), 1u) << s;
  EXPECT_EQ(r.status, 0);
}

// nvme=n: a value other than the key's is set and the card reopened; then
// for n > 0 a reset and the pass-through driver function with word 1 for
// bit 0 and word 2 for bit 1, at the card's device number. The result is n.
TEST_F(TestProgram, NvmeReopensAndPassesItsWordsThrough) {
  struct Case {
    const char* word;
    const char* sim;
    const char* calls; // what the driver was passed
    const char* status;
  } cases[] = {
      {"nvme=1", "0:QUB5", "node=0 offset=0 word=1\n", "0x1"},
      {"nvme=2", "0:QUB5", "node=0 offset=0 word=2\n", "0x2"},
      {"nvme=3", "0:QUB5", "node=0 offset=0 word=1\nnode=0 offset=0 word=2\n", "0x3"},
      {"nvme=0", "0:QUB5", "", "0x0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    fs::remove(dir / "cards.state.passthrough");
    const Outcome r = run({"qub", "0", c.word, "verbose"}, c.sim);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("Finished test status=") + c.status + "\n"), std::string::npos) << r.out;
    std::ifstream f(dir / "cards.state.passthrough");
    std::stringstream calls;
    calls << f.rdbuf();
    EXPECT_EQ(calls.str(), c.calls);
    if (std::strcmp(c.word, "nvme=0") != 0) {
      // the key set to a new value: closed and opened again with the same
      // string (VERBOSE: each open and close says so)
      EXPECT_EQ(count(r.err, "Open: QORQUB,DEVNO=0,VERBOSE,IOM=NONE,MUXCLK=I,"), 2u) << r.err;
      EXPECT_EQ(count(r.err, "Close: devno=0\n"), 2u) << r.err;
    }
  }
}

// A flash word finds and reads its file before it warns that the boot
// loader is being reprogrammed: without a file, or with one that is not
// there, nothing is reprogrammed and no warning is given; a file of the
// installation's firmware folder is warned about and reaches the flash
// loader, whose loud failure (the simulated card answers no flash IDCODE)
// makes the run fail.
TEST_F(TestProgram, LoadFlashTakesTheFileAndFailsLoudly) {
  const std::string warning = "Do NOT interrupt this process ... you are reprogramming the boot loader.\n";
  struct Case {
    std::vector<std::string> args;
    const char* says;
    bool warned;
  } cases[] = {
      {{"qub", "0", "loadflash"}, "Err: loadflash needs a flash file\n", false},
      {{"qub", "0", "initflash"}, "Err: initflash needs a flash file\n", false},
      {{"qub", "0", "loadflash", "some.prm"}, "Error opening load file=", false},
      {{"qub", "0", "loadflash", "qorqub5"}, "Bad Platform Flash IDCODE=", true},
  };
  for (const Case& k : cases) {
    const Outcome r = run(k.args);
    const std::string file = k.args.size() > 3 ? k.args[3] : "";
    EXPECT_EQ(r.out.rfind("Starting QOR test=" + k.args[2] +
                              " on dev=QORQUB,DEVNO=0,NONE,IOM=NONE,MUXCLK=I, with flags=" + file + "\n",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find(k.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(warning) != std::string::npos, k.warned) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
  }
}

// I in the low half, Q in the high half: 3 and 4 give 5; signed halves.
TEST(TestProgramAmp, LargestMagnitudeOfPackedSamples) {
  const int32_t a[] = {0x00040003};
  EXPECT_EQ(maxamp(a, 1), 5);
  const int32_t b[] = {0x00010001, int32_t(0xFFF4FFFBu), 0x00000002}; // (-5, -12): 13
  EXPECT_EQ(maxamp(b, 3), 13);
  EXPECT_EQ(maxamp(b, 0), 0);
}

// The card words a state file keeps, by their word offset in card memory
// (the address's low 15 bits).
std::map<uint32_t, uint32_t> kept_words(const fs::path& file) {
  std::map<uint32_t, uint32_t> words;
  std::ifstream in(file);
  std::string tag;
  while (in >> tag)
    if (tag == "word") {
      uint32_t at = 0, value = 0;
      in >> std::hex >> at >> value >> std::dec;
      words[at & 0x7FFF] = value;
    }
  return words;
}

// `test qub 0 reset` on every card kind the README offers boots it from the
// build tree's installation root: the card keeps the version word of the
// boot (399) and, on the cards before series 5, the CRC of the IOC image
// it loaded ("iix": no modules, the clock multiplexer the program selects).
TEST_F(TestProgram, EveryOfferedCardKindResetsFromTheBuildRoot) {
  for (const cardkinds::Kind& k : cardkinds::kKinds) {
    SCOPED_TRACE(k.name);
    fs::remove(dir / "cards.state");
    const Outcome r = run({"qub", "0", "reset"}, std::string("0:") + k.name);
    if (k.code == cardkinds::Code::Refused) {
      char line[64];
      std::snprintf(line, sizeof line, "Bad card revision rev=%x type=%d \n", k.type << 4, k.type);
      EXPECT_NE((r.out + r.err).find(line), std::string::npos) << r.out << r.err;
      EXPECT_EQ(r.status, 1);
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nFinished test status=0x1\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("Error opening load file"), std::string::npos) << r.out << r.err;
    // The card's temperature in its health record reads (type 9: through
    // the FPGA mailbox).
    EXPECT_EQ((r.out + r.err).find("spurious temp"), std::string::npos) << r.out << r.err;
    auto words = kept_words(dir / "cards.state");
    EXPECT_EQ(words[0x79FF], 399u);
    if (k.code == cardkinds::Code::Dsp) {
      const fwtest::Bytes ioc = cardkinds::installed_data(cardkinds::stem(k) + "_iix.prm");
      ASSERT_EQ(ioc.size(), 1024u);
      EXPECT_EQ(words[0x79E0], fwtest::crc_words(fwtest::le_words(ioc)));
    }
  }
}

// `test qub 0 xacq` on every card kind the library opens: three rounds of
// start, wait, stop and reset on module port 1, then the buffer is unmapped
// with its channel already stopped, so nothing is stopped again.
TEST_F(TestProgram, ModuleAcquisitionOnEveryOpenedCardKind) {
  for (const cardkinds::Kind& k : cardkinds::kKinds) {
    if (k.code == cardkinds::Code::Refused) continue;
    SCOPED_TRACE(k.name);
    fs::remove(dir / "cards.state");
    const Outcome r = run({"qub", "0", "xacq"}, std::string("0:") + k.name);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "Data buffer { \n"), 3u) << r.out << r.err;
    EXPECT_EQ(r.out.find("Stopping DMA"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nFinished test status=0x1\n"), std::string::npos) << r.out << r.err;
  }
}

} // namespace
