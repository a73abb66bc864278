// Data files of the framework stand-in: the header on disk at its byte
// offsets, outputs, inputs held in memory, frames and records, pipes,
// refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "qorfw.h"
#include "support/capture.h"
#include "support/mappings.h"

namespace {

using qor::test::Capture;
namespace fs = std::filesystem;

std::vector<uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class T> T at(const std::vector<uint8_t>& b, size_t off) {
  T v;
  std::memcpy(&v, b.data() + off, sizeof v);
  return v;
}

class Files : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qorfw-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const char* name) const { return (dir / name).string(); }
  // A data file of the format without data, and a 600-byte text file.
  void data_and_text(const char* data, const char* format, const char* text) {
    CPHEADER out;
    ASSERT_EQ(m_init(&out, path(data).c_str(), "1000", format), 1);
    ASSERT_EQ(m_open(&out, 0xA00), 1);
    std::ofstream(path(text)) << std::string(600, 'x');
  }
  // A data file of type 1000: n elements of the format (T its scalar), each v.
  template <class T> void filled(const char* name, const char* format, size_t n, T v) {
    CPHEADER out;
    ASSERT_EQ(m_init(&out, path(name).c_str(), "1000", format), 1);
    ASSERT_EQ(m_open(&out, 0xA00), 1);
    std::vector<T> d(n, v);
    ASSERT_EQ(m_filad(&out, d.data(), int(n)), int(n));
  }
  fs::path dir;
};

// An output of 2-byte integers: header fields at their byte offsets, the
// data behind byte 512, the element count at close.
TEST_F(Files, OutputHeaderAtItsOffsets) {
  CPHEADER out;
  ASSERT_EQ(m_init(&out, path("out.tmp").c_str(), "1000", "SI"), 1);
  out.x_step = 0.5;
  out.x_unit = 1;
  std::memcpy(out.keyword_text, "A=1", 4);
  EXPECT_EQ(out.element_bytes, 2.0);
  ASSERT_EQ(m_open(&out, 0xA00), 1);
  const int16_t data[5] = {1, -2, 3, -4, 5};
  EXPECT_EQ(m_filad(&out, data, 3), 3);
  EXPECT_EQ(m_filad(&out, data + 3, 2), 2);
  EXPECT_EQ(out.position, 5);
  ASSERT_EQ(m_close(&out), 1);
  const auto b = slurp(path("out.tmp"));
  ASSERT_EQ(b.size(), 512u + 10u);
  EXPECT_EQ(std::memcmp(b.data(), "TARNEEEIEEEI", 12), 0);
  EXPECT_EQ(at<double>(b, 32), 512.0);
  EXPECT_EQ(at<double>(b, 40), 10.0);
  EXPECT_EQ(at<int32_t>(b, 48), 1000);
  EXPECT_EQ(std::memcmp(b.data() + 52, "SI", 2), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 164), "A=1");
  EXPECT_EQ(at<double>(b, 264), 0.5);
  EXPECT_EQ(at<int32_t>(b, 272), 1);
  EXPECT_EQ(at<int16_t>(b, 512 + 2), -2);
  EXPECT_EQ(at<int16_t>(b, 512 + 8), 5);
}

// An input held in memory: its data in data_buffer from data_start, its
// description from the header; the output takes the description.
TEST_F(Files, InputInMemoryAndPropagation) {
  {
    CPHEADER out;
    ASSERT_EQ(m_init(&out, path("in.tmp").c_str(), "1000", "CI"), 1);
    ASSERT_EQ(m_open(&out, 0xA00), 1);
    const int16_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(m_filad(&out, d, 4), 4);
  }
  CPHEADER in;
  ASSERT_EQ(m_init(&in, path("in.tmp").c_str(), "1000,2000", "SI,CI"), 1);
  ASSERT_EQ(m_open(&in, 0x2100), 1);
  EXPECT_EQ(in.type_class, 1);
  EXPECT_EQ(in.element_bytes, 4.0);
  EXPECT_EQ(in.element_bytes_int, 4);
  EXPECT_EQ(in.scalars_per_atom, 2);
  EXPECT_EQ(in.atom_bytes, 4.0);
  EXPECT_EQ(in.atoms_per_element, 1);
  EXPECT_EQ(in.element_count, 4.0);
  EXPECT_EQ(in.data_start, 512.0);
  EXPECT_EQ(in.data_end, 528.0);
  ASSERT_NE(in.data_buffer, nullptr);
  int16_t first[2];
  std::memcpy(first, static_cast<uint8_t*>(in.data_buffer) + 512 + 12, 4);
  EXPECT_EQ(first[0], 7);
  EXPECT_EQ(first[1], 8);
  CPHEADER copy;
  m$propagate_(&in, &copy);
  EXPECT_EQ(copy.element_count, 4.0);
  EXPECT_EQ(std::memcmp(copy.format, "CI", 2), 0);
  EXPECT_EQ(copy.is_open, 0);
}

// An input of 2 MiB or more held in memory starts on a 2 MiB boundary in
// memory marked for huge pages where the system has them: 4 MiB of data
// behind the header (1 Mi 4-byte elements counting up), read in whole.
TEST_F(Files, LargeInputInMemoryLiesInHugePages) {
  std::vector<int32_t> d(1 << 20);
  for (size_t i = 0; i < d.size(); ++i) d[i] = int32_t(i);
  {
    CPHEADER out;
    ASSERT_EQ(m_init(&out, path("big.tmp").c_str(), "1000", "SL"), 1);
    ASSERT_EQ(m_open(&out, 0xA00), 1);
    ASSERT_EQ(m_filad(&out, d.data(), int(d.size())), int(d.size()));
  }
  CPHEADER in;
  ASSERT_EQ(m_init(&in, path("big.tmp").c_str(), "1000", "SL"), 1);
  ASSERT_EQ(m_open(&in, 0x2100), 1);
  ASSERT_NE(in.data_buffer, nullptr);
  const auto addr = reinterpret_cast<uintptr_t>(in.data_buffer);
  EXPECT_EQ(addr % (uintptr_t(2) << 20), 0u);
  const qor::test::Mapping map = qor::test::mapping_of(in.data_buffer);
  EXPECT_LE(map.from, addr);
  EXPECT_GE(map.to, addr + 512 + (4u << 20));
  if (qor::test::system_has_huge_pages()) {
    EXPECT_NE(map.vm_flags.find(" hg "), std::string::npos) << "VmFlags" << map.vm_flags;
  }
  const auto* data = static_cast<const uint8_t*>(in.data_buffer) + 512;
  int32_t second = 0, last = 0;
  std::memcpy(&second, data + 4, 4);
  std::memcpy(&last, data + (4u << 20) - 4, 4);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(last, (1 << 20) - 1);
}

TEST_F(Files, FramesAndRecords) {
  {
    CPHEADER f;
    ASSERT_EQ(m_init(&f, path("frames.tmp").c_str(), "2000", "SF"), 1);
    f.frame_length = 16;
    f.y_step = 0.25;
    ASSERT_EQ(m_open(&f, 0xA00), 1);
    EXPECT_EQ(f.element_bytes, 64.0); // 16 floats a frame
    EXPECT_EQ(f.atoms_per_element, 16);
    std::vector<float> frame(32, 1.0f);
    EXPECT_EQ(m_filad(&f, frame.data(), 2), 2);
  }
  CPHEADER in;
  ASSERT_EQ(m_init(&in, path("frames.tmp").c_str(), "2000", ""), 1);
  ASSERT_EQ(m_open(&in, 0x100), 1);
  EXPECT_EQ(in.frame_length, 16);
  EXPECT_EQ(in.y_step, 0.25);
  EXPECT_EQ(in.element_count, 2.0);
  EXPECT_EQ(in.type_class, 2);

  // Records: fields added in order, a record is their sum.
  {
    CPHEADER r;
    ASSERT_EQ(m_init(&r, path("rec.tmp").c_str(), "3000", "NH"), 1);
    EXPECT_EQ(m_addsubr(&r, "KEYS", "4B"), 1);
    EXPECT_EQ(m_addsubr(&r, "CNT ", "SL"), 1);
    EXPECT_EQ(m_addsubr(&r, "USER", "SI"), 1);
    EXPECT_EQ(m_addsubr(&r, "TCO ", "SD"), 1);
    EXPECT_EQ(r.element_bytes, 18.0);
    ASSERT_EQ(m_open(&r, 0x200), 1);
    uint8_t rec[18] = {'e', 'f', 'g', 0};
    EXPECT_EQ(m_filad(&r, rec, 1), 1);
  }
  CPHEADER back;
  ASSERT_EQ(m_init(&back, path("rec.tmp").c_str(), "3000", ""), 1);
  ASSERT_EQ(m_open(&back, 0x100), 1);
  EXPECT_EQ(back.element_bytes, 18.0);
  EXPECT_EQ(back.element_count, 1.0);
}

TEST_F(Files, InputsOfTheWrongKindAreRefused) {
  data_and_text("f.tmp", "SD", "junk.tmp");
  Capture quiet;
  CPHEADER in;
  ASSERT_EQ(m_init(&in, path("f.tmp").c_str(), "1000,2000", "SP,SB,SI,SL,CB,CI,CL"), 1);
  EXPECT_EQ(m_open(&in, 0x2100), -1); // format SD not listed
  CPHEADER junk;
  ASSERT_EQ(m_init(&junk, path("junk.tmp").c_str(), "", ""), 1);
  EXPECT_EQ(m_open(&junk, 0x2100), -1);
  CPHEADER none;
  ASSERT_EQ(m_init(&none, path("none.tmp").c_str(), "", ""), 1);
  EXPECT_EQ(m_open(&none, 0x100), -1);
  std::string longname(300, 'x');
  CPHEADER toolong;
  EXPECT_EQ(m_init(&toolong, longname.c_str(), "", ""), -1);
  EXPECT_NE(quiet.text().find("not a data file"), std::string::npos);
}

// An input opened to be written back (0x2300) keeps its ring_total current
// through m_update_header, and keeps header bytes it does not own.
TEST_F(Files, RealTimeInputKeepsItsRingTotalAndForeignBytes) {
  {
    CPHEADER out;
    ASSERT_EQ(m_init(&out, path("rt.tmp").c_str(), "1000", "SL"), 1);
    ASSERT_EQ(m_open(&out, 0xA00), 1);
    const int32_t d[4] = {};
    m_filad(&out, d, 4);
  }
  {
    std::fstream f(path("rt.tmp"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(120);
    f.write("FOREIGN!", 8);
  }
  {
    CPHEADER in;
    ASSERT_EQ(m_init(&in, path("rt.tmp").c_str(), "1000", "SL"), 1);
    ASSERT_EQ(m_open(&in, 0x2300), 1);
    in.ring_total = 4096;
    EXPECT_EQ(m_update_header(&in), 1);
    const auto mid = slurp(path("rt.tmp"));
    EXPECT_EQ(at<double>(mid, 80), 4096.0);
    static_cast<int32_t*>(in.data_buffer)[128 + 1] = 77; // the second element
  }
  const auto b = slurp(path("rt.tmp"));
  EXPECT_EQ(std::memcmp(b.data() + 120, "FOREIGN!", 8), 0);
  EXPECT_EQ(at<int32_t>(b, 512 + 4), 77);
  EXPECT_EQ(at<double>(b, 40), 16.0);
}

// An input written back is its file: what its user writes into the data
// is in the file at once, and the close writes nothing over the data, so
// bytes another writer put into the file meanwhile stay. 1024 4-byte
// elements counting up; the user sets element 1 to 77, another writer
// element 1000 to 99 (byte 512 + 4000).
TEST_F(Files, WrittenBackInputIsItsFilesOwnPages) {
  {
    CPHEADER out;
    ASSERT_EQ(m_init(&out, path("rt.tmp").c_str(), "1000", "SL"), 1);
    ASSERT_EQ(m_open(&out, 0xA00), 1);
    std::vector<int32_t> d(1024);
    for (size_t i = 0; i < d.size(); ++i) d[i] = int32_t(i);
    ASSERT_EQ(m_filad(&out, d.data(), 1024), 1024);
  }
  {
    CPHEADER in;
    ASSERT_EQ(m_init(&in, path("rt.tmp").c_str(), "1000", "SL"), 1);
    ASSERT_EQ(m_open(&in, 0x2300), 1);
    ASSERT_NE(in.data_buffer, nullptr);
    static_cast<int32_t*>(in.data_buffer)[128 + 1] = 77;
    EXPECT_EQ(at<int32_t>(slurp(path("rt.tmp")), 512 + 4), 77);
    {
      std::fstream f(path("rt.tmp"), std::ios::in | std::ios::out | std::ios::binary);
      const int32_t other = 99;
      f.seekp(512 + 4000);
      f.write(reinterpret_cast<const char*>(&other), sizeof other);
    }
    EXPECT_EQ(static_cast<const int32_t*>(in.data_buffer)[128 + 1000], 99);
    in.ring_total = 8192;
    EXPECT_EQ(m_update_header(&in), 1);
    EXPECT_EQ(at<double>(slurp(path("rt.tmp")), 80), 8192.0);
  }
  const auto b = slurp(path("rt.tmp"));
  ASSERT_EQ(b.size(), 512u + 4096u);
  EXPECT_EQ(at<int32_t>(b, 512 + 4), 77);
  EXPECT_EQ(at<int32_t>(b, 512 + 8), 2);
  EXPECT_EQ(at<int32_t>(b, 512 + 4000), 99);
  EXPECT_EQ(at<double>(b, 40), 4096.0);
  EXPECT_EQ(at<double>(b, 80), 8192.0);
}

// Another process changes the size of an input written back (its header's
// page mapped from the file) while it is open. A file that grows, or
// shrinks yet still reaches into its header's page, takes header updates
// as before. A file cut to nothing (as one made again is, for a moment) no
// longer has that page: the update says so and fails, later updates and
// the close write nothing into the file, and the object's own memory
// stays usable.
TEST_F(Files, WrittenBackInputWhoseFileIsCutShort) {
  struct Case {
    const char* what;
    off_t size; // the file's size after the change; 512 + 4096 before
    bool header_kept;
  } cases[] = {
      {"grown", 512 + 8192, true},
      {"shrunk into its data", 1000, true},
      {"shrunk to one byte", 1, true},
      {"cut to nothing", 0, false},
  };
  for (const Case& c : cases) {
    filled<int32_t>("rt.tmp", "SL", 1024, 5);
    std::string said;
    {
      CPHEADER in;
      ASSERT_EQ(m_init(&in, path("rt.tmp").c_str(), "1000", "SL"), 1);
      ASSERT_EQ(m_open(&in, 0x2300), 1);
      ASSERT_EQ(::truncate(path("rt.tmp").c_str(), c.size), 0) << c.what;
      in.ring_total = 8192;
      Capture out;
      EXPECT_EQ(m_update_header(&in), c.header_kept ? 1 : -1) << c.what;
      in.ring_total = 16384;
      EXPECT_EQ(m_update_header(&in), c.header_kept ? 1 : -1) << c.what;
      EXPECT_EQ(m_close(&in), 1) << c.what;
      said = out.text();
    }
    const auto b = slurp(path("rt.tmp"));
    ASSERT_EQ(b.size(), size_t(c.size)) << c.what;
    if (c.header_kept) {
      EXPECT_EQ(said, "") << c.what;
      if (b.size() >= 88) {
        EXPECT_EQ(at<double>(b, 80), 16384.0) << c.what;
      }
    } else {
      // Said at each update, and not again at the close.
      const std::string line = "Err: file " + path("rt.tmp") +
                               ": cut short or made again by another process while open: its header is gone, "
                               "nothing more is written into it\n";
      EXPECT_EQ(said, line + line) << c.what;
    }
  }
}

// The guard of a written-back input's header page takes only a SIGBUS of its
// own store: any other goes on to the handler there was before, as it would
// have gone without the guard. Each case runs in a fresh process (the guard
// is put in place once, at a process's first header write): the handler set
// there first, then a header write, then a SIGBUS sent to the process.
int bus_signals = 0;
void count_bus(int, siginfo_t*, void*) { ++bus_signals; }

TEST_F(Files, HeaderGuardPassesOtherBusSignalsOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe"); // the child re-runs this test alone
  filled<int32_t>("rt.tmp", "SL", 1024, 5);
  const std::string file = path("rt.tmp");
  auto write_header_after = [&file](void (*handler)(int), bool counting) {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    if (counting) {
      sa.sa_sigaction = count_bus;
      sa.sa_flags = SA_SIGINFO;
    } else {
      sa.sa_handler = handler;
    }
    if (::sigaction(SIGBUS, &sa, nullptr) != 0) std::_Exit(3);
    CPHEADER in;
    if (m_init(&in, file.c_str(), "1000", "SL") != 1 || m_open(&in, 0x2300) != 1) std::_Exit(4);
    if (m_update_header(&in) != 1) std::_Exit(5);
    ::raise(SIGBUS);
    std::_Exit(counting ? (bus_signals == 1 ? 0 : 6) : 0);
  };
  // Ignored before: still ignored.
  EXPECT_EXIT(write_header_after(SIG_IGN, false), testing::ExitedWithCode(0), "");
  // A handler of the program's: it gets the signal.
  EXPECT_EXIT(write_header_after(nullptr, true), testing::ExitedWithCode(0), "");
  // The default: the process ends with it.
  EXPECT_EXIT(write_header_after(SIG_DFL, false), testing::KilledBySignal(SIGBUS), "");
  // A store into another file's page that is gone ends the process too
  // (the default handler set first, as above: a sanitizer's own handler
  // would end it with its report instead).
  auto store_into_a_cut_file = [&file, this] {
    if (std::signal(SIGBUS, SIG_DFL) == SIG_ERR) std::_Exit(3);
    CPHEADER in;
    if (m_init(&in, file.c_str(), "1000", "SL") != 1 || m_open(&in, 0x2300) != 1) std::_Exit(4);
    if (m_update_header(&in) != 1) std::_Exit(5);
    const int fd = ::open(path("other.tmp").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, 4096) != 0) std::_Exit(6);
    auto* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (page == MAP_FAILED || ::ftruncate(fd, 0) != 0) std::_Exit(7);
    page[0] = 1;
    std::_Exit(0);
  };
  EXPECT_EXIT(store_into_a_cut_file(), testing::KilledBySignal(SIGBUS), "");
}

// "pipe:<path>": the header, then the data as it is appended.
TEST_F(Files, PipeOutput) {
  const std::string fifo = path("p");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  CPHEADER out;
  ASSERT_EQ(m_init(&out, ("pipe:" + fifo).c_str(), "1000", "SB"), 1);
  out.element_count = 3;
  ASSERT_EQ(m_open(&out, 0xA00), 1);
  EXPECT_EQ(out.pipe_flag, 1);
  const uint8_t d[3] = {9, 8, 7};
  EXPECT_EQ(m_filad(&out, d, 3), 3);
  std::vector<uint8_t> got(515);
  size_t n = 0;
  while (n < got.size()) {
    const ssize_t r = ::read(reader, got.data() + n, got.size() - n);
    ASSERT_GT(r, 0);
    n += size_t(r);
  }
  EXPECT_EQ(std::memcmp(got.data(), "TARN", 4), 0);
  EXPECT_EQ(at<double>(got, 40), 3.0);
  EXPECT_EQ(got[512], 9);
  EXPECT_EQ(got[514], 7);
  EXPECT_EQ(m_close(&out), 1);
  ::close(reader);
}

TEST_F(Files, FlushAndFormats) {
  CPHEADER out;
  ASSERT_EQ(m_init(&out, path("x.tmp").c_str(), "1000", "CF"), 1);
  ASSERT_EQ(m_open(&out, 0x1200), 1);
  const float d[2] = {1, 2};
  EXPECT_EQ(m_filad(&out, d, 1), 1);
  // A live file's header follows every append.
  EXPECT_EQ(at<double>(slurp(path("x.tmp")), 40), 8.0);
  EXPECT_EQ(m_hcbfunc(&out, 8, 0), 1);
  EXPECT_EQ(m_hcbfunc(&out, 7, 0), -1);
  struct Case {
    const char* f;
    double bytes;
  } cases[] = {{"SB", 1}, {"SI", 2}, {"SL", 4},  {"SX", 8},     {"SF", 4}, {"SD", 8}, {"CB", 2},
               {"CI", 4}, {"CF", 8}, {"CD", 16}, {"SP", 0.125}, {"4B", 4}, {"2B", 2}, {"ZZ", 0}};
  for (const auto& c : cases) EXPECT_EQ(m_vtype(c.f), c.bytes) << c.f;
}

// A flush makes the header of a plain output file show the data written so
// far (8 bytes: one complex float).
TEST_F(Files, FlushWritesTheDataSizeIntoTheHeader) {
  CPHEADER out;
  ASSERT_EQ(m_init(&out, path("f.tmp").c_str(), "1000", "CF"), 1);
  ASSERT_EQ(m_open(&out, 0xA00), 1);
  const float d[2] = {1, 2};
  EXPECT_EQ(m_filad(&out, d, 1), 1);
  EXPECT_EQ(at<double>(slurp(path("f.tmp")), 40), 0.0);
  EXPECT_EQ(m_hcbfunc(&out, 8, 0), 1);
  EXPECT_EQ(at<double>(slurp(path("f.tmp")), 40), 8.0);
  EXPECT_EQ(slurp(path("f.tmp")).size(), 520u);
}

} // namespace

namespace {

// Data-file headers from outside are checked before any of their numbers is
// used: each case patches one field of a good 4096-byte input (2048 SI
// elements) or cuts the file short; the input is refused with the reason,
// whether read only (0x2100) or to be written back (0x2300), and the file
// keeps every byte.
TEST_F(Files, HeadersFromOutsideAreCheckedBeforeUse) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    size_t at;    // byte of the header patched (0: none)
    double value; // written as a double there (an int at 276)
    size_t cut;   // file cut to this many bytes (0: kept)
    const char* says;
  } cases[] = {
      {"NaN data offset", 32, nan, 0, "its data offset nan is not a whole number from 512 to 1048576"},
      {"data offset within the header", 32, 100, 0, "its data offset 100 is not a whole number from 512 to 1048576"},
      {"data offset not whole", 32, 512.5, 0, "its data offset 512.5 is not a whole number from 512 to 1048576"},
      {"negative length", 40, -2, 0, "its data length -2 is not a number of bytes from 0 to 2^34"},
      {"1e9 claimed", 40, 1e9, 0, "holds 4096 bytes of data, its header claims 1000000000"},
      {"one byte more than held", 40, 4096.5, 0, "holds 4096 bytes of data, its header claims 4096.5"},
      {"NaN step", 264, nan, 0, "a number of its header is not finite"},
      {"cut short", 0, 0, 512 + 1000, "holds 1000 bytes of data, its header claims 4096"},
  };
  for (const auto& k : cases) {
    filled<int16_t>("f.tmp", "SI", 2048, 5);
    if (k.at) {
      std::fstream f(path("f.tmp"), std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(std::streamoff(k.at));
      f.write(reinterpret_cast<const char*>(&k.value), sizeof k.value);
    }
    if (k.cut) fs::resize_file(path("f.tmp"), k.cut);
    const auto before = slurp(path("f.tmp"));
    for (const int mode : {0x2100, 0x2300, 0x100}) {
      Capture said;
      CPHEADER in;
      ASSERT_EQ(m_init(&in, path("f.tmp").c_str(), "", ""), 1);
      EXPECT_EQ(m_open(&in, mode), -1) << k.what << " mode " << std::hex << mode;
      m_close(&in);
      EXPECT_EQ(said.text(), "Err: file " + path("f.tmp") + ": " + k.says + "\n") << k.what;
    }
    EXPECT_TRUE(slurp(path("f.tmp")) == before) << k.what;
  }
}

// A frame longer than an int can count in bytes (2^30 frames of 4-byte
// complex atoms) is refused, never wrapped to a negative length.
TEST_F(Files, FrameLengthBeyondAnIntIsRefused) {
  {
    CPHEADER out;
    ASSERT_EQ(m_init(&out, path("fr.tmp").c_str(), "2000", "CI"), 1);
    out.frame_length = 4;
    ASSERT_EQ(m_open(&out, 0xA00), 1);
    std::vector<int16_t> d(64);
    ASSERT_EQ(m_filad(&out, d.data(), 4), 4);
  }
  {
    std::fstream f(path("fr.tmp"), std::ios::in | std::ios::out | std::ios::binary);
    const int32_t frame = 1 << 30;
    f.seekp(276);
    f.write(reinterpret_cast<const char*>(&frame), sizeof frame);
  }
  Capture said;
  CPHEADER in;
  ASSERT_EQ(m_init(&in, path("fr.tmp").c_str(), "", ""), 1);
  EXPECT_EQ(m_open(&in, 0x2100), -1);
  EXPECT_EQ(said.text(), "Err: file " + path("fr.tmp") + ": its frame length 1073741824 is out of range\n");
  EXPECT_GE(in.element_bytes_int, 0);
}

// A data file holds at most 2^34 bytes of data, the most its reader takes:
// an append that would pass that writes the whole elements that fit, says
// how many it refused and fails, and further appends write nothing. The
// file then claims exactly 2^34 bytes and reads as a data file (before, it
// claimed 2^34 + 8 and was refused). The output's position is set by hand
// to 2^32 - 3 four-byte elements, 12 bytes short of the bound: reaching it
// through appends would write 16 GiB. The file is sparse up to the words
// written at its end, which are checked.
TEST_F(Files, AppendsStopAtTheMostADataFileHolds) {
  const double bound = 17179869184.0; // 2^34
  {
    CPHEADER out;
    ASSERT_EQ(m_init(&out, path("big.tmp").c_str(), "1000", "SL"), 1);
    ASSERT_EQ(m_open(&out, 0xA00), 1);
    out.position = bound / 4 - 3;
    const int32_t words[5] = {11, 12, 13, 14, 15};
    {
      Capture said;
      EXPECT_EQ(m_filad(&out, words, 5), -1);
      EXPECT_EQ(said.text(),
                "Err: file " + path("big.tmp") + ": 2 of 5 elements refused: a data file holds at most 2^34 bytes of data\n");
    }
    EXPECT_EQ(out.position, bound / 4);
    {
      Capture said;
      EXPECT_EQ(m_filad(&out, words, 1), -1);
      EXPECT_EQ(said.text(),
                "Err: file " + path("big.tmp") + ": 1 of 1 elements refused: a data file holds at most 2^34 bytes of data\n");
    }
    EXPECT_EQ(out.position, bound / 4);
  }
  EXPECT_EQ(fs::file_size(path("big.tmp")), uint64_t(512 + bound));
  EXPECT_EQ(qorfw_data_file(path("big.tmp").c_str()), 1);
  std::ifstream f(path("big.tmp"), std::ios::binary);
  f.seekg(40);
  double claimed = 0;
  f.read(reinterpret_cast<char*>(&claimed), sizeof claimed);
  EXPECT_EQ(claimed, bound);
  f.seekg(std::streamoff(512 + bound - 12));
  int32_t last[3] = {};
  f.read(reinterpret_cast<char*>(last), sizeof last);
  EXPECT_EQ(last[0], 11);
  EXPECT_EQ(last[1], 12);
  EXPECT_EQ(last[2], 13);
}

// qorfw_data_file tells a data file with a good header from any other file.
TEST_F(Files, WhatAFileIs) {
  data_and_text("d.tmp", "SD", "t.txt");
  EXPECT_EQ(qorfw_data_file(path("d.tmp").c_str()), 1);
  EXPECT_EQ(qorfw_data_file(path("t.txt").c_str()), 0);
  EXPECT_EQ(qorfw_data_file(dir.c_str()), 0);
  EXPECT_EQ(qorfw_data_file(path("none.tmp").c_str()), -1);
}

// Trying an output writes a header's bytes into its file and takes them
// back: an earlier file keeps its bytes, its size and its times (a file
// shorter than a header, an empty one, one longer), a new file is not left
// behind (nor the file a link that leads nowhere yet would make); a device
// that takes nothing is refused with the write's reason, as its open is.
TEST_F(Files, TryingAnOutputChangesNothing) {
  const struct timespec old_times[2] = {{946684800, 0}, {946684800, 0}}; // 2000-01-01
  const struct {
    const char* name;
    size_t bytes; // of the earlier file
  } earlier[] = {{"short.tmp", 100}, {"empty.tmp", 0}, {"long.tmp", 600}};
  for (const auto& k : earlier) {
    std::string text(k.bytes, 'e');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
    std::ofstream(path(k.name), std::ios::binary) << text;
    ASSERT_EQ(::utimensat(AT_FDCWD, path(k.name).c_str(), old_times, 0), 0);
    EXPECT_EQ(qorfw_try_output(path(k.name).c_str()), 1) << k.name;
    struct stat st {};
    ASSERT_EQ(::stat(path(k.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, old_times[1].tv_sec) << k.name;
    EXPECT_EQ(st.st_atim.tv_sec, old_times[0].tv_sec) << k.name;
    const auto kept = slurp(path(k.name)); // (reading it sets its access time)
    EXPECT_EQ(std::string(kept.begin(), kept.end()), text) << k.name;
  }
  EXPECT_EQ(qorfw_try_output(path("new.tmp").c_str()), 1);
  EXPECT_FALSE(fs::exists(path("new.tmp")));
  fs::create_symlink("made.tmp", dir / "link.tmp");
  EXPECT_EQ(qorfw_try_output(path("link.tmp").c_str()), 1);
  EXPECT_FALSE(fs::exists(path("made.tmp")));
  EXPECT_TRUE(fs::is_symlink(dir / "link.tmp"));
  struct stat full {};
  if (::stat("/dev/full", &full) == 0 && S_ISCHR(full.st_mode) && major(full.st_rdev) == 1 &&
      minor(full.st_rdev) == 7 && ::access("/dev/full", W_OK) == 0) {
    // A character device is not written (it would pass the bytes on): the
    // full device, which refuses every write, passes the trial.
    Capture said;
    EXPECT_EQ(qorfw_try_output("/dev/full"), 1);
    EXPECT_EQ(said.text(), "");
  } else {
    std::printf("[     NOTE ] /dev/full is not the full device here: its case is left out\n");
  }
}

} // namespace
