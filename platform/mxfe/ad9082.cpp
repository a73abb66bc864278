// The converter's device-API stand-in: register writes through the SPI hook
// (a frame of the 16-bit address, high byte first, bit 15 the read flag, and
// the data byte; transfer word 3).
#include <cmath>

#include "mxfe/mxfe.h"
#include "mxfe/regmap.h"

namespace rg = qor::mxfe::reg;

namespace {

// Drives the converter chip through single-byte register transfers over the SPI hook held in the
// device struct. wr and rd do the transfers, and rmw, bits, link_status and nco build on them.
// Sequences carry the first error in r, which skips the remaining steps and becomes the result.
// adi_ad9082_device_clk_config_set has to come before either start-up that sets mixer shifts,
// because nco divides by the clock rates it stores and refuses a rate of 0. Both transmit
// start-ups share tx_common.
constexpr uint32_t kFrame = 3;
constexpr double kTwo48 = 281474976710656.0;

// Register 0x1234 goes out as 0x12, 0x34 and the data, with the top bit clear to mark a write.
// Only a negative hook result counts as failure.
int wr(adi_ad9082_device_t* d, int reg, uint8_t v) {
  if (!d) return ADI_ERR_NULL;
  if (!d->hal_info.spi_xfer) return ADI_ERR_HOOK;
  uint8_t in[3] = {uint8_t(reg >> 8 & 0x7F), uint8_t(reg), v}, out[3] = {};
  return d->hal_info.spi_xfer(d->hal_info.user_data, in, out, kFrame) < 0 ? ADI_ERR_HOOK : ADI_OK;
}

// The answer is the third byte clocked back. On failure v is left as it was, which is why callers
// start their bytes at 0.
int rd(adi_ad9082_device_t* d, int reg, uint8_t* v) {
  if (!d || !v) return ADI_ERR_NULL;
  if (!d->hal_info.spi_xfer) return ADI_ERR_HOOK;
  uint8_t in[3] = {uint8_t(0x80 | (reg >> 8 & 0x7F)), uint8_t(reg), 0}, out[3] = {};
  if (d->hal_info.spi_xfer(d->hal_info.user_data, in, out, kFrame) < 0) return ADI_ERR_HOOK;
  *v = out[2];
  return ADI_OK;
}

// The 16-bit status word of link 1 or 2 from the registers at base.
int link_status(adi_ad9082_device_t* d, int base, uint8_t link, uint16_t* status) {
  if (!status) return ADI_ERR_NULL;
  if (link < 1 || link > 2) return ADI_ERR_ARG;
  uint8_t lo = 0, hi = 0;
  // Each link has two bytes, low first: link 1 at base, link 2 at base + 2. The status is stored
  // even after a failed read, so check the result before using it.
  int r = rd(d, base + 2 * (link - 1), &lo);
  if (!r) r = rd(d, base + 2 * (link - 1) + 1, &hi);
  *status = uint16_t(lo | hi << 8);
  return r;
}

// The bits of a status register under mask.
int bits(adi_ad9082_device_t* d, int reg, uint8_t mask, uint8_t* out) {
  if (!out) return ADI_ERR_NULL;
  uint8_t v = 0;
  const int r = rd(d, reg, &v);
  *out = v & mask;
  return r;
}

// Read, keep the bits outside mask, set value's bits inside it.
int rmw(adi_ad9082_device_t* d, int reg, uint8_t mask, uint8_t value) {
  // Callers may pass a full-width value and let mask choose the bits: register 0xA5 with mask 0x0F
  // and value 0x0F becomes 0xAF. A failed read returns before anything is written.
  uint8_t v = 0;
  if (const int r = rd(d, reg, &v)) return r;
  return wr(d, reg, uint8_t((v & ~mask) | (value & mask)));
}

// The hook's result passes through unchanged, so anything but 0 ends a sequence that chains on it.
int wait(adi_ad9082_device_t* d, uint32_t us) {
  return d->hal_info.delay_us ? d->hal_info.delay_us(d->hal_info.user_data, us) : ADI_ERR_HOOK;
}

// A 48-bit NCO word of freq at clock, least significant byte first.
int nco(adi_ad9082_device_t* d, int reg, int64_t freq, uint64_t clock) {
  if (!clock) return ADI_ERR_ARG;
  const double ratio = double(freq) / double(clock);
  // The shift must lie within half the clock either way; the tiny margin admits a ratio that
  // rounding pushes just past one half.
  if (!std::isfinite(ratio) || std::fabs(ratio) >= 0.5 + 1e-12) return ADI_ERR_ARG;
  // Going through int64_t keeps negative shifts defined and gives two's complement. A quarter of
  // the clock becomes 0x400000000000, minus a quarter 0xC00000000000 in the low 48 bits.
  const uint64_t w = uint64_t(int64_t(ratio * kTwo48));
  for (int i = 0; i < 6; ++i)
    if (const int r = wr(d, reg + i, uint8_t(w >> (8 * i)))) return r;
  return ADI_OK;
}

// Common transmit set-up. A zero in dac_chan[j] marks DAC j as unused, and dc is written only when
// dc_test is set.
int tx_common(adi_ad9082_device_t* d, uint8_t main_interp, uint8_t chan_interp, const uint8_t dac_chan[4],
              const int64_t main_shift[4], uint8_t jrx_mode, bool c204, bool dc_test, uint16_t dc) {
  if (!d || !dac_chan || !main_shift) return ADI_ERR_NULL;
  if (!main_interp || !chan_interp || main_interp > 12 || chan_interp > 8) return ADI_ERR_ARG;
  // The limits above keep both factors inside their nibbles: main 8 and channel 4 give 0x84.
  int r = wr(d, rg::kAdInterp, uint8_t(main_interp << 4 | chan_interp));
  if (!r) r = wr(d, rg::kAdJrxMode, jrx_mode & 0x3F);
  if (!r) r = rmw(d, rg::kAdJrx204c, 0x80, c204 ? 0x80 : 0);
  // Bits of the DACs not in use. Using DACs 0 and 2 leaves 0x0A, whose complement 0x05 is the
  // power-up mask at the end.
  uint8_t off = 0x0F;
  for (int j = 0; j < 4 && !r; ++j) {
    if (!dac_chan[j]) continue;
    off = uint8_t(off & ~(1u << j));
    // The page selects which DAC the following writes reach, so it must come before them.
    r = wr(d, rg::kAdDacPage, uint8_t(1u << j));
    if (!r) r = wr(d, rg::kAdXbar, uint8_t((chan_interp == 1 ? 0x80 : 0) | (dac_chan[j] & 0x0F)));
    if (!r) r = wr(d, rg::kAdDdsmCfg, 0x08);
    if (!r) r = nco(d, rg::kAdMainFtw, main_shift[j], d->clk_info.dac_freq_hz);
    if (!r) r = wr(d, rg::kAdCalModeDef, dc_test ? 0x02 : 0);
    if (!r && dc_test) r = wr(d, rg::kAdDcOffset, uint8_t(dc));
    if (!r && dc_test) r = wr(d, rg::kAdDcOffset + 1, uint8_t(dc >> 8));
    if (!r) r = wr(d, rg::kAdBlanking, 0x0C);
  }
  // Selects all four DACs again, so that later paged writes are not confined to the last one
  // configured.
  if (!r) r = wr(d, rg::kAdDacPage, 0x0F);
  // Power-up comes last, once the used DACs are fully set. The power bits of unused DACs are left
  // alone.
  if (!r) r = adi_ad9082_dac_power_up_set(d, uint8_t(~off & 0x0F), 1);
  return r;
}

} // namespace

extern "C" {

int adi_ad9082_device_spi_register_get(adi_ad9082_device_t* d, uint16_t reg, uint8_t* value) {
  return rd(d, reg, value);
}

int adi_ad9082_device_spi_register_set(adi_ad9082_device_t* d, uint16_t reg, uint8_t value) {
  return wr(d, reg, value);
}

// The hard path raises and lowers the reset pin and ignores the result of the wait between; the
// soft path writes a register and does return the result of its wait.
int adi_ad9082_device_reset(adi_ad9082_device_t* d, int hard) {
  if (!d) return ADI_ERR_NULL;
  if (hard) {
    if (!d->hal_info.reset_pin_ctrl || d->hal_info.reset_pin_ctrl(d->hal_info.user_data, 1) < 0) return ADI_ERR_HOOK;
    wait(d, 10);
    return d->hal_info.reset_pin_ctrl(d->hal_info.user_data, 0) < 0 ? ADI_ERR_HOOK : ADI_OK;
  }
  const int r = wr(d, rg::kAdSpiConfig, 0x81);
  return r ? r : wait(d, 100);
}

int adi_ad9082_device_init(adi_ad9082_device_t* d) {
  if (!d) return ADI_ERR_NULL;
  uint8_t lsb = 0, msb = 0, grade = 0;
  int r = wr(d, rg::kAdSpiConfig, 0x3C);
  if (!r) r = rd(d, rg::kAdProdLsb, &lsb);
  if (!r) r = rd(d, rg::kAdProdMsb, &msb);
  if (!r) r = rd(d, rg::kAdGrade, &grade);
  if (r) return r;
  // The two product bytes together read 0x9082; anything else is reported as the wrong chip.
  if (lsb != 0x82 || msb != 0x90) return ADI_ERR_CHIP;
  d->dev_rev = grade & 0x0F;
  return ADI_OK;
}

int adi_ad9082_device_clk_config_set(adi_ad9082_device_t* d, uint64_t dac_hz, uint64_t adc_hz, uint64_t ref_hz) {
  if (!d) return ADI_ERR_NULL;
  if (!dac_hz || !adc_hz || !ref_hz) return ADI_ERR_ARG;
  // The rates are stored before the hardware is touched, so they stay in the struct even if the
  // lock fails.
  d->clk_info.dac_freq_hz = dac_hz;
  d->clk_info.adc_freq_hz = adc_hz;
  d->clk_info.dev_freq_hz = ref_hz;
  int r = wr(d, rg::kAdUpClkDiv, 0x04);
  if (!r) r = wr(d, rg::kAdClkPllEnable, 1);
  if (!r) r = wait(d, 1000);
  uint8_t s = 0;
  if (!r) r = adi_ad9082_device_clk_pll_lock_status_get(d, &s);
  // Both lock bits must be set. The status is read once, after the 1 ms wait, so a value of 1 or 2
  // is already a failure.
  if (!r && s != 3) r = ADI_ERR_NOT_LOCKED;
  return r;
}

int adi_ad9082_device_clk_pll_lock_status_get(adi_ad9082_device_t* d, uint8_t* status) {
  return bits(d, rg::kAdClkPll, 3, status);
}

int adi_ad9082_dac_power_up_set(adi_ad9082_device_t* d, uint8_t dacs, uint8_t on) {
  // The register holds power-down bits, so switching on clears them. DACs outside the mask keep
  // their state.
  return rmw(d, rg::kAdDacPowerDown, dacs & 0x0F, on ? 0 : 0x0F);
}

int adi_ad9082_dac_dll_power_down(adi_ad9082_device_t* d, uint8_t dacs) {
  // The whole register is written, so DACs missing from the mask get a 0 bit.
  return wr(d, rg::kAdDllPowerDown, dacs & 0x0F);
}

int adi_ad9082_jesd_rx_power_down_des(adi_ad9082_device_t* d) { return wr(d, rg::kAdDesPowerDown, 0xFF); }

int adi_ad9082_device_startup_nco_test(adi_ad9082_device_t* d, uint8_t main_interp, uint8_t chan_interp,
                                       const uint8_t dac_chan[4], const int64_t main_shift[4], const int64_t*,
                                       uint16_t dc) {
  constexpr uint8_t kNcoTestMode = 16;
  // The test needs no link parameters: mode and 204C flag are fixed and dc supplies the signal
  // level. The unnamed shift array is ignored.
  return tx_common(d, main_interp, chan_interp, dac_chan, main_shift, kNcoTestMode, true, true, dc);
}

int adi_ad9082_device_startup_tx(adi_ad9082_device_t* d, uint8_t main_interp, uint8_t chan_interp,
                                 const uint8_t dac_chan[4], const int64_t main_shift[4], const int64_t*,
                                 const adi_cms_jesd_param_t* jrx) {
  if (!jrx) return ADI_ERR_NULL;
  int r = tx_common(d, main_interp, chan_interp, dac_chan, main_shift, jrx->mode_id, jrx->jesdv == 2, false, 0);
  // The deserializers are powered only after the rest of the set-up succeeded; this undoes
  // adi_ad9082_jesd_rx_power_down_des.
  if (!r) r = wr(d, rg::kAdDesPowerDown, 0);
  return r;
}

int adi_ad9082_dac_duc_nco_gains_set(adi_ad9082_device_t* d, const uint16_t gains[8]) {
  if (!gains) return ADI_ERR_NULL;
  for (int i = 0; i < 8; ++i) {
    // Gain i sits at base + 2i, low byte first. A failure part way leaves the earlier gains
    // written.
    int r = wr(d, rg::kAdChanGain + 2 * i, uint8_t(gains[i]));
    if (!r) r = wr(d, rg::kAdChanGain + 2 * i + 1, uint8_t(gains[i] >> 8));
    if (r) return r;
  }
  return ADI_OK;
}

int adi_ad9082_device_startup_rx(adi_ad9082_device_t* d, uint8_t cddc_select, uint8_t fddc_select,
                                 const int64_t cddc_shift[4], const int64_t*, const uint8_t cddc_dcm[4],
                                 const uint8_t fddc_dcm[8], const uint8_t*, const uint8_t*,
                                 const adi_cms_jesd_param_t jtx[2], const uint8_t conv_sel[2][16]) {
  if (!d || !cddc_shift || !cddc_dcm || !fddc_dcm || !jtx || !conv_sel) return ADI_ERR_NULL;
  int r = wr(d, rg::kAdCddcSelect, cddc_select);
  if (!r) r = wr(d, rg::kAdFddcSelect, fddc_select);
  for (int i = 0; i < 4 && !r; ++i) {
    if (!(cddc_select >> i & 1)) continue;
    // The page bits of the coarse converters start at bit 4, so converter 1 is page 0x20.
    // Unselected ones are skipped and keep their settings.
    r = wr(d, rg::kAdCddcPage, uint8_t(1u << (4 + i)));
    if (!r) r = wr(d, rg::kAdCddcDcm, cddc_dcm[i]);
    if (!r) r = nco(d, rg::kAdCddcFtw, cddc_shift[i], d->clk_info.adc_freq_hz);
  }
  // Only the first entry of jtx is programmed.
  if (!r) r = wr(d, rg::kAdJtxMode, jtx[0].mode_id);
  if (!r) r = wr(d, rg::kAdJtxLanes, jtx[0].L);
  return r;
}

int adi_ad9082_adc_nyquist_zone_set(adi_ad9082_device_t* d, uint8_t adcs, uint8_t even) {
  return wr(d, rg::kAdNyquist, uint8_t((adcs & 0x0F) | (even ? 0x10 : 0)));
}

int adi_ad9082_jesd_loopback_mode_set(adi_ad9082_device_t* d, uint8_t mode) { return wr(d, rg::kAdLoopback, mode); }

int adi_ad9082_sync_sysref_input_config_set(adi_ad9082_device_t* d, uint8_t coupling, uint8_t signal, uint8_t a,
                                            uint8_t b) {
  // Coupling 1, signal 2, a 1 and b 0 give 0x0D. adi_ad9082_jesd_sysref_input_mode_set writes the
  // same register whole and zeroes the signal bits, so the later call wins.
  return wr(d, rg::kAdSysrefInput, uint8_t((coupling & 1) | (signal & 3) << 1 | (a & 1) << 3 | (b & 1) << 4));
}

int adi_ad9082_adc_ddc_coarse_sync_enable_set(adi_ad9082_device_t* d, uint8_t cddcs, uint8_t on) {
  // Enable bits take the low nibble and the "next" bits the high one, so both setters use rmw to
  // preserve each other's half.
  return rmw(d, rg::kAdCddcSync, cddcs & 0x0F, on ? 0x0F : 0);
}

int adi_ad9082_adc_ddc_coarse_sync_next_set(adi_ad9082_device_t* d, uint8_t cddcs, uint8_t on) {
  return rmw(d, rg::kAdCddcSync, uint8_t((cddcs & 0x0F) << 4), on ? 0xF0 : 0);
}

int adi_ad9082_adc_ddc_coarse_trig_nco_reset_enable_set(adi_ad9082_device_t* d, uint8_t cddcs, uint8_t on) {
  // Switching off clears every converter's bit, whatever cddcs says.
  return wr(d, rg::kAdCddcTrig, on ? uint8_t(cddcs & 0x0F) : 0);
}

int adi_ad9082_jesd_oneshot_sync(adi_ad9082_device_t* d, uint8_t subclass) {
  int r = wr(d, rg::kAdSyncMode, uint8_t(subclass ? 0x81 : 0x80));
  // The sync mode is written before the SYSREF hook fires. Subclass 0, or a missing hook, skips
  // the pulse.
  if (!r && subclass && d->hal_info.sysref_ctrl)
    r = d->hal_info.sysref_ctrl(d->hal_info.sysref_ctrl_data) < 0 ? ADI_ERR_HOOK : 0;
  if (!r) r = wait(d, 1000);
  return r;
}

int adi_ad9082_jesd_sysref_monitor_phase_get(adi_ad9082_device_t* d, uint16_t* phase) {
  if (!phase) return ADI_ERR_NULL;
  uint8_t lo = 0, hi = 0;
  int r = rd(d, rg::kAdSysrefPhase, &lo);
  if (!r) r = rd(d, rg::kAdSysrefPhase + 1, &hi);
  *phase = uint16_t(lo | hi << 8);
  return r;
}

int adi_ad9082_jesd_sysref_input_mode_set(adi_ad9082_device_t* d, uint8_t a, uint8_t b, uint8_t coupling) {
  return wr(d, rg::kAdSysrefInput, uint8_t((coupling & 1) | (a & 1) << 3 | (b & 1) << 4));
}

int adi_ad9082_jesd_pll_lock_status_get(adi_ad9082_device_t* d, uint8_t* locked) {
  return bits(d, rg::kAdJesdPll, 1, locked);
}

int adi_ad9082_jesd_tx_link_enable_set(adi_ad9082_device_t* d, uint8_t links, uint8_t on) {
  // links is a mask, bit 0 for the first link; a link outside it keeps its state.
  return rmw(d, rg::kAdJtxLinkEnable, links & 3, on ? 3 : 0);
}

int adi_ad9082_jesd_rx_link_enable_set(adi_ad9082_device_t* d, uint8_t links, uint8_t on) {
  return rmw(d, rg::kAdJrxLinkEnable, links & 3, on ? 3 : 0);
}

int adi_ad9082_jesd_rx_calibrate_204c(adi_ad9082_device_t* d, uint8_t a, uint8_t b, uint8_t c) {
  int r = wr(d, rg::kAdJrxCal, uint8_t((a & 1) | (c & 1) << 1));
  if (!r) r = wr(d, rg::kAdJrxCal + 1, b);
  // Holds the caller for 10 ms after the calibration is started.
  if (!r) r = wait(d, 10000);
  return r;
}

int adi_ad9082_jesd_rx_link_select_set(adi_ad9082_device_t* d, uint8_t links) {
  return wr(d, rg::kAdJrxLinkSelect, links & 3);
}

int adi_ad9082_jesd_rx_link_status_get(adi_ad9082_device_t* d, uint8_t link, uint16_t* status) {
  // Here link is a number, 1 or 2, not the mask that the enable and select calls take.
  return link_status(d, rg::kAdJrxStatus, link, status);
}

int adi_ad9082_jesd_tx_link_status_get(adi_ad9082_device_t* d, uint8_t link, uint16_t* status) {
  return link_status(d, rg::kAdJtxStatus, link, status);
}

} // extern "C"
