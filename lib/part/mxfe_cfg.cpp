// The wideband MxFE module's configuration record: defaults, the receive
// decimation for a sample rate, the printed form and the signature.
#include "part/mxfe_cfg.h"

#include <bit>
#include <cstring>

#include "part/msgf.h"

namespace {

// Fills a record with defaults, searches for a receive decimation pair that gives a wanted sample
// rate, and turns a solved record into text or a single byte. The search works on conf alone,
// while the printer and the signature read both conf and plan, so the plan has to be solved before
// either of them runs. The signature chains its values through fnv, which makes it depend on the
// order and the width of what is passed.
constexpr uint64_t kMHz = 1000000;

double mhz(uint64_t hz) { return double(hz) / 1e6; }
double mhz(int64_t hz) { return double(hz) / 1e6; }

// FNV-1a over the little-endian bytes of the values, in order.
template <typename... T> uint32_t hash(uint32_t h, const T&... v) {
  ((h = qor::part::fnv(h, &v, sizeof v)), ...);
  return h;
}

} // namespace

namespace qor::part {

uint32_t fnv(uint32_t h, const void* data, size_t n) {
  const auto* b = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    h ^= b[i];
    // The unsigned product wraps modulo 2^32, and the hash relies on that.
    h *= 16777619u;
  }
  return h;
}

} // namespace qor::part

extern "C" {

void elvon_cfg_default(elvon_cfg* cfg) {
  // Zero is a setting of its own for fields not assigned below: fpga_ref and sysref are then
  // chosen by the clock solver, and the transmit path stays off.
  std::memset(cfg, 0, sizeof *cfg);
  elvon_conf& c = cfg->conf;
  c.clkin_ref = 10 * kMHz;
  c.vcxo = 100 * kMHz;
  c.dev_ref = 250 * kMHz;
  c.dac_clk = 6000 * kMHz;
  c.adc_clk = 6000 * kMHz;
  const elvon_link link = {.jesdv = 2, .L = 8, .Np = 16, .N = 16, .S = 1, .SC = 1, .SCR = 1};
  c.rx.en = 1;
  c.rx.link = link;
  c.rx.fddc_sel0 = 0x03;
  // 6000 MHz over 3 x 1 gives 2000 MSPS; four 16-bit converters on eight 204C lanes then need 16.5
  // Gbps per lane.
  c.rx.cdec = 3;
  c.rx.fdec = 1;
  // The default fine DDCs 0 and 1 map to coarse DDCs 0 and 1 in cddc_of_fddc, so these are the two
  // NCOs in use.
  c.rx.cddc_nco[0] = c.rx.cddc_nco[1] = 1715 * int64_t(kMHz);
  c.rx.iqswap = 1;
  c.tx.link = link;
  c.tx.nchan = 2;
}

// Tries the coarse list for each fine decimation, and the first pair to pass every test wins. Link
// defaults go into a local copy, so conf.rx.link keeps its zeros, and on failure conf is
// unchanged.
int elvon_cfg_pick_rx_decimation(elvon_cfg* cfg, uint64_t rate_hz) {
  using namespace qor::part;
  elvon_link link = cfg->conf.rx.link;
  link_defaults(&link);
  const int n = std::popcount(unsigned(cfg->conf.rx.fddc_sel0));
  if (n == 0 || rate_hz == 0) return -1;
  const int M = 2 * n;
  const uint64_t adc = cfg->conf.adc_clk;
  for (uint8_t f : fdec_list) {
    for (uint8_t c : cdec_list) {
      const unsigned t = unsigned(c) * f;
      // The remainder is tested as well as the quotient, since a truncated quotient could equal
      // rate_hz by accident.
      if (t == 1 || t > 255 || adc % t != 0 || adc / t != rate_hz) continue;
      uint64_t lane = 0;
      int exact = 0;
      if (lane_rate(&link, M, adc, t, &lane, &exact) != 0 || !exact) continue;
      // With a null buffer msgf does nothing, so an unsuitable candidate is dropped without a
      // message.
      if (check_lane(&link, lane, "", nullptr, 0) != 0) continue;
      if (cfg->conf.fix_lane != 0 && lane != cfg->conf.fix_lane) continue;
      // A 204C candidate also needs a whole number of octets per lane and a table row that allows
      // this pair at this ADC clock; 204B candidates skip these tests.
      if (link.jesdv == 2) {
        const unsigned bits = unsigned(link.S) * link.Np * unsigned(M);
        if (bits % (8u * link.L) != 0) continue;
        const elvon_jtx_row* shape = jtx204c_shape(link.L, M, int(bits / (8u * link.L)), link.S, link.N, link.Np);
        if (shape == nullptr || jtx204c_row(shape->mode, c, f, adc) == nullptr) continue;
      }
      cfg->conf.rx.cdec = c;
      cfg->conf.rx.fdec = f;
      return 0;
    }
  }
  return -1;
}

void elvon_cfg_print(const elvon_cfg* cfg, char* buf, size_t size) {
  using namespace qor::part;
  const elvon_conf& c = cfg->conf;
  const elvon_plan& p = cfg->plan;
  msgf(buf, size, "ELVON configuration\n");
  msgf(buf, size, "  clocks : DAC %.3f MHz  ADC %.3f MHz  AD9082 ref %.3f MHz (PLL R=%d M=%d N=%d D=%d)\n",
       mhz(c.dac_clk), mhz(c.adc_clk), mhz(p.dev_ref), p.pll_r, p.pll_m, p.pll_n, p.pll_d);
  // Taken from the VCO and its divider instead of p.sysref, which holds whole Hz only.
  const double sysref = p.hmc_div[3] != 0 ? double(p.hmc_vco) / p.hmc_div[3] / 1e6 : 0.0;
  const uint64_t lemc = c.rx.en ? (p.rx_lemc_div != 0 ? c.adc_clk / p.rx_lemc_div : 0)
                                : (p.tx_lemc_div != 0 ? c.dac_clk / p.tx_lemc_div : 0);
  msgf(buf, size,
       "  HMC7044: VCO %.3f MHz  ref/%d  FPGA0 %.3f MHz /%d  FPGA1 %.3f MHz /%d  SYSREF %.6f MHz /%d (LEMC %.6f)\n",
       mhz(p.hmc_vco), p.hmc_div[0], mhz(p.fpga_ref0), p.hmc_div[1], mhz(p.fpga_ref1), p.hmc_div[2], sysref,
       p.hmc_div[3], mhz(lemc));
  if (c.rx.en) {
    const int links = c.rx.dual ? 2 : 1;
    msgf(buf, size, "  RX     : CDDC sel 0x%x /%d  FDDC sel 0x%x /%d  -> %.6f MSPS complex x %d ch%s\n",
         p.rx_cddc_select, c.rx.cdec, p.rx_fddc_select, c.rx.fdec, mhz(p.rx_rate), p.jtx[0].M / 2 * links,
         c.rx.iqswap ? "  (IQ swapped)" : "");
    for (int i = 0; i < 4; ++i)
      if (p.rx_cddc_select & (1 << i)) msgf(buf, size, "           CDDC%d NCO %.6f MHz\n", i, mhz(p.rx_cddc_shift[i]));
    for (int i = 0; i < 8; ++i)
      if ((p.rx_fddc_select & (1 << i)) && p.rx_fddc_shift[i] != 0)
        msgf(buf, size, "           FDDC%d NCO %.6f MHz\n", i, mhz(p.rx_fddc_shift[i]));
    print_jesd(buf, size, "JTX0", &p.jtx[0], p.jtx_lane, p.rx_lemc);
    if (p.jtx_ug_mode != 0)
      msgf(buf, size, "           UG-1578 JTX mode %d.%02d\n", p.jtx_ug_mode / 100, p.jtx_ug_mode % 100);
    if (c.rx.dual) print_jesd(buf, size, "JTX1", &p.jtx[1], p.jtx_lane, p.rx_lemc);
  } else {
    msgf(buf, size, "  RX     : disabled\n");
  }
  if (!c.tx.en) {
    msgf(buf, size, "  TX     : disabled\n");
  } else if (c.tx.nco_test) {
    msgf(buf, size,
         "  TX     : NCO TEST (no JESD)  interp %dx%d  level %.1f dBFS (DC word 0x%04x)  DAC xbar {0x%x 0x%x 0x%x "
         "0x%x}\n",
         p.tx_interp[0], p.tx_interp[1], double(c.tx.nco_test_dbfs), p.tx_nco_test_dc, p.tx_dac_chan[0],
         p.tx_dac_chan[1], p.tx_dac_chan[2], p.tx_dac_chan[3]);
    for (int i = 0; i < 4; ++i)
      if (p.tx_dac_chan[i] != 0) msgf(buf, size, "           DAC%d tone %.6f MHz\n", i, mhz(p.tx_main_shift[i]));
  } else {
    msgf(buf, size, "  TX     : %d ch  interp %dx%d  input %.6f MSPS  DAC xbar {0x%x 0x%x 0x%x 0x%x}\n", c.tx.nchan,
         p.tx_interp[0], p.tx_interp[1], mhz(p.tx_rate), p.tx_dac_chan[0], p.tx_dac_chan[1], p.tx_dac_chan[2],
         p.tx_dac_chan[3]);
    print_jesd(buf, size, "JRX", &p.jrx, p.jrx_lane, p.tx_lemc);
    for (int i = 0; i < 4; ++i)
      if (p.tx_dac_chan[i] != 0) msgf(buf, size, "           DAC%d NCO %.6f MHz\n", i, mhz(p.tx_main_shift[i]));
    if (p.jrx_cal) msgf(buf, size, "           JRX 204C calibration will run (lane > 16 Gbps)\n");
  }
  if (c.loopback != 0)
    msgf(buf, size, "  LOOPBACK %d: %s\n", c.loopback,
         c.loopback == 1 ? "FPGA forwards JESD RX data to JESD TX (identical links)"
                         : "AD9082 internal JTX->JRX (indirect loopback, identity lane maps)");
}

uint8_t elvon_cfg_signature(const elvon_cfg* cfg) {
  const elvon_conf& c = cfg->conf;
  const elvon_plan& p = cfg->plan;
  // The enable flags are always hashed, while the details of a path join only when it is on, so
  // leftovers in an unused path cannot change the signature.
  uint32_t h = hash(qor::part::kFnvStart, c.dac_clk, c.adc_clk, p.dev_ref, p.fpga_ref0, p.fpga_ref1, p.sysref, c.rx.en,
                    c.tx.en, c.rx.nyquist, c.nco_sync);
  if (c.loopback != 0) h = hash(h, c.loopback);
  if (c.tx.en && c.tx.nco_test) h = hash(h, c.tx.nco_test, p.tx_nco_test_dc, p.tx_main_shift);
  // p.jtx goes in as raw bytes of both link records, so the second one counts even with a single
  // link.
  if (c.rx.en) h = hash(h, p.rx_cddc_select, p.rx_fddc_select, p.rx_cddc_dcm, p.rx_fddc_dcm, p.jtx, p.conv_sel);
  if (c.tx.en) h = hash(h, p.jrx, p.tx_interp, p.tx_dac_chan);
  // Shifts bind tighter than ^, so this folds the four bytes together: 0x12345678 gives 0x08.
  const uint8_t s = uint8_t(h ^ h >> 8 ^ h >> 16 ^ h >> 24);
  return s != 0 ? s : 0x5A;
}

} // extern "C"
