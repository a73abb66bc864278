// The SPI flash behind an FPGA on simulated cards: erase plans, the
// contents programmed, the user record written through the FLASH key, and
// the reload of processor modules from their flash.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "boot/boot.h"
#include "boot/flash/flash.h"
#include "boot/flash/flash_fixture.h"
#include "boot/fw_fixture.h"
#include "platform/sim/boot/flashsim.h"
#include "platform/sim/jtag/jtagcard.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using flashtest::pattern;
using qor::test::captured;

constexpr uint32_t kIdFamily7 = 0x3651093;

// A type-7 card whose main FPGA (port 0, the default flash port) boots from
// an SPI flash of the given kind.
struct SpiRig {
  explicit SpiRig(int kind, const std::string& items = "IOM=TEST", uint32_t idcode = kIdFamily7)
      : card(qor::sim::CardDesc::of_type(7), {.items = items}) {
    flash = qor::sim::fit_spi_flash(*card.card, qor::sim::kChainMain, kind, idcode, 6);
  }
  qor::test::OpenedCard card;
  std::shared_ptr<qor::sim::SpiNor> flash;
  QUBSTRUCT& h = card.h;
  std::vector<qor::sim::SpiOp> erases() const {
    std::vector<qor::sim::SpiOp> v;
    for (const auto& o : flash->ops)
      if (o.op == 0x20 || o.op == 0xD8 || o.op == 0xC7) v.push_back(o);
    return v;
  }
  // What the flash reads back from start.
  std::vector<uint8_t> read(int start, int bytes) {
    std::vector<uint8_t> b(size_t(bytes), 0);
    EXPECT_EQ(qub_unloadflash_spi(&h, b.data(), start, bytes), bytes);
    return b;
  }
};

TEST(SpiFlash, IdentifiesTheFlashByItsJedecId) {
  SpiRig r(2);
  ASSERT_TRUE(r.card.handle);
  EXPECT_EQ(spi_checkflash(&r.h), 2);
  EXPECT_TRUE(r.flash->four_byte); // entered 4-byte addressing
  r.flash->jedec[1] = 0xBB;        // the type byte's low bit is ignored
  EXPECT_EQ(spi_checkflash(&r.h), 2);
  r.flash->jedec[2] = 0x17;
  std::string out = captured([&] { EXPECT_EQ(spi_checkflash(&r.h), -1); });
  EXPECT_NE(out.find("Bad SPI Flash status=1017bb20"), std::string::npos) << out;
}

// A 3-byte flash takes an image above 64 KiB after one bulk erase; the data
// of page program travels as given, so the device holds each byte with its
// bits in the other order, and reads back what was given.
TEST(SpiFlash, ThreeByteFlashBulkErasesAndProgramsPages) {
  SpiRig r(1);
  ASSERT_TRUE(r.card.handle);
  std::vector<uint8_t> img = pattern(0x20000, 3);
  img[0] = 0x01;
  img[0x1FFFF] = 0x0F;
  EXPECT_EQ(qub_loadflash_spi(&r.h, img.data(), 0, 0x20000), 0x20000);
  const auto e = r.erases();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].op, 0xC7);
  EXPECT_EQ(r.flash->count(0x02), 0x200); // 512 pages
  EXPECT_EQ(r.flash->get(0), 0x80);
  EXPECT_EQ(r.flash->get(0x1FFFF), 0xF0);
  EXPECT_EQ(r.read(0, 0x20000), img);
}

// A 4-byte flash is erased piece by piece: 4 KiB sectors up to the 64 KiB
// boundary, then 64 KiB sectors.
TEST(SpiFlash, FourByteFlashErasesSectorsUpToTheBoundaryThenBlocks) {
  SpiRig r(2);
  ASSERT_TRUE(r.card.handle);
  std::vector<uint8_t> img = pattern(0x1F000, 4);
  EXPECT_EQ(qub_loadflash_spi(&r.h, img.data(), 0x1000, 0x1F000), 0x1F000);
  const auto e = r.erases();
  ASSERT_EQ(e.size(), 16u);
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(e[size_t(i)].op, 0x20);
    EXPECT_EQ(e[size_t(i)].addr, 0x1000u * uint32_t(i + 1));
  }
  EXPECT_EQ(e[15].op, 0xD8);
  EXPECT_EQ(e[15].addr, 0x10000u);
  EXPECT_EQ(r.read(0x1000, 0x1F000), img);
}

// Erasing a piece erases its whole sector: the bytes of the first and last
// sectors outside the image stay as they were.
TEST(SpiFlash, PieceEraseKeepsTheSectorBytesOutsideTheImage) {
  SpiRig r(2);
  ASSERT_TRUE(r.card.handle);
  for (uint32_t a = 0x2000; a < 0x2100; ++a) r.flash->set(a, 0x3C);
  for (uint32_t a = 0x2300; a < 0x3000; ++a) r.flash->set(a, 0xC3);
  std::vector<uint8_t> img(0x200, 0x00);
  EXPECT_EQ(qub_loadflash_spi(&r.h, img.data(), 0x2100, 0x200), 0x200);
  EXPECT_EQ(r.erases().size(), 1u);
  EXPECT_EQ(r.flash->get(0x2000), 0x3C);
  EXPECT_EQ(r.flash->get(0x20FF), 0x3C);
  EXPECT_EQ(r.flash->get(0x2100), 0x00);
  EXPECT_EQ(r.flash->get(0x22FF), 0x00);
  EXPECT_EQ(r.flash->get(0x2300), 0xC3);
  EXPECT_EQ(r.flash->get(0x2FFF), 0xC3);
}

TEST(SpiFlash, NoEraseSkipsTheErase) {
  SpiRig r(2, "IOM=TEST,NOERASE=1");
  ASSERT_TRUE(r.card.handle);
  std::vector<uint8_t> img(0x100, 0x0F);
  EXPECT_EQ(qub_loadflash_spi(&r.h, img.data(), 0, 0x100), 0x100);
  EXPECT_TRUE(r.erases().empty());
  EXPECT_EQ(r.flash->get(0), 0xF0);
}

// A flag status that never shows ready ends at the wait's time-out with a
// message, and the programming stops.
TEST(SpiFlash, NeverReadyEndsAtTheTimeOut) {
  SpiRig r(2);
  ASSERT_TRUE(r.card.handle);
  r.flash->never_ready = true;
  std::vector<uint8_t> img(0x100, 0x00);
  std::string out = captured([&] { qub_loadflash_spi(&r.h, img.data(), 0, 0x100); });
  EXPECT_NE(out.find("SPI flash 4 KiB erase not ready after"), std::string::npos) << out;
  EXPECT_EQ(r.flash->count(0x02), 0);
}

// The user record written through the FLASH key: the area read, the record
// put into its frames (source bit 255 of the first 32 bytes is bit 0 of
// area byte 800), the area written back; the bitstream's bytes after the
// area, in the area's last sector, stay.
TEST(SpiFlash, UserRecordWriteKeepsTheBitstreamAfterTheArea) {
  SpiRig r(1);
  ASSERT_TRUE(r.card.handle);
  for (uint32_t a = 0x238C00; a < 0x239000; ++a) r.flash->set(a, 0x5A);
  std::vector<uint8_t> rec(2048, 0xFF);
  rec[31] = 0x7F; // source bit 255 clear
  std::string out = captured([&] { EXPECT_EQ(qub_setkey(&r.h, 0, KEY_FLASH, rec.data(), 2048), 1); });
  EXPECT_NE(out.find("Flash loaded with 0 errors"), std::string::npos) << out;
  for (uint32_t a = 0x238C00; a < 0x239000; ++a) ASSERT_EQ(r.flash->get(a), 0x5A) << std::hex << a;
  // Area byte 800 is the word's first byte: the flash holds the word's
  // bytes in the other order.
  EXPECT_EQ(r.flash->get(0x236000 + 803), 0xFE);
  int cleared = 0;
  for (uint32_t a = 0x236000; a < 0x238C00; ++a) cleared += r.flash->get(a) != 0xFF;
  EXPECT_EQ(cleared, 1);
}

// The user-record area ends inside a sector: the erase of that sector
// takes the 0x400 bitstream bytes after the area (0x238C00-0x238FFF) with
// it, so they are read first. When that read fails (the controller stops
// answering as it starts), the load is refused with a message before any
// erase or program, and the bytes stay.
TEST(SpiFlash, FailedReadOfTheKeptBytesRefusesTheLoad) {
  SpiRig r(1);
  ASSERT_TRUE(r.card.handle);
  for (uint32_t a = 0x238C00; a < 0x239000; ++a) r.flash->set(a, 0x5A);
  r.flash->silence_at_read = 0x238C00;
  std::vector<uint8_t> area(0x2C00, 0x00);
  std::string out = captured([&] { EXPECT_EQ(qub_loadflash(&r.h, area.data(), 0x2C00, 0), -1); });
  EXPECT_NE(out.find("Err: SPI flash read of the 1024 bytes at 0x238c00 kept across the erase failed. Load refused"),
            std::string::npos)
      << out;
  EXPECT_TRUE(r.erases().empty());
  EXPECT_EQ(r.flash->count(0x02), 0);
  EXPECT_EQ(r.flash->get(0x238C00), 0x5A);
  EXPECT_EQ(r.flash->get(0x236000), 0xFF);
}

// A flash that is not recognised: the load is refused before anything is
// written.
TEST(SpiFlash, UnknownFlashRefusesTheLoad) {
  SpiRig r(1);
  ASSERT_TRUE(r.card.handle);
  r.flash->jedec[0] = 0xEF;
  std::vector<uint8_t> seg(0x10000, 0);
  std::string out = captured([&] { EXPECT_EQ(qub_loadflash(&r.h, seg.data(), 0x10000, 0), -1); });
  EXPECT_TRUE(r.erases().empty());
  EXPECT_EQ(r.flash->count(0x02), 0);
}

// Under NOLOAD the read-back still reads: an erase that did not happen shows.
TEST(SpiFlash, NoLoadChecksTheEraseAgainstAllOnes) {
  SpiRig r(1, "IOM=TEST,NOLOAD=1");
  ASSERT_TRUE(r.card.handle);
  std::vector<uint8_t> seg(0x10000, 0x11);
  std::string out = captured([&] { EXPECT_EQ(qub_loadflash(&r.h, seg.data(), 0x10000, 0), 0); });
  EXPECT_EQ(seg[0], 0xFF);
  EXPECT_EQ(r.flash->count(0x02), 0);
  EXPECT_EQ(r.flash->count(0xD8), 1);

  r.flash->write_protect = true;
  for (uint32_t a = 0xFF0000; a < 0xFF0010; ++a) r.flash->set(a, 0);
  std::fill(seg.begin(), seg.end(), 0x11);
  out = captured([&] { EXPECT_EQ(qub_loadflash(&r.h, seg.data(), 0x10000, 0), -4); });
  EXPECT_NE(out.find("Flash loaded with 4 errors"), std::string::npos) << out;
}

// Processor modules on a type-8 card whose FPGAs run the reloadable design;
// each module's flash holds an image whose word 0 is a CRC.
struct PmRig {
  PmRig() : card(qor::sim::CardDesc::of_type(8), {.items = "IOM=TEST,MPM=2,PM1=HESTRA,PM2=HESTRA"}) {
    for (int site = 0; site < 2; ++site)
      flash[site] = qor::sim::fit_spi_flash(*card.card, qor::sim::pm_chain_code(1, site), 1, 0x3822093, 10, 0x5A71D);
  }
  // Stores the file CRC as the loader puts it in the image's word 0.
  void store(int site, uint32_t crc) {
    for (int i = 0; i < 4; ++i) flash[site]->set(uint32_t(3 - i), uint8_t(crc >> (8 * i)));
  }
  qor::test::OpenedCard card;
  fwtest::FwRoot fw;
  std::shared_ptr<qor::sim::SpiNor> flash[2];
  QUBSTRUCT& h = card.h;
};

TEST(PmReload, PortFifteenNeedsBothModulesToMatch) {
  PmRig r;
  ASSERT_TRUE(r.card.handle);
  r.store(0, 0x0BADF00D);
  r.store(1, 0x12345678);
  EXPECT_EQ(ispmreloadable(&r.h, 11, 0x0BADF00D), 1);
  EXPECT_EQ(ispmreloadable(&r.h, 12, 0x0BADF00D), 0);
  EXPECT_EQ(r.h.flashport, 0); // pointed back
  captured([&] { EXPECT_EQ(pmreload(&r.h, 15, 0x0BADF00D), 0); });
  EXPECT_EQ(r.flash[0]->reloads + r.flash[1]->reloads, 0);

  r.store(1, 0x0BADF00D);
  captured([&] { EXPECT_EQ(pmreload(&r.h, 12, 0x0BADF00D), 2); });
  EXPECT_EQ(r.flash[1]->reloads, 1);
  EXPECT_EQ(r.flash[0]->reloads, 0);
}

TEST(PmReload, ReloadThroughTheLoaderAndItsSwitch) {
  PmRig r;
  ASSERT_TRUE(r.card.handle);
  r.store(0, 0x0BADF00D);
  r.fw.write(r.fw.dat("pmk.prm"), fwtest::prm(fwtest::Bytes(8, 1), "CRC=0x0BADF00D,ICSZ=8"));
  captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "pmk", LOAD_PMFPGA | 11), 1); });
  EXPECT_EQ(r.flash[0]->reloads, 1);
  EXPECT_EQ(r.h.loadcrc[3], 0x0BADF00Du);
}

TEST(PmReload, AnotherUserCodeLeavesTheFlashAlone) {
  PmRig r;
  ASSERT_TRUE(r.card.handle);
  r.store(0, 0x0BADF00D);
  qor::sim::JtagDevice* d = r.card.card->jtag().chains.device(qor::sim::pm_chain_code(1, 0));
  ASSERT_NE(d, nullptr);
  d->usercode = 0x5A71E;
  EXPECT_EQ(ispmreloadable(&r.h, 11, 0x0BADF00D), 0);
  EXPECT_TRUE(r.flash[0]->ops.empty());
}

} // namespace

namespace {

// The FLASH key with its confirmation word reboots the main FPGA from its
// flash (the reboot packets through card command 23); another word does not.
TEST(SpiFlash, FlashKeyReloadsTheFpgaOnlyWithItsConfirmation) {
  SpiRig r(1);
  ASSERT_TRUE(r.card.handle);
  int32_t v = 0x12345678;
  captured([&] { qub_setkey(&r.h, 0, KEY_FLASH, &v, 4); });
  EXPECT_EQ(r.flash->reloads, 0);
  v = int32_t(0xF1A5B007u);
  captured([&] { qub_setkey(&r.h, 0, KEY_FLASH, &v, 4); });
  EXPECT_EQ(r.flash->reloads, 1);
}

} // namespace
