// The DSP boot loader of cards before series 5: the kernel through the FIFO,
// the sections into card memory, read-back at verbose 2, and images whose
// sections do not fit refused before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "boot/boot.h"
#include "boot/fw_fixture.h"
#include "hw/bridge.h"
#include "hw/drvfunc.h"
#include "platform/sim/boot/sharcsim.h"
#include "support/capture.h"
#include "support/forwarding_backend.h"
#include "support/opened_card.h"

using fwtest::Bytes;
using qor::sim::CardDesc;
using qor::test::captured;

namespace {

// An image under construction: 48-bit words, 6 bytes each, byte 5 highest.
struct Image {
  // Starts with 256 zero words, so the first header a test appends sits at word 256, the position
  // the refusal messages name.
  Bytes b;
  Image() { b.resize(6 * 256, 0); } // words 0-255 are not used
  // Lowest byte first: 0x0123456789AB is stored as AB 89 67 45 23 01.
  void word(uint64_t v) {
    for (int i = 0; i < 6; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
  // A header: tag in byte 0, count at bytes 6-7, address at 8-11.
  void header(uint8_t tag, uint16_t count, uint32_t address, uint8_t byte2 = 0) {
    // A header fills two 48-bit words, so a section with n data words adds n + 2 to words().
    Bytes h(12, 0);
    h[0] = tag;
    h[2] = byte2;
    h[6] = uint8_t(count), h[7] = uint8_t(count >> 8);
    for (int i = 0; i < 4; ++i) h[8 + size_t(i)] = uint8_t(address >> (8 * i));
    b.insert(b.end(), h.begin(), h.end());
  }
  // The final section (256 words) and the kernel (256 words).
  void finish(uint64_t final_seed = 0x100, uint64_t kernel_seed = 0x500000000000) {
    // The final section's header gives a count of 0, yet 256 words follow it: its length is fixed
    // and not read from the count. finish() must come last, because the loader takes the image's
    // last 256 words as the kernel, whatever stands before them.
    header(0, 0, 0);
    for (uint64_t i = 0; i < 256; ++i) word(final_seed + i);
    for (uint64_t i = 0; i < 256; ++i) word(kernel_seed + i);
  }
  // Exact, because everything appended is a multiple of 6 bytes.
  int words() const { return int(b.size() / 6); }
};

// An opened card with a simulated DSP fitted to it. Members are built in the order they are
// declared: card has to stay ahead of sharc and h, since both are made from it.
struct Rig {
  explicit Rig(int type = 3, unsigned fifo = 1024)
      : card(desc(type, fifo), {.items = "IOM=TEST"}), sharc(qor::sim::fit_sharc(*card.card)) {}
  // The FIFO depth is part of the description, so it has to be set before the card is opened.
  static CardDesc desc(int type, unsigned fifo) {
    CardDesc d = CardDesc::of_type(type);
    d.fifo_words = fifo;
    return d;
  }
  qor::test::OpenedCard card;
  std::shared_ptr<qor::sim::SharcBoot> sharc;
  QUBSTRUCT& h = card.h;
  // Card memory keeps a 48-bit word in two places: bits 47-16 at its address, and bits 15-0 in the
  // upper half of the word 4096 further on. For 0x0123456789AB at a, mem(a) is 0x01234567, mem(a +
  // 4096) is 0x89AB0000 and low(a) is 0x89AB.
  uint32_t mem(uint32_t a) { return card.card->mem(a); }
  // The upper half of the word holding bits 15-0 of the 48-bit word at a.
  uint32_t low(uint32_t a) { return card.card->mem(a + 4096) >> 16; }
};

TEST(Sharc, KernelThenEverySectionKindThroughTheFileLoader) {
  for (int type : {3, 4, 10}) {
    SCOPED_TRACE(type);
    Rig r(type);
    const uint32_t base = r.h.cbase;
    Image im;
    im.header(14, 2, base | 0x300); // 48-bit data
    im.word(0x0123456789ABull);
    im.word(0xFEDCBA987654ull);
    // Only bits 47-16 are data here: 0x11223344AAAA must arrive as 0x11223344, and the AAAA is
    // dropped.
    im.header(12, 2, base | 0x400); // 32-bit data in bytes 2-5
    im.word(0x11223344AAAAull);
    im.word(0x55667788BBBBull);
    // Zero-fill sections carry no data words: the count says how many card words to clear, and the
    // next header follows at once.
    im.header(2, 3, base | 0x500);  // zero-fill, 32-bit
    im.header(10, 2, base | 0x600); // zero-fill, 48-bit
    // With '*' in byte 2 the five words after the header belong to the section although its count
    // is 1. Were the length taken from the count, the next header would be read out of the 0xBAD
    // words.
    im.header(5, 1, 0, '*');        // skipped: header and 5 words
    for (int i = 0; i < 5; ++i) im.word(0xBADBADBADBADull);
    im.finish();
    // The places to be cleared are filled first, so the zeros found after the load must come from
    // the zero-fill sections. The next line does the same for the low half of the 48-bit fill at
    // 0x600.
    for (uint32_t a : {0x500u, 0x501u, 0x502u, 0x600u, 0x601u}) r.card.card->set_mem(base | a, 0x99999999u);
    r.card.card->set_mem(base | (0x600 + 4096), 0x99999999u);
    fwtest::FwRoot fw;
    // The load is asked for with "*" instead of a file name, so the image must lie under the name
    // the loader looks up for this card type.
    const std::string file = type == 10 ? "qorzav4.prm" : "qorqub" + std::to_string(type) + ".prm";
    fw.write(fw.dat(file), fwtest::prm(im.b));
    int res = 0;
    const std::string out = captured([&] { res = qub_loadfile(&r.h, "*", LOAD_SHARC); });
    // 256 + 4 + 4 + 2 + 2 + 7 + 258 + 256 words, less 258.
    EXPECT_EQ(res, 789 - 258) << out;
    EXPECT_EQ(out, "");
    EXPECT_EQ(r.sharc->releases, 1);
    EXPECT_EQ(r.sharc->kernels, 1);
    // The kernel went in as the image's last 1536 bytes.
    EXPECT_EQ(r.sharc->kernel, Bytes(im.b.end() - 1536, im.b.end()));
    EXPECT_EQ(r.mem(base | 0x300), 0x01234567u);
    EXPECT_EQ(r.low(base | 0x300), 0x89ABu);
    EXPECT_EQ(r.mem(base | 0x301), 0xFEDCBA98u);
    EXPECT_EQ(r.low(base | 0x301), 0x7654u);
    EXPECT_EQ(r.mem(base | 0x400), 0x11223344u);
    EXPECT_EQ(r.mem(base | 0x401), 0x55667788u);
    for (uint32_t a : {0x500u, 0x501u, 0x502u, 0x600u, 0x601u}) EXPECT_EQ(r.mem(base | a), 0u) << a;
    EXPECT_EQ(r.low(base | 0x600), 0u);
    // The final section over the kernel's place: word 0x100, ..., 0x1FF.
    EXPECT_EQ(r.mem(base), 0u);
    // The final section's first word is 0x100, which fits in the low 16 bits, so the upper part
    // reads 0 and only low() shows the value.
    EXPECT_EQ(r.low(base), 0x100u);
    EXPECT_EQ(r.low(base | 255), 0x1FFu);
    // The processor runs.
    EXPECT_EQ(r.card.card->peek(qor::hw::kRegMcsr) & 0xFFF, 0u);
    EXPECT_TRUE(r.sharc->running);
  }
}

TEST(Sharc, ReadBackAtVerboseTwoPrintsEachDifference) {
  Rig r(3);
  const uint32_t base = r.h.cbase;
  qub_setkeyl(&r.h, 0, KEY_VERBOSE, 2);
  // Two packed words, 0x0123456789AB and 0xFEDCBA987654, lowest byte first as in an image.
  Bytes w48 = {0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  r.card.card->set_mem(base | 0x40, 0x01234567u);
  r.card.card->set_mem(base | (0x40 + 4096), 0x89AB0000u);
  r.card.card->set_mem(base | 0x41, 0xFEDCBA98u);
  r.card.card->set_mem(base | (0x41 + 4096), 0x76550000u); // one bit off
  // A difference is only printed: the result stays 0, so a caller can't tell from it that the
  // read-back failed. The position printed is the index in the buffer, not the card address.
  std::string out = captured([&] { EXPECT_EQ(verify48(&r.h, w48.data(), 2, 0x40), 0); });
  EXPECT_EQ(out, "Bad data=fedcba987655 buf=fedcba987654 at 1\n");
  const uint32_t w32[3] = {5, 6, 7};
  r.card.card->set_mem(base | 0x80, 5);
  r.card.card->set_mem(base | 0x81, 9);
  r.card.card->set_mem(base | 0x82, 7);
  out = captured([&] { EXPECT_EQ(verify32(&r.h, w32, 3, 0x80), 0); });
  EXPECT_EQ(out, "Bad data=00000009 buf=00000006 at 1\n");
  // Other verbose values read nothing back.
  qub_setkeyl(&r.h, 0, KEY_VERBOSE, 3);
  // The differing words are still in card memory, so empty output means that no comparison was
  // made.
  out = captured([&] {
    verify48(&r.h, w48.data(), 2, 0x40);
    verify32(&r.h, w32, 3, 0x80);
  });
  EXPECT_EQ(out, "");
}

TEST(Sharc, NoFortyEightBitReadBackOnSeriesFour) {
  Rig r(4);
  qub_setkeyl(&r.h, 0, KEY_VERBOSE, 2);
  // The test doesn't put these 0x11 bytes into card memory, so a read-back would have a difference
  // to report.
  Bytes w48(6, 0x11);
  const std::string out = captured([&] { verify48(&r.h, w48.data(), 1, 0x40); });
  EXPECT_EQ(out, "");
}

TEST(Sharc, GoodLoadAtVerboseTwoReadsBackClean) {
  Rig r(3);
  qub_setkeyl(&r.h, 0, KEY_VERBOSE, 2);
  Image im;
  im.header(14, 1, r.h.cbase | 0x300);
  im.word(0x0A0B0C0D0E0Full);
  // The same tag as the skipped section of the first test, but with byte 2 left at 0: here the
  // section is as long as its count, one word.
  im.header(5, 1, r.h.cbase | 0x380);
  im.word(0xCAFEF00D0000ull);
  im.finish();
  int res = 0;
  const std::string out = captured([&] { res = qub_loadsharc(&r.h, im.b.data(), im.words(), 4096); });
  EXPECT_EQ(res, im.words() - 258);
  // Looks only for the difference message, so other output at verbose 2 doesn't fail the test.
  EXPECT_EQ(out.find("Bad data"), std::string::npos) << out;
}

TEST(Sharc, InvalidTagFailsAfterTheKernel) {
  Rig r(3);
  Image im;
  im.header(14, 1, r.h.cbase | 0x300);
  im.word(0x0000AAAABBBBull);
  // No section kind has tag 3. The check made before any write lets it through, and the load fails
  // only on reaching it, which leaves the kernel and the earlier section on the card.
  im.header(3, 1, r.h.cbase | 0x400);
  im.word(0);
  im.finish();
  int res = 0;
  captured([&] { res = qub_loadsharc(&r.h, im.b.data(), im.words(), 4096); });
  EXPECT_EQ(res, -1);
  EXPECT_EQ(r.sharc->kernels, 1);
  EXPECT_EQ(r.mem(r.h.cbase | 0x300), 0xAAAAu); // the section before it loaded
}

TEST(Sharc, SectionsOutsideTheirRegionAreRefusedBeforeAnyWrite) {
  struct Case {
    const char* name;
    std::function<void(Image&)> build;
    std::string message;
  } cases[] = {
      {"48-bit data into the kernel",
       [](Image& im) {
         // The header asks for 300 words, but only 10 stand between it and the kernel, so the
         // section runs 290 too far. The other cases count the same way: 65535 - 10 = 65525, 5 - 1
         // = 4 and 256 - 100 = 156.
         im.header(14, 300, 0x20300);
         for (int i = 0; i < 10; ++i) im.word(1);
         for (uint64_t i = 0; i < 256; ++i) im.word(i); // the kernel
       },
       "Err: SHARC section tag=14 at word 256 runs 290 words past the sections' end\n"},
      {"32-bit data past the image",
       [](Image& im) {
         im.header(12, 0xFFFF, 0x20400);
         for (int i = 0; i < 10; ++i) im.word(1);
         for (uint64_t i = 0; i < 256; ++i) im.word(i);
       },
       "Err: SHARC section tag=12 at word 256 runs 65525 words past the sections' end\n"},
      {"skipped section into the kernel",
       [](Image& im) {
         im.header(153, 0, 0);
         im.word(1);
         for (uint64_t i = 0; i < 256; ++i) im.word(i);
       },
       "Err: SHARC section tag=153 at word 256 runs 4 words past the sections' end\n"},
      {"final section cut short",
       [](Image& im) {
         im.header(0, 0, 0);
         for (uint64_t i = 0; i < 100; ++i) im.word(i);
         for (uint64_t i = 0; i < 256; ++i) im.word(i);
       },
       "Err: SHARC section tag=0 at word 256 runs 156 words past the sections' end\n"},
      {"too short for its kernel", [](Image& im) { im.b.resize(6 * 511); },
       "Err: SHARC image of 511 words is too short for its kernel\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Rig r(3);
    Image im;
    k.build(im);
    // Opening the card makes driver requests too; clearing them leaves only what the loader asks
    // for.
    r.card.sim.clear_trace();
    int res = 0;
    const std::string out = captured([&] { res = qub_loadsharc(&r.h, im.b.data(), im.words(), 4096); });
    EXPECT_EQ(res, -1);
    EXPECT_EQ(out, k.message);
    EXPECT_EQ(r.sharc->releases, 0);
    EXPECT_TRUE(r.card.sim.trace().empty()); // not one driver request
  }
}

TEST(Sharc, RefusedKernelHoldsTheProcessorAfterASecondOfPolls) {
  Rig r(3);
  r.sharc->refuse_kernel = true;
  Image im;
  im.finish();
  // Time is the simulation's own clock, so the waits cost the test no real second.
  const uint64_t t0 = r.card.sim.virtual_clock().time_us();
  int res = 0;
  captured([&] { res = qub_loadsharc(&r.h, im.b.data(), im.words(), 4096); });
  EXPECT_EQ(res, -1);
  EXPECT_EQ(r.sharc->kernels, 1);
  // The low 12 bits of MCSR read 13 while the processor is held and 0 once it runs.
  EXPECT_EQ(r.card.card->peek(qor::hw::kRegMcsr) & 0xFFF, 13u);
  // 101 polls 10 ms apart.
  EXPECT_GE(r.card.sim.virtual_clock().time_us() - t0, 1000000u);
}

TEST(Sharc, ProcessorThatDoesNotStartIsResetAgain) {
  Rig r(3, 64); // a FIFO that fills before 200 kernel words
  // The first two releases leave the processor dead and the third takes the kernel: three
  // releases, one kernel, and "2 times" in the message, which counts the retries only.
  r.sharc->dead_attempts = 2;
  Image im;
  im.finish();
  int res = 0;
  const std::string out = captured([&] { res = qub_loadsharc(&r.h, im.b.data(), im.words(), 4096); });
  EXPECT_EQ(res, im.words() - 258);
  EXPECT_EQ(r.sharc->releases, 3);
  EXPECT_EQ(r.sharc->kernels, 1);
  EXPECT_EQ(out, "Retry reset 2 times on card 0\n");
}

// A driver whose first kernel write to the FIFO takes 1024 words, and whose
// next ones are reported as taking 2 bytes while taking none; after `limit`
// such reports it passes them on again.
class ShortFifoWrites final : public qor::test::ForwardingBackend {
public:
  ShortFifoWrites(qor::Backend& inner, int limit) : ForwardingBackend(inner), limit_(limit) {}
  int ioctl(int fd, unsigned long r, void* b) override {
    auto* blk = static_cast<qor::hw::DriverBlock*>(b);
    // Single register writes are 4 bytes long; the size test keeps them out, so only block writes
    // to the FIFO are altered.
    const bool kernel_write = r == qor::hw::kDriverRequest && blk->function == qor::hw::kDrvRegWrite &&
                              blk->offset == qor::hw::kRegFifo && blk->bytes > 4;
    if (kernel_write && passed_ && shorts < limit_) {
      ++shorts;
      // The request itself succeeds. The bytes taken are reported in status, and 2 is less than
      // one FIFO word.
      blk->status = 2;
      return 0;
    }
    if (kernel_write && !passed_) {
      passed_ = true;
      // Cutting the request short makes the loader come back for the rest, which is where the
      // short reports begin.
      blk->bytes = std::min(blk->bytes, 4 * 1024);
    }
    return s_.ioctl(fd, r, b);
  }
  int shorts = 0;

private:
  int limit_;
  bool passed_ = false;
};

// Kernel writes that the driver reports as taking 1-3 bytes are no
// progress: after 100 waits 10 ms apart the load ends with a message, the
// processor held.
TEST(Sharc, FifoWritesOfPartWordsEndAfterTheStallLimit) {
  Rig r(3);
  // The limit of 1000 lies far above the loader's 100 waits, so the driver doesn't recover before
  // the loader gives up.
  ShortFifoWrites drv(r.card.sim, 1000);
  // The load needs a handle of its own, opened through drv: requests made on r.h would go past it.
  qor::test::Handle h = qor::test::open_card(r.card.sim, {.items = "IOM=TEST", .through = &drv});
  ASSERT_TRUE(h);
  Image im;
  im.finish();
  const uint64_t t0 = r.card.sim.virtual_clock().time_us();
  int res = 0;
  const std::string out = captured([&] { res = qub_loadsharc(h.get(), im.b.data(), im.words(), 4096); });
  EXPECT_EQ(res, -1) << out;
  EXPECT_EQ(drv.shorts, 100);
  // The 256 kernel words are 1536 bytes and go out as 1536 FIFO words, one for each byte. The
  // first write took 1024 of them and the part-word reports add nothing.
  EXPECT_NE(out.find("Err: SHARC boot kernel stalled at word 1024 of 1536 on card 0\n"), std::string::npos) << out;
  EXPECT_EQ(r.sharc->kernels, 0);
  EXPECT_EQ(r.card.card->peek(qor::hw::kRegMcsr) & 0xFFF, 13u);
  EXPECT_GE(r.card.sim.virtual_clock().time_us() - t0, 1000000u);
}

TEST(Sharc, TestModeStopsAfterTheKernel) {
  Rig r(3);
  r.h.flags |= QUBF_TEST;
  Image im;
  im.header(14, 1, r.h.cbase | 0x300);
  im.word(0x0000AAAABBBBull);
  im.finish();
  int res = 0;
  captured([&] { res = qub_loadsharc(&r.h, im.b.data(), im.words(), 4096); });
  // The result is -1 although the kernel was taken, so in test mode this value alone doesn't mean
  // that the boot failed.
  EXPECT_EQ(res, -1);
  EXPECT_EQ(r.sharc->kernels, 1);
  EXPECT_EQ(r.mem(r.h.cbase | 0x300), 0u);
}

TEST(Sharc, WithoutBootTheKernelIsNotSent) {
  Rig r(3);
  Image im;
  im.header(14, 1, r.h.cbase | 0x300);
  im.word(0x0000AAAABBBBull);
  im.finish();
  int res = 0;
  // The last argument decides whether to boot: with 0 the processor is not released and no kernel
  // is sent, but the sections are still written and the result is the same as for a full load.
  captured([&] { res = qub_loadsharc(&r.h, im.b.data(), im.words(), 0); });
  EXPECT_EQ(res, im.words() - 258);
  EXPECT_EQ(r.sharc->releases, 0);
  EXPECT_EQ(r.mem(r.h.cbase | 0x300), 0xAAAAu);
}

} // namespace
