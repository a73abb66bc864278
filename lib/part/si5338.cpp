// Si5338 clock generator: register image, field setter and MultiSynth
// planner.
#include "part/si5338.h"

#include <array>
#include <cmath>

#include "part/chipimage.h"
#include "part/msgf.h"

namespace {

using qor::part::kSi5338Defaults;
using qor::part::kSi5338Entries;
using qor::part::kSi5338PageReg;
using qor::part::kSi5338Synths;

// The default contents by register number (page-1 registers counted from
// 256): runs not written, runs written 0 whole, and the rest one by one.
struct Run {
  // Both ends belong to the run, so a single register is written as {7, 7}.
  int lo, hi;
};
// build_defaults gives these value 0 with mask 0, where the runs of kCleared get value 0 with mask
// 0xFF.
constexpr Run kNotWritten[] = {{0, 5},     {7, 7},     {10, 26},   {43, 44},   {145, 145}, {147, 151},
                               {218, 220}, {222, 223}, {226, 229}, {231, 237}, {239, 240}, {244, 245},
                               {247, 248}, {250, 250}, {252, 254}, {256, 272}, {274, 275}, {278, 279},
                               {281, 286}, {300, 302}, {316, 318}, {332, 334}, {348, 350}};
constexpr Run kCleared[] = {{35, 35},   {45, 46},   {55, 58},   {60, 61},   {67, 69},   {71, 72},   {75, 75},
                            {77, 80},   {82, 83},   {88, 91},   {93, 94},   {99, 102},  {104, 105}, {107, 109},
                            {111, 113}, {115, 115}, {117, 117}, {119, 121}, {123, 128}, {131, 144}, {152, 157},
                            {160, 180}, {182, 202}, {204, 217}, {287, 288}, {290, 291}, {294, 295}, {297, 298},
                            {303, 304}, {306, 307}, {310, 311}, {313, 314}, {319, 320}, {322, 323}, {326, 327},
                            {329, 330}, {335, 339}, {342, 343}, {345, 346}};
// The number is an int because it runs up to 350; the image holds it as reg % 256 behind a page
// entry.
struct Reg {
  int reg;
  uint8_t value, mask;
};
// The rows may stand in any order, since build_defaults places them by register number. A register
// that also lies in one of the runs above stops the build.
constexpr Reg kOthers[] = {
    {6, 0x00, 0x1D},   {8, 0x70, 0x00},   {9, 0x0F, 0x00},   {27, 0x70, 0x80},  {28, 0x0B, 0xFF},  {29, 0x49, 0xFF},
    {30, 0x41, 0xFF},  {31, 0xC0, 0xFF},  {32, 0xE3, 0xFF},  {33, 0xC0, 0xFF},  {34, 0xC0, 0xFF},  {36, 0x06, 0x1F},
    {37, 0x00, 0x1F},  {38, 0x06, 0x1F},  {39, 0x06, 0x1F},  {40, 0x63, 0xFF},  {41, 0x0C, 0x7F},  {42, 0x23, 0x3F},
    {47, 0x14, 0x3F},  {48, 0xB6, 0xFF},  {49, 0x1E, 0xFF},  {50, 0xC6, 0xFF},  {51, 0x07, 0xFF},  {52, 0x10, 0xFF},
    {53, 0x80, 0xFF},  {54, 0x23, 0xFF},  {59, 0x01, 0xFF},  {62, 0x00, 0x3F},  {63, 0x10, 0xFF},  {64, 0x80, 0xFF},
    {65, 0xFE, 0xFF},  {66, 0x03, 0xFF},  {70, 0x01, 0xFF},  {73, 0x00, 0x3F},  {74, 0x10, 0xFF},  {76, 0x07, 0xFF},
    {81, 0x01, 0xFF},  {84, 0x00, 0x3F},  {85, 0x10, 0xFF},  {86, 0x80, 0xFF},  {87, 0x6E, 0xFF},  {92, 0x01, 0xFF},
    {95, 0x00, 0x3F},  {96, 0x10, 0x00},  {97, 0x80, 0xFF},  {98, 0x6E, 0xFF},  {103, 0x01, 0xFF}, {106, 0x80, 0xBF},
    {110, 0x40, 0xFF}, {114, 0x40, 0xFF}, {116, 0x80, 0xFF}, {118, 0x40, 0xFF}, {122, 0xC0, 0xFF}, {129, 0x00, 0x0F},
    {130, 0x00, 0x0F}, {146, 0xFF, 0x00}, {158, 0x00, 0x0F}, {159, 0x00, 0x0F}, {181, 0x00, 0x0F}, {203, 0x00, 0x0F},
    {221, 0x0D, 0x00}, {224, 0xF4, 0x00}, {225, 0xF0, 0x00}, {238, 0x14, 0x00}, {242, 0x00, 0x02}, {243, 0xF0, 0x00},
    {249, 0xA8, 0x00}, {251, 0x84, 0x00}, {273, 0x01, 0x00}, {276, 0x90, 0x00}, {277, 0x31, 0x00}, {280, 0x01, 0x00},
    {289, 0x01, 0xFF}, {292, 0x90, 0xFF}, {293, 0x31, 0xFF}, {296, 0x01, 0xFF}, {299, 0x00, 0x0F}, {305, 0x01, 0xFF},
    {308, 0x90, 0xFF}, {309, 0x31, 0xFF}, {312, 0x01, 0xFF}, {315, 0x00, 0x0F}, {321, 0x01, 0xFF}, {324, 0x90, 0xFF},
    {325, 0x31, 0xFF}, {328, 0x01, 0xFF}, {331, 0x00, 0x0F}, {340, 0x90, 0xFF}, {341, 0x31, 0xFF}, {344, 0x01, 0xFF},
    {347, 0x00, 0x0F}};

// Registers of page 0 the chip has no default entry for.
constexpr bool no_default(int reg) { return reg == 230 || reg == 241 || reg == 246 || reg == 255; }

// Spreads the three lists over an array indexed by register number, counting in seen how often
// each number is filled, then copies it out in ascending order with the page selections put in.
// The 351 numbers less the 4 without a default, plus 3 page entries, make 350, which
// kSi5338Defaults has to equal.
constexpr std::array<si5338_reg, kSi5338Defaults> build_defaults() {
  std::array<si5338_reg, 351> by_reg{};
  std::array<int, 351> seen{};
  for (const Run& r : kNotWritten)
    for (int i = r.lo; i <= r.hi; ++i) {
      // The address within the page: register 272 becomes address 16, which means page 1 only
      // because of the page entry ahead of it.
      by_reg[i] = {uint8_t(i % 256), 0x00, 0x00};
      ++seen[i];
    }
  for (const Run& r : kCleared)
    for (int i = r.lo; i <= r.hi; ++i) {
      by_reg[i] = {uint8_t(i % 256), 0x00, 0xFF};
      ++seen[i];
    }
  for (const Reg& r : kOthers) {
    by_reg[r.reg] = {uint8_t(r.reg % 256), r.value, r.mask};
    ++seen[r.reg];
  }
  std::array<si5338_reg, kSi5338Defaults> t{};
  int n = 0;
  t[n++] = {kSi5338PageReg, 0x00, 0xFF};
  for (int i = 0; i < 351; ++i) {
    // Registers from 256 on repeat the addresses of page 0, so the switch has to come right before
    // the first of them.
    if (i == 256) t[n++] = {kSi5338PageReg, 0x01, 0xFF};
    if (no_default(i)) {
      // A throw reached during constant evaluation is a compile error, so a wrong table cannot get
      // into a built library.
      if (seen[i] != 0) throw "a register without default has one";
      continue;
    }
    if (seen[i] != 1) throw "a register has no default or two";
    t[n++] = by_reg[i];
  }
  // Ends the list on page 0 again, so that accesses after it do not land on page 1.
  t[n++] = {kSi5338PageReg, 0x00, 0xFF};
  if (n != kSi5338Defaults) throw "wrong number of defaults";
  return t;
}
// Built and checked (every register once) as the library compiles.
constexpr std::array<si5338_reg, kSi5338Defaults> kDefaults = build_defaults();

} // namespace

namespace qor::part {
// Both modules' tables hold the same triples.
const std::array<si5338_reg, kSi5338Defaults> si5338_corvil_reg_defaults = kDefaults;
const std::array<si5338_reg, kSi5338Defaults> si5338_belmir_reg_defaults = kDefaults;
} // namespace qor::part

namespace {

using qor::part::si5338_corvil_reg_defaults;

// Input divider and R divider values by index.
constexpr double p1p2div_tbl[6] = {1, 2, 4, 8, 16, 32};
constexpr double rdiv_msx_tbl[6] = {1, 2, 4, 8, 16, 32};
// Frequencies in this planner are in MHz. Both ends of a range are allowed.
constexpr double kRefMin = 5, kRefMax = 710, kPfdMin = 5, kPfdMax = 40;
constexpr double kVcoMin = 2200, kVcoMax = 2840;
constexpr double kOutMin = 5, kOutMax = 355; // MultiSynth frequencies an R divider may take
// With a phase-detector frequency of at least 5 MHz, j ends at 568 (2840 / 5) and at most 129
// multiples lie in the VCO range, so neither limit cuts the search short.
constexpr int kVcoSteps = 1000, kMaxCandidates = 512;
constexpr double kFracUnit = 8388608.0; // 2^23, the fraction's denominator
constexpr int kCriticalWeight = 100;
constexpr uint8_t kMsPec = 7;
struct LoopRow {
  double below, k;
  uint8_t rsel, bwsel;
};
// The order matters: later rows override earlier ones, so the limits must fall from row to row. 20
// MHz matches the first row alone (k 925), 10 MHz also the second (325), and 6 MHz all three
// (185). Exactly 15 MHz still takes 925, as the comparison is strict.
constexpr LoopRow kLoopRows[] = {{HUGE_VAL, 925, 0, 0}, {15, 325, 1, 1}, {8, 185, 3, 2}};
// First register of MultiSynths 0-4.
constexpr int kMsBase[kSi5338Synths] = {53, 64, 75, 86, 97};

// Bit 6 of dbglvl turns on both the line per VCO candidate and the printout of the finished plan.
bool tracing(const si5338_soln& s) { return (s.dbglvl & 0x40) != 0; }

// The VCO candidate of smallest weighted error, the lowest of equal ones.
// Without the trace, a candidate is left as soon as its partial sum
// reaches the best (the terms are not negative when every MultiSynth
// frequency is positive, and a rounded sum never falls as such terms are
// added), so the choice is the one the whole sums would make.
double choose_vco(const si5338_soln& s, char* msg, size_t size) {
  const bool trace = tracing(s);
  bool cut = !trace;
  // A frequency of 0 makes the quotient infinite and its fraction NaN, so no candidate wins and
  // kVcoMin stands; pt_si5338_msx_soln then refuses the infinite divider with -3.
  for (double m : s.ms_frq_des) cut = cut && m > 0;
  double vco = kVcoMin, best = 1e10;
  // No product of a smaller j reaches the range (the products grow with j).
  int j = int(kVcoMin / s.pfd_frq) - 1;
  if (j < 0) j = 0;
  for (int kept = 0; j < kVcoSteps && kept < kMaxCandidates; ++j) {
    const double v = j * s.pfd_frq;
    if (v < kVcoMin) continue;
    if (v > kVcoMax) break;
    ++kept;
    double err = 0;
    bool left = false;
    for (int n = 0; n < kSi5338Synths && !left; ++n) {
      const double x = v / s.ms_frq_des[n];
      // The cost is how far the divider lies above a whole number: 10.25 costs 0.25, but 9.9 costs
      // 0.9.
      double t = x - std::trunc(x);
      // The other four fractions together stay below 4, so a critical fraction of 0.04 or more
      // outweighs them all. An index outside 0 to 4 gives no MultiSynth the extra weight.
      if (n == s.ms_critical) t *= kCriticalWeight;
      err += t;
      left = cut && err >= best;
    }
    if (trace) qor::part::msgf(msg, size, "MSX: %d VCO: %9.2f ERRTOT: %21.15f \n", kSi5338Synths, v, err);
    // The strict comparison keeps the lower frequency of two equal candidates. A candidate left
    // early has only a partial sum and must not win.
    if (!left && err < best) {
      best = err;
      vco = v;
    }
  }
  return vco;
}

// Limits before converting, because a double outside the range of uint8_t has no defined
// conversion. hi itself must fit in a byte.
uint8_t clamp_trunc(double x, double hi) { return uint8_t(std::trunc(x < 0 ? 0 : x > hi ? hi : x)); }

} // namespace

namespace qor::part {

// Lists the plan as register, mask and value, all on page 0. Values are passed unshifted, cut to
// their low byte; placing them under the mask is left to u8_setbits. The calls make 67 fields, and
// put does not check the index, so a new field needs a larger kSi5338PlanFields.
std::array<Si5338Field, kSi5338PlanFields> si5338_plan_fields(const si5338_soln& s) {
  std::array<Si5338Field, kSi5338PlanFields> f{};
  int i = 0;
  auto put = [&](int reg, int mask, uint32_t v) { f[size_t(i++)] = {reg, mask, int(v & 0xFF)}; };
  put(29, 0x07, s.p1dividx);
  put(30, 0x07, s.p2dividx);
  // Registers 31 to 34 hold the R dividers of MultiSynths 0 to 3; there is no such field for
  // MultiSynth 4.
  for (int n = 0; n < 4; ++n) put(31 + n, 0x1C, s.ms_rdividx[n]);
  put(48, 0x3F, s.pll_kphi);
  put(49, 0x03, s.bwsel);
  put(49, 0x0C, s.rsel);
  put(49, 0x70, s.vco_gain);
  put(50, 0x3F, s.mscal);
  put(51, 0x07, s.ms_pec);
  for (int n = 0; n < kSi5338Synths; ++n) {
    const int b = kMsBase[n];
    // P1 is split over 18 bits, P2 and P3 over 30 bits each, low bits first. A P1 of 2304 (0x900)
    // gives the bytes 0x00 and 0x09 and the top bits 0.
    const uint32_t p1 = s.ms_p1[n], p2 = s.ms_p2[n], p3 = s.ms_p3[n];
    put(b + 0, 0xFF, p1);
    put(b + 1, 0xFF, p1 >> 8);
    put(b + 2, 0x03, p1 >> 16);
    // This register is shared: the top two bits of P1 lie below the lowest six of P2, which is why
    // P2 continues with a shift of 6.
    put(b + 2, 0xFC, p2);
    put(b + 3, 0xFF, p2 >> 6);
    put(b + 4, 0xFF, p2 >> 14);
    put(b + 5, 0xFF, p2 >> 22);
    put(b + 6, 0xFF, p3);
    put(b + 7, 0xFF, p3 >> 8);
    put(b + 8, 0xFF, p3 >> 16);
    put(b + 9, 0x3F, p3 >> 24);
  }
  return f;
}

void si5338_put_plan(si5338_reg* image, const si5338_soln& s) {
  // The fields of one register never overlap: gather them per register and
  // deposit them in one walk over the image, as the field setter would.
  std::array<uint8_t, 256> mask{}, value{};
  for (const Si5338Field& f : si5338_plan_fields(s)) {
    // Registers such as 49 receive several fields, so each deposit builds on the value gathered so
    // far.
    value[size_t(f.reg)] = uint8_t(u8_setbits(value[size_t(f.reg)], f.mask, f.value));
    mask[size_t(f.reg)] = uint8_t(mask[size_t(f.reg)] | f.mask);
  }
  int page = 0;
  for (int i = 0; i < kSi5338Entries; ++i) {
    si5338_reg& e = image[i];
    // Page entries steer the walk and are not changed themselves. Without following them, register
    // 309, which is address 53 on page 1, would be overwritten with the first byte of MultiSynth
    // 0.
    if (e.addr == kSi5338PageReg) page = e.value & 1;
    else if (page == 0 && mask[e.addr] != 0) e.value = uint8_t((e.value & ~mask[e.addr]) | value[e.addr]);
  }
}

// Prints what the plan holds and computes nothing, so it belongs after the last field is set.
void si5338_print_plan(const si5338_soln& s, char* msg, size_t size) {
  msgf(msg, size, "*** Si5338 Setup ***\n");
  msgf(msg, size, "dbglvl:     0x%8.8X \n", unsigned(s.dbglvl));
  msgf(msg, size, "ms_critical %1.1i \n", s.ms_critical);
  msgf(msg, size, "ref_frq: %21.15f \n", s.ref_frq);
  msgf(msg, size, "pfd_frq: %21.15f \n", s.pfd_frq);
  msgf(msg, size, "vco_frq: %21.15f \n", s.vco_frq);
  msgf(msg, size, "p1dividx:   0x%2.2X \n", s.p1dividx);
  msgf(msg, size, "p2dividx:   0x%2.2X \n", s.p2dividx);
  msgf(msg, size, "k:       %21.15f \n", s.k);
  msgf(msg, size, "q:       %21.15f \n", s.q);
  const struct {
    const char* label;
    uint8_t v;
  } bytes[] = {{"pll_kphi:   ", s.pll_kphi}, {"rsel:       ", s.rsel},  {"bwsel:      ", s.bwsel},
               {"vco_gain:   ", s.vco_gain}, {"mscal:      ", s.mscal}, {"ms_pec:     ", s.ms_pec}};
  for (const auto& b : bytes) msgf(msg, size, "%s0x%2.2X \n", b.label, b.v);
  for (int n = 0; n < kSi5338Synths; ++n) {
    msgf(msg, size, "...MultiSynth%1.1i \n", n);
    msgf(msg, size, "     clk_frq_des[%1.1i]: %21.15f\n", n, s.clk_frq_des[n]);
    msgf(msg, size, "     clk_frq_act[%1.1i]: %21.15f\n", n, s.clk_frq_act[n]);
    msgf(msg, size, "     ms_frq_des[%1.1i]:  %21.15f\n", n, s.ms_frq_des[n]);
    msgf(msg, size, "     ms_frq_act[%1.1i]:  %21.15f\n", n, s.ms_frq_act[n]);
    msgf(msg, size, "     ms_rdividx[%1.1i]:  %10u \n", n, s.ms_rdividx[n]);
    const struct {
      const char* name;
      uint32_t v;
    } words[] = {{"ms_a", s.ms_a[n]},   {"ms_b", s.ms_b[n]},   {"ms_c", s.ms_c[n]},
                 {"ms_p1", s.ms_p1[n]}, {"ms_p2", s.ms_p2[n]}, {"ms_p3", s.ms_p3[n]}};
    for (const auto& w : words) msgf(msg, size, "     %s[%1.1i]:   %10u  0x%8.8X \n", w.name, n, w.v, w.v);
  }
}

} // namespace qor::part

extern "C" {

// Types 1 and 2 take the first table, type 4 the second. The image must have room for
// kSi5338Entries entries; it stays untouched when -1 is returned.
int pt_si5338_rgc_default(si5338_reg* image, int mtype, char* msg, size_t size) {
  if (image == nullptr) return -1;
  if (mtype != 1 && mtype != 2 && mtype != 4) {
    qor::part::msgf(msg, size, "ERROR: Unknown module type: pt_si5338_rgc_default ");
    return -1;
  }
  const auto& t = mtype == 4 ? qor::part::si5338_belmir_reg_defaults : si5338_corvil_reg_defaults;
  // Entries beyond the table stay plain selections of page 0, so walking or writing the whole
  // image ends on that page.
  for (int i = 0; i < kSi5338Entries; ++i) image[i] = {kSi5338PageReg, 0x00, 0xFF};
  for (int i = 0; i < kSi5338Defaults; ++i) image[i] = t[i];
  return 0;
}

// Changes the value of the matching entry and leaves its mask alone. An address without an entry,
// such as 230 on page 0, changes nothing and still returns 0.
int pt_si5338_rgc_setbits(si5338_reg* image, int addr, int mask, int value, int page, char* msg, size_t size) {
  if (image == nullptr) return -1;
  if (addr < 0 || addr >= kSi5338PageReg || (page != 0 && page != 1)) {
    qor::part::msgf(msg, size, "ERROR: Invalid register %d on page %d: pt_si5338_rgc_setbits ", addr, page);
    return -1;
  }
  int at = 0;
  for (int i = 0; i < kSi5338Entries; ++i) {
    si5338_reg& e = image[i];
    if (e.addr == kSi5338PageReg) at = e.value & 1;
    else if (e.addr == addr && at == page) e.value = uint8_t(u8_setbits(e.value, mask & 0xFF, value));
  }
  return 0;
}

// The caller sets ref_frq, clk_frq_des, ms_critical and dbglvl, and fills the image beforehand,
// since the plan is merged into entries already there. On failure the image is unchanged but the
// plan is partly overwritten. For a 100 MHz reference and five 100 MHz outputs, the phase detector
// runs at 6.25 MHz, the VCO at 2200 MHz, and each MultiSynth divides by 22.
int pt_si5338_msx_soln(si5338_reg* image, si5338_soln* plan, char* msg, size_t size) {
  if (image == nullptr || plan == nullptr) return -1;
  si5338_soln& s = *plan;
  if (!(s.ref_frq >= kRefMin && s.ref_frq <= kRefMax)) {
    qor::part::msgf(msg, size, "ERROR: Invalid input reference frequency to Si5338.");
    return -1;
  }
  // The largest input divider that brings the reference into the range.
  s.p1dividx = 0;
  // Later matches overwrite earlier ones: 100 MHz passes at 4, 8 and 16 (6.25 MHz) but not at 32
  // (3.125 MHz), so index 4 remains.
  for (int i = 0; i < 6; ++i) {
    const double f = s.ref_frq / p1p2div_tbl[i];
    if (f >= kPfdMin && f <= kPfdMax) s.p1dividx = uint8_t(i);
  }
  s.pfd_frq = s.ref_frq / p1p2div_tbl[s.p1dividx];
  if (!(s.pfd_frq >= kPfdMin && s.pfd_frq <= kPfdMax)) {
    qor::part::msgf(msg, size, "ERROR: Invalid P1 divider frequency to Si5338.");
    return -2;
  }
  s.p2dividx = s.p1dividx;
  // Outputs below the MultiSynth range get the smallest R divider that
  // brings them into it (the largest when none does).
  for (int n = 0; n < kSi5338Synths; ++n) {
    uint32_t m = 0;
    if (s.clk_frq_des[n] < kOutMin) {
      m = 5;
      // Counting down leaves the smallest divider that fits: 1 MHz passes at 32, 16 and 8 but not
      // at 4, so the index is 3 and the MultiSynth runs at 8 MHz.
      for (int i = 5; i >= 0; --i) {
        const double f = s.clk_frq_des[n] * rdiv_msx_tbl[i];
        if (f >= kOutMin && f <= kOutMax) m = uint32_t(i);
      }
    }
    s.ms_rdividx[n] = m;
    s.ms_frq_des[n] = s.clk_frq_des[n] * rdiv_msx_tbl[m];
  }
  s.vco_frq = choose_vco(s, msg, size);
  for (int n = 0; n < kSi5338Synths; ++n) {
    const double x = s.vco_frq / s.ms_frq_des[n];
    const double a = std::trunc(x);
    // Whole parts 5 and 7 are refused whatever the fraction. The negated range test also catches
    // NaN and infinity.
    if (!(a >= 4 && a <= 566) || a == 5 || a == 7) {
      qor::part::msgf(msg, size, "ERROR: Invalid MSx_a coefficient. ");
      return -3;
    }
    const double f = x - a;
    uint32_t b = 0, c = 1;
    if (f > 0) {
      // Rounds to the nearest 1 / 2^23. A fraction just under 1 may round to b equal to c; the
      // formulas below then carry it into the next whole divider.
      b = uint32_t(std::trunc((f < 1 ? f : 1) * kFracUnit + 0.5));
      // A fraction that rounds to nothing is treated as a whole divider, with 0 / 1.
      c = b == 0 ? 1 : uint32_t(kFracUnit);
    }
    s.ms_a[n] = uint32_t(a);
    s.ms_b[n] = b;
    s.ms_c[n] = c;
    s.ms_frq_act[n] = s.vco_frq / (a + double(b) / c);
    s.clk_frq_act[n] = s.ms_frq_act[n] / rdiv_msx_tbl[s.ms_rdividx[n]];
    // P1 is the divider times 128, rounded down, less 512; P2 is the remainder. A divider of 22.25
    // gives 2848 - 512 = 2336 with P2 0. The product can pass 2^32, hence the 64-bit arithmetic.
    // The smallest divider, 4, gives exactly 0.
    const uint64_t p1 = ((uint64_t(a) * c + b) * 128) / c;
    s.ms_p1[n] = p1 > 512 ? uint32_t(p1 - 512) : 0;
    s.ms_p2[n] = uint32_t((uint64_t(b) * 128) % c);
    s.ms_p3[n] = c;
  }
  // Loop filter by phase-detector frequency (the last row it is below), and
  // the VCO gain below 2425 MHz.
  for (const LoopRow& r : kLoopRows)
    if (s.pfd_frq < r.below) {
      s.k = r.k;
      s.rsel = r.rsel;
      s.bwsel = r.bwsel;
    }
  const bool low_vco = s.vco_frq < 2425;
  s.q = low_vco ? 4 : 3;
  s.vco_gain = low_vco ? 1 : 0;
  // The phase-detector gain has a six-bit field: it is held to 63.
  const double kphi = (s.vco_frq / s.pfd_frq) * s.k / (533 * s.q) * std::pow(2500 / s.vco_frq, 3) + 0.5;
  // With the VCO at 2200 MHz, 6.25 MHz at the phase detector, k 185 and q 4, kphi is about 45.3
  // and the field becomes 45. The 0.5 added above turns the truncation into rounding.
  s.pll_kphi = clamp_trunc(kphi, 63);
  // Falls as the VCO rises: 6 at 2200 MHz, 2 at 2840 MHz.
  s.mscal = clamp_trunc((s.vco_frq / 1000) * -6.67 + 20.67 + 0.5, 63);
  s.ms_pec = kMsPec;
  // Comes after the last check, so a refused plan never reaches the image.
  qor::part::si5338_put_plan(image, s);
  if (tracing(s)) qor::part::si5338_print_plan(s, msg, size);
  return 0;
}

} // extern "C"
