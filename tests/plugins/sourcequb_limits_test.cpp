// sourcequb at the edges of what its command line may ask: names and texts
// longer than their fields, a group of ports on a port with one DMA
// channel, transfers smaller than the card moves, host blocks too large to
// count, and MAXOUT with the automatic reopen. Each run either ends with
// its reason before any data is moved, or moves the ramp whole; a run that
// would hang is broken off at a time limit and fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qorfw.h"
#include "sq_fixture.h"

namespace {

using qor::test::Capture;
namespace fs = std::filesystem;

class SourcequbLimits : public sqtest::SourcequbFixture {
protected:
  struct Ran {
    bool ended = false;
    std::string error, said;
    int id = 0;
  };
  // A run to its end with what it printed; one still running after the
  // fixture's wait (60 s of host time) is broken off and counts as not ended.
  Ran run_limited(const std::vector<std::string>& a) {
    Ran r;
    Capture out;
    r.id = start(sqtest::kPlugin, a);
    if (r.id <= 0) return r;
    r.ended = until(r.id, [&] { return qorfw_ended(r.id) == 1; });
    if (!r.ended) qorfw_set_break(r.id, 1);
    r.error = finish(r.id);
    r.said = out.text();
    return r;
  }
  // A 1 MHz card polled every millisecond, with more switches.
  static std::vector<std::string> slow(std::vector<std::string> more) {
    std::vector<std::string> s{"/SRATE=1e6", "/POLL=0.001"};
    s.insert(s.end(), more.begin(), more.end());
    return s;
  }
  // The output holds the ramp's first `words` 32-bit words, word k holding k.
  void expect_ramp(size_t words, const std::string& what) {
    const auto w = output_as<uint32_t>();
    ASSERT_EQ(w.size(), words) << what;
    for (uint32_t k = 0; k < w.size(); ++k) ASSERT_EQ(w[k], k) << what << ": word " << k;
  }
  // The data file `name` holds 4096 elements, the ramp's first 2048 32-bit
  // words, word k holding k.
  static void expect_ramp_file(const std::string& name) {
    CPHEADER out;
    ASSERT_EQ(m_init(&out, name.c_str(), "", ""), 1) << name;
    ASSERT_EQ(m_open(&out, 0x2100), 1) << name;
    ASSERT_EQ(out.element_count, 4096) << name;
    ASSERT_EQ(out.data_end - out.data_start, 8192) << name;
    const auto* data = static_cast<const uint8_t*>(out.data_buffer) + size_t(out.data_start);
    for (uint32_t i = 0; i < 2048; ++i) {
      uint32_t w = 0;
      std::memcpy(&w, data + 4 * i, 4);
      ASSERT_EQ(w, i) << name << ": word " << i;
    }
  }
  // The output was not made: the run was refused at its set-up.
  void expect_no_output(const std::string& what) { EXPECT_FALSE(fs::exists(dir / "out.tmp")) << what; }
  // Runs the plug-in as run_limited does; a run still waiting after the
  // fixture's wait (an open of a named pipe that waits for its other end,
  // the break word unheard) is released by opening that end (the pipe named
  // `fifo`), and counts as not ended.
  Ran run_releasing(const std::vector<std::string>& a, const fs::path& fifo) {
    Ran r;
    Capture out;
    r.id = start(sqtest::kPlugin, a);
    if (r.id <= 0) return r;
    r.ended = until(r.id, [&] { return qorfw_ended(r.id) == 1; });
    if (!r.ended) {
      qorfw_set_break(r.id, 1);
      // The open waits for the pipe's other end to come, not to stay.
      const int other_end = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (other_end >= 0) ::close(other_end);
    }
    r.error = finish(r.id);
    r.said = out.text();
    return r;
  }
};

// An output name longer than the 255 characters a file name holds is
// refused before anything is made: cut to fit it named another file (here
// keep.dat, whose name is the refused name's first 255 characters), and the
// run wrote over it. A name of 255 characters is taken, and the ramp is in
// it whole.
TEST_F(SourcequbLimits, OutputNameLongerThanItsFieldIsRefused) {
  // Folders that bring the path to 200 characters.
  const std::string base = dir.string() + "/";
  ASSERT_LT(base.size(), 150u);
  const fs::path folder = dir / std::string(100, 'd') / std::string(200 - base.size() - 102, 'e');
  fs::create_directories(folder);
  ASSERT_EQ(folder.string().size() + 1, 200u);
  const fs::path keep = folder / (std::string(55 - 8, 'f') + "keep.dat");
  ASSERT_EQ(keep.string().size(), 255u);
  std::ofstream(keep) << "the user's own file\n";
  const std::string refused = keep.string() + ".next_run.tmp";
  const fs::path taken = folder / (std::string(55 - 8, 'g') + "taken.tm");
  ASSERT_EQ(taken.string().size(), 255u);
  struct Case {
    std::string name, error;
  } cases[] = {
      {refused, "Output " + refused + " is longer than 255 characters: choose a shorter name"},
      {taken.string(), ""},
  };
  for (const auto& k : cases) {
    auto a = args("QUBA", "1", "0", slow({"/TL=1024", "/MAXOUT=4096"}));
    a[2] = k.name;
    const Ran r = run_limited(a);
    ASSERT_TRUE(r.ended) << k.name.size() << "\n" << r.said;
    EXPECT_EQ(r.error, k.error) << r.said;
    std::string kept;
    std::getline(std::ifstream(keep), kept);
    EXPECT_EQ(kept, "the user's own file") << "written over by the run on " << k.name;
    EXPECT_EQ(fs::file_size(keep), 20u) << "written over by the run on " << k.name;
    if (k.error.empty()) expect_ramp_file(k.name);
  }
  // Nothing else was made beside the two files.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    EXPECT_TRUE(e.path() == keep || e.path() == taken) << e.path();
    ++files;
  }
  EXPECT_EQ(files, 2u);
}

// A text switch whose value is longer than the 255 characters it is read
// into ends the run where it is read (PORT and FLAGS before the card is
// opened, a result name before the output is made): taken as absent, the
// run went on with the default port, without the flags asked for, or
// without the result.
TEST_F(SourcequbLimits, TextSwitchLongerThanItsFieldEndsTheRun) {
  const std::string long_value(300, 'X');
  for (const char* name : {"PORT", "FLAGS", "SYNC"}) {
    fs::remove(dir / "out.tmp");
    const std::string sw = "/" + std::string(name) + "=" + long_value;
    const Ran r = run_limited(args("QUBA", "1", "0", slow({"/TL=1024", "/MAXOUT=4096", sw})));
    ASSERT_TRUE(r.ended) << name << "\n" << r.said;
    EXPECT_EQ(r.error, std::string("Bad command line: switch /") + name + " value is longer than 255 characters")
        << r.said;
    EXPECT_EQ(sqtest::count_of(r.said, "Writing test ramp"), 0u) << r.said;
    EXPECT_FALSE(fs::exists(dir / "out.tmp")) << name;
  }
}

// Every switch refused at start is refused before the output is opened: an
// earlier file of the output's name keeps every byte (before, the switches
// read after the output was made left it as a 512-byte header). Text
// values longer than their field, numbers that are no numbers, a REPLAY
// state not to start in, and the channel set-up's refusals that the
// command line settles alone: a group size out of 1 to 32, packet records
// interleaved without TL (or archive records without ARCHTL), and
// interleaved records of elements longer than a record (128-byte elements
// of a type-2000 input with frames of 32 longs).
TEST_F(SourcequbLimits, RefusedSwitchLeavesTheEarlierOutput) {
  const std::string earlier = "the earlier output of this name\n";
  const std::string long_value(300, 'X');
  struct Case {
    std::vector<std::string> sw;
    std::string error;
    std::string said; // a line the run prints once ("" none)
    int frame;        // > 0: a type-2000 input of 1024 frames of this many longs
  };
  auto too_long = [&](const std::string& name) {
    return Case{{"/TL=1024", "/" + name + "=" + long_value},
                "Bad command line: switch /" + name + " value is longer than 255 characters",
                "",
                0};
  };
  auto no_number = [](const std::string& name) {
    return Case{{"/TL=1024", "/" + name + "=2x"}, "Bad command line: switch /" + name + "=2x is not a number", "", 0};
  };
  std::vector<Case> cases;
  for (const char* name :
       {"ARCH", "PACKET", "APACKET", "SLAVE", "SYNC", "LOST", "TCSTAT", "SEQERR", "SEQFILL", "PFULL", "NTPOFF", "DMAC"})
    cases.push_back(too_long(name));
  for (const char* name : {"ARCHTL", "ARCHSF", "TCPP", "TCPS", "PKTMODE", "MASTER", "REPLAY", "BITS", "FMODE"})
    cases.push_back(no_number(name));
  cases.push_back(
      {{"/TL=1024", "/REPLAY=12"}, "REPLAY=12 is not a replay state to start in: 0 to 9, or -n for n passes", "", 0});
  cases.push_back(
      {{"/TL=1024", "/MULTI=0"}, "Bad I/O Port parameters", "Err: MULTI=0: a group holds 1 to 32 channels\n", 0});
  cases.push_back(
      {{"/TL=1024", "/MULTI=33"}, "Bad I/O Port parameters", "Err: MULTI=33: a group holds 1 to 32 channels\n", 0});
  cases.push_back({{"/PACKET"}, "Packet mode must specify transfer length /TL=n", "", 0});
  cases.push_back({{"/TL=1024", "/APACKET", "/ARCHTL=0"}, "Packet mode must specify transfer length /TL=n", "", 0});
  cases.push_back({{"/TL=16", "/PACKET"}, "Int Packet Mode Format Incompatibility", "", 32});
  for (const auto& k : cases) {
    if (k.frame > 0) {
      CPHEADER in;
      ASSERT_EQ(m_init(&in, (dir / "in.tmp").c_str(), "2000", "SL"), 1);
      in.frame_length = k.frame;
      in.x_step = 1e-8;
      ASSERT_EQ(m_open(&in, 0xA00), 1);
      std::vector<uint8_t> zero(size_t(1024) * size_t(k.frame) * 4);
      ASSERT_EQ(m_filad(&in, zero.data(), 1024), 1024);
    } else {
      make_input(65536);
    }
    std::ofstream(dir / "out.tmp", std::ios::trunc) << earlier;
    std::vector<std::string> sw{"/MAXOUT=4096"};
    sw.insert(sw.end(), k.sw.begin(), k.sw.end());
    const Ran r = run_limited(args("QUBA", "1", "0", slow(sw)));
    const std::string what = k.sw.back().substr(0, 12);
    ASSERT_TRUE(r.ended) << what << "\n" << r.said.substr(0, 2000);
    EXPECT_EQ(r.error, k.error) << r.said.substr(0, 2000);
    if (!k.said.empty()) {
      EXPECT_EQ(sqtest::count_of(r.said, k.said), 1u) << what << "\n" << r.said.substr(0, 2000);
    }
    EXPECT_EQ(sqtest::count_of(r.said, "Writing test ramp"), 0u) << what;
    std::ifstream f(dir / "out.tmp", std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(kept == earlier) << what << ": " << kept.size() << " bytes";
  }
}

// A run refused at its set-up, by the card's port or channel, by the ring,
// by the PACKET record file or by a start in NewDevice, is refused before
// the output is opened: an earlier file of the output's name keeps every
// byte (before, it was left as a 512-byte header). A record file that
// cannot be made (a folder, a named pipe, a loop of links), a sample width
// the port refuses, packets that do not divide the ring, a transfer below
// the card's host unit, a group on one DMA channel, NewDevice without a
// result of the device's name, a transfer past 1 GiB. An output that
// cannot be opened (a plain name, or a pipe: name that is no pipe or whose
// folder is missing) is found before the record file is made: an earlier
// record file keeps its bytes. So is an output that is a link leading
// nowhere yet, into a folder that is not there: a relative link, a chain of
// two, a relative link in another folder (its target taken from there),
// an absolute one; and a pipe: name that is such a link (no pipe is made
// through it). Before, the link's own folder was looked at, and the record
// file was left a 512-byte header.
TEST_F(SourcequbLimits, RefusedAtTheSetUpLeavesTheEarlierFiles) {
  const std::string earlier = "the earlier output of this name\n";
  const fs::path folder = dir / "folder", fifo = dir / "fifo", loop = dir / "loop", records = dir / "p.tmp";
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink(dir / "loop2", loop);
  fs::create_symlink(loop, dir / "loop2");
  // Links into a folder that is not there (dir/nodir, folder/nodir).
  const fs::path link = dir / "dl", chain = dir / "dl2", inside = folder / "dl3", absolute = dir / "dl4";
  fs::create_symlink("nodir/x", link);
  fs::create_symlink("dl", chain);
  fs::create_symlink("nodir/x", inside);
  fs::create_symlink(dir / "nodir" / "x", absolute);
  // A link to a name not there, in a folder that is.
  const fs::path no_pipe = dir / "dp";
  fs::create_symlink("nothing", no_pipe);
  auto missing_folder = [&](const fs::path& output) {
    return "Err: file " + output.string() + ": No such file or directory";
  };
  const std::string out = (dir / "out.tmp").string();
  struct Case {
    std::vector<std::string> sw;
    std::string error;
    std::string said;   // a line the run prints once ("" none)
    std::string output; // the output's name ("" out.tmp)
  } cases[] = {
      {{"/TL=1024", "/PACKET=" + folder.string()}, "Err: file " + folder.string() + ": Is a directory", "", ""},
      {{"/TL=1024", "/PACKET=" + fifo.string()},
       "Err: file " + fifo.string() + ": a named pipe: an output that is a pipe is named pipe:" + fifo.string(),
       "",
       ""},
      {{"/TL=1024", "/PACKET=" + loop.string()},
       "Err: file " + loop.string() + ": Too many levels of symbolic links",
       "",
       ""},
      {{"/TL=1024", "/REPLAY=9"}, "Device argument not a proper result name: QUBA", "", ""},
      {{"/TL=1024", "/BITS=99"},
       "Unacceptable channel for DMA",
       "Err: dmac=1 Bits=99 is outside the sample widths of -64 to 64 bits\n",
       ""},
      {{"/TL=1000", "/PACKET"}, "Host buffer must be multiple of packet size", "", ""},
      {{"/TL=1000", "/PACKET=" + records.string()}, "Host buffer must be multiple of packet size", "", ""},
      {{"/TL=16"},
       "Unacceptable channel for DMA",
       "Err: DMA block of 32 bytes on channel 1 is less than the host unit of 64 bytes\n",
       ""},
      {{"/TL=1024", "/MULTI=2"}, "Bad I/O Port parameters", "", ""},
      // A transfer of 2^29 + 1 two-byte elements: past the 1 GiB of the work buffers.
      {{"/TL=536870913"}, "Bad I/O Port parameters", "", ""},
      {{"/TL=1024", "/PACKET=" + records.string()},
       "Err: file " + folder.string() + ": Is a directory",
       "",
       folder.string()},
      {{"/TL=1024", "/PACKET=" + records.string()},
       "Err: file " + fifo.string() + ": a named pipe: an output that is a pipe is named pipe:" + fifo.string(),
       "",
       fifo.string()},
      {{"/TL=1024", "/PACKET=" + records.string()}, "Err: file pipe:" + out + ": not a pipe", "", "pipe:" + out},
      {{"/TL=1024", "/PACKET=" + records.string()},
       "Err: file pipe:" + (dir / "none" / "p").string() + ": No such file or directory",
       "",
       "pipe:" + (dir / "none" / "p").string()},
      {{"/TL=1024", "/PACKET=" + records.string()}, missing_folder(link), "", link.string()},
      {{"/TL=1024", "/PACKET=" + records.string()}, missing_folder(chain), "", chain.string()},
      {{"/TL=1024", "/PACKET=" + records.string()}, missing_folder(inside), "", inside.string()},
      {{"/TL=1024", "/PACKET=" + records.string()}, missing_folder(absolute), "", absolute.string()},
      {{"/TL=1024", "/PACKET=" + records.string()},
       "Err: file pipe:" + no_pipe.string() + ": not a pipe",
       "",
       "pipe:" + no_pipe.string()},
      // The record file itself a link into a folder that is not there.
      {{"/TL=1024", "/PACKET=" + link.string()}, missing_folder(link), "", ""},
  };
  auto bytes_of = [](const fs::path& f) {
    std::ifstream s(f, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
  };
  for (const auto& k : cases) {
    std::ofstream(out, std::ios::trunc) << earlier;
    std::ofstream(records, std::ios::trunc) << earlier;
    std::vector<std::string> sw{"/MAXOUT=4096"};
    sw.insert(sw.end(), k.sw.begin(), k.sw.end());
    auto a = args("QUBA", "1", "0", slow(sw));
    if (!k.output.empty()) a[2] = k.output;
    const Ran r = run_releasing(a, fifo);
    const std::string what = k.sw.back() + " " + k.output;
    ASSERT_TRUE(r.ended) << what << "\n" << r.said.substr(0, 2000);
    EXPECT_EQ(r.error, k.error) << what << "\n" << r.said.substr(0, 2000);
    if (!k.said.empty()) {
      EXPECT_EQ(sqtest::count_of(r.said, k.said), 1u) << what << "\n" << r.said.substr(0, 2000);
    }
    EXPECT_TRUE(bytes_of(out) == earlier) << what << ": " << fs::file_size(out) << " bytes";
    EXPECT_TRUE(bytes_of(records) == earlier) << what << ": p.tmp " << fs::file_size(records) << " bytes";
    EXPECT_TRUE(fs::is_fifo(fifo)) << what;
  }
}

// The files a run makes at its start, each in turn one that cannot be
// made once the set-up has passed: the output, the PACKET record file and
// the ARCH switch's archive file (with its APACKET record file), as a
// device that takes no write (the system's full device, where it is that
// device) or a pipe: name that no reader opens before the break (an
// archive file is a plain file: the full device is refused by its name).
// The run ends with the failing file's message, and every other file of
// the start keeps every byte of its earlier file. (Before, the output was
// opened, and emptied, before the record file was made: a record file that
// could not be made left the output a 512-byte header.)
TEST_F(SourcequbLimits, AFileOfTheStartThatCannotBeMadeLeavesEveryEarlierFile) {
  const std::string earlier = "the earlier file of this name\n";
  const fs::path out = dir / "out.tmp", records = dir / "rec.tmp", pipe = dir / "pp";
  const fs::path archive = dir / "a.tmp", archive_records = dir / "a.rec";
  auto bytes_of = [](const fs::path& f) {
    std::ifstream s(f, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
  };
  struct stat full {};
  const bool full_device = ::stat("/dev/full", &full) == 0 && S_ISCHR(full.st_mode) && major(full.st_rdev) == 1 &&
                           minor(full.st_rdev) == 7 && ::access("/dev/full", W_OK) == 0;
  if (!full_device) std::printf("[     NOTE ] /dev/full is not the full device here: its cases are left out\n");
  const std::string no_room = "Err: file /dev/full: No space left on device";
  const std::string no_reader = "Err: file pipe:" + pipe.string() + ": no reader before the break";
  struct Case {
    const char* file; // the one that cannot be made
    std::string name, error;
    bool device; // the full device
  } cases[] = {
      {"output", "/dev/full", no_room, true},
      {"output", "pipe:" + pipe.string(), no_reader, false},
      {"PACKET", "/dev/full", no_room, true},
      {"PACKET", "pipe:" + pipe.string(), no_reader, false},
      {"ARCH", "/dev/full", "ARCHIVE file cannot be written: /dev/full", true},
  };
  for (const auto& k : cases) {
    const std::string what = std::string(k.file) + " " + k.name;
    if (k.device && !full_device) continue;
    std::ofstream(out, std::ios::trunc) << earlier;
    std::ofstream(records, std::ios::trunc) << earlier;
    make_input(4096, "SI", 1e-8, "a.tmp");
    make_input(64, "SI", 1e-8, "a.rec");
    const std::string archive_before = bytes_of(archive), records_before = bytes_of(archive_records);
    fs::remove(pipe);
    std::vector<std::string> sw{
        "/TL=1024",      "/MAXOUT=65536", "/PACKET=" + records.string(), "/ARCH=" + archive.string(),
        "/APACKET=.rec", "/ARCHTL=1024"};
    for (auto& s : sw)
      if (s.rfind("/" + std::string(k.file) + "=", 0) == 0) s = "/" + std::string(k.file) + "=" + k.name;
    auto a = args("QUBA", "1", "0", slow(sw));
    if (std::string(k.file) == "output") a[2] = k.name;
    Capture said;
    const int id = start(sqtest::kPlugin, a);
    ASSERT_GT(id, 0);
    if (!k.device) {
      // The open makes the pipe, then waits for its reader.
      ASSERT_TRUE(until(id, [&] { return fs::is_fifo(pipe); })) << what << "\n" << said.text().substr(0, 2000);
      qorfw_set_break(id, 1);
    }
    const std::string error = finish(id);
    const std::string text = said.text();
    EXPECT_EQ(error, k.error) << what << "\n" << text.substr(0, 2000);
    EXPECT_TRUE(bytes_of(out) == earlier) << what << ": out.tmp " << fs::file_size(out) << " bytes";
    EXPECT_TRUE(bytes_of(records) == earlier) << what << ": rec.tmp " << fs::file_size(records) << " bytes";
    EXPECT_TRUE(bytes_of(archive) == archive_before) << what << ": a.tmp " << fs::file_size(archive) << " bytes";
    EXPECT_TRUE(bytes_of(archive_records) == records_before)
        << what << ": a.rec " << fs::file_size(archive_records) << " bytes";
  }
}

// The primitives of one command line never share a file that one of them
// writes: the framework's look at the line, before any primitive starts,
// finds the files each run of sourcequb would open (its DMA input file,
// written back with RTFILE, its output, its PACKET record file, its ARCH
// archive files, every file of a numbered sequence, and their APACKET
// record files) and refuses a line where two primitives name one such file
// (links followed, a "pipe:" name as its path), with the file, the roles
// and the primitives. Two runs that only read one ring file, or write files
// of their own, are taken; so are two that write the null device, which
// keeps nothing (under any name: here a link to it), but no other device.
// Nothing is opened or made by the look. (Before, both runs wrote one
// output and one run's data were lost; a numbered archive's files after the
// first were not compared, and a later pass's archive emptied the other
// run's output; two runs writing the null device were refused.)
TEST_F(SourcequbLimits, PrimitivesOfOneLineNeverShareAFileOneOfThemWrites) {
  const std::string in = (dir / "in.tmp").string(), out = (dir / "out.tmp").string();
  const std::string in2 = (dir / "in2.tmp").string(), out2 = (dir / "out2.tmp").string();
  fs::create_symlink("out.tmp", dir / "link.tmp");
  const std::string link = (dir / "link.tmp").string(), rec = (dir / "rec.tmp").string();
  // A link to the null device, a link that leads to a later archive file,
  // and an archive file of the sequence there already, a link to another file.
  fs::create_symlink("/dev/null", dir / "null.tmp");
  fs::create_symlink("a_7.tmp", dir / "l7.tmp");
  fs::create_symlink("other.tmp", dir / "a_3.tmp");
  const std::string null = (dir / "null.tmp").string();
  auto name = [&](const std::string& n) { return (dir / n).string(); };
  const std::string arch = "/ARCH=" + name("a(.tmp");
  // "Err: <role> <file> of primitive 2 (sourcequb) is the <role> of primitive 1 (sourcequb): ...".
  auto refused = [](const std::string& role2, const std::string& file, const std::string& role1) {
    return "Err: " + role2 + " " + file + " of primitive 2 (" + sqtest::kPlugin + ") is the " + role1 +
           " of primitive 1 (" + sqtest::kPlugin + "): choose another name\n";
  };
  struct Case {
    std::vector<std::string> first, second; // after the plug-in's name
    std::string error;                      // "" taken
  } cases[] = {
      {{in, out, "QUBA", "1", "0", "0"},
       {in2, out, "QUBA", "1", "0", "0"},
       "Err: output " + out + " of primitive 2 (" + sqtest::kPlugin + ") is the output of primitive 1 (" +
           sqtest::kPlugin + "): choose another name\n"},
      {{in, out, "QUBA", "1", "0", "0"}, {in2, out2, "QUBA", "1", "0", "0"}, ""},
      // One ring read by both.
      {{in, out, "QUBA", "1", "0", "0"}, {in, out2, "QUBA", "1", "0", "0"}, ""},
      // A ring written back is written.
      {{in, out, "QUBA", "1", "0", "0"},
       {in, out2, "QUBA", "1", "0", "0", "/RTFILE"},
       "Err: DMA input file " + in + " of primitive 2 (" + sqtest::kPlugin +
           ") is the DMA input file of primitive 1 (" + sqtest::kPlugin + "): choose another name\n"},
      {{in, out, "QUBA", "1", "0", "0"},
       {out, out2, "QUBA", "1", "0", "0"},
       "Err: DMA input file " + out + " of primitive 2 (" + sqtest::kPlugin + ") is the output of primitive 1 (" +
           sqtest::kPlugin + "): choose another name\n"},
      {{in, out, "QUBA", "1", "0", "0"},
       {in2, link, "QUBA", "1", "0", "0"},
       "Err: output " + link + " of primitive 2 (" + sqtest::kPlugin + ") is the output of primitive 1 (" +
           sqtest::kPlugin + "): choose another name\n"},
      {{in, "pipe:" + out, "QUBA", "1", "0", "0"},
       {in2, out, "QUBA", "1", "0", "0"},
       "Err: output " + out + " of primitive 2 (" + sqtest::kPlugin + ") is the output of primitive 1 (" +
           sqtest::kPlugin + "): choose another name\n"},
      {{in, out, "QUBA", "1", "0", "0", "/TL=1024", "/PACKET=" + rec},
       {in2, rec, "QUBA", "1", "0", "0"},
       "Err: output " + rec + " of primitive 2 (" + sqtest::kPlugin + ") is the PACKET record file of primitive 1 (" +
           sqtest::kPlugin + "): choose another name\n"},
      {{in, out, "QUBA", "1", "0", "0", "/ARCH=" + (dir / "arch(.tmp").string(), "/ARCHSF=3"},
       {in2, (dir / "arch_3.tmp").string(), "QUBA", "1", "0", "0"},
       "Err: output " + (dir / "arch_3.tmp").string() + " of primitive 2 (" + sqtest::kPlugin +
           ") is the archive file of primitive 1 (" + sqtest::kPlugin + "): choose another name\n"},
      {{in, out, "QUBA", "1", "0", "0", "/ARCH=" + (dir / "arch.tmp").string(), "/APACKET=.rec"},
       {in2, (dir / "arch.rec").string(), "QUBA", "1", "0", "0"},
       "Err: output " + (dir / "arch.rec").string() + " of primitive 2 (" + sqtest::kPlugin +
           ") is the archive record file of primitive 1 (" + sqtest::kPlugin + "): choose another name\n"},
      // A switch too long for its field: the run refuses it; the look names
      // no file for it, and says nothing.
      {{in, out, "QUBA", "1", "0", "0", "/PACKET=" + std::string(300, 'x')}, {in2, out2, "QUBA", "1", "0", "0"}, ""},
      // A numbered archive makes a file at every pass: a_1.tmp, a_2.tmp, ...
      {{in, out, "QUBA", "1", "0", "0", arch, "/ARCHSF=1"},
       {in2, name("a_2.tmp"), "QUBA", "1", "0", "0"},
       refused("output", name("a_2.tmp"), "archive file")},
      {{in, name("a_2.tmp"), "QUBA", "1", "0", "0"},
       {in2, out2, "QUBA", "1", "0", "0", arch, "/ARCHSF=1"},
       refused("archive file", name("a_2.tmp"), "output")},
      {{in, out, "QUBA", "1", "0", "0", arch, "/ARCHSF=1"},
       {name("a_1234567.tmp"), out2, "QUBA", "1", "0", "0", "/RTFILE"},
       refused("DMA input file", name("a_1234567.tmp"), "archive file")},
      // Numbers before ARCHSF, and names that are none of the sequence's.
      {{in, out, "QUBA", "1", "0", "0", arch, "/ARCHSF=3"}, {in2, name("a_2.tmp"), "QUBA", "1", "0", "0"}, ""},
      {{in, out, "QUBA", "1", "0", "0", arch, "/ARCHSF=1"}, {in2, name("a_02.tmp"), "QUBA", "1", "0", "0"}, ""},
      {{in, out, "QUBA", "1", "0", "0", arch, "/ARCHSF=1"}, {in2, name("a_.tmp"), "QUBA", "1", "0", "0"}, ""},
      {{in, out, "QUBA", "1", "0", "0", arch, "/ARCHSF=1"}, {in2, name("a_2.tmpx"), "QUBA", "1", "0", "0"}, ""},
      // Without "(" the number follows the name.
      {{in, out, "QUBA", "1", "0", "0", "/ARCH=" + name("b.tmp"), "/ARCHSF=1"},
       {in2, name("b.tmp_5"), "QUBA", "1", "0", "0"},
       refused("output", name("b.tmp_5"), "archive file")},
      // A link to a later file, and a file of the sequence there that is a
      // link to another.
      {{in, out, "QUBA", "1", "0", "0", arch, "/ARCHSF=1"},
       {in2, name("l7.tmp"), "QUBA", "1", "0", "0"},
       refused("output", name("l7.tmp"), "archive file")},
      {{in, out, "QUBA", "1", "0", "0", arch, "/ARCHSF=1"},
       {in2, name("other.tmp"), "QUBA", "1", "0", "0"},
       refused("output", name("other.tmp"), "archive file")},
      // Two sequences: from 1 and from 4 in one folder; r_<n>.tmp against
      // r_<m>5.tmp from m = 2 first meet at r_25.tmp, from m = 214748365 at
      // r_2147483655.tmp (the count goes on past the int's top), from
      // m = 999999999 at r_9999999995.tmp, and from m = 1000000000 past the
      // last number compared (9999999999); other folders' never meet.
      {{in, out, "QUBA", "1", "0", "0", arch, "/ARCHSF=1"},
       {in2, out2, "QUBA", "1", "0", "0", arch, "/ARCHSF=4"},
       refused("archive file", name("a_4.tmp"), "archive file")},
      {{in, out, "QUBA", "1", "0", "0", "/ARCH=" + name("r(.tmp"), "/ARCHSF=1"},
       {in2, out2, "QUBA", "1", "0", "0", "/ARCH=" + name("r(5.tmp"), "/ARCHSF=2"},
       refused("archive file", name("r_25.tmp"), "archive file")},
      {{in, out, "QUBA", "1", "0", "0", "/ARCH=" + name("r(.tmp"), "/ARCHSF=1"},
       {in2, out2, "QUBA", "1", "0", "0", "/ARCH=" + name("r(5.tmp"), "/ARCHSF=214748365"},
       refused("archive file", name("r_2147483655.tmp"), "archive file")},
      {{in, out, "QUBA", "1", "0", "0", "/ARCH=" + name("r(.tmp"), "/ARCHSF=1"},
       {in2, out2, "QUBA", "1", "0", "0", "/ARCH=" + name("r(5.tmp"), "/ARCHSF=999999999"},
       refused("archive file", name("r_9999999995.tmp"), "archive file")},
      {{in, out, "QUBA", "1", "0", "0", "/ARCH=" + name("r(.tmp"), "/ARCHSF=1"},
       {in2, out2, "QUBA", "1", "0", "0", "/ARCH=" + name("r(5.tmp"), "/ARCHSF=1000000000"},
       ""},
      {{in, out, "QUBA", "1", "0", "0", arch, "/ARCHSF=1"},
       {in2, out2, "QUBA", "1", "0", "0", "/ARCH=" + name("made/a(.tmp"), "/ARCHSF=1"},
       ""},
      // Each archive file's record file: numbered with it, or one for all
      // when the number lies past the name's last ".".
      {{in, out, "QUBA", "1", "0", "0", arch, "/ARCHSF=1", "/APACKET=.rec"},
       {in2, name("a_2.rec"), "QUBA", "1", "0", "0"},
       refused("output", name("a_2.rec"), "archive record file")},
      {{in, out, "QUBA", "1", "0", "0", "/ARCH=" + name("c.tmp("), "/ARCHSF=2", "/APACKET=.rec"},
       {in2, name("c.rec"), "QUBA", "1", "0", "0"},
       refused("output", name("c.rec"), "archive record file")},
      // The null device keeps nothing; a terminal passes on what it is given.
      {{in, "/dev/null", "QUBA", "1", "0", "0"}, {in2, "/dev/null", "QUBA", "1", "0", "0"}, ""},
      {{in, "/dev/null", "QUBA", "1", "0", "0"}, {in2, null, "QUBA", "1", "0", "0"}, ""},
      {{in, out, "QUBA", "1", "0", "0", "/TL=1024", "/PACKET=" + null}, {in2, null, "QUBA", "1", "0", "0"}, ""},
      {{in, "/dev/tty", "QUBA", "1", "0", "0"},
       {in2, "/dev/tty", "QUBA", "1", "0", "0"},
       refused("output", "/dev/tty", "output")},
  };
  for (const auto& k : cases) {
    std::vector<std::string> a{sqtest::kPlugin}, b{sqtest::kPlugin};
    a.insert(a.end(), k.first.begin(), k.first.end());
    b.insert(b.end(), k.second.begin(), k.second.end());
    std::vector<const char*> av, bv;
    for (const auto& x : a) av.push_back(x.c_str());
    for (const auto& x : b) bv.push_back(x.c_str());
    const int argcs[2] = {int(av.size()), int(bv.size())};
    const char* const* argvs[2] = {av.data(), bv.data()};
    Capture said;
    const int r = qorfw_check_files(2, argcs, argvs);
    std::string what;
    for (const auto& x : a) what += x + " ";
    what += "::";
    for (const auto& x : b) what += " " + x;
    EXPECT_EQ(r, k.error.empty() ? 1 : -1) << what;
    EXPECT_EQ(said.text(), k.error) << what;
    EXPECT_FALSE(fs::exists(dir / "out.tmp")) << what;
    EXPECT_FALSE(fs::exists(dir / "rec.tmp")) << what;
    EXPECT_FALSE(fs::exists(dir / "a_1.tmp")) << what;
    EXPECT_FALSE(fs::exists(dir / "other.tmp")) << what;
  }
}

// An output that is a link leading nowhere yet, into a folder that is
// there, is a new output: the run makes the file the link names and moves
// the ramp into it. A relative link in another folder takes its target
// from that folder; a chain of links is followed to its end.
TEST_F(SourcequbLimits, LinkToANewFileInAFolderThatIsThereIsAnOutput) {
  const fs::path made = dir / "made", linked = dir / "folder" / "ol", chain = dir / "ol2";
  fs::create_directories(made);
  fs::create_directories(linked.parent_path());
  fs::create_symlink("../made/new.tmp", linked);
  fs::create_symlink("folder/ol", chain);
  for (const fs::path& output : {linked, chain}) {
    fs::remove(made / "new.tmp");
    auto a = args("QUBA", "1", "0", slow({"/TL=1024", "/MAXOUT=4096"}));
    a[2] = output.string();
    const Ran r = run_limited(a);
    ASSERT_TRUE(r.ended) << output << "\n" << r.said.substr(0, 2000);
    EXPECT_EQ(r.error, "") << output << "\n" << r.said.substr(0, 2000);
    EXPECT_TRUE(fs::is_symlink(output)) << output;
    expect_ramp_file((made / "new.tmp").string());
  }
}

// A named pipe given as the ring (with RTFILE or without) or under a plain
// name as the output is refused with what it is, at once: the open of the
// ring waited for a writer for ever, deaf to the break word. (A pipe is
// written as the output named pipe:<path>.)
TEST_F(SourcequbLimits, NamedPipeAsRingOrPlainOutputIsRefused) {
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string ring = "Err: file " + fifo.string() + ": a named pipe: an input is read from a file";
  const std::string plain =
      "Err: file " + fifo.string() + ": a named pipe: an output that is a pipe is named pipe:" + fifo.string();
  struct Case {
    int arg; // the argument that names the pipe: 1 the ring, 2 the output
    std::vector<std::string> sw;
    std::string error;
  } cases[] = {{1, {}, ring}, {1, {"/RTFILE"}, ring}, {2, {}, plain}};
  for (const auto& k : cases) {
    std::vector<std::string> sw{"/TL=1024", "/MAXOUT=4096"};
    sw.insert(sw.end(), k.sw.begin(), k.sw.end());
    auto a = args("QUBA", "1", "0", slow(sw));
    a[size_t(k.arg)] = fifo.string();
    const Ran r = run_releasing(a, fifo);
    const std::string what = std::to_string(k.arg) + (k.sw.empty() ? "" : " " + k.sw[0]);
    EXPECT_TRUE(r.ended) << what << ": the open waited\n" << r.said.substr(0, 2000);
    EXPECT_EQ(r.error, k.error) << what << "\n" << r.said.substr(0, 2000);
    EXPECT_EQ(sqtest::count_of(r.said, "Writing test ramp"), 0u) << what;
    EXPECT_TRUE(fs::is_fifo(fifo)) << what;
  }
}

// With RTFILE the ring's progress is kept in the input file's header: a
// ring file removed while the run goes on (the ring stays mapped) is said
// once at the next pass end, and the run goes on until it is broken off,
// with no error; a run whose ring file stays says nothing of it.
TEST_F(SourcequbLimits, RemovedRingFileIsSaidOnce) {
  const std::string gone = "WARNING: DMA input file " + (dir / "in.tmp").string() +
                           " was removed or made again: the run goes on in its ring, whose progress no file of that "
                           "name shows\n";
  for (const bool remove : {false, true}) {
    make_input(65536);
    Capture out;
    const int id = start(sqtest::kPlugin, args("QUBA", "1", "0", slow({"/TL=1024", "/RTFILE", "/REPLAY=2"})));
    ASSERT_GT(id, 0);
    // Two rings moved, then the file goes (or stays) and two more.
    auto rings_past = [&](double n) {
      return until(id, [&] {
        std::error_code ec;
        return fs::file_size(dir / "out.tmp", ec) > 512 + n * 131072 && !ec;
      });
    };
    const bool first = rings_past(2);
    if (remove) fs::remove(dir / "in.tmp");
    const uintmax_t at = fs::file_size(dir / "out.tmp");
    const bool more = until(id, [&] {
      std::error_code ec;
      return fs::file_size(dir / "out.tmp", ec) > at + 2 * 131072 && !ec;
    });
    qorfw_set_break(id, 1);
    EXPECT_EQ(finish(id), "") << remove;
    const std::string said = out.text();
    ASSERT_TRUE(first && more) << remove << "\n" << said.substr(0, 2000);
    EXPECT_EQ(sqtest::count_of(said, gone), remove ? 1u : 0u) << remove << "\n" << said.substr(0, 2000);
    fs::remove(dir / "out.tmp");
  }
}

// The test-ramp port binds every port index to DMA channel 1: a group of
// two or four members on it is refused at the channel set-up, with the
// members that share the channel. (Set up anyway, the second member's
// set-up moved channel 1 onto the second share, and the first share stayed
// unwritten: zeros in the output.)
TEST_F(SourcequbLimits, GroupOnTheTestRampIsRefused) {
  for (const char* multi : {"2", "4"}) {
    const Ran r =
        run_limited(args("QUBA", "1", "0", slow({"/TL=1024", "/MAXOUT=8192", std::string("/MULTI=") + multi})));
    ASSERT_TRUE(r.ended) << multi << "\n" << r.said;
    EXPECT_EQ(r.error, "Bad I/O Port parameters") << r.said;
    EXPECT_EQ(sqtest::count_of(r.said, std::string("Err: MULTI=") + multi +
                                           ": members 1 and 2 (port indices 0 and 1) share DMA channel 1: a group "
                                           "needs a channel per member\n"),
              1u)
        << r.said;
    expect_no_output(multi);
  }
}

// A transfer of fewer than 32 two-byte elements is a DMA block below the
// series-5 card's 64-byte host unit: the channel set-up refuses it (before,
// the card moved nothing and the run spun). 32 elements, one unit, move
// the ramp whole.
TEST_F(SourcequbLimits, TransferBelowTheHostUnitIsRefused) {
  struct Case {
    int tl, block_bytes;
  } cases[] = {{16, 32}, {8, 16}, {2, 4}, {1, 4}, {32, 64}};
  for (const auto& k : cases) {
    const std::string tl = "/TL=" + std::to_string(k.tl);
    const Ran r = run_limited(args("QUBA", "1", "0", slow({tl, "/MAXOUT=4096"})));
    ASSERT_TRUE(r.ended) << tl << "\n" << r.said.substr(0, 2000);
    if (k.block_bytes < 64) {
      EXPECT_EQ(r.error, "Unacceptable channel for DMA") << tl << "\n" << r.said;
      EXPECT_EQ(sqtest::count_of(r.said, "Err: DMA block of " + std::to_string(k.block_bytes) +
                                             " bytes on channel 1 is less than the host unit of 64 bytes\n"),
                1u)
          << r.said;
      expect_no_output(tl);
    } else {
      EXPECT_EQ(r.error, "") << r.said;
      expect_ramp(2048, tl);
    }
  }
}

// With host decimation, a block average whose counts overflow an int (a
// default transfer of 16384 elements plus a block less one past 2^31 - 1)
// is refused before any data moves, as -2^31 is; before, the output count
// of a transfer overflowed and the run spun writing nothing. The command
// line settles it, so it is refused before the output is opened: an
// earlier file of the output's name keeps every byte (before, it was left
// as a 512-byte header).
TEST_F(SourcequbLimits, HostBlocksTooLargeToCountAreRefused) {
  const std::string earlier = "the earlier output of this name\n";
  for (const char* dec : {"-2147483648", "-2147483647", "-2147467265"}) {
    std::ofstream(dir / "out.tmp", std::ios::trunc) << earlier;
    const Ran r = run_limited(args("QUBA", dec, "0", slow({"/MAXOUT=16"})));
    ASSERT_TRUE(r.ended) << dec << "\n" << r.said.substr(0, 2000);
    const std::string block = std::string(dec).substr(1);
    EXPECT_EQ(r.error, std::string("Decimation ") + dec + " is out of range for host decimation: its block of " +
                           block + " elements overflows the transfer's counts")
        << r.said;
    EXPECT_EQ(sqtest::count_of(r.said, "Writing test ramp"), 0u) << dec;
    std::ifstream f(dir / "out.tmp", std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(kept == earlier) << dec << ": " << kept.size() << " bytes";
  }
}

// Without host decimation a CORE or MCORE port's core takes the decimation
// less one into its key: -2^31 (also -1e300, taken as -2^31) has none, and
// is refused before the card is set up, as host decimation refuses it, an
// earlier output keeping every byte (before, the key's value overflowed and
// the run went on). The same port takes DEC 4 and -4 (no decimation on the
// card).
TEST_F(SourcequbLimits, CardDecimationItsCoreCannotTakeIsRefused) {
  std::ofstream(dir / "cfg" / "qorhw.tbl", std::ios::app) << "QUBC DEVNO=0,IOM=TEST,PORT=CORE1\n"
                                                             "QUBMC DEVNO=0,IOM=TEST,PORT=MCORE1\n";
  const std::string earlier = "the earlier output of this name\n";
  const std::string refused = "Decimation -2147483648 is out of range for the card's decimation: its core's key, the "
                              "decimation less one, overflows";
  struct Case {
    const char* device;
    const char* dec;
    std::string error;
  } cases[] = {
      {"QUBC", "-2147483648", refused}, {"QUBC", "-1e300", refused}, {"QUBMC", "-2147483648", refused},
      {"QUBMC", "-1e300", refused},     {"QUBC", "4", ""},           {"QUBC", "-4", ""},
  };
  for (const auto& k : cases) {
    const std::string what = std::string(k.device) + " DEC " + k.dec;
    std::ofstream(dir / "out.tmp", std::ios::trunc) << earlier;
    const Ran r = run_limited(args(k.device, k.dec, "0", slow({"/HOST=0", "/TL=1024", "/MAXOUT=4096"})));
    ASSERT_TRUE(r.ended) << what << "\n" << r.said.substr(0, 2000);
    EXPECT_EQ(r.error, k.error) << what << "\n" << r.said.substr(0, 2000);
    std::ifstream f(dir / "out.tmp", std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (k.error.empty()) {
      EXPECT_EQ(kept.size(), 512u + 4096u * 2u) << what;
    } else {
      EXPECT_TRUE(kept == earlier) << what << ": " << kept.size() << " bytes";
    }
  }
}

// The ARCH switch's archive file (and its APACKET record file) is checked
// before the output is opened, as every other switch is: a refused name
// ends the run with its reason, and an earlier output, and an earlier file
// of the archive's name, keep every byte (before, the output was left as a
// 512-byte header, and a PACKET file of the archive's name as a record
// file's header).
TEST_F(SourcequbLimits, RefusedArchiveLeavesEveryFile) {
  const std::string earlier = "the earlier output of this name\n";
  const fs::path in = dir / "in.tmp", out = dir / "out.tmp", notes = dir / "notes.txt", arc = dir / "a.arc";
  const std::string earlier_arc(1 << 20, 'A');
  struct Case {
    std::vector<std::string> sw;
    std::string error;
  } cases[] = {
      {{"/ARCH=" + in.string()}, "ARCHIVE file would overwrite a file of this run: " + in.string()},
      {{"/ARCH=" + out.string()}, "ARCHIVE file would overwrite a file of this run: " + out.string()},
      {{"/ARCH=" + notes.string()}, "ARCHIVE file would replace a file that is not a data file: " + notes.string()},
      {{"/ARCH=pipe:" + (dir / "x").string()}, "ARCHIVE file must be a plain file: pipe:" + (dir / "x").string()},
      {{"/ARCH=" + (dir / "none" / "a.tmp").string()},
       "ARCHIVE file folder cannot be written: " + (dir / "none" / "a.tmp").string()},
      {{"/ARCH=" + (dir / "b.tmp").string(), "/APACKET=.tmp", "/ARCHTL=1024"},
       "ARCHIVE file would overwrite a file of this run: " + (dir / "b.tmp").string()},
      {{"/PACKET=" + arc.string(), "/ARCH=" + arc.string()},
       "ARCHIVE file would overwrite a file of this run: " + arc.string()},
  };
  for (const auto& k : cases) {
    make_input(65536);
    std::ofstream(out, std::ios::trunc) << earlier;
    std::ofstream(notes, std::ios::trunc) << "my notes\n";
    std::ofstream(arc, std::ios::trunc | std::ios::binary) << earlier_arc;
    std::vector<std::string> sw{"/TL=1024", "/MAXOUT=4096"};
    sw.insert(sw.end(), k.sw.begin(), k.sw.end());
    const Ran r = run_limited(args("QUBA", "1", "0", slow(sw)));
    const std::string what = k.sw.back();
    ASSERT_TRUE(r.ended) << what << "\n" << r.said.substr(0, 2000);
    EXPECT_EQ(r.error, k.error) << r.said.substr(0, 2000);
    EXPECT_EQ(sqtest::count_of(r.said, "Writing test ramp"), 0u) << what;
    auto bytes_of = [](const fs::path& f) {
      std::ifstream s(f, std::ios::binary);
      return std::string((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
    };
    const std::string kept = bytes_of(out);
    EXPECT_TRUE(kept == earlier) << what << ": " << kept.size() << " bytes";
    EXPECT_TRUE(bytes_of(arc) == earlier_arc) << what << ": a.arc " << fs::file_size(arc) << " bytes";
    EXPECT_EQ(bytes_of(notes), "my notes\n") << what;
    EXPECT_FALSE(fs::exists(dir / "x")) << what;
    EXPECT_FALSE(fs::exists(dir / "none")) << what;
  }
}

// MAXOUT reached with AUTORS -3: the stop (Abort, state 8) ends the run
// with no error; the automatic reopen of every other stopping pass end
// does not come (before, the run set the port up again and again, each
// time finding MAXOUT reached). The port was set up once, and the output
// holds the ramp whole.
TEST_F(SourcequbLimits, MaxoutEndsARunWithAutomaticReopen) {
  const Ran r = run_limited(args("QUBA", "1", "0", slow({"/TL=1024", "/REPLAY=2", "/AUTORS=-3", "/MAXOUT=40000"})));
  ASSERT_TRUE(r.ended) << r.said.substr(0, 2000);
  EXPECT_EQ(r.error, "") << r.said.substr(0, 2000);
  EXPECT_EQ(widget(r.id, "Replay Mode"), 8);
  EXPECT_EQ(sqtest::count_of(r.said, "Writing test ramp for acquisition/playback"), 1u) << r.said.substr(0, 2000);
  expect_ramp(20000, "MAXOUT 40000");
}

// A pass count ends a run with AUTORS -3: REPLAY=-3 reads three passes and
// REPLAY=-1 one, each pass's channels started and stopped and the ports set
// up again between passes, and then the run ends with no error (state 0).
// Play One reads its pass, the ports are set up again, and the run idles in
// state 0 until it is broken off. (Before, every such run went on in
// Continuous after the first set-up again, pass after pass, setting the
// ports up each time: here MAXOUT of ten rings ends it.) A ring is 65536
// two-byte elements, the ramp's 32768 words; the ramp is written at every
// set-up of the ports.
TEST_F(SourcequbLimits, PassCountEndsARunWithAutomaticReopen) {
  struct Case {
    const char* replay;
    bool ends;          // by itself; else broken off once idle
    int passes, setups; // rings in the output; set-ups of the ports
  } cases[] = {{"/REPLAY=-3", true, 3, 3}, {"/REPLAY=-1", true, 1, 1}, {"/REPLAY=1", false, 1, 2}};
  for (const auto& k : cases) {
    Capture out;
    const int id =
        start(sqtest::kPlugin, args("QUBA", "1", "0", slow({"/TL=1024", k.replay, "/AUTORS=-3", "/MAXOUT=655360"})));
    ASSERT_GT(id, 0);
    // A run that ends by itself is waited for; Play One until it idles.
    EXPECT_TRUE(until(id, [&] { return qorfw_ended(id) == 1 || (!k.ends && widget(id, "Replay Mode") == 0); }))
        << k.replay;
    EXPECT_EQ(widget(id, "Replay Mode"), 0) << k.replay;
    const bool ended_alone = qorfw_ended(id) == 1;
    EXPECT_EQ(ended_alone, k.ends) << k.replay;
    if (!ended_alone) qorfw_set_break(id, 1);
    EXPECT_EQ(finish(id), "") << k.replay;
    const std::string said = out.text();
    EXPECT_EQ(sqtest::count_of(said, "Writing test ramp for acquisition/playback"), size_t(k.setups))
        << k.replay << "\n"
        << said.substr(0, 2000);
    double count = 0;
    output(&count);
    EXPECT_EQ(count, 65536.0 * k.passes) << k.replay;
    // Every pass started at the ring's start: the ramp's 32768 words anew.
    const auto w = output_as<uint32_t>();
    ASSERT_EQ(w.size(), 32768u * k.passes) << k.replay;
    for (size_t at = 0; at < w.size(); ++at) ASSERT_EQ(w[at], at % 32768) << k.replay << ": word " << at;
  }
}

} // namespace
