// sourcequb met as a user meets it: outputs that would destroy the input,
// refused settings that must not loop, the ARCH switch, the SYNC time, the
// frequency's quantisation, bad command lines, and the switches with the
// values their description gives.

#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "hw/blocks.h"
#include "platform/sim/net/nic.h"
#include "qorfw.h"
#include "sourcequb_update_support.h"
#include "sq_fixture.h"
#include "support/udp_port.h"

namespace {

using qor::test::Capture;
namespace fs = std::filesystem;

std::string bytes_of(const fs::path& f) {
  std::ifstream s(f, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(s), {});
}

class SourcequbFaults : public sqtest::SourcequbTalk {
protected:
  // Waits for the run's end (as until does); a run that did not end is
  // broken off, and the answer is false.
  // The DMA input as frames of 2-byte elements (10 ns each): n frames of
  // the length, zero.
  void framed_input(int length, int n) {
    CPHEADER in;
    ASSERT_EQ(m_init(&in, (dir / "in.tmp").c_str(), "2000", "SI"), 1);
    in.frame_length = length;
    in.x_step = 1e-8;
    ASSERT_EQ(m_open(&in, 0xA00), 1);
    ASSERT_EQ(in.atoms_per_element, length);
    std::vector<int16_t> zero(size_t(length) * size_t(n));
    ASSERT_EQ(m_filad(&in, zero.data(), n), n);
  }
  bool ran_to_end(int id) {
    const bool ended = until(id, [&] { return qorfw_ended(id) == 1; });
    if (!ended) qorfw_set_break(id, 1);
    return ended;
  }
  // A run to its end with its printed lines.
  std::string run_said(const std::vector<std::string>& a, std::string* said) {
    Capture out;
    const std::string e = run(sqtest::kPlugin, a);
    *said = out.text();
    return e;
  }
};

// An output that names the DMA input (by the same name, through "./", or
// through a link) is refused before anything is written: the input keeps
// every byte, the run ends with the reason.
TEST_F(SourcequbFaults, OutputThatIsTheInputIsRefused) {
  fs::create_symlink(dir / "in.tmp", dir / "link.tmp");
  const std::string before = bytes_of(dir / "in.tmp");
  for (const fs::path& out : {dir / "in.tmp", dir / "." / "in.tmp", dir / "link.tmp"}) {
    auto a = args("QUBA", "1", "0", {"/RTFILE", "/SRATE=1e6", "/POLL=0.001"});
    a[2] = out.string();
    std::string said;
    EXPECT_EQ(run_said(a, &said), "Output " + out.string() + " is the DMA input file: choose another output") << said;
    EXPECT_TRUE(bytes_of(dir / "in.tmp") == before) << out;
  }
}

} // namespace

namespace {

// A block average refused on a framed input (two atoms an element) falls
// back to decimation 1, and the "Reduction" widget shows 1: with time code
// and automatic restart the three passes of REPLAY=-3 run and end, the
// refusal is warned once (the settled decimation is kept), and the output
// holds the three rings.
TEST_F(SourcequbFaults, RefusedBlockAverageEnds) {
  framed_input(2, 16384);
  Capture out;
  const int id = start(sqtest::kPlugin,
                       args("QUBA", "-4", "0", {"/TC=CPU", "/AUTORS=1", "/REPLAY=-3", "/SRATE=1e6", "/POLL=0.001"}));
  ASSERT_GT(id, 0);
  const bool ended = ran_to_end(id);
  const std::string e = finish(id);
  const std::string said = out.text();
  ASSERT_TRUE(ended) << said.substr(0, 2000);
  EXPECT_EQ(e, "");
  EXPECT_EQ(widget(id, "Reduction"), 1);
  EXPECT_EQ(sqtest::count_of(said, "WARNING: Cannot perform blocking on input data type\n"), 1u) << said;
  double count = 0;
  output(&count);
  EXPECT_EQ(count, 3 * 16384);
}

} // namespace

namespace {

// The ARCH switch is the user's own choice of archive file: a file outside
// the framework's data area is archived into; a file of the run itself or
// an existing file that is not a data file is refused, and the refusal ends
// the run with its reason (the refused file stays as it was).
TEST_F(SourcequbFaults, ArchSwitchNamesTheUsersFile) {
  std::ofstream(dir / "notes.txt") << "my notes\n";
  struct Case {
    fs::path file;
    std::string error; // empty: archived
  } cases[] = {
      {dir / "arch.tmp", ""},
      {dir / "notes.txt", "ARCHIVE file would replace a file that is not a data file: " + (dir / "notes.txt").string()},
      {dir / "in.tmp", "ARCHIVE file would overwrite a file of this run: " + (dir / "in.tmp").string()},
  };
  for (const Case& k : cases) {
    const std::string before = bytes_of(k.file);
    std::string said;
    const std::string e = run_said(
        args("QUBA", "1", "0", {"/SRATE=1e6", "/POLL=0.001", "/TL=1024", "/MAXOUT=65536", "/ARCH=" + k.file.string()}),
        &said);
    EXPECT_EQ(e, k.error) << k.file << "\n" << said;
    if (k.error.empty()) {
      CPHEADER a;
      ASSERT_EQ(m_init(&a, k.file.c_str(), "", ""), 1);
      ASSERT_EQ(m_open(&a, 0x2100), 1) << said;
      EXPECT_EQ(std::string(a.format, 2), "SI");
      EXPECT_GT(a.element_count, 0);
    } else {
      EXPECT_TRUE(bytes_of(k.file) == before) << k.file;
    }
  }
}

} // namespace

namespace {

// SYNC is the time (m_secnds, seconds since midnight) at which the card
// began its latest ring pass: one pass of 65536 two-byte elements at
// 100 kHz takes 0.65536 s, and the card began its second pass (which the
// run sees begin before it stops the channels) at least that long after
// the run began, and before it ended; a float holds it to a few
// milliseconds.
TEST_F(SourcequbFaults, SyncIsTheStartOfThePass) {
  const double t0 = m_secnds(0);
  std::string said;
  ASSERT_EQ(run_said(args("QUBA", "1", "0", {"/SRATE=1e5", "/POLL=0.001", "/TL=1024", "/SYNC=SY"}), &said), "") << said;
  const double t1 = m_secnds(0);
  char text[8];
  double sy = -1;
  ASSERT_EQ(m_rfind("SY", text, int(sizeof text), &sy), 'F');
  ASSERT_GT(t1, t0); // the run did not cross midnight
  EXPECT_GE(sy, t0 + 0.65536 - 0.01);
  EXPECT_LE(sy, t1 + 0.01);
}

} // namespace

namespace {

// The frequency is quantised at set-up on every port, not only on tuners:
// 0.1 Hz at 1 MHz is the word fraction 2e-7 of the NCO's 2^31 steps, word
// 429 (429.4967 rounded down with the NCO's 0.499999), so 429 x 500000 /
// 2^31 Hz, on a module port; STATUS's fifth value says the same.
TEST_F(SourcequbFaults, FrequencyQuantisedOnEveryPort) {
  const double quantised = 429.0 * 500000.0 / 2147483648.0;
  Capture quiet;
  const int id = start(sqtest::kPlugin, args("QUBA", "1", "0.1", {"/SRATE=1e6", "/POLL=0.001", "/REPLAY=0"}));
  ASSERT_GT(id, 0);
  qorfw_wait_sync(id);
  EXPECT_EQ(dwidget(id, "Tuner Freq"), quantised);
  qorfw_set_break(id, 1);
  EXPECT_EQ(finish(id), "");
}

} // namespace

namespace {

// Bad command lines: a switch value that is not a number (an empty one
// among them), a fractional MAXOUT or a POLL of 0 or below ends the run
// where it is read (before the output is made), as does a
// REPLAY state that is not one to start in; an unknown switch is warned by
// name and the run goes on.
TEST_F(SourcequbFaults, BadCommandLines) {
  struct Case {
    std::vector<std::string> sw;
    std::string error, says;
  } cases[] = {
      {{"/MAXOUT=abc"}, "Bad command line: switch /MAXOUT=abc is not a number", ""},
      {{"/TL=1k"}, "Bad command line: switch /TL=1k is not a number", ""},
      // An empty or fractional count, and a poll that would never pause.
      {{"/MAXOUT="}, "Bad command line: switch /MAXOUT= is not a number", ""},
      {{"/MAXOUT=1.5"}, "Bad command line: switch /MAXOUT=1.5 is not a whole count of elements", ""},
      {{"/POLL=0"}, "Bad command line: switch /POLL=0 is not a pause above 0 seconds", ""},
      {{"/POLL=-0.5"}, "Bad command line: switch /POLL=-0.5 is not a pause above 0 seconds", ""},
      {{"/POLL="}, "Bad command line: switch /POLL= is not a number", ""},
      {{"/REPLAY=99"}, "REPLAY=99 is not a replay state to start in: 0 to 9, or -n for n passes", ""},
      {{"/REPLAY=10"}, "REPLAY=10 is not a replay state to start in: 0 to 9, or -n for n passes", ""},
      {{"/FOO=1", "/ARG2=5"}, "", "WARNING: Unknown switch /FOO ignored\n"},
      // A pause far below the clock's step still lets the card's time on.
      {{"/POLL=1e-9", "/BAR"}, "", "WARNING: Unknown switch /BAR ignored\n"},
  };
  for (const Case& k : cases) {
    fs::remove(dir / "out.tmp");
    std::vector<std::string> sw{"/SRATE=1e6", "/POLL=0.001"};
    sw.insert(sw.end(), k.sw.begin(), k.sw.end());
    Capture out;
    const int id = start(sqtest::kPlugin, args("QUBA", "1", "0", sw));
    ASSERT_GT(id, 0);
    const bool ended = ran_to_end(id);
    const std::string e = finish(id);
    const std::string said = out.text();
    ASSERT_TRUE(ended) << k.sw[0] << "\n" << said.substr(0, 2000);
    EXPECT_EQ(e, k.error) << said;
    if (k.error.empty()) {
      EXPECT_EQ(sqtest::count_of(said, k.says), 1u) << said;
      EXPECT_EQ(sqtest::count_of(said, "Unknown switch"), 1u) << said;
      double count = 0;
      output(&count);
      EXPECT_EQ(count, 65536);
    } else if (k.error.rfind("Bad command line", 0) == 0) {
      EXPECT_FALSE(fs::exists(dir / "out.tmp")) << k.error;
    }
  }
}

} // namespace

namespace {

// The switches with the values their description gives, on the run's card.
class SourcequbSwitches : public SourcequbFaults {
protected:
  std::vector<std::string> slow(std::vector<std::string> more) {
    std::vector<std::string> s{"/SRATE=1e6", "/POLL=0.001", "/TL=1024"};
    s.insert(s.end(), more.begin(), more.end());
    return s;
  }
  // A run that idles after its set-up (REPLAY=0), quiet until end().
  int idle(const char* device, std::vector<std::string> sw, const char* dec = "1") {
    sw.push_back("/REPLAY=0");
    return begin(device, sw, dec);
  }
  // Word w of DMA channel ch's block on the card.
  int32_t block_word(int ch, int w) {
    if (loaddmacs(&c.h, ch) < 0) return INT32_MIN;
    return c.h.dmac[ch - 1][w];
  }
};

// SWAP > 0 is key SWAP of every channel: the byte-swap field (bits 8-10)
// of the channel's bus-master control word; without it the field stays 0.
// (The test port's channel is DMA channel 1.) FMODE is the mapping mode of
// the ring: 2 forces the FIFO path, which says so at the channel set-up
// (and sets the FIFO bit of the same control word: the field is not looked
// at then); the default (1) maps the file and says nothing.
TEST_F(SourcequbSwitches, SwapAndFmode) {
  const std::string fifo = "Cannot map file - using direct PCI FIFO access (slow)\n";
  struct Case {
    std::vector<std::string> sw;
    int field;
    size_t says;
  } cases[] = {{{}, 0, 0}, {{"/SWAP=3"}, 3, 0}, {{"/SWAP=1", "/FMODE=1"}, 1, 0}, {{"/FMODE=2"}, -1, 1}};
  for (const auto& k : cases) {
    const std::string what = k.sw.empty() ? "none" : k.sw[0];
    const int id = idle("QUBA", k.sw);
    ASSERT_GT(id, 0);
    if (k.field >= 0) {
      EXPECT_EQ((block_word(1, qor::hw::Mcsr) >> 8) & 7, k.field) << what;
    }
    EXPECT_EQ(end(id), "") << said;
    EXPECT_EQ(sqtest::count_of(said, fifo), k.says) << what << "\n" << said;
  }
}

// DMAC names the integer result that holds channel 1's DMA channel (1 for
// the test port); SEQERR and SEQFILL name the results of those keys, which
// a series-5 card keeps in bits 16-23 and 24-31 of its sequence registers
// (set here to 42 errors and 7 fills on both sides); NTPOFF the double
// result of key NTPOFF (0 without time code); PFULL the ring's fill in
// percent at the top of each pass (a float result, 0 to 100).
TEST_F(SourcequbSwitches, ResultNames) {
  for (const uint32_t side : {0x40u, 0x80u}) {
    c.card->set_ioc(side + 1, 42u << 16);
    c.card->set_ioc(side + 2, 7u << 24);
  }
  std::string said;
  ASSERT_EQ(run_said(args("QUBA", "1", "0",
                          slow({"/DMAC=DC", "/SEQERR=SE", "/SEQFILL=SF", "/NTPOFF=NT", "/PFULL=PF", "/REPLAY=-2"})),
                     &said),
            "")
      << said;
  struct Case {
    const char* name;
    char type;
    double value; // -1: any fill from 0 to 100
  } cases[] = {{"DC", 'L', 1}, {"SE", 'L', 42}, {"SF", 'L', 7}, {"NT", 'D', 0}, {"PF", 'F', -1}};
  for (const auto& k : cases) {
    char text[8];
    double v = -12345;
    EXPECT_EQ(m_rfind(k.name, text, int(sizeof text), &v), k.type) << k.name;
    if (k.value >= 0) {
      EXPECT_EQ(v, k.value) << k.name;
    } else {
      EXPECT_GE(v, 0) << k.name;
      EXPECT_LT(v, 100) << k.name;
    }
  }
}

// SKIPONCARD > 0: the card skips frames (key FRAMEDEC = SKIP, which a
// series-5 card keeps in the high half of the channel's frame word) and the
// host neither skips nor decimates by default: decimation 4 on the module
// port leaves the output as long as the ring, with the ring's step.
TEST_F(SourcequbSwitches, SkipOnCard) {
  framed_input(256, 256);
  const int id = idle("QUBA", {"/SKIPONCARD=1", "/SKIP=4"}, "4");
  ASSERT_GT(id, 0);
  EXPECT_EQ(uint32_t(block_word(1, qor::hw::Frame)) >> 16, 4u);
  EXPECT_EQ(end(id), "") << said;
  std::string more;
  ASSERT_EQ(run_said(args("QUBA", "4", "0", slow({"/SKIPONCARD=1", "/SKIP=4"})), &more), "") << more;
  CPHEADER out;
  ASSERT_EQ(m_init(&out, (dir / "out.tmp").c_str(), "", ""), 1);
  ASSERT_EQ(m_open(&out, 0x100), 1);
  EXPECT_EQ(out.element_count, 256);
  EXPECT_EQ(out.frame_length, 256);
  EXPECT_EQ(out.x_step, 1e-8);
}

// RATIO > 0 is written to the ports as key RATIO (a port without a
// resampler says it got a ratio other than 1) and makes the "Resampler"
// widget; without it there is neither.
TEST_F(SourcequbSwitches, Ratio) {
  const std::string warn = "WARN: Non-unity resample ratio=1.500000 specified without RESAMP flag\n";
  struct Case {
    std::vector<std::string> sw;
    bool widget;
  } cases[] = {{{}, false}, {{"/RATIO=1.5"}, true}};
  for (const auto& k : cases) {
    const int id = idle("QUBA", k.sw);
    ASSERT_GT(id, 0);
    EXPECT_EQ(qorfw_widget(id, "Resampler") > 0, k.widget);
    EXPECT_EQ(end(id), "") << said;
    EXPECT_EQ(said.find(warn) != std::string::npos, k.widget) << said;
  }
}

// WAIT (or PAUSE when WAIT is absent) pauses before the loop head: one pass
// of 65536 two-byte elements at 1 MHz takes 0.131 s, so a run with WAIT=2
// lasts at least 2 s more than one without.
TEST_F(SourcequbSwitches, WaitAndPause) {
  struct Case {
    std::vector<std::string> sw;
    double least, most;
  } cases[] = {
      {{}, 0.13, 1.9}, {{"/WAIT=2"}, 2.13, 3.9}, {{"/PAUSE=2"}, 2.13, 3.9}, {{"/WAIT=0", "/PAUSE=2"}, 0.13, 1.9}};
  for (const auto& k : cases) {
    const double t0 = m_secnds(0);
    std::string said;
    ASSERT_EQ(run_said(args("QUBA", "1", "0", slow(k.sw)), &said), "") << said;
    const double took = m_secnds(t0);
    EXPECT_GE(took, k.least) << (k.sw.empty() ? "none" : k.sw[0]);
    EXPECT_LE(took, k.most) << (k.sw.empty() ? "none" : k.sw[0]);
  }
}

// ALG puts "ALG=" and its value in front of the configuration string (seen
// in the failed open's text: the prefix "ALG=AM," then ",", then the
// alias's expansion); NARG and the ARGn are read only when the card reports
// an algorithm, which the test card does not: no "Algorithm" or "ARG1"
// widget then.
TEST_F(SourcequbSwitches, AlgAndNarg) {
  std::string said;
  EXPECT_EQ(run_said(args("NOCARD", "1", "0", {"/ALG=AM"}), &said), "Opening port: ALG=AM,,DEVNO=9") << said;
  const int id = idle("QUBA", {"/ALG=AM", "/NARG=2", "/ARG1=7", "/ARG2=9"});
  ASSERT_GT(id, 0);
  EXPECT_LE(qorfw_widget(id, "Algorithm"), 0);
  EXPECT_LE(qorfw_widget(id, "ARG1"), 0);
  EXPECT_EQ(end(id), "") << this->said;
  EXPECT_EQ(this->said.find("Unknown switch"), std::string::npos) << this->said;
}

// SYNCDATA with AUTORS > 0: a master whose slave's pass lags more than one
// behind its own at a pass end warns and restarts. The slave here is a
// peer that never counts a pass (its "Curr Cycle" stays 0), so the master's
// second pass end warns; without SYNCDATA the master never compares. MAXOUT
// (four rings) ends both runs.
TEST_F(SourcequbSwitches, SyncData) {
  const std::string warn = "WARNING: Large Master/Slave misalignment - restarting\n";
  for (const bool syncdata : {true, false}) {
    Capture out;
    const std::vector<std::string> peer_args{"testprim", "PEER"};
    const int peer = start(QORFW_TESTPRIM, peer_args);
    ASSERT_GT(peer, 0);
    ASSERT_EQ(qorfw_wait_sync(peer), 1);
    const int sync = qorfw_widget(peer, "Sync Mode");
    ASSERT_GT(sync, 0);
    std::vector<std::string> sw{"/MASTER=" + std::to_string(sync), "/AUTORS=1", "/REPLAY=2", "/MAXOUT=262144"};
    if (syncdata) sw.push_back("/SYNCDATA");
    const int master = start(sqtest::kPlugin, args("QUBA", "1", "0", slow(sw)));
    ASSERT_GT(master, 0);
    const bool ended = ran_to_end(master);
    EXPECT_EQ(finish(master), "");
    qorfw_set_break(peer, 1);
    finish(peer);
    const std::string said = out.text();
    EXPECT_TRUE(ended) << syncdata;
    if (syncdata) {
      EXPECT_GE(sqtest::count_of(said, warn), 1u) << said;
    } else {
      EXPECT_EQ(sqtest::count_of(said, warn), 0u) << said;
    }
  }
}

} // namespace

namespace {


// sourcequb on a network device named by an alias with no card address:
// the simulated network card sends 128 datagrams of the ramp (1024 bytes
// each, UDP mode: 256 words each, word k of the stream holding k) from
// 127.0.0.1 to the port the alias names; the ring (65536 two-byte
// elements, 131072 bytes) holds all 128, and MAXOUT ends the run after that
// pass: every output word is the ramp's. (The stream's thread runs on its
// own; one ring keeps the check free of how far the run lags behind it.)
TEST_F(SourcequbFaults, NetworkDeviceMovesTheData) {
  const int port = qor::test::free_udp_port();
  ASSERT_GT(port, 0);
  std::ofstream(dir / "cfg" / "qorhw.tbl", std::ios::app)
      << "QNIC QORNIC,NIC=0,ADDR=127.0.0.1,PKTLEN=1024,NPORT=" << port << ",PKTMODE=UDP\n";
  qor::sim::NicPeer nic(c.sim.virtual_clock(), qor::sim::NicPeer::Format{2, 1024, 0});
  ASSERT_TRUE(nic.ok());
  Capture out;
  const int id = start(sqtest::kPlugin,
                       args("QNIC", "1", "0", {"/SRATE=1e6", "/POLL=0.001", "/REPLAY=2", "/MAXOUT=65536"}));
  ASSERT_GT(id, 0);
  // The stream listens once the run waits for its first pass.
  const bool waiting = until(id, [&] { return widget(id, "Curr Cycle") >= 1; });
  ASSERT_TRUE(waiting) << out.text().substr(0, 2000);
  nic.send_to(port);
  nic.script(qor::sim::NicPeer::in_order(128), 1);
  const bool ended = ran_to_end(id);
  const std::string e = finish(id);
  const std::string said = out.text();
  ASSERT_TRUE(ended) << said.substr(0, 2000);
  EXPECT_EQ(e, "") << said;
  double count = 0;
  output(&count);
  EXPECT_EQ(count, 65536) << said;
  const auto w = output_as<uint32_t>();
  ASSERT_EQ(w.size(), 32768u) << said;
  for (uint32_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], i) << "word " << i << "\n" << said;
}

} // namespace
