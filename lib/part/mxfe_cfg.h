// The wideband MxFE module's configuration record: its settings, read from
// defaults and flags, and the plan the configuration solver derives from
// them (no card access). Frequencies in Hz, lane rates in bits per second.
#pragma once

#include <cstdint>
#include <cstdio>

#include "part/mxfe_jesd.h"

extern "C" {

struct elvon_conf_rx {
  uint8_t en;          // receive path on
  elvon_link link;     // JTX link settings
  uint8_t dual;        // two JTX links
  uint8_t fddc_sel0;   // fine DDCs (bit i = FDDC i) on JTX link 0
  uint8_t fddc_sel1;   // fine DDCs on JTX link 1
  uint8_t cdec;        // coarse decimation
  uint8_t fdec;        // fine decimation
  int64_t cddc_nco[4]; // coarse DDC NCOs
  int64_t fddc_nco[8]; // fine DDC NCOs
  uint8_t iqswap;      // converters of each pair in Q, I order
  uint8_t nyquist;     // 0 leave, 1 odd, 2 even zone
};

struct elvon_conf_tx {
  uint8_t en;          // transmit path on
  elvon_link link;     // JRX link settings
  uint8_t nchan;       // complex channels
  uint8_t main_interp; // 0 = choose
  uint8_t chan_interp; // 0 = choose
  uint8_t xbar[4];     // channel mask per DAC; all 0 = default crossbar
  int64_t dac_nco[4];  // DAC (main) NCOs
  int64_t chan_nco[8]; // channel NCOs
  int8_t gain[8];      // channel gains in dB
  uint8_t nco_test;    // DAC NCO test tones instead of JESD data
  int8_t nco_test_dbfs;
};

struct elvon_conf {
  uint64_t clkin_ref;    // HMC7044 PLL1 reference
  uint64_t vcxo;         // HMC7044 VCXO, the PLL2 reference
  uint64_t dev_ref;      // AD9082 reference; 0 = choose
  uint64_t dac_clk;      // DAC clock
  uint64_t adc_clk;      // ADC clock
  uint64_t fpga_ref;     // FPGA reference clocks; 0 = from the lane rates
  uint32_t fpga_ref_div; // lane rate / FPGA reference; 0 = by JESD version
  uint64_t sysref;       // 0 = choose
  uint64_t fix_lane;     // lane rate the FPGA is fixed to; 0 = any
  uint8_t nco_sync;      // reset the coarse NCOs on the SYSREF sync
  uint8_t loopback;      // 0 off, 1 FPGA, 2 converter-internal
  elvon_conf_rx rx;
  elvon_conf_tx tx;
};

struct elvon_plan {
  uint64_t dev_ref;
  uint64_t fpga_ref0, fpga_ref1; // receive side, transmit side
  uint64_t sysref;
  uint8_t sysref_direct; // SYSREF divider set directly
  uint64_t lemc;         // LEMC common to the links
  uint64_t hmc_vco;
  uint16_t hmc_div[4]; // AD9082 reference, FPGA reference 0 and 1, SYSREF
  uint8_t pll_r, pll_m, pll_n, pll_d;
  uint8_t rx_cddc_select;
  uint8_t rx_fddc_select;
  int64_t rx_cddc_shift[4];
  int64_t rx_fddc_shift[8];
  uint8_t rx_cddc_dcm[4];
  uint8_t rx_fddc_dcm[8];
  uint8_t rx_cddc_c2r[4];
  uint8_t rx_fddc_c2r[8];
  elvon_jesd_rec jtx[2];
  uint8_t conv_sel[2][16];
  uint8_t rx_dec[2];
  uint64_t rx_rate;
  uint64_t jtx_lane;
  uint64_t rx_lemc, rx_lemc_div;
  elvon_jesd_rec jrx;
  uint8_t tx_interp[2]; // main, channel
  uint8_t tx_dac_chan[4];
  int64_t tx_main_shift[4];
  int64_t tx_chan_shift[8];
  uint16_t tx_chan_gain[8];
  uint64_t tx_rate;
  uint64_t jrx_lane;
  uint64_t tx_lemc, tx_lemc_div;
  uint8_t jrx_cal;
  uint16_t tx_nco_test_dc;
  uint16_t jtx_ug_mode; // major*100 + minor of JTX link 0
  uint8_t jrx_mode;
};

struct elvon_cfg {
  elvon_conf conf;
  elvon_plan plan;
};

// Clears the record and sets the defaults.
void elvon_cfg_default(elvon_cfg* cfg);
// Receive decimation for a sample rate: 0 with conf.rx.cdec/fdec set, or -1.
int elvon_cfg_pick_rx_decimation(elvon_cfg* cfg, uint64_t rate_hz);
// A solved record's summary, for standard output, into buf (appended, cut
// at size).
void elvon_cfg_print(const elvon_cfg* cfg, char* buf, size_t size);
// 8-bit signature of a solved record, never 0.
uint8_t elvon_cfg_signature(const elvon_cfg* cfg);

} // extern "C"

namespace qor::part {
// FNV-1a over bytes, continuing from h (start 0x811C9DC5).
uint32_t fnv(uint32_t h, const void* data, size_t n);
inline constexpr uint32_t kFnvStart = 0x811C9DC5u;
} // namespace qor::part
