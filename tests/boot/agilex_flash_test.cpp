// The boot-flash update of the newest FPGA family: a simulated quad-SPI
// flash behind the secure device manager, reached by qub_loadfile with a
// flash image on a type-9 card over a simulated USB JTAG link controller.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "boot/flash/agilex_flash.h"
#include "boot/fw_fixture.h"
#include "boot/sdm.h"
#include "os/clock.h"
#include "platform/sim/boot/fpgasim.h"
#include "platform/sim/boot/qspisim.h"
#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/jtag/usbctl.h"
#include "support/capture.h"
#include "support/opened_card.h"

using fwtest::Bytes;
using qor::sim::CardDesc;
using qor::test::captured;

namespace {

constexpr uint32_t kSite1 = 0x41;
constexpr uint32_t kSdma = 0x53444D41, kSdmb = 0x53444D42;

struct FlashRig {
  explicit FlashRig(uint32_t idcode = 0x34310DD) : card(CardDesc::of_type(9), {.items = "IOM=TEST"}) {
    sdm = std::make_shared<qor::sim::AgilexSdm>();
    sdm->mailbox = [this](const std::vector<uint64_t>& c, std::deque<uint64_t>& out) { return qspi.mailbox(c, out); };
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_EQ(qub_usblink_attach(sv[0]), 1);
    ctl = std::make_unique<qor::sim::UsbController>(sv[1]);
    qor::sim::JtagDevice fpga; // the FPGA on site 1's chain, its device manager behind it
    fpga.config = sdm;
    fpga.intel = true;
    fpga.irlen = 10;
    fpga.idcode = idcode;
    chains.add(kSite1, fpga);
    ctl->jtag = [this](uint32_t a, uint32_t dd, uint32_t l) { return chains.command(a, dd, l); };
    ctl->bulk_write = [this](int, uint32_t tag, uint32_t, const std::vector<uint32_t>& w) {
      if (tag == kSdma || tag == kSdmb) link.bulk(tag, w, *sdm);
      else sdm->bulk(w);
    };
    ctl->card_cmd = [this](const uint32_t c[5]) {
      uint32_t a = 0;
      return link.card_cmd(c, &a) ? a : c[2];
    };
    poller = std::make_unique<qor::os::VirtualClock::Timer>(card.sim.virtual_clock(), [this](uint64_t now) {
      ctl->poll();
      poller->at(now + 500);
    });
    poller->at(0);
  }
  ~FlashRig() {
    poller.reset();
    qub_usblink_close();
  }
  // Loads `rbf` as a flash image file; the update's result and its output.
  // (The loader pads an image to 0x20000, 0x200000 or 0x400000 bytes with
  // 0xFF, so the tests give lengths that stay as they are.)
  int load(const Bytes& rbf, std::string* out = nullptr) {
    fw.write(fw.dat("agx.prm"), fwtest::prm(rbf));
    int res = 0;
    const std::string o = captured([&] { res = qub_loadfile(&h, "agx", LOAD_FLASH | 1); });
    if (out) *out = o;
    return res;
  }
  bool wrote() const { return !qspi.erased_4k.empty() || !qspi.erased_64k.empty() || !qspi.programmed.empty(); }

  qor::test::OpenedCard card;
  fwtest::FwRoot fw;
  QUBSTRUCT& h = card.h;
  qor::sim::JtagChains chains;
  qor::sim::AgilexQspi qspi;
  qor::sim::FlashLink link;
  std::shared_ptr<qor::sim::AgilexSdm> sdm;
  std::unique_ptr<qor::sim::UsbController> ctl;
  std::unique_ptr<qor::os::VirtualClock::Timer> poller; // goes before ctl
};

Bytes rbf(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 13 + (i >> 9) + seed);
  return b;
}

// The flash as the layout puts an RBF with a boot part of `boot` bytes: four
// boot copies of 512 KiB, the rest from 0x200000, 0xFF elsewhere.
void lay(std::vector<uint8_t>& flash, const Bytes& r, size_t boot) {
  for (size_t copy = 0; copy < 4; ++copy) std::memcpy(&flash[copy * 0x80000], r.data(), boot);
  std::memcpy(&flash[0x200000], r.data() + boot, r.size() - boot);
}

bool matches_layout(const std::vector<uint8_t>& flash, const Bytes& r, size_t boot) {
  std::vector<uint8_t> want(flash.size(), 0xFF);
  lay(want, r, boot);
  return flash == want;
}

bool has(const std::string& out, const std::string& line) { return out.find(line) != std::string::npos; }

TEST(AgilexFlash, IdenticalImageWritesNothing) {
  FlashRig r;
  const Bytes img = rbf(0x200000);
  lay(r.qspi.mem, img, 0x60000);
  std::string out;
  EXPECT_EQ(r.load(img, &out), 0) << out;
  EXPECT_EQ(r.link.queries, 0);
  EXPECT_FALSE(r.wrote());
  EXPECT_TRUE(r.link.frames.empty());
  EXPECT_TRUE(has(out, "FLASH MAP: QUB9 mapping selected for IDCODE 0x034310DD; mapped image ends at 0x003A0000"))
      << out;
  EXPECT_TRUE(has(out, "FLASH RBF: 28/28 sampled words match existing flash"));
  EXPECT_TRUE(has(out, "FLASH PLAN: image already matches; nothing to update"));
  EXPECT_TRUE(has(out, "FLASH FULL SHA512: PASS, all 256 regions / 16777216 bytes match the input RBF flash layout"));
  EXPECT_TRUE(has(out, "FLASH UPDATE: PASS, complete 16 MiB image verified"));
  EXPECT_EQ(r.qspi.opens, 2);
  EXPECT_EQ(r.qspi.closes, 2);
}

// One changed body sector: one 4 KiB erase and one program, in nine packed
// frames; the boot copies stay as they are.
TEST(AgilexFlash, OneChangedBodySector) {
  FlashRig r;
  const Bytes img = rbf(0x200000);
  lay(r.qspi.mem, img, 0x60000);
  r.qspi.mem[0x201234] ^= 0x5A;
  std::string out;
  EXPECT_EQ(r.load(img, &out), 0) << out;
  EXPECT_TRUE(matches_layout(r.qspi.mem, img, 0x60000));
  EXPECT_EQ(r.qspi.erased_4k, std::vector<uint32_t>{0x201000});
  EXPECT_TRUE(r.qspi.erased_64k.empty());
  EXPECT_EQ(r.qspi.programmed, std::vector<uint32_t>{0x201000});
  EXPECT_EQ(r.link.queries, 4);
  EXPECT_TRUE(has(out, "FLASH PLAN: 0x00201000 ERASE+WRITE  \n")) << out;
  EXPECT_TRUE(has(out,
                  "FLASH PLAN: 1/256 changed 64 KiB regions; 1 changed 4 KiB sectors; erase=1 program=1 "
                  "(program-without-erase=0)"));
  EXPECT_TRUE(has(out, "FLASH UPDATE: boot prefix already matches; no boot-copy writes required"));
  EXPECT_TRUE(has(out, "FLASH UPDATE: verified 1/1 sectors through 0x00201000"));
  EXPECT_TRUE(has(out, "FLASH V4 ERASES: completed 0 x 64 KiB, 1 x 4 KiB (planned 0 + 1)"));
  // Nine frames: eight of 128 words (8 groups of a flag word and 16 words),
  // then the last three words under one flag word (1, 1, then 2).
  ASSERT_EQ(r.link.frames.size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    const auto& f = r.link.frames[i];
    EXPECT_EQ(f.tag, i == 0 ? kSdma : kSdmb) << i;
    if (i < 8) {
      ASSERT_EQ(f.words.size(), 136u) << i;
      for (size_t g = 0; g < 8; ++g) EXPECT_EQ(f.words[17 * g], 0x55555555u) << i << " " << g;
    }
  }
  ASSERT_EQ(r.link.frames[8].words.size(), 4u);
  EXPECT_EQ(r.link.frames[8].words[0], 0x25u);
  // The command's first words: the program header, the address, the count.
  EXPECT_EQ(r.link.frames[0].words[1], 0x00402039u);
  EXPECT_EQ(r.link.frames[0].words[2], 0x201000u);
  EXPECT_EQ(r.link.frames[0].words[3], 0x400u);
}

// Changed boot copies: the body first, the redundant copies next, the
// primary copy last.
TEST(AgilexFlash, BootCopiesAfterTheBodyPrimaryLast) {
  FlashRig r;
  const Bytes img = rbf(0x200000);
  lay(r.qspi.mem, img, 0x60000);
  for (uint32_t a : {0x1010u, 0x81010u, 0x101010u, 0x181010u, 0x218000u}) r.qspi.mem[a] ^= 0x11;
  std::string out;
  EXPECT_EQ(r.load(img, &out), 0) << out;
  EXPECT_TRUE(matches_layout(r.qspi.mem, img, 0x60000));
  EXPECT_EQ(r.qspi.programmed, (std::vector<uint32_t>{0x218000, 0x81000, 0x101000, 0x181000, 0x1000}));
  EXPECT_TRUE(has(out, "FLASH PLAN: 0x00001000 ERASE+WRITE   [boot copies]")) << out;
  EXPECT_TRUE(has(out, "FLASH UPDATE: boot prefix differs in 4 sectors; boot writes ENABLED"));
  EXPECT_TRUE(has(out, "FLASH UPDATE: phase 3/3, 0x00000000..0x0007FFFF (PRIMARY BOOT COPY LAST)"));
}

// A whole changed body region is erased by one 64 KiB erase, and its
// pre-write hashes are not asked for.
TEST(AgilexFlash, WholeChangedRegionOneGroupErase) {
  FlashRig r;
  const Bytes img = rbf(0x200000);
  lay(r.qspi.mem, img, 0x60000);
  std::fill_n(r.qspi.mem.begin() + 0x210000, 0x10000, uint8_t(0));
  std::string out;
  EXPECT_EQ(r.load(img, &out), 0) << out;
  EXPECT_TRUE(matches_layout(r.qspi.mem, img, 0x60000));
  EXPECT_EQ(r.qspi.erased_64k, std::vector<uint32_t>{0x210000});
  EXPECT_TRUE(r.qspi.erased_4k.empty());
  EXPECT_EQ(r.qspi.programmed.size(), 16u);
  EXPECT_TRUE(has(out, "FLASH V4 PLAN: 1 eligible 64 KiB erases + 0 remaining 4 KiB erases; 1 total erase commands"))
      << out;
  EXPECT_TRUE(has(out,
                  "FLASH V5 SHA: omitted 16 redundant pre-write 4KiB hashes, completed 1 extra full-group "
                  "hashes"));
}

// Blank flash, 96 boot sectors in each of four copies and 3201 body
// sectors: 3585 changed sectors, one above the limit.
TEST(AgilexFlash, TooManyChangedSectorsRefusedBeforeAnyWrite) {
  FlashRig r;
  const Bytes img = rbf(0x60000 + 3201 * 4096);
  std::string out;
  EXPECT_EQ(r.load(img, &out), -1);
  EXPECT_TRUE(has(out, "FLASH UPDATE: REFUSED: 3585 changed sectors exceeds limit 3584")) << out;
  EXPECT_FALSE(r.wrote());
  EXPECT_EQ(r.link.queries, 0);
  EXPECT_EQ(r.qspi.opens, r.qspi.closes);
}

struct Refusal {
  const char* what;
  int cap;          // which capability answers wrong (22, 23, 25, 27; 0 none)
  uint32_t sticky;  // the controller's sticky error
  uint32_t jedec;   // the flash's identification
  bool silent;      // flash commands get no reply
  bool protect;     // erase and program change nothing
  const char* line; // the update's last word
};

class AgilexFlashRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(AgilexFlashRefusal, FailsAndClosesTheInterface) {
  const Refusal& k = GetParam();
  FlashRig r;
  const Bytes img = rbf(0x200000);
  lay(r.qspi.mem, img, 0x60000);
  r.qspi.mem[0x201234] ^= 0x5A;
  if (k.cap == 22) r.link.cap22 = 0x53444D30;
  if (k.cap == 25) r.link.cap25 = 0x53444D32;
  r.link.sticky = k.sticky;
  r.qspi.jedec = k.jedec;
  r.qspi.silent = k.silent;
  r.qspi.write_protect = k.protect;
  std::string out;
  EXPECT_EQ(r.load(img, &out), -1) << k.what;
  EXPECT_TRUE(has(out, k.line)) << k.what << "\n" << out;
  if (k.cap || k.jedec != 0x20BB20 || k.silent) {
    EXPECT_FALSE(r.wrote()) << k.what;
    EXPECT_TRUE(r.link.frames.empty()) << k.what;
  }
  if (!k.silent) {
    EXPECT_EQ(r.qspi.opens, r.qspi.closes) << k.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AgilexFlashRefusal,
    testing::Values(
        Refusal{"old link firmware", 25, 0, 0x20BB20, false, false,
                "FLASH V3: packed SDM capability missing 0x53444D32 expected 0x53444D33; no writes"},
        Refusal{"no bulk capability", 22, 0, 0x20BB20, false, false,
                "FLASH FAST: controller capability query failed: got 0x53444D30 expected 0x53444D31. No writes."},
        Refusal{"sticky error", 0, 3, 0x20BB20, false, false,
                "FLASH V6.1: sticky controller error 3 after 9 frames, STOP"},
        Refusal{"unknown flash", 0, 0, 0x20BA20, false, false,
                "FLASH: unsupported flash ID1=0x0020BA20 ID2=0x0020BA20"},
        Refusal{"no reply", 0, 0, 0x20BB20, true, false, "FLASH: detection failed"},
        Refusal{"write protect", 0, 0, 0x20BB20, false, true, "FLASH UPDATE: ERASE SHA FAILED at 0x00201000; STOP"}));

// An RBF shorter than its device's boot part is refused; one of exactly the
// boot part ends the image at 0x200000.
struct Length {
  uint32_t idcode;  // the FPGA's
  size_t bytes;     // the RBF's
  int result;       // the update's
  const char* line; // a line it prints
};

class AgilexFlashLength : public testing::TestWithParam<Length> {};

TEST_P(AgilexFlashLength, BootPartOfTheDevice) {
  FlashRig r(GetParam().idcode);
  const Length& k = GetParam();
  const Bytes img = rbf(k.bytes);
  if (k.result == 0) lay(r.qspi.mem, img, k.bytes);
  int res = 0;
  const std::string out = captured([&] { res = qub_loadagilex_flash(&r.h, 1, (void*)img.data(), int(img.size()), 0); });
  EXPECT_EQ(res, k.result) << out;
  EXPECT_TRUE(has(out, k.line)) << out;
  EXPECT_FALSE(r.wrote());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, AgilexFlashLength,
    testing::Values(
        Length{0x34310DD, 0x5F000, -1, "FLASH: invalid RBF input or unsupported length 389120 for IDCODE 0x034310DD"},
        Length{0x34320DD, 0x60000, -1, "FLASH: invalid RBF input or unsupported length 393216 for IDCODE 0x034320DD"},
        Length{0x34320DD, 0x61000, 0,
               "FLASH MAP: QUB9P Quartus JIC mapping selected for IDCODE 0x034320DD; mapped image ends at 0x00200000"},
        Length{0x12340DD, 0x61000, -1, "FLASH: Unexpected Agilex IDCODE 0x012340DD"}));

// The digests are SHA-512's: the same as sha512sum on the same bytes.
TEST(AgilexFlash, DigestIsSha512sums) {
  const Bytes img = rbf(0x200000, 7);
  const std::string path = "/tmp/agxsha_" + std::to_string(::getpid());
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
  }
  char line[256] = "";
  FILE* p = ::popen(("sha512sum " + path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
  ::pclose(p);
  std::remove(path.c_str());
  const std::string want(line, 128);

  agx_sha512_ctx c{};
  ASSERT_EQ(agx_sha512_init(&c), 0);
  ASSERT_EQ(agx_sha512_update(&c, img.data(), 1000), 0);
  ASSERT_EQ(agx_sha512_update(&c, img.data() + 1000, img.size() - 1000), 0);
  uint8_t d[64];
  ASSERT_EQ(agx_sha512_final(&c, d), 0);
  char got[129];
  for (int i = 0; i < 64; ++i) std::snprintf(got + 2 * i, 3, "%02x", d[i]);
  EXPECT_EQ(std::string(got), want);

  // The update reports the same digest of its input.
  FlashRig r;
  std::string out;
  r.qspi.silent = true;
  r.load(img, &out);
  EXPECT_TRUE(has(out, "FLASH BASELINE INPUT: unwrapped RBF bytes=2097152 SHA512=" + want)) << out;
}

} // namespace
