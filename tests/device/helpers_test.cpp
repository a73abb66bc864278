#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "os/clock.h"
#include "qub.h"
#include "support/capture.h"
#include "support/opened_card.h"

// ---- physical-address words ------------------------------------------------------

TEST(PhysWords, EncodeAndDecode) {
  struct Case {
    uint64_t addr;
    uint32_t word;
  } cases[] = {
      {0x12345678ull, 0x12345678u},
      {0x12345677ull, 0x12345674u}, // plain: low two bits dropped
      {0xFFFFFFFCull, 0xFFFFFFFCu},
      {(1ull << 32) + 64, 0x08000003u}, // 64-byte units; bit 1 happens to be set too
      {(1ull << 32), 0x08000001u},
      {(1ull << 37) - 64, 0xFFFFFFFFu},
      {(1ull << 37), 0x08000002u}, // 4 KB units from 2^37
      {(1ull << 42) - 4096, 0xFFFFFFFEu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(long2phys(c.addr), c.word) << std::hex << c.addr;
    EXPECT_EQ(phys2long(c.word), c.addr & ~uint64_t(3)) << std::hex << c.word;
    EXPECT_EQ(phys2word(c.word), (c.addr & ~uint64_t(3)) >> 2) << std::hex << c.word;
  }
}

TEST(PhysWords, AddressBeyondReachIsRefused) {
  qor::test::Capture out_cap;
  EXPECT_EQ(long2phys(1ull << 42), 0u);
  EXPECT_NE(out_cap.text().find("beyond the reach"), std::string::npos);
}

TEST(PhysWords, PagesOfEveryForm) {
  const uint64_t a = 0x123456000ull; // a page above 4 GB
  uint32_t w64 = uint32_t(a >> 5) | 1u;
  uint32_t w4k = uint32_t((a >> 12) << 2) | 2u;
  EXPECT_EQ(phys2page(w64), 0x48D158u);
  EXPECT_EQ(phys2page(w4k), 0x48D158u);
  EXPECT_EQ(phys2page(long2phys(a)), 0x48D158u);
  EXPECT_EQ(page2phys(0x48D158u), w4k);
  EXPECT_EQ(phys2page(0x12345000u), 0x48D14u); // plain form
  EXPECT_EQ(page2phys(0x48D14u), 0x12345000u);
  EXPECT_EQ(page2phys(0x3FFFFCu), 0xFFFFF000u);
  EXPECT_EQ(page2phys(0x400000u), 0x400002u);
}

TEST(PhysWords, SmallConversions) {
  EXPECT_EQ(int2phys(0x1003u), 0x1000u);
  EXPECT_EQ(phys2int(0x08000003u), -1);
  EXPECT_EQ(phys2int(0x1000u), 0x1000);
  EXPECT_EQ(word2phys(0x40u), 0x100u);
  EXPECT_EQ(word2phys((1ull << 30) - 1), 0xFFFFFFFCu);
  EXPECT_EQ(word2phys(1ull << 30), 0x08000001u);
  EXPECT_EQ(word2phys((1ull << 30) + 16), 0x08000003u);
  EXPECT_EQ(long2word(0x1000), 0x400u);
  EXPECT_EQ(word2long(0x400), 0x1000u);
}

// ---- delays -------------------------------------------------------------------------

namespace {
class CountingClock final : public qor::os::Clock {
public:
  uint64_t now_us() override { return ++t; }
  void sleep_us(uint64_t us) override {
    ++sleeps;
    slept += us;
    t += us;
  }
  double wall() override { return double(t) * 1e-6; }
  // The delays' pattern on the host's clock by default; virtual time on request.
  bool is_virtual() const override { return virtual_time; }
  uint64_t t = 0, slept = 0;
  int sleeps = 0;
  bool virtual_time = false;
};

struct ClockGuard {
  explicit ClockGuard(qor::os::Clock* c) { qor::os::set_clock(c); }
  ~ClockGuard() { qor::os::set_clock(nullptr); }
};
} // namespace

TEST(Udelay, TenMillisecondsIsOneSleep) {
  CountingClock c;
  ClockGuard g(&c);
  udelay(10000);
  EXPECT_EQ(c.sleeps, 1);
  EXPECT_EQ(c.slept, 10000u);
  EXPECT_LE(c.t, 10002u);
}

TEST(Udelay, LongDelaysSleepThenSpin) {
  CountingClock c;
  ClockGuard g(&c);
  udelay(25000);
  EXPECT_EQ(c.sleeps, 1); // 25 ms left: sleep; 15 ms left: spin
  EXPECT_GE(c.t, 25000u);
  EXPECT_LT(c.t, 25010u);
  c = CountingClock{};
  udelay(100000);
  EXPECT_EQ(c.sleeps, 8);
  EXPECT_GE(c.t, 100000u);
}

// In virtual time a delay moves the clock once by the whole wait, with no
// look at it: a spin there would move it a microsecond a look.
TEST(Udelay, VirtualTimeWaitsInOneSleep) {
  CountingClock c;
  c.virtual_time = true;
  ClockGuard g(&c);
  udelay(0);
  EXPECT_EQ(c.sleeps, 0);
  // Each delay one sleep; the clock at the sum of the delays (500, 25500, 125500).
  const struct {
    int64_t us;
    int sleeps;
    uint64_t t;
  } steps[] = {{500, 1, 500}, {25000, 2, 25500}, {100000, 3, 125500}};
  for (const auto& s : steps) {
    udelay(s.us);
    EXPECT_EQ(c.sleeps, s.sleeps) << s.us;
    EXPECT_EQ(c.t, s.t) << s.us;
    EXPECT_EQ(c.slept, s.t) << s.us;
  }
}

TEST(Udelay, ShortAndEmptyDelaysOnlySpin) {
  CountingClock c;
  ClockGuard g(&c);
  udelay(0);
  udelay(-5);
  EXPECT_EQ(c.t, 0u);
  udelay(500);
  EXPECT_EQ(c.sleeps, 0);
  EXPECT_GE(c.t, 500u);
}

// ---- paths and strings ----------------------------------------------------------

namespace {
struct EnvGuard {
  std::string old;
  bool had;
  EnvGuard() {
    const char* v = std::getenv("QORROOT");
    had = v != nullptr;
    if (had) old = v;
  }
  ~EnvGuard() {
    if (had) setenv("QORROOT", old.c_str(), 1);
    else unsetenv("QORROOT");
  }
};
} // namespace

TEST(Paths, RootFromEnvironment) {
  EnvGuard g;
  setenv("QORROOT", "/srv/qor", 1);
  char buf[256];
  qor::test::Capture out_cap;
  EXPECT_EQ(getpath(buf, "cfg"), 13);
  EXPECT_STREQ(buf, "/srv/qor/cfg/");
  EXPECT_EQ(out_cap.text(), "");
}

TEST(Paths, UnsetRootSaysSoAndUsesDefault) {
  EnvGuard g;
  for (bool empty : {false, true}) {
    if (empty) setenv("QORROOT", "", 1);
    else unsetenv("QORROOT");
    char buf[256];
    qor::test::Capture out_cap;
    EXPECT_EQ(getpath(buf, "dat"), 13);
    EXPECT_STREQ(buf, "/opt/qor/dat/");
    EXPECT_EQ(out_cap.text(), "Environment variable QORROOT not defined\n");
  }
}

TEST(Paths, PathThatDoesNotFitIsRefused) {
  EnvGuard g;
  setenv("QORROOT", std::string(300, 'r').c_str(), 1);
  char buf[256 + 16];
  std::memset(buf, '#', sizeof buf);
  qor::test::Capture out_cap;
  EXPECT_EQ(getpath(buf, "cfg"), 0);
  out_cap.text();
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(buf[256], '#');
  char small[8];
  setenv("QORROOT", "/a", 1);
  EXPECT_EQ(getpathn(small, sizeof small, "cfg"), 7);
  EXPECT_STREQ(small, "/a/cfg/");
  qor::test::Capture out_cap2;
  EXPECT_EQ(getpathn(small, sizeof small, "tbl2"), 0);
  out_cap2.text();
}

TEST(Strings, LowerCutFill) {
  char t[] = "AbC-XyZ 9";
  EXPECT_EQ(toLower(t), t);
  EXPECT_STREQ(t, "abc-xyz 9");
  char f[] = "NAME  rest";
  EXPECT_STREQ(f2c(f, 10), "NAME");
  char g[] = "ABCDEFGH";
  EXPECT_STREQ(f2c(g, 4), "ABCDEFGH"); // nothing at or below a blank within 4
  char h[] = "AB\tC";
  EXPECT_STREQ(f2c(h, 4), "AB");
  int32_t w[4] = {0, 0, 0, 7};
  vfill(-2, w, 14); // three whole words
  EXPECT_EQ(w[0], -2);
  EXPECT_EQ(w[2], -2);
  EXPECT_EQ(w[3], 7);
}

TEST(Strings, ModuleCommandCodes) {
  EXPECT_TRUE(isMC(0x434D0000));
  EXPECT_TRUE(isMC(0x1234434D));
  EXPECT_TRUE(isMC(0x0000434D));
  EXPECT_FALSE(isMC(0x4D430000));
  EXPECT_FALSE(isMC(0x43004D00));
}

// ---- byte and bit order -------------------------------------------------------------

TEST(ByteOrder, Swaps) {
  EXPECT_EQ(swapit(0x11223344u), 0x44332211u);
  EXPECT_EQ(bswap4(0x11223344u), 0x44332211u);
  EXPECT_EQ(swaplt(0x1122334455667788ull), 0x8877665544332211ull);
  EXPECT_EQ(bswap2(0xAABB1122u), 0xAABB2211u);
  EXPECT_EQ(bswap2s(0x11223344u), 0x22114433u);

  uint16_t s[2] = {0x1122, 0x3344};
  Swap(s, 2, 16);
  EXPECT_EQ(s[0], 0x2211);
  EXPECT_EQ(s[1], 0x4433);
  uint64_t l[1] = {0x0102030405060708ull};
  Swap(l, 1, 64);
  EXPECT_EQ(l[0], 0x0807060504030201ull);
  uint32_t w[3] = {0x11223344u, 0xA0B0C0D0u, 0x01020304u};
  EXPECT_EQ(flip_endian(w, 2), 2);
  EXPECT_EQ(w[0], 0x44332211u);
  EXPECT_EQ(w[1], 0xD0C0B0A0u);
  EXPECT_EQ(w[2], 0x01020304u);
  qor::test::Capture out_cap;
  Swap(w, 1, 24);
  EXPECT_NE(out_cap.text(), "");
  EXPECT_EQ(w[0], 0x44332211u);
}

TEST(BitOrder, TableAndReversals) {
  uint8_t copy[256];
  std::memcpy(copy, bitrev, 256);
  prepBitRev();
  EXPECT_EQ(std::memcmp(copy, bitrev, 256), 0); // ready before prepBitRev runs
  EXPECT_EQ(bitrev[0x01], 0x80);
  EXPECT_EQ(bitrev[0x0F], 0xF0);
  EXPECT_EQ(bitrev[0xA4], 0x25);

  EXPECT_EQ(brev4(1u), 0x80000000u);
  EXPECT_EQ(brev4(0x12345678u), 0x1E6A2C48u);
  EXPECT_EQ(bitrev4(0x12345678u), 0x1E6A2C48u);
  EXPECT_EQ(bitrev2(0xABCD0001u), 0xABCD8000u);
  EXPECT_EQ(bitrev1(0x12345601u), 0x12345680u);
  EXPECT_EQ(bitrevN(0x01010101u, 2), 0x01018080u);
  EXPECT_EQ(bitrevN(0x01010101u, 4), 0x80808080u);
  uint32_t words[2] = {0x12345678u, 1u};
  prepBitStream(words, 8);
  EXPECT_EQ(words[0], 0x1E6A2C48u);
  EXPECT_EQ(words[1], 0x80000000u);
}

// prepBitRev writes back only a byte that was changed; two threads that run
// it at once (two opens) leave the table as it is and, under the thread
// sanitizer, write nothing under each other.
TEST(BitOrder, TwoThreadsCheckTheTableAtOnce) {
  bitrev[0x01] = 0x01;
  prepBitRev();
  EXPECT_EQ(bitrev[0x01], 0x80);
  // The two meet on a relaxed counter, which orders nothing between them.
  std::atomic<int> ready{0};
  auto check = [&] {
    ready.fetch_add(1, std::memory_order_relaxed);
    while (ready.load(std::memory_order_relaxed) < 2) std::this_thread::yield();
    for (int k = 0; k < 100; ++k) prepBitRev();
  };
  std::thread a(check), b(check);
  a.join();
  b.join();
  EXPECT_EQ(bitrev[0x01], 0x80);
  EXPECT_EQ(bitrev[0xA4], 0x25);
}

TEST(BitOrder, CountsAndPowers) {
  EXPECT_EQ(ones(0xFFu, 4), 4);
  EXPECT_EQ(ones(0xFFFFFFFFu, 32), 32);
  EXPECT_EQ(ones(0xF0F0u, 8), 4);
  EXPECT_EQ(ones(0xFFu, 0), 0);
  struct Case {
    int64_t n;
    int k;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {1024, 10}, {1025, 11}, {int64_t(1) << 40, 40}};
  for (const Case& c : cases) {
    EXPECT_EQ(pow2ge(c.n), c.k) << c.n;
    EXPECT_EQ(power2ge(c.n), int64_t(1) << c.k) << c.n;
  }
  EXPECT_EQ(qlen(5), 8);
  EXPECT_EQ(qlen(8), 8);
  EXPECT_EQ(qlen(0), 0);
}

// ---- numbers ----------------------------------------------------------------------------

TEST(Numbers, FractionsAndWraps) {
  EXPECT_EQ(frac(2.75), 0.75);
  EXPECT_EQ(frac(-0.25), 0.75);
  double f = frac(-1e-20);
  EXPECT_GE(f, 0.0);
  EXPECT_LT(f, 1.0);
  EXPECT_EQ(fracf(-1.25f), 0.75f);
  EXPECT_EQ(wrap(0.75), -0.25);
  EXPECT_EQ(wrap(0.5), -0.5);
  EXPECT_EQ(wrap(-0.5), -0.5);
  EXPECT_EQ(wrapf(1.25f), 0.25f);
}

TEST(Numbers, ClipsAndTrig) {
  EXPECT_EQ(clip(5.0, 0.0, 2.0), 2.0);
  EXPECT_EQ(clipf(-5.0f, 0.0f, 2.0f), 0.0f);
  EXPECT_EQ(clipl(7, 0, 9), 7);
  EXPECT_EQ(sclip(-3.0, 2.0), -2.0);
  EXPECT_EQ(sclipl(3, 2), 2);
  EXPECT_EQ(imin(-1, 2), -1);
  EXPECT_EQ(imax(-1, 2), 2);
  EXPECT_EQ(iabs(-7), 7);
  EXPECT_NEAR(sinc(0.25), 1.0, 1e-15);
  EXPECT_NEAR(cosc(0.5), -1.0, 1e-15);
  EXPECT_NEAR(tanc(0.125), 1.0, 1e-15);
  EXPECT_NEAR(sincf(0.25f), 1.0f, 1e-6f);
  EXPECT_NEAR(atan2c(1.0, 0.0), 0.25, 1e-15);
  EXPECT_NEAR(atan2cf(0.0f, -1.0f), 0.5f, 1e-6f);
  EXPECT_NEAR(log2_(8.0), 3.0, 1e-12);
  EXPECT_EQ(powi_(3.0, 2), 9.0);
  EXPECT_EQ(powi_(2.0, 10), 1024.0);
}

TEST(Numbers, BitsPerSample) {
  QUBSTRUCT h{};
  struct Case {
    int format, bits;
  } cases[] = {{0x000, 16}, {0x100, 8}, {0x200, 1}, {0x300, 4}, {0x4301, 4}};
  for (const Case& c : cases) EXPECT_EQ(bitsPerSample(&h, c.format), c.bits) << c.format;
  // Module bits 0x80 given by the open: 8-bit samples are 16 bits wide on a
  // series-5 card only.
  for (auto [type, bits] : {std::pair{6, 16}, std::pair{4, 8}}) {
    qor::test::OpenedCard c(qor::sim::CardDesc::of_type(type), {.items = "IOM=TEST,MBITS=128"});
    ASSERT_EQ(c.h.mbits, 0x80);
    ASSERT_EQ(bool(c.h.isY5), type == 6);
    EXPECT_EQ(bitsPerSample(&c.h, 0x100), bits) << type;
  }
}

TEST(Numbers, Conversions) {
  EXPECT_EQ(s2i(0x18000), -32768);
  EXPECT_EQ(s2l(0xFFFF), -1);
  EXPECT_EQ(i2s(0x12345), 0x2345);
  EXPECT_EQ(l2i(0x100000002ll), 2);
  EXPECT_EQ(d2i(-2.7), -2);
  EXPECT_EQ(d2i(1e20), INT32_MAX); // saturates
  EXPECT_EQ(d2i(NAN), 0);
  EXPECT_EQ(d2l(-1e30), INT64_MIN);
  EXPECT_EQ(f2i(3.9f), 3);
  EXPECT_EQ(ii2l(-1, 0), int64_t(0xFFFFFFFF00000000ull));
  EXPECT_EQ(ii2l(1, 0x80000000u), 0x180000000ll);
  EXPECT_EQ(f2x(1.5), 98304);
  EXPECT_EQ(x2f(98304), 1.5);
  EXPECT_EQ(d2x(0.5), int64_t(1) << 31);
  EXPECT_EQ(x2d(int64_t(1) << 31), 0.5);
  EXPECT_EQ(d2fi(0.25), int64_t(1) << 30);
  EXPECT_EQ(d2wi(2.5), 2);
  EXPECT_EQ(fi2d(int64_t(3) << 32), 3.0);
  EXPECT_EQ(f2si(-0.5), -16384);
  EXPECT_EQ(si2f(0x8000), -1.0);
  EXPECT_EQ(i2fp(32768), 0.5);
  EXPECT_EQ(fp2i(-0.25), -16384);
  EXPECT_EQ(invf(4.0), 0.25);
  EXPECT_EQ(invfi(-8), -0.125);
  EXPECT_EQ(divii(1, 4), 0.25);
  EXPECT_EQ(divfi(3.0, 2), 1.5);
  EXPECT_EQ(mulfi(1.5, 4), 6.0);
  EXPECT_EQ(divp2(3, 1.0), 0.125);
  EXPECT_EQ(mulp2(3, 1.0), 8.0);
  EXPECT_EQ(divfp2(1, 3.0f), 1.5f);
  EXPECT_EQ(mulfp2(-1, 3.0f), 1.5f);
}
