// The elvon module's set-up: the configuration loaded and solved, a module
// already running the same plan recognised, otherwise the bring-up of the
// HMC7044 and the AD9082 through their kits, then the RF front ends.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "bus/qub9.h"
#include "hw/elvon_hw.h"
#include "iom/elvon/cfg.h"
#include "iom/elvon/elvon.h"
#include "iom/elvon/kit.h"

namespace ev = qor::hw::elvon;
using namespace qor::iom::elvon;

namespace {

constexpr int kMs = 1000;
// A VCXO of up to and including 125 MHz counts double as the PLL2 input when elvon_setup works out
// the N it expects: 100 MHz counts as 200 MHz, 150 MHz stays 150 MHz.
constexpr uint64_t kDoublerMax = 125000000ull;
constexpr int kHmcOutputs = 14;
// The order must match plan.hmc_div: elvon_setup compares the divider read from output
// kPlanOutputs[i] with hmc_div[i], so output 12 belongs to entry 0 and output 3 to entry 3.
constexpr int kPlanOutputs[4] = {12, 10, 8, 3}; // AD9082 reference, FPGA references, SYSREF
constexpr int kSysrefPair[2] = {3, 5};
constexpr int kJesdResets = 3;

// A card without a configuration string gives an empty one, so the flag lookups get a valid
// pointer.
const char* flags(const QUBSTRUCT* p) { return p->config ? p->config : ""; }

bool locked(uint32_t status) { return (status & ev::kClockLocked) == ev::kClockLocked; }
// The masked bits must equal kLinksUp exactly, so a bit that the mask covers and kLinksUp leaves
// clear has to read 0.
bool links_up(uint32_t status) { return (status & ev::kLinksMask) == ev::kLinksUp; }

uint32_t clock_status(QUBSTRUCT* p) {
  const uint32_t s = rd(p, ev::kCpld, ev::kFnStatus, ev::kClockStatus);
  std::printf("PLL Status = 0x%x\n", s);
  return s;
}

uint32_t jesd_status(QUBSTRUCT* p) {
  const uint32_t s = rd(p, ev::kJesd, ev::kFnStatus, ev::kJesdStatus);
  std::printf("IO Status = 0x%x\n", s);
  return s;
}

uint8_t hmc_reg(QUBSTRUCT* p, int reg) { return uint8_t(rd(p, ev::kSubHmc, ev::kFnRead, reg)); }

adi_cms_jesd_param_t kit_link(const elvon_jesd_rec& r) {
  adi_cms_jesd_param_t k;
  // The copy below goes byte by byte, so both records need the same field order and types. The
  // assertion catches a difference in size only; two swapped fields of equal size would pass it.
  static_assert(sizeof k == sizeof r);
  std::memcpy(&k, &r, sizeof k);
  return k;
}

// A failing kit call: its line, its code.
int failed(const char* call, int code) {
  std::printf("ELVON: %s failed (%d)\n", call, code);
  return code;
}

// The HMC7044's programming; 0 or the failing call's code.
int hmc_program(adi_hmc7044_device_t& hmc, const elvon_cfg& c) {
  static const char* const kCall = "elvon_hmc_program(&hmc7044_dev, c, ad9082_dev.clk_info.sysref_mode)";
  const elvon_plan& plan = c.plan;
  adi_hmc7044_device_reset(&hmc, 1);
  int r = adi_hmc7044_device_init(&hmc);
  if (!r) r = adi_hmc7044_device_reset(&hmc, 0);
  // r works as a latch: once a call fails, the loop and the guarded calls after it are skipped,
  // and r still holds the first failing code at the test below.
  for (int ch = 0; ch < kHmcOutputs && !r; ++ch) r = adi_hmc7044_output_config_set(&hmc, uint8_t(ch), 0, 0, 0, 0);
  if (!r) r = adi_hmc7044_input_reference_set(&hmc, 0, 3, 1);
  if (!r) r = adi_hmc7044_input_reference_set(&hmc, 1, 3, 1);
  if (!r) r = adi_hmc7044_input_reference_los_config_set(&hmc, 7, 0, 0);
  if (!r) r = adi_hmc7044_vco_sel_set(&hmc, 1, 0);
  for (int out : kSysrefPair)
    if (!r) r = adi_hmc7044_output_sync_config_set(&hmc, uint8_t(out), 0, 1, 1);
  for (int out : kSysrefPair)
    if (!r) r = adi_hmc7044_output_multi_slip_config_set(&hmc, uint8_t(out), 0, 0);
  if (!r) r = adi_hmc7044_sysref_config_set(&hmc, 7);
  if (r) return failed(kCall, r);
  adi_hmc7044_gpo_config_set(&hmc, 0, 7, 1, 1);
  adi_hmc7044_gpo_config_set(&hmc, 1, 10, 1, 1);

  // freq is indexed by output number and mask has one bit per output: 0x1500 is bits 12, 10 and 8,
  // and 0x1528 adds bits 5 and 3 for the SYSREF pair. An entry here and its bit in mask have to
  // change together.
  uint64_t freq[kHmcOutputs] = {};
  freq[12] = plan.dev_ref;
  freq[10] = plan.fpga_ref0;
  freq[8] = plan.fpga_ref1;
  uint16_t mask = 0x1500;
  // With sysref_direct the pair stays out of clk_config's request and is set further down from the
  // solved divider hmc_div[3].
  if (!plan.sysref_direct) {
    freq[3] = freq[5] = plan.sysref;
    mask = 0x1528;
  }
  const uint8_t prio[4] = {1, 0, 2, 3};
  r = adi_hmc7044_clk_config(&hmc, 1, prio, c.conf.clkin_ref, c.conf.vcxo, mask, freq);
  if (r) {
    std::printf("ELVON: HMC7044 clk_config failed (%d)\n", r);
    return failed(kCall, r);
  }
  if (plan.sysref_direct) {
    const uint8_t drv[4] = {2, 2, 0, 0};
    for (int out : kSysrefPair) {
      if (!r) r = adi_hmc7044_output_driver_config_set(&hmc, uint8_t(out), drv);
      if (!r) r = adi_hmc7044_output_config_set(&hmc, uint8_t(out), 0, plan.hmc_div[3], 0, 1);
    }
    constexpr uint64_t kTimerMax = 4000000; // the timer runs below 4 MHz
    // The SYSREF timer's divider starts at the largest planned divider and doubles until the timer
    // is below 4 MHz. With a VCO of 3000 MHz and a largest divider of 300, 10 MHz and 5 MHz are
    // too fast, and 1200 gives 2.5 MHz.
    uint64_t t = *std::max_element(plan.hmc_div, plan.hmc_div + 4);
    // With all four dividers 0 the loop below would divide by zero.
    if (t == 0) t = 1;
    while (plan.hmc_vco / t >= kTimerMax) t *= 2;
    // The kit is given 16 bits; a larger t would be cut to a different divider, so it becomes an
    // argument error.
    if (!r) r = t > 0xFFFF ? ADI_ERR_ARG : adi_hmc7044_sysref_timer_config_set(&hmc, uint16_t(t));
    if (r) return failed(kCall, r);
    const int d = plan.hmc_div[3];
    std::printf("ELVON: HMC7044 SYSREF divider %d (%.6f Hz) programmed directly\n", d,
                d ? double(plan.hmc_vco) / d : 0.0);
  }
  r = adi_hmc7044_device_sysref_enable_control_set(&hmc, 1, 1);
  if (!r) r = adi_hmc7044_high_performance_set(&hmc);
  if (!r) r = adi_hmc7044_reg_update(&hmc);
  if (!r) r = adi_hmc7044_reseed_request_set(&hmc);
  if (r) return failed(kCall, r);
  udelay(100 * kMs);
  uint8_t s = 0;
  r = adi_hmc7044_device_pll_lock_status_get(&hmc, &s);
  if (r) return failed(kCall, r);
  // An unlocked PLL is only printed and does not fail the programming; elvon_setup decides later
  // from the CPLD's clock status.
  std::printf("ELVON: HMC7044 lock status 0x%x (%s)\n", s, (s & 4) ? "PLL1+PLL2 locked" : "NOT fully locked");
  return 0;
}

// The report of a failed converter clock configuration.
int clock_failure(adi_ad9082_device_t& dev, int code) {
  std::printf("ELVON: adi_ad9082_device_clk_config_set failed (%d)\n", code);
  // elvon_rd9082 gives 0 when a read leaves nothing, so zeros in this report may mean that the
  // chip did not answer. The caller's code is returned unchanged whatever these reads do.
  const uint8_t grade = elvon_rd9082(&dev, 0x0006);
  const uint8_t m0 = elvon_rd9082(&dev, 0x3740), m1 = elvon_rd9082(&dev, 0x3741);
  const uint8_t m2 = elvon_rd9082(&dev, 0x3742), m3 = elvon_rd9082(&dev, 0x3743);
  const uint8_t up = elvon_rd9082(&dev, 0x21B3);
  uint8_t lock = 0;
  adi_ad9082_device_clk_pll_lock_status_get(&dev, &lock);
  std::printf("ELVON: AD9082 dev_rev %d (API: 1=r1 2=r1r 3=r2)  DAC %.3f MHz  ADC %.3f MHz  ref %.3f MHz\n",
              grade & 0xF, double(dev.clk_info.dac_freq_hz) / 1e6, double(dev.clk_info.adc_freq_hz) / 1e6,
              double(dev.clk_info.dev_freq_hz) / 1e6);
  std::printf("ELVON:   clock PLL lock status 0x%x (%s)\n", lock, lock == 3 ? "locked" : "NOT locked");
  std::printf(
      "ELVON:   boot msg0=0x%02x (boot_done=%d clk_switch_done=%d) msg1=0x%02x msg2(core status)=0x%02x "
      "(need >= 0x71 pre-clock, >= 0xF0 post-clock) msg3=0x%02x\n",
      m0, m0 & 1, (m0 >> 3) & 1, m1, m2, m3);
  // For example, 0xC4 prints cdiv=4, uc_clk_sel=1 and crp_change_en=1: the low five bits, bit 7
  // and bit 6.
  std::printf("ELVON:   up_clk_div_1 (0x21B3) = 0x%02x: cdiv=%d uc_clk_sel(/8)=%d crp_change_en=%d\n", up, up & 0x1F,
              (up >> 7) & 1, (up >> 6) & 1);
  return code;
}

// The AD9082's bring-up; 0 or the failing call's code.
int conv_bringup(QUBSTRUCT* p, adi_ad9082_device_t& dev, const elvon_cfg& c, int jtx_links, bool sc1, bool jrx_used,
                 int test) {
  const elvon_conf& conf = c.conf;
  const elvon_plan& plan = c.plan;
  // The order is reset and init, converter clock, transmit side, receive side, synchronisation,
  // and then the links. The SPI bus must already be on the AD9082, since neither the kit hook nor
  // conv_wr switches it.
  int r = adi_ad9082_device_reset(&dev, 0);
  if (r) return failed("adi_ad9082_device_reset(&ad9082_dev, AD9082_SOFT_RESET)", r);
  if ((r = adi_ad9082_device_init(&dev))) return failed("adi_ad9082_device_init(&ad9082_dev)", r);
  if ((r = adi_ad9082_device_clk_config_set(&dev, conf.dac_clk, conf.adc_clk, plan.dev_ref)))
    return clock_failure(dev, r);
  uint8_t pll = 0;
  adi_ad9082_device_clk_pll_lock_status_get(&dev, &pll);
  std::printf("APP: ad9082 PLL %s\n", pll == 3 ? "LOCKED" : "NOT LOCKED");

  // There are three transmit cases: off powers down the DACs and the deserializers, the NCO test
  // plays tones without a JESD link, and otherwise the full path starts with the jrx link. Only
  // the last makes jrx_used true in elvon_config, so only then is the receive link enabled further
  // down.
  if (!conf.tx.en) {
    if ((r = adi_ad9082_dac_power_up_set(&dev, 0xF, 0)))
      return failed("adi_ad9082_dac_power_up_set(&ad9082_dev, AD9082_DAC_ALL, 0)", r);
    if ((r = adi_ad9082_dac_dll_power_down(&dev, 0xF)))
      return failed("adi_ad9082_dac_dll_power_down(&ad9082_dev, AD9082_DAC_ALL)", r);
    if ((r = adi_ad9082_jesd_rx_power_down_des(&dev)))
      return failed("adi_ad9082_jesd_rx_power_down_des(&ad9082_dev)", r);
  } else if (conf.tx.nco_test) {
    std::printf("APP: DAC NCO test: %.3f/%.3f/%.3f/%.3f MHz at %d dBFS (no JESD)\n",
                double(plan.tx_main_shift[0]) / 1e6, double(plan.tx_main_shift[1]) / 1e6,
                double(plan.tx_main_shift[2]) / 1e6, double(plan.tx_main_shift[3]) / 1e6, conf.tx.nco_test_dbfs);
    r = adi_ad9082_device_startup_nco_test(&dev, plan.tx_interp[0], plan.tx_interp[1], plan.tx_dac_chan,
                                           plan.tx_main_shift, plan.tx_chan_shift, plan.tx_nco_test_dc);
    if (r)
      return failed(
          "adi_ad9082_device_startup_nco_test(&ad9082_dev, d->tx_interp[0], d->tx_interp[1], d->tx_dac_chan, "
          "d->tx_main_shift, d->tx_chan_shift, d->tx_nco_test_dc)",
          r);
  } else {
    const adi_cms_jesd_param_t jrx = kit_link(plan.jrx);
    r = adi_ad9082_device_startup_tx(&dev, plan.tx_interp[0], plan.tx_interp[1], plan.tx_dac_chan, plan.tx_main_shift,
                                     plan.tx_chan_shift, &jrx);
    if (r)
      return failed(
          "adi_ad9082_device_startup_tx(&ad9082_dev, d->tx_interp[0], d->tx_interp[1], d->tx_dac_chan, "
          "d->tx_main_shift, d->tx_chan_shift, &d->jrx)",
          r);
    if ((r = adi_ad9082_dac_duc_nco_gains_set(&dev, plan.tx_chan_gain)))
      return failed("adi_ad9082_dac_duc_nco_gains_set(&ad9082_dev, d->tx_chan_gain)", r);
  }

  if (conf.rx.en) {
    const adi_cms_jesd_param_t jtx[2] = {kit_link(plan.jtx[0]), kit_link(plan.jtx[1])};
    r = adi_ad9082_device_startup_rx(&dev, plan.rx_cddc_select, plan.rx_fddc_select, plan.rx_cddc_shift,
                                     plan.rx_fddc_shift, plan.rx_cddc_dcm, plan.rx_fddc_dcm, plan.rx_cddc_c2r,
                                     plan.rx_fddc_c2r, jtx, plan.conv_sel);
    if (r)
      return failed(
          "adi_ad9082_device_startup_rx(&ad9082_dev, d->rx_cddc_select, d->rx_fddc_select, "
          "d->rx_cddc_shift, d->rx_fddc_shift, d->rx_cddc_dcm, d->rx_fddc_dcm, d->rx_cddc_c2r, "
          "d->rx_fddc_c2r, d->jtx, d->conv_sel)",
          r);
    // 0 leaves the zone as startup_rx left it, 2 passes 1 for the even zone, and any other value
    // passes 0 for the odd one.
    if (conf.rx.nyquist && (r = adi_ad9082_adc_nyquist_zone_set(&dev, 0xF, conf.rx.nyquist == 2)))
      return failed(
          "adi_ad9082_adc_nyquist_zone_set(&ad9082_dev, AD9082_ADC_ALL, (c->rx.nyquist == 2) ? "
          "AD9082_ADC_NYQUIST_ZONE_EVEN : AD9082_ADC_NYQUIST_ZONE_ODD)",
          r);
  }
  if (conf.loopback == 2) {
    std::printf("APP: AD9082 internal JTX->JRX loopback enabled\n");
    if ((r = adi_ad9082_jesd_loopback_mode_set(&dev, 1)))
      return failed("adi_ad9082_jesd_loopback_mode_set(&ad9082_dev, 1)", r);
  }
  if (sc1) {
    std::printf("APP: JESD Synchronization Mode: %s\n", "JESD_SUBCLASS_1");
    if ((r = adi_ad9082_sync_sysref_input_config_set(&dev, 0, 2, 0, 0)))
      return failed("adi_ad9082_sync_sysref_input_config_set(&ad9082_dev, COUPLING_AC, SIGNAL_CML, 0, 0)", r);
    if (conf.nco_sync && conf.rx.en) {
      if ((r = adi_ad9082_adc_ddc_coarse_sync_enable_set(&dev, 0xF, 1)))
        return failed("adi_ad9082_adc_ddc_coarse_sync_enable_set(&ad9082_dev, AD9082_ADC_CDDC_ALL, 1)", r);
      if ((r = adi_ad9082_adc_ddc_coarse_sync_next_set(&dev, 0xF, 1)))
        return failed("adi_ad9082_adc_ddc_coarse_sync_next_set(&ad9082_dev, AD9082_ADC_CDDC_ALL, 1)", r);
      if ((r = adi_ad9082_adc_ddc_coarse_trig_nco_reset_enable_set(&dev, 0xF, 0)))
        return failed("adi_ad9082_adc_ddc_coarse_trig_nco_reset_enable_set(&ad9082_dev, AD9082_ADC_CDDC_ALL, 0)", r);
    }
    if ((r = adi_ad9082_jesd_oneshot_sync(&dev, 1)))
      return failed("adi_ad9082_jesd_oneshot_sync(&ad9082_dev, JESD_SUBCLASS_1)", r);
    uint16_t phase = 0;
    // The phase is information only: when it cannot be read, the line is left out and the bring-up
    // goes on.
    if (adi_ad9082_jesd_sysref_monitor_phase_get(&dev, &phase) == 0)
      std::printf("APP: SYSREF to LMFC/LEMC phase: %d DAC clocks\n", phase);
  } else {
    std::printf("APP: JESD Synchronization Mode: %s\n", "JESD_SUBCLASS_0");
    if ((r = adi_ad9082_jesd_sysref_input_mode_set(&dev, 0, 0, 0)))
      return failed("adi_ad9082_jesd_sysref_input_mode_set(&ad9082_dev, 0, 0, COUPLING_AC)", r);
    if ((r = adi_ad9082_jesd_oneshot_sync(&dev, 0)))
      return failed("adi_ad9082_jesd_oneshot_sync(&ad9082_dev, JESD_SUBCLASS_0)", r);
  }
  if (conf.loopback == 1)
    std::printf("ELVON: FPGA JESD RX->TX loopback %s - FPGA register hook not implemented yet\n", "requested");
  uint8_t lock = 0;
  if ((r = adi_ad9082_jesd_pll_lock_status_get(&dev, &lock))) return r;
  std::printf("APP: ad9082 JESD PLL lock Status: %s\n", lock ? "LOCKED" : "NOT LOCKED");
  // The link arguments are bit masks, 1 for the first link and 3 for both. Links are enabled only
  // after the one-shot sync above.
  if (conf.rx.en && (r = adi_ad9082_jesd_tx_link_enable_set(&dev, uint8_t(jtx_links), 1)))
    return failed("adi_ad9082_jesd_tx_link_enable_set(&ad9082_dev, jtx_links, 1)", r);
  if (jrx_used) {
    static const char* const kOn = "adi_ad9082_jesd_rx_link_enable_set(&ad9082_dev, jrx_links, 1)";
    static const char* const kOff = "adi_ad9082_jesd_rx_link_enable_set(&ad9082_dev, AD9082_LINK_ALL, 0)";
    const auto enable = [&dev](int links, int on) {
      const int e = adi_ad9082_jesd_rx_link_enable_set(&dev, uint8_t(links), uint8_t(on));
      return e ? failed(on ? kOn : kOff, e) : 0;
    };
    // The first link is switched on, both are switched off, and the first is switched on again.
    // The || stops at the first non-zero code, which r then holds.
    if ((r = enable(1, 1)) || (r = enable(3, 0)) || (r = enable(1, 1))) return r;
    if (plan.jrx_cal) {
      if (conf.loopback == 2) {
        std::printf("APP: JRX 204C calibration skipped - internal loopback bypasses the deserializer\n");
      } else {
        std::printf("APP: Run JESD RX 204C Calibration (%.4f Gbps)\n", double(plan.jrx_lane) / 1e9);
        if ((r = adi_ad9082_jesd_rx_calibrate_204c(&dev, 1, 0, 1)))
          return failed(
              "adi_ad9082_jesd_rx_calibrate_204c(&ad9082_dev, 1, 0x00, "
              "(ad9082_dev.serdes_info.des_settings.cal_mode == AD9082_CAL_MODE_RUN_AND_SAVE) ? 0 : 1)",
              r);
        // The calibration ran with the link enabled, so the link is taken down and brought up
        // again, twice.
        if ((r = enable(3, 0)) || (r = enable(1, 1)) || (r = enable(3, 0)) || (r = enable(1, 1))) return r;
      }
    }
  }
  udelay(500 * kMs);
  wr(p, ev::kJesd, ev::kFnWrite, 1, 96);
  wr(p, ev::kJesd, ev::kFnWrite, 0, 0xFFFFFF);
  // One link in 204C mode (jesdv 2) is enough to have the status explained as 204C. The result is
  // not used, so a link that is down does not fail the bring-up here; elvon_setup tests the links
  // afterwards.
  app_show_link_status(&dev, plan.jtx[0].jesdv == 2 || plan.jtx[1].jesdv == 2 || plan.jrx.jesdv == 2);
  if (test) {
    conv_wr(p, 0x001A, 1);
    conv_wr(p, 0x02B0, 0xF0);
    conv_wr(p, 0x02D4, 0xF0);
    // The value is a four-bit pattern: ELVONTEST 2 gives binary 0011, 3 gives 1100, and any other
    // non-zero value gives 1111.
    conv_wr(p, 0x02AD, test == 2 ? 3 : test == 3 ? 12 : 15);
  }
  // The signature goes in last: elvon_setup takes a matching one as proof of a finished
  // configuration, so a bring-up that returned early must not have written it.
  conv_wr(p, ev::kAdScratch, elvon_cfg_signature(&c));
  return 0;
}

// The front ends, the level meter, tuning and the JESD core's channel bits.
void front_ends(QUBSTRUCT* p, int port, const elvon_cfg& c, const int lm[3]) {
  const char* f = flags(p);
  // The CPLD writes below do not switch the bus themselves, and after a bring-up it is still on
  // the AD9082.
  set_spi_select(p, 0);
  // Both channels first go to a known state, amplifier bypassed and attenuation 30; then only this
  // port's channel is set from the flags. Setting up one port therefore also puts the other
  // channel's front end back to this state.
  for (int32_t base : {ev::kRx1Write, ev::kRx2Write}) {
    wr(p, ev::kCpld, ev::kFnWrite, base + ev::kFeBypass, 1);
    wr(p, ev::kCpld, ev::kFnWrite, base + ev::kFeAttn, 30);
    wr(p, ev::kCpld, ev::kFnWrite, base + ev::kFeThird, 1);
  }
  for (int t = 0; t < 2; ++t) {
    for (int r = 0; r < 8; ++r) {
      char name[16];
      std::snprintf(name, sizeof name, "TXFE%d_%d", t, r);
      const int v = findintflagdef(name, f, -1);
      // -1 stands for a flag that is not given, and that register keeps its value; 0 is a setting
      // and is written. TXFE1_3 set to 5 writes 5 to register 3 at kTx1Write.
      if (v < 0) continue;
      std::printf("ELVON: CPLD_TX%d reg %d <= 0x%x\n", t, r, unsigned(v));
      wr(p, ev::kCpld, ev::kFnWrite, (t == 0 ? ev::kTx0Write : ev::kTx1Write) + r, uint32_t(v));
    }
  }
  // The control word is written back at the end with this channel's bit added, so the bit of the
  // other channel survives. The channel is tuned before its own bit is set.
  const uint32_t ctl = rd(p, ev::kJesd, ev::kFnRead, ev::kJesdControl);
  const int chan = port == 2 ? 2 : 1;
  const int meter = chan == 2 ? ev::kMeter1 + 1 : ev::kMeter1;
  for (int i = 0; i < 3; ++i) wr(p, meter, ev::kFnWrite, i + 1, uint32_t(lm[i]));
  elvon_setattn(p, chan, findintflagdef("RFATTN", f, 30));
  elvon_setfreq(p, chan, double(c.conf.adc_clk) / 1e6, finddblflagdef("RFFREQ", f, 1700.0));
  elvon_setlna(p, chan, findintflagdef("RFLNA", f, 0));
  wr(p, ev::kJesd, ev::kFnCtl, ev::kJesdControl, ctl | (chan == 2 ? ev::kJesdCtlRx2 : ev::kJesdCtlRx1));
}

} // namespace

namespace qor::iom::elvon {

// dev keeps a pointer to hmc for the SYSREF hook, so hmc must stay in place for as long as dev is
// used; elvon_config holds both as locals of one call. Both records are cleared first, so a field
// not set below is 0.
void prepare(QUBSTRUCT* p, const elvon_cfg& cfg, adi_ad9082_device_t& dev, adi_hmc7044_device_t& hmc) {
  hmc = {};
  hmc.user_data = p;
  hmc.spi_xfer = &hmc7044_spi_xfer;
  hmc.delay_us = &elvon_wait_us;
  hmc.reset_pin_ctrl = &elvon_hw_rst_pin_ctrl_hmc7044;

  dev = {};
  dev.hal_info.user_data = p;
  dev.hal_info.sdo = dev.hal_info.msb = dev.hal_info.addr_inc = 1;
  dev.hal_info.spi_xfer = &ad9082_spi_xfer;
  dev.hal_info.delay_us = &elvon_wait_us;
  dev.hal_info.log_write = &elvon_log_write;
  dev.hal_info.reset_pin_ctrl = &elvon_hw_rst_pin_ctrl_ad9082;
  dev.hal_info.sysref_ctrl = &app_sysref_clk_src_sel;
  dev.hal_info.sysref_ctrl_data = &hmc;
  dev.clk_info.sysref_mode = 2;
  auto& ser = dev.serdes_info.ser_settings;
  auto& des = dev.serdes_info.des_settings;
  // Loopback 2 joins transmitter and receiver inside the chip, and each lane then keeps its own
  // number. Otherwise the tables apply: lane entry 0 is 5 for the serializer and 2 for the
  // deserializer. Each table holds every number from 0 to 7 once and has to stay that way.
  const bool identity = cfg.conf.loopback == 2;
  static constexpr uint8_t kSerMap[8] = {5, 6, 7, 4, 0, 3, 2, 1};
  static constexpr uint8_t kDesMap[8] = {2, 3, 1, 0, 6, 4, 5, 7};
  for (int i = 0; i < 8; ++i) {
    ser.swing[i] = 1;
    des.ctle_filter[i] = 2;
    ser.lane_mapping[0][i] = identity ? uint8_t(i) : kSerMap[i];
    des.lane_mapping[0][i] = identity ? uint8_t(i) : kDesMap[i];
  }
  ser.invert_mask = 0x18;
  des.boost_mask = 0xFF;
  des.invert_mask = 0x33;
  des.cal_mode = 0;
}

} // namespace qor::iom::elvon

extern "C" {

int app_sysref_clk_src_sel(adi_hmc7044_device_t* hmc) { return hmc ? adi_hmc7044_pulse_gen_set(hmc) : -1; }

uint8_t elvon_rd9082(adi_ad9082_device_t* dev, uint16_t reg) {
  uint8_t v = 0;
  adi_ad9082_device_spi_register_get(dev, reg, &v);
  return v;
}

int app_show_link_status(adi_ad9082_device_t* dev, int is_204c) {
  uint16_t r1 = 0, r2 = 0, t1 = 0, t2 = 0;
  int e = adi_ad9082_jesd_rx_link_status_get(dev, 1, &r1);
  if (!e) e = adi_ad9082_jesd_rx_link_status_get(dev, 2, &r2);
  if (e) return e;
  // Register 0x04A0 is read for the link selected last, so each selection has to come before its
  // read. Link 2 stays selected on return.
  adi_ad9082_jesd_rx_link_select_set(dev, 1);
  const uint8_t tpl1 = elvon_rd9082(dev, 0x04A0);
  adi_ad9082_jesd_rx_link_select_set(dev, 2);
  const uint8_t tpl2 = elvon_rd9082(dev, 0x04A0);
  if (is_204c) {
    app_show_jrx_204c_state_machine_status(r1);
    std::printf("  AD9082 JRX Status = 0x%.4x, AD9082 TPL Status =0x%.2x, FPGA JTX Status = 0x%.2x\n", r1, tpl1, 0);
  } else {
    app_show_jrx_204b_lane_status(r1, 8);
    std::printf("  AD9082 JRX Status = 0x%.4x, AD9082 JRX TPL Status =0x%.2x FPGA JTX Status = 0x%.2x\n", r1, tpl1, 0);
  }
  std::printf("  AD9082 JRX Status = 0x%.4x, AD9082 TPL Status =0x%.2x, FPGA JTX Status = 0x%.2x\n", r2, tpl2, 0);
  if ((e = adi_ad9082_jesd_tx_link_status_get(dev, 1, &t1)) || (e = adi_ad9082_jesd_tx_link_status_get(dev, 2, &t2)))
    return e;
  const auto up = [](uint16_t t) { return (t & 0x60) == 0x60 || (t & 0xFF) == 0x7D; };
  for (int i = 0; i < 2; ++i) {
    const uint16_t t = i == 0 ? t1 : t2;
    std::printf(up(t) ? "  AD9082 JTX link0 is up.\n" : "  AD9082 JTX link0 isn't up.\n");
    std::printf(
        "  AD9082 JTX Status = 0x%.4x, FPGA JRX Status = (0x%.2x, 0x%.2x), EMB_ERR_CNT = %d, CRC_ERR_CNT = %d, "
        "RX_ERR_CNT = %d\n",
        t, 0, 0, 0, 0, 0);
  }
  // 0 says that the tested kit calls worked, not that the links are up.
  return 0;
}

int elvon_config(QUBSTRUCT* p, int, elvon_cfg* cfg, int program) {
  if (!cfg) return -1;
  const elvon_conf& conf = cfg->conf;
  const int jtx_links = conf.rx.dual ? 3 : 1;
  const bool jrx_used = conf.tx.en && !conf.tx.nco_test;
  // One active direction asking for subclass 1 is enough. The transmit link counts only when it
  // carries JESD data, so not in the NCO test.
  const bool sc1 = (conf.rx.en && conf.rx.link.SC) || (jrx_used && conf.tx.link.SC);
  const int test = findintflagdef("ELVONTEST", flags(p), 0);
  // The reset pins and the HMC7044 are reached through the CPLD, so the bus stays there until the
  // clocks are done.
  set_spi_select(p, 0);
  udelay(500);
  adi_ad9082_device_t dev;
  adi_hmc7044_device_t hmc;
  prepare(p, *cfg, dev, hmc);
  adi_ad9082_device_reset(&dev, 1);
  if (program) {
    if (const int r = hmc_program(hmc, *cfg)) return r;
  } else {
    constexpr uint8_t kKeepRunning = 0x7F;
    wr(p, ev::kCpld, ev::kFnWrite, ev::kHmcWrite + ev::kHmcSoftReset, kKeepRunning);
  }
  std::printf("APP: Reference Clocks Configured\n");
  udelay(1000 * kMs);
  // From here the AD9082 has the bus and keeps it on return; elvon_setup relies on that when it
  // writes kAdRfSelect.
  set_spi_select(p, ev::kSpiConv);
  udelay(500);
  return conv_bringup(p, dev, *cfg, jtx_links, sc1, jrx_used, test);
}

// The configuration is solved before any hardware access. A module already running the same plan
// then goes straight to the front ends, one with matching clocks has only its converter brought
// up, and any other gets its HMC7044 programmed as well. After a return of -1 from within this
// function the front ends have not been set.
int elvon_setup(QUBSTRUCT* p, int port, int, int, int rate, int, int) {
  const char* f = flags(p);
  // These go to level meter registers 1, 2 and 3 in this order, each cut to its low byte: 265
  // becomes 9.
  const int lm[3] = {findintflagdef("ADCLMB1", f, 9) & 0xFF, findintflagdef("ADCLMB2", f, 15) & 0xFF,
                     findintflagdef("ADCLMD", f, 10) & 0xFF};
  elvon_cfg cfg;
  elvon_cfg_load(p, port, rate, &cfg);
  char text[qor::part::kMxfeTextSize] = {};
  if (elvon_cfg_solve(&cfg, text, sizeof text) < 0) {
    std::printf("%sELVON: configuration rejected - hardware not touched\n", text);
    return -1;
  }
  if (text[0]) std::printf("%s", text);
  // The summary: at most 16 lines of under 160 characters.
  char summary[4096] = {};
  elvon_cfg_print(&cfg, summary, sizeof summary);
  std::fputs(summary, stdout);
  const uint8_t sig = elvon_cfg_signature(&cfg);

  bool skip = false;
  const uint32_t clk = clock_status(p);
  if (locked(clk)) {
    std::printf("Clocking Already Configured\n");
    if (links_up(jesd_status(p))) {
      // The scratch register needs the bus on the AD9082, so the word found is kept and put back
      // after the one read.
      const uint32_t saved = spi_select(p);
      set_spi_select(p, ev::kSpiConv);
      const uint8_t have = conv_rd(p, ev::kAdScratch);
      set_spi_select(p, saved);
      if (have == sig) {
        std::printf("JESD Already Configured\n");
        skip = findintflagdef("ELVONRECONFIG", f, 0) == 0;
      } else {
        std::printf("JESD up with a different configuration (sig 0x%02x, want 0x%02x) - reconfiguring\n", have, sig);
      }
    }
  }
  int result = 0;
  if (!skip) {
    set_spi_select(p, 0);
    wr(p, ev::kCpld, ev::kFnCtl, ev::kCpldControl, ev::kCpldControlFirst);
    uint32_t tst = rd(p, ev::kSub | ev::kDevCpld, ev::kFnRead, 0);
    std::printf("TQZ: cpld_tst = 0x%x\n", tst);
    // There is one retry with the second control word. Without the right answer the HMC7044 and
    // the front ends, which lie behind the CPLD, cannot be reached.
    if (tst != ev::kCpldTestAnswer) {
      wr(p, ev::kCpld, ev::kFnCtl, ev::kCpldControl, ev::kCpldControlRetry);
      tst = rd(p, ev::kSub | ev::kDevCpld, ev::kFnRead, 0);
      std::printf("TQZ: cpld_tst = 0x%x\n", tst);
      if (tst != ev::kCpldTestAnswer) {
        std::printf("ERROR Talking to CPLD\n");
        return -1;
      }
    }

    int program = 1;
    if (!locked(clk)) {
      std::printf("Configuring ELVON with clocking initialization\n");
    } else {
      const uint64_t in = cfg.conf.vcxo <= kDoublerMax ? 2 * cfg.conf.vcxo : cfg.conf.vcxo;
      // N is the VCO over its greatest common divisor with the PLL2 input. For a 2500 MHz VCO and
      // a 100 MHz VCXO, doubled to 200 MHz, the divisor is 100 MHz and N is 25. Two zeros would
      // give a divisor of 0, hence the test before dividing.
      const uint64_t g = std::gcd(cfg.plan.hmc_vco, in);
      const uint64_t want_n2 = g ? cfg.plan.hmc_vco / g : 0;
      const int n2 = hmc_reg(p, ev::kHmcN2High) << 8 | hmc_reg(p, ev::kHmcN2Low);
      if (uint64_t(n2) != want_n2) {
        std::printf("ELVON: HMC7044 PLL2 N=%d, plan needs %llu\n", n2, (unsigned long long)want_n2);
        std::printf("Clock plan changed - reprogramming HMC7044\n");
      } else {
        program = 0;
        for (int i = 0; i < 4 && !program; ++i) {
          const int out = kPlanOutputs[i];
          // A divider has 12 bits, the low four of the high register above the eight of the low
          // one: 0x01 and 0x2C give 300.
          const int div = (hmc_reg(p, ev::kHmcDivHigh + ev::kHmcDivStride * out) & 0x0F) << 8 |
                          hmc_reg(p, ev::kHmcDivLow + ev::kHmcDivStride * out);
          if (div != cfg.plan.hmc_div[i]) {
            std::printf("ELVON: HMC7044 ch%d divider %d, plan needs %d\n", out, div, cfg.plan.hmc_div[i]);
            std::printf("Clock plan changed - reprogramming HMC7044\n");
            program = 1;
          }
        }
        if (!program) std::printf("Clocking has already been configured\n");
      }
    }
    // The finding above is only the default: FORCEHMC overrides it both ways, so 0 leaves the
    // HMC7044's programming alone even when the clocks are not locked.
    result = elvon_config(p, port, &cfg, findintflagdef("FORCEHMC", f, program));
    if (result == 0) {
      if (findintflagdef("ELVONRF2", f, 0)) {
        std::printf("Setting Both Channels to RF2\n");
        conv_wr(p, ev::kAdRfSelect, ev::kAdRf2);
      } else {
        conv_wr(p, ev::kAdRfSelect, ev::kAdRf1);
      }
      wr(p, ev::kDone, ev::kFnCtl, 0, ev::kDoneWord);
    }
    udelay(100 * kMs);
    // The lock is tested even when elvon_config failed, and an unlocked clock then replaces its
    // code with -1.
    if (!locked(clock_status(p))) {
      std::printf("ERROR: Clocking. SYSTEM MUST BE POWER CYCLED!  A reboot is insufficient\n");
      return -1;
    }
    bool up = links_up(jesd_status(p));
    // Each turn holds the core in reset for 100 ms and gives it another 100 ms after release, so
    // three turns wait 600 ms; the loop ends as soon as the links are up.
    for (int i = 0; i < kJesdResets && !up; ++i) {
      std::printf("Resetting JESD core...%d\n", i);
      wr(p, ev::kCoreReset, ev::kFnCtl, 0, 1);
      udelay(100 * kMs);
      wr(p, ev::kCoreReset, ev::kFnCtl, 0, 0);
      udelay(100 * kMs);
      up = links_up(jesd_status(p));
    }
    if (!up) return -1;
  }
  // This also runs after a skipped bring-up, so a running module still takes its tuning,
  // attenuation and amplifier from the present flags. A failing code from elvon_config comes
  // through here too, if clocks and links are up, and is returned at the end.
  front_ends(p, port, cfg, lm);
  if (const int level = findintflagdef("ELVONTXDUMP", f, 0)) elvon_ad9082_tx_dump(p, &cfg, level);
  return result;
}

} // extern "C"
