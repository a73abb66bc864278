// A stand-in for the converter (AD9082) and clock-generator (HMC7044)
// device APIs of the wideband module: the operations, arguments and results
// the module driver calls, reaching the chips only through the hooks the
// driver puts in the two device records. The registers written are this
// stand-in's own choice (platform/mxfe/regmap.h), which the simulated chips
// answer. Results: 0, or a negative code.
#pragma once

#include <cstdarg>
#include <cstdint>

extern "C" {

// Hooks are plain function pointers and carry no state of their own, so whatever a hook needs has
// to come in through user; a capturing lambda cannot be stored in one.
typedef int (*adi_spi_xfer_t)(void* user, uint8_t* in, uint8_t* out, uint32_t transfer);
// Unlike the converter's hook, this one gets no transfer length, so the hook and its caller have
// to agree on a fixed size.
typedef int (*adi_hmc_spi_xfer_t)(void* user, uint8_t* in, uint8_t* out);
typedef int (*adi_delay_us_t)(void* user, uint32_t us);
// The arguments come as a va_list, ready for the vprintf family. A hook that formats them twice
// has to va_copy them first, as the first use leaves the list indeterminate.
typedef int (*adi_log_write_t)(void* user, int level, const char* format, va_list args);
typedef int (*adi_reset_pin_t)(void* user, uint8_t level);

// Results of the stand-in.
enum {
  // Zero is the one success value and the failures are negative, so a caller can test for nonzero
  // and pass the code on unchanged.
  ADI_OK = 0,
  ADI_ERR_NULL = -1,    // a record or pointer missing
  ADI_ERR_HOOK = -2,    // a hook missing or failing
  ADI_ERR_ARG = -3,     // an argument out of range
  ADI_ERR_CHIP = -4,    // the chip does not identify as expected
  ADI_ERR_NO_PLAN = -5, // no VCO serves the outputs
  ADI_ERR_NOT_LOCKED = -6,
};

// The link record: 22 bytes in this field order.
typedef struct {
  // K is a uint16_t and needs an even offset: the six single bytes before it, rsv0 included, put
  // it at 6 without padding. The rest follows as N at 8, rsv1 at 10-14, SC at 15 and s_sel at 21,
  // which gives 22 bytes.
  uint8_t L, F, M, S;
  uint8_t HD;
  uint8_t rsv0;
  uint16_t K;
  uint8_t N, Np;
  uint8_t rsv1[5];
  uint8_t SC, SCR;
  uint8_t dual;
  uint8_t jesdv;
  uint8_t mode_id;
  uint8_t rsv2;
  uint8_t s_sel;
} adi_cms_jesd_param_t;

// The name has to exist before the record is complete, because the SYSREF hook type below takes a
// pointer to it.
typedef struct adi_hmc7044_device adi_hmc7044_device_t;
typedef int (*adi_sysref_ctrl_t)(adi_hmc7044_device_t* hmc);

typedef struct adi_hmc7044_device {
  void* user_data;
  adi_hmc_spi_xfer_t spi_xfer;
  adi_delay_us_t delay_us;
  adi_reset_pin_t reset_pin_ctrl;
  uint64_t clkin_hz, vcxo_hz, vco_hz; // as the last clock configuration chose
  // Indexed by output number, 0 to 13. The divider registers hold 12 bits, so an entry above 4095
  // could not be written in full.
  uint16_t out_div[14];
} adi_hmc7044_device_t;

typedef struct {
  uint8_t swing[8], pre_emp[8], post_emp[8];
  uint8_t invert_mask;
  uint8_t lane_mapping[2][8];
} adi_ad9082_ser_settings_t;

typedef struct {
  uint8_t boost_mask;
  uint8_t invert_mask;
  uint8_t ctle_filter[8];
  uint8_t cal_mode;
  uint8_t lane_mapping[2][8];
} adi_ad9082_des_settings_t;

typedef struct {
  void* user_data;
  uint8_t sdo, msb, addr_inc; // SPI mode words
  adi_spi_xfer_t spi_xfer;
  adi_delay_us_t delay_us;
  adi_log_write_t log_write;
  adi_reset_pin_t reset_pin_ctrl;
  adi_sysref_ctrl_t sysref_ctrl;
  // This has the type sysref_ctrl takes, since that hook gets the clock generator's record and not
  // a user pointer. It is a bare pointer, so the record has to outlive its use here.
  adi_hmc7044_device_t* sysref_ctrl_data;
} adi_ad9082_hal_t;

typedef struct {
  adi_ad9082_hal_t hal_info;
  struct {
    // Rates are in Hz and need 64 bits: a 12 GHz DAC clock is past the 4.29 GHz that a uint32_t
    // can hold.
    uint64_t dac_freq_hz, adc_freq_hz, dev_freq_hz;
    uint8_t sysref_mode;
  } clk_info;
  struct {
    adi_ad9082_ser_settings_t ser_settings;
    adi_ad9082_des_settings_t des_settings;
  } serdes_info;
  uint8_t dev_rev; // read at init
} adi_ad9082_device_t;

// AD9082.
int adi_ad9082_device_reset(adi_ad9082_device_t* dev, int hard);
// dev_rev is filled here, so it means nothing before this call.
int adi_ad9082_device_init(adi_ad9082_device_t* dev);
int adi_ad9082_device_clk_config_set(adi_ad9082_device_t* dev, uint64_t dac_hz, uint64_t adc_hz, uint64_t ref_hz);
// The lock state comes back through status, apart from the return code, so a caller has to look at
// both.
int adi_ad9082_device_clk_pll_lock_status_get(adi_ad9082_device_t* dev, uint8_t* status);
int adi_ad9082_device_spi_register_get(adi_ad9082_device_t* dev, uint16_t reg, uint8_t* value);
// One call carries one byte. A 16-bit value such as the DC offset at 0x01E0 takes two, low byte
// first: 0x1234 goes as 0x34 to 0x01E0 and 0x12 to 0x01E1.
int adi_ad9082_device_spi_register_set(adi_ad9082_device_t* dev, uint16_t reg, uint8_t value);
// The register has the opposite sense to the argument: a set bit in 0x0090 turns a DAC off. With
// all four off it reads 0x0F, and with DACs 0 and 1 powered up 0x0C.
int adi_ad9082_dac_power_up_set(adi_ad9082_device_t* dev, uint8_t dacs, uint8_t on);
int adi_ad9082_dac_dll_power_down(adi_ad9082_device_t* dev, uint8_t dacs);
int adi_ad9082_jesd_rx_power_down_des(adi_ad9082_device_t* dev);
// The two interpolations share register 0x01FF as main << 4 | channel, so 6 and 4 make 0x64, and a
// channel value above 15 would spill into the main one. The array bounds are not checked by the
// compiler; the caller must supply that many entries.
int adi_ad9082_device_startup_nco_test(adi_ad9082_device_t* dev, uint8_t main_interp, uint8_t chan_interp,
                                       const uint8_t dac_chan[4], const int64_t main_shift[4],
                                       const int64_t chan_shift[8], uint16_t dc);
int adi_ad9082_device_startup_tx(adi_ad9082_device_t* dev, uint8_t main_interp, uint8_t chan_interp,
                                 const uint8_t dac_chan[4], const int64_t main_shift[4], const int64_t chan_shift[8],
                                 const adi_cms_jesd_param_t* jrx);
int adi_ad9082_dac_duc_nco_gains_set(adi_ad9082_device_t* dev, const uint16_t gains[8]);
int adi_ad9082_device_startup_rx(adi_ad9082_device_t* dev, uint8_t cddc_select, uint8_t fddc_select,
                                 const int64_t cddc_shift[4], const int64_t fddc_shift[8], const uint8_t cddc_dcm[4],
                                 const uint8_t fddc_dcm[8], const uint8_t cddc_c2r[4], const uint8_t fddc_c2r[8],
                                 const adi_cms_jesd_param_t jtx[2], const uint8_t conv_sel[2][16]);
int adi_ad9082_adc_nyquist_zone_set(adi_ad9082_device_t* dev, uint8_t adcs, uint8_t even);
int adi_ad9082_jesd_loopback_mode_set(adi_ad9082_device_t* dev, uint8_t mode);
int adi_ad9082_sync_sysref_input_config_set(adi_ad9082_device_t* dev, uint8_t coupling, uint8_t signal, uint8_t a,
                                            uint8_t b);
int adi_ad9082_adc_ddc_coarse_sync_enable_set(adi_ad9082_device_t* dev, uint8_t cddcs, uint8_t on);
int adi_ad9082_adc_ddc_coarse_sync_next_set(adi_ad9082_device_t* dev, uint8_t cddcs, uint8_t on);
int adi_ad9082_adc_ddc_coarse_trig_nco_reset_enable_set(adi_ad9082_device_t* dev, uint8_t cddcs, uint8_t on);
int adi_ad9082_jesd_oneshot_sync(adi_ad9082_device_t* dev, uint8_t subclass);
int adi_ad9082_jesd_sysref_monitor_phase_get(adi_ad9082_device_t* dev, uint16_t* phase);
int adi_ad9082_jesd_sysref_input_mode_set(adi_ad9082_device_t* dev, uint8_t a, uint8_t b, uint8_t coupling);
int adi_ad9082_jesd_pll_lock_status_get(adi_ad9082_device_t* dev, uint8_t* locked);
// The enable register 0x0596 has one bit per link, so 3 stands for both links; the status calls
// below take a link number instead.
int adi_ad9082_jesd_tx_link_enable_set(adi_ad9082_device_t* dev, uint8_t links, uint8_t on);
int adi_ad9082_jesd_rx_link_enable_set(adi_ad9082_device_t* dev, uint8_t links, uint8_t on);
int adi_ad9082_jesd_rx_calibrate_204c(adi_ad9082_device_t* dev, uint8_t a, uint8_t b, uint8_t c);
int adi_ad9082_jesd_rx_link_select_set(adi_ad9082_device_t* dev, uint8_t links);
// The link number picks a 16-bit status at 0x0562 + 2 * link, so link 1 is at 0x0564.
int adi_ad9082_jesd_rx_link_status_get(adi_ad9082_device_t* dev, uint8_t link, uint16_t* status);
int adi_ad9082_jesd_tx_link_status_get(adi_ad9082_device_t* dev, uint8_t link, uint16_t* status);

// HMC7044.
int adi_hmc7044_device_reset(adi_hmc7044_device_t* hmc, int hard);
int adi_hmc7044_device_init(adi_hmc7044_device_t* hmc);
// Each output has a block of ten registers from 0xC8. Output 3 has its control at 0xE6, its 12-bit
// divider at 0xE7 and 0xE8 and its driver at 0xEE.
int adi_hmc7044_output_config_set(adi_hmc7044_device_t* hmc, uint8_t out, uint8_t mode, uint16_t div, uint8_t a,
                                  uint8_t on);
int adi_hmc7044_output_driver_config_set(adi_hmc7044_device_t* hmc, uint8_t out, const uint8_t cfg[4]);
int adi_hmc7044_input_reference_set(adi_hmc7044_device_t* hmc, uint8_t ref, uint8_t level, uint8_t on);
int adi_hmc7044_input_reference_los_config_set(adi_hmc7044_device_t* hmc, uint8_t mask, uint8_t a, uint8_t b);
// The two VCO ranges, 2150-2880 MHz and 2650-3200 MHz, overlap from 2650 to 2880 MHz, so there the
// frequency alone does not settle the choice.
int adi_hmc7044_vco_sel_set(adi_hmc7044_device_t* hmc, uint8_t high, uint8_t internal);
int adi_hmc7044_output_sync_config_set(adi_hmc7044_device_t* hmc, uint8_t out, uint8_t a, uint8_t b, uint8_t c);
int adi_hmc7044_output_multi_slip_config_set(adi_hmc7044_device_t* hmc, uint8_t out, uint8_t a, uint8_t b);
int adi_hmc7044_sysref_config_set(adi_hmc7044_device_t* hmc, uint8_t mode);
// The three settings share the byte at 0x50 + gpo: selection 5 with mode 1 and enable 1 gives 5 <<
// 2 | 1 << 1 | 1 = 0x17.
int adi_hmc7044_gpo_config_set(adi_hmc7044_device_t* hmc, uint8_t gpo, uint8_t sel, uint8_t mode, uint8_t on);
// One VCO feeds the outputs through whole dividers, so its frequency must be a common multiple of
// theirs: 500 MHz and 200 MHz both divide 3000 MHz, by 6 and 15.
int adi_hmc7044_clk_config(adi_hmc7044_device_t* hmc, uint8_t ref_count, const uint8_t priority[4], uint64_t clkin_hz,
                           uint64_t vcxo_hz, uint16_t out_mask, const uint64_t out_hz[14]);
int adi_hmc7044_sysref_timer_config_set(adi_hmc7044_device_t* hmc, uint16_t div);
int adi_hmc7044_device_sysref_enable_control_set(adi_hmc7044_device_t* hmc, uint8_t a, uint8_t b);
int adi_hmc7044_high_performance_set(adi_hmc7044_device_t* hmc);
int adi_hmc7044_reg_update(adi_hmc7044_device_t* hmc);
int adi_hmc7044_reseed_request_set(adi_hmc7044_device_t* hmc);
int adi_hmc7044_pulse_gen_set(adi_hmc7044_device_t* hmc);
// Bit 2 of the alarm register 0x007D covers both PLLs together, so it cannot tell which one is out
// of lock.
int adi_hmc7044_device_pll_lock_status_get(adi_hmc7044_device_t* hmc, uint8_t* status);
int adi_hmc7044_register_get(adi_hmc7044_device_t* hmc, uint16_t reg, uint8_t* value);

// The VCO and output dividers clk_config chooses for the outputs from a
// PLL2 reference: 0, or ADI_ERR_NO_PLAN.
int adi_hmc7044_vco_choose(uint64_t vcxo_hz, const uint64_t* out_hz, int count, uint64_t* vco_hz, uint16_t* div);
}

// This guards the size only: swapping two fields of equal width would still pass, so the order
// above has to be kept by hand.
static_assert(sizeof(adi_cms_jesd_param_t) == 22);
