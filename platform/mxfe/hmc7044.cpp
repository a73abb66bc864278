// The clock generator's device-API stand-in: register writes through the
// SPI hook (address high byte first, bit 15 the read flag).
#include <numeric>

#include "mxfe/mxfe.h"
#include "mxfe/regmap.h"

namespace rg = qor::mxfe::reg;

namespace {

// Plans the rates of a two-stage clock generator and programs them through the SPI hook.
// adi_hmc7044_vco_choose is pure arithmetic: it finds an oscillator rate and the output dividers.
// adi_hmc7044_clk_config calls it before any register write, then derives the PLL dividers and
// sets every output through adi_hmc7044_output_config_set. The other calls mostly pack their
// arguments into one register each, and the request calls pulse a bit. wr, rd and wr16 carry the
// register traffic.
constexpr uint64_t kVcoMin = 2650000001ull, kVcoMax = 3549999999ull, kLcmMax = 3550000000ull;
constexpr uint64_t kDoublerMax = 125000000ull;
constexpr uint64_t kMaxDiv = 4094, kMaxK = 4094;

int wr(adi_hmc7044_device_t* h, int reg, uint8_t v) {
  if (!h || !h->spi_xfer) return ADI_ERR_HOOK;
  uint8_t in[3] = {uint8_t(reg >> 8 & 0x7F), uint8_t(reg), v}, out[3] = {};
  return h->spi_xfer(h->user_data, in, out) < 0 ? ADI_ERR_HOOK : ADI_OK;
}

int rd(adi_hmc7044_device_t* h, int reg, uint8_t* v) {
  if (!h || !h->spi_xfer || !v) return ADI_ERR_HOOK;
  uint8_t in[3] = {uint8_t(0x80 | (reg >> 8 & 0x7F)), uint8_t(reg), 0}, out[3] = {};
  if (h->spi_xfer(h->user_data, in, out) < 0) return ADI_ERR_HOOK;
  *v = out[2];
  return ADI_OK;
}

// Low byte at reg, high byte at reg + 1; the second write is skipped if the first fails.
int wr16(adi_hmc7044_device_t* h, int reg, uint16_t v) {
  const int r = wr(h, reg, uint8_t(v));
  return r ? r : wr(h, reg + 1, uint8_t(v >> 8));
}

int wait(adi_hmc7044_device_t* h, uint32_t us) { return h->delay_us ? h->delay_us(h->user_data, us) : ADI_ERR_HOOK; }

// Odd dividers are limited to 1, 3 and 5. Zero would pass as even, but the caller only divides a
// rate by one of its own factors, so it gets at least 1.
bool divider_ok(uint64_t d) { return d == 1 || d == 3 || d == 5 || d % 2 == 0; }

int out_reg(int out, int off) { return rg::kHmcOutBase + rg::kHmcOutStride * out + off; }

} // namespace

extern "C" {

// Takes the lowest multiple of the outputs' least common multiple that lies in the oscillator
// range and gives allowed dividers. With a 100 MHz crystal and outputs of 100 and 250 MHz the
// multiple is 500 MHz; 2500 is too low, so 3000 MHz is chosen with dividers 30 and 12. An output
// of 0 is unused and gets divider 0.
int adi_hmc7044_vco_choose(uint64_t vcxo_hz, const uint64_t* out_hz, int count, uint64_t* vco_hz, uint16_t* div) {
  if (!out_hz || !vco_hz || !div || count < 0) return ADI_ERR_ARG;
  // Inputs up to 125 MHz are doubled. adi_hmc7044_clk_config repeats this rule and must stay in
  // step with it.
  const uint64_t pll2_in = vcxo_hz <= kDoublerMax ? 2 * vcxo_hz : vcxo_hz;
  uint64_t l = 0;
  for (int i = 0; i < count; ++i) {
    if (!out_hz[i]) continue;
    if (!l) {
      l = out_hz[i];
    } else {
      const uint64_t g = std::gcd(l, out_hz[i]);
      // l / g * out stays below 2^64 while l / g <= kLcmMax / out.
      if (l / g > kLcmMax / out_hz[i]) return ADI_ERR_NO_PLAN;
      l = l / g * out_hz[i];
    }
    // Matters for the first rate, which the check above does not cover.
    if (l > kLcmMax) return ADI_ERR_NO_PLAN;
  }
  // With no outputs requested, the oscillator is planned from the PLL input alone.
  if (!l) l = pll2_in;
  if (!l) return ADI_ERR_NO_PLAN;
  uint64_t vco = 0;
  // The multiplier limit also rules out small multiples: 500 kHz reaches only 2047 MHz at 4094, so
  // no plan is found.
  for (uint64_t k = 0; k <= kMaxK && !vco; ++k) {
    const uint64_t v = k * l;
    if (v < kVcoMin) continue;
    // Candidates only rise, so the first one past the range ends the search.
    if (v > kVcoMax) return ADI_ERR_NO_PLAN;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i)
      if (out_hz[i]) ok = divider_ok(v / out_hz[i]);
    if (ok) vco = v;
  }
  if (!vco || !pll2_in) return ADI_ERR_NO_PLAN;
  const uint64_t pfd = std::gcd(vco, pll2_in);
  // The comparison rate is the greatest common divisor, and the quotients must fit the divider
  // ranges. In the example 3000 and 200 MHz give 200 MHz, so N is 15 and R is 1.
  if (pfd < 150 || pfd > 250000000ull || vco / pfd < 8 || vco / pfd > 65535 || pll2_in / pfd > 4095)
    return ADI_ERR_NO_PLAN;
  for (int i = 0; i < count; ++i) {
    const uint64_t d = out_hz[i] ? vco / out_hz[i] : 0;
    // A failure here can leave div partly filled, while vco_hz is stored only on success.
    if (d > kMaxDiv) return ADI_ERR_NO_PLAN;
    div[i] = uint16_t(d);
  }
  *vco_hz = vco;
  return ADI_OK;
}

int adi_hmc7044_device_reset(adi_hmc7044_device_t* h, int hard) {
  if (!h) return ADI_ERR_NULL;
  if (hard) {
    if (!h->reset_pin_ctrl || h->reset_pin_ctrl(h->user_data, 1) < 0) return ADI_ERR_HOOK;
    wait(h, 10);
    return h->reset_pin_ctrl(h->user_data, 0) < 0 ? ADI_ERR_HOOK : ADI_OK;
  }
  // The reset bit is set and then cleared; if setting it fails, the clearing write is not tried.
  const int r = wr(h, rg::kHmcSoftReset, 1);
  return r ? r : wr(h, rg::kHmcSoftReset, 0);
}

int adi_hmc7044_device_init(adi_hmc7044_device_t* h) {
  // Both the transfer and delay hooks are required up front, though only the transfer is used
  // here.
  if (!h || !h->spi_xfer || !h->delay_us) return ADI_ERR_HOOK;
  return wr(h, rg::kHmcSoftReset, 0);
}

int adi_hmc7044_output_config_set(adi_hmc7044_device_t* h, uint8_t out, uint8_t mode, uint16_t div, uint8_t a,
                                  uint8_t on) {
  if (!h) return ADI_ERR_NULL;
  if (out >= rg::kHmcOutputs || div > kMaxDiv) return ADI_ERR_ARG;
  int r = wr(h, out_reg(out, 0), uint8_t((on ? 1 : 0) | (mode & 3) << 1 | (a & 1) << 3));
  if (!r) r = wr(h, out_reg(out, rg::kHmcOutDivLow), uint8_t(div));
  // The divider is split into 8 low and 4 high bits: 4094 goes out as 0xFE and 0x0F.
  if (!r) r = wr(h, out_reg(out, rg::kHmcOutDivHigh), uint8_t(div >> 8 & 0x0F));
  // Recorded only when all three writes succeeded.
  if (!r) h->out_div[out] = div;
  return r;
}

int adi_hmc7044_output_driver_config_set(adi_hmc7044_device_t* h, uint8_t out, const uint8_t cfg[4]) {
  if (!h || !cfg) return ADI_ERR_NULL;
  if (out >= rg::kHmcOutputs) return ADI_ERR_ARG;
  return wr(h, out_reg(out, rg::kHmcOutDriver), uint8_t((cfg[0] & 3) << 3 | (cfg[1] & 3) << 1 | (cfg[2] & 1)));
}

int adi_hmc7044_input_reference_set(adi_hmc7044_device_t* h, uint8_t ref, uint8_t level, uint8_t on) {
  if (!h) return ADI_ERR_NULL;
  if (ref > 3) return ADI_ERR_ARG;
  return wr(h, rg::kHmcClkinDiv + ref, uint8_t((on & 1) | (level & 3) << 1));
}

int adi_hmc7044_input_reference_los_config_set(adi_hmc7044_device_t* h, uint8_t mask, uint8_t a, uint8_t b) {
  if (!h) return ADI_ERR_NULL;
  return wr(h, rg::kHmcLos, uint8_t((mask & 7) | (a & 1) << 3 | (b & 1) << 4));
}

int adi_hmc7044_vco_sel_set(adi_hmc7044_device_t* h, uint8_t high, uint8_t internal) {
  if (!h) return ADI_ERR_NULL;
  // Bits 3 and 4 hold 1 for the high oscillator and 2 for the low one. High with internal gives
  // 0x2B, low with internal 0x33.
  return wr(h, rg::kHmcPllEnable, uint8_t(0x03 | (high ? 1 : 2) << 3 | (internal & 1) << 5));
}

int adi_hmc7044_output_sync_config_set(adi_hmc7044_device_t* h, uint8_t out, uint8_t a, uint8_t b, uint8_t c) {
  if (!h) return ADI_ERR_NULL;
  if (out >= rg::kHmcOutputs) return ADI_ERR_ARG;
  return wr(h, out_reg(out, 3), uint8_t((a & 1) | (b & 1) << 1 | (c & 1) << 2));
}

int adi_hmc7044_output_multi_slip_config_set(adi_hmc7044_device_t* h, uint8_t out, uint8_t a, uint8_t b) {
  if (!h) return ADI_ERR_NULL;
  if (out >= rg::kHmcOutputs) return ADI_ERR_ARG;
  return wr(h, out_reg(out, 4), uint8_t((a & 1) | (b & 1) << 1));
}

int adi_hmc7044_sysref_config_set(adi_hmc7044_device_t* h, uint8_t mode) {
  if (!h) return ADI_ERR_NULL;
  return wr(h, rg::kHmcSync, mode);
}

int adi_hmc7044_gpo_config_set(adi_hmc7044_device_t* h, uint8_t gpo, uint8_t sel, uint8_t mode, uint8_t on) {
  if (!h) return ADI_ERR_NULL;
  if (gpo > 3) return ADI_ERR_ARG;
  // Selection 5 with mode and on both 1 gives 0x17.
  return wr(h, rg::kHmcGpo + gpo, uint8_t((sel & 0x3F) << 2 | (mode & 1) << 1 | (on & 1)));
}

int adi_hmc7044_clk_config(adi_hmc7044_device_t* h, uint8_t ref_count, const uint8_t priority[4], uint64_t clkin_hz,
                           uint64_t vcxo_hz, uint16_t out_mask, const uint64_t out_hz[14]) {
  if (!h || !priority || !out_hz) return ADI_ERR_NULL;
  if (ref_count < 1 || ref_count > 4 || !clkin_hz || !vcxo_hz) return ADI_ERR_ARG;
  uint64_t used[rg::kHmcOutputs] = {};
  // Outputs outside the mask become 0, so they don't constrain the plan and are switched off
  // below.
  for (int i = 0; i < rg::kHmcOutputs; ++i) used[i] = (out_mask >> i & 1) ? out_hz[i] : 0;
  uint64_t vco = 0;
  uint16_t div[rg::kHmcOutputs] = {};
  // An unworkable request returns here, with the chip still untouched.
  if (const int r = adi_hmc7044_vco_choose(vcxo_hz, used, rg::kHmcOutputs, &vco, div)) return r;
  const uint64_t pll2_in = vcxo_hz <= kDoublerMax ? 2 * vcxo_hz : vcxo_hz;
  const uint64_t pfd = std::gcd(vco, pll2_in);
  // The first PLL compares at the common divisor of its two inputs: 10 and 100 MHz give R 1 and N
  // 10.
  const uint64_t pfd1 = std::gcd(clkin_hz, vcxo_hz);
  int r = wr(h, rg::kHmcRefPriority,
             uint8_t((priority[0] & 3) | (priority[1] & 3) << 2 | (priority[2] & 3) << 4 | (priority[3] & 3) << 6));
  if (!r) r = wr16(h, rg::kHmcPll1R, uint16_t(clkin_hz / pfd1));
  if (!r) r = wr16(h, rg::kHmcPll1N, uint16_t(vcxo_hz / pfd1));
  // The register value is inverted: 0 when the input is doubled, 1 when it is not. It must match
  // the rule behind pll2_in.
  if (!r) r = wr(h, rg::kHmcPll2Doubler, vcxo_hz <= kDoublerMax ? 0 : 1);
  if (!r) r = wr16(h, rg::kHmcPll2R, uint16_t(pll2_in / pfd));
  if (!r) r = wr16(h, rg::kHmcPll2N, uint16_t(vco / pfd));
  for (int i = 0; i < rg::kHmcOutputs && !r; ++i)
    r = adi_hmc7044_output_config_set(h, uint8_t(i), 0, div[i], 0, used[i] ? 1 : 0);
  if (r) return r;
  // The rates are recorded only after every write succeeded, so a failure keeps the earlier ones.
  h->clkin_hz = clkin_hz;
  h->vcxo_hz = vcxo_hz;
  h->vco_hz = vco;
  return ADI_OK;
}

int adi_hmc7044_sysref_timer_config_set(adi_hmc7044_device_t* h, uint16_t div) {
  if (!h) return ADI_ERR_NULL;
  // The timer divider has 12 bits, so larger values are refused rather than cut.
  if (div > 0x0FFF) return ADI_ERR_ARG;
  return wr16(h, rg::kHmcSysrefTimer, div);
}

int adi_hmc7044_device_sysref_enable_control_set(adi_hmc7044_device_t* h, uint8_t a, uint8_t b) {
  if (!h) return ADI_ERR_NULL;
  return wr(h, rg::kHmcPulseGen, uint8_t((a & 1) << 2 | (b & 1) << 3));
}

int adi_hmc7044_high_performance_set(adi_hmc7044_device_t* h) {
  if (!h) return ADI_ERR_NULL;
  return wr(h, rg::kHmcHighPerf, 0x4D);
}

int adi_hmc7044_reg_update(adi_hmc7044_device_t* h) {
  if (!h) return ADI_ERR_NULL;
  // Raises one request bit and clears it again, ready for the next request. The reseed and pulse
  // calls use the same register in the same way with their own bits.
  const int r = wr(h, rg::kHmcRequest, 0x02);
  return r ? r : wr(h, rg::kHmcRequest, 0);
}

int adi_hmc7044_reseed_request_set(adi_hmc7044_device_t* h) {
  if (!h) return ADI_ERR_NULL;
  const int r = wr(h, rg::kHmcRequest, 0x80);
  return r ? r : wr(h, rg::kHmcRequest, 0);
}

int adi_hmc7044_pulse_gen_set(adi_hmc7044_device_t* h) {
  if (!h) return ADI_ERR_NULL;
  const int r = wr(h, rg::kHmcRequest, 0x04);
  return r ? r : wr(h, rg::kHmcRequest, 0);
}

int adi_hmc7044_device_pll_lock_status_get(adi_hmc7044_device_t* h, uint8_t* status) {
  if (!h || !status) return ADI_ERR_NULL;
  // Hands back the raw alarm byte; the caller picks out the lock bits.
  return rd(h, rg::kHmcAlarm, status);
}

int adi_hmc7044_register_get(adi_hmc7044_device_t* h, uint16_t reg, uint8_t* value) {
  if (!h || !value) return ADI_ERR_NULL;
  return rd(h, reg, value);
}

} // extern "C"
