// The Si5326 configuration record: register lists, bandwidth, input, the
// divider planner and the dump.
#include "part/si5326.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "part/msgf.h"

namespace qor::part {

const Si5326Preset kSi5326Presets[] = {
    {30000000, 100000000, 9, 20, 6, 10, 270, 5},        {30000000, 125000000, 4, 42, 10, 10, 250, 5},
    {30000000, 110592000, 8, 22, 6, 11, 240, 5},        {110592000, 110592000, 5, 10, 10, 9, 1536, 25},
    {117964800, 117964800, 11, 4, 4, 11, 147456, 3125}, {157286400, 157286400, 9, 4, 4, 9, 196608, 3125},
    {196400000, 196400000, 7, 4, 4, 7, 1964, 25},       {196608000, 196608000, 7, 4, 4, 8, 43008, 625},
    {215040000, 215040000, 6, 4, 4, 9, 7168, 125},      {0, 0, -1, 0, 0, 0, 0, 0},
};

namespace {

// The list of type 16, address << 8 | value; the other types differ in a
// few entries.
constexpr uint32_t kList16[SI5326_LIST_LEN] = {
    0x0609, 0x8880, 0x8800, 0x0A0C, 0x0609, 0x157C, 0x0315, 0x0015, 0x01E4, 0x0282, 0x0412, 0x05ED, 0x0729,
    0x0800, 0x09C0, 0x0B40, 0x1000, 0x1180, 0x1200, 0x132C, 0x143E, 0x16D7, 0x171F, 0x183F, 0x1900, 0x1F00,
    0x2000, 0x2100, 0x2200, 0x2300, 0x2400, 0x2800, 0x2900, 0x2A00, 0x2B00, 0x2C00, 0x2D00, 0x2E00, 0x2F00,
    0x3000, 0x3700, 0x831F, 0x8402, 0x8A0C, 0x8BCF, 0x8E00, 0x8F00, 0x8840, 0x0A00, 0x063E,
};

struct Change {
  int entry; // counted from 1
  uint32_t word;
};
struct TypeList {
  int mtype;
  Change changes[6]; // ends with entry 0
};
constexpr TypeList kTypes[] = {
    {16, {}},
    {32, {{49, 0x0A04}, {50, 0x0628}}},
    {64, {{49, 0x0A04}, {50, 0x0631}}},
    {128, {{1, 0x063F}, {4, 0x0A00}, {5, 0x063F}, {7, 0x0355}, {13, 0x072A}, {50, 0x063F}}},
    {256, {{1, 0x063A}, {5, 0x063A}, {50, 0x063A}}},
    {512, {{1, 0x0636}, {5, 0x0636}, {50, 0x0636}}},
    {1024, {{1, 0x0639}, {5, 0x0639}, {50, 0x0639}, {49, 0x0A04}}},
    {2048, {{49, 0x0A08}, {50, 0x063F}}},
    {4096, {{1, 0x063F}, {5, 0x063F}, {50, 0x063F}, {7, 0x0355}}},
};

uint32_t address(uint32_t entry) { return entry >> 8 & 0xFF; }
uint32_t value(uint32_t entry) { return entry & 0xFF; }

// Replaces the value of every entry of address a.
template <class F> void each_of(si5326_regcfg* rc, uint32_t a, F&& f) {
  const int n = rc->count < 0 ? 0 : rc->count > SI5326_MAX_REGS ? SI5326_MAX_REGS : rc->count;
  for (int i = 0; i < n; ++i)
    if (address(rc->regs[i]) == a) rc->regs[i] = a << 8 | (f(value(rc->regs[i])) & 0xFF);
}

struct Dividers {
  int n1_hs, nc1_ls, nc2_ls, n2_hs, n2_ls, n3;
  int validflag;
};

// The search over the divider chain, in the order of the nested loops over
// n31, n2_hs (down), n2_ls (even, up) and n1_hs (down), the first strictly
// cheaper candidate kept and the first costing nothing ending it. Only the
// (n31, n2_ls) that pass the loops' range checks are visited: both checks
// are monotonic in their divider, so their passing values are runs found
// from an estimate and the checks themselves.
Dividers search(double fref, double dclk1, double dclk2, double w1, double w2, Dividers d) {
  // The first n31 with fref / n31 at most 2 MHz; from there on the phase
  // detector frequency only falls.
  const double est31 = fref / kSi5326F3Max;
  int n31 = est31 > kSi5326N3Max ? kSi5326N3Max : est31 < 3 ? 1 : int(est31) - 2;
  while (n31 > 1 && fref / (n31 - 1) <= kSi5326F3Max) --n31;
  while (n31 < kSi5326N3Max && fref / n31 > kSi5326F3Max) ++n31;
  double best = kSi5326FirstCost;
  double d1[kSi5326HsMax + 1], d2[kSi5326HsMax + 1];
  for (int h = kSi5326HsMin; h <= kSi5326HsMax; ++h) {
    d1[h] = h * dclk1;
    d2[h] = h * dclk2;
  }
  for (; n31 < kSi5326N3Max && fref / n31 >= kSi5326F3Min; ++n31) {
    for (int n2_hs = kSi5326HsMax; n2_hs >= kSi5326HsMin; --n2_hs) {
      auto vco = [&](int n2_ls) { return n2_ls * n2_hs * fref / n31; };
      // First even n2_ls whose VCO reaches the range.
      const double est = kSi5326VcoMin / (n2_hs * fref / n31);
      int ls = est > kSi5326LsMax ? kSi5326LsMax : est < 6 ? 2 : (int(est) - 4) & ~1;
      while (ls > 2 && vco(ls - 2) >= kSi5326VcoMin) ls -= 2;
      while (ls <= kSi5326LsMax && vco(ls) < kSi5326VcoMin) ls += 2;
      for (; ls <= kSi5326LsMax; ls += 2) {
        const double fvco = vco(ls);
        if (fvco > kSi5326VcoMax) break;
        for (int n1_hs = kSi5326HsMax; n1_hs >= kSi5326HsMin; --n1_hs) {
          const double x1 = fvco / d1[n1_hs] + 0.5;
          if (!(x1 >= 1 && x1 < kSi5326LsMax + 1)) continue;
          int J = int(x1);
          if (J != 1) J &= ~1;
          const double err1 = std::fabs(fvco - d1[n1_hs] * J);
          // The weights are not negative, so the cost is at least output 1's
          // share (a rounded sum never falls below one of two non-negative
          // terms): a share not below the best cannot win.
          if (!(w1 * err1 < best)) continue;
          const double x2 = fvco / d2[n1_hs] + 0.5;
          if (!(x2 >= 1 && x2 < kSi5326LsMax + 1)) continue;
          int I = int(x2);
          if (I != 1) I &= ~1;
          const double err2 = std::fabs(fvco - d2[n1_hs] * I);
          const double cost = w1 * err1 + w2 * err2;
          if (!(cost < best)) continue;
          best = cost;
          d = {n1_hs, J, I, n2_hs, ls, n31, 0};
          if (cost <= 0) return d;
          d.validflag = err1 == 0 || err2 == 0 ? 1 : -1;
        }
      }
    }
  }
  return d;
}

// 0 when both achieved outputs are the requested ones, 1 when one is, else -1.
int preset_flag(const si5326_regcfg& rc) {
  constexpr double kSame = 1e-3; // Hz
  const bool one = std::fabs(rc.fclk1 - rc.dclk1) < kSame, two = std::fabs(rc.fclk2 - rc.dclk2) < kSame;
  return one && two ? 0 : one || two ? 1 : -1;
}

void patch(si5326_regcfg* rc) {
  const uint32_t n1 = uint32_t(rc->n1_hs - 4), c1 = uint32_t(rc->nc1_ls - 1), c2 = uint32_t(rc->nc2_ls - 1);
  const uint32_t n2h = uint32_t(rc->n2_hs - 4), n2l = uint32_t(rc->n2_ls - 1);
  const uint32_t a = uint32_t(rc->n31 - 1), b = uint32_t(rc->n32 - 1);
  const uint32_t table[][2] = {
      {0x19, n1 << 5},
      {0x1F, c1 >> 16 & 0xF},
      {0x20, c1 >> 8},
      {0x21, c1},
      {0x22, c2 >> 16 & 0xF},
      {0x23, c2 >> 8},
      {0x24, c2},
      {0x28, n2h << 5 | (n2l >> 16 & 0xF)},
      {0x29, n2l >> 8},
      {0x2A, n2l},
      {0x2B, a >> 16 & 0x7},
      {0x2C, a >> 8},
      {0x2D, a},
      {0x2E, b >> 16 & 0x7},
      {0x2F, b >> 8},
      {0x30, b},
  };
  for (const auto& t : table) each_of(rc, t[0], [&](uint32_t) { return t[1]; });
}

} // namespace
} // namespace qor::part

using namespace qor::part;

extern "C" {

int si5326_regcfg_init(si5326_regcfg* rc, int mtype) {
  if (rc == nullptr) return -1;
  rc->count = 0;
  std::memset(rc->regs, 0, sizeof rc->regs);
  const TypeList* t = nullptr;
  for (const TypeList& l : kTypes)
    if (l.mtype == mtype) t = &l;
  if (t == nullptr) {
    errno = EINVAL;
    std::perror("Unknown module type in func: si5326_init_registers");
    rc->initmagic = 0; // a record whose init failed is refused, even one set up before
    return -1;
  }
  rc->mtype = mtype;
  std::memcpy(rc->regs, kList16, sizeof kList16);
  for (const Change& c : t->changes)
    if (c.entry > 0) rc->regs[c.entry - 1] = c.word;
  rc->count = SI5326_LIST_LEN;
  rc->fvco = rc->fclk1 = rc->fclk2 = 0;
  rc->initmagic = SI5326_MAGIC;
  return 0;
}

int si5326_regcfg_bwsel(si5326_regcfg* rc, int bwsel) {
  if (rc == nullptr || bwsel < 0 || bwsel > 15) return -1;
  if (rc->initmagic != SI5326_MAGIC) return -2;
  each_of(rc, 0x02, [&](uint32_t v) { return uint32_t(bwsel) << 4 | (v & 0x0F); });
  return 0;
}

int si5326_regcfg_clkin(si5326_regcfg* rc, int clkin) {
  if (rc == nullptr || (clkin != 1 && clkin != 2 && clkin != 4)) return -1;
  if (rc->initmagic != SI5326_MAGIC) return -2;
  if (clkin == 4) each_of(rc, 0x00, [](uint32_t v) { return v | 0x02; });
  else each_of(rc, 0x03, [&](uint32_t v) { return (v & 0x3F) | (clkin == 2 ? 0x40u : 0u); });
  return 0;
}

int si5326_regcfg_dividers(si5326_regcfg* rc) {
  if (rc == nullptr || rc->initmagic != SI5326_MAGIC) return -1;
  rc->validflag = -1;
  rc->n1_hs = kSi5326HsMax;
  rc->nc1_ls = rc->nc2_ls = kSi5326LsMax;
  rc->n2_hs = kSi5326HsMax;
  rc->n2_ls = kSi5326LsMax;
  rc->n31 = rc->n32 = kSi5326N3Max;
  // Inputs that are no finite numbers are refused like those below 2000 Hz.
  if (!std::isfinite(rc->fref) || !std::isfinite(rc->dclk1) || !std::isfinite(rc->dclk2) ||
      !std::isfinite(rc->dwght1) || !std::isfinite(rc->dwght2))
    return -1;
  if (rc->fref < kSi5326MinInput || rc->dclk1 < kSi5326MinInput || rc->dclk2 < kSi5326MinInput) return -1;
  if (rc->dwght1 < 0) rc->dwght1 = 1;
  if (rc->dwght2 < 0) rc->dwght2 = 1;
  Dividers d{rc->n1_hs, rc->nc1_ls, rc->nc2_ls, rc->n2_hs, rc->n2_ls, rc->n31, -1};
  const Si5326Preset* p = kSi5326Presets;
  while (p->n1_hs != -1 && !(std::fabs(rc->dclk1 - p->dclk1) + std::fabs(rc->dclk2 - p->dclk2) < 1e-6)) ++p;
  if (p->n1_hs != -1) d = {p->n1_hs, p->nc1_ls, p->nc2_ls, p->n2_hs, p->n2_ls, p->n3, 0};
  else d = search(rc->fref, rc->dclk1, rc->dclk2, rc->dwght1, rc->dwght2, d);
  rc->validflag = d.validflag;
  rc->n1_hs = d.n1_hs;
  rc->nc1_ls = d.nc1_ls;
  rc->nc2_ls = d.nc2_ls;
  rc->n2_hs = d.n2_hs;
  rc->n2_ls = d.n2_ls;
  rc->n31 = rc->n32 = d.n3;
  rc->f3 = rc->fref / rc->n31;
  rc->fvco = rc->f3 * rc->n2_ls * rc->n2_hs;
  rc->fclk1 = rc->fvco / (rc->nc1_ls * rc->n1_hs);
  rc->fclk2 = rc->fvco / (rc->nc2_ls * rc->n1_hs);
  // The presets are 10 MHz solutions matched on the outputs alone, and two
  // rows miss one output even from 10 MHz: a preset reports what it makes
  // from this input, as the search would, so that the caller warns.
  if (p->n1_hs != -1) rc->validflag = preset_flag(*rc);
  patch(rc);
  return rc->validflag;
}

int si5326_regcfg_debug(const si5326_regcfg* rc, char* msg, size_t size) {
  if (rc == nullptr || rc->debuglevel <= 0) return -1;
  qor::part::msgf(msg, size, " \n----<<<<< Si5326 Debug >>>>>----\n");
  qor::part::msgf(msg, size, "  initmagic: 0x%8.8X  0x%8.8X\n", unsigned(SI5326_MAGIC), unsigned(rc->initmagic));
  if (rc->initmagic != SI5326_MAGIC) return -1;
  const struct {
    const char* name;
    int32_t v;
  } ints[] = {{"debuglevel", rc->debuglevel},
              {"mtype", rc->mtype},
              {"validflag", rc->validflag},
              {"n1_hs", rc->n1_hs},
              {"nc1_ls", rc->nc1_ls},
              {"nc2_ls", rc->nc2_ls},
              {"n2_hs", rc->n2_hs},
              {"n2_ls", rc->n2_ls},
              {"n31", rc->n31},
              {"n32", rc->n32}};
  const struct {
    const char* name;
    double v;
  } dbls[] = {{"fref", rc->fref},   {"f3", rc->f3},         {"fvco", rc->fvco},
              {"dclk1", rc->dclk1}, {"fclk1", rc->fclk1},   {"dclk2", rc->dclk2},
              {"fclk2", rc->fclk2}, {"dwght1", rc->dwght1}, {"dwght2", rc->dwght2}};
  // Names with their colon take nine columns, longer ones one blank after.
  char label[16];
  auto name = [&](const char* n) {
    std::snprintf(label, sizeof label, "%s:", n);
    return label;
  };
  for (const auto& f : ints) qor::part::msgf(msg, size, "  %-8s %d \n", name(f.name), f.v);
  for (const auto& f : dbls) qor::part::msgf(msg, size, "  %-8s %f \n", name(f.name), f.v);
  qor::part::msgf(msg, size, " \n");
  if (rc->debuglevel >= 2) {
    const int n = rc->count < 0 ? 0 : rc->count > SI5326_MAX_REGS ? SI5326_MAX_REGS : rc->count;
    for (int i = 0; i < n; ++i)
      qor::part::msgf(msg, size, "  Si5326 Register: %3i  %3d  0x%8.8X\n", i, int(rc->regs[i] >> 8 & 0xFF),
                      unsigned(rc->regs[i]));
    qor::part::msgf(msg, size, " \n");
  }
  return 0;
}

} // extern "C"
