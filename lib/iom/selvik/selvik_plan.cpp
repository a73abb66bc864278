// The selvik JESD204B converter module's pure plans and words.
#include "iom/selvik/selvik_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qor::iom::selvik {

// Turns a requested rate, frequency or gain into link parameters and register words by arithmetic
// and table lookup, with no card access. plan_lmf picks the decimation, lane layout and clock
// dividers, LmfPlan::fill copies the layout into a Link, and the jesd_reg functions pack that Link
// into core words. The decimation index chosen by the plan is also the column index of the PPS
// table below. No state carries over between calls; the one static object is the constant LMX2592
// image, which is copied before it is changed.
const int32_t selvikx_pps_table[5][14] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},       {0, 0, 120, 140, 150, 150, 110, 150, 144, 154, 145, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 115, 125, 116, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 112},
    {220, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

namespace {

// Lane limits are in Mbps and ADC limits in MHz, the units plan_lmf works in.
constexpr double kLaneMin = 1687, kLaneMax = 12000;
constexpr double kAdcMin = 2000, kAdcMax = 3100;
constexpr int kFramesPerMulti = 32, kResolution = 16, kSamplesPerFrame = 2;

} // namespace

// Use it only after a plan without error: a failed plan leaves L, M and F at 0, and the register
// packers subtract one from them.
void LmfPlan::fill(Link& k) const {
  k.dec = dec();
  k.L = L;
  k.F = F;
  k.K = kFramesPerMulti;
  k.M = M;
  k.CS = 0;
  k.N = kResolution;
  k.Np = kResolution;
  k.S = kSamplesPerFrame;
  k.HD = 0;
  k.CF = 0;
}

// With a given ADC rate the nearest decimation wins; otherwise the first one in table order that
// puts the ADC within its limits. For 100 MHz, 48 and 40 give 4800 and 4000, so 30 is taken with
// the ADC at 3000. The lane rate is then 2000 Mbps, giving L=4, M=4, F=4, a 50 MHz link clock and
// divider 120, programmed as 96.
LmfPlan plan_lmf(int64_t rate, double adcrate) {
  LmfPlan r;
  const double q = double(rate) / 1e6;
  r.shown_rate = rate;
  if (std::isfinite(adcrate) && adcrate > 0) {
    double best = -1;
    for (size_t i = 0; i < selvikx_dec_table.size(); ++i) {
      // Truncation makes any difference under 1 MHz count as exact: 2500 / 24 = 104.17 matches a
      // request for 104. Ties keep the earlier, larger decimation.
      const double e = std::fabs(std::trunc(adcrate / selvikx_dec_table[i] - q));
      if (best < 0 || e < best) {
        best = e;
        r.index = int(i);
      }
    }
    r.adc = adcrate;
    if (best != 0) {
      r.inexact = true;
      r.met = adcrate / r.dec();
      const double shown = std::trunc(r.met * 1e6);
      // The bound sits just below 2^63, since converting a larger double to int64_t is undefined.
      r.shown_rate = shown < 9.2e18 ? int64_t(shown) : INT64_MAX;
    }
  } else {
    bool found = false;
    for (size_t i = 0; i < selvikx_dec_table.size() && !found; ++i) {
      const double adc = selvikx_dec_table[i] * double(rate) / 1e6;
      if (adc >= kAdcMin && adc <= kAdcMax) {
        r.index = int(i);
        r.adc = adc;
        found = true;
      }
    }
    if (!found) {
      r.error = LmfPlan::kNoRate;
      return r;
    }
  }
  const double per = r.adc / r.dec(); // output rate, MHz
  // The lane rate is 20 * M / L times the output rate, so each factor tried here (20, 10, 5, 40)
  // belongs to one L and M pair. The halved rates need no lower check, as they stay above 6000.
  double lane = 20 * per;
  if (lane > kLaneMax) {
    lane = 10 * per;
    if (lane <= kLaneMax) {
      r.L = 8, r.M = 4;
    } else {
      lane = 5 * per;
      if (lane > kLaneMax || !std::isfinite(lane)) {
        r.error = LmfPlan::kNoLmf;
        return r;
      }
      r.L = 8, r.M = 2;
    }
  } else if (lane < kLaneMin) {
    lane = 40 * per;
    if (lane > kLaneMax || lane < kLaneMin) {
      r.error = LmfPlan::kNoLmf;
      return r;
    }
    r.L = 4, r.M = 8;
  } else {
    r.L = 4, r.M = 4;
  }
  r.lane = lane;
  // Two samples of 16 bits for each of M converters make 4 * M octets per frame, shared among L
  // lanes.
  r.F = 4 * r.M / r.L;
  r.linkclk = lane / 40;
  r.divider = int(std::trunc(2 * r.adc / r.linkclk));
  r.lmx_divider = r.divider;
  // lmx2592_divider has no entry for these four, so each is replaced by 4/5 of itself; linksel
  // records the replacement, and divider keeps the planned value.
  switch (r.divider) {
  case 40: r.lmx_divider = 32; break;
  case 60: r.lmx_divider = 48; break;
  case 80: r.lmx_divider = 64; break;
  case 120: r.lmx_divider = 96; break;
  default: break;
  }
  r.linksel = r.lmx_divider != r.divider ? 1 : 0;
  return r;
}

// Multiplying by 0x101 copies the low byte into the next one: M=8, L=4 gives 64 / 2 - 1 = 31, so
// 0x1F1F. The guard avoids division by zero and overflow of 32 * M.
uint32_t sysref_word(int M, int L) {
  if (L <= 0 || M < 0 || M > 0xFFFF) return 0;
  return (uint32_t((32 * M / L) / 2 - 1) & 0xFFu) * 0x101u;
}

// Counts are stored minus one, which lets K=32 fit five bits. L=4, F=4, K=32, M=4 packs to
// 0x031F0383.
uint32_t jesd_reg37(const Link& k) {
  return ((uint32_t(k.L) - 1) & 0x1Fu) | 0x80u | ((uint32_t(k.F) - 1) & 0xFFu) << 8 |
         ((uint32_t(k.K) - 1) & 0x1Fu) << 16 | (uint32_t(k.M) - 1) << 24;
}

// N, Np and S are stored minus one, while CS, subclass, CF and HD go in as they are. A filled link
// with subclass 1 gives 0x00212F0F.
uint32_t jesd_reg38(const Link& k) {
  return ((uint32_t(k.N) - 1) & 0x1Fu) | (uint32_t(k.CS) << 6 & 0xFFu) | ((uint32_t(k.Np) - 1) & 0x1Fu) << 8 |
         (uint32_t(k.subclass) << 13 & 0xE000u) | ((uint32_t(k.S) - 1) & 0x1Fu) << 16 | 0x200000u |
         (uint32_t(k.CF) & 0x1Fu) << 24 | uint32_t(k.HD) << 31;
}

// Octets per multiframe minus one: F=4, K=32 gives 127.
uint32_t jesd_reg48(const Link& k) { return (uint32_t(k.F) * uint32_t(k.K) - 1) & 0x3FFu; }

// An unlisted decimation gives 0, which no listed one uses.
int ad6688_dec_code(int dec) {
  switch (dec) {
  case 2: return 1;
  case 3: return 8;
  case 4: return 2;
  case 5: return 5;
  case 6: return 9;
  case 8: return 3;
  case 10: return 6;
  case 12: return 10;
  case 15: return 7;
  case 16: return 4;
  case 20: return 13;
  case 24: return 11;
  case 30: return 14;
  case 40: return 15;
  case 48: return 12;
  default: return 0;
  }
}

// Where the first value is 7, the second tells the decimations apart. An unlisted decimation gets
// the same pair as 8.
std::pair<int, int> ad6688_ddc_code(int dec) {
  switch (dec) {
  case 2: return {3, 0};
  case 3: return {7, 0x70};
  case 4: return {0, 0};
  case 6: return {4, 0};
  case 8: return {1, 0};
  case 10: return {7, 0x20};
  case 12: return {5, 0};
  case 15: return {7, 0x80};
  case 16: return {2, 0};
  case 20: return {7, 0x30};
  case 24: return {6, 0};
  case 30: return {7, 0x90};
  case 40: return {7, 0x40};
  case 48: return {7, 0};
  default: return {1, 0};
  }
}

int ad6688_source_bits(int source) {
  if (source == 2) return 2;
  return (source & 1) ? 3 : 0;
}

int ad6688_rate_code(double lane) {
  // The negated comparison also sends NaN to -1.
  if (!(lane >= 1687.5)) return -1;
  if (lane < 3375) return 0x50;
  if (lane < 6750) return 0x10;
  if (lane < 13500) return 0x00;
  if (lane <= 15500) return 0x30;
  return -2;
}

int ad6688_lane_mask(int L) {
  switch (L) {
  case 1: return 0xFE;
  case 2: return 0xFC;
  case 4: return 0xF0;
  default: return 0;
  }
}

// ftw holds the whole part of m / n * 2^48, and a / b the fraction left over. For m=1, n=3 the
// remainder is a=1, b=3, so actual comes to fs / 3. A zero n is taken as 1.
Ftw ddc_words(int32_t m, int32_t n, double fs) {
  constexpr double kTwo48 = 281474976710656.0;
  constexpr int64_t kMod48 = int64_t(1) << 48;
  Ftw w;
  if (n == 0) n = 1;
  w.ftw = int64_t(std::trunc(double(m) / n * kTwo48));
  // Reducing both factors modulo n first keeps the product within 64 bits; m * 2^48 itself could
  // overflow.
  w.a = ((int64_t(m) % n) * (kMod48 % n)) % n;
  w.b = n;
  w.actual = (double(w.a) / double(n) + double(w.ftw)) * fs / kTwo48;
  return w;
}

const LmxImage& lmx2592_image() {
  static const LmxImage image = {
      {64, 0x00AF}, {62, 0x0000}, {61, 0x0001}, {59, 0x0000}, {48, 0x03FC}, {47, 0x08E0}, {46, 0x2021}, {45, 0xF080},
      {44, 0x02FA}, {43, 0x0020}, {42, 0x0000}, {41, 0xE100}, {40, 0x05F5}, {39, 0x8104}, {38, 0x0018}, {37, 0x4000},
      {36, 0x0848}, {35, 0x039B}, {34, 0xC3F0}, {33, 0x4210}, {32, 0x4210}, {31, 0x0401}, {30, 0x0034}, {29, 0x0084},
      {28, 0x2924}, {25, 0x0000}, {24, 0x0509}, {23, 0x8842}, {22, 0x2300}, {20, 0x012C}, {19, 0x0965}, {14, 0x0420},
      {13, 0x4000}, {12, 0x7002}, {11, 0x0028}, {10, 0x10D8}, {9, 0x0B02},  {8, 0x1084},  {7, 0x28B2},  {4, 0x1943},
      {2, 0x0500},  {1, 0x0809},  {0, 0x231C},
  };
  return image;
}

// The frequency is split into a whole multiple of 320 MHz and a fraction in millionths: 3 GHz is
// 9.375, so n=9 and num=375000, written as 0x0005 and 0xB8D8 in registers 44 and 45. Registers 40
// and 41 together hold the same million, so they must change along with the scale of num.
LmxImage lmx2592_program(int pwr, int cp, int cplow, double fhz) {
  LmxImage img = lmx2592_image();
  // A frequency beyond the synthesizer's reach is taken within 0..2^20
  // multiples of the reference before it becomes an integer.
  double x = fhz / 320e6;
  // std::clamp would pass NaN through, and converting that to an integer is undefined.
  if (!std::isfinite(x)) x = 0;
  x = std::clamp(x, 0.0, double(1 << 20));
  const int64_t n = int64_t(std::trunc(x));
  const int64_t num = int64_t(std::trunc((x - double(n)) * 1000000.0));
  // Replaces values in place, so the writing order stays; a register absent from the image is
  // silently ignored.
  auto set = [&](int reg, uint32_t v) {
    for (auto& [r, val] : img)
      if (r == reg) val = uint16_t(v);
  };
  set(47, 0x8C0u | (uint32_t(pwr) & 0x3Fu));
  set(46, (uint32_t(pwr) & 0x3Fu) << 8 | 0x21u);
  set(45, uint32_t(num) & 0xFFFFu);
  set(44, uint32_t(num >> 16));
  set(41, 0x4240);
  set(40, 0x000F);
  set(38, uint32_t(2 * n) & 0x1FFEu);
  set(14, (uint32_t(cp) & 0x1Fu) << 7 | (uint32_t(cp) & 0x1Fu) << 2 | (uint32_t(cplow) & 3u));
  return img;
}

// On false, d is left as the caller passed it.
bool lmx2592_divider(int divider, LmxDivider& d) {
  switch (divider) {
  case 12: d = {0, 0x000, 4}; return true;
  case 16: d = {0, 0x200, 2}; return true;
  case 24: d = {0, 0x200, 4}; return true;
  case 32: d = {0, 0x200, 8}; return true;
  case 48: d = {0, 0x400, 4}; return true;
  case 64: d = {0, 0x400, 8}; return true;
  case 72: d = {0, 0x800, 4}; return true;
  case 96: d = {0, 0x1000, 4}; return true;
  case 128: d = {0, 0x1000, 8}; return true;
  case 144: d = {4, 0x800, 8}; return true;
  default: return false;
  }
}

// Takes 40, 60, 80 and 120 as well, with 40, 60 and 80 coded apart from their synthesizer
// replacements. -1 marks three particular dividers, 0 the unlisted ones.
int xcvr_pll_config(int divider) {
  switch (divider) {
  case 32: return 1;
  case 40: return 2;
  case 48: return 3;
  case 60: return 4;
  case 64: return 5;
  case 80: return 6;
  case 96: return 7;
  case 120:
  case 128: return 8;
  case 12:
  case 72:
  case 144: return -1;
  default: return 0;
  }
}

// Code counts from 1 and index from 0: code 2, index 2 gives 120. Many entries inside the table
// are 0, so only the return value tells such an entry from a bad index.
bool pps_base(int code, int index, int32_t& base) {
  base = 0;
  if (code < 1 || code > 5 || index < 0 || index >= int(selvikx_dec_table.size())) return false;
  base = selvikx_pps_table[code - 1][index];
  return true;
}

// Outside expert mode, amp - attn equals g - 4 from -33 to 30, so the steps join without a jump:
// g=10 gives 21 and 15, g=24 gives 21 and 1, g=25 gives 21 and 0. Beyond that range the settings
// stop at their ends, but word keeps the requested g; in expert mode word is the clamped gain.
GainPlan gain_law(int g, bool expert) {
  GainPlan r;
  if (expert) {
    r.amp = std::clamp(g, -6, 26);
    if (r.amp != g) r.warn = g < -6 ? 1 : 2;
    r.attn = -1;
    r.word = r.amp;
    return r;
  }
  r.word = g;
  if (g < -33) {
    r.warn = 1;
    r.amp = -6, r.attn = 31;
  } else if (g < -5) {
    r.amp = g + 27, r.attn = 31;
  } else if (g <= 24) {
    r.amp = 21, r.attn = 25 - g;
  } else if (g <= 30) {
    r.amp = g - 4, r.attn = 0;
  } else {
    r.warn = 2;
    r.amp = 26, r.attn = 0;
  }
  return r;
}

} // namespace qor::iom::selvik
