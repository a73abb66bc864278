// The corvil L-band tuner module's driver: its state block, and the
// programming of its chips and FPGA blocks through numbered part commands
// (preselector, coarse gain, STV6111 tuner, ADS42B49 converter, Si5338
// clock generator, half-band and compensation filters, DC-offset and IQ
// corrections, level meter, RF detector, control word and clock status),
// and the library's plan query for the L-band modules, worked out on a
// scratch state block.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "bus/iomblock.h"
#include "bus/iomparts.h"
#include "bus/iomstate.h"
#include "hw/classcodes.h"
#include "hw/modstate.h"
#include "iom/corvil/corvil.h"
#include "iom/corvil/corvil_plan.h"
#include "iom/keyargs.h"
#include "part/chipimage.h"
#include "part/si5338.h"
#include "part/stv6111.h"

namespace cv = qor::iom::corvil;
using namespace qor::hw::corvil_state;
using qor::iom::set_state_field;
using qor::iom::state_field;

namespace {

// Keeps each port's settings in one state block and turns them into commands to the module's
// numbered parts. corvil_setup fills the block from flags and defaults, then runs the block
// functions in a fixed order; each takes its settings from the block. The clock and tuner steps
// write back the values they achieved, so later steps work from those and not from the request.
// qub_query reuses the clock planning on a scratch block and sends no part command.
constexpr int kStateBytes = 72;
constexpr int32_t kAll = int32_t(0xFFFFFFFFu);
constexpr int kOpCtl = 0, kOpStatus = 1, kOpReg = 2, kOpRegRead = 3;
constexpr int32_t kHwVerAddr = 0x7F00;

// Parts of the module.
constexpr int kPartPresel1 = 3, kPartPresel2 = 4, kPartCoarse = 5, kPartDetector = 6, kPartTuner = 7, kPartAdc = 9,
              kPartLna = 10, kPartSi5338 = 13, kPartTestSrc = 14, kPartHbfI = 15, kPartHbfQ = 16, kPartLevel = 17,
              kPartAis = 18, kPartDcs = 19, kPartStat = 20, kPartCfirI = 21, kPartCfirQ = 22, kPartWbcfirI = 23,
              kPartWbcfirQ = 24, kPartMtgo = 26, kPartControl = 27;

// The Si5338's input fields: the module's own 10 MHz oscillator, or (all 0)
// the external reference.
struct InputField {
  int reg, mask, internal;
};
// Register 28 appears three times because it holds three separate fields: the masks 0x1C, 0x03 and
// 0x20 do not overlap.
constexpr InputField kInputFields[] = {{28, 0x1C, 2}, {29, 0x18, 1}, {28, 0x03, 0}, {28, 0x20, 0}, {30, 0x18, 0}};

// The Si5338 image kind of the module and its outputs.
constexpr int kSiKind = 1, kSiAdcOut = 2;
constexpr int kWaitSiUs = 25000;
// The plan query's type for the L-band modules.
constexpr int kQueryLband = 1;

double dfield(const int32_t* s, int off) { return state_field<double>(s, off); }
uint32_t toggles(const int32_t* s) { return state_field<uint32_t>(s, kToggles); }
uint32_t rfopts(const int32_t* s) { return state_field<uint32_t>(s, kRfOpts); }
uint8_t ubyte(const int32_t* s, int off) { return state_field<uint8_t>(s, off); }

// A null p counts as not tracing, so callers can test a trace bit without checking the pointer
// first.
bool tracing(const QUBSTRUCT* p, int bit) { return p != nullptr && (p->verbose & bit) != 0; }

void ctl(QUBSTRUCT* p, int port, int part, int32_t v, int32_t mask = kAll) {
  iom_prt_cmd(p, port, part, kOpCtl, 0, v, mask);
}
void reg(QUBSTRUCT* p, int port, int part, int r, int32_t v, int32_t mask) {
  iom_prt_cmd(p, port, part, kOpReg, r, v, mask);
}
// A requested read: the part's data word once the command has run.
int32_t read(QUBSTRUCT* p, int port, int part, int op, int arg) {
  iom_prt_cmd(p, port, part, op, arg, 0, kAll);
  // Starts at 0 so that the result is defined even if the status call leaves it alone.
  int32_t d = 0;
  iom_prt_sts(p, port, part, nullptr, nullptr, nullptr, &d);
  return d;
}

// A flag that counts when above 0.
bool flag_on(QUBSTRUCT* p, int port, const char* name) { return iom_getcfgl(p, port, name, 0) > 0; }

// A whole-number flag, its value taken within the int32 range first (a
// value that is no number gives the default).
int32_t int_flag(QUBSTRUCT* p, int port, const char* name, int32_t def) {
  // Fetched as a double and clamped before the cast, since casting a double outside the int32
  // range is undefined. A flag of 5e9 becomes 2147483647, and 2.9 is cut to 2.
  const double v = iom_getcfgd(p, port, name, def);
  if (!std::isfinite(v)) return def;
  return int32_t(
      std::clamp(v, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}
// A byte flag, taken within 0-255.
uint8_t byte_flag(QUBSTRUCT* p, int port, const char* name, int def) {
  // Without the clamp the cast would wrap: 300 would become 44 instead of 255, and -1 would become
  // 255 instead of 0.
  return uint8_t(std::clamp(int_flag(p, port, name, def), 0, 255));
}
// A double flag; a value that is no number gives the default.
double dbl_flag(QUBSTRUCT* p, int port, const char* name, double def) {
  // Infinities are replaced by the default as well as NaN; finite values pass with no range limit.
  const double v = iom_getcfgd(p, port, name, def);
  return std::isfinite(v) ? v : def;
}

// Builds the toggle word in two steps: flags in the table set their bit when above 0, then the
// rate and two inverted flags are applied. With no flags given, 100 MHz yields 0x4400 (preselector
// and EQ bits), and 150 MHz yields 0x4440 because the half-band bypass is added.
uint32_t setup_toggles(QUBSTRUCT* p, int port, double samprate) {
  struct Bit {
    const char* flag;
    uint32_t bit;
  };
  static constexpr Bit kBits[] = {{"PPSTAG", cv::kTogPpsTag}, {"HBFBYP", cv::kTogHbfByp}, {"RAMPOUT", cv::kTogRamp},
                                  {"SPINV", cv::kTogSpInv},   {"PREFX", cv::kTogPrefx},   {"MTGO", cv::kTogMtgo},
                                  {"LSBP", cv::kTogLsbp},     {"LB2D_DIO", cv::kTogDio},  {"LB2D_LFSR", cv::kTogLfsr}};
  uint32_t t = 0;
  for (const Bit& b : kBits)
    if (flag_on(p, port, b.flag)) t |= b.bit;
  // Forces the bypass above 125 MHz even when HBFBYP is 0 or missing; at exactly 125 the flag
  // alone decides.
  if (samprate > cv::kHbfMaxMHz) t |= cv::kTogHbfByp;
  // These two flags switch something off, so their bit is set when the flag is absent or not above
  // 0.
  if (!flag_on(p, port, "PRESELBYP")) t |= cv::kTogPresel;
  if (!flag_on(p, port, "LB2D_NEQ")) t |= cv::kTogEq;
  return t;
}

// The RFOPTS word comes first and the single flags can only add bits to it, never clear one.
// Starting from the default 0x1, RFOPT_LNA gives 0x11. PREFX sets the external reference bit here
// as well as its own toggle.
uint32_t setup_options(QUBSTRUCT* p, int port) {
  uint32_t o = uint32_t(iom_getcfgm(p, port, "RFOPTS", cv::kOptEnable, cv::kOptNames));
  if (flag_on(p, port, "PREFX") || flag_on(p, port, "RFOPT_XREF")) o |= cv::kOptXref;
  if (flag_on(p, port, "RFOPT_LNA")) o |= cv::kOptLna;
  if (flag_on(p, port, "RFOPT_DCS")) o |= cv::kOptDcs;
  if (flag_on(p, port, "RFOPT_AIS")) o |= cv::kOptAis;
  if (flag_on(p, port, "RFOPT_AGC")) o |= cv::kOptAgc;
  return o;
}

// A corvil function's state block: the one given, or a message.
bool have(const int32_t* s, int port, const char* fn) {
  if (s != nullptr) return true;
  std::printf("corvil: no state block for port=%d in %s\n", port, fn);
  return false;
}

// The STV6111 calibration step: start bit 3 of register 9, then its read
// and the status.
void tuner_calibrate(QUBSTRUCT* p, int port, uint8_t* img, int first_wait_us) {
  iom_prt_dly(p, port, first_wait_us);
  // The bit is kept in the caller's image, so the second calibration, after the bandwidth change,
  // writes the same low nibble again. Mask 0x0F restricts the write to that nibble.
  img[9] = uint8_t(img[9] | 0x08);
  reg(p, port, kPartTuner, 9, img[9], 0x0F);
  iom_prt_dly(p, port, 5000);
  iom_prt_cmd(p, port, kPartTuner, kOpRegRead, 9, 0, kAll);
  iom_prt_dly(p, port, 25000);
  int op = 0, high = 0, arg = 0;
  int32_t d = 0;
  iom_prt_sts(p, port, kPartTuner, &op, &high, &arg, &d);
  if (tracing(p, QUBV_DETAIL))
    std::fprintf(stderr, "STV6111 REG 0x09 = 0x%8.8X FUNC=%02X ADDR=%04X\n", unsigned(d), unsigned(op), unsigned(arg));
}

} // namespace

extern "C" {

// Maps the toggle bits onto the control word's own layout, which differs: the half-band bypass is
// 0x40 in the toggles but bit 5 (0x20) in the word, and PPS tagging is 0x20 but bit 6 (0x40). The
// word goes out under the full mask, so each bit not chosen here is written as 0.
int corvil_toggles(QUBSTRUCT* p, int port, int32_t* s) {
  if (!have(s, port, "corvil_toggles")) return -1;
  const uint32_t t = toggles(s);
  int32_t w = 0;
  if (t & cv::kTogPpsTag) w |= 1 << 6;
  if (t & cv::kTogLsbp) w |= 1 << 7;
  if (t & cv::kTogRamp) w |= 1 << 0;
  if (t & cv::kTogMtgo) w |= 1 << 8;
  if (t & cv::kTogHbfByp) w |= 1 << 5;
  ctl(p, port, kPartControl, w);
  reg(p, port, kPartMtgo, 0, state_field<int32_t>(s, kMtgoOff), 0xFFFF);
  // LFSR wins when both test flags are set: 15 for LFSR, else 7 for DIO, else 0 for no test
  // source.
  ctl(p, port, kPartTestSrc, (t & cv::kTogLfsr) ? 15 : (t & cv::kTogDio) ? 7 : 0);
  return 0;
}

int corvil_hbf(QUBSTRUCT* p, int port, int32_t* s) {
  if (!have(s, port, "corvil_hbf")) return -1;
  const auto& set = qor::iom::corvil::corvil_hbf_set(ubyte(s, kCoesel));
  for (int i = 0; i < qor::iom::corvil::kCorvilHbfTaps; ++i) {
    reg(p, port, kPartHbfI, i, set[size_t(i)] & 0xFFFF, 0xFFFF);
    reg(p, port, kPartHbfQ, i, set[size_t(i)] & 0xFFFF, 0xFFFF);
  }
  return 0;
}

int corvil_cfir(QUBSTRUCT* p, int port, int32_t* s) {
  if (!have(s, port, "corvil_cfir")) return -1;
  // During set-up this runs before the clock plan, so the row is chosen from the requested sample
  // rate, not the achieved one.
  const int row = qor::iom::corvil::corvil_cfir_row(dfield(s, kSamprate));
  // The HBFBYP value itself selects the wide-band row. When the flag is missing, the toggle
  // supplies the default, so a bypass forced by a high sample rate selects with 2 and an active
  // half-band filter with 0.
  const int w = qor::iom::corvil::corvil_wbcfir_row(
      iom_getcfgl(p, port, "HBFBYP", (toggles(s) & cv::kTogHbfByp) ? cv::kHbfBypDefault : 0));
  const auto& c = qor::iom::corvil::corvil_cfir_coefs[size_t(row)];
  const auto& wb = qor::iom::corvil::corvil_wbcfir_coefs[size_t(w)];
  for (int i = 0; i < qor::iom::corvil::kCorvilCfirTaps; ++i) {
    reg(p, port, kPartCfirI, i, c[size_t(i)] & 0xFFFF, 0xFFFF);
    reg(p, port, kPartCfirQ, i, c[size_t(i)] & 0xFFFF, 0xFFFF);
    reg(p, port, kPartWbcfirI, i, wb[size_t(i)] & 0xFFFF, 0xFFFF);
    reg(p, port, kPartWbcfirQ, i, wb[size_t(i)] & 0xFFFF, 0xFFFF);
  }
  for (int part : {kPartCfirI, kPartCfirQ}) reg(p, port, part, cv::kCfirCtlReg, cv::kCfirCtl, 0xFFFFFF);
  for (int part : {kPartWbcfirI, kPartWbcfirQ}) reg(p, port, part, cv::kCfirCtlReg, cv::kWbcfirCtl, 0xFFFFFF);
  return 0;
}

// Works out the whole register image in memory before the first command is sent, which is what
// lets plan_only stop halfway. The image starts from the defaults, gets its input fields from the
// PREFX toggle, and is then completed by the planner for five wanted frequencies. A failed plan
// returns before the block's rates are touched.
int corvil_si5338(QUBSTRUCT* p, int port, int32_t* s, int plan_only) {
  if (!have(s, port, "corvil_si5338")) return -1;
  const bool bypass = (toggles(s) & cv::kTogHbfByp) != 0;
  // With the half-band filters active the converter is clocked at twice the sample rate: 100 MHz
  // asks for 200, while a bypassed 150 MHz asks for 150. The same factor is divided out again when
  // the achieved rate is stored.
  const double vco_req = dfield(s, kVcoref), adc_req = dfield(s, kSamprate) * (bypass ? 1.0 : 2.0);
  std::array<si5338_reg, qor::part::kSi5338Entries> img{};
  // The planner's messages, printed before this set-up's own.
  char msg[qor::part::kSi5338MessageBytes] = {};
  pt_si5338_rgc_default(img.data(), kSiKind, msg, sizeof msg);
  const bool xref = (toggles(s) & cv::kTogPrefx) != 0;
  for (const InputField& f : kInputFields)
    pt_si5338_rgc_setbits(img.data(), f.reg, f.mask, xref ? 0 : f.internal, 0, msg, sizeof msg);
  si5338_soln plan{};
  plan.ms_critical = kSiAdcOut;
  plan.ref_frq = state_field<int32_t>(s, kRefclk);
  const double ref = plan.ref_frq;
  // The position is the output number: 0 is the tuner's VCO reference and 2 the converter clock,
  // matching kSiAdcOut and the indexes read back below. The other outputs just ask for the
  // reference frequency.
  const double want[qor::part::kSi5338Synths] = {vco_req, ref, adc_req, ref, ref};
  std::copy(std::begin(want), std::end(want), plan.clk_frq_des);
  const int r = pt_si5338_msx_soln(img.data(), &plan, msg, sizeof msg);
  std::fputs(msg, stdout);
  if (r < 0) {
    std::printf("Si5338 Invalid clock configuration specified. Bad... ");
    return -2;
  }
  // Stored before the plan_only return, because qub_query reads its answer from the block. In
  // set-up, the tuner step later computes its frequency from this achieved reference.
  set_state_field(s, kVcoref, plan.clk_frq_act[0]);
  set_state_field(s, kSamprate, plan.clk_frq_act[kSiAdcOut] / (bypass ? 1.0 : 2.0));
  if (plan_only) return r;
  if (tracing(p, QUBV_PROGRESS)) {
    if (plan.clk_frq_act[0] != vco_req)
      std::fprintf(stderr,
                   "Requested ADC sample rate requires non-integer RF VCO reference. Degraded RF phase noise "
                   "may result.\n");
    if (plan.clk_frq_act[kSiAdcOut] != adc_req)
      std::fprintf(stderr, "Unable to obtain exact sample rate. True sample rate is: %21.16f MHz \n",
                   dfield(s, kSamprate));
  }
  auto si = [&](int r2, int v, int m) { reg(p, port, kPartSi5338, r2, v, m); };
  auto si_read = [&](int r2) { return read(p, port, kPartSi5338, kOpRegRead, r2); };
  // Outputs are disabled (register 230) and loss-of-lock handling is held off (241) while the
  // dividers change, so no half-programmed clock reaches the other chips. Both are undone further
  // down, the outputs last.
  si(230, 0x10, 0x10);
  si(241, 0x80, 0x80);
  const auto& defs = qor::part::si5338_corvil_reg_defaults;
  for (size_t i = 0; i < img.size(); ++i) {
    const si5338_reg& e = img[i];
    if (tracing(p, QUBV_DUMP)) {
      // An image entry beyond the defaults table is compared with itself, so its difference prints
      // as 0 and the table is not read past its end.
      const uint8_t def = i < defs.size() ? defs[i].value : e.value;
      std::fprintf(stderr, " SI5338_REG: %3.3u  %2.2X  0x%2.2X  0x%2.2X  0x%2.2X\n", unsigned(e.addr),
                   unsigned(def ^ e.value), unsigned(def), unsigned(e.value), unsigned(e.mask));
    }
    si(e.addr, e.value, e.mask);
  }
  // The calibration override has to be off before the soft reset in register 246, so that the PLL
  // calibrates afresh for the new dividers and not from stored values.
  si(49, 0, 0x80);
  si(246, 2, 2);
  si(241, 0x65, 0xFF);
  iom_prt_dly(p, port, kWaitSiUs);
  const int32_t status = si_read(218);
  if (tracing(p, QUBV_PROGRESS)) std::fprintf(stderr, "Si5338 Clock Status = %x\n", unsigned(status));
  const int32_t lock = si_read(218);
  if (tracing(p, QUBV_PROGRESS)) std::fprintf(stderr, "Si5338 PLL Lock Status = %x\n", unsigned(lock));
  // Copies the finished calibration result from registers 235 to 237 into the override registers
  // 45 to 47; only two bits of the top one count. Setting bit 7 of register 49 afterwards makes
  // the chip use them, so the copy must be complete first and must follow the wait for
  // calibration.
  const int32_t r237 = si_read(237), r236 = si_read(236), r235 = si_read(235);
  si(47, r237 & 3, 0x03);
  si(46, r236 & 0xFF, 0xFF);
  si(45, r235 & 0xFF, 0xFF);
  si(49, 0x80, 0x80);
  si(230, 0, 0x10);
  iom_prt_dly(p, port, kWaitSiUs);
  // Always 0 at this point, since a nonzero plan_only has returned above.
  return plan_only;
}

// Pulses the converter's reset, then writes its registers with 10 ms waits between groups. The
// values are fixed; the state block is only checked for presence. In set-up this follows the
// Si5338 step, which provides the converter clock.
int corvil_ads42b49(QUBSTRUCT* p, int port, int32_t* s) {
  if (!have(s, port, "corvil_ads42b49")) return -1;
  constexpr int kWait = 10000;
  ctl(p, port, kPartAdc, 1);
  iom_prt_dly(p, port, kWait);
  ctl(p, port, kPartAdc, 0);
  iom_prt_dly(p, port, kWait);
  reg(p, port, kPartAdc, 0x3D, 0x20, 0xFFFF);
  reg(p, port, kPartAdc, 0x3F, 0x12, 0xFFFF);
  reg(p, port, kPartAdc, 0x40, 0x34, 0xFFFF);
  reg(p, port, kPartAdc, 0x25, 0xC0, 0xFFFF);
  iom_prt_dly(p, port, kWait);
  reg(p, port, kPartAdc, 0x2B, 0xC0, 0xFFFF);
  iom_prt_dly(p, port, kWait);
  reg(p, port, kPartAdc, 0x44, 0x01, 0xFFFF);
  iom_prt_dly(p, port, kWait);
  return 0;
}

// Prepares the tuner's image for frequency and gain, sends it, calibrates, then applies the
// bandwidth and calibrates again. The preselector comes last because its decoding uses the
// frequency stored in the block, which may have been replaced on the way.
int corvil_stv6111(QUBSTRUCT* p, int port, int32_t* s) {
  if (!have(s, port, "corvil_stv6111")) return -1;
  uint8_t img[qor::part::kStv6111Regs];
  pt_stv6111_rgc_default(img);
  const double vco = dfield(s, kVcoref);
  double rf = dfield(s, kRfFreq);
  // A refused frequency is replaced by 900 MHz and worked out again, so the image holds a usable
  // setting. The block then takes that value, and the preselector follows the real tuning instead
  // of the refused request.
  if (pt_stv6111_rgc_rffreq_(img, &rf, vco) < 0) {
    rf = cv::kFallbackMHz;
    std::printf("Invalid RFFREQ. Using %f \n", rf);
    pt_stv6111_rgc_rffreq_(img, &rf, vco);
  }
  set_state_field(s, kRfFreq, rf);
  double gain = dfield(s, kRfGain);
  int coarse = 0;
  char msg[128] = {};
  // One requested gain is divided between the tuner's image and a separate coarse control word, so
  // the two must be sent as a pair.
  pt_stv6111_rgc_rfgain_(img, &gain, &coarse, msg, sizeof msg);
  std::fputs(msg, stdout);
  ctl(p, port, kPartCoarse, coarse, 0xFFFF);
  for (int r = 0; r < qor::part::kStv6111Regs; ++r) {
    // Register 9 starts the tuner's calibration, so it is held back until the other registers are
    // in place and 2 ms have passed.
    if (r == 9) continue;
    reg(p, port, kPartTuner, r, img[r], 0xFF);
    if (tracing(p, QUBV_DETAIL))
      std::fprintf(stderr, "xSTV6111(RFFREQ)-> RG: 0x%2.2X  RV: 0x%2.2X \n", unsigned(r), unsigned(img[r]));
  }
  iom_prt_dly(p, port, 2000);
  img[9] = uint8_t(img[9] | 0x04);
  reg(p, port, kPartTuner, 9, img[9], 0x0F);
  tuner_calibrate(p, port, img, 20000);
  double bw = dfield(s, kRfBw);
  pt_stv6111_rgc_rfbw_(img, &bw);
  set_state_field(s, kRfBw, bw);
  // The bandwidth call worked on the image only; registers 1 and 8 are sent again to bring the
  // chip in line before the second calibration.
  reg(p, port, kPartTuner, 1, img[1], 0xFF);
  reg(p, port, kPartTuner, 8, img[8], 0xFF);
  tuner_calibrate(p, port, img, 5000);
  iom_prt_cmd(p, port, kPartTuner, kOpRegRead, 8, 0, kAll);
  iom_prt_dly(p, port, 25000);
  int32_t d = 0;
  iom_prt_sts(p, port, kPartTuner, nullptr, nullptr, nullptr, &d);
  if (tracing(p, QUBV_DETAIL)) std::fprintf(stderr, "STV6111 PLL LOCK = %x\n", unsigned(d & 1));
  iom_prt_dly(p, port, 2000);
  // Both start at 0, so the preselector parts get defined words even if the decoding sets neither.
  int w1 = 0, w2 = 0;
  corvil_presel_decode(p, port, &w1, &w2, s);
  ctl(p, port, kPartPresel1, w1, 0xFFFF);
  ctl(p, port, kPartPresel2, w2, 0xFFFF);
  return 0;
}

int corvil_lna(QUBSTRUCT* p, int port, int32_t* s) {
  if (!have(s, port, "corvil_lna")) return -1;
  // The control's polarity depends on the board. With hardware version 7 the word equals the
  // option: LNA on sends 1. With other versions it is inverted: LNA on sends 0.
  const bool on = (rfopts(s) & cv::kOptLna) != 0, v7 = (ubyte(s, kHwVer) & 0xF) == cv::kHwVerDirect;
  ctl(p, port, kPartLna, (on != !v7) ? 1 : 0);
  return 0;
}

int corvil_dcs(QUBSTRUCT* p, int port, int32_t* s) {
  if (!have(s, port, "corvil_dcs")) return -1;
  // The control word is a bypass: 0 when the DCS option is set, 1 when it is not.
  ctl(p, port, kPartDcs, (rfopts(s) & cv::kOptDcs) ? 0 : 1);
  reg(p, port, kPartDcs, 0, ubyte(s, kDcsbn), 0x0F);
  return 0;
}

int corvil_ais(QUBSTRUCT* p, int port, int32_t* s) {
  if (!have(s, port, "corvil_ais")) return -1;
  static constexpr struct {
    int reg;
    uint32_t v;
  } kWords[] = {{0, 0}, {1, 0x80000000u}, {5, 0x0B851EB8u}, {6, 0xF47AE148u}, {7, 0x88F5C28Fu}, {8, 0x770A3D70u}};
  // The words from 0x80000000 up exceed int32, so the table is unsigned and the cast carries the
  // same bit pattern through. The correction's parameters are all sent before its control word,
  // which is 0 for enabled.
  for (const auto& w : kWords) reg(p, port, kPartAis, w.reg, int32_t(w.v), kAll);
  reg(p, port, kPartStat, 0, ubyte(s, kStatbn), 0x0F);
  ctl(p, port, kPartAis, (rfopts(s) & cv::kOptAis) ? 0 : 1);
  return 0;
}

int corvil_set_rfopts(QUBSTRUCT* p, int port, int32_t* s, int opts) {
  if (!have(s, port, "corvil_set_rfopts")) return -1;
  const uint32_t now = uint32_t(opts);
  if (!(now & cv::kOptEnable)) return 0;
  // XOR leaves just the bits that differ: going from 0x11 to 0x31 gives 0x20, so only the
  // DC-offset part is written. Repeating the same word sends nothing.
  const uint32_t changed = rfopts(s) ^ now;
  // Must be stored before the calls below, because each reads the new option from the block rather
  // than from an argument.
  set_state_field(s, kRfOpts, now);
  if (changed & cv::kOptLna) corvil_lna(p, port, s);
  if (changed & cv::kOptDcs) corvil_dcs(p, port, s);
  if (changed & cv::kOptAis) corvil_ais(p, port, s);
  return 0;
}

int corvil_adclm(QUBSTRUCT* p, int port, int mode, int32_t* s) {
  if (!have(s, port, "corvil_adclm")) return -1;
  // Mode 0 configures and then reads, a positive mode configures only, as set-up does, and a
  // negative mode reads without disturbing the configuration.
  if (mode >= 0) {
    reg(p, port, kPartLevel, 1, 9, 0xFF);
    reg(p, port, kPartLevel, 2, 15, 0xFF);
    reg(p, port, kPartLevel, 3, 10, 0xFF);
    if (mode > 0) return 0;
  }
  return adclm_to_cf_i32(read(p, port, kPartLevel, kOpRegRead, 0));
}

int corvil_rfpwr(QUBSTRUCT* p, int port, int32_t* s) {
  if (!have(s, port, "corvil_rfpwr")) return -1;
  // The detector is powered only for the measurement, with 200 microseconds to settle before the
  // read. The LNA option goes into the conversion because the amplifier changes the level that the
  // detector sees.
  ctl(p, port, kPartDetector, 1);
  iom_prt_dly(p, port, 200);
  const int32_t d = read(p, port, kPartDetector, kOpRegRead, 0);
  ctl(p, port, kPartDetector, 0);
  // The detector is switched off at once, not with the next block.
  iom_exec(p, port);
  return qor::iom::corvil::corvil_rfpwr_dbm(d, (rfopts(s) & cv::kOptLna) != 0);
}

int corvil_clkstat(QUBSTRUCT* p, int port, int32_t* s) {
  if (!have(s, port, "corvil_clkstat")) return -1;
  const int32_t d = read(p, port, kPartControl, kOpStatus, 1);
  int r = 0;
  // Good status bits are 1 in the hardware word and faults are 1 in the result, so 0 means no
  // fault. Bit 0 counts only with the external reference: a word of 2 gives 1 with PREFX and 0
  // without it, while a word of 0 gives 3 or 2.
  if ((toggles(s) & cv::kTogPrefx) && !(d & 1)) r |= 1;
  if (!(d & 2)) r |= 2;
  return r;
}

int corvil_setup(QUBSTRUCT* p, int port, int, int bits, int rate, int, int) {
  // Each call yields 0 or -1, so the sum is 0 only if both ports succeeded and cannot cancel out
  // to 0 after a failure.
  if (port == 3) return corvil_setup(p, 1, 0, bits, rate, 0, 0) + corvil_setup(p, 2, 0, bits, rate, 0, 0);
  if (port != 1 && port != 2) {
    std::printf("corvil: Illegal port=%d\n", port);
    return -1;
  }
  int32_t* s = iom_alloc_state(p, port, kStateBytes);
  if (s == nullptr) return -1;
  // The block holds MHz: a rate of 100000000 becomes 100.0, the unit that the 125 MHz bypass limit
  // and the clock plan expect.
  const double samprate = double(rate) * 1e-6;
  set_state_field(s, kSamprate, samprate);
  set_state_field(s, kVcoref, cv::kVcorefMHz);
  set_state_field(s, kRfFreq, dbl_flag(p, port, "RFFREQ", cv::kRfFreqMHz));
  set_state_field(s, kRfBw, dbl_flag(p, port, "RFBW", cv::kRfBwMHz));
  set_state_field(s, kRfGain, dbl_flag(p, port, "RFGAIN", 0.0));
  set_state_field(s, kRefclk, int32_t(cv::kRefclkMHz));
  set_state_field(s, kMtgoOff, int_flag(p, port, "MTGOOFF", 0));
  set_state_field(s, kBits, uint8_t(bits));
  set_state_field(s, kDcsbn, byte_flag(p, port, "DCSBN", cv::kDcsbnDefault));
  set_state_field(s, kStatbn, byte_flag(p, port, "STATBN", cv::kStatbnDefault));
  set_state_field(s, kHwVer, uint8_t(qub_jpmemrd(p, port, kHwVerAddr, 1)));
  set_state_field(s, kCoesel, byte_flag(p, port, "COESEL", 0));
  set_state_field(s, kPresel, byte_flag(p, port, "PRESEL", 0));
  set_state_field(s, kRfOpts, setup_options(p, port));
  // Decided from the requested rate and then fixed, so the filter, clock and control-word steps
  // agree on the bypass even if the plan shifts the rate slightly.
  set_state_field(s, kToggles, setup_toggles(p, port, samprate));
  iom_init(p);
  iom_set_prt_jvm(p, port, 1);
  corvil_toggles(p, port, s);
  iom_set_state(p, port);
  corvil_toggles(p, port, s);
  corvil_hbf(p, port, s);
  corvil_cfir(p, port, s);
  // Has to come before the converter and tuner steps: it starts their clocks and stores the VCO
  // reference that the tuner step calculates with.
  corvil_si5338(p, port, s, 0);
  corvil_ads42b49(p, port, s);
  corvil_stv6111(p, port, s);
  corvil_lna(p, port, s);
  corvil_dcs(p, port, s);
  corvil_ais(p, port, s);
  corvil_adclm(p, port, 1, s);
  iom_set_state(p, port);
  if (p->verbose > 1) corvil_dump_state(p, port, s);
  return 0;
}

// Answers in place: info[0] and info[1] bring the sample rate and RF frequency in MHz and return
// the achievable ones, while info[2] and info[3] receive the reference and VCO reference. The
// caller therefore needs room for four doubles. On failure info is left as it was.
int qub_query(QUBSTRUCT* p, int type, int port, double* info) {
  if (p == nullptr) return -1;
  const int at = port <= 0 ? p->pindex : port;
  // The range test comes first so that mtype is indexed only for ports 1 and 2.
  const bool lband = (at == 1 || at == 2) && p->mtype[at - 1] == qor::hw::kLb2d;
  if (type != kQueryLband || !lband || info == nullptr) {
    std::printf("Unhandled query type=%d info=%d port=%d\n", type, port, at);
    return -1;
  }
  // Eighteen 32-bit words are the 72 bytes of a real state block, so the field offsets fit. The
  // zeroed toggles mean an active half-band filter and the internal oscillator: a query for 50 MHz
  // plans a converter clock of 100.
  std::array<int32_t, 18> scratch{};
  int32_t* s = scratch.data();
  set_state_field(s, kRefclk, int32_t(cv::kRefclkMHz));
  set_state_field(s, kVcoref, cv::kVcorefMHz);
  set_state_field(s, kSamprate, info[0]);
  set_state_field(s, kRfFreq, info[1]);
  // Port 0 is enough here because a plan-only call returns before it addresses any part.
  const int r = corvil_si5338(p, 0, s, 1);
  if (r < 0) {
    std::printf("Unhandled query type=%d info=%d port=%d\n", type, port, at);
    return r;
  }
  uint8_t img[qor::part::kStv6111Regs];
  pt_stv6111_rgc_default(img);
  double rf = info[1];
  // Uses the reference the plan achieved, as set-up does, so the reported frequency matches what
  // the tuner would be given.
  pt_stv6111_rgc_rffreq_(img, &rf, state_field<double>(s, kVcoref));
  info[0] = state_field<double>(s, kSamprate);
  info[1] = rf;
  info[2] = cv::kRefclkMHz;
  info[3] = state_field<double>(s, kVcoref);
  return r;
}

} // extern "C"
