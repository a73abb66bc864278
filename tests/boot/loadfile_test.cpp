// Firmware file loading on simulated cards: names and paths, headers,
// padding and CRCs, skips by CRC, slots and their card words.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "boot/fw_fixture.h"
#include "platform/sim/boot/fpgasim.h"
#include "platform/sim/jtag/jtagcard.h"
#include "support/capture.h"
#include "support/opened_card.h"

using fwtest::Bytes;
using qor::sim::CardDesc;
using qor::test::captured;

namespace {

constexpr int kCheck = 99;

struct Rig {
  explicit Rig(int type = 5, const char* items = "IOM=TEST,MPM=1,PM1=HESTRA")
      : card(CardDesc::of_type(type), {.items = items}) {}
  qor::test::OpenedCard card; // opened first: the open sets its own QORROOT
  fwtest::FwRoot fw;
  QUBSTRUCT& h = card.h;
  uint32_t word(int slot) { return card.card->mem(h.cbase | (0x79E0u + uint32_t(slot))); }
};

TEST(LoadFile, IirOnTypeFiveOnlyRecordsTheIocType) {
  Rig r;
  std::string out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "*_iir", LOAD_IOC), 0); });
  EXPECT_EQ(out.find("Error opening"), std::string::npos) << out;
}

TEST(LoadFile, StarNameTakesTheCardModel) {
  Rig r;
  r.fw.write(r.fw.dat("qorqub5_iir.prm"), fwtest::prm(Bytes{1, 0, 0, 0, 2, 0, 0, 0}));
  // Words 1 and 2, no padding: the CRC by its definition.
  const uint32_t want = fwtest::crc_words({1, 2});
  EXPECT_EQ(uint32_t(qub_loadfile(&r.h, "*_iir", LOAD_FILTER | kCheck)), want);
}

TEST(LoadFile, SlashNameIsAFullPath) {
  Rig r;
  r.fw.write(r.fw.root() + "/abs/fw.prm", fwtest::prm(Bytes{7, 0, 0, 0}));
  const std::string name = r.fw.root() + "/abs/FW";
  EXPECT_EQ(uint32_t(qub_loadfile(&r.h, name.c_str(), LOAD_FILTER | kCheck)), fwtest::crc_words({7}));
}

TEST(LoadFile, CapitalBitNameIsABitstreamInTheFirmwareFolder) {
  Rig r;
  const Bytes img = fwtest::bit_image(6, 3);
  r.fw.write(r.fw.dat("pm_design.bit"), fwtest::bitfile(img, uint32_t(img.size())));
  // The image from the dummy word on, each word byte-swapped.
  EXPECT_EQ(uint32_t(qub_loadfile(&r.h, "PM_Design.BIT", LOAD_PMFPGA | kCheck)),
            fwtest::crc_words(fwtest::be_words(img)));
}

TEST(LoadFile, NamesThatLeaveTheFirmwareFolderAreRefused) {
  Rig r;
  r.fw.write(r.fw.root() + "/secret.prm", fwtest::prm(Bytes{7, 0, 0, 0}));
  for (const char* name : {"../secret", "a/../../secret", ".."}) {
    std::string out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, name, LOAD_FILTER | kCheck), -1) << name; });
    EXPECT_NE(out.find("leaves the firmware folder"), std::string::npos) << out;
  }
}

TEST(LoadFile, MissingFile) {
  Rig r;
  std::string out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "nothing", LOAD_FILTER | 1), -1); });
  EXPECT_NE(out.find("Error opening load file=" + r.fw.dat("nothing.prm")), std::string::npos) << out;
}

TEST(LoadFile, SmallFlashImageIsPaddedTo128KiB) {
  Rig r;
  Bytes img(100);
  for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 7 + 1);
  r.fw.write(r.fw.dat("boot.prm"), fwtest::prm(img));
  Bytes padded = img;
  padded.resize(131072, 0xFF);
  const uint32_t want = fwtest::crc_words(fwtest::le_words(padded));
  EXPECT_EQ(uint32_t(qub_loadfile(&r.h, "boot", LOAD_FLASH | kCheck)), want);
  char line[80];
  std::snprintf(line, sizeof line, "LoadFlash for boot CRC32=0x%08x", want);
  std::string out = captured([&] { EXPECT_EQ(uint32_t(qub_loadfile(&r.h, "boot", LOAD_FLASH | 1)), want); });
  EXPECT_NE(out.find(line), std::string::npos) << out;
}

TEST(LoadFile, FilterFormatSdIsRefused) {
  Rig r;
  r.fw.write(r.fw.dat("taps.prm"), fwtest::prm(Bytes(16, 1), "", "SD"));
  std::string out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "taps", LOAD_FILTER | 1), 0); });
  EXPECT_NE(out.find("Unallowable format=SD in file=" + r.fw.dat("taps.prm") + " for filter tap load"),
            std::string::npos)
      << out;
}

TEST(LoadFile, UnsupportedKind) {
  Rig r;
  r.fw.write(r.fw.dat("x.prm"), fwtest::prm(Bytes(8, 1)));
  std::string out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "x", 0x0E000001), 0); });
  EXPECT_NE(out.find("Unsupported loadfile flags=0e000001 on file="), std::string::npos) << out;
}

TEST(LoadFile, PackedImageUnpacksInTwoPasses) {
  Rig r;
  Bytes img(4096);
  for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t((i % 5) * (i % 3));
  Bytes once(img.size() + 320), twice(img.size() + 640);
  once.resize(size_t(qub_compress(img.data(), int(img.size()), once.data(), int(once.size()), 1)));
  twice.resize(size_t(qub_compress(once.data(), int(once.size()), twice.data(), int(twice.size()), 1)));
  ASSERT_LT(twice.size(), img.size());
  r.fw.write(r.fw.dat("packed.prm"), fwtest::prm(twice, "ICSZ=4096,ICSZM=" + std::to_string(once.size())));
  EXPECT_EQ(uint32_t(qub_loadfile(&r.h, "packed", LOAD_FILTER | kCheck)), fwtest::crc_words(fwtest::le_words(img)));
}

// Headers and sizes that cannot be loaded: a message and -1.
struct BadFile {
  const char* what;
  Bytes file;
  const char* message;
};

Bytes short_file() { return Bytes(300, 'T'); }
Bytes with_data_bytes(double v) {
  Bytes b = fwtest::prm(Bytes(64, 1));
  std::memcpy(b.data() + 40, &v, 8);
  return b;
}
Bytes order(const char* tag) {
  Bytes b = fwtest::prm(Bytes(8, 1));
  std::memcpy(b.data() + 8, tag, 4);
  return b;
}

class LoadFileBad : public testing::TestWithParam<BadFile> {};

TEST_P(LoadFileBad, MessageAndMinusOne) {
  Rig r;
  r.fw.write(r.fw.dat("bad.prm"), GetParam().file);
  std::string out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "bad", LOAD_FILTER | 1), -1) << GetParam().what; });
  EXPECT_NE(out.find(GetParam().message), std::string::npos) << GetParam().what << ": " << out;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, LoadFileBad,
    testing::Values(
        BadFile{"under 512 bytes", short_file(), "is not an EEEI Vurek file"},
        BadFile{"data order not EEEI", order("IEEE"), "is not an EEEI Vurek file"},
        BadFile{"negative size", with_data_bytes(-8), "is no length"},
        BadFile{"size not finite", with_data_bytes(std::numeric_limits<double>::quiet_NaN()), "is no length"},
        BadFile{"size beyond the file", with_data_bytes(65), "Bad data=65 read=64 from load file: "},
        BadFile{"stored above unpacked", fwtest::prm(Bytes(64, 1), "ICSZ=32"), "unpacked size=32 of 64"},
        BadFile{"negative unpacked", fwtest::prm(Bytes(64, 1), "ICSZ=-4"), "unpacked size=-4"},
        BadFile{"intermediate too large", fwtest::prm(Bytes(64, 1), "ICSZ=100,ICSZM=700"), "intermediate size=700"},
        BadFile{"packed data damaged", fwtest::prm(Bytes(64, 0), "ICSZ=100"), "does not unpack"}));

TEST(LoadFile, BitstreamLengthFieldInsideTheBytesRead) {
  Rig r;
  // An 'e' as the last byte: its length field would lie past what was read.
  r.fw.write(r.fw.dat("tiny.bit"), Bytes{'x', 'x', 'x', 'e'});
  std::string out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "tiny.bit", LOAD_VIRTEX | kCheck), -1); });
  EXPECT_NE(out.find("bitstream length=0"), std::string::npos) << out;
  // A short bitstream (at most 255 bytes missing) is padded.
  const Bytes img = fwtest::bit_image(4, 9);
  r.fw.write(r.fw.dat("short.bit"), fwtest::bitfile(img, uint32_t(img.size() + 200)));
  Bytes padded = img;
  padded.resize(img.size() + 200, 0xFF);
  EXPECT_EQ(uint32_t(qub_loadfile(&r.h, "short.bit", LOAD_VIRTEX | kCheck)),
            fwtest::crc_words(fwtest::be_words(padded)));
}

TEST(LoadFile, BitstreamLongerThanItsFileIsRefusedBeforeItsBufferIsTaken) {
  Rig r;
  // 'e' then the length 0x0902004C (151 MB) and the sync words: the file
  // holds 8 bytes of bitstream, far more than 255 short of its claim.
  r.fw.write(r.fw.dat("huge.bit"), Bytes{'e', 0x09, 0x02, 0x00, 0x4C, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66});
  std::string out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "huge.bit", LOAD_VIRTEX | kCheck), -1); });
  EXPECT_NE(out.find("Bad data=151126092 read=8 from load file: "), std::string::npos) << out;
}

// The one-word image whose CRC is all ones: the CRC of one word from 0 is
// linear in the word's bits, so solve for it over GF(2).
uint32_t word_with_crc(uint32_t target) {
  uint32_t col[32];
  for (int i = 0; i < 32; ++i) col[i] = CRC32(0, 1u << i, 32);
  // Rows: equations per CRC bit; Gauss-Jordan on the 32x33 system.
  uint64_t row[32];
  for (int b = 0; b < 32; ++b) {
    uint64_t r = uint64_t((target >> b) & 1u) << 32;
    for (int i = 0; i < 32; ++i) r |= uint64_t((col[i] >> b) & 1u) << i;
    row[b] = r;
  }
  for (int c = 0, rr = 0; c < 32 && rr < 32; ++c) {
    int piv = rr;
    while (piv < 32 && !((row[piv] >> c) & 1u)) ++piv;
    if (piv == 32) continue;
    std::swap(row[piv], row[rr]);
    for (int k = 0; k < 32; ++k)
      if (k != rr && ((row[k] >> c) & 1u)) row[k] ^= row[rr];
    ++rr;
  }
  uint32_t w = 0;
  for (int k = 0; k < 32; ++k)
    for (int c = 0; c < 32; ++c)
      if (row[k] & (uint64_t(1) << c)) {
        if ((row[k] >> 32) & 1u) w |= 1u << c;
        break;
      }
  return w;
}

TEST(LoadFile, CheckFormKeepsStatusAndCrcApart) {
  Rig r;
  const uint32_t w = word_with_crc(0xFFFFFFFFu);
  ASSERT_EQ(CRC32(0, w, 32), 0xFFFFFFFFu);
  r.fw.write(r.fw.dat("w.prm"), fwtest::prm(Bytes{uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)}));
  // The flat form cannot tell this CRC from a failure; the check form can.
  EXPECT_EQ(qub_loadfile(&r.h, "w", LOAD_FILTER | kCheck), -1);
  uint32_t crc = 0;
  EXPECT_EQ(qub_loadcheck(&r.h, "w", LOAD_FILTER | 5, &crc), 1);
  EXPECT_EQ(crc, 0xFFFFFFFFu);
  std::string out = captured([&] { EXPECT_EQ(qub_loadcheck(&r.h, "missing", LOAD_FILTER, &crc), -1); });
  EXPECT_NE(out.find("Error opening"), std::string::npos);
}

// Slots of the module sites take the CRC after a load or a skip, never
// after a failed load.
TEST(LoadFile, ModuleSlotsTakeTheCrcOnlyAfterASkipOrSuccess) {
  {
    Rig r(5, "IOM=TEST"); // series 5: nothing answers on the site's chain
    r.fw.write(r.fw.dat("mod.prm"), fwtest::prm(Bytes(16, 3)));
    std::string out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "mod", LOAD_IOMFPGA | 1), -1); });
    EXPECT_EQ(r.h.loadcrc[1], 0u);
    EXPECT_EQ(r.word(1), 0u);
  }
  Rig r(4, "IOM=TEST");
  r.fw.write(r.fw.dat("mod.prm"), fwtest::prm(Bytes(16, 3)));
  const uint32_t want = fwtest::crc_words({0x03030303, 0x03030303, 0x03030303, 0x03030303});
  std::string out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "mod", LOAD_IOMFPGA | 1), 16); });
  EXPECT_EQ(r.h.loadcrc[1], want);
  EXPECT_EQ(r.word(1), want);
  EXPECT_EQ(r.h.loadcrc[2], 0u);
  // A CRC keyword that both slots hold skips and writes the first card word.
  r.fw.write(r.fw.dat("modk.prm"), fwtest::prm(Bytes(16, 3), "CRC=0x12345678"));
  r.h.loadcrc[1] = r.h.loadcrc[2] = 0x12345678;
  EXPECT_EQ(qub_loadfile(&r.h, "modk", LOAD_IOMFPGA | 3), 0);
  EXPECT_EQ(r.word(1), 0x12345678u);
}

// The header's data size counts whole bytes: 64.75 loads 64.
TEST(LoadFile, FractionalDataSizeLoadsItsWholeBytes) {
  Rig r;
  Bytes img(64);
  for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(5 * i + 1);
  r.fw.write(r.fw.dat("frac.prm"), fwtest::prm(img, "", "SB", 64.75));
  EXPECT_EQ(uint32_t(qub_loadfile(&r.h, "frac", LOAD_FILTER | kCheck)), fwtest::crc_words(fwtest::le_words(img)));
}

// The skip by the header's CRC comes before the data is read: a site that
// holds the image skips it even when the file's data is short; a site that
// does not gets the short-read line and -1, and its slot stays.
TEST(LoadFile, CrcSkipComesBeforeTheDataIsRead) {
  Rig r(4, "IOM=TEST");
  // An image whose CRC fits the keyword's positive integers.
  Bytes img(64);
  uint32_t crc = 0;
  for (uint8_t fill = 1;; ++fill) {
    std::fill(img.begin(), img.end(), fill);
    crc = fwtest::crc_words(fwtest::le_words(img));
    if (crc < 0x80000000u) break;
  }
  char kw[32];
  std::snprintf(kw, sizeof kw, "CRC=0x%08x", crc);
  r.fw.write(r.fw.dat("mod.prm"), fwtest::prm(img, kw));
  std::string out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "mod", LOAD_IOMFPGA | 1), 64); });
  ASSERT_EQ(r.h.loadcrc[1], crc) << out;
  // Now the header promises 128 bytes and the file holds 64.
  r.fw.write(r.fw.dat("mod.prm"), fwtest::prm(img, kw, "SB", 128.0));
  r.card.sim.clear_trace();
  out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "mod", LOAD_IOMFPGA | 1), 0); });
  EXPECT_TRUE(qor::test::commands(r.card.sim, 8).empty()) << out; // nothing loaded
  EXPECT_EQ(r.word(1), crc);
  out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "mod", LOAD_IOMFPGA | 2), -1); });
  EXPECT_NE(out.find("Bad data=128 read=64 from load file: " + r.fw.dat("mod.prm") + "\n"), std::string::npos) << out;
  EXPECT_EQ(r.h.loadcrc[2], 0u);
  EXPECT_TRUE(qor::test::commands(r.card.sim, 8).empty()) << out;
}

// An IOMxFPGA value that is a path is opened as it stands; a name joins
// the lower-cased name.
TEST(LoadFile, IomFpgaPathKeepsItsCase) {
  fwtest::FwRoot other; // a folder outside the card's firmware root
  const std::string path = other.root() + "/Mods/SiteOne";
  other.write(path + ".prm", fwtest::prm(Bytes(16, 9)));
  Rig r(4, ("IOM=TEST,IOM1FPGA=" + path + ",IOM2FPGA=_Extra").c_str());
  std::string out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "mod", LOAD_IOMFPGA | 1), 16); });
  EXPECT_EQ(r.h.loadcrc[1], fwtest::crc_words(std::vector<uint32_t>(4, 0x09090909))) << out;
  r.fw.write(r.fw.dat("mod_extra.prm"), fwtest::prm(Bytes(8, 4)));
  out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "mod", LOAD_IOMFPGA | 2), 8); });
  EXPECT_EQ(r.h.loadcrc[2], fwtest::crc_words({0x04040404, 0x04040404})) << out;
}

TEST(LoadFile, NoSlotOutsideTheProcessorModules) {
  Rig r;
  const Bytes img = fwtest::bit_image(8, 1);
  r.fw.write(r.fw.dat("pm.bit"), fwtest::bitfile(img, uint32_t(img.size())));
  for (int port : {5, 7, 10}) {
    std::string out = captured([&] { EXPECT_EQ(qub_loadfile(&r.h, "pm.bit", LOAD_PMFPGA | port), -1) << port; });
    EXPECT_NE(out.find("no processor module for port="), std::string::npos) << out;
  }
  for (int s = 7; s < QUB_NLOADCRC; ++s) EXPECT_EQ(r.h.loadcrc[s], 0u);
}

// Falsified headers and damaged packed data, thousands of them: -1 with a
// message or a CRC, never an overrun or a hang.
TEST(LoadFileFuzz, FalsifiedHeadersAndPackedData) {
  Rig r;
  std::mt19937 rng(1214);
  Bytes img(2048);
  for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t((i * i) % 11);
  Bytes once(img.size() + 320), twice(img.size() + 640);
  once.resize(size_t(qub_compress(img.data(), int(img.size()), once.data(), int(once.size()), 1)));
  twice.resize(size_t(qub_compress(once.data(), int(once.size()), twice.data(), int(twice.size()), 1)));
  const Bytes good = fwtest::prm(twice, "ICSZ=2048,ICSZM=" + std::to_string(once.size()));
  const double sizes[] = {-1.0, 0.0, 1e300, std::nan(""), double(twice.size()), double(twice.size()) + 1, 511.0};
  qor::test::Capture quiet;
  int refused = 0;
  for (int c = 0; c < 2000; ++c) {
    Bytes f = good;
    switch (c % 5) {
    case 0: f.resize(rng() % f.size()); break;
    case 1:
      for (int k = 0; k < 1 + int(rng() % 6); ++k) f[512 + rng() % (f.size() - 512)] ^= uint8_t(1u << (rng() % 8));
      break;
    case 2: {
      const double d = sizes[rng() % 7];
      std::memcpy(f.data() + 40, &d, 8);
      break;
    }
    case 3: {
      const std::string k =
          "ICSZ=" + std::to_string(int(rng() % 5000) - 100) + ",ICSZM=" + std::to_string(int(rng() % 5000) - 100);
      std::memset(f.data() + 164, 0, 92);
      std::memcpy(f.data() + 164, k.data(), k.size());
      break;
    }
    case 4:
      for (int k = 0; k < 4; ++k) f[rng() % 512] = uint8_t(rng());
      break;
    }
    r.fw.write(r.fw.dat("fz.prm"), f);
    uint32_t crc = 0;
    const int res = qub_loadcheck(&r.h, "fz", LOAD_FILTER, &crc);
    ASSERT_TRUE(res == 1 || res == -1) << c;
    if (res < 0) ++refused;
  }
  EXPECT_GT(refused, 800);
}

} // namespace
