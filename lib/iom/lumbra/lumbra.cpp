// The lumbra converter module (A2D revision 11): its clock set-up and
// enable. The module comes in two variants, told apart by a probe of
// register 0: one with an on-module Si5326 clock multiplier (which for the
// jittery rate ranges also drives the module's N/D synthesizer), an older
// one with the N/D synthesizer alone.
#include <cstdio>
#include <initializer_list>

#include "bus/modreg.h"
#include "iom/lumbra/lumbra.h"
#include "part/ndsynth.h"
#include "part/si5326plan.h"

namespace {

constexpr int kMHz = 1000000;
constexpr int32_t kReg0 = 0, kReg1 = 1, kReg2 = 2, kReg3 = 3, kReg4 = 4, kReg5 = 5;
constexpr int32_t kProbe = 7;             // register 0 reads this back on the Si5326 variant
constexpr int kSi5326Type = 64;           // the Si5326 list of this module
constexpr int kEntryA = 48, kEntryB = 49; // list entries 49 and 50, replaced per clock path
constexpr int kNdLow = 0x10000, kNdMid = 0x20000, kNdHigh = 0x40000;

void wr(QUBSTRUCT* p, int site, int32_t reg, uint32_t v) { qub_wmodreg(p, site, reg, int32_t(v), 32); }
const char* cfg(const QUBSTRUCT* p) { return p->config ? p->config : ""; }
bool has(const QUBSTRUCT* p, const char* name) { return findflag(name, cfg(p)) >= 0; }

// The letter after "MUXCLK=" (0 without one).
char muxclk_letter(const QUBSTRUCT* p) {
  char mux[QUB_FLAGVAL] = "";
  return findstrflagn("MUXCLK", cfg(p), mux, sizeof mux, 1) > 0 ? mux[0] : 0;
}

// A letter other than A, B, N (or none) is reported; the set-up goes on
// with the default clock.
void check_letter(char letter, int site) {
  if (letter == 0 || letter == 'A' || letter == 'B' || letter == 'N' || letter == 'P') return;
  std::printf("Illegal MUXCLK=%c flag - ignored\n", letter);
  std::printf("Allowable Clock Choices: MUXCLK=%s%sN,P,or P w/flag PREFX\n", site == 2 ? "" : "A,",
              site == 1 ? "" : "B,");
}

// The start of each set-up: the converter's reset and mode words.
void start(QUBSTRUCT* p, int site, bool si5326) {
  wr(p, site, kReg0, 0x10040);
  wr(p, site, kReg0, si5326 ? 0x430040 : 0x410040);
  wr(p, site, kReg0, 2);
  wr(p, site, kReg0, 0x400002);
}

// The N/D synthesizer's three words: N and D with their select codes, then
// the latch word.
void nd_words(QUBSTRUCT* p, int site, const qor::part::NdPlan& nd, uint32_t n_code, uint32_t d_code, uint32_t latch) {
  wr(p, site, kReg0, (uint32_t(nd.n) << 4) | n_code);
  wr(p, site, kReg0, (uint32_t(nd.d) << 4) | d_code);
  wr(p, site, kReg0, latch);
}

int reference(const QUBSTRUCT* p) {
  const int r = findintflagdef("PREFX", cfg(p), 0);
  return has(p, "PREFX") && r >= 2 ? r : 10 * kMHz;
}

// The Si5326 variant.
int setup_si5326(QUBSTRUCT* p, int site, int rate, uint32_t lsb) {
  if (rate > 945 * kMHz && rate < 970 * kMHz) {
    std::printf("\nErr: LUMBRA Will Not Operate For Sample Rate Range of %d Mhz to %d MHz\n", 945, 970);
    return -1;
  }
  const char letter = muxclk_letter(p);
  if (letter != 'P') {
    check_letter(letter, site);
    start(p, site, true);
    wr(p, site, kReg3, lsb | 4);
    if (rate < 200 * kMHz) {
      std::printf("Error: Minimum External Clock Rate = %d MHz\n", 200);
      std::printf("Error: Increase Clock Rate or Use On Board Clock Synthesizer For Desired Rate.\n");
      return -1;
    }
    if (rate > 900 * kMHz) {
      std::printf("Error: Maximum External Clock Rate = %d MHz\n", 900);
      std::printf("Error: Reduce Clock Rate or Use On Board Clock Synthesizer For Desired Rate.\n");
      return -1;
    }
    for (uint32_t w : {0x8880u, 0x8800u, 0x0631u, 0x157Cu, 0x0345u, 0x0016u}) lumbra_wmodreg_si5326(p, site, w);
    udelay(1000);
    return 0;
  }
  start(p, site, true);
  if (rate < 25 * kMHz) {
    std::printf("Error: Minimum External Clock Rate = %d MHz\n", 25);
    std::printf("Error: Increase Clock Rate For Desired Rate.\n");
    return -1;
  }
  int g = 0;
  int64_t r = rate;
  for (; r < 200 * kMHz; r *= 2) ++g;
  const bool j1 = r > 1134000000 && r<1213000000, j2 = r> 1417000000 && r < 1560000000;
  const bool jitter = g == 0 && (j1 || j2);
  double target = double(r);
  if (jitter) {
    wr(p, site, kReg3, lsb);
    target = 10e6;
    if (!has(p, "A2DWARNOFF")) {
      std::printf("WARN: Sample rates between 1.134GHz and 1.213GHz or 1.417GHz and 1.560GHz require\n");
      std::printf("      the use of circuitry with reduced jitter performance.  Operation is allowed\n");
      std::printf("      but with reduced jitter performance in these ranges.\n");
      std::printf("      Use the flag A2DWARNOFF to allow operation and remove this message.\n");
      return -1;
    }
  } else {
    wr(p, site, kReg3, (uint32_t(g) << 4) | lsb | 4);
  }
  const int ref = reference(p);
  si5326_regcfg rc;
  if (qor::part::plan_si5326_clock(rc, ref, target, kSi5326Type, has(p, "PREFX") ? 2 : 1) != 0)
    std::printf("LUMBRA Warning: A/D sample rate not possible. Using %f\n", rc.fclk2);
  rc.regs[kEntryA] = jitter ? 0x0A08 : 0x0A04;
  rc.regs[kEntryB] = jitter ? 0x060A : 0x0631;
  for (int i = 0; i < rc.count; ++i) lumbra_wmodreg_si5326(p, site, rc.regs[i]);
  if (!jitter) {
    udelay(1000);
    return 0;
  }
  udelay(4000);
  const qor::part::NdPlan nd = qor::part::plan_nd(r, ref, j2 ? kNdHigh : kNdMid);
  wr(p, site, kReg3, (uint32_t(g) << 4) | lsb);
  if (j1) nd_words(p, site, nd, 0x400004, 0x400007, 0x400012);
  else nd_words(p, site, nd, 0x400003, 0x400006, 0x400012);
  udelay(1000);
  return 0;
}

// The older variant's bands of the doubled rate: the search limit, the low
// bits of register 3 and the select codes of the N, D and latch words.
// Each band reaches up to the next one's start, so that no rate falls
// between two bands.
struct Band {
  int64_t lo, hi;
  int limit;
  uint32_t low, n_code, d_code, latch;
};
constexpr Band kBands[] = {
    {750000000, 841850000, kNdLow, 8, 0x400005, 0x400008, 0x400022},
    {841850001, 944947999, kNdLow, 6, 5, 8, 0x22},
    {944948000, 1060672200, kNdMid, 0xC, 0x400004, 0x400007, 0x400012},
    {1060672201, 1190568900, kNdMid, 4, 4, 7, 0x12},
    {1190568901, 1336373400, kNdHigh, 0xC, 0x400003, 0x400006, 0x400012},
    {1336373401, 1600000000, kNdHigh, 4, 3, 6, 0x12},
};

int setup_older(QUBSTRUCT* p, int site, int rate, uint32_t lsb) {
  const char letter = muxclk_letter(p);
  if (letter != 'P') {
    check_letter(letter, site);
    start(p, site, false);
    wr(p, site, kReg3, lsb | 1);
    return 0;
  }
  if (rate <= 0) {
    std::printf("Error: LUMBRA Sample Rate Must Be Above 0 Hz (%d)\n", rate);
    return -1;
  }
  if (rate > 1600 * kMHz) {
    std::printf("Error: LUMBRA Maximum Sample Rate = %d MHz\n", 1600);
    return -1;
  }
  start(p, site, false);
  int g = 0;
  int64_t r = rate;
  for (; r < 750 * kMHz; r *= 2) ++g;
  const Band* band = &kBands[0];
  for (const Band& b : kBands)
    if (r >= b.lo && r <= b.hi) band = &b;
  const qor::part::NdPlan nd = qor::part::plan_nd(r, reference(p), band->limit);
  const uint32_t pf = has(p, "PREFX") ? 1 : 0;
  wr(p, site, kReg3, (uint32_t(g) << 4) | pf | lsb | band->low);
  nd_words(p, site, nd, band->n_code, band->d_code, band->latch);
  udelay(1000);
  return 0;
}

} // namespace

extern "C" {

void lumbra_wmodreg_si5326(QUBSTRUCT* p, int site, uint32_t word) {
  wr(p, site, kReg4, (word >> 8) & 0xFF);
  udelay(1000);
  wr(p, site, kReg4, (word & 0xFF) | 0x4000);
  udelay(1000);
}

int qub_setup_lumbra(QUBSTRUCT* p, int site, int, int, int rate, int, int) {
  wr(p, site, kReg2, 0);
  wr(p, site, kReg0, 0);
  wr(p, site, kReg5, kProbe);
  udelay(1000);
  const int32_t v = qor::bus::rmodreg_value(p, site, kReg0, 32);
  udelay(1000);
  wr(p, site, kReg5, 0);
  const uint32_t lsb = has(p, "LSBP") ? 0x40 : 0;
  return v == kProbe ? setup_si5326(p, site, rate, lsb) : setup_older(p, site, rate, lsb);
}

int qub_enable_lumbra(QUBSTRUCT* p, int site, int on) {
  wr(p, 2, kReg2, 0);
  if (on) {
    wr(p, site, kReg1, 0);
    udelay(1000);
    wr(p, site, kReg1, 4);
    udelay(1000);
    wr(p, site, kReg2, 1);
    udelay(1000);
  }
  return 0;
}

} // extern "C"
