// Data files through the fio calls: header checks at open, ring readers and
// writers sharing the running total, and RAM-disk windows on the simulated
// card's RAM disk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "net/nio/nio_fixture.h"
#include "qub.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

namespace fs = std::filesystem;
using qor::test::captured;

constexpr long k64K = 65536;
constexpr double kMiB = 1048576.0;

class Fio : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }

  static dataFileHeader header(double offset, double bytes, double total = 0) {
    dataFileHeader d{};
    std::memcpy(d.magic, "TARN", 4);
    std::memcpy(d.header_order, "EEEI", 4);
    std::memcpy(d.data_order, "EEEI", 4);
    d.data_offset = offset;
    d.data_bytes = bytes;
    d.file_type = 1000;
    d.ring_total = total;
    return d;
  }

  // A file of the header followed by data bytes; returns its path.
  std::string write_file(const std::string& name, const dataFileHeader& d, const std::vector<uint8_t>& data) {
    const std::string path = (dir / name).string();
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(&d), sizeof d);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return path;
  }

  static double total_on_disk(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(80);
    double t = 0;
    f.read(reinterpret_cast<char*>(&t), 8);
    return t;
  }

  static size_t open_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  }

  niotest::TempDir tmp{"qubfio"};
  const fs::path& dir = tmp.path;
};

// Each 64 KiB block of a 1 MiB ring holds its block number.
std::vector<uint8_t> numbered_ring() {
  std::vector<uint8_t> data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i / k64K);
  return data;
}

// A reader 1.5 MiB behind the total of a 1 MiB ring jumps to total - 512 KiB
// (1 MiB, ring offset 0) and can then read 512 KiB before it has to wait.
TEST_F(Fio, LappedRingReaderJumpsHalfARingBehindTheTotal) {
  const std::string path = write_file("ring.tmp", header(512, kMiB, 1.5 * kMiB), numbered_ring());
  fioHandle* r = fioOpen(path.c_str(), FIO_READ | FIO_HEADER | FIO_RING);
  ASSERT_NE(r, nullptr);
  std::vector<uint8_t> buf(k64K);
  int reads = 0;
  for (;; ++reads) {
    const long n = fioRead(r, buf.data(), k64K);
    if (n == 0) break;
    ASSERT_EQ(n, k64K);
    EXPECT_EQ(buf[0], reads) << reads; // blocks 0, 1, 2, ... from the ring's start
    EXPECT_EQ(buf[k64K - 1], reads) << reads;
    if (reads == 0) {
      EXPECT_EQ(r->position, 1048576 + k64K);
    }
  }
  EXPECT_EQ(reads, 8); // 512 KiB up to the total
  EXPECT_EQ(r->position, 1572864);

  // A writer grants itself 64 KiB: the total on disk moves, and the reader
  // sees it on its next try after rereading it.
  fioHandle* w = fioOpen(path.c_str(), FIO_READ | FIO_WRITE | FIO_HEADER | FIO_RING);
  ASSERT_NE(w, nullptr);
  std::vector<uint8_t> block(k64K, 0xA5);
  EXPECT_EQ(fioWrite(w, block.data(), k64K), k64K);
  EXPECT_EQ(total_on_disk(path), 1.5 * kMiB + k64K);
  EXPECT_EQ(w->position, 1572864 + k64K);
  EXPECT_EQ(fioRead(r, buf.data(), k64K), 0); // rereads the total
  EXPECT_EQ(fioRead(r, buf.data(), k64K), k64K);
  EXPECT_EQ(buf[0], 0xA5); // written at ring offset 512 KiB
  EXPECT_EQ(buf[k64K - 1], 0xA5);
  EXPECT_EQ(fioClose(w), 0);
  EXPECT_EQ(fioClose(r), 0);
}

// 64 KiB writes into a ring of 100,000 bytes: the second would cross the
// ring's end and is refused.
TEST_F(Fio, WriteCrossingTheRingsEndFails) {
  const std::string path = write_file("small.tmp", header(512, 100000), std::vector<uint8_t>(100000));
  fioHandle* w = fioOpen(path.c_str(), FIO_READ | FIO_WRITE | FIO_HEADER | FIO_RING);
  ASSERT_NE(w, nullptr);
  std::vector<uint8_t> block(k64K, 1);
  EXPECT_EQ(fioWrite(w, block.data(), k64K), k64K);
  long second = 0;
  const std::string said = captured([&] { second = fioWrite(w, block.data(), k64K); });
  EXPECT_EQ(second, -1);
  EXPECT_NE(said.find("fioAvail: RTF length=100000 not multiple of xfer=65536"), std::string::npos) << said;
  EXPECT_EQ(total_on_disk(path), 65536.0);
  EXPECT_EQ(fioClose(w), 0);
}

// Reads of a plain data file stop at its data length; a seek places them.
TEST_F(Fio, HeaderFileReadsItsDataAndSeeks) {
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  const std::string path = write_file("plain.tmp", header(512, 1000), data);
  fioHandle* f = fioOpen(path.c_str(), FIO_READ | FIO_HEADER);
  ASSERT_NE(f, nullptr);
  uint8_t buf[600];
  EXPECT_EQ(fioRead(f, buf, 600), 600);
  EXPECT_EQ(buf[599], uint8_t(599 * 7));
  EXPECT_EQ(fioRead(f, buf, 600), 400);
  EXPECT_EQ(buf[0], uint8_t(600 * 7));
  EXPECT_EQ(fioRead(f, buf, 600), 0);
  EXPECT_EQ(fioSeek(f, 10), 0);
  EXPECT_EQ(fioRead(f, buf, 2), 2);
  EXPECT_EQ(buf[0], 70);
  EXPECT_EQ(buf[1], 77);
  EXPECT_EQ(fioClose(f), 0);
  EXPECT_EQ(fioClose(nullptr), -1);
}

// A file whose header announces more data than it holds yet (an
// acquisition still writing it) opens; reads take what is there, and what
// is appended later, up to the announced length.
TEST_F(Fio, FileStillBeingWrittenReadsWhatIsThere) {
  std::vector<uint8_t> data(1100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3);
  const std::vector<uint8_t> first(data.begin(), data.begin() + 600);
  const std::string path = write_file("growing.tmp", header(512, 1000), first);
  fioHandle* f = nullptr;
  const std::string said = captured([&] { f = fioOpen(path.c_str(), FIO_READ | FIO_HEADER); });
  ASSERT_NE(f, nullptr) << said;
  std::vector<uint8_t> buf(1000);
  EXPECT_EQ(fioRead(f, buf.data(), 1000), 600);
  EXPECT_EQ(buf[599], uint8_t(599 * 3));
  EXPECT_EQ(fioRead(f, buf.data(), 1000), 0); // nothing more yet
  {
    std::ofstream more(path, std::ios::binary | std::ios::app);
    more.write(reinterpret_cast<const char*>(data.data() + 600), 500); // 100 past the announced length
  }
  EXPECT_EQ(fioRead(f, buf.data(), 1000), 400);
  EXPECT_EQ(buf[0], uint8_t(600 * 3));
  EXPECT_EQ(buf[399], uint8_t(999 * 3));
  EXPECT_EQ(fioRead(f, buf.data(), 1000), 0);
  EXPECT_EQ(fioClose(f), 0);
  // Only the header so far: it opens with nothing to read.
  const std::string empty = write_file("started.tmp", header(512, 4096), {});
  f = fioOpen(empty.c_str(), FIO_READ | FIO_HEADER);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fioRead(f, buf.data(), 100), 0);
  EXPECT_EQ(fioClose(f), 0);
}

// A file without header, created by the open: what is written reads back.
TEST_F(Fio, PlainFileCreatedWrittenAndReadBack) {
  const std::string path = (dir / "new.dat").string();
  fioHandle* f = fioOpen(path.c_str(), FIO_WRITE);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fioWrite(f, "0123456789", 10), 10);
  EXPECT_EQ(fioSeek(f, 3), 0);
  char buf[16] = {};
  EXPECT_EQ(fioRead(f, buf, 16), 7);
  EXPECT_STREQ(buf, "3456789");
  EXPECT_EQ(fioClose(f), 0);
  EXPECT_EQ(fs::file_size(path), 10u);
}

// Headers whose values cannot describe the file are refused with a message,
// and nothing stays open.
TEST_F(Fio, CorruptHeadersAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    dataFileHeader d;
    int flags;
    const char* said;
  };
  dataFileHeader magic = header(512, 512);
  std::memcpy(magic.magic, "TARX", 4);
  dataFileHeader separate = header(0, 512);
  separate.separate_data = 1; // no ".det" file beside it
  const Case cases[] = {
      {"magic", magic, FIO_READ | FIO_HEADER, "not a TARN file"},
      {"offset NaN", header(nan, 512), FIO_READ | FIO_HEADER, "data_offset"},
      {"offset infinite", header(inf, 512), FIO_READ | FIO_HEADER, "data_offset"},
      {"offset negative", header(-512, 512), FIO_READ | FIO_HEADER, "data_offset"},
      {"bytes negative", header(512, -1), FIO_READ | FIO_HEADER, "data_bytes"},
      {"bytes NaN", header(512, nan), FIO_READ | FIO_HEADER, "data_bytes"},
      {"total NaN", header(512, 512, nan), FIO_READ | FIO_HEADER | FIO_RING, "ring_total"},
      {"total negative", header(512, 512, -65536), FIO_READ | FIO_HEADER | FIO_RING, "ring_total"},
      {"offset past the file", header(1e6, 512), FIO_READ | FIO_HEADER, "past the file"},
      {"offset beyond int", header(1e12, 0), FIO_READ | FIO_HEADER, "data_offset"},
      {"ring of 0", header(512, 0), FIO_READ | FIO_HEADER | FIO_RING, "ring of size 0"},
      {"ring without header", header(512, 512), FIO_READ | FIO_RING, "ring without header"},
      {"no separate file", separate, FIO_READ | FIO_HEADER, "no data file"},
  };
  const size_t before = open_descriptors();
  for (const Case& c : cases) {
    const std::string path = write_file("bad.tmp", c.d, std::vector<uint8_t>(512));
    fioHandle* f = reinterpret_cast<fioHandle*>(1);
    const std::string said = captured([&] { f = fioOpen(path.c_str(), c.flags); });
    EXPECT_EQ(f, nullptr) << c.what;
    EXPECT_NE(said.find(c.said), std::string::npos) << c.what << ": " << said;
  }
  // A file shorter than its header.
  const std::string stub = (dir / "stub.tmp").string();
  std::ofstream(stub) << "TARN";
  fioHandle* f = reinterpret_cast<fioHandle*>(1);
  const std::string said = captured([&] { f = fioOpen(stub.c_str(), FIO_READ | FIO_HEADER); });
  EXPECT_EQ(f, nullptr);
  EXPECT_NE(said.find("has no full header"), std::string::npos) << said;
  EXPECT_EQ(open_descriptors(), before);
}

// A "ramd:" file's data is the window of the RAM disk named in its ".det"
// file; reads copy from the mapped window.
class FioRamDisk : public Fio {
protected:
  FioRamDisk() : c(qor::sim::CardDesc::of_type(5), {0, qor::test::Access::Driver, "IOM=TEST"}) {}
  void SetUp() override {
    Fio::SetUp();
    ASSERT_TRUE(c.handle);
    disk = c.sim.add_ramdisk(1 << 20);
  }
  // A header file with separate data, and its ".det" file naming the window.
  std::string ramd_file(double bytes, uint64_t offset, uint64_t length) {
    dataFileHeader d = header(0, bytes);
    d.separate_data = 1;
    const std::string path = write_file("disk.tmp", d, {});
    const uint64_t window[2] = {offset, length};
    std::ofstream((dir / "disk.det").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(window), sizeof window);
    return "ramd:" + path;
  }
  qor::test::OpenedCard c;
  std::span<uint8_t> disk;
};

TEST_F(FioRamDisk, ReadsItsWindowOfTheRamDisk) {
  for (size_t i = 0; i < 4096; ++i) disk[0x10000 + i] = uint8_t(i ^ 0x3C);
  const std::string name = ramd_file(4096, 0x10000, 4096);
  fioHandle* f = fioOpen(name.c_str(), FIO_READ | FIO_HEADER);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->fd, -2);
  EXPECT_EQ(f->flags & FIO_RAMD, FIO_RAMD);
  std::vector<uint8_t> buf(5000);
  EXPECT_EQ(fioRead(f, buf.data(), 5000), 4096);
  for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(buf[i], uint8_t(i ^ 0x3C)) << i;
  EXPECT_EQ(fioRead(f, buf.data(), 5000), 0);
  EXPECT_EQ(fioClose(f), 0);
}

TEST_F(FioRamDisk, WindowShorterThanTheDataIsRefused) {
  const std::string name = ramd_file(8192, 0x10000, 4096);
  fioHandle* f = reinterpret_cast<fioHandle*>(1);
  const std::string said = captured([&] { f = fioOpen(name.c_str(), FIO_READ | FIO_HEADER); });
  EXPECT_EQ(f, nullptr);
  EXPECT_NE(said.find("RAM-disk window shorter than the data"), std::string::npos) << said;
}

} // namespace
