// The selvik module's link planning and chip programming: the JESD204B link
// plan, the LMX2592 synthesizer, the AD6688 converter and its DDC tuning,
// the FPGA transceiver PLLs and JESD204B receive core.
#include <cmath>
#include <cstdio>

#include "bus/iomstate.h"
#include "iom/keyargs.h"
#include "iom/selvik/selvik.h"
#include "iom/selvik/selvik_plan.h"
#include "part/frac2rat.h"

using namespace qor::iom::selvik;
using qor::iom::set_state_field;
using qor::iom::state_field;
namespace sp = qor::iom::selvik;

namespace {

// Plans the JESD204B link for a wanted rate and programs the synthesizer, converter, transceivers
// and receive core to match, sending its part commands through selvik_wr. The steps pass their
// data through the module's state block rather than through arguments. jesd_findLMF must therefore
// come first, as it stores the link fields, DDC count and divider the others read. The caller adds
// the ADC clock and the DDC records before ad6688_cfg and DDC_setfreq. Nothing here calls iom_exec
// or iom_set_state; running the commands and writing the block back is left to the caller.
int word(const int32_t* st, int off) { return state_word(st, off); }

void adc_wr(QUBSTRUCT* p, int port, int reg, int value) { selvik_wr(p, port, kPartAdc, 2, reg, value, kMask); }

sp::Link link_of(const int32_t* st) {
  sp::Link k;
  k.dec = word(st, kLinkDec), k.L = word(st, kLinkL), k.F = word(st, kLinkF), k.K = word(st, kLinkK);
  k.M = word(st, kLinkM), k.CS = word(st, kLinkCs), k.N = word(st, kLinkN), k.subclass = word(st, kLinkSubclass);
  k.Np = word(st, kLinkNp), k.S = word(st, kLinkS), k.HD = word(st, kLinkHd), k.CF = word(st, kLinkCf);
  return k;
}

// Writes back all that link_of reads but the subclass. That field belongs to selvik_setup, which
// sets it from JESDSC before the first attempt, so a new plan must leave it in place.
void store_link(int32_t* st, const sp::Link& k) {
  set_state_field<int32_t>(st, kLinkDec, k.dec);
  set_state_field<int32_t>(st, kLinkL, k.L);
  set_state_field<int32_t>(st, kLinkF, k.F);
  set_state_field<int32_t>(st, kLinkK, k.K);
  set_state_field<int32_t>(st, kLinkM, k.M);
  set_state_field<int32_t>(st, kLinkCs, k.CS);
  set_state_field<int32_t>(st, kLinkN, k.N);
  set_state_field<int32_t>(st, kLinkNp, k.Np);
  set_state_field<int32_t>(st, kLinkS, k.S);
  set_state_field<int32_t>(st, kLinkHd, k.HD);
  set_state_field<int32_t>(st, kLinkCf, k.CF);
}

// The six low bytes of a word to six registers, least significant first.
void six_bytes(QUBSTRUCT* p, int port, int reg, int64_t v) {
  // The unsigned cast makes the shift well defined for a negative word as well. For v =
  // 0x123456789ABC, reg gets 0xBC and reg + 5 gets 0x12.
  for (int i = 0; i < 6; ++i) adc_wr(p, port, reg + i, int((uint64_t(v) >> (8 * i)) & 0xFF));
}

} // namespace

extern "C" {

// Returns the converter clock in MHz, or -1 for a null block or a rate without a plan. On failure
// the state block is unchanged, and callers test for a negative result.
double jesd_findLMF(QUBSTRUCT* p, int port, int rate, int32_t* st, int* divider, int* linksel, int* decidx) {
  if (st == nullptr) return -1.0;
  const double adcrate = iom_getcfgd(p, port, "ADCRATE", 0.0);
  const sp::LmfPlan r = sp::plan_lmf(rate, adcrate);
  if (r.error == sp::LmfPlan::kNoRate) {
    std::printf("ERROR: No valid Configuration found for rate=%d\n", rate);
    return -1.0;
  }
  if (r.inexact)
    std::printf("WARNING: Unable to meet desired rate of %f MHz, using %f MHz instead\n", rate / 1e6, r.met);
  // Capped so that the narrowing to int stays in range. The value is only printed; the plan keeps
  // its own.
  const int shown = r.shown_rate > INT32_MAX ? INT32_MAX : int(r.shown_rate);
  // Set ahead of the LMF check, so the caller has the index even when that check fails.
  if (decidx) *decidx = r.index;
  if (r.error == sp::LmfPlan::kNoLmf) {
    std::printf("ERROR: Unable to find suitable LMF for rate=%d\n", shown);
    return -1.0;
  }
  // The plan is laid over the stored link, so a field that fill leaves alone keeps its stored
  // value.
  sp::Link k = link_of(st);
  r.fill(k);
  store_link(st, k);
  // Each DDC feeds two converters of the link, so M = 4 makes two DDCs. ad6688_cfg reads this
  // count.
  set_state_field<int32_t>(st, kDdcCount, r.M / 2);
  selvik_wr(p, port, kPartSync, 0, 0, int32_t(sp::sysref_word(r.M, r.L)), kMask);
  if (detail(p)) {
    const int d = 32 * r.M / r.L;
    const double fpga = r.linkclk / d, adc = r.divider * r.linkclk / 128;
    std::fprintf(stderr, "JESD Link Parameters::::\n");
    std::fprintf(stderr, "Desired Rate = %d\n", shown);
    std::fprintf(stderr, "Calculated Sample Rate = %f, Decimation = %d\n", r.adc, r.dec());
    std::fprintf(stderr, "LMF = %d%d%d\n", r.L, r.M, r.F);
    std::fprintf(stderr, "JESD lane rate = %f\n", r.lane);
    std::fprintf(stderr, "Link clk = %f, LMX_divide = %f\n", r.linkclk, double(r.divider));
    std::fprintf(stderr, "FPGA SYSREF calculation: D=32*M/L=%d, FPGA sysref = %f, ADC sysref = %f, ratio=%f\n", d, fpga,
                 adc, adc / fpga);
  }
  // Two different dividers leave here. The one stored in the block picks the transceiver PLL
  // configuration in xcvr_setup, and lmx_divider goes out to the caller for selvik_lmx2592.
  set_state_field<int32_t>(st, kDivider, r.divider);
  if (divider) *divider = r.lmx_divider;
  if (linksel) *linksel = r.linksel;
  return r.adc;
}

// Writes the register image first and then the masked fields for idac and divider, so those fields
// override what the image holds.
int selvik_lmx2592(QUBSTRUCT* p, int port, int divider, int pwr, int cp, int cplow, double fhz, int idac, int) {
  selvik_wr(p, port, kPartLmx, 0, 0, 1, kMask);
  selvik_ud(p, port, 500 * kMs);
  selvik_wr(p, port, kPartLmx, 2, 0, 1, kMask);
  const sp::LmxImage img = sp::lmx2592_program(pwr, cp, cplow, fhz);
  // The last entry is held back until the fields below are patched, then written on its own. The
  // image must therefore hold at least one entry.
  for (size_t i = 0; i + 1 < img.size(); ++i) selvik_wr(p, port, kPartLmx, 2, img[i].first, img[i].second, kMask);
  selvik_wr(p, port, kPartLmx, 2, 8, 0x2000, 0x2000);
  // Nine bits of idac sit at bits 3 to 11, which is what the mask 0xFF8 covers. The default of 300
  // becomes 0x960.
  selvik_wr(p, port, kPartLmx, 2, 19, int32_t((uint32_t(idac) & 0x1FFu) << 3), 0xFF8);
  sp::LmxDivider d{};
  if (sp::lmx2592_divider(divider, d)) {
    selvik_wr(p, port, kPartLmx, 2, 35, d.r35bit2, 0x4);
    selvik_wr(p, port, kPartLmx, 2, 35, d.r35, 0x1E00);
    selvik_wr(p, port, kPartLmx, 2, 36, d.r36, 0xF);
  } else {
    std::printf("ERROR: LMX divide of %d not supported...\n", divider);
  }
  selvik_wr(p, port, kPartLmx, 2, img.back().first, img.back().second, kMask);
  return 0;
}

int ad6688_cfg(QUBSTRUCT* p, int port, int32_t* st) {
  if (st == nullptr) return -1;
  const int dcs1 = iom_getcfgl(p, port, "AD6688_DCS1", 0);
  const int dcs2 = iom_getcfgl(p, port, "AD6688_DCS2", 3);
  const int adcfs = iom_getcfgl(p, port, "AD6688_ADCFS", 0) > 0 ? 15 : 0;
  struct Step {
    int reg, value;
    bool wait;
  };
  // Table order is write order, and wait marks the entries followed by a 5 ms delay. 0x571 gets
  // 0x15 here and 0x14 near the end of the function, so its bit 0 stays set while the link
  // parameters are written and is cleared once they are in.
  const Step steps[] = {{0x002, 3, true},     {0x002, 0, true},    {0x000, 1, true},  {0x001, 2, true},
                        {0x11C, dcs1, false}, {0x11E, dcs2, true}, {0x108, 1, true},  {0x1910, adcfs, false},
                        {0x120, 0, false},    {0x109, 0, false},   {0x10A, 0, false}, {0x120, 2, false},
                        {0x110, 0, false},    {0x111, 0, false},   {0x112, 0, false}, {0x571, 0x15, false},
                        {0x561, 1, false}};
  for (const Step& s : steps) {
    adc_wr(p, port, s.reg, s.value);
    if (s.wait) selvik_ud(p, port, 5 * kMs);
  }
  const sp::Link k = link_of(st);
  adc_wr(p, port, 0x201, sp::ad6688_dec_code(k.dec));
  // The block has four DDC records; a count beyond them is taken as four.
  const int count = word(st, kDdcCount);
  const int ddcs = count < 0 ? 0 : count > 4 ? 4 : count;
  const int gainsel = word(st, kGainSel) & 1;
  for (int i = 0; i < ddcs; ++i) {
    const int rec = kDdc + kDdcStride * i;
    const auto [code, mode] = sp::ad6688_ddc_code(word(st, rec + 8));
    // Each DDC has a block of 0x20 registers, so the second one's pair is 0x330 and 0x331. The
    // gain selection is bit 6 of the first, beside the decimation code from the record.
    adc_wr(p, port, 0x310 + 0x20 * i, gainsel * 0x40 | code);
    adc_wr(p, port, 0x311 + 0x20 * i, sp::ad6688_source_bits(word(st, rec + 12)) | mode);
  }
  // One and two DDCs are written as their count, more than two as 3, so four DDCs also give 3.
  adc_wr(p, port, 0x200, count > 2 ? 3 : count & 0xF);
  const double adc = state_field<double>(st, kAdc);
  // Lane rate in Mbit/s: the sample bits of M converters at the decimated rate, times 10/8 for
  // 8b/10b coding, shared by L lanes. With M = 2, Np = 16, adc = 3000, dec = 4 and L = 4 it is
  // 7500. dec and L must not be zero.
  const double lane = double(k.M) * k.Np * 10 * adc / (double(k.dec) * k.L * 8);
  if (progress(p)) std::fprintf(stderr, "SELVIK JESD Rate calculated as %f MHz\n", lane);
  const int code = sp::ad6688_rate_code(lane);
  if (code == -1) {
    std::printf("JESD Lane rate too low, something is messed up...");
    return -1;
  }
  if (code == -2) {
    std::printf("JESD Lane rate too high, something is messed up...");
    return -1;
  }
  adc_wr(p, port, 0x56E, code);
  adc_wr(p, port, 0x5B0, sp::ad6688_lane_mask(k.L));
  // JESD204B sends these parameters less one, here and in the lines below. Eight lanes give 7,
  // with bit 7 set 0x87; K = 32 gives 0x1F.
  adc_wr(p, port, 0x58B, int((uint32_t(k.L) - 1) & 0x1F) | 0x80);
  adc_wr(p, port, 0x58C, int((uint32_t(k.F) - 1) & 0xFF));
  adc_wr(p, port, 0x58D, int((uint32_t(k.K) - 1) & 0x1F));
  adc_wr(p, port, 0x58E, int((uint32_t(k.M) - 1) & 0xFF));
  // N less one fills the low five bits and CS the top two: N = 14 with CS = 2 gives 0x8D.
  adc_wr(p, port, 0x58F, int(((uint32_t(k.N) - 1) & 0x1F) | ((uint32_t(k.CS) << 6) & 0xFF)));
  adc_wr(p, port, 0x590, int((uint32_t(k.subclass) & 3) << 5 | ((uint32_t(k.Np) - 1) & 0x1F)));
  adc_wr(p, port, 0x591, int((uint32_t(k.S) - 1) & 0x1F));
  adc_wr(p, port, 0x592, 0);
  adc_wr(p, port, 0x571, 0x14);
  ad6688_initjesd(p, port);
  return 0;
}

// Pulses bits in three registers in a fixed order and leaves each pulsed bit cleared, so the
// sequence can be repeated on its own, as selvik_testset does.
void ad6688_initjesd(QUBSTRUCT* p, int port) {
  const int steps[][2] = {{0x1228, 0x4F}, {0x1228, 0x0F}, {0x1222, 0x00}, {0x1222, 0x04},
                          {0x1222, 0x00}, {0x1262, 0x08}, {0x1262, 0x00}};
  for (const auto& s : steps) adc_wr(p, port, s[0], s[1]);
}

// Reads the wanted frequency (MHz) from record k, which counts from 1, and replaces it with the
// one the tuning words really give. kAdc must be set before. A refused request leaves both the
// record and the chip untouched.
int DDC_setfreq(QUBSTRUCT* p, int k, int32_t* st) {
  if (st == nullptr || k < 1 || k > 4) {
    std::printf("DDC_setfreq: no DDC record %d\n", k);
    return -1;
  }
  const int rec = kDdc + kDdcStride * (k - 1);
  const double fs = state_field<double>(st, kAdc);
  double f = state_field<double>(st, rec);
  // Nothing that is no number, nor a rate that is none, becomes a tuning word.
  if (!std::isfinite(f) || !std::isfinite(fs) || !(fs > 0)) {
    std::printf("DDC_setfreq: cannot tune DDC %d to %f MHz at an ADC rate of %f MHz\n", k, f, fs);
    return -1;
  }
  const bool inv = word(st, kSpinv) != 0;
  double e = 0;
  if (p->xstate == 0) {
    e = p->xcf;
    if (p->xcfb > 0 && f < p->xcfb) e = 0;
  } else if (p->xloact && p->xinv) {
    e = p->xcf;
  }
  if (!std::isfinite(e)) e = 0;
  // f = 70 with e = 100 becomes -130, or 130 when kSpinv is set. The two steps are undone below in
  // reverse order, so the record holds a frequency in the caller's own terms.
  if (e != 0) f -= 2 * e;
  if (inv) f = -f;
  // fmod keeps the sign, so the fraction lies between -1 and 1. At fs = 3000, f = 3500 leaves 500,
  // a sixth of the rate.
  const double g = std::fmod(f, fs);
  int32_t m = 0, n = 1;
  if (frac2rat(&m, &n, g / fs) != 0)
    std::printf("ERROR:: Tuning to %0.16f not possible... M=%d,N=%d\n", f, int(m), int(n));
  const sp::Ftw w = sp::ddc_words(m, n, fs);
  double actual = w.actual;
  if (inv) actual = -actual;
  if (e != 0) actual += 2 * e;
  set_state_field<double>(st, rec, actual);
  // DDC 1 starts at 0x316 and DDC 2 at 0x336. Port 1 is a formality, since selvik_wr ignores the
  // port it is given.
  six_bytes(p, 1, 0x2F6 + 0x20 * k, w.ftw);
  six_bytes(p, 1, 0x390 + 0x10 * (k - 1), w.a);
  six_bytes(p, 1, 0x398 + 0x10 * (k - 1), w.b);
  return 0;
}

int xcvr_setup(QUBSTRUCT* p, int port, int32_t* st) {
  if (st == nullptr) return -1;
  const int cfg = sp::xcvr_pll_config(word(st, kDivider));
  for (int n = 0; n < 8; ++n) {
    // Channel n has its registers at 0x400 * n. The write of 2 to the base opens the channel's
    // sequence and the write of 1 closes it, so both must stay around the steps between them.
    const int b = 0x400 * n;
    selvik_wr(p, port, kPartXcvr, 2, b, 2, kMask);
    if (detail(p)) std::fprintf(stderr, "Using PLL Configuration %d, DEC = %d\n", cfg, word(st, kDdc + 8));
    // Address 0xFFF makes selvik_wr send the value alone, without an address command.
    // Configuration 2 for channel 3 goes out as 0x302.
    selvik_wr(p, port, kPartXcvr, 2, 0xFFF, cfg | 0x100 * n, kMask);
    int32_t v = 0;
    selvik_rd(p, port, kPartXcvr, 3, b + 0x100, &v, kMask);
    selvik_wr(p, port, kPartXcvr, 2, b + 0x100, v | 2, kMask);
    // Waits for the calibration-busy byte to clear, for 101 reads at most, and then goes on either
    // way; transceivers() polls the same byte again afterwards.
    for (int i = 0; i < 101; ++i) {
      int32_t s = 0;
      selvik_rd(p, port, kPartRst, 1, 2, &s, kMask);
      if ((s & 0xFF) == 0) break;
    }
    selvik_wr(p, port, kPartXcvr, 2, b, 1, kMask);
  }
  return 0;
}

int jesd_setup(QUBSTRUCT* p, int port, int32_t* st) {
  if (st == nullptr) return -1;
  const sp::Link k = link_of(st);
  selvik_wr(p, port, kPartJesd, 2, 0, 0, kMask);
  // Registers 1 to 8 stand for the lanes. With L = 4 the first four get 4 and the rest get 6.
  for (int j = 0; j < 8; ++j) selvik_wr(p, port, kPartJesd, 2, j + 1, j < k.L ? 4 : 6, kMask);
  selvik_wr(p, port, kPartJesd, 2, 37, int32_t(sp::jesd_reg37(k)), kMask);
  selvik_wr(p, port, kPartJesd, 2, 38, int32_t(sp::jesd_reg38(k)), kMask);
  selvik_wr(p, port, kPartJesd, 2, 48, int32_t(sp::jesd_reg48(k)), kMask);
  selvik_wr(p, port, kPartJesd, 2, 21, 0x3F5, kMask);
  return 0;
}

} // extern "C"
