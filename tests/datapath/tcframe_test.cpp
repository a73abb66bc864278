// Time-code texts, frames and calendar arithmetic, without a card. Expected
// values are written out by hand (frame bit strings) or come from the C
// library's own calendar (timegm), never from the code under test.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "datapath/tcframe.h"
#include "qub.h"
#include "support/capture.h"

namespace tc = qor::datapath::tc;

namespace {

std::vector<uint8_t> bits_of(const std::string& s) {
  std::vector<uint8_t> v;
  for (char c : s) v.push_back(c == '1');
  return v;
}

struct ParseCase {
  const char* text;
  int mode;
  uint8_t flags;
  uint32_t bits;
  int irig;
  int vft = 0, notcfill = 0;
};

} // namespace

TEST(TcParse, EveryModeAndOption) {
  const uint8_t X = tc::kFlagX, P = tc::kFlagP, PX = tc::kFlagPX, F = tc::kFlagFill, V = tc::kFlagVft;
  const ParseCase cases[] = {
      {"OFF", 0, 0, 0, 0},
      {"NONE", 0, 0, 0, 0},
      {"CPU", 1, 0, 0, 0},
      {"CPUP", 1, P, 0, 0},
      {"CPU P", 1, P, 0, 0},
      {"CPUPX", 1, uint8_t(P | PX | X), 0, 0},
      {"CPUP", 1, uint8_t(P | V), 0, 0, 1},
      {"ZTC", 2, 0, 0, 0},
      {"SDN", 3, F, 0x20000000, 0},
      {"SDN0", 3, F, 0x10000000, 0},
      {"SDN1", 3, F, 0x30000000, 0},
      {"SDN3", 3, F, 0, 0},
      {"SDN4", 3, F, 0x20000000, 0},
      {"SDN0X", 3, uint8_t(F | X), 0x10000000, 0},
      {"SDN0F0", 3, 0, 0x10000000, 0},
      {"SDN F0X", 3, X, 0x20000000, 0},
      {"SDN", 3, 0, 0x20000000, 0, 0, 1},
      {"SDN1", 3, F, 0x30000000, 0, 1, 0}, // VFT needs P
      {"SMS", 4, 0, 0x10000000, 0},
      {"SMS0F1", 4, F, 0x10000000, 0},
      {"SMS F1", 4, 0, 0x10000000, 0, 0, 1}, // NOTCFILL wins over F1
      {"DTL", 5, F, 0x20000000, 0},
      {"DTL4  X", 5, uint8_t(F | X), 0x20000000, 0},
      {"IRB", 6, 0, 0, 1},
      {"IRB0", 6, 0, 0x10000000, 5},
      {"IRB0P", 6, P, 0x10000000, 7},
      {"IRBXP", 6, P, 0, 3},
      {"IRBXP", 6, uint8_t(P | V), 0, 3, 1},
      {"IRB1", 6, 0, 0x30000000, 1},
      {"SDD", 7, 0, 0x20000000, 0},
      {"SDDS", 7, 0, 0, 0},
      {"SDD0", 7, 0, 0x10000000, 0},
      {"QOR", 8, 0, 0x20000000, 0},
      {"VRT", 9, 0, 0x20000000, 0},
      {"FILE", 10, 0, 0, 0},
      {"STC", 12, 0, 0, 0},
      {"sdn1", 3, F, 0x30000000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    tc::Parsed ps;
    tc::ParseError err;
    EXPECT_EQ(tc::parse(c.text, c.vft, c.notcfill, ps, err), c.mode);
    EXPECT_EQ(err, tc::ParseError::None);
    EXPECT_EQ(ps.mode, c.mode);
    EXPECT_EQ(ps.flags, c.flags);
    EXPECT_EQ(ps.bits, c.bits);
    EXPECT_EQ(tc::irig_register(ps, true), c.irig); // on a series-4 card
  }
}

// The IRIG-B register value: '0' as the 4th character gives 5 (7 with P) on
// series-4 cards only; every other card has 1 (3 with P).
TEST(TcParse, IrigRegisterBySeries) {
  const struct {
    const char* text;
    int series4, other;
  } cases[] = {
      {"IRB", 1, 1}, {"IRB P", 3, 3}, {"IRB0", 5, 1},
      {"IRB0P", 7, 3}, {"IRBXP", 3, 3}, {"IRB1", 1, 1}, {"SDN0", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    tc::Parsed ps;
    tc::ParseError err;
    ASSERT_GE(tc::parse(c.text, 0, 0, ps, err), 0);
    EXPECT_EQ(tc::irig_register(ps, true), c.series4);
    EXPECT_EQ(tc::irig_register(ps, false), c.other);
  }
}

TEST(TcParse, RefusedTexts) {
  const struct {
    const char* text;
    tc::ParseError err;
  } cases[] = {
      {"ABC", tc::ParseError::Mode}, {"", tc::ParseError::Mode},    {"SD", tc::ParseError::Mode},
      {"NON", tc::ParseError::Mode}, {"SDNQ", tc::ParseError::Bit}, {"SDNX", tc::ParseError::Bit},
      {"IRBS", tc::ParseError::Bit}, {"SDDX", tc::ParseError::Bit}, {"SMS2", tc::ParseError::Bit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    tc::Parsed ps;
    ps.mode = 77;
    tc::ParseError err;
    EXPECT_EQ(tc::parse(c.text, 0, 0, ps, err), -2);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(ps.mode, 77); // untouched
  }
}

TEST(TcParse, ReadsOnlyWithinTheText) {
  // A view of three characters over a longer buffer: the fourth position is
  // past the text and reads as a blank, not as the '1' behind it.
  const char buffer[4] = {'S', 'D', 'N', '1'}; // no terminator
  tc::Parsed ps;
  tc::ParseError err;
  EXPECT_EQ(tc::parse(std::string_view(buffer, 3), 0, 0, ps, err), 3);
  EXPECT_EQ(ps.bits, 0x20000000u);
  EXPECT_STREQ(ps.text, "SDN    ");
  // Longer texts keep their first seven characters.
  EXPECT_EQ(tc::parse("SDN1XXXXXXXXXX", 0, 0, ps, err), 3);
  EXPECT_STREQ(ps.text, "SDN1XXX");
  // A NUL inside the view ends the text.
  EXPECT_EQ(tc::parse(std::string_view("IRB\0P", 5), 0, 0, ps, err), 6);
  EXPECT_EQ(ps.flags, 0);
}

TEST(TcBcd, GetAndPut) {
  const struct {
    int n, value;
    const char* bits;
  } cases[] = {
      {7, 59, "1001101"},      {7, 0, "0000000"},         {6, 23, "110001"},
      {10, 366, "0110011011"}, {12, 999, "100110011001"}, {10, 1, "1000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    std::vector<uint8_t> b(size_t(c.n), 9);
    tc::putbcd(b.data(), c.n, c.value);
    EXPECT_EQ(b, bits_of(c.bits));
    int v = -1;
    EXPECT_EQ(tc::getbcd(b.data(), c.n, 999, &v), 0);
    EXPECT_EQ(v, c.value);
  }
  int v;
  auto b = bits_of("0101000"); // units digit 10
  EXPECT_EQ(tc::getbcd(b.data(), 7, 59, &v), 1);
  b = bits_of("0000011"); // 60 > 59
  EXPECT_EQ(tc::getbcd(b.data(), 7, 59, &v), 1);
  EXPECT_EQ(v, 60);
}

// Frame of day 366 23:59:59.999 plus 12345 units of 0.625 ns.
const std::string kFrameLate = std::string("1") + "1110010" + "1001101" + "1001101" + "110001" + "0110011011" +
                               "100110011001" + "11000000111" + "110" + "0" + "111";
// Frame of day 1 00:00:01.000.
const std::string kFrameEarly = std::string("1") + "1110010" + "1000000" + "0000000" + "000000" + "1000000000" +
                                "000000000000" + "00000000000" + "111" + "0" + "111";

TEST(TcFrame, EncodeMatchesHandWrittenFrames) {
  uint8_t out[tc::kInsertBits];
  tc::encode_insert(1, 0.0, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 68), bits_of(kFrameEarly));
  const int32_t soy = 365 * 86400 + 23 * 3600 + 59 * 60 + 59;
  tc::encode_insert(soy, 0.999 + 12345 * 0.625e-9, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 68), bits_of(kFrameLate));
  // Bits 60-66 carry 10.24 us groups: 3 * 16384 + 5 units.
  tc::encode_insert(0, (3 * 16384 + 5) * 0.625e-9, out);
  EXPECT_EQ(std::string(1, char('0' + out[61])) + char('0' + out[62]) + char('0' + out[63]),
            "010"); // ~5
  EXPECT_EQ(std::string(1, char('0' + out[65])) + char('0' + out[66]) + char('0' + out[67]),
            "100"); // ~3
}

TEST(TcFrame, DecodeSerial) {
  const auto f = bits_of(kFrameLate);
  const std::span<const uint8_t> frame(f.data() + 1, 67);
  tc::Decoded d;
  ASSERT_EQ(tc::decode_serial(frame, 67, true, d), 0);
  EXPECT_EQ(d.soy, 31622399);
  EXPECT_NEAR(d.frac, 0.999007715625, 1e-13);
  ASSERT_EQ(tc::decode_serial(frame, 67, false, d), 0);
  EXPECT_NEAR(d.frac, 0.999 + 1543 * 5e-9, 1e-13);
  ASSERT_EQ(tc::decode_serial(frame, 59, true, d), 0); // no 5 ns count
  EXPECT_NEAR(d.frac, 0.999, 1e-13);
  ASSERT_EQ(tc::decode_serial(frame, 37, true, d), 0); // SMS: seconds only
  EXPECT_EQ(d.soy, 31622399);
  EXPECT_EQ(d.frac, 0.0);
  auto bad = f;
  bad[1 + 7 + 0] = 0;
  bad[1 + 7 + 1] = 1;
  bad[1 + 7 + 2] = 0;
  bad[1 + 7 + 3] = 1; // units 10
  EXPECT_EQ(tc::decode_serial(std::span<const uint8_t>(bad.data() + 1, 67), 67, true, d), 1);
  auto sixty = f;
  const auto s60 = bits_of("0000011");
  for (int i = 0; i < 7; ++i) sixty[size_t(1 + 7 + i)] = s60[size_t(i)];
  EXPECT_EQ(tc::decode_serial(std::span<const uint8_t>(sixty.data() + 1, 67), 67, true, d), 1);
}

TEST(TcFrame, BarkerSearchAndCapture) {
  std::vector<uint8_t> bits(96, 0);
  for (int k = 0; k < 7; ++k) bits[size_t(23 + k)] = tc::kBarker[k];
  EXPECT_EQ(tc::find_barker(bits, 0, 23), 23);
  EXPECT_EQ(tc::find_barker(bits, 0, 22), -1);
  std::vector<uint8_t> late(96, 0);
  for (int k = 0; k < 7; ++k) late[size_t(24 + k)] = tc::kBarker[k];
  EXPECT_EQ(tc::find_barker(late, 0, 23), -1);

  const uint32_t words[3] = {0x80000001u, 0x00000002u, 0xC0000000u};
  uint8_t out[96];
  EXPECT_EQ(tc::unpack_capture(words, false, out), 96);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[31], 1);
  EXPECT_EQ(out[33], 1);
  EXPECT_EQ(out[94], 1);
  EXPECT_EQ(out[95], 1);
  EXPECT_EQ(out[1] + out[32] + out[93], 0);
  const uint32_t even[3] = {0x00000005u, 0x1u, 0};
  EXPECT_EQ(tc::unpack_capture(even, true, out), 80);
  // bits 0 and 2 of the first word are even bits 0 and 1
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[16], 1); // word 4 bit 0 follows the 16 even bits
}

TEST(TcFrame, TrailingFillCut) {
  const struct {
    int last_nonfill; // index of the last bit that differs from the fill
    int fill;
    int expect;
  } cases[] = {
      {66, 1, 67}, {63, 1, 64}, {60, 1, 61}, {59, 1, 60}, {55, 1, 60},
      {49, 1, 60}, {48, 1, 49}, {20, 1, 49}, {62, 0, 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_nonfill);
    std::vector<uint8_t> f(67, uint8_t(c.fill));
    for (int i = 0; i <= c.last_nonfill; i += 3) f[size_t(i)] = uint8_t(!c.fill);
    f[size_t(c.last_nonfill)] = uint8_t(!c.fill);
    EXPECT_EQ(tc::cut_fill(f, 67, c.fill), c.expect);
  }
  std::vector<uint8_t> f(67, 1);
  f[66] = 0;
  EXPECT_EQ(tc::cut_fill(f, 67, 1), 67); // last bit is not fill
  EXPECT_EQ(tc::cut_fill(f, 37, 1), 37); // short frames are never cut
}

TEST(TcFrame, IrigB) {
  // Reference bit at 10: 2025 day 200, 13:47:37.
  std::vector<uint8_t> b(96, 0);
  auto put = [&](int at, int n, int digit) {
    for (int j = 0; j < n; ++j) b[size_t(10 + at + j)] = uint8_t((digit >> j) & 1);
  };
  put(1, 4, 7);
  put(6, 3, 3); // seconds 37
  put(10, 4, 7);
  put(15, 3, 4); // minutes 47
  put(20, 4, 3);
  put(25, 2, 1); // hours 13
  put(30, 4, 0);
  put(35, 4, 0);
  put(40, 2, 2); // day 200
  tc::Decoded d;
  ASSERT_EQ(tc::decode_irig(b, 10, false, d), 0);
  EXPECT_EQ(d.soy, 199 * 86400 + 13 * 3600 + 47 * 60 + 37 + 1);
  EXPECT_DOUBLE_EQ(d.frac, 0.011);
  ASSERT_EQ(tc::decode_irig(b, 10, true, d), 0);
  EXPECT_EQ(d.frac, 0.0);
  put(20, 4, 5);
  put(25, 2, 2); // hours 25
  EXPECT_EQ(tc::decode_irig(b, 10, false, d), 1);
}

TEST(TcFrame, SddsStamp) {
  // 2^32 ticks of 0.25 ns: byte-swapped words, high word first.
  auto d = tc::decode_sdd(0x01000000u, 0, 0);
  EXPECT_EQ(d.soy, 1);
  EXPECT_NEAR(d.frac, 0.073741824, 1e-15);
  // 100 s + 0.5 s: 402000000000 ticks = 0x5D_99F3_0A00.
  const uint64_t c = 402000000000ull;
  d = tc::decode_sdd(__builtin_bswap32(uint32_t(c >> 32)), __builtin_bswap32(uint32_t(c)), 0);
  EXPECT_EQ(d.soy, 100);
  EXPECT_DOUBLE_EQ(d.frac, 0.5);
  d = tc::decode_sdd(__builtin_bswap32(uint32_t(c >> 32)), __builtin_bswap32(uint32_t(c)), 99);
  EXPECT_EQ(d.soy, 99); // past the leap second
  d = tc::decode_sdd(__builtin_bswap32(uint32_t(c >> 32)), __builtin_bswap32(uint32_t(c)), 100);
  EXPECT_EQ(d.soy, 100);
}

TEST(TcFrame, UpdateRecord) {
  uint32_t w[5];
  EXPECT_TRUE(tc::update_record(-16, 3, 10.25, 100, 0.5, w));
  EXPECT_EQ(w[0], 0x05034349u); // 'I' | 'C' << 8 | 3 << 16 | 0x5000000
  EXPECT_EQ(w[1], 0xC0000000u);
  EXPECT_EQ(w[2], 9u);
  EXPECT_EQ(w[3], 100u);
  EXPECT_EQ(w[4], 0x80000000u);
  tc::update_record(8, 7, 42.0, 7, 0.0, w);
  EXPECT_EQ(w[0], 0x05075342u); // 'B' | 'S' << 8 | 7 << 16
  EXPECT_EQ(w[1], 0u);
  EXPECT_EQ(w[2], 42u);
  tc::update_record(32, 5, 0, 0, 0.25, w);
  EXPECT_EQ(w[0] & 0xFFFFu, 0x534Cu);
  EXPECT_EQ(w[4], 0x40000000u);
  // A sample offset that no 64-bit count holds, or no number, and a bit
  // count outside the sample widths make no record: the words stay.
  const double inf = std::numeric_limits<double>::infinity();
  for (double off : {1e300, -1e300, 9.3e18, inf, -inf, std::nan("")}) {
    SCOPED_TRACE(off);
    uint32_t z[5] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(tc::update_record(16, 3, off, 1, 0.0, z));
    EXPECT_EQ(z[1], 2u);
    EXPECT_EQ(z[2], 3u);
  }
  for (int bits : {INT_MIN, -65, 65, INT_MAX}) {
    SCOPED_TRACE(bits);
    uint32_t z[5] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(tc::update_record(bits, 3, 10.0, 1, 0.0, z));
    EXPECT_EQ(z[0], 1u);
  }
  // The widest offset kept: 2^53 samples.
  EXPECT_TRUE(tc::update_record(16, 3, 9007199254740992.0, 1, 0.0, w));
  EXPECT_EQ(w[2], 0u); // low 32 bits of 2^53
  EXPECT_EQ(w[1], 0u);
}

TEST(TcCalendar, YearStartsAgreeWithTheCLibrary) {
  for (int y = 1950; y <= 2200; ++y) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mday = 1;
    const double unix = double(timegm(&t));
    EXPECT_EQ(double(tc::year_start_1950(y)), unix + 631152000.0) << y;
    std::tm next{};
    next.tm_year = y - 1900 + 1;
    next.tm_mday = 1;
    EXPECT_EQ(tc::is_leap(y), (timegm(&next) - timegm(&t)) == 366 * 86400) << y;
  }
  EXPECT_EQ(tc::year_start_1950(1950), 0);
  EXPECT_EQ(tc::year_start_1950(1970), 631152000);
}

namespace {

// Finds every inserted frame in bit 0 of the samples, decodes it as a serial
// frame of nbits bits, and checks its time against the time of its sample.
int check_round_trip(const std::vector<int16_t>& s, double period, int32_t soy, double fsoy, int nbits, bool x,
                     double tol) {
  std::vector<uint8_t> b(s.size());
  for (size_t i = 0; i < s.size(); ++i) b[i] = uint8_t(s[i] & 1);
  int found = 0;
  size_t i = 0;
  while (i + 68 <= b.size()) {
    const int at = tc::find_barker(b, int(i), int(i));
    if (at < 0) {
      ++i;
      continue;
    }
    tc::Decoded d;
    EXPECT_EQ(tc::decode_serial(std::span<const uint8_t>(b.data() + at, 67), nbits, x, d), 0);
    // The frame's time belongs to its leading 1, one sample before the code.
    const double sample = double(at - 1);
    const double f = fsoy + sample * period; // seconds past soy
    const double whole = std::floor(f + 1e-12);
    if (nbits > 48) {
      EXPECT_EQ(d.soy, soy + int32_t(whole)) << "frame at " << at;
      EXPECT_NEAR(d.frac, f - whole, tol) << "frame at " << at;
    } else {
      EXPECT_EQ(d.soy, soy + int32_t(whole)) << "frame at " << at;
      EXPECT_EQ(d.frac, 0.0);
    }
    ++found;
    i = size_t(at) + 67;
  }
  return found;
}

} // namespace

TEST(TcInsert, RoundTripAtSeveralRates) {
  const struct {
    double rate;
    int32_t soy;
    double fsoy;
  } cases[] = {
      {1e6, 86400 * 200 + 3600 * 5 + 61, 0.2503331},
      {250e3, 31535999, 0.9971234}, // day 365 into day 366
      {72e3, 12345, 0.0},
      {96e3, 0, 0.4444444444},
      {68e3, 86399, 0.998765},
      {3.2e6, 7, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const double period = 1.0 / c.rate;
    const int n = int(c.rate * 0.0105);
    std::vector<int16_t> s(size_t(n), int16_t(0x1234));
    const int frames = qub_tc_insert(nullptr, s.data(), n, period, c.soy, c.fsoy);
    EXPECT_GE(frames, 9);
    for (int16_t v : s) EXPECT_EQ(v & 0xFFFE, 0x1234);
    // SDN with X: to the frame's 0.625 ns resolution (plus rounding).
    EXPECT_EQ(check_round_trip(s, period, c.soy, c.fsoy, 67, true, 1e-9), frames);
    // SMS: whole seconds only.
    EXPECT_EQ(check_round_trip(s, period, c.soy, c.fsoy, 37, false, 0), frames);
    if (period < 10.24e-6) { // below 10.24 us the X groups are not needed
      EXPECT_EQ(check_round_trip(s, period, c.soy, c.fsoy, 67, false, 5e-9), frames);
    }
  }
}

TEST(TcInsert, OneFramePerMillisecond) {
  std::vector<int16_t> s(5000, 0);
  EXPECT_EQ(qub_tc_insert(nullptr, s.data(), 5000, 1e-6, 10, 0.0), 5);
  // Frames start at samples 0, 1000, ...: the leading 1 and the Barker code.
  for (int k = 0; k < 5; ++k) {
    std::string head;
    for (int i = 0; i < 8; ++i) head += char('0' + (s[size_t(1000 * k + i)] & 1));
    EXPECT_EQ(head, "11110010") << k;
  }
  // The first frame waits for the next whole millisecond: 0.5 ms at 1 MHz.
  std::vector<int16_t> t(3000, 0);
  EXPECT_EQ(qub_tc_insert(nullptr, t.data(), 3000, 1e-6, 10, 0.0005), 3); // 500, 1500, 2500
  EXPECT_EQ(t[499] & 1, 0);
  EXPECT_EQ(t[500] & 1, 1);
  EXPECT_EQ(qub_tc_insert(nullptr, t.data(), 0, 1e-6, 10, 0.0), -1);
  EXPECT_EQ(qub_tc_insert(nullptr, t.data(), 10, 0.0, 10, 0.0), -1);
  EXPECT_EQ(qub_tc_insert(nullptr, nullptr, 10, 1e-6, 10, 0.0), -1);
  // Below 68 samples per millisecond frames would overlap: refused.
  qor::test::Capture cap1;
  EXPECT_EQ(qub_tc_insert(nullptr, t.data(), 3000, 1.0 / 48000, 10, 0.0), -1);
  EXPECT_NE(cap1.text().find("Err: "), std::string::npos);
}

// The 68-sample frame needs 68 whole samples per millisecond: 1 ms / 68 =
// 14.7059 us is the longest period. Periods a little longer (67.0 to 67.99
// samples per millisecond) would start a frame on the last sample of the one
// before whenever the frame start moves back a sample.
TEST(TcInsert, SixtyEightSamplesPerMillisecondExactly) {
  const struct {
    double period;
    bool ok;
  } cases[] = {
      {14.70e-6, true},  // 68.03 samples per ms
      {14.71e-6, false}, // 67.98
      {14.80e-6, false}, // 67.57
      {14.92e-6, false}, // 67.02
      {14.93e-6, false}, // 66.98
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.period);
    std::vector<int16_t> s(3000, 0);
    qor::test::Capture cap2;
    const int r = qub_tc_insert(nullptr, s.data(), 3000, c.period, 10, 0.0);
    const std::string out = cap2.text();
    if (c.ok) {
      EXPECT_GT(r, 0);
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_NE(out.find("needs 68 samples per frame"), std::string::npos) << out;
      for (int16_t v : s) EXPECT_EQ(v, 0);
    }
  }
}

// Periods and times that no sample count or second count holds are refused
// with a message, not converted.
TEST(TcInsert, OutOfRangePeriodAndTime) {
  std::vector<int16_t> s(100, 0);
  const struct {
    const char* name;
    double period, fsoy;
    const char* says;
  } cases[] = {
      {"period 1e-13 s", 1e-13, 0.0, "too short"},         {"period 4e-13 s", 4e-13, 0.0, "too short"},
      {"time 1e300 s", 1e-6, 1e300, "out of range"},       {"time -1e300 s", 1e-6, -1e300, "out of range"},
      {"time 2^31 s", 1e-6, 2147483648.0, "out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qor::test::Capture cap3;
    EXPECT_EQ(qub_tc_insert(nullptr, s.data(), 100, c.period, 0, c.fsoy), -1);
    const std::string out = cap3.text();
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}
