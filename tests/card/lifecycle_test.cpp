// A card's life on the simulated platform: open, map a DMA buffer, health
// record, sniff, close, with nothing left behind; the handle dump against a
// stored text; mapping arithmetic; activity and side checks; detection.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <span>
#include <sstream>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "card/open/open_fixture.h"
#include "chan/hostbuf.h"
#include "device/handle.h"
#include "device/map.h"
#include "platform/sim/sysmon.h"
#include "support/mappings.h"

using opentest::SimTest;
using qor::sim::CardDesc;
using qor::test::Capture;
using qor::test::Mapping;
using qor::test::mapping_of;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

class Lifecycle : public SimTest {
protected:
  void open_card(int type, const char* cfg = "DEVNO=0,IOM1=A2D,IOM2=D2A,PORT=MODULE1") {
    card = &sim.add_card(0, CardDesc::of_type(type, 2));
    // The FPGA system monitor answers the temperature reads of the health record.
    qor::sim::fit_sysmon(*card, {});
    Capture quiet;
    ASSERT_EQ(qub_open(h.get(), cfg, nullptr, 0), 1);
  }
  int sem_value() { return ::semctl(sim.semaphore_set(), 0, GETVAL); }

  std::unique_ptr<QUBSTRUCT> h = fresh();
  qor::sim::Card* card = nullptr;
};

TEST_F(Lifecycle, PrettyprintMatchesTheStoredText) {
  open_card(4);
  std::string out;
  {
    Capture cap;
    qub_prettyprint(h.get());
    out = cap.text();
  }
  std::string want = read_file(std::string(QUB_FIXTURES) + "/open/prettyprint_qub4.txt");
  ASSERT_FALSE(want.empty());
  char buf[64];
  std::snprintf(buf, sizeof buf, "0x%lx", (unsigned long)(uintptr_t)h.get());
  replace_all(want, "{handle}", buf);
  replace_all(want, "{fd}", std::to_string(h->fd));
  std::snprintf(buf, sizeof buf, "0x%lx", (unsigned long)(uintptr_t)&h->dataword);
  replace_all(want, "{buffaddr}", buf);
  EXPECT_EQ(out, want);
  Capture quiet;
  EXPECT_EQ(qub_close(h.get()), 1);
}

class LeftBehind : public Lifecycle, public ::testing::WithParamInterface<int> {};

TEST_P(LeftBehind, OpenMapLogSniffClose) {
  int fds0 = sim.open_descriptors();
  open_card(GetParam());
  EXPECT_EQ(sim.open_descriptors(), fds0 + 1);
  MAPSTRUCT m{};
  m.bytes = 3 * 4096;
  ASSERT_EQ(qub_mapmem(h.get(), &m, 0, 1), 1);
  ASSERT_NE(m.vaddr, nullptr);
  EXPECT_EQ(sim.dma_buffers(), 1u);
  EXPECT_EQ(seam.maps.load(), 1);
  // the mapping is the driver buffer's memory
  std::memset(m.vaddr, 0x5A, 16);
  EXPECT_EQ(sim.dma_memory(long2phys(m.paddr))[15], 0x5A);
  {
    Capture quiet;
    EXPECT_EQ(qub_log(h.get(), 1), 0);
    EXPECT_EQ(qub_sniff(h.get(), 0), 1);
  }
  auto rec = card->health();
  EXPECT_NEAR(double(uint32_t(rec[0])), double(uint32_t(uint64_t(qor::clock().wall()))), 2.0);
  EXPECT_EQ(rec[7], 0); // active channels
  EXPECT_EQ(qub_mapmem(h.get(), &m, 0, -1), 1);
  EXPECT_EQ(m.vaddr, nullptr);
  {
    Capture quiet;
    EXPECT_EQ(qub_close(h.get()), 1);
  }
  EXPECT_EQ(sim.open_descriptors(), fds0);
  EXPECT_EQ(seam.fds.load(), 0);
  EXPECT_EQ(seam.maps.load(), 0);
  EXPECT_EQ(sim.dma_buffers(), 0u);
  EXPECT_EQ(qor::chan::library_buffers(), 0u);
  EXPECT_EQ(sem_value(), 0);
  EXPECT_EQ(h->lcount, 0);
  EXPECT_EQ(psave, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Types, LeftBehind, ::testing::Values(3, 4, 7, 8));

// A driver buffer of 2 MiB or more starts on a 2 MiB boundary and is marked
// for huge pages (smaps flag "hg") where the system has them; the whole of
// it is the driver buffer's memory. 3 MiB + 4 KiB is one huge page and a part.
TEST_F(Lifecycle, LargeDriverBuffersLieInHugePages) {
  open_card(4);
  const bool huge_pages = qor::test::system_has_huge_pages();
  for (const uint64_t bytes : {uint64_t(4) << 20, (uint64_t(3) << 20) + 4096}) {
    MAPSTRUCT m{};
    m.bytes = bytes;
    ASSERT_EQ(qub_mapmem(h.get(), &m, 0, 1), 1) << bytes;
    const auto at = reinterpret_cast<uintptr_t>(m.vaddr);
    EXPECT_EQ(at % (uintptr_t(2) << 20), 0u) << bytes;
    const Mapping map = mapping_of(m.vaddr);
    EXPECT_LE(map.from, at);
    EXPECT_GE(map.to, at + bytes);
    if (huge_pages) {
      EXPECT_NE(map.vm_flags.find(" hg "), std::string::npos) << bytes << ": VmFlags" << map.vm_flags;
    }
    static_cast<uint8_t*>(m.vaddr)[bytes - 1] = 0xA5;
    const std::span<uint8_t> memory = sim.dma_memory(long2phys(m.paddr));
    ASSERT_EQ(memory.size(), bytes);
    EXPECT_EQ(memory[0], 0);
    EXPECT_EQ(memory[bytes - 1], 0xA5);
    EXPECT_EQ(qub_mapmem(h.get(), &m, 0, -1), 1);
  }
  Capture quiet;
  EXPECT_EQ(qub_close(h.get()), 1);
}

TEST_F(Lifecycle, CloseReleasesOnlyWhatTheLibraryAllocated) {
  open_card(4);
  MAPSTRUCT own{};
  own.bytes = 4096;
  ASSERT_EQ(qub_mapmem(h.get(), &own, 0, 1), 1);
  // the caller's own buffer: allocated from the driver directly, mapped by address
  uint32_t w = uint32_t(io_ctl(h.get(), 4, 0, nullptr, int32_t(long2phys(4096))));
  ASSERT_NE(w, 0u);
  MAPSTRUCT given{};
  given.paddr = phys2long(w);
  given.bytes = 4096;
  ASSERT_EQ(qub_mapmem(h.get(), &given, 0, 3), 1);
  EXPECT_EQ(seam.maps.load(), 2);
  EXPECT_EQ(sim.dma_buffers(), 2u);
  // channel 1 runs into the library's buffer, channel 2 into the caller's
  h->dmac[0][0] = int32_t(own.paddr >> h->hshift);
  h->dmac[1][0] = int32_t((given.paddr + 64) >> h->hshift);
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(qub_close(h.get()), 1);
    out = cap.text();
  }
  EXPECT_NE(out.find("DMA Chan #1 not closed properly before qub_close()  - cancelling"), std::string::npos);
  EXPECT_NE(out.find("DMA Chan #2 not closed properly"), std::string::npos);
  EXPECT_EQ(h->dmac[1][0], 0);
  EXPECT_EQ(sim.dma_buffers(), 1u); // the caller's buffer stays
  EXPECT_EQ(qor::chan::library_buffers(), 0u);
  EXPECT_EQ(seam.maps.load(), 1); // and so does its mapping
  static_cast<volatile char*>(given.vaddr)[0] = 1;
  qubmclosemap(given.paddr, given.bytes, given.vaddr);
  EXPECT_EQ(seam.maps.load(), 0);
}

TEST_F(Lifecycle, CloseOfAFailedOpenAndOfDescriptorZero) {
  Capture quiet;
  EXPECT_EQ(qub_open(h.get(), "DEVNO=0,A=B=1", nullptr, 0), -1);
  EXPECT_NE(h->config, nullptr);
  EXPECT_EQ(qub_close(h.get()), 1);
  EXPECT_EQ(h->config, nullptr);
  // a handle whose node got descriptor 0 has it closed too
  sim.add_card(0, CardDesc::of_type(4, 2));
  int saved = ::dup(0);
  ::close(0);
  ASSERT_EQ(qub_open(h.get(), "DEVNO=0,IOM=NONE", nullptr, 0), 1);
  EXPECT_EQ(h->fd, 0);
  EXPECT_EQ(qub_close(h.get()), 1);
  EXPECT_EQ(seam.fds.load(), 0);
  ::dup2(saved, 0);
  ::close(saved);
  // bad magic: nothing touched, rate-limited message
  h->magic = 0;
  EXPECT_EQ(qub_close(h.get()), -1);
}

TEST_F(Lifecycle, MapArithmetic) {
  open_card(4);
  MAPSTRUCT m{};
  ASSERT_EQ(qub_mapmem(h.get(), &m, -4, 1), 1);
  EXPECT_EQ(m.bytes, 16384u);
  EXPECT_EQ(sim.dma_memory(long2phys(m.paddr)).size() >= 16384, true);
  // a mapping of given memory 291 bytes past a page boundary
  MAPSTRUCT g{};
  g.paddr = m.paddr + 4096 + 291;
  g.bytes = 100;
  ASSERT_EQ(qub_mapmem(h.get(), &g, 0, 3), 1);
  EXPECT_EQ(static_cast<char*>(g.vaddr), static_cast<char*>(m.vaddr) + 4096 + 291);
  EXPECT_EQ(qub_mapmem(h.get(), &g, 0, -3), 1);
  // qub_map works on a physical-address word
  void* va = nullptr;
  uint32_t pw = 0;
  ASSERT_EQ(qub_map(h.get(), &va, &pw, int32_t(long2phys(8192)), 1), 1);
  EXPECT_NE(va, nullptr);
  EXPECT_NE(pw, 0u);
  EXPECT_EQ(qub_map(h.get(), &va, &pw, int32_t(long2phys(8192)), -1), 1);
  EXPECT_EQ(qub_mapmem(h.get(), &m, 0, -1), 1);
  EXPECT_EQ(sim.dma_buffers(), 0u);
  EXPECT_EQ(seam.maps.load(), 0);
  Capture quiet;
  EXPECT_EQ(qub_close(h.get()), 1);
}

TEST_F(Lifecycle, UnmapStopsTheChannelsInTheBuffer) {
  open_card(4);
  MAPSTRUCT m{};
  m.bytes = 8192;
  ASSERT_EQ(qub_mapmem(h.get(), &m, 0, 1), 1);
  h->dmac[2][0] = int32_t((m.paddr + 4096) >> h->hshift); // channel 3 inside
  h->dmac[2][8] = 1;                                      // running
  h->dmac[4][0] = int32_t((m.paddr + 8192) >> h->hshift); // channel 5 just behind
  std::string out;
  {
    Capture cap;
    // a card marked dead refuses the stop: the card's processors are held
    const int8_t state = h->state;
    h->state = QUB_DEAD;
    EXPECT_EQ(qub_mapmem(h.get(), &m, 0, 0), 1);
    h->state = state;
    out = cap.text();
  }
  EXPECT_NE(out.find("Stopping DMA #3 to unmap buffer"), std::string::npos);
  EXPECT_NE(out.find("Could not stop DMA - killing the SHARC/PPC"), std::string::npos);
  EXPECT_EQ(card->peek(0x48) & 0xF, 13u);
  EXPECT_EQ(h->dmac[2][0], 0);
  EXPECT_NE(h->dmac[4][0], 0);
  EXPECT_NE(m.vaddr, nullptr); // mode 0 keeps the mapping
  h->dmac[4][0] = 0;
  EXPECT_EQ(qub_mapmem(h.get(), &m, 0, -1), 1);
  Capture quiet;
  EXPECT_EQ(qub_close(h.get()), 1);
}

TEST_F(Lifecycle, RamStatusFile) {
  // Without the driver's status file: manual RAM allocation, said once.
  qor::device::map::reset_ram_status();
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(getrampagesize(), 4096);
    EXPECT_EQ(getrampagesize(), 4096);
    out = cap.text();
  }
  EXPECT_EQ(out, "Err opening /proc/driver/zorodo. Defaulting to Manual RAM allocation.\n");
  sim.set_status_file(
      "RamStart  : 1024 Mby\nRamDisk   : 512 Mby\nRamMapped : 256 Mby\nRamPage   : 64 Kby\nRamAlloc  : 1\n");
  qor::device::map::reset_ram_status();
  EXPECT_EQ(getrampagesize(), 65536);
  EXPECT_EQ(getramstruct()->ramdisk, 512);
  qor::device::map::reset_ram_status();
}

// Five numbers that no driver gives (a negative size, a page of 4 TiB whose
// bytes no int holds) are a status file that does not parse: the record
// is all zeros and pages are 4096 bytes.
TEST_F(Lifecycle, RamStatusFileOutOfRange) {
  for (const char* text :
       {"RamStart  : 1024 Mby\nRamDisk   : -512 Mby\nRamMapped : 256 Mby\nRamPage   : 64 Kby\nRamAlloc  : 1\n",
        "RamStart  : 1024 Mby\nRamDisk   : 512 Mby\nRamMapped : 256 Mby\nRamPage   : 4194304 Kby\nRamAlloc  : 1\n",
        "RamStart  : 1024 Mby\nRamDisk   : 512 Mby\nRamMapped : 256 Mby\nRamPage   : 64 Kby\nRamAlloc  : -3\n"}) {
    sim.set_status_file(text);
    qor::device::map::reset_ram_status();
    std::string out;
    {
      Capture cap;
      EXPECT_EQ(getrampagesize(), 4096) << text;
      EXPECT_EQ(getrampagesize(), 4096) << text;
      out = cap.text();
    }
    EXPECT_EQ(out, "Err parsing /proc/driver/zorodo. Defaulting to Manual RAM allocation.\n") << text;
    const QUBRAMSTRUCT* r = getramstruct();
    EXPECT_EQ(r->ramalloc, 0);
    EXPECT_EQ(r->ramdisk, 0);
    EXPECT_EQ(r->rampage, 0);
  }
  qor::device::map::reset_ram_status();
}

TEST_F(Lifecycle, ActivityAndHealth) {
  open_card(4, "DEVNO=0,IOM=NONE,TIMEOUT=0");
  EXPECT_EQ(qub_active(h.get(), 0), 0);
  // a stopped controller: IMB4 stands still
  card->set_faults({.silent = true});
  EXPECT_EQ(qub_active(h.get(), 0), -1);
  {
    Capture quiet;
    EXPECT_EQ(qub_log(h.get(), 1), 0);
  }
  EXPECT_EQ(card->health()[0], -1); // 4-byte record of the activity result
  card->set_faults({});
  // records at most every 5 s unless forced
  {
    Capture quiet;
    EXPECT_EQ(qub_log(h.get(), 1), 0);
    EXPECT_EQ(qub_log(h.get(), 0), -1);
    sim.virtual_clock().advance(5000000);
    EXPECT_EQ(qub_log(h.get(), 0), 0);
  }
  Capture quiet;
  EXPECT_EQ(qub_close(h.get()), 1);
}

TEST_F(Lifecycle, SideChecksCountTheChannelTable) {
  open_card(4, "DEVNO=0,IOM=NONE");
  // Series 4: the channel table at 0x47F80, channel blocks of 48 words from
  // 0x47000 (channel 3 at 0x47060, 4 at 0x47090, 7 at 0x47120).
  ASSERT_EQ(h->cbase, 0x40000u);
  struct {
    uint32_t block;
    int port;
  } chans[] = {{0x47060, 1}, {0x47090, 2}, {0x47120, 3}};
  for (uint32_t i = 0; i < 3; ++i) {
    card->set_mem(0x47F80 + i, chans[i].block);
    card->set_mem(chans[i].block + 33, uint32_t(chans[i].port));
  }
  card->set_mem(0x47F80 + 3, 0);
  EXPECT_EQ(checkSide(h.get(), 0, 0), 3);
  EXPECT_EQ(checkSide(h.get(), 1, 0), 2);
  EXPECT_EQ(checkSide(h.get(), 2, 0), 1);
  h->side = 1;
  EXPECT_EQ(qub_active(h.get(), 0), 2);
  Capture quiet;
  EXPECT_EQ(qub_close(h.get()), 1);
}

TEST_F(Lifecycle, ShutdownHoldsTheProcessors) {
  open_card(4, "DEVNO=0,IOM=NONE");
  Capture quiet;
  EXPECT_EQ(qub_shutdown(h.get()), -1);
  EXPECT_EQ(card->peek(0x48) & 0xF, 15u);
  EXPECT_EQ(sem_value(), 0);
  EXPECT_EQ(qub_close(h.get()), 1);
}

TEST_F(Lifecycle, SniffPrintsTheBridge) {
  open_card(7, "DEVNO=0,IOM=NONE");
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(qub_sniff(h.get(), 0), 1);
    out = cap.text();
  }
  EXPECT_NE(out.find("OMB1-0 = "), std::string::npos);
  EXPECT_NE(out.find("IMB4-0 = "), std::string::npos);
  EXPECT_NE(out.find("PCI->CARD FIFO = "), std::string::npos);
  EXPECT_NE(out.find("CARD Type=QUB7 PciRev=2 "), std::string::npos);
  EXPECT_NE(out.find("Bus=4by Clk=500MHz End="), std::string::npos);
  h->magic = 1;
  Capture quiet;
  EXPECT_EQ(qub_sniff(h.get(), 0), -1);
  h->magic = QUB_MAGIC;
  EXPECT_EQ(qub_close(h.get()), 1);
}

TEST_F(Lifecycle, DetectListsTheCards) {
  sim.add_card(0, CardDesc::of_type(4, 2));
  sim.add_card(1, CardDesc::pcie_card(8, 1, 3, 8));
  std::string out;
  int n;
  {
    Capture cap;
    EXPECT_EQ(qub_detect(1), 2);
    n = qub_detect(0);
    out = cap.text();
  }
  EXPECT_EQ(n, 2);
  EXPECT_NE(out.find("CARD #0 Type=QUB4  (Up/Idle)\n  Interface  Type=PCI ChipRev=2 Bus=64b Clk=66MHz "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("CARD #1 Type=QUB8  "), std::string::npos) << out;
  EXPECT_NE(out.find(" Dsg="), std::string::npos) << out;
  EXPECT_NE(out.find("Type=PCIe ChipRev=1 Bus=8Lane Clk=Gen3 "), std::string::npos) << out;
  EXPECT_EQ(seam.fds.load(), 0);
  EXPECT_EQ(psave, nullptr);
  {
    Capture quiet;
    EXPECT_EQ(qub_detect(2), 0);
    EXPECT_LT(qub_detect_card(5, 0), 0);
  }
}

TEST_F(Lifecycle, DetectConfigLeavesTheHandleAsItWas) {
  open_card(4, "DEVNO=0,IOM=NONE");
  auto before = std::make_unique<QUBSTRUCT>(*h);
  char buf[QUB_DETECTCFG];
  int n;
  {
    Capture quiet;
    n = qub_detect_config(h.get(), buf);
  }
  EXPECT_GT(n, 0);
  EXPECT_EQ(std::strncmp(buf, "ZORODO,DEVNO=0,BIDIR=1,IOM1=", 28), 0) << buf;
  EXPECT_EQ(std::memcmp(h.get(), before.get(), sizeof *h), 0);
  EXPECT_EQ(seam.fds.load(), 1);
  // while the caller holds the card lock it neither waits nor deadlocks
  qub_lock(h.get(), 3);
  uint64_t t0 = sim.virtual_clock().now_us();
  {
    Capture quiet;
    EXPECT_GT(qub_detect_config(h.get(), buf), 0);
  }
  EXPECT_LT(sim.virtual_clock().now_us() - t0, 500000u);
  EXPECT_EQ(h->lcount, 1);
  EXPECT_EQ(sem_value(), 32767);
  qub_lock(h.get(), 4);
  EXPECT_EQ(sem_value(), 0);
  // a failed probe restores the handle too
  h->devno = 6;
  auto before2 = std::make_unique<QUBSTRUCT>(*h);
  {
    Capture quiet;
    EXPECT_EQ(qub_detect_config(h.get(), buf), -1);
  }
  EXPECT_EQ(std::memcmp(h.get(), before2.get(), sizeof *h), 0);
  h->devno = 0;
  Capture quiet;
  EXPECT_EQ(qub_close(h.get()), 1);
}

TEST_F(Lifecycle, ScratchOpensKeepTheLastHandleAndTheUsbLink) {
  open_card(4, "DEVNO=0,IOM=NONE");
  sim.add_ramdisk(1 << 20);
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(qub_usblink_attach(sv[0]), 1);
  char buf[QUB_DETECTCFG];
  void* w = nullptr;
  {
    Capture quiet;
    EXPECT_EQ(qub_detect(1), 1);
    EXPECT_EQ(qub_detect_card(0, 1), 1);
    EXPECT_GT(qub_detect_config(h.get(), buf), 0);
    w = qub_mapram(0x3000, 16);
  }
  ASSERT_NE(w, nullptr);
  qub_unmapram(0x3000, 16, w);
  EXPECT_EQ(psave, h.get());
  EXPECT_EQ(qub_usblink_isopen(), 1);
  // the link is still the caller's own stream
  EXPECT_EQ(::write(sv[1], "x", 1), 1);
  char c = 0;
  EXPECT_EQ(::read(sv[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  qub_usblink_close();
  ::close(sv[1]);
  Capture quiet;
  EXPECT_EQ(qub_close(h.get()), 1);
}

TEST_F(Lifecycle, RamDiskWindows) {
  auto disk = sim.add_ramdisk(1 << 20);
  disk[0x3000 + 5] = 0x77;
  {
    Capture quiet;
    ASSERT_EQ(qub_open(h.get(), "QORRAM", nullptr, 0), 1);
  }
  MAPSTRUCT m{};
  m.offset = 0x3000;
  m.bytes = 0x2000;
  ASSERT_EQ(qub_mapmem(h.get(), &m, 0, 5), 1);
  ASSERT_NE(m.vaddr, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(m.vaddr)[5], 0x77);
  EXPECT_EQ(m.paddr, 0x100000000ull + 0x3000);
  EXPECT_EQ(m.winsize, 0x2000u);
  EXPECT_EQ(m.offset, 0u);
  static_cast<uint8_t*>(m.vaddr)[6] = 0x66;
  EXPECT_EQ(disk[0x3006], 0x66);
  // a RAM-disk window that a channel still points at is not the library's to free
  h->dmac[0][0] = int32_t(m.paddr >> h->hshift);
  {
    Capture quiet;
    EXPECT_EQ(qub_close(h.get()), 1);
  }
  EXPECT_EQ(seam.maps.load(), 1);
  EXPECT_EQ(disk[0x3006], 0x66);
  {
    Capture quiet;
    ASSERT_EQ(qub_open(h.get(), "QORRAM", nullptr, 0), 1);
  }
  EXPECT_EQ(qub_mapmem(h.get(), &m, 0, -5), 1);
  EXPECT_EQ(m.vaddr, nullptr);
  EXPECT_EQ(seam.maps.load(), 0);
  {
    Capture quiet;
    EXPECT_EQ(qub_close(h.get()), 1);
  }
  // The RAM disk's bus address, as the driver gives it on its node.
  uint64_t base = 0;
  EXPECT_EQ(qub_ramdisk_base(&base), 1);
  EXPECT_EQ(base, 0x100000000ull);
  EXPECT_EQ(seam.fds.load(), 0);
  // by offset, through the RAM-disk node
  void* w;
  {
    Capture quiet;
    w = qub_mapram(0x3000, 16);
  }
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(w)[6], 0x66);
  {
    Capture quiet;
    qub_unmapram(0x3000, 16, w);
  }
  EXPECT_EQ(seam.maps.load(), 0);
  EXPECT_EQ(seam.fds.load(), 0);
  EXPECT_EQ(psave, nullptr);
  // A length near 2^64 (whole pages of it would wrap round to a few) maps
  // nothing.
  {
    Capture c;
    w = qub_mapram(0x6400, 0xFFFFFFFFFFFFFF00ull);
    EXPECT_NE(c.text().find("MOPENMAP: length=ffffffffffffff00 too large to map"), std::string::npos) << c.text();
  }
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(seam.maps.load(), 0);
  EXPECT_EQ(seam.fds.load(), 0);
}

// The device name of a map record holds 8 characters; a name that fills all
// 8 has no terminator and is read as those 8, and the record is left as the
// caller filled it.
TEST_F(Lifecycle, MapRecordDeviceNameOfEightCharacters) {
  auto disk = sim.add_ramdisk(1 << 20);
  disk[0x2000 + 3] = 0x42;
  {
    Capture quiet;
    ASSERT_EQ(qub_open(h.get(), "QORRAM", nullptr, 0), 1);
  }
  MAPSTRUCT m{};
  m.paddr = 0x100000000ull;
  m.offset = 0x2000;
  m.winsize = 0x1000;
  std::memcpy(m.dev, "qorram00", 8); // the RAM-disk node, all 8 characters
  ASSERT_EQ(qub_mapmem(h.get(), &m, 0, 4), 1);
  ASSERT_NE(m.vaddr, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(m.vaddr)[3], 0x42);
  EXPECT_EQ(std::memcmp(m.dev, "qorram00", 8), 0);
  EXPECT_EQ(qub_mapmem(h.get(), &m, 0, -4), 1);
  EXPECT_EQ(seam.maps.load(), 0);
  // A node that does not exist is named with its 8 characters, nothing more.
  MAPSTRUCT bad{};
  bad.paddr = 0x1000;
  bad.bytes = 0x1000;
  std::memcpy(bad.dev, "ABCDEFGH", 8);
  bad.vaddr = reinterpret_cast<void*>(uintptr_t(0x4B4B4B)); // "KKK" right behind the name
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(qub_mapmem(h.get(), &bad, 0, 3), -1);
    out = cap.text();
  }
  EXPECT_EQ(out.rfind("MOPENMAP: cant open /dev/ABCDEFGH\n", 0), 0u) << out;
  EXPECT_EQ(std::memcmp(bad.dev, "ABCDEFGH", 8), 0);
  Capture quiet;
  EXPECT_EQ(qub_close(h.get()), 1);
}

TEST_F(Lifecycle, FamilyEightEngineWords) {
  card = &sim.add_card(0, CardDesc::pcie_card(8, 1, 3, 8));
  card->poke(0x94, 0x5A700002);
  card->poke(0x98, 0x12340004); // no marker: unknown
  Capture quiet;
  ASSERT_EQ(qub_open(h.get(), "DEVNO=0,IOM=NONE,PM1=HESTRA,PM2=HESTRA,MPM=1", nullptr, 0), 1);
  EXPECT_EQ(h->nvme, 2);
  EXPECT_EQ(h->niop, -1);
  EXPECT_EQ(h->pmtype[0], 1);
  EXPECT_EQ(h->pmtype[1], 0); // only one PM site
  EXPECT_EQ(qub_close(h.get()), 1);
  card->poke(0x98, 0x5A700004);
  ASSERT_EQ(qub_open(h.get(), "DEVNO=0,IOM=NONE,NIOP=6", nullptr, 0), 1);
  EXPECT_EQ(h->niop, 6); // the flag wins
  EXPECT_EQ(qub_close(h.get()), 1);
  ASSERT_EQ(qub_open(h.get(), "DEVNO=0,IOM=NONE", nullptr, 0), 1);
  EXPECT_EQ(h->niop, 4);
  EXPECT_EQ(qub_close(h.get()), 1);
}

TEST_F(Lifecycle, DetectWithoutDriverStatusProbesTwelveNumbers) {
  sim.add_card(3, CardDesc::of_type(4, 2));
  seam.refuse = "/dev/qorram";
  seam.paths.clear();
  int n;
  {
    Capture quiet;
    n = qub_detect(1);
  }
  EXPECT_EQ(n, 1);
  int probes = 0;
  for (auto& path : seam.paths) probes += path.rfind("/dev/zorodo", 0) == 0;
  EXPECT_EQ(probes, 12);
  EXPECT_EQ(seam.paths.back(), "/dev/zorodo11");
}

TEST_F(Lifecycle, DetectConfigBootsOnlyADeadCard) {
  open_card(4, "DEVNO=0,IOM=NONE");
  char buf[QUB_DETECTCFG];
  std::string out;
  card->set_faults({.silent = true});
  {
    Capture cap;
    EXPECT_GT(qub_detect_config(h.get(), buf), 0);
    out = cap.text();
  }
  // The boot ran: without firmware files it names the one it could not open.
  EXPECT_NE(out.find("Error opening load file="), std::string::npos) << out;
  card->set_faults({});
  // held by another process: not dead, no boot; the module identification
  // then waits for the card lock, which the holder gives back once the
  // library waits for it
  int semid = sim.semaphore_set();
  auto holder = std::make_unique<opentest::ForeignHolder>(semid);
  ASSERT_TRUE(holder->ok());
  std::atomic<bool> done{false};
  std::thread releaser([&] {
    while (!done.load() && ::semctl(semid, 0, GETZCNT) == 0) std::this_thread::yield();
    holder.reset();
  });
  {
    Capture cap;
    EXPECT_GT(qub_detect_config(h.get(), buf), 0);
    out = cap.text();
  }
  done = true;
  releaser.join();
  EXPECT_EQ(out.find("Error opening load file="), std::string::npos) << out;
  Capture quiet;
  EXPECT_EQ(qub_close(h.get()), 1);
}

TEST_F(Lifecycle, StaleLockOfADeadHolderIsCleared) {
  open_card(4, "DEVNO=0,IOM=NONE,TIMEOUT=0");
  int semid = sim.semaphore_set();
  pid_t child = ::fork();
  if (child == 0) {
    ::semctl(semid, 0, SETVAL, 32767);
    ::_exit(0);
  }
  int st;
  ::waitpid(child, &st, 0);
  ASSERT_EQ(sem_value(), 32767);
  uint64_t t0 = sim.virtual_clock().now_us();
  EXPECT_EQ(qub_active(h.get(), 0), -2);
  EXPECT_LT(sim.virtual_clock().now_us() - t0, 1000u); // at once with TIMEOUT 0
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(qub_active(h.get(), 1), 0);
    out = cap.text();
  }
  EXPECT_EQ(out, "Resetting uncleared semaphore lock on ZORODO 0\n");
  EXPECT_EQ(sem_value(), 0);
  Capture quiet;
  EXPECT_EQ(qub_close(h.get()), 1);
}

TEST_F(Lifecycle, SideClearResetsOddPortsWithAMaster) {
  open_card(4, "DEVNO=0,IOM=NONE");
  // Series 4: the channel table at 0x47F80, channel blocks of 48 words from
  // 0x47000 (channel 3 at 0x47060, 4 at 0x47090, 5 at 0x470C0, 9 at 0x47180).
  ASSERT_EQ(h->cbase, 0x40000u);
  struct {
    int ch;
    uint32_t block;
    int port, master;
  } chans[] = {{3, 0x47060, 1, 0}, {4, 0x47090, 2, 0}, {5, 0x470C0, 3, -1}, {9, 0x47180, 5, 7}};
  uint32_t i = 0;
  for (auto& c : chans) {
    card->set_mem(0x47F80 + i++, c.block);
    card->set_mem(c.block + 33, uint32_t(c.port));
    card->set_mem(c.block + 40, uint32_t(c.master));
    card->set_mem(c.block + 0, 0x1000u + uint32_t(c.ch));
    h->dmac[c.ch - 1][0] = 0x1000 + c.ch;
  }
  card->set_mem(0x47F80 + 4, 0);
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(checkSide(h.get(), 1, 1), 3);
    out = cap.text();
  }
  auto at9 = out.find("Resetting DMA Channel=9 for Side=1\n");
  auto at3 = out.find("Resetting DMA Channel=3 for Side=1\n");
  ASSERT_NE(at9, std::string::npos) << out;
  ASSERT_NE(at3, std::string::npos) << out;
  EXPECT_LT(at9, at3); // last first
  EXPECT_EQ(out.find("Channel=5"), std::string::npos);
  EXPECT_EQ(out.find("Channel=4"), std::string::npos);
  EXPECT_EQ(h->dmac[2][0], 0);
  EXPECT_EQ(h->dmac[8][0], 0);
  EXPECT_EQ(h->dmac[4][40], -1); // refreshed from the card
  EXPECT_NE(h->dmac[4][0], 0);
  EXPECT_NE(h->dmac[3][0], 0);
  Capture quiet;
  for (int ch : {4, 5}) h->dmac[ch - 1][0] = 0;
  EXPECT_EQ(qub_close(h.get()), 1);
}

TEST_F(Lifecycle, SeriesFiveCountsFromTheCardWord) {
  open_card(7, "DEVNO=0,IOM=NONE");
  card->set_mem(0x27F7D, 5); // the active-channel count word of a series-5 card
  EXPECT_EQ(checkSide(h.get(), 0, 0), 5);
  h->side = 0;
  EXPECT_EQ(qub_active(h.get(), 0), 5);
  Capture quiet;
  EXPECT_EQ(qub_close(h.get()), 1);
}

TEST_F(Lifecycle, NodeNamesThisHost) {
  sim.add_card(0, CardDesc::of_type(4, 2));
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string short_name = host;
  short_name = short_name.substr(0, short_name.find('.'));
  Capture quiet;
  EXPECT_EQ(qub_open(h.get(), ("DEVNO=0,IOM=NONE,NODE=" + short_name).c_str(), nullptr, 0), 1);
  EXPECT_EQ(qub_close(h.get()), 1);
}

} // namespace
