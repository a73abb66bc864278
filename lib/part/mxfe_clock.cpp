// Clock plan of the wideband MxFE module: the converter's PLL, one HMC7044
// VCO with a divider per output, and a SYSREF dividing every link's LEMC.
#include "part/mxfe_clock.h"

#include <numeric>
#include <vector>

#include "part/msgf.h"

namespace {

// Chooses the converter's PLL settings, one HMC7044 VCO and its output dividers so that the
// references and SYSREF all divide that VCO. solve_clocks leads: it takes lane rates and LEMC
// dividers that must already be in the plan, sets the FPGA references, then offers pairs of
// converter reference and SYSREF to try_clock_plan. That function runs both solvers before it
// stores anything, so a rejected pair leaves no trace in the plan. When no whole-Hz SYSREF works,
// solve_clocks searches for the SYSREF divider itself.
constexpr uint64_t kMHz = 1000000;
constexpr uint64_t kVcoLo = 2650000001u, kVcoHi = 3549999999u, kLcmMax = 3550000000u;
constexpr uint64_t kMaxDivider = 4094;

bool hmc_divider_ok(uint64_t d) { return d == 1 || d == 3 || d == 5 || (d % 2 == 0 && d != 0); }

bool rx_carries(const elvon_cfg* cfg) { return cfg->conf.rx.en != 0; }
// The NCO test needs no JESD data, so transmit lane rate and LEMC then put no condition on the
// clocks.
bool tx_carries(const elvon_cfg* cfg) { return cfg->conf.tx.en != 0 && cfg->conf.tx.nco_test == 0; }

// a is a multiple of b (never of 0); products are formed in 128 bits.
bool multiple_of(unsigned __int128 a, unsigned __int128 b) { return b != 0 && a % b == 0; }

} // namespace

extern "C" {

// Takes the first exact solution in the order R, D, N. A 250 MHz reference and a 6000 MHz DAC
// clock give a quotient of 24; N = 5 and 7 leave a remainder, and N = 8 fits with M = 3, R = 1, D
// = 1.
int elvon_ad9082_pll_solve(uint64_t ref_hz, uint64_t dac_hz, int* R, int* M, int* N, int* D) {
  static constexpr int kN[] = {5, 7, 8, 11};
  for (int r = 1; r <= 4; ++r) {
    const uint64_t pfd = ref_hz / unsigned(r);
    if (pfd < 25 * kMHz || pfd > 750 * kMHz) continue;
    for (int d = 1; d <= 4; ++d) {
      const unsigned __int128 vco = (unsigned __int128)dac_hz * unsigned(d);
      if (vco < 5800 * kMHz || vco > 12000 * kMHz) continue;
      const uint64_t q = uint64_t(vco) / pfd;
      if (q >= 256) continue;
      for (int n : kN) {
        const uint64_t m = q / unsigned(n);
        if (m < 2 || m > 50) continue;
        // Both divisions above truncate, so multiplying back is what proves the VCO is hit
        // exactly.
        if (pfd * unsigned(n) * m != uint64_t(vco)) continue;
        if (R != nullptr) *R = r;
        if (M != nullptr) *M = int(m);
        if (N != nullptr) *N = n;
        if (D != nullptr) *D = d;
        return 0;
      }
    }
  }
  return -1;
}

// Outputs of 0 are unused and take no part in the search. vco_hz and dividers are written only on
// success.
int elvon_hmc_solve(uint64_t ref_hz, const uint64_t* outputs, int count, uint64_t* vco_hz, uint16_t* dividers) {
  if (count < 0 || (count > 0 && outputs == nullptr)) return -1;
  // A reference up to 125 MHz enters PLL2 doubled: 100 MHz counts as 200 MHz.
  const uint64_t in = ref_hz <= 125 * kMHz ? ref_hz * 2 : ref_hz;
  // The least common multiple, one output at a time; every partial result
  // stays at most 3.55 GHz, so the next product cannot wrap.
  uint64_t l = 0;
  for (int i = 0; i < count; ++i) {
    const uint64_t o = outputs[i];
    if (o == 0) continue;
    if (l == 0) {
      l = o;
    } else {
      const unsigned __int128 m = (unsigned __int128)(l / std::gcd(l, o)) * o;
      if (m > kLcmMax) return -1;
      l = uint64_t(m);
    }
    if (l > kLcmMax) return -1;
  }
  if (l == 0) l = in;
  if (l == 0 || l > kLcmMax) return -1;
  uint64_t vco = 0;
  // A VCO that every output divides must be a multiple of l, so only multiples are tried. With l
  // and all outputs at 250 MHz, 2750 MHz would need the odd divider 11, so 3000 MHz with divider
  // 12 is taken.
  for (uint64_t k = 0; k <= kMaxDivider; ++k) {
    const uint64_t v = k * l;
    if (v < kVcoLo) continue;
    if (v > kVcoHi) return -1;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i)
      if (outputs[i] != 0) ok = hmc_divider_ok(v / outputs[i]);
    if (ok) {
      vco = v;
      break;
    }
  }
  if (vco == 0) return -1;
  // The greatest common divisor is the highest phase detector rate both sides reach with whole
  // dividers: 3000 and 200 MHz give 200 MHz, a feedback of 15 and an input divider of 1.
  const uint64_t pfd2 = std::gcd(vco, in);
  if (pfd2 < 150 || pfd2 > 250 * kMHz || vco / pfd2 < 8 || vco / pfd2 > 65535 || in / pfd2 > 4095) return -2;
  // Another multiple would only make the dividers larger, so one above the limit ends the search.
  for (int i = 0; i < count; ++i)
    if (outputs[i] != 0 && vco / outputs[i] > kMaxDivider) return -3;
  if (vco_hz != nullptr) *vco_hz = vco;
  if (dividers != nullptr)
    for (int i = 0; i < count; ++i) dividers[i] = outputs[i] == 0 ? 0 : uint16_t(vco / outputs[i]);
  return 0;
}

} // extern "C"

namespace qor::part {

// Tests that the LEMC is a whole multiple of f without forming the LEMC, which need not be a whole
// number of Hz. An LEMC divider of 0 on an active link fails the test.
int sysref_ok(const elvon_cfg* cfg, uint64_t f) {
  if (f == 0) return 0;
  const elvon_plan& p = cfg->plan;
  if (rx_carries(cfg) && !multiple_of(cfg->conf.adc_clk, (unsigned __int128)f * p.rx_lemc_div)) return 0;
  if (tx_carries(cfg) && !multiple_of(cfg->conf.dac_clk, (unsigned __int128)f * p.tx_lemc_div)) return 0;
  return 1;
}

int try_clock_plan(elvon_cfg* cfg, uint64_t dev_ref, uint64_t sysref) {
  int r = 0, m = 0, n = 0, d = 0;
  if (elvon_ad9082_pll_solve(dev_ref, cfg->conf.dac_clk, &r, &m, &n, &d) != 0) return -1;
  elvon_plan& p = cfg->plan;
  // This order fixes the meaning of hmc_div: converter reference, FPGA reference 0 and 1, SYSREF.
  const uint64_t out[4] = {dev_ref, p.fpga_ref0, p.fpga_ref1, sysref};
  uint64_t vco = 0;
  uint16_t div[4] = {};
  if (elvon_hmc_solve(cfg->conf.vcxo, out, 4, &vco, div) != 0) return -2;
  p.dev_ref = dev_ref;
  p.sysref = sysref;
  p.hmc_vco = vco;
  for (int i = 0; i < 4; ++i) p.hmc_div[i] = div[i];
  p.pll_r = uint8_t(r);
  p.pll_m = uint8_t(m);
  p.pll_n = uint8_t(n);
  p.pll_d = uint8_t(d);
  return 0;
}

int solve_clocks(elvon_cfg* cfg, char* buf, size_t size) {
  const elvon_conf& c = cfg->conf;
  elvon_plan& p = cfg->plan;
  const bool rxc = rx_carries(cfg), txc = tx_carries(cfg);

  // 1. FPGA references.
  const uint64_t rx = rxc ? p.jtx_lane : 0, tx = txc ? p.jrx_lane : 0;
  // Without a fixed ratio the reference is the lane rate over 66 for 204C or over 20 otherwise:
  // 16.5 Gbps / 66 is 250 MHz.
  const uint32_t rxdiv = c.fpga_ref_div != 0 ? c.fpga_ref_div : c.rx.link.jesdv == 2 ? 66 : 20;
  const uint32_t txdiv = c.fpga_ref_div != 0 ? c.fpga_ref_div : c.tx.link.jesdv == 2 ? 66 : 20;
  if (c.fpga_ref != 0) {
    p.fpga_ref0 = p.fpga_ref1 = c.fpga_ref;
  } else {
    if (rx != 0 && rx % rxdiv != 0) {
      msgf(buf, size, "ERROR: FPGA ref: RX lane rate / %u is not an integer\n", rxdiv);
      return -1;
    }
    if (tx != 0 && tx % txdiv != 0) {
      msgf(buf, size, "ERROR: FPGA ref: TX lane rate / %u is not an integer\n", txdiv);
      return -1;
    }
    // A side without samples borrows the other side's reference; with neither active both become
    // 0, which the HMC7044 solver treats as unused.
    p.fpga_ref0 = rx != 0 ? rx / rxdiv : tx / txdiv;
    p.fpga_ref1 = tx != 0 ? tx / txdiv : p.fpga_ref0;
    if (rx != 0 && tx != 0 && p.fpga_ref0 != p.fpga_ref1)
      msgf(buf, size, "WARNING: RX and TX lane rates differ: FPGA_REF0=%.3f MHz (RX), FPGA_REF1=%.3f MHz (TX)\n",
           double(p.fpga_ref0) / 1e6, double(p.fpga_ref1) / 1e6);
  }

  // 2. The LEMC common to the links.
  p.lemc = rxc ? p.rx_lemc : 0;
  if (txc) p.lemc = p.rx_lemc != 0 ? std::gcd(p.rx_lemc, p.tx_lemc) : p.tx_lemc;

  // 3. A fixed SYSREF.
  if (c.sysref != 0 && !sysref_ok(cfg, c.sysref)) {
    msgf(buf, size, "ERROR: SYSREF %.6f MHz is not an integer sub-multiple of every link's LEMC\n",
         double(c.sysref) / 1e6);
    return -1;
  }

  // 4. AD9082 reference candidates.
  std::vector<uint64_t> refs;
  if (c.dev_ref != 0) {
    refs.push_back(c.dev_ref);
  } else {
    // The FPGA reference goes first, so sharing it with the converter is preferred; the divisions
    // of the DAC clock follow from the highest down.
    refs.push_back(p.fpga_ref0);
    for (uint64_t i = 2; i <= 240 && refs.size() < 64; ++i) {
      if (c.dac_clk % i != 0) continue;
      const uint64_t r = c.dac_clk / i;
      if (r >= 25 * kMHz && r <= 750 * kMHz) refs.push_back(r);
    }
  }

  // 5. Main search: the earliest workable reference, the largest SYSREF.
  const uint64_t sclk = rxc ? c.adc_clk : c.dac_clk;
  const uint64_t sdiv = rxc ? p.rx_lemc_div : p.tx_lemc_div;
  for (uint64_t ref : refs) {
    if (elvon_ad9082_pll_solve(ref, c.dac_clk, nullptr, nullptr, nullptr, nullptr) != 0) continue;
    if (c.sysref != 0) {
      if (try_clock_plan(cfg, ref, c.sysref) == 0) return 0;
      continue;
    }
    // j = 1 is the LEMC itself and larger j only lowers SYSREF, so the first hit is the largest
    // and the loop can stop below 1 kHz.
    for (uint64_t j = 1; j <= 4096; ++j) {
      const unsigned __int128 jd = (unsigned __int128)j * sdiv;
      if (!multiple_of(sclk, jd)) continue;
      const uint64_t s = uint64_t(sclk / jd);
      if (s < 1000) break;
      if (sysref_ok(cfg, s) && try_clock_plan(cfg, ref, s) == 0) return 0;
    }
  }

  // 6. A SYSREF that is not a whole number of Hz: its divider set directly.
  if (c.sysref == 0) {
    for (uint64_t ref : refs) {
      int r = 0, m = 0, n = 0, d = 0;
      if (elvon_ad9082_pll_solve(ref, c.dac_clk, &r, &m, &n, &d) != 0) continue;
      // SYSREF is left out here because the solver takes whole Hz only; the loop below finds its
      // divider from the VCO.
      const uint64_t out[3] = {ref, p.fpga_ref0, p.fpga_ref1};
      uint64_t vco = 0;
      uint16_t div[3] = {};
      if (elvon_hmc_solve(c.vcxo, out, 3, &vco, div) != 0) continue;
      for (uint64_t i = 1; i <= kMaxDivider; ++i) {
        if (!hmc_divider_ok(i)) continue;
        // SYSREF is vco / i, so the LEMC is a multiple of it exactly when i x clock is a multiple
        // of vco x LEMC divider. Cross-multiplying avoids any rounding.
        if (rxc && !multiple_of((unsigned __int128)i * c.adc_clk, (unsigned __int128)vco * p.rx_lemc_div)) continue;
        if (txc && !multiple_of((unsigned __int128)i * c.dac_clk, (unsigned __int128)vco * p.tx_lemc_div)) continue;
        p.dev_ref = ref;
        p.hmc_vco = vco;
        for (int k = 0; k < 3; ++k) p.hmc_div[k] = div[k];
        p.hmc_div[3] = uint16_t(i);
        p.sysref_direct = 1;
        // Truncated to whole Hz; the exact rate is hmc_vco over hmc_div[3].
        p.sysref = vco / i;
        p.pll_r = uint8_t(r);
        p.pll_m = uint8_t(m);
        p.pll_n = uint8_t(n);
        p.pll_d = uint8_t(d);
        msgf(buf, size, "WARNING: SYSREF %.6f Hz is not a whole number of Hz: HMC7044 SYSREF divider %u set directly\n",
             double(vco) / double(i), unsigned(i));
        return 0;
      }
    }
  }

  // 7. Failure.
  if (c.dev_ref != 0 && elvon_ad9082_pll_solve(c.dev_ref, c.dac_clk, nullptr, nullptr, nullptr, nullptr) != 0) {
    msgf(buf, size,
         "ERROR: AD9082 PLL cannot make DAC %.3f MHz from ref %.3f MHz (VCO 5.8-12 GHz, PFD 25-750 MHz, N*M)\n",
         double(c.dac_clk) / 1e6, double(c.dev_ref) / 1e6);
  } else {
    msgf(buf, size,
         "ERROR: HMC7044 cannot generate {ref %.3f, FPGA %.3f/%.3f, SYSREF<=%.6f} MHz from one VCO (2.65-3.55 GHz,\n"
         "       dividers 1,3,5 or even <= 4094). Try another dev_ref/fpga_ref/sysref.\n",
         double(c.dev_ref != 0 ? c.dev_ref : p.fpga_ref0) / 1e6, double(p.fpga_ref0) / 1e6, double(p.fpga_ref1) / 1e6,
         double(c.sysref != 0 ? c.sysref : p.lemc) / 1e6);
  }
  return -1;
}

} // namespace qor::part
