// The runner program in a child process: plug-ins found by name under
// QORROOT or loaded by path, the build tree's root when QORROOT is unset,
// primitives side by side, the exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "plugins/sourcequb_records.h"
#include "qorfw.h"
#include "support/child_run.h"

namespace {

namespace fs = std::filesystem;

// Whether this build, and so every program it made, runs under ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Starts program with args in folder (its working folder); the environment
// is the one the test process started with, less QORROOT and QORSIM (and
// QORSIMSTATE), plus the given settings; every signal at its default (see
// qor::test::default_signals). Its standard output goes into the file out,
// its standard error into err (into out when err is out; the test's own
// when err is empty). The child's process id, or -1.
pid_t start_program(const char* program, const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const fs::path& folder, const fs::path& out, const fs::path& err) {
  std::vector<std::string> envs = qor::test::environment_for_child({"QORROOT", "QORSIM", "QORSIMSTATE"}, env);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err == out) posix_spawn_file_actions_adddup2(&fa, 1, 2);
  else if (!err.empty()) posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
  posix_spawnattr_t at;
  qor::test::default_signals(at);
  pid_t pid = 0;
  const int r = posix_spawn(&pid, program, &fa, &at, argv.data(), envp.data());
  posix_spawnattr_destroy(&at);
  posix_spawn_file_actions_destroy(&fa);
  return r == 0 ? pid : -1;
}

// Runs program with args in scratch as start_program starts it, its
// standard output and standard error through files in scratch (one file
// for both when together), and waits for its end.
Outcome spawn(const char* program, const std::vector<std::string>& args, const std::vector<std::string>& env,
              const fs::path& scratch, bool together = false) {
  const fs::path out = scratch / "stdout.txt", err = together ? out : scratch / "stderr.txt";
  Outcome r;
  const pid_t pid = start_program(program, args, env, scratch, out, err);
  int st = 0;
  if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  std::ifstream in(out);
  r.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!together) {
    std::ifstream in_err(err);
    r.err.assign(std::istreambuf_iterator<char>(in_err), std::istreambuf_iterator<char>());
  }
  return r;
}

// The DMA input file of the main job: `elements` 2-byte elements at 10 ns.
void make_ring(const fs::path& file, int elements) {
  CPHEADER ring;
  ASSERT_EQ(m_init(&ring, file.c_str(), "1000", "SI"), 1);
  ring.x_step = 1e-8;
  ASSERT_EQ(m_open(&ring, 0xA00), 1);
  const std::vector<int16_t> zero(static_cast<size_t>(elements));
  ASSERT_EQ(m_filad(&ring, zero.data(), elements), elements);
}

// An output data file of `elements` 2-byte elements whose 32-bit word n
// holds n (the card's test ramp).
void expect_ramp(const fs::path& file, int elements) {
  CPHEADER out;
  ASSERT_EQ(m_init(&out, file.c_str(), "", ""), 1);
  ASSERT_EQ(m_open(&out, 0x2100), 1);
  ASSERT_EQ(out.element_count, double(elements));
  const auto* data = static_cast<const uint8_t*>(out.data_buffer) + size_t(out.data_start);
  for (uint32_t n = 0; n < uint32_t(elements / 2); ++n) {
    uint32_t w;
    std::memcpy(&w, data + 4 * size_t(n), 4);
    ASSERT_EQ(w, n) << "word " << n;
  }
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// Runs the runner with args (see spawn).
Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& scratch) {
  return spawn(QORFW_RUNNER, args, env, scratch);
}

class Runner : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qorfw-run-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fs::create_directories(dir / "root" / "plugins");
    fs::create_directories(dir / "root" / "cfg");
    fs::copy_file(QORFW_TESTPRIM, dir / "root" / "plugins" / "testprim.so");
    std::ofstream(dir / "root" / "cfg" / "qorhw.tbl") << "DEV7 DEVNO=7,FROMROOT\n";
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(Runner, FindsPluginAndAliasTableUnderQorroot) {
  const std::string root = "QORROOT=" + (dir / "root").string();
  {
    CPHEADER out;
    ASSERT_EQ(m_init(&out, (dir / "in.tmp").c_str(), "1000", "SL"), 1);
    ASSERT_EQ(m_open(&out, 0xA00), 1);
    const int32_t d[6] = {10, 20, 30, 40, 50, 60};
    ASSERT_EQ(m_filad(&out, d, 6), 6);
  }
  const Outcome copy = run({"testprim", "COPY", (dir / "in.tmp").string(), (dir / "out.tmp").string()}, {root}, dir);
  EXPECT_EQ(copy.status, 0) << copy.out;
  CPHEADER in;
  ASSERT_EQ(m_init(&in, (dir / "out.tmp").c_str(), "1000", "SL"), 1);
  ASSERT_EQ(m_open(&in, 0x2100), 1);
  ASSERT_EQ(in.element_count, 6.0);
  int32_t got[6];
  std::memcpy(got, static_cast<uint8_t*>(in.data_buffer) + 512, sizeof got);
  EXPECT_EQ(got[0], 10);
  EXPECT_EQ(got[5], 60);

  const Outcome alias = run({"testprim", "ALIAS", "dev7"}, {root}, dir);
  EXPECT_EQ(alias.status, 0);
  EXPECT_NE(alias.out.find("ALIAS DEVNO=7,FROMROOT"), std::string::npos) << alias.out;
}

// Standard output and standard error into one file (as "> log 2>&1" does):
// the lines appear in the order they were written.
TEST_F(Runner, OutputAppearsInTheOrderItHappens) {
  const Outcome r = spawn(QORFW_RUNNER, {"testprim", "ORDER"}, {"QORROOT=" + (dir / "root").string()}, dir, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "out 1\nerr 2\nout 3\nerr 4\n");
}

TEST_F(Runner, ExitStatusAndPrimitivesSideBySide) {
  const std::string root = "QORROOT=" + (dir / "root").string();
  const Outcome fail = run({"testprim", "FAIL"}, {root}, dir);
  EXPECT_EQ(fail.status, 1);
  EXPECT_NE(fail.out.find("failing on purpose"), std::string::npos);
  const Outcome missing = run({"nothere", "X"}, {root}, dir);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("no plug-in nothere"), std::string::npos);
  const Outcome two = run({"testprim", "ALIAS", "DEV7", "::", "testprim", "ALIAS", "NONE"}, {root}, dir);
  EXPECT_EQ(two.status, 0);
  EXPECT_NE(two.out.find("ALIAS DEVNO=7,FROMROOT"), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("ALIAS ? 0"), std::string::npos) << two.out;
  EXPECT_EQ(run({}, {root}, dir).status, 2);
}

// A command line with a "::" that stands next to no primitive (alone, at
// either end, two in a row), or a primitive whose NAME is empty, is a bad
// command line: status 2, the reason and the usage, and no primitive runs
// (before, "qorrun ::" ran nothing and exited 0, an empty NAME was a plug-in
// not found, status 1, and the other primitives of such a line ran).
TEST_F(Runner, EmptyPrimitiveIsABadCommandLine) {
  const std::string root = "QORROOT=" + (dir / "root").string();
  const std::string usage =
      "Usage: qorrun [-c] [-w SECONDS] [-a FOLDER]... NAME ARG... [/SWITCH[=VALUE]...] "
      "[:: NAME ARG... ...]\n";
  const std::string missing = "qorrun: a primitive is missing: each \"::\" stands between two primitives\n";
  const std::string unnamed = "qorrun: a primitive has an empty NAME: NAME names a plug-in\n";
  const struct {
    std::vector<std::string> line;
    std::string reason;
  } cases[] = {
      {{"::"}, missing},
      {{"::", "::"}, missing},
      {{"testprim", "ALIAS", "DEV7", "::"}, missing},
      {{"::", "testprim", "ALIAS", "DEV7"}, missing},
      {{"testprim", "ALIAS", "DEV7", "::", "::", "testprim", "ALIAS", "DEV7"}, missing},
      {{"-c", "::"}, missing},
      {{""}, unnamed},
      {{"", "ALIAS", "DEV7"}, unnamed},
      {{"testprim", "ALIAS", "DEV7", "::", ""}, unnamed},
      {{"", "::", "testprim", "ALIAS", "DEV7"}, unnamed},
      {{"-c", ""}, unnamed},
  };
  for (const auto& k : cases) {
    const Outcome r = run(k.line, {root}, dir);
    std::string what;
    for (const auto& a : k.line) what += "'" + a + "' ";
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(r.out, k.reason + usage) << what;
  }
}

// Two primitives of one command line naming one output: the runner
// refuses the line before any primitive starts, with the file, its roles
// and the two primitives, status 2; an earlier file of that name keeps its
// bytes and no card is opened. (Before, both ran, exit status 0, and the
// file held one run's data.)
TEST_F(Runner, TwoPrimitivesNamingOneOutputAreRefusedBeforeEitherStarts) {
  const fs::path bare = dir / "bare";
  fs::create_directories(bare / "plugins");
  fs::create_directories(bare / "cfg");
  fs::create_symlink(QUB_SOURCEQUB_INSTALLED, bare / "plugins" / "sourcequb.so");
  std::ofstream(bare / "cfg" / "qorhw.tbl") << "SIM0 DEVNO=0,IOM=TEST\nSIM1 DEVNO=1,IOM=TEST\n";
  make_ring(dir / "in.tmp", 65536);
  make_ring(dir / "in2.tmp", 65536);
  const fs::path out = dir / "out.tmp";
  std::ofstream(out) << "an earlier output\n";
  const Outcome r = run({"sourcequb", (dir / "in.tmp").string(), out.string(), "SIM0", "1", "0", "0", "/REBOOT",
                         "/REPLAY=-1", "/MAXOUT=4096", "::", "sourcequb", (dir / "in2.tmp").string(), out.string(),
                         "SIM1", "1", "0", "0", "/REBOOT", "/REPLAY=-1", "/MAXOUT=65536"},
                        {"QORROOT=" + bare.string(), "QORSIM=0:QUB5,1:QUB5"}, dir);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(r.out, "Err: output " + out.string() + " of primitive 2 (sourcequb) is the output of primitive 1 "
                   "(sourcequb): choose another name\n");
  std::ifstream f(out);
  const std::string kept((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "an earlier output\n");
}

// Without QORROOT the runner takes the folder above its own: in the build
// tree that is the build's root, which holds the project's alias table.
TEST_F(Runner, BuildTreeRootWhenQorrootIsUnset) {
  const Outcome r = run({QORFW_TESTPRIM, "ALIAS", "QUB0"}, {}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("ALIAS DEVNO=0"), std::string::npos) << r.out;
}

// The shipped sourcequb plug-in, with the card library it carries, under
// the runner on a simulated card: the card opens through the alias table;
// a root without firmware files to boot it from ends the primitive with the
// boot's failure text.
TEST_F(Runner, ShippedSourcequbOpensASimulatedCard) {
  const fs::path bare = dir / "bare";
  fs::create_directories(bare / "plugins");
  fs::create_directories(bare / "cfg");
  fs::create_symlink(QUB_SOURCEQUB_INSTALLED, bare / "plugins" / "sourcequb.so");
  std::ofstream(bare / "cfg" / "qorhw.tbl") << "SIM0 DEVNO=0,IOM=TEST\n";
  const Outcome r = run({"sourcequb", (dir / "in.tmp").string(), (dir / "out.tmp").string(), "SIM0", "1", "0", "0",
                         "/MAXOUT=1048576", "/TC=SDN4"},
                        {"QORROOT=" + bare.string(), "QORSIM=0:QUB5"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Resetting port: ,TC=SDN4,DEVNO=0,IOM=TEST"), std::string::npos) << r.out;
}

// What the user meets when the card cannot be had: an alias table that
// cannot be read (a folder, binary data) is said as a missing one is;
// /FLAGS=DEVNO=99 (a device number that opens no card) ends at the boot's
// one refusal, with nothing tried on a card.
TEST_F(Runner, SourcequbWithoutACard) {
  const fs::path bare = dir / "bare";
  fs::create_directories(bare / "plugins");
  fs::create_directories(bare / "cfg");
  fs::create_symlink(QUB_SOURCEQUB_INSTALLED, bare / "plugins" / "sourcequb.so");
  const fs::path table = bare / "cfg" / "qorhw.tbl";
  const std::string unread = "Err: cannot read the hardware alias table " + table.string() + "\n";
  struct Case {
    const char* what;
    void (*make)(const fs::path& table);
    const char* extra; // a switch after the others
    std::string said;  // said once
  } cases[] = {
      {"no table", [](const fs::path&) {}, "", unread},
      {"a folder", [](const fs::path& t) { fs::create_directory(t); }, "", unread},
      {"binary data", [](const fs::path& t) { std::ofstream(t) << std::string("\x7f" "ELF\x02\x01\x01\0\0", 9); }, "",
       unread},
      {"DEVNO=99", [](const fs::path& t) { std::ofstream(t) << "SIM0 DEVNO=0,IOM=TEST\n"; }, "/FLAGS=DEVNO=99",
       "Err: qub_reset of device #99: no card is open on this handle\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(table);
    k.make(table);
    std::vector<std::string> args = {"sourcequb", (dir / "in.tmp").string(), (dir / "out.tmp").string(), "SIM0", "1",
                                     "0", "0", "/MAXOUT=1048576"};
    if (*k.extra) args.push_back(k.extra);
    const Outcome r = spawn(QORFW_RUNNER, args, {"QORROOT=" + bare.string(), "QORSIM=0:QUB5"}, dir, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(occurrences(r.out, k.said), 1u) << r.out;
    EXPECT_EQ(occurrences(r.out, "PERROR"), 0u) << r.out;
    EXPECT_EQ(occurrences(r.out, "card lock"), 0u) << r.out;
  }
}

// The main job end to end: the runner program runs sourcequb on a
// simulated QUB5 card with a kolvar processor module that boots from the
// build tree's made-up firmware and acquires 1 MiB of the test ramp into a
// data file; its 32-bit word n holds n.
TEST_F(Runner, SourcequbAcquiresTheTestRampIntoADataFile) {
  const fs::path root = fs::path(QUB_SOURCEQUB_INSTALLED).parent_path().parent_path();
  ASSERT_TRUE(fs::exists(root / "dat" / "qorqub5.prm"));
  make_ring(dir / "in.tmp", 1 << 19);
  const Outcome r = run(
      {"sourcequb", (dir / "in.tmp").string(), (dir / "out.tmp").string(), "SIM0", "1", "0", "0", "/MAXOUT=1048576"},
      {"QORROOT=" + root.string(), "QORSIM=0:QUB5+KOLVAR"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  // The simulated platform answers the driver's status file itself.
  EXPECT_EQ(r.out.find("/proc/driver/zorodo"), std::string::npos) << r.out;
  expect_ramp(dir / "out.tmp", 524288);
}

// A time-code run without TCOFF on a card whose wall clock QORSIMWALL sets
// to another year than the host's: the default offset is the start of the
// card's year, so the output's epoch and every packet record tell the
// card's time, 12:00:00 on 1 March 2045 (2371982400 s since 1970, which is
// 3003134400 s since 1950) and the little the run takes. (Before, the
// offset was the start of the host's year, taken before the simulated
// clock existed.) A card opened at 23:59:59.95 or .97 on 31 December 2045
// (2398377599.95 s since 1970) captures its first code after midnight,
// 2046-01-01 00:00:00 being 3029529600 s since 1950: that is the time of
// the epoch and the records. (Before, the offset stayed the start of 2045,
// the year of the open, and every stamp was a year early: the roll-over of
// the checks needs a capture before the new year.)
TEST_F(Runner, SourcequbDefaultTimeCodeOffsetIsTheCardsYear) {
  const fs::path root = fs::path(QUB_SOURCEQUB_INSTALLED).parent_path().parent_path();
  make_ring(dir / "in.tmp", 1 << 16);
  const std::string rec = (dir / "rec.tmp").string();
  struct Case {
    const char* wall; // QORSIMWALL
    const char* mode;
    double from; // the stamps' whole seconds from here, within 10 s
  } cases[] = {
      {"2371982400", "SDD", 3003134400.0},
      {"2398377599.95", "SDN", 3029529600.0},
      {"2398377599.95", "SDD", 3029529600.0},
      {"2398377599.97", "SDN", 3029529600.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.wall) + " " + k.mode);
    fs::remove(dir / "out.tmp");
    fs::remove(rec);
    const Outcome r = run({"sourcequb", (dir / "in.tmp").string(), (dir / "out.tmp").string(), "SIM0", "1", "0", "0",
                           "/MAXOUT=65536", "/TL=1024", std::string("/TC=") + k.mode, "/PACKET=" + rec, "/PKTMODE=1"},
                          {"QORROOT=" + root.string(), "QORSIM=0:QUB5+KOLVAR", std::string("QORSIMWALL=") + k.wall}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Bad TC"), std::string::npos) << r.out;
    CPHEADER out;
    ASSERT_EQ(m_init(&out, (dir / "out.tmp").c_str(), "", ""), 1);
    ASSERT_EQ(m_open(&out, 0x100), 1);
    EXPECT_GE(out.epoch_whole, k.from);
    EXPECT_LT(out.epoch_whole, k.from + 10);
    sqtest::RecordFile f;
    ASSERT_TRUE(f.load(rec));
    ASSERT_EQ(f.records(), 64u);
    for (size_t n : {size_t(0), size_t(63)}) {
      const double tcws = f.get<double>(n, "TCWS"), start = f.get<double>(n, "XSTA");
      EXPECT_GE(tcws, k.from) << n;
      EXPECT_LT(tcws, k.from + 10) << n;
      EXPECT_GE(start, k.from) << n;
      EXPECT_LT(start, k.from + 10) << n;
    }
  }
}

// The card keeps its loaded images from one run to the next in the state
// file QORSIMSTATE names: the first run loads the processor module's FPGA
// image, the second finds its CRC loaded and skips the load, and both
// acquire the whole ramp. A corrupt state file is said, and the card starts
// powered on: everything loads again, and the file is left as it was (said
// again by the next run); once it is gone the runs keep their state again.
TEST_F(Runner, SecondRunSkipsTheLoadsByTheirCrcs) {
  const fs::path root = fs::path(QUB_SOURCEQUB_INSTALLED).parent_path().parent_path();
  make_ring(dir / "in.tmp", 1 << 18);
  const fs::path state = dir / "card.state";
  const std::vector<std::string> env = {"QORROOT=" + root.string(), "QORSIM=0:QUB5+KOLVAR",
                                        "QORSIMSTATE=" + state.string()};
  auto acquire = [&] {
    fs::remove(dir / "out.tmp");
    return run({"sourcequb", (dir / "in.tmp").string(), (dir / "out.tmp").string(), "SIM0", "1", "0", "0",
                "/MAXOUT=262144", "/VERBOSE=1"},
               env, dir);
  };
  const std::string loading = "Loading Virtex port=11 ", skipped = "PM port=11 CRC=";
  const std::string corrupt = "Simulated card state file " + state.string() +
                              " is corrupt - the cards start powered on and their state is not saved over it\n";
  const char* const bad = "QOR simulated card state 1\ncard 0 5\nword 279e3 f33be645\nend 0\n";
  enum class File { AsLeft, Corrupt, Removed };
  struct Case {
    const char* what;
    File file; // the state file before the run
    bool skips;
  } cases[] = {
      {"first run, no state file", File::AsLeft, false},
      {"second run", File::AsLeft, true},
      {"corrupt state file", File::Corrupt, false},
      {"the corrupt file left as it was", File::AsLeft, false},
      {"the corrupt file removed", File::Removed, false},
      {"after that", File::AsLeft, true},
  };
  bool is_corrupt = false;
  for (const Case& k : cases) {
    if (k.file == File::Corrupt) std::ofstream(state) << bad;
    if (k.file == File::Removed) fs::remove(state);
    is_corrupt = k.file == File::Corrupt || (is_corrupt && k.file == File::AsLeft);
    const Outcome r = acquire();
    ASSERT_EQ(r.status, 0) << k.what << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find(corrupt) != std::string::npos, is_corrupt) << k.what << "\n" << r.out;
    EXPECT_EQ(r.err.find(loading) != std::string::npos, !k.skips) << k.what << "\n" << r.err;
    const size_t at = r.err.find(skipped);
    EXPECT_EQ(at != std::string::npos, k.skips) << k.what << "\n" << r.err;
    if (at != std::string::npos) {
      EXPECT_EQ(r.err.substr(at + skipped.size() + 8, 16), " already loaded\n") << r.err;
    }
    expect_ramp(dir / "out.tmp", 262144);
    ASSERT_TRUE(fs::exists(state)) << k.what;
    if (is_corrupt) {
      std::ifstream in(state);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), bad) << k.what;
    }
  }
}

// The main job's switches (scripts/run.sh: /REPLAY=2, /MAXOUT, /RTFILE,
// /VERBOSE=1, then the user's) on a card that holds the module's image from
// the run before: /REBOOT boots the whole card but still skips the image
// whose CRC the card holds; /FLAGS=FORCE=1 (or FORCE=2) puts FORCE in the
// card's configuration flags and loads every image again.
TEST_F(Runner, ForcedReloadLoadsTheImagesAgain) {
  const fs::path root = fs::path(QUB_SOURCEQUB_INSTALLED).parent_path().parent_path();
  make_ring(dir / "in.tmp", 1 << 20); // a ring of 2 MiB, four times the output
  const fs::path state = dir / "card.state";
  const std::vector<std::string> env = {"QORROOT=" + root.string(), "QORSIM=0:QUB5+KOLVAR",
                                        "QORSIMSTATE=" + state.string()};
  auto acquire = [&](const char* extra) {
    fs::remove(dir / "out.tmp");
    std::vector<std::string> args = {"sourcequb", (dir / "in.tmp").string(), (dir / "out.tmp").string(), "SIM0", "1",
                                     "0", "0", "/REPLAY=2", "/MAXOUT=262144", "/RTFILE", "/VERBOSE=1"};
    if (*extra) args.push_back(extra);
    return run(args, env, dir);
  };
  ASSERT_EQ(acquire("").status, 0); // the first run loads the module's image
  const std::string loading = "Loading Virtex port=11 ", skipped = " already loaded\n";
  struct Case {
    const char* extra; // the switch after the main job's
    bool loads;        // the module's FPGA image loads again
  } cases[] = {
      {"", false},
      {"/REBOOT", false},
      {"/FLAGS=FORCE=1", true},
      {"", false}, // and a run after the forced one skips it again
      {"/FLAGS=FORCE=2", true},
  };
  for (const Case& k : cases) {
    const Outcome r = acquire(k.extra);
    ASSERT_EQ(r.status, 0) << k.extra << "\n" << r.out << r.err;
    EXPECT_EQ(r.err.find(loading) != std::string::npos, k.loads) << k.extra << "\n" << r.err;
    EXPECT_EQ(r.err.find("PM port=11 CRC=") != std::string::npos, !k.loads) << k.extra << "\n" << r.err;
    EXPECT_EQ(r.err.find(skipped) != std::string::npos, !k.loads) << k.extra << "\n" << r.err;
    expect_ramp(dir / "out.tmp", 262144);
  }
}

// Two acquisitions of one card's test port, as two primitives of one runner
// with rings and outputs of their own, reading ring after ring at 100 kHz
// until each holds 40 rings (26 s of the card's time, far longer than a
// start): whichever sets its channel up second while the other's channel
// is on the card's queue is refused, with the port named, and ends with its
// error (the runner's status is 1); the other runs on undisturbed (its lock
// is waited for, not cleared) and its output holds the whole ramp. The
// refused run's output is not made (the refusal comes before it opens). On a loaded machine the second
// primitive's thread may come to its set-up only after the first has
// stopped its channel at its run's end (the stop takes the channel off the
// queue), before or after the first cancels it and closes the card: then
// nothing is refused and both run whole, the second after the first (what
// the first still does to the channel it stopped leaves the second's
// channel alone). Every check shows the runner's whole output.
TEST_F(Runner, TwoRunsOnOneCardPort) {
  const fs::path root = fs::path(QUB_SOURCEQUB_INSTALLED).parent_path().parent_path();
  make_ring(dir / "in1.tmp", 1 << 16);
  make_ring(dir / "in2.tmp", 1 << 16);
  auto acquisition = [&](const char* in, const char* out) {
    return std::vector<std::string>{"sourcequb", (dir / in).string(), (dir / out).string(), "SIM0", "1", "0", "0",
                                    "/SRATE=1e5", "/REPLAY=2", "/MAXOUT=2621440"};
  };
  std::vector<std::string> args = acquisition("in1.tmp", "out1.tmp");
  args.push_back("::");
  for (const auto& a : acquisition("in2.tmp", "out2.tmp")) args.push_back(a);
  const Outcome r = run(args, {"QORROOT=" + root.string(), "QORSIM=0:QUB5+KOLVAR"}, dir);
  SCOPED_TRACE("the runner's status " + std::to_string(r.status) + "; its standard output:\n" + r.out +
               "its standard error:\n" + r.err);
  if (r.status == 0) {
    EXPECT_EQ(r.out.find("already in use"), std::string::npos);
    for (const char* out : {"out1.tmp", "out2.tmp"}) {
      SCOPED_TRACE(out);
      expect_ramp(dir / out, 2621440);
    }
    return;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(occurrences(r.out, "Err: DMA channel 1 of port 1 is already in use by another handle - not set up\n"), 1u);
  // Refused at its port set-up (the ramp is not written again under the
  // running channel) or, when the other took the channel in between, at
  // its channel set-up.
  EXPECT_EQ(occurrences(r.out, "Bad I/O Port parameters\n") + occurrences(r.out, "Unacceptable channel for DMA\n"), 1u);
  EXPECT_EQ(occurrences(r.out, "Resetting uncleared semaphore lock"), 0u);
  double counts[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    CPHEADER out;
    const fs::path file = dir / (i == 0 ? "out1.tmp" : "out2.tmp");
    if (!fs::exists(file)) {
      counts[i] = 0;
      continue;
    }
    ASSERT_EQ(m_init(&out, file.c_str(), "", ""), 1) << file;
    ASSERT_EQ(m_open(&out, 0x2100), 1) << file;
    counts[i] = out.element_count;
  }
  ASSERT_TRUE((counts[0] == 2621440 && counts[1] == 0) || (counts[0] == 0 && counts[1] == 2621440))
      << counts[0] << " " << counts[1];
  // The refused run made no output.
  EXPECT_NE(fs::exists(dir / "out1.tmp"), fs::exists(dir / "out2.tmp"));
  expect_ramp(dir / (counts[0] > 0 ? "out1.tmp" : "out2.tmp"), 2621440);
}

// The runner's -a switch adds folders to the data area, where a primitive
// may create the files a message names: a file of the folder or of a folder
// below it is allowed, one of another folder or with a ".." part is not, a
// plain name (the current folder) always is. A folder that does not exist
// is a bad command line.
TEST_F(Runner, DataFolderSwitch) {
  const std::string root = "QORROOT=" + (dir / "root").string();
  const fs::path allowed = dir / "allowed", other = dir / "other";
  fs::create_directories(allowed / "below");
  fs::create_directories(other);
  struct Case {
    std::string name;
    int with, without; // answers with -a allowed, and without -a
  } cases[] = {
      {(allowed / "a.tmp").string(), 1, 0},
      {(allowed / "below" / "a.tmp").string(), 1, 0},
      {(other / "a.tmp").string(), 0, 0},
      {(allowed / ".." / "a.tmp").string(), 0, 0},
      {(allowed / "below" / ".." / "a.tmp").string(), 0, 0},
      {"plain.tmp", 1, 1},
  };
  std::vector<std::string> names;
  for (const auto& k : cases) names.push_back(k.name);
  for (const bool with : {true, false}) {
    std::vector<std::string> args;
    if (with) args = {"-a", allowed.string()};
    args.insert(args.end(), {"testprim", "DATANAME"});
    args.insert(args.end(), names.begin(), names.end());
    const Outcome r = run(args, {root}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    for (const auto& k : cases) {
      const std::string line = "DATANAME " + k.name + " " + std::to_string(with ? k.with : k.without) + "\n";
      EXPECT_NE(r.out.find(line), std::string::npos) << (with ? "with -a: " : "without -a: ") << line << r.out;
    }
  }
  const Outcome missing = run({"-a", (dir / "none").string(), "testprim", "DATANAME", "x.tmp"}, {root}, dir);
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "qorrun: no data folder " + (dir / "none").string() + "\n");
}

// sourcequb under the runner with -a: archive requests from a second
// primitive are refused (-4, with the reason) for a folder the switch did
// not name, a ".." part, the run's own input and output (which lie in the
// named folder and stay as they were) and an existing file that is not a
// data file (kept as it was); a new file of the named folder is archived
// into, and so is an existing data file, which the archive replaces.
TEST_F(Runner, SourcequbArchivesOnlyIntoTheDataArea) {
  const fs::path root = fs::path(QUB_SOURCEQUB_INSTALLED).parent_path().parent_path();
  const fs::path arch = dir / "arch", other = dir / "other";
  fs::create_directories(arch);
  fs::create_directories(other);
  const fs::path in = arch / "in.tmp", out = arch / "out.tmp";
  {
    CPHEADER ring;
    ASSERT_EQ(m_init(&ring, in.c_str(), "1000", "SI"), 1);
    ring.x_step = 1e-8;
    ASSERT_EQ(m_open(&ring, 0xA00), 1);
    std::vector<int16_t> zero(1 << 19);
    ASSERT_EQ(m_filad(&ring, zero.data(), int(zero.size())), int(zero.size()));
  }
  auto bytes_of = [](const fs::path& f) {
    std::ifstream s(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(s), {});
  };
  const std::string ring_before = bytes_of(in);
  std::ofstream(arch / "notes.txt") << "my notes\n";
  {
    CPHEADER old;
    ASSERT_EQ(m_init(&old, (arch / "old.tmp").c_str(), "1000", "SD"), 1);
    ASSERT_EQ(m_open(&old, 0xA00), 1);
    const double v[3] = {1, 2, 3};
    ASSERT_EQ(m_filad(&old, v, 3), 3);
  }
  const std::string outside = "WARNING: ARCHIVE file lies outside the data area: ";
  const std::string own = "WARNING: ARCHIVE file would overwrite a file of this run: ";
  const std::string kind = "WARNING: ARCHIVE file would replace a file that is not a data file: ";
  struct Case {
    std::string name;
    int info;
    std::string warning;
  } cases[] = {
      {(other / "a.tmp").string(), -4, outside},
      {(arch / ".." / "a.tmp").string(), -4, outside},
      {in.string(), -4, own},
      {out.string(), -4, own},
      {(arch / "notes.txt").string(), -4, kind},
      {(arch / "old.tmp").string(), 1, ""},
      {(arch / "a.tmp").string(), 1, ""},
  };
  std::vector<std::string> args{"-a", arch.string(), "sourcequb", in.string(), out.string(),   "SIM0",    "1",
                                "0",  "0",           "/REPLAY=2", "::",        QORFW_TESTPRIM, "ARCHIVE", "1"};
  for (const auto& k : cases) args.push_back(k.name);
  const Outcome r = run(args, {"QORROOT=" + root.string(), "QORSIM=0:QUB5"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  for (const auto& k : cases) {
    EXPECT_NE(r.out.find("=ARCHIVE " + k.name + " " + std::to_string(k.info) + "\n"), std::string::npos)
        << k.name << "\n"
        << r.out;
    if (!k.warning.empty()) {
      EXPECT_NE(r.out.find(k.warning + k.name + "\n"), std::string::npos) << r.out;
    }
  }
  EXPECT_NE(r.out.find("ARCHDONE " + (arch / "a.tmp").string() + "\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(other / "a.tmp"));
  EXPECT_FALSE(fs::exists(dir / "a.tmp"));
  EXPECT_TRUE(bytes_of(in) == ring_before);
  EXPECT_EQ(bytes_of(arch / "notes.txt"), "my notes\n");
  CPHEADER replaced;
  ASSERT_EQ(m_init(&replaced, (arch / "old.tmp").c_str(), "", ""), 1);
  ASSERT_EQ(m_open(&replaced, 0x2100), 1);
  EXPECT_EQ(std::string(replaced.format, 2), "SI");
  CPHEADER o;
  ASSERT_EQ(m_init(&o, out.c_str(), "", ""), 1);
  ASSERT_EQ(m_open(&o, 0x2100), 1);
  EXPECT_EQ(std::string(o.format, 2), "SI");
  EXPECT_GT(o.element_count, 0);
  CPHEADER a;
  ASSERT_EQ(m_init(&a, (arch / "a.tmp").c_str(), "", ""), 1);
  ASSERT_EQ(m_open(&a, 0x2100), 1);
  EXPECT_EQ(std::string(a.format, 2), "SI");
}

// The runner (or another program) under a file-size limit of `kib` KiB:
// writes beyond it fail. With `trap` the shell has the limit's signal
// (SIGXFSZ) ignored, as on a full disk; without it the signal keeps its
// default, which ends the process unless the process ignores it itself.
// With `piped` the program's standard output reaches its file through a
// pipe, outside the limit (a limit of 0 lets no byte into a file); the
// status is the program's.
// A program of a ThreadSanitizer build makes a file in the temporary folder
// before its main and writes 512 KiB into it (the runtime's map of the
// read-only data): under the limit that write would end it by the limit's
// signal, or leave the file short, before the program could take the limit
// in hand. The runtime makes no such file where TMPDIR names no folder, so
// the limited program gets one of the scratch folder that is not there (the
// programs under test read no TMPDIR).
Outcome run_limited(int kib, bool trap, const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const fs::path& scratch, const char* program = QORFW_RUNNER, bool piped = false) {
  const std::string limited =
      std::string(trap ? "trap '' XFSZ; " : "") + "ulimit -f " + std::to_string(kib) + "; exec \"$0\" \"$@\"";
  std::vector<std::string> all{"-c", piped ? "(" + limited + ") | cat; exit \"${PIPESTATUS[0]}\"" : limited, program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<std::string> settings = env;
  if (kThreadSanitizer) settings.push_back("TMPDIR=" + (scratch / "no-such-folder").string());
  return spawn("/bin/bash", all, settings, scratch);
}

// The disk fills during a run: the first failed write ends it with an
// error and a failure status; the output's header describes what reached
// the disk (the 256 KiB the limit lets through, less the header: 261632
// bytes), and that is the test ramp from its start. A file-size limit
// whose signal is not ignored ends the same way (before, the signal ended
// the process and the header said 0 bytes).
TEST_F(Runner, SourcequbEndsAtTheFirstFailedWrite) {
  const fs::path root = fs::path(QUB_SOURCEQUB_INSTALLED).parent_path().parent_path();
  make_ring(dir / "in.tmp", 1 << 18);
  for (const bool trap : {true, false}) {
    fs::remove(dir / "out.tmp");
    const Outcome r = run_limited(256, trap,
                                  {"sourcequb", (dir / "in.tmp").string(), (dir / "out.tmp").string(), "SIM0", "1",
                                   "0", "0", "/REPLAY=2", "/MAXOUT=2097152"},
                                  {"QORROOT=" + root.string(), "QORSIM=0:QUB5"}, dir);
    EXPECT_EQ(r.status, 1) << "trap " << trap << "\n" << r.out;
    const std::string failed = "Writing " + (dir / "out.tmp").string() + " failed";
    EXPECT_NE(r.out.find(failed), std::string::npos) << "trap " << trap << "\n" << r.out.substr(0, 2000);
    EXPECT_EQ(occurrences(r.out, "Err: file " + (dir / "out.tmp").string()), 1u) << r.out.substr(0, 2000);
    EXPECT_EQ(fs::file_size(dir / "out.tmp"), 256u * 1024u) << "trap " << trap;
    expect_ramp(dir / "out.tmp", 261632 / 2);
  }
}

// A disk full at the start (a file-size limit of 0, whose signal sourcequb
// ignores): the first plain file of the start that is tried takes no
// header, and the run ends with that file's message before any file of the
// start has been emptied: the output, the PACKET record file, the ARCH
// switch's archive file and its APACKET record file all keep every byte of
// their earlier files, the one that failed among them. With the output a
// pipe: (its reader outside the limit) the record file is the one that
// fails, with the record file a pipe: too the archive. (Before, the output
// was emptied by its open, the record file by its open once the output was
// open, and the archive by its open at the first pass.)
TEST_F(Runner, SourcequbThatCannotMakeAFileOfItsStartLeavesEveryEarlierFile) {
  const fs::path root = fs::path(QUB_SOURCEQUB_INSTALLED).parent_path().parent_path();
  make_ring(dir / "in.tmp", 65536);
  const fs::path out = dir / "out.tmp", records = dir / "rec.tmp", archive = dir / "a.tmp";
  const fs::path archive_records = dir / "a.rec", out_pipe = dir / "po", records_pipe = dir / "pr";
  ASSERT_EQ(::mkfifo(out_pipe.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(records_pipe.c_str(), 0644), 0);
  auto bytes_of = [](const fs::path& f) {
    std::ifstream s(f, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
  };
  const struct {
    bool output_piped, records_piped;
    fs::path failing;
  } cases[] = {{false, false, out}, {true, false, records}, {true, true, archive}};
  for (const auto& k : cases) {
    SCOPED_TRACE("fails: " + k.failing.string());
    std::ofstream(out, std::ios::trunc) << "the earlier output\n";
    std::ofstream(records, std::ios::trunc) << "the earlier record file\n";
    make_ring(archive, 4096);
    make_ring(archive_records, 64);
    const fs::path plain[] = {out, records, archive, archive_records};
    std::vector<std::string> before;
    for (const auto& f : plain) before.push_back(bytes_of(f));
    // The pipes' readers, there before the run (each takes one header).
    const int out_reader = ::open(out_pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int records_reader = ::open(records_pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(out_reader, 0);
    ASSERT_GE(records_reader, 0);
    const std::string output = k.output_piped ? "pipe:" + out_pipe.string() : out.string();
    const std::string packet = k.records_piped ? "pipe:" + records_pipe.string() : records.string();
    const Outcome r =
        run_limited(0, false,
                    {"sourcequb", (dir / "in.tmp").string(), output, "SIM0", "1", "0", "0", "/REPLAY=-1", "/TL=1024",
                     "/PACKET=" + packet, "/ARCH=" + archive.string(), "/APACKET=.rec", "/ARCHTL=1024"},
                    {"QORROOT=" + root.string(), "QORSIM=0:QUB5"}, dir, QORFW_RUNNER, true);
    ::close(out_reader);
    ::close(records_reader);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(occurrences(r.out, "Err: file " + k.failing.string() + ": File too large\n"), 1u) << r.out;
    for (size_t i = 0; i < std::size(plain); ++i)
      EXPECT_TRUE(bytes_of(plain[i]) == before[i]) << plain[i] << ": " << fs::file_size(plain[i]) << " bytes";
  }
}

// A file of a run's start that its user may write but not read (mode 0200,
// for a user other than root: the run is made as "nobody" when the tests run
// as root) is refused before any file of the start is emptied: an output
// opens for reading and writing. Each file of the start is the one in turn;
// the output and the PACKET record file with "Permission denied", the
// archive and its APACKET record file, which must be data files to be
// replaced, with the archive's own refusal; every earlier file keeps its
// bytes. Files the user may read and write make a whole run. (Before, a
// write-only record file passed the trial, and the output was emptied by
// its open before the record file's open failed.)
TEST_F(Runner, SourcequbRefusesAFileOfItsStartItMayWriteButNotRead) {
  const fs::path root = fs::path(QUB_SOURCEQUB_INSTALLED).parent_path().parent_path();
  std::vector<std::string> as_user;
  const char* program = QORFW_RUNNER;
  if (::geteuid() == 0) {
    program = "/usr/bin/setpriv";
    if (!fs::exists(program)) GTEST_SKIP() << "no setpriv to run as another user than root";
    as_user = {"--reuid=65534", "--regid=65534", "--clear-groups", QORFW_RUNNER};
    if (spawn(program, {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/true"}, {}, dir).status != 0)
      GTEST_SKIP() << "this root cannot run a program as another user";
  }
  make_ring(dir / "in.tmp", 65536);
  const fs::path out = dir / "out.tmp", records = dir / "rec.tmp", archive = dir / "a.tmp";
  const fs::path archive_records = dir / "a.rec";
  const fs::path plain[] = {out, records, archive, archive_records};
  auto bytes_of = [](const fs::path& f) {
    std::ifstream s(f, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
  };
  const std::string not_data = "ARCHIVE file would replace a file that is not a data file: ";
  const struct {
    fs::path write_only; // none: every file may be read and written
    std::string says;
  } cases[] = {{out, "Err: file " + out.string() + ": Permission denied\n"},
               {records, "Err: file " + records.string() + ": Permission denied\n"},
               {archive, not_data + archive.string() + "\n"},
               {archive_records, not_data + archive_records.string() + "\n"},
               {{}, ""}};
  for (const auto& k : cases) {
    SCOPED_TRACE("write-only: " + (k.write_only.empty() ? std::string("none") : k.write_only.string()));
    for (const auto& f : plain) fs::remove(f);
    std::ofstream(out) << "the earlier output\n";
    std::ofstream(records) << "the earlier record file\n";
    make_ring(archive, 4096);
    make_ring(archive_records, 64);
    std::vector<std::string> before;
    for (const auto& f : plain) before.push_back(bytes_of(f));
    // The folder and its files are the user's own.
    if (::geteuid() == 0) {
      for (const auto& f : {dir, dir / "in.tmp", out, records, archive, archive_records})
        ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0) << f;
    }
    if (!k.write_only.empty()) fs::permissions(k.write_only, fs::perms::owner_write);
    std::vector<std::string> args = as_user;
    const std::vector<std::string> run_args{"sourcequb", (dir / "in.tmp").string(), out.string(), "SIM0", "1", "0",
                                            "0", "/REPLAY=-1", "/TL=1024", "/PACKET=" + records.string(),
                                            "/ARCH=" + archive.string(), "/APACKET=.rec", "/ARCHTL=1024"};
    args.insert(args.end(), run_args.begin(), run_args.end());
    const Outcome r = spawn(program, args, {"QORROOT=" + root.string(), "QORSIM=0:QUB5"}, dir, true);
    if (k.write_only.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_GT(fs::file_size(out), 512u);
      EXPECT_GT(fs::file_size(archive), 512u);
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(occurrences(r.out, k.says), 1u) << r.out;
    fs::permissions(k.write_only, fs::perms::owner_read | fs::perms::owner_write);
    for (size_t i = 0; i < std::size(plain); ++i)
      EXPECT_TRUE(bytes_of(plain[i]) == before[i]) << plain[i] << ": " << fs::file_size(plain[i]) << " bytes";
  }
}

// Starts the runner (or another program) with args in the background, in
// the folder of said, as start_program starts it (a suite started in the
// background by a shell has SIGINT and SIGQUIT ignored, and the runner
// keeps a signal it was started with ignored); its standard output into
// said. The child's process id, or -1.
pid_t start_runner(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& said,
                   const char* program = QORFW_RUNNER) {
  return start_program(program, args, env, said.parent_path(), said, {});
}

// Waits (at most 120 s of the host's time) until file holds more than
// bytes; false when it did not come to that.
bool grows_past(const fs::path& file, uintmax_t bytes) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::error_code ec;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::file_size(file, ec) > bytes && !ec) return true;
    std::this_thread::yield();
  }
  return false;
}

// A run killed (signal 9) in its middle, after the output grew past four
// rings: the header on disk was made current at the last pass end, so it
// claims whole passes (at least three rings of 1 MiB) and no more than the
// file holds.
TEST_F(Runner, SourcequbKilledLeavesAFileReadingAsItHolds) {
  const fs::path root = fs::path(QUB_SOURCEQUB_INSTALLED).parent_path().parent_path();
  make_ring(dir / "in.tmp", 1 << 19);
  const fs::path out = dir / "out.tmp";
  const pid_t pid = start_runner({"sourcequb", (dir / "in.tmp").string(), out.string(), "SIM0", "1", "0", "0",
                                  "/REPLAY=2"},
                                 {"QORROOT=" + root.string(), "QORSIM=0:QUB5"}, dir / "stdout.txt");
  ASSERT_GT(pid, 0);
  constexpr uintmax_t kRing = 1u << 20;
  grows_past(out, 4 * kRing);
  ::kill(pid, SIGKILL);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(st)) << "the run ended before it was killed";
  const uintmax_t size = fs::file_size(out);
  ASSERT_GT(size, 4 * kRing);
  std::ifstream f(out, std::ios::binary);
  dataFileHeader d{};
  f.read(reinterpret_cast<char*>(&d), sizeof d);
  EXPECT_GE(d.data_bytes, 3.0 * kRing);
  EXPECT_LE(d.data_bytes, double(size - 512));
  EXPECT_EQ(std::fmod(d.data_bytes, double(kRing)), 0.0);
}

// Waits (at most 120 s of the host's time) for the child's end; one still
// running then is killed. Its wait status, or -1 when it was killed.
int end_of(pid_t pid) {
  int st = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  pid_t got = 0;
  while ((got = waitpid(pid, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  if (got == pid) return st;
  ::kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  return -1;
}

// A run sent a signal that would end the process (a closed terminal's
// SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, as SIGINT and SIGTERM) ends as on an
// interrupt: its status 0, the output's header counting every byte of data
// the file holds (before, the signal ended the process, and the header,
// made current at the last pass end, said less than the file held).
// SIGPIPE is ignored: the run goes on until SIGINT ends it. A run started
// with a signal ignored (nohup) keeps it ignored and goes on until SIGINT.
TEST_F(Runner, SourcequbEndsCleanlyOnASignal) {
  const fs::path root = fs::path(QUB_SOURCEQUB_INSTALLED).parent_path().parent_path();
  make_ring(dir / "in.tmp", 1 << 19);
  const fs::path out = dir / "out.tmp";
  constexpr uintmax_t kRing = 1u << 20;
  constexpr double kMaxout = 1u << 30; // elements: a bound the signals come far before
  struct Case {
    int sig;
    bool then_interrupt; // the signal leaves the run going: SIGINT ends it
    bool ignored;        // the runner is started with the signal ignored
  } cases[] = {{SIGINT, false, false},  {SIGTERM, false, false}, {SIGHUP, false, false}, {SIGQUIT, false, false},
               {SIGUSR1, false, false}, {SIGALRM, false, false}, {SIGPIPE, true, false}, {SIGHUP, true, true}};
  for (const auto& k : cases) {
    const std::string what = std::string(strsignal(k.sig)) + (k.ignored ? " (ignored)" : "");
    fs::remove(out);
    std::vector<std::string> args{"sourcequb", (dir / "in.tmp").string(), out.string(), "SIM0", "1", "0", "0",
                                  "/REPLAY=2", "/MAXOUT=" + std::to_string(int64_t(kMaxout))};
    if (k.ignored) {
      // Through a shell that ignores the signal, as nohup does.
      args.insert(args.begin(), {"-c", "trap '' HUP; exec \"$0\" \"$@\"", QORFW_RUNNER});
    }
    const pid_t pid = start_runner(args, {"QORROOT=" + root.string(), "QORSIM=0:QUB5"}, dir / "stdout.txt",
                                   k.ignored ? "/bin/bash" : QORFW_RUNNER);
    ASSERT_GT(pid, 0) << what;
    ASSERT_TRUE(grows_past(out, 2 * kRing)) << what;
    ::kill(pid, k.sig);
    if (k.then_interrupt) {
      // Still running after two more rings, then interrupted.
      const uintmax_t at = fs::file_size(out);
      EXPECT_TRUE(grows_past(out, at + 2 * kRing)) << what;
      ::kill(pid, SIGINT);
    }
    const int st = end_of(pid);
    ASSERT_TRUE(st != -1 && WIFEXITED(st))
        << what << ": " << (st != -1 && WIFSIGNALED(st) ? "ended by signal " + std::to_string(WTERMSIG(st)) : "no end");
    EXPECT_EQ(WEXITSTATUS(st), 0) << what;
    const uintmax_t size = fs::file_size(out);
    std::ifstream f(out, std::ios::binary);
    dataFileHeader d{};
    f.read(reinterpret_cast<char*>(&d), sizeof d);
    EXPECT_EQ(d.data_bytes, double(size - 512)) << what;
    EXPECT_LT(d.data_bytes, 2 * kMaxout) << what << ": the run ended at MAXOUT, not by the signal";
  }
  fs::remove(out);
}

// Another process cuts the ring (input) file of a run to nothing while the
// run keeps the ring's progress in its header (/RTFILE): the run ends with
// the file's message and status 1 (it ended with "Bus error"), writes
// nothing more into the ring file, and the output keeps every word written
// so far (at least two rings of 4 MiB: a ring that holds what the card
// writes while the host is busy elsewhere), its header counting them all:
// the test ramp from its start.
TEST_F(Runner, SourcequbEndsWhenItsRingFileIsCutShort) {
  const fs::path root = fs::path(QUB_SOURCEQUB_INSTALLED).parent_path().parent_path();
  const fs::path in = dir / "in.tmp", out = dir / "out.tmp";
  make_ring(in, 1 << 21);
  const pid_t pid = start_runner({"sourcequb", in.string(), out.string(), "SIM0", "1", "0", "0", "/REPLAY=2",
                                  "/RTFILE"},
                                 {"QORROOT=" + root.string(), "QORSIM=0:QUB5"}, dir / "stdout.txt");
  ASSERT_GT(pid, 0);
  constexpr uintmax_t kRing = 4u << 20;
  const bool grew = grows_past(out, 2 * kRing);
  if (grew) ::truncate(in.c_str(), 0);
  // The run ends by itself within 120 s, else it is killed.
  const int st = end_of(pid);
  ASSERT_TRUE(grew);
  ASSERT_NE(st, -1) << "the run went on after its ring file was cut";
  std::ifstream said_file(dir / "stdout.txt");
  const std::string said{std::istreambuf_iterator<char>(said_file), std::istreambuf_iterator<char>()};
  ASSERT_TRUE(WIFEXITED(st)) << "signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0) << "\n" << said.substr(0, 2000);
  EXPECT_EQ(WEXITSTATUS(st), 1) << said.substr(0, 2000);
  EXPECT_NE(said.find("Err: file " + in.string() + ": cut short or made again by another process while open"),
            std::string::npos)
      << said.substr(0, 2000);
  EXPECT_EQ(fs::file_size(in), 0u);
  const uintmax_t size = fs::file_size(out);
  ASSERT_GT(size, 2 * kRing);
  expect_ramp(out, int((size - 512) / 2));
}

// A ring whose size holds no 2-byte element (1e-9 MiB, and 1 byte's worth)
// or whose STEP is no finite period above 0 (inf, -inf, nan, 0) is refused
// with its reason, the usage and status 2, no file made and an earlier file
// of the name kept; the smallest ring, one element, is made. (Before, the
// empty ring and the infinite step were made with status 0, and then
// refused without the usage.)
TEST(Rampcheck, RefusesARingOfNoElementOrNoFinitePeriod) {
  char tmpl[] = "/tmp/rampcheck-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const std::string usage = "usage: rampcheck ring FILE MIB [STEP] | rampcheck check FILE [SECONDS]\n";
  const std::string none =
      "rampcheck: a ring of %s MiB holds no element: a ring holds at least one 2-byte element\n" + usage;
  const std::string period = "rampcheck: STEP %s is not a sample period: a finite number of seconds above 0\n" + usage;
  auto with = [](std::string text, const std::string& value) { return text.replace(text.find("%s"), 2, value); };
  struct Case {
    std::vector<std::string> args; // after "ring FILE"
    int status;
    std::string says;
  } cases[] = {
      {{"1e-9"}, 2, with(none, "1e-9")},
      // 1 byte: 2^-20 MiB.
      {{"9.5367431640625e-07"}, 2, with(none, "9.5367431640625e-07")},
      {{"1", "inf"}, 2, with(period, "inf")},
      {{"1", "-inf"}, 2, with(period, "-inf")},
      {{"1", "nan"}, 2, with(period, "nan")},
      {{"1", "0"}, 2, with(period, "0")},
      // 2 bytes: 2^-19 MiB, one element.
      {{"1.9073486328125e-06", "1e-6"}, 0, ""},
  };
  const fs::path ring = dir / "r.tmp";
  for (const bool earlier : {false, true}) {
    for (const auto& k : cases) {
      fs::remove(ring);
      if (earlier) std::ofstream(ring) << "an earlier file\n";
      std::vector<std::string> args{"ring", ring.string()};
      args.insert(args.end(), k.args.begin(), k.args.end());
      const Outcome r = spawn(QUB_RAMPCHECK, args, {}, dir);
      const std::string what = k.args.back() + (earlier ? " over an earlier file" : "");
      EXPECT_EQ(r.status, k.status) << what;
      EXPECT_EQ(r.out, k.says) << what;
      if (k.status == 0) {
        EXPECT_EQ(fs::file_size(ring), 512u + 2u) << what;
      } else if (earlier) {
        std::ifstream f(ring);
        const std::string kept((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(kept, "an earlier file\n") << what;
      } else {
        EXPECT_FALSE(fs::exists(ring)) << what;
      }
    }
  }
  fs::remove_all(dir);
}

// The main job's checker on data files of the test ramp: a whole ramp
// passes; a ramp with a lost stretch fails, counting the jump and naming the
// first word that differs and what it holds.
TEST(Rampcheck, CountsTheJumpsOfALossyRamp) {
  char tmpl[] = "/tmp/rampcheck-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  struct Case {
    const char* what;
    uint32_t lost_at; // words from here on are 1000 further on (none: 0)
    int status;
    const char* says;
  } cases[] = {
      {"whole", 0, 0, "4096 elements (8192 bytes, format SI), every sample matches the test ramp\n"},
      {"lossy", 1500, 1,
       "4096 elements (8192 bytes, format SI), 548 words differ from the test ramp, the first at word 1500 "
       "(holding 2500), the ramp jumps 1 times\n"},
  };
  for (const auto& k : cases) {
    const std::string file = (dir / "ramp.tmp").string();
    {
      CPHEADER h;
      ASSERT_EQ(m_init(&h, file.c_str(), "1000", "SI"), 1);
      ASSERT_EQ(m_open(&h, 0xA00), 1);
      std::vector<uint32_t> w(2048);
      for (uint32_t n = 0; n < w.size(); ++n) w[n] = k.lost_at && n >= k.lost_at ? n + 1000 : n;
      ASSERT_EQ(m_filad(&h, w.data(), 4096), 4096);
      ASSERT_EQ(m_close(&h), 1);
    }
    const Outcome r = spawn(QUB_RAMPCHECK, {"check", file}, {}, dir);
    EXPECT_EQ(r.status, k.status) << k.what;
    EXPECT_EQ(r.out, "rampcheck: " + file + ": " + k.says) << k.what;
  }
  fs::remove_all(dir);
}

// check's SECONDS is the run's time, printed to the millisecond: 0 (which
// prints no throughput) or 0.001 to 1e9 seconds. A negative, infinite or
// undefined time, one that prints as no time (below 0.001) and one of more
// digits than a run's time has (past 1e9) are refused with their reason, the
// usage and status 2, the file unread (before, inf printed "0.0 MB/s over
// inf s", -1 or nan were taken without a word, 1e-300 printed a throughput
// of 300 digits and 1e300 a time of 301, and a refusal left out the usage).
TEST(Rampcheck, RefusesASecondsThatIsNoTime) {
  char tmpl[] = "/tmp/rampcheck-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const std::string file = (dir / "ramp.tmp").string();
  {
    CPHEADER h;
    ASSERT_EQ(m_init(&h, file.c_str(), "1000", "SI"), 1);
    ASSERT_EQ(m_open(&h, 0xA00), 1);
    std::vector<uint32_t> w(2048);
    for (uint32_t n = 0; n < w.size(); ++n) w[n] = n;
    ASSERT_EQ(m_filad(&h, w.data(), 4096), 4096);
    ASSERT_EQ(m_close(&h), 1);
  }
  const std::string whole =
      "rampcheck: " + file + ": 4096 elements (8192 bytes, format SI), every sample matches the test ramp";
  const std::string refused = " is not a run's time: 0 (no throughput) or a number of seconds from 0.001 to 1e9\n"
                              "usage: rampcheck ring FILE MIB [STEP] | rampcheck check FILE [SECONDS]\n";
  struct Case {
    const char* seconds;
    int status;
    std::string says;
  } cases[] = {
      {"-1", 2, "rampcheck: SECONDS -1" + refused},
      {"inf", 2, "rampcheck: SECONDS inf" + refused},
      {"-inf", 2, "rampcheck: SECONDS -inf" + refused},
      {"nan", 2, "rampcheck: SECONDS nan" + refused},
      {"1e-300", 2, "rampcheck: SECONDS 1e-300" + refused},
      // Half a millisecond less a little: "0.000 s".
      {"0.0004", 2, "rampcheck: SECONDS 0.0004" + refused},
      {"1e300", 2, "rampcheck: SECONDS 1e300" + refused},
      {"1.0000001e9", 2, "rampcheck: SECONDS 1.0000001e9" + refused},
      {"0", 0, whole + "\n"},
      // 8192 bytes over 0.5 s: 16384 B/s.
      {"0.5", 0, whole + "; 0.0 MB/s over 0.500 s\n"},
      // 8192 bytes over 0.001 s: 8.192 MB/s.
      {"0.001", 0, whole + "; 8.2 MB/s over 0.001 s\n"},
      // 8192 bytes over 1e9 s: 8.192e-6 B/s.
      {"1e9", 0, whole + "; 0.0 MB/s over 1000000000.000 s\n"},
  };
  for (const auto& k : cases) {
    const Outcome r = spawn(QUB_RAMPCHECK, {"check", file, k.seconds}, {}, dir);
    EXPECT_EQ(r.status, k.status) << k.seconds;
    EXPECT_EQ(r.out, k.says) << k.seconds;
  }
  fs::remove_all(dir);
}

// A ring the disk cannot hold (a file-size limit of 256 KiB stands in for
// the full disk) is removed when its write fails, with the write's message
// and a line saying so, status 1: a new file, an earlier file of the name
// (emptied by the run), the file a link names (the link stays); also with
// the limit's signal at its default. A disk that takes not even the
// header (a limit of 0) fails the open, whose file is removed as well: the
// empty file it made, or the earlier file it emptied. A ring within the
// limit stays whole. (Before, the 2 MiB ring was left behind at the
// limit's size; a removal only after a failed write left the open's empty
// file behind.)
TEST(Rampcheck, RingThatCannotBeFinishedIsRemoved) {
  char tmpl[] = "/tmp/rampcheck-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  fs::create_directories(dir / "elsewhere");
  const fs::path ring = dir / "in.tmp", link = dir / "link.tmp", target = dir / "elsewhere" / "ring.tmp";
  fs::create_symlink("elsewhere/ring.tmp", link);
  struct Case {
    const char* what;
    fs::path name, file; // the name given, the file made
    bool earlier;        // a file of the name is there first
    bool trap;
    const char* mib;
    bool fits;
    int kib; // the file-size limit
  } cases[] = {
      {"new", ring, ring, false, true, "2", false, 256},
      {"new, signal at its default", ring, ring, false, false, "2", false, 256},
      {"earlier file", ring, ring, true, true, "2", false, 256},
      {"link", link, target, false, true, "2", false, 256},
      {"fits", ring, ring, false, true, "0.125", true, 256},
      {"header refused, new", ring, ring, false, true, "2", false, 0},
      {"header refused, earlier file", ring, ring, true, true, "2", false, 0},
      {"header refused, link", link, target, false, false, "2", false, 0},
  };
  for (const auto& k : cases) {
    fs::remove(k.file);
    if (k.earlier) std::ofstream(k.file) << "an earlier file\n";
    const Outcome r = run_limited(k.kib, k.trap, {"ring", k.name.string(), k.mib}, {}, dir, QUB_RAMPCHECK, k.kib == 0);
    if (k.fits) {
      EXPECT_EQ(r.status, 0) << k.what << "\n" << r.out;
      EXPECT_EQ(r.out, "") << k.what;
      EXPECT_EQ(fs::file_size(k.file), 512u + 131072u) << k.what;
      continue;
    }
    EXPECT_EQ(r.status, 1) << k.what << "\n" << r.out;
    // A link stays; the message names the file removed, the one it names.
    const std::string removed =
        k.name == k.file ? " could not be finished and was removed\n"
                         : " could not be finished and the file it names, " + fs::canonical(dir).string() +
                               "/elsewhere/ring.tmp, was removed\n";
    EXPECT_EQ(r.out, "Err: file " + k.name.string() + ": File too large\nrampcheck: " + k.name.string() + removed)
        << k.what;
    EXPECT_FALSE(fs::exists(k.file)) << k.what;
  }
  EXPECT_TRUE(fs::is_symlink(link));
  fs::remove_all(dir);
}

} // namespace
