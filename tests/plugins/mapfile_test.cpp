// A framework data file's buffer as a card's DMA ring: in place on the
// physical RAM disk, a driver DMA buffer, or plain memory filled through the
// FIFO; undoing each; the mapped address kept out of the file's header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "device/handle.h"
#include "qorfw.h"
#include "qub.h"
#include "qubmap.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using qor::test::Capture;
using qor::test::OpenedCard;
namespace fs = std::filesystem;

constexpr uint64_t kRamBase = 0x100000000ull; // the simulated RAM disk's bus address
constexpr uint64_t kPlace = 0x10000;          // the file's data in the RAM disk
constexpr int kElements = 65536;              // 2-byte elements: 128 KiB

class MapFile : public ::testing::Test {
protected:
  MapFile() : c(qor::sim::CardDesc::of_type(5), {0, qor::test::Access::Driver, "IOM=TEST"}) {}
  void SetUp() override {
    ASSERT_TRUE(c.handle);
    char tmpl[] = "/tmp/qubmap-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    disk = c.sim.add_ramdisk(1 << 20);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A file of kElements 2-byte integers placed at kPlace of the RAM disk,
  // opened as an input held in memory.
  void open_ramdisk_file(CPHEADER& in) {
    HEADER d{};
    std::memcpy(d.format, "SI", 2);
    d.file_type = 1000;
    d.element_count = kElements;
    const std::string path = (dir / "ring.tmp").string();
    ASSERT_EQ(qorfw_ramdisk_file(path.c_str(), &d, kPlace), 1);
    ASSERT_EQ(m_init(&in, ("ramd:" + path).c_str(), "1000,2000", "SI"), 1);
    ASSERT_EQ(m_open(&in, 0x2100), 1);
  }

  // A plain file of kElements 2-byte integers, opened as an input held in
  // memory (mode 0x2300 writes it back).
  void open_plain_file(CPHEADER& in, int mode = 0x2100) {
    const std::string path = (dir / "plain.tmp").string();
    {
      CPHEADER out;
      ASSERT_EQ(m_init(&out, path.c_str(), "1000", "SI"), 1);
      ASSERT_EQ(m_open(&out, 0xA00), 1);
      std::vector<int16_t> zero(kElements);
      ASSERT_EQ(m_filad(&out, zero.data(), kElements), kElements);
    }
    ASSERT_EQ(m_init(&in, path.c_str(), "1000", "SI"), 1);
    ASSERT_EQ(m_open(&in, mode), 1);
  }

  OpenedCard c;
  fs::path dir;
  std::span<uint8_t> disk;
};

// The file's own buffer on the RAM disk is the ring: the card writes the
// test ramp straight into it; unmapping stops the channel still in it.
TEST_F(MapFile, InPlaceOnTheRamDisk) {
  CPHEADER in;
  open_ramdisk_file(in);
  // (0x100000000 + 0x10000) / 512
  EXPECT_EQ(in.ramdisk_block, 8388736);
  MAPSTRUCT map{};
  ASSERT_EQ(qub_mapfile(&c.h, &map, &in, 1), 1);
  EXPECT_EQ(in.map_state, 1);
  EXPECT_EQ(map.paddr, kRamBase + kPlace);
  EXPECT_EQ(map.bytes, uint64_t(2 * kElements));
  EXPECT_EQ(map.offset, 0u);
  ASSERT_NE(map.vaddr, nullptr);
  static_cast<uint8_t*>(map.vaddr)[3] = 0x5C;
  EXPECT_EQ(disk[kPlace + 3], 0x5C);

  {
    Capture quiet;
    ASSERT_EQ(qub_ioport(&c.h, 0, 1, -1, -1, 16, 1000000, 0.0, 1, 0, 0), 1);
    ASSERT_GE(qub_dmasetup(&c.h, 1, -1, &map, -1, 0), 1);
    ASSERT_EQ(qub_dmafunc(&c.h, 1, -8), 0);
    ASSERT_EQ(qub_dmafunc(&c.h, 1, -2), 0);
  }
  c.sim.virtual_clock().advance(10000); // 10 ms: 10000 samples of 2 bytes
  uint32_t words[3];
  std::memcpy(words, disk.data() + kPlace + 4, sizeof words);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 2u);
  EXPECT_EQ(words[2], 3u);

  std::string said;
  {
    Capture out;
    EXPECT_EQ(qub_mapfile(&c.h, &map, &in, -1), 1);
    said = out.text();
  }
  EXPECT_NE(said.find("Stopping DMA #1 to unmap buffer"), std::string::npos) << said;
  EXPECT_EQ(c.h.dmac[0][0], 0); // no channel points into the file any more
  // The card writes no more into the file's region.
  const std::vector<uint8_t> before(disk.begin() + kPlace, disk.begin() + kPlace + 2 * kElements);
  c.sim.virtual_clock().advance(100000);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), disk.begin() + kPlace));
  EXPECT_EQ(in.map_state, 0);
}

// A RAM-disk place the header cannot name is refused with its own reason:
// 2^40 bytes is block 2^31 (with the base's 2^23 blocks on top), past the
// last block a signed 32-bit number holds, though it lies on a block; an
// offset of 0x10001 is off a block.
TEST_F(MapFile, RamDiskPlaceRefusedForItsOwnReason) {
  struct Case {
    uint64_t place;
    const char* why;
  } cases[] = {
      {uint64_t(1) << 40, "RAM-disk place lies past block 2147483647, the last a header can name"},
      {~uint64_t(0) - 511, "RAM-disk place lies past block 2147483647, the last a header can name"},
      {0x10001, "RAM-disk place not on a 512-byte block"},
  };
  for (const Case& k : cases) {
    HEADER d{};
    std::memcpy(d.format, "SI", 2);
    d.file_type = 1000;
    d.element_count = kElements;
    const std::string path = (dir / "far.tmp").string();
    ASSERT_EQ(qorfw_ramdisk_file(path.c_str(), &d, k.place), 1);
    CPHEADER in;
    ASSERT_EQ(m_init(&in, ("ramd:" + path).c_str(), "1000", "SI"), 1);
    std::string said;
    {
      Capture out;
      EXPECT_EQ(m_open(&in, 0x2100), -1);
      said = out.text();
    }
    EXPECT_EQ(said, "Err: file ramd:" + path + ": " + k.why + "\n");
  }
}

// Mode 2 takes the FIFO path even on a RAM-disk file; -2 frees its memory.
TEST_F(MapFile, ModeTwoTakesTheFifoPathOnARamDiskFile) {
  CPHEADER in;
  open_ramdisk_file(in);
  MAPSTRUCT map{};
  std::string said;
  {
    Capture out;
    EXPECT_EQ(qub_mapfile(&c.h, &map, &in, 2), 3);
    said = out.text();
  }
  EXPECT_EQ(said, "Cannot map file - using direct PCI FIFO access (slow)\n");
  EXPECT_EQ(in.map_state, 3);
  EXPECT_EQ(map.paddr, 0u);
  EXPECT_EQ(map.bytes, uint64_t(2 * kElements));
  ASSERT_NE(map.vaddr, nullptr);
  static_cast<uint8_t*>(map.vaddr)[2 * kElements - 1] = 1; // all of it is there
  EXPECT_EQ(qub_mapfile(&c.h, &map, &in, -2), 3);
  EXPECT_EQ(map.vaddr, nullptr);
  EXPECT_EQ(in.map_state, 0);
  // A second undo finds nothing mapped.
  EXPECT_EQ(qub_mapfile(&c.h, &map, &in, -2), 0);
}

// A file not on the RAM disk gets a driver DMA buffer of its data's size.
TEST_F(MapFile, DriverBufferForAFileOffTheRamDisk) {
  CPHEADER in;
  open_plain_file(in);
  EXPECT_EQ(in.ramdisk_block, 0);
  MAPSTRUCT map{};
  {
    Capture quiet;
    ASSERT_EQ(qub_mapfile(&c.h, &map, &in, 1), 2);
  }
  EXPECT_EQ(map.bytes, uint64_t(2 * kElements));
  EXPECT_NE(map.paddr, 0u);
  EXPECT_NE(map.vaddr, nullptr);
  EXPECT_FALSE(c.sim.host_memory(map.paddr, map.bytes).empty());
  {
    Capture quiet;
    EXPECT_EQ(qub_mapfile(&c.h, &map, &in, 0), 2);
  }
  EXPECT_EQ(in.data_buffer, nullptr);
  EXPECT_EQ(map.vaddr, nullptr);
}

// Releasing the driver buffer stops a channel still running in it (the
// host's copy of its run state says nothing of that), so the card writes
// no more into freed memory.
TEST_F(MapFile, ReleasingTheDriverBufferStopsItsChannel) {
  CPHEADER in;
  open_plain_file(in);
  MAPSTRUCT map{};
  {
    Capture quiet;
    ASSERT_EQ(qub_mapfile(&c.h, &map, &in, 1), 2);
    ASSERT_EQ(qub_ioport(&c.h, 0, 1, -1, -1, 16, 1000000, 0.0, 1, 0, 0), 1);
    ASSERT_GE(qub_dmasetup(&c.h, 1, -1, &map, -1, 0), 1);
    ASSERT_EQ(qub_dmafunc(&c.h, 1, -8), 0);
    ASSERT_EQ(qub_dmafunc(&c.h, 1, -2), 0);
  }
  c.sim.virtual_clock().advance(10000);
  ASSERT_NE(qub_dmafunc(&c.h, 1, -13), 0); // the card runs the channel
  const uint32_t word1 = reinterpret_cast<const uint32_t*>(map.vaddr)[1];
  EXPECT_EQ(word1, 1u); // the ramp reached the buffer
  std::string said;
  {
    Capture out;
    EXPECT_EQ(qub_mapfile(&c.h, &map, &in, -1), 2);
    c.sim.virtual_clock().advance(100000);
    said = out.text();
  }
  EXPECT_NE(said.find("Stopping DMA #1 to unmap buffer"), std::string::npos) << said;
  EXPECT_EQ(said.find("Bad DSTAT"), std::string::npos) << said;
  EXPECT_EQ(qub_dmafunc(&c.h, 1, -13), 0); // stopped on the card
  EXPECT_EQ(c.h.dmac[0][0], 0);            // and no ring any more
  EXPECT_EQ(map.vaddr, nullptr);
}

TEST_F(MapFile, BadHandle) {
  CPHEADER in;
  open_plain_file(in);
  QUBSTRUCT bad{};
  MAPSTRUCT map{};
  depcnt = 0; // the bad-magic message is said only for the first few of a process
  Capture err(qor::test::Stream::Err);
  EXPECT_EQ(qub_mapfile(&bad, &map, &in, 1), -1);
  EXPECT_NE(err.text().find("QUBStruct bad magic - possible memory corruption: "), std::string::npos);
  EXPECT_EQ(in.map_state, 0);
}

// qub_file carries the mapped address between its calls in the header
// object only: the header bytes on disk (152-159 among them) stay as found.
TEST_F(MapFile, FileCallKeepsTheAddressOutOfTheFile) {
  CPHEADER in;
  open_plain_file(in, 0x100);
  m_close(&in);
  const std::string path = (dir / "plain.tmp").string();
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(152);
    f.write("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
  }
  ASSERT_EQ(m_init(&in, path.c_str(), "1000", "SI"), 1);
  ASSERT_EQ(m_open(&in, 0x2300), 1);
  uint32_t address = 0, size = 0;
  {
    Capture quiet;
    ASSERT_EQ(qub_file(&c.h, &in, &address, &size, 2), 3);
  }
  EXPECT_NE(in.mapped_address, nullptr);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(phys2long(size), uint64_t(2 * kElements));
  in.ring_total = 8;
  ASSERT_EQ(m_update_header(&in), 1);
  auto bytes_152 = [&] {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> b(512);
    f.read(b.data(), 512);
    return std::string(b.data() + 152, 8);
  };
  EXPECT_EQ(bytes_152(), "\x11\x22\x33\x44\x55\x66\x77\x88");
  EXPECT_EQ(qub_file(&c.h, &in, &address, &size, -2), 3);
  EXPECT_EQ(in.mapped_address, nullptr);
  m_close(&in);
  EXPECT_EQ(bytes_152(), "\x11\x22\x33\x44\x55\x66\x77\x88");
}

// In place through qub_file: the ring's bus address comes back as a word.
TEST_F(MapFile, FileCallInPlace) {
  CPHEADER in;
  open_ramdisk_file(in);
  uint32_t address = 0, size = 0;
  ASSERT_EQ(qub_file(&c.h, &in, &address, &size, 1), 1);
  EXPECT_EQ(phys2long(address), kRamBase + kPlace);
  EXPECT_EQ(phys2long(size), uint64_t(2 * kElements));
  EXPECT_EQ(in.mapped_address, in.data_buffer);
  {
    Capture quiet;
    EXPECT_EQ(qub_file(&c.h, &in, &address, &size, -1), 1);
  }
}

} // namespace
