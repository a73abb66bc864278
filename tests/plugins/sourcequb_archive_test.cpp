// sourcequb's real-time archive on a simulated card in virtual time: live
// archives from now on (one file, or a numbered file per pass), windows of
// the ring copied once they have ended, and the requests it refuses. The
// ring holds 4-byte elements, so element n of the card's run holds n.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sourcequb_records.h"
#include "sourcequb_update_support.h"

namespace {

namespace fs = std::filesystem;

class SourcequbArchive : public sqtest::SourcequbTalk {
protected:
  void SetUp() override {
    SourcequbTalk::SetUp();
    make_input(65536, "SL", 1e-6); // 1 MHz: the ring spans 65.536 ms
    ASSERT_EQ(qorfw_allow_folder(dir.c_str()), 1);
  }
  // The elements of an archive file and its element count.
  std::vector<int32_t> elements(const fs::path& file, double* count = nullptr) {
    CPHEADER f;
    std::vector<int32_t> v;
    if (m_init(&f, file.c_str(), "", "") != 1 || m_open(&f, 0x2100) != 1) return v;
    if (count) *count = f.element_count;
    const auto* b = static_cast<const uint8_t*>(f.data_buffer);
    const size_t n = size_t(f.data_end - f.data_start) / 4;
    v.resize(n);
    if (n) std::memcpy(v.data(), b + size_t(f.data_start), n * 4);
    return v;
  }
  // A live archive into live.tmp (start 0, length -1) from the first pass
  // on, over two more passes of the card, ended by ARCHDONE; the reply that
  // started it.
  sqtest::Reply live_two_passes(const std::vector<std::string>& sw) {
    sqtest::Reply started;
    const int id = begin("QUBA", sw);
    EXPECT_GT(id, 0);
    if (id <= 0) return started;
    EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= 1; }));
    EXPECT_EQ(archive(id, (dir / "live.tmp").string(), 0, -1), 1);
    if (HasFailure()) {
      end(id);
      return started;
    }
    started = receive(id);
    EXPECT_EQ(started.name, "=ARCHIVE");
    EXPECT_EQ(started.info, 1);
    const int from = widget(id, "Curr Cycle");
    EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= from + 2; }));
    EXPECT_EQ(send(id, "ARCHDONE", 0, {}), 1);
    const sqtest::Reply done = receive(id);
    EXPECT_EQ(done.name, "ARCHDONE");
    EXPECT_EQ(done.info, 0);
    EXPECT_EQ(done.count, 0);
    EXPECT_EQ(end(id), "");
    return started;
  }
  // Elements that run on by one from the first.
  static ::testing::AssertionResult runs_on(const std::vector<int32_t>& v) {
    for (size_t j = 1; j < v.size(); ++j)
      if (v[j] != v[0] + int32_t(j))
        return ::testing::AssertionFailure() << "element " << j << " is " << v[j] << ", first " << v[0];
    return ::testing::AssertionSuccess();
  }
};

// Start 0, length -1 while running: live until ARCHDONE. The reply's
// first value is minus the first sample archived, and the archive holds the
// card's samples from there on.
TEST_F(SourcequbArchive, LiveUntilDone) {
  const sqtest::Reply started = live_two_passes({"/REPLAY=2"});
  ASSERT_EQ(started.name, "=ARCHIVE");
  ASSERT_EQ(started.values.size(), 3u);
  double count = 0;
  const auto v = elements(dir / "live.tmp", &count);
  ASSERT_GT(v.size(), 65536u); // more than one pass
  EXPECT_EQ(count, double(v.size()));
  EXPECT_EQ(v[0], int32_t(-started.values[0]));
  EXPECT_TRUE(runs_on(v));
}

// ARCHDONE without a live archive: a warning only.
TEST_F(SourcequbArchive, DoneWithoutLiveArchiveWarns) {
  const int id = begin("QUBA", {"/REPLAY=0"});
  ASSERT_GT(id, 0);
  ASSERT_EQ(send(id, "ARCHSTOP", 0, {}), 1);
  status(id);
  EXPECT_EQ(last_warning(id), "No RT ARCHIVE active for ARCHDONE");
  EXPECT_EQ(end(id), "");
}

// ARCHSF=1 with the name cap(: each pass to its own file, cap_1, cap_2, ...;
// the files hold the card's samples without a gap between them.
TEST_F(SourcequbArchive, NumberedFilePerPass) {
  const int id = begin("QUBA", {"/REPLAY=2", "/ARCHSF=1"});
  ASSERT_GT(id, 0);
  EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= 1; }));
  ASSERT_EQ(archive(id, (dir / "cap(").string(), 0, -1), 1);
  for (int k = 0; k < 3; ++k) {
    const sqtest::Reply r = receive(id);
    ASSERT_EQ(r.name, "=ARCHIVE") << k;
    EXPECT_EQ(r.info, 1) << k;
  }
  ASSERT_EQ(send(id, "ARCHDONE", 0, {}), 1);
  // (further passes may open their files before ARCHDONE is handled: a
  // loaded host runs the card's time on while the test waits)
  std::string last;
  for (int k = 0; k < 64 && last != "ARCHDONE"; ++k) {
    last = receive(id).name;
    if (last != "ARCHDONE") {
      ASSERT_EQ(last, "=ARCHIVE") << k;
    }
  }
  EXPECT_EQ(last, "ARCHDONE");
  EXPECT_EQ(end(id), "");
  const auto one = elements(dir / "cap_1");
  const auto two = elements(dir / "cap_2");
  ASSERT_FALSE(one.empty());
  ASSERT_EQ(two.size(), 65536u); // a whole pass
  EXPECT_TRUE(runs_on(one));
  EXPECT_TRUE(runs_on(two));
  EXPECT_EQ(two[0] % 65536, 0);
  EXPECT_EQ(one.back() + 1, two[0]);
  EXPECT_TRUE(fs::exists(dir / "cap_3"));
  EXPECT_FALSE(fs::exists(dir / "cap("));
}

// The ARCH switch numbered from the top of an int (ARCHSF 2147483647) over
// three passes: every pass in its own file, the numbers counting on past
// the int's top, arch_2147483647, arch_2147483648 and arch_2147483649, each
// a whole pass of the card's samples after the one before. (Before, the
// count overflowed after the first file: all three passes went into
// arch_2147483647.)
TEST_F(SourcequbArchive, NumberedFilesCountOnPastTheTopOfAnInt) {
  std::string error, said;
  ASSERT_TRUE(run_to_end(args("QUBA", "1", "0",
                              {"/SRATE=1e6", "/POLL=0.001", "/TL=1024", "/REPLAY=-3", "/ARCHSF=2147483647",
                               "/ARCH=" + (dir / "arch(").string()}),
                         &error, &said))
      << said.substr(0, 2000);
  EXPECT_EQ(error, "") << said.substr(0, 2000);
  const char* const files[] = {"arch_2147483647", "arch_2147483648", "arch_2147483649"};
  int32_t next = 0;
  for (const char* f : files) {
    SCOPED_TRACE(f);
    const auto v = elements(dir / f);
    ASSERT_EQ(v.size(), 65536u); // a whole pass
    EXPECT_TRUE(runs_on(v));
    EXPECT_EQ(v[0], next);
    next = v.back() + 1;
  }
  EXPECT_FALSE(fs::exists(dir / "arch("));
  EXPECT_FALSE(fs::exists(dir / "arch_2147483650"));
}

// A window that has not ended stays armed (no reply yet) and is copied once
// it has: 20 ms of a 1 MHz card, the samples of the window in order.
TEST_F(SourcequbArchive, WindowCopiedOnceEnded) {
  const int id = begin("QUBA", {"/REPLAY=2"});
  ASSERT_GT(id, 0);
  EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= 2; }));
  const double start = now() + 0.01;
  ASSERT_EQ(archive(id, (dir / "window.tmp").string(), start, 0.02), 1);
  const sqtest::Reply r = receive(id);
  EXPECT_GE(now(), start + 0.02); // not before the window ended
  ASSERT_EQ(r.name, "=ARCHIVE");
  EXPECT_EQ(r.info, 1);
  ASSERT_EQ(r.values.size(), 3u);
  EXPECT_EQ(receive(id).name, "ARCHDONE");
  EXPECT_EQ(end(id), "");
  double count = 0;
  const auto v = elements(dir / "window.tmp", &count);
  ASSERT_EQ(v.size(), 20000u);
  EXPECT_EQ(count, 20000);
  EXPECT_EQ(v[0], int32_t(-r.values[0]));
  EXPECT_TRUE(runs_on(v));
}

// With host decimation an archive holds the ring's samples, and its header
// says so: their period (1 us, the output's 4 us over the block of 4) and
// their count. A window of 20 ms copied from the ring is the 20000 ring
// samples of the window, whether every fourth is kept (DEC 4) or blocks of
// 4 averaged (DEC -4); a live archive's step is 1 us too. (Before, the
// header kept the output's period and the window's count and bytes were
// worked out with it: 5000 samples, 5 ms of the ring, said to span 20 ms.)
TEST_F(SourcequbArchive, HeaderDescribesTheRingSamplesItHolds) {
  for (const char* dec : {"1", "4", "-4"}) {
    SCOPED_TRACE(std::string("DEC ") + dec);
    const fs::path window = dir / (std::string("window") + dec + ".tmp");
    const fs::path live = dir / (std::string("live") + dec + ".tmp");
    const int id = begin("QUBA", {"/REPLAY=2"}, dec);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= 2; }));
    const double start = now() + 0.01;
    ASSERT_EQ(archive(id, window.string(), start, 0.02), 1);
    const sqtest::Reply r = receive(id);
    ASSERT_EQ(r.name, "=ARCHIVE");
    EXPECT_EQ(r.info, 1);
    ASSERT_EQ(r.values.size(), 3u);
    EXPECT_EQ(receive(id).name, "ARCHDONE");
    ASSERT_EQ(archive(id, live.string(), 0, -1), 1);
    EXPECT_EQ(receive(id).name, "=ARCHIVE");
    const int from = widget(id, "Curr Cycle");
    EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= from + 1; }));
    ASSERT_EQ(send(id, "ARCHDONE", 0, {}), 1);
    EXPECT_EQ(receive(id).name, "ARCHDONE");
    EXPECT_EQ(end(id), "");
    double count = 0;
    const auto v = elements(window, &count);
    ASSERT_EQ(v.size(), 20000u);
    EXPECT_EQ(count, 20000);
    EXPECT_EQ(v[0], int32_t(-r.values[0]));
    EXPECT_TRUE(runs_on(v));
    for (const fs::path& f : {window, live}) {
      CPHEADER h;
      ASSERT_EQ(m_init(&h, f.c_str(), "", ""), 1);
      ASSERT_EQ(m_open(&h, 0x2100), 1) << f;
      EXPECT_DOUBLE_EQ(h.x_step, 1e-6) << f;
    }
  }
}

// Refused requests: a window longer than the ring (-2), one too old (-3),
// one too far ahead (-4); each with its warning and no file.
TEST_F(SourcequbArchive, RefusedWindows) {
  struct Case {
    const char* what;
    double from_now;
    double length;
    int status;
    const char* warning;
  } cases[] = {
      {"longer than the ring", -0.01, 1.0, -2, "ARCHIVE length longer than buffer"},
      {"too old", -10, 0.01, -3, "ARCHIVE length not in current buffer"},
      {"too far ahead", 10, 0.01, -4, "ARCHIVE too far in future"},
  };
  for (const auto& k : cases) {
    const int id = begin("QUBA", {"/REPLAY=2"});
    ASSERT_GT(id, 0);
    EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= 1; })) << k.what;
    ASSERT_EQ(archive(id, (dir / "no.tmp").string(), now() + k.from_now, k.length), 1);
    const sqtest::Reply r = receive(id);
    EXPECT_EQ(r.name, "=ARCHIVE") << k.what;
    EXPECT_EQ(r.info, k.status) << k.what;
    EXPECT_EQ(last_warning(id), k.warning) << k.what;
    EXPECT_EQ(end(id), "") << k.what;
    EXPECT_FALSE(fs::exists(dir / "no.tmp")) << k.what;
  }
}

// A window longer than channel 1's share of a group's ring (half of it for
// two channels) is refused with -2 before anything is allocated.
TEST_F(SourcequbArchive, WindowLongerThanTheShare) {
  const int id = begin("QUBI", {"/REPLAY=2", "/MULTI=2"});
  ASSERT_GT(id, 0);
  EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= 1; }));
  // 50 ms of 4-byte samples at 1 MHz: 200000 bytes; the share is 131072.
  ASSERT_EQ(archive(id, (dir / "no.tmp").string(), now() + 0.001, 0.05), 1);
  const sqtest::Reply r = receive(id);
  EXPECT_EQ(r.name, "=ARCHIVE");
  EXPECT_EQ(r.info, -2);
  EXPECT_EQ(last_warning(id), "ARCHIVE length longer than buffer");
  EXPECT_EQ(end(id), "");
}

// A second request while one is pending: a warning and "=ARCHIVE" with
// info -1 and no data to the requester of the pending one.
TEST_F(SourcequbArchive, SecondRequestWhilePending) {
  const int id = begin("QUBA", {"/REPLAY=0"});
  ASSERT_GT(id, 0);
  ASSERT_EQ(archive(id, (dir / "a.tmp").string(), 0, -1), 1); // armed: no channels run
  ASSERT_EQ(archive(id, (dir / "b.tmp").string(), 0, -1), 1);
  const sqtest::Reply r = receive(id);
  EXPECT_EQ(r.name, "=ARCHIVE");
  EXPECT_EQ(r.info, -1);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(last_warning(id), "Previous ARCHIVE not completed yet");
  EXPECT_EQ(end(id), "");
}

// Names from a request: a folder part is refused unless the framework
// allows the folder, ".." always, a symbolic link as the name's last part
// (whose target the write would create or empty) always, and never a file
// of the run itself; each
// refusal replies -4 and writes nothing.
TEST_F(SourcequbArchive, RefusedNames) {
  const fs::path other = dir / "other";
  fs::create_directories(other);
  // Links in the allowed folder to a file outside it and to none yet.
  const fs::path outside = dir.parent_path() / (dir.filename().string() + "-outside.tmp");
  const fs::path none = dir.parent_path() / (dir.filename().string() + "-none.tmp");
  std::ofstream(outside) << "not to be emptied\n";
  fs::create_symlink(outside, dir / "link.tmp");
  fs::create_symlink(none, dir / "dangling.tmp");
  struct Case {
    std::string name;
    const char* why;
  } cases[] = {
      {(other / ".." / "up.tmp").string(), "ARCHIVE file lies outside the data area: "},
      {"../up.tmp", "ARCHIVE file lies outside the data area: "},
      {"/proc/self/x.tmp", "ARCHIVE file lies outside the data area: "},
      {(dir / "out.tmp").string(), "ARCHIVE file would overwrite a file of this run: "},
      {(dir / "in.tmp").string(), "ARCHIVE file would overwrite a file of this run: "},
      {(dir / "." / "in.tmp").string(), "ARCHIVE file would overwrite a file of this run: "},
      {(dir / "link.tmp").string(), "ARCHIVE file lies outside the data area: "},
      {(dir / "dangling.tmp").string(), "ARCHIVE file lies outside the data area: "},
  };
  auto bytes_of = [](const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  };
  const std::vector<char> input = bytes_of(dir / "in.tmp");
  for (const auto& k : cases) {
    const int id = begin("QUBA", {"/REPLAY=2"});
    ASSERT_GT(id, 0);
    EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= 1; })) << k.name;
    ASSERT_EQ(archive(id, k.name, 0, -1), 1);
    const sqtest::Reply r = receive(id);
    EXPECT_EQ(r.name, "=ARCHIVE") << k.name;
    EXPECT_EQ(r.info, -4) << k.name;
    EXPECT_EQ(last_warning(id), k.why + k.name);
    EXPECT_EQ(end(id), "") << k.name;
    EXPECT_TRUE(bytes_of(dir / "in.tmp") == input) << k.name;
    EXPECT_TRUE(fs::exists(dir / "out.tmp")) << k.name;
  }
  EXPECT_FALSE(fs::exists(dir / "up.tmp"));
  EXPECT_FALSE(fs::exists(none));
  EXPECT_EQ(bytes_of(outside).size(), 18u);
  fs::remove(outside);
  fs::remove(none);
}

// The name is the first 80 bytes of the data: a message filled with text
// up to its 8192 bytes names the file by those 80 characters.
TEST_F(SourcequbArchive, NameIsBounded) {
  const int id = begin("QUBA", {"/REPLAY=2"});
  ASSERT_GT(id, 0);
  EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= 1; }));
  std::string name = (dir / "").string();
  ASSERT_LT(name.size(), 70u);
  name.append(80 - name.size(), 'x');
  std::vector<uint8_t> d = request(name, 0, -1, QORFW_MSGDATA);
  std::fill(d.begin() + 96, d.end(), 'y');
  ASSERT_EQ(send_bytes(id, "ARCHIVE", 0, QORFW_MSGDATA / 8, d), 1);
  EXPECT_EQ(receive(id).info, 1);
  ASSERT_EQ(send(id, "ARCHDONE", 0, {}), 1);
  EXPECT_EQ(receive(id).name, "ARCHDONE");
  EXPECT_EQ(end(id), "");
  EXPECT_TRUE(fs::exists(name)) << name;
}

// Archive packets in a record file named after the archive ("live" and
// the APACKET value): one record before every chunk of ARCHTL atoms, CNT
// counting from 0, ELEM the chunk, TCO (without a time code, no capture:
// minus the chunk's first sample since the channels started) falling by
// ELEM per record.
TEST_F(SourcequbArchive, NamedArchiveRecords) {
  ASSERT_EQ(live_two_passes({"/REPLAY=2", "/ARCHTL=1024", "/APACKET=.pkt"}).info, 1);
  const auto v = elements(dir / "live.tmp");
  ASSERT_GE(v.size(), 65536u);
  EXPECT_EQ(v.size() % 1024, 0u);
  EXPECT_TRUE(runs_on(v));
  sqtest::RecordFile r;
  ASSERT_TRUE(r.load((dir / "live.pkt").string()));
  EXPECT_EQ(r.file_type, 3000);
  ASSERT_EQ(r.records(), v.size() / 1024);
  for (size_t k = 0; k < r.records(); ++k) {
    EXPECT_EQ(r.get<int32_t>(k, "CNT "), int32_t(k)) << k;
    EXPECT_EQ(r.get<int32_t>(k, "ELEM"), 1024) << k;
    EXPECT_EQ(r.get<double>(k, "TCO "), -(double(v[0]) + 1024.0 * double(k))) << k;
  }
}

// Bare APACKET: each record (64 bytes: 16 elements of 4 bytes) goes into
// the archive itself, before its chunk of 1024 samples.
TEST_F(SourcequbArchive, InterleavedArchiveRecords) {
  ASSERT_EQ(live_two_passes({"/REPLAY=2", "/ARCHTL=1024", "/APACKET"}).info, 1);
  const auto v = elements(dir / "live.tmp");
  ASSERT_GE(v.size(), 1040u * 64u);
  ASSERT_EQ(v.size() % 1040, 0u);
  for (size_t k = 0; k < v.size() / 1040; ++k) {
    const int32_t* rec = v.data() + k * 1040;
    EXPECT_EQ(rec[1], int32_t(k)) << "CNT of record " << k; // bytes 4..7
    EXPECT_EQ(rec[2], 1024) << "ELEM of record " << k;      // bytes 8..11
    const std::vector<int32_t> chunk(rec + 16, rec + 1040);
    EXPECT_TRUE(runs_on(chunk)) << "chunk " << k;
    if (k > 0) {
      EXPECT_EQ(chunk[0], v[(k - 1) * 1040 + 16] + 1024) << "chunk " << k;
    }
  }
}

} // namespace
