// Filter design and coefficient packing: Kaiser designs and data windows
// against Debian's scipy (run as /usr/bin/python3), and the packers, size
// and scaling words against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "iom/filters.h"
#include "part/filter_design.h"
#include "support/capture.h"
#include "support/python_run.h"

namespace {

using qor::test::run_python;

// One Kaiser design to be made both by firkais_generate and by scipy. In the script below type 1
// is a low pass, 2 a high pass and 3 a complex band pass.
struct Design {
  int type, n;
  // Frequencies are fractions of the Nyquist rate, as firwin takes them by default; att is in dB.
  // bw is read for type 3 only.
  double fc, bw, tw, att;
};

// Builds the sweep: each attenuation with each length from 16 to 64, giving 49 designs of type 1,
// 49 of type 3 and 24 of type 2, so 122 per attenuation and 854 in all.
std::vector<Design> designs() {
  std::vector<Design> out;
  // The pairs 20/21 and 50/51 sit at the two points where the Kaiser beta formula changes branch:
  // beta is 0 up to 21 dB, and above 50 dB a linear rule takes over.
  const double atts[] = {20, 21, 35, 50, 51, 70, 90};
  for (double att : atts) {
    for (int n = 16; n <= 64; ++n) {
      // Varies the edge with the length, from 0.20 (n = 20) to 0.39 (n = 39), so that one sweep
      // covers both.
      const double f = 0.2 + 0.01 * (n % 20);
      out.push_back({1, n, f, 0.0, 0.1, att});
      out.push_back({3, n, f + 0.2, 0.15 + 0.005 * (n % 10), 0.08, att});
      // A symmetric filter of even length has a zero at Nyquist and cannot be a high pass; firwin
      // raises an error for it, so odd lengths only.
      if (n % 2 == 1) out.push_back({2, n, f + 0.3, 0.0, 0.12, att});
    }
  }
  return out;
}

TEST(FilterDesign, KaiserDesignsMatchScipyTapForTap) {
  const auto cases = designs();
  std::ostringstream py;
  // Seventeen significant digits bring a double back unchanged, so Python designs from the very
  // same parameters.
  py.precision(17);
  py << "import numpy as np\n"
        "from scipy.signal import firwin, kaiser_beta\n"
        "cases = [\n";
  for (size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    py << "(" << k << "," << c.type << "," << c.n << "," << c.fc << "," << c.bw << "," << c.tw << "," << c.att
       << "),\n";
  }
  // The + 0j turns the real designs complex, so one print line serves all three types. scale=False
  // stops firwin from normalising the pass band gain, which would shift every tap. Type 3 is a low
  // pass of half the width, turned up to fc about the centre tap.
  py << "]\n"
        "for k, t, n, fc, bw, tw, att in cases:\n"
        "    win = ('kaiser', kaiser_beta(att))\n"
        "    if t == 1:\n"
        "        h = firwin(n, fc + tw / 2, window=win, scale=False) + 0j\n"
        "    elif t == 2:\n"
        "        h = firwin(n, fc - tw / 2, window=win, pass_zero=False, scale=False) + 0j\n"
        "    else:\n"
        "        x = np.arange(n) - (n - 1) / 2\n"
        "        h = firwin(n, bw / 2 + tw / 2, window=win, scale=False) * np.exp(1j * np.pi * fc * x)\n"
        "    print(k, ' '.join('%r %r' % (float(z.real), float(z.imag)) for z in h))\n";
  const auto want = run_python(py.str());
  ASSERT_EQ(want.size(), cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    // Taps are interleaved real and imaginary, hence 2n floats. The -99 makes a value that was not
    // written fail the comparison.
    std::vector<float> taps(size_t(2 * c.n), -99.0f);
    ASSERT_EQ(firkais_generate(c.type, taps.data(), c.n, 0, c.fc, c.bw, c.tw, c.att), c.n);
    const auto& w = want.at(std::to_string(k));
    ASSERT_EQ(w.size(), taps.size());
    for (size_t i = 0; i < taps.size(); ++i)
      ASSERT_NEAR(taps[i], w[i], 1e-6) << "type " << c.type << " n " << c.n << " att " << c.att << " value " << i;
  }
}

// Compares with the periodic form of each window, in which n points are the first n of a symmetric
// window of n + 1. The names mix upper and lower case, short and long forms.
TEST(FilterDesign, CosineWindowsMatchScipyPeriodicWindows) {
  struct Win {
    const char* name;
    // A Python expression in n, pasted into the script for each size.
    const char* scipy;
  };
  const Win wins[] = {
      {"HANNING", "get_window('hann', n)"},
      {"hamm", "get_window('hamming', n)"},
      {"Blackman", "get_window('blackman', n)"},
      {"BH61", "general_cosine(n, [0.44959, 0.49364, 0.05677], sym=False)"},
      {"bh67", "general_cosine(n, [0.42323, 0.49755, 0.07922], sym=False)"},
      {"BH74", "general_cosine(n, [0.40217, 0.49703, 0.09897, 0.00183], sym=False)"},
      {"BH92", "get_window('blackmanharris', n)"},
      {"none", "get_window('boxcar', n)"},
      {"BART", "get_window('bartlett', n)"},
  };
  const int sizes[] = {2, 8, 16, 33, 64, 100, 1024};
  std::ostringstream py;
  py << "from scipy.signal import get_window\n"
        "from scipy.signal.windows import general_cosine\n";
  // The key joins the window's index and the size, such as 3_64, so each output line can be found
  // again below.
  for (size_t w = 0; w < std::size(wins); ++w)
    for (int n : sizes)
      py << "n = " << n << "\nprint('" << w << "_" << n << "', ' '.join(repr(float(v)) for v in " << wins[w].scipy
         << "))\n";
  const auto want = run_python(py.str());
  for (size_t w = 0; w < std::size(wins); ++w) {
    for (int n : sizes) {
      // The triangle of an odd count is taken over n / 2 whole points: only
      // even counts compare with the periodic triangle.
      if (std::string(wins[w].name) == "BART" && n % 2 == 1) continue;
      std::vector<float> v(size_t(n), -99.0f);
      ASSERT_EQ(firwind_generate(wins[w].name, v.data(), n, 1.0), n);
      const auto& ref = want.at(std::to_string(w) + "_" + std::to_string(n));
      ASSERT_EQ(ref.size(), size_t(n));
      for (int i = 0; i < n; ++i) ASSERT_NEAR(v[size_t(i)], ref[size_t(i)], 1e-6) << wins[w].name << " n " << n;
    }
  }
}

// Periodic windows peak at index n / 2 and do not return to the first value at the end. For eight
// points Hann gives 0.5 - 0.5 cos(2 pi / 8) = 0.1464 at index 1 and 1 at index 4. The last
// argument multiplies the window, and may be negative.
TEST(FilterDesign, HannOfEightPointsAndScaledWindows) {
  std::vector<float> v(8);
  ASSERT_EQ(firwind_generate("hann", v.data(), 8, 1.0), 8);
  const double want[] = {0, 0.1464, 0.5, 0.8536, 1, 0.8536, 0.5, 0.1464};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(v[size_t(i)], want[i], 1e-4) << i;
  ASSERT_EQ(firwind_generate("BARTLETT", v.data(), 8, 2.0), 8);
  const double tri[] = {0, 0.5, 1, 1.5, 2, 1.5, 1, 0.5};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(v[size_t(i)], float(tri[i])) << i;
  ASSERT_EQ(firwind_generate("None", v.data(), 8, -0.5), 8);
  for (float x : v) EXPECT_FLOAT_EQ(x, -0.5f);
}

TEST(FilterDesign, UnknownWindowNamesAreReportedAndGiveNothing) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {{"kais", "Unrecognized window name: kais\n"},
                        {"HAN", "Unrecognized window name: HAN\n"},
                        {"", "Unrecognized window name: \n"}};
  for (const auto& c : cases) {
    // The 7s must survive: a refused name returns 0 and leaves the caller's buffer alone.
    std::vector<float> v(4, 7.0f);
    qor::test::Capture out;
    EXPECT_EQ(firwind_generate(c.name, v.data(), 4, 1.0), 0) << c.name;
    EXPECT_EQ(out.text(), c.text);
    for (float x : v) EXPECT_EQ(x, 7.0f);
  }
}

TEST(FilterDesign, UpsamplerDesignAndLengthEstimates) {
  std::vector<float> taps(64, 0.0f);
  // The edge is fc + tw / 2 = 0.45 + 0.0125 = 0.4625 of Nyquist, which is the 2c of the check
  // below. Value 30 is the real part of tap 15, half a sample before the centre at 15.5.
  EXPECT_EQ(firkais_generate(1, taps.data(), 32, 0, 0.45, 0, 0.025, 90), 32);
  // Centre pair of an even design: h = 2c sin(2 pi c x) / (2 pi c x) at
  // x = 0.5 with c = 0.23125, under a window close to 1.
  EXPECT_NEAR(taps[30], 0.4625 * std::sin(M_PI * 0.23125) / (M_PI * 0.23125), 5e-3);
  EXPECT_EQ(taps[31], 0.0f);

  struct Est {
    double att, tw;
    int want;
  };
  // A length of 0 asks for an estimate: (att - 8) / (2.285 pi tw) + 1.5, cut to a whole number.
  // Estimates that are negative, not finite or too long return 0.
  const Est ests[] = {
      {0, 0.1, 0},      // negative estimate
      {8, 0.1, 1},      // 0 + 1.5
      {60, 0, 0},       // no transition width: infinite
      {8, 0, 0},        // 0 / 0
      {NAN, 0.1, 0},    // no attenuation
      {60, 0.1, 73},    // 52 / 0.71785 + 1.5 = 73.9
      {90, 0.025, 458}, // 82 / 0.17946 + 1.5 = 458.4
      {1e9, 1e-9, 0},   // far beyond the longest design
  };
  for (const auto& e : ests) {
    // Room for 512 complex taps, enough for the longest estimate wanted here, 458.
    std::vector<float> out(2 * 512, 0.0f);
    qor::test::Capture err(qor::test::Stream::Err);
    EXPECT_EQ(firkais_generate(1, out.data(), 0, 0, 0.3, 0, e.tw, e.att), e.want) << e.att << " " << e.tw;
  }
  // One tap sits under a window weight of 1: the tap is 2c = fc + tw/2.
  std::vector<float> one(2, -1.0f);
  ASSERT_EQ(firkais_generate(1, one.data(), 0, 0, 0.3, 0, 0.1, 8), 1);
  EXPECT_FLOAT_EQ(one[0], 0.35f);
  EXPECT_EQ(one[1], 0.0f);
  EXPECT_EQ(firrrc_generate(), -1);
}

TEST(FilterDesign, SincAndBessel) {
  EXPECT_EQ(sinx(0.0), 1.0);
  EXPECT_EQ(sinx(1e-30), 1.0);
  // sin(x) / x at a quarter turn is 1 / (pi / 2).
  EXPECT_NEAR(sinx(M_PI / 2), 2 / M_PI, 1e-15);
  EXPECT_NEAR(sinx(M_PI), 0.0, 1e-15);
  EXPECT_EQ(bessel_io(0.0), 1.0);
  EXPECT_NEAR(bessel_io(1.0), 1.2660658777520082, 1e-8);  // I0(1)
  EXPECT_NEAR(bessel_io(-2.0), 2.2795853023360673, 1e-8); // I0(2)
  // Checked as a ratio, since at this size an absolute 1e-8 would be a tighter demand than for the
  // smaller arguments.
  EXPECT_NEAR(bessel_io(5.0) / 27.239871823604442, 1.0, 1e-8);
  EXPECT_FALSE(std::isfinite(bessel_io(NAN)));
}

TEST(FilterDesign, CicCompensationIsCircular) {
  struct Case {
    int type;
    std::vector<float> in, out;
  };
  // Each output is the centre weight times the value plus the side weight times both neighbours,
  // wrapping at the ends; the weights sum to 1. In the last row output 0 is 1.5 * 1 - 0.25 * (0 +
  // 2) = 1. The work is in place, so neighbours must be the old values: output 2 is -0.25 * (0 +
  // 2) = -0.5, and would be -0.4375 if it saw the new output 1.
  const Case cases[] = {
      {1, {1.0f}, {1.0f}},
      {1, {0, 1, 0}, {-0.25f, 1.5f, -0.25f}},
      {2, {0, 1, 0}, {-0.2f, 1.4f, -0.2f}},
      {3, {0, 1, 0}, {-0.225f, 1.45f, -0.225f}},
      {1, {1, 0, 0, 2}, {1.0f, -0.25f, -0.5f, 2.75f}},
  };
  for (const auto& c : cases) {
    auto v = c.in;
    applyCICcomp(c.type, v.data(), int(v.size()));
    for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], c.out[i], 1e-6) << c.type << " " << i;
  }
  float x = 3.0f;
  applyCICcomp(1, &x, 0);
  EXPECT_EQ(x, 3.0f);
}

TEST(FilterDesign, FixedPointPacking) {
  struct Case {
    int bits;
    double x;
    uint32_t want;
  };
  // The value is scaled by 2^(bits - 1), rounded, clamped to limits of equal size either side of
  // zero, and placed at the top of the word. At 20 bits 0.25 becomes 0x20000, shifted up by 12.
  // NaN and a width of 0 give 0.
  const Case cases[] = {
      {16, 1.0, 0x7FFF0000u},
      {16, -1.0, 0x80010000u},
      {16, 0.5, 0x40000000u},
      {16, -0.5, 0xC0000000u},
      {16, 0.5 / 32768, 0u},          // 0.5 rounds to even 0
      {16, 1.5 / 32768, 0x00020000u}, // 1.5 rounds to even 2
      {16, 2.5 / 32768, 0x00020000u}, // 2.5 rounds to even 2
      {20, 0.25, 0x20000000u},
      {20, 3.0, 0x7FFFF000u},
      {20, -3.0, 0x80001000u},
      {32, 1.0, 0x7FFFFFFEu},
      {32, -1.0, 0x80000002u},
      {18, -1.0 / 131072, 0xFFFFC000u},
      {16, NAN, 0u},
      {0, 0.5, 0u},
  };
  for (const auto& c : cases) EXPECT_EQ(r2lc(c.bits, c.x), c.want) << c.bits << " " << c.x;
}

TEST(FilterDesign, SizeWords) {
  struct Case {
    int n;
    int32_t want;
  };
  // The low half is n - 1 and the high half the base-2 logarithm rounded up: 1024 needs 10, 1025
  // needs 11. Zero has no such word and gives -1.
  const Case cases[] = {{1000, 999 | 10 << 16},  {1, 0},           {2, 1 | 1 << 16}, {1024, 1023 | 10 << 16},
                        {1025, 1024 | 11 << 16}, {3, 2 | 2 << 16}, {0, -1}};
  for (const auto& c : cases) EXPECT_EQ(pow2sizem1(c.n), c.want) << c.n;
}

TEST(FilterDesign, FftScalingWords) {
  struct Case {
    int shift, idx;
    int32_t want;
  };
  // Read the word as two-bit fields. With no shift they sum to idx, and shifting lowers the top
  // fields first: {3, 14} is 0, 1, 2, 2, 2, 2, 2, which sums to 11. A negative shift counts as 0,
  // larger shifts stop changing the word ({5, 6} and {9, 6} agree), and an idx outside 0 to 14
  // gives -1.
  const Case cases[] = {
      {0, 14, 0x2AAA}, {1, 14, 0x1AAA}, {2, 14, 0x0AAA}, {3, 14, 0x06AA}, {0, 6, 0x2A}, {5, 6, 0x02}, {9, 6, 0x02},
      {-3, 9, 0x1AA},  {1, 11, 0x2AA},  {0, 0, 0},       {4, 5, 0},       {0, 15, -1},  {0, -1, -1},  {2, 100, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(fftscale(c.shift, c.idx), c.want) << c.shift << " " << c.idx;
}

} // namespace
