// The wideband MxFE module's configuration solver: the receive path's DDCs
// and JTX links, the loopback and NCO-test variants, the transmit path's
// interpolation, crossbar, NCOs, gains and JRX link, then the clock plan.
#include "part/mxfe_solve.h"

#include <cmath>
#include <cstring>

#include "part/msgf.h"
#include "part/mxfe_clock.h"

namespace qor::part {

namespace {

// 64 bits wide because limits such as 12000 * kMHz (12,000,000,000) don't fit in 32 bits.
constexpr uint64_t kMHz = 1000000;

// For message text only; checks compare whole Hz. The signed overload keeps a negative NCO
// frequency from turning into a huge unsigned one.
double mhz(uint64_t hz) { return double(hz) / 1e6; }
double mhz(int64_t hz) { return double(hz) / 1e6; }

// Twice the magnitude of an NCO frequency is above the limit (no overflow
// for any 64-bit value).
bool nco_outside(int64_t f, uint64_t limit) {
  // Adding 1 before negating keeps the most negative 64-bit value in range, and doubling in 128
  // bits can't wrap. Exactly half the limit passes: for 6,000,000,000 Hz, 3,000,000,000 is
  // accepted and 3,000,000,001 is not.
  const unsigned __int128 mag = f < 0 ? (unsigned __int128)(-(f + 1)) + 1 : (unsigned __int128)f;
  return 2 * mag > limit;
}

void list_jrx_pairs(const elvon_jrx_row* r, char* buf, size_t size) {
  for (int k = 0; k < r->npairs; ++k) msgf(buf, size, " %dx%d", r->pairs[k][0], r->pairs[k][1]);
  msgf(buf, size, "\n");
}

// Order counts: a row that lists 6x1 doesn't thereby allow 1x6.
bool jrx_has_pair(const elvon_jrx_row* r, int mi, int ci) {
  for (int k = 0; k < r->npairs; ++k)
    if (r->pairs[k][0] == mi && r->pairs[k][1] == ci) return true;
  return false;
}

// Receive path: DDCs, converter lists, JTX links, lane rate, LEMC.
int solve_rx(elvon_cfg* cfg, char* buf, size_t size) {
  elvon_conf& c = cfg->conf;
  elvon_plan& p = cfg->plan;
  // Defaults are written into the caller's configuration, so the later lane checks, and the link
  // copy in solve_loopback, see completed settings.
  link_defaults(&c.rx.link);
  const int links = c.rx.dual ? 2 : 1;
  const int ccode = elvon_cdec_encode(c.rx.cdec), fcode = elvon_fdec_encode(c.rx.fdec);
  if (ccode < 0) {
    msgf(buf, size, "ERROR: RX: coarse decimation %d not supported (1,2,3,4,6,8,9,12,16,18,24,36)\n", c.rx.cdec);
    return -1;
  }
  if (fcode < 0) {
    msgf(buf, size, "ERROR: RX: fine decimation %d not supported (1,2,3,4,6,8,12,16,24)\n", c.rx.fdec);
    return -1;
  }
  const unsigned T = unsigned(c.rx.cdec) * c.rx.fdec;
  if (T == 1) {
    msgf(buf, size, "ERROR: RX: total decimation 1 = full-bandwidth bypass; not handled by this helper\n");
    return -1;
  }
  // Both factors can be valid and still fail here: 24x8 gives 192 and passes, 36x8 gives 288 and
  // would not fit the 8-bit rx_dec entries.
  if (T > 255) {
    msgf(buf, size, "ERROR: RX: total decimation %u exceeds API limit (uint8)\n", T);
    return -1;
  }
  // Only a warning, because the link can still be refused further down if its lane rate isn't a
  // whole number of Hz. Here the output rate is merely rounded down.
  if (c.adc_clk % T != 0) msgf(buf, size, "WARNING: RX: ADC clock not an integer multiple of decimation %u\n", T);
  if (c.rx.fddc_sel0 == 0) {
    msgf(buf, size, "ERROR: RX: no FDDCs selected for link0\n");
    return -1;
  }
  if (links == 2) {
    if (c.rx.fddc_sel1 == 0) {
      msgf(buf, size, "ERROR: RX: dual link but no FDDCs for link1\n");
      return -1;
    }
    // Each FDDC may feed one link: masks 0x0F and 0xF0 pass, 0x0F and 0x18 share bit 3 and fail.
    if (c.rx.fddc_sel0 & c.rx.fddc_sel1) {
      msgf(buf, size, "ERROR: RX: an FDDC is assigned to both links\n");
      return -1;
    }
    if (c.rx.link.L > 4) {
      msgf(buf, size, "ERROR: RX: dual link needs 2*L <= 8 lanes\n");
      return -1;
    }
  }
  // With a single link the second mask is ignored, even when it is nonzero.
  p.rx_fddc_select = uint8_t(c.rx.fddc_sel0 | (links == 2 ? c.rx.fddc_sel1 : 0));
  // Several FDDCs can share one CDDC, so bits are ORed in. This relies on elvon_cfg_solve having
  // zeroed the plan first.
  for (int i = 0; i < 8; ++i)
    if (p.rx_fddc_select & (1 << i)) p.rx_cddc_select = uint8_t(p.rx_cddc_select | 1 << cddc_of_fddc(i));
  for (int i = 0; i < 8; ++i) {
    if (!(p.rx_fddc_select & (1 << i))) continue;
    p.rx_fddc_dcm[i] = uint8_t(fcode);
    p.rx_fddc_shift[i] = c.rx.fddc_nco[i];
    // A fine NCO works on the CDDC output, so its range shrinks with the coarse decimation: a 4
    // GHz ADC clock divided by 4 allows +/- 500 MHz.
    if (nco_outside(c.rx.fddc_nco[i], c.adc_clk / c.rx.cdec)) {
      msgf(buf, size, "ERROR: RX: FDDC%d NCO %.3f MHz outside +/- Fs/2 of the CDDC output\n", i, mhz(c.rx.fddc_nco[i]));
      return -1;
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (!(p.rx_cddc_select & (1 << i))) continue;
    p.rx_cddc_dcm[i] = uint8_t(ccode);
    p.rx_cddc_shift[i] = c.rx.cddc_nco[i];
    if (nco_outside(c.rx.cddc_nco[i], c.adc_clk)) {
      msgf(buf, size, "ERROR: RX: CDDC%d NCO %.3f MHz outside +/- Fadc/2\n", i, mhz(c.rx.cddc_nco[i]));
      return -1;
    }
  }
  // Converters per link. FDDC i supplies converters 2i and 2i+1, packed without gaps: mask 0x05
  // gives 0, 1, 4, 5, so M is 4. With iqswap each pair is reversed to 1, 0, 5, 4.
  int M[2] = {0, 0};
  for (int k = 0; k < links; ++k) {
    const uint8_t mask = k == 0 ? c.rx.fddc_sel0 : c.rx.fddc_sel1;
    int n = 0;
    for (int i = 0; i < 8; ++i) {
      if (!(mask & (1 << i))) continue;
      p.conv_sel[k][n++] = uint8_t(c.rx.iqswap ? 2 * i + 1 : 2 * i);
      p.conv_sel[k][n++] = uint8_t(c.rx.iqswap ? 2 * i : 2 * i + 1);
    }
    M[k] = n;
  }
  // The lane rate and LEMC below are worked out from link 0 alone, which is valid for both links
  // only when M is equal.
  if (links == 2 && M[0] != M[1]) {
    msgf(buf, size, "ERROR: RX: dual link with different M per link (%d/%d) not supported here\n", M[0], M[1]);
    return -1;
  }
  for (int k = 0; k < links; ++k) {
    int number = 0;
    // build_jesd writes its own message, so failure just passes through. Both links share settings
    // and M, hence link 0's mode number serves for the two.
    if (build_jesd(&c.rx.link, M[k], 1, c.rx.dual, &p.jtx[k], &number, buf, size) != 0) return -1;
    if (k == 0) p.jtx_ug_mode = uint16_t(number);
    p.rx_dec[k] = uint8_t(T);
  }
  // build_jesd accepted the link's shape; this checks that the mode also allows this decimation
  // pair at this ADC clock. A 204B link has no such mode number and skips the test.
  if (c.rx.link.jesdv == 2 && jtx204c_row(p.jtx_ug_mode, c.rx.cdec, c.rx.fdec, c.adc_clk) == nullptr) {
    char name[16];
    ug_name(name, sizeof name, p.jtx_ug_mode);
    msgf(buf, size,
         "ERROR: RX: JTX mode %s does not support %dx%d decimation at FADC %.3f MHz.\n"
         "       UG-1578 allows (coarse x fine @ FADC MHz):",
         name, c.rx.cdec, c.rx.fdec, mhz(c.adc_clk));
    // A mode can have several rows, each with its own ADC clock range, so all of its rows are
    // listed. The bound of 4 is the size of the pairs array.
    for (const elvon_jtx_row& r : elvon_jtx204c()) {
      if (r.mode != p.jtx_ug_mode) continue;
      for (int k = 0; k < r.npairs && k < 4; ++k)
        msgf(buf, size, " %dx%d@%d-%d", r.pairs[k][0], r.pairs[k][1], r.adc_lo, r.adc_hi);
    }
    msgf(buf, size, "\n");
    return -1;
  }
  p.rx_rate = c.adc_clk / T;
  int exact = 0;
  if (lane_rate(&c.rx.link, M[0], c.adc_clk, T, &p.jtx_lane, &exact) != 0 || !exact) {
    msgf(buf, size, "ERROR: RX: JTX lane rate is not an integer number of Hz\n");
    return -1;
  }
  if (check_lane(&c.rx.link, p.jtx_lane, "RX/JTX", buf, size) != 0) return -1;
  // Zero means the lane rate is free; otherwise it has to match to the exact Hz.
  if (c.fix_lane != 0 && p.jtx_lane != c.fix_lane) {
    msgf(buf, size, "ERROR: RX: JTX lane rate %.4f Gbps != fixed FPGA lane rate %.4f Gbps\n", double(p.jtx_lane) / 1e9,
         double(c.fix_lane) / 1e9);
    return -1;
  }
  // ADC clocks per LEMC period: samples per frame, times frames, times decimation. With S 1, K 64
  // and T 12 that is 768, so a 3 GHz ADC clock gives an LEMC of 3,906,250 Hz.
  p.rx_lemc_div = uint64_t(p.jtx[0].S) * p.jtx[0].K * T;
  p.rx_lemc = p.rx_lemc_div != 0 ? c.adc_clk / p.rx_lemc_div : 0;
  return 0;
}

// Builds the transmit settings from the receive side, overwriting the caller's link, channel
// count, crossbar and interpolation. It must follow solve_rx, whose converter count and output
// rate it reads.
int solve_loopback(elvon_cfg* cfg, char* buf, size_t size) {
  elvon_conf& c = cfg->conf;
  const elvon_plan& p = cfg->plan;
  if (!c.rx.en) {
    msgf(buf, size, "ERROR: loopback needs RX enabled\n");
    return -1;
  }
  if (c.rx.dual) {
    msgf(buf, size, "ERROR: loopback supports a single JESD link only\n");
    return -1;
  }
  if (c.rx.link.jesdv != 2) {
    msgf(buf, size, "ERROR: loopback is implemented for JESD204C links\n");
    return -1;
  }
  c.tx.en = 1;
  c.tx.link = c.rx.link;
  c.tx.nchan = uint8_t(p.jtx[0].M / 2);
  // An all-zero crossbar makes solve_tx_jesd choose its default channel routing.
  std::memset(c.tx.xbar, 0, sizeof c.tx.xbar);
  c.tx.main_interp = c.tx.chan_interp = 0;
  // Sets both interpolation factors, so solve_tx_jesd won't search again. It may also change the
  // DAC clock.
  if (match_tx_rate(cfg, buf, size) != 0) return -1;
  // One nonzero transmit NCO is enough to keep all of the caller's frequencies; the receive ones
  // are copied only when every one is zero.
  bool all_zero = true;
  for (int64_t f : c.tx.dac_nco) all_zero = all_zero && f == 0;
  for (int64_t f : c.tx.chan_nco) all_zero = all_zero && f == 0;
  if (all_zero) {
    int k = 0;
    for (int i = 0; i < 8; ++i) {
      if (!(c.rx.fddc_sel0 & (1 << i))) continue;
      // Here k counts selected FDDCs, not their numbers: mask 0x11 puts FDDC 0 and 4 on channels 0
      // and 1. At channel interpolation 1 the DAC NCO takes the whole shift, so fine 100 MHz plus
      // coarse 1000 MHz gives 1100 MHz; otherwise the two parts stay separate. solve_tx_jesd
      // checks the ranges afterwards.
      const int64_t coarse = c.rx.cddc_nco[cddc_of_fddc(i)];
      if (c.tx.chan_interp == 1) {
        if (k < 4) c.tx.dac_nco[k] = c.rx.fddc_nco[i] + coarse;
      } else {
        c.tx.chan_nco[k] = c.rx.fddc_nco[i];
        if (k < 4) c.tx.dac_nco[k] = coarse;
      }
      ++k;
    }
  }
  if (c.rx.iqswap)
    msgf(buf, size,
         "WARNING: loopback with RXIQSWAP=1: converters leave the JTX as Q,I but the JRX takes them as I,Q,\n"
         "         so the DAC output is the mirror image (about the NCO) of the input unless the FPGA\n"
         "         swaps each pair. Use RXIQSWAP=0 for a straight-through test.\n");
  return 0;
}

int check_interp(int mi, int ci, char* buf, size_t size) {
  if (!valid_main_interp(mi)) {
    msgf(buf, size, "ERROR: TX: main interpolation %d not supported\n", mi);
    return -1;
  }
  if (!valid_chan_interp(ci)) {
    msgf(buf, size, "ERROR: TX: channel interpolation %d not supported\n", ci);
    return -1;
  }
  return 0;
}

// Plans a transmit tone without building a JRX link, so no transmit lane rate or LEMC is set and
// the clock plan rests on the receive link.
int solve_nco_test(elvon_cfg* cfg, char* buf, size_t size) {
  elvon_conf& c = cfg->conf;
  elvon_plan& p = cfg->plan;
  if (c.loopback != 0) {
    msgf(buf, size, "ERROR: TX NCO test and loopback are mutually exclusive\n");
    return -1;
  }
  if (!c.rx.en) {
    msgf(buf, size, "ERROR: TX NCO test: keep RX enabled (its JESD link sets the FPGA / SYSREF clock plan)\n");
    return -1;
  }
  // Each factor is defaulted on its own, so a caller may give one and leave the other at 0.
  if (c.tx.main_interp == 0) c.tx.main_interp = 6;
  if (c.tx.chan_interp == 0) c.tx.chan_interp = 1;
  if (check_interp(c.tx.main_interp, c.tx.chan_interp, buf, size) != 0) return -1;
  if (c.tx.nco_test_dbfs > 0) {
    msgf(buf, size, "ERROR: TX: NCO test level %d dBFS must be <= 0\n", c.tx.nco_test_dbfs);
    return -1;
  }
  p.tx_interp[0] = c.tx.main_interp;
  p.tx_interp[1] = c.tx.chan_interp;
  // With no crossbar given, DAC i plays channel i alone; one nonzero entry makes all four count as
  // given, zeros included.
  const bool any = c.tx.xbar[0] | c.tx.xbar[1] | c.tx.xbar[2] | c.tx.xbar[3];
  for (int i = 0; i < 4; ++i) p.tx_dac_chan[i] = any ? c.tx.xbar[i] : uint8_t(1 << i);
  for (int i = 0; i < 4; ++i) {
    p.tx_main_shift[i] = c.tx.dac_nco[i];
    if (nco_outside(c.tx.dac_nco[i], c.dac_clk)) {
      msgf(buf, size, "ERROR: TX: DAC%d NCO %.3f MHz outside +/- Fdac/2 (%.3f MHz)\n", i, mhz(c.tx.dac_nco[i]),
           mhz(c.dac_clk / 2));
      return -1;
    }
  }
  for (int i = 0; i < 8; ++i) {
    p.tx_chan_shift[i] = c.tx.chan_nco[i];
    // 2048 is unity gain, the same word solve_tx_jesd computes for 0 dB.
    p.tx_chan_gain[i] = 2048;
  }
  // Amplitude rounded to the nearest step of a 32767 full scale: 0 dBFS gives 32767, -20 dBFS
  // gives 3277. Positive levels were refused above because they would pass full scale.
  p.tx_nco_test_dc = uint16_t(std::pow(10.0, c.tx.nco_test_dbfs / 20.0) * 32767 + 0.5);
  p.tx_rate = c.dac_clk / (unsigned(c.tx.main_interp) * c.tx.chan_interp);
  return solve_clocks(cfg, buf, size);
}

int solve_tx_jesd(elvon_cfg* cfg, char* buf, size_t size) {
  elvon_conf& c = cfg->conf;
  elvon_plan& p = cfg->plan;
  if (c.tx.nchan < 1 || c.tx.nchan > 8) {
    msgf(buf, size, "ERROR: TX: nchan %d out of range 1..8\n", c.tx.nchan);
    return -1;
  }
  // If either factor is missing both are searched, replacing one that was given. This has to come
  // before the NCO limits and rates below, since the search may change the DAC clock they use.
  if ((c.tx.main_interp == 0 || c.tx.chan_interp == 0) && match_tx_rate(cfg, buf, size) != 0) return -1;
  const int mi = c.tx.main_interp, ci = c.tx.chan_interp;
  if (check_interp(mi, ci, buf, size) != 0) return -1;
  const unsigned I = unsigned(mi) * unsigned(ci);
  p.tx_interp[0] = uint8_t(mi);
  p.tx_interp[1] = uint8_t(ci);
  const bool any = c.tx.xbar[0] | c.tx.xbar[1] | c.tx.xbar[2] | c.tx.xbar[3];
  for (int i = 0; i < 4; ++i) {
    if (any) {
      p.tx_dac_chan[i] = c.tx.xbar[i];
    } else if (c.tx.nchan <= 4) {
      // Up to four channels get a DAC each and spare DACs get none.
      p.tx_dac_chan[i] = i < c.tx.nchan ? uint8_t(1 << i) : 0;
    } else {
      // Above four channels, neighbours share a DAC: six channels give masks 0x03, 0x0C, 0x30 and
      // 0.
      uint8_t m = 0;
      for (int ch = 2 * i; ch <= 2 * i + 1; ++ch)
        if (ch < c.tx.nchan) m = uint8_t(m | 1 << ch);
      p.tx_dac_chan[i] = m;
    }
  }
  for (int i = 0; i < 4; ++i) {
    p.tx_main_shift[i] = c.tx.dac_nco[i];
    if (nco_outside(c.tx.dac_nco[i], c.dac_clk)) {
      msgf(buf, size, "ERROR: TX: DAC%d NCO outside +/- Fdac/2\n", i);
      return -1;
    }
  }
  for (int i = 0; i < 8; ++i) {
    p.tx_chan_shift[i] = c.tx.chan_nco[i];
    // A word past 16 bits (above about +30 dB) would wrap to a small gain.
    const double word = std::floor(std::pow(10.0, c.tx.gain[i] / 20.0) * 2048);
    // The word is 2048 at 0 dB and is rounded down: +6 dB gives 4086, +30 dB gives 64763 and fits,
    // +31 dB would need over 72000. All eight channels are checked, whether in use or not.
    if (word > 65535) {
      msgf(buf, size, "ERROR: TX: CH%d gain %d dB too high (gain word above 16 bits; at most +30 dB)\n", i,
           c.tx.gain[i]);
      return -1;
    }
    p.tx_chan_gain[i] = uint16_t(word);
    // Channel NCOs run before the main interpolation, at the DAC clock divided by it: 12 GHz and 6
    // allow +/- 1 GHz.
    if (nco_outside(c.tx.chan_nco[i], c.dac_clk / unsigned(mi))) {
      msgf(buf, size, "ERROR: TX: CH%d NCO outside channel Nyquist\n", i);
      return -1;
    }
  }
  const int M = 2 * c.tx.nchan;
  int number = 0;
  if (build_jesd(&c.tx.link, M, 0, 0, &p.jrx, &number, buf, size) != 0) return -1;
  p.jrx_mode = uint8_t(number);
  if (c.tx.link.jesdv == 2) {
    // Looks the row up with the F that build_jesd worked out, then checks the pair, which may have
    // come straight from the caller rather than from match_tx_rate.
    const elvon_jrx_row* r = jrx204c_shape(p.jrx.L, p.jrx.M, p.jrx.F, c.tx.link.S, c.tx.link.N, c.tx.link.Np);
    if (r == nullptr || !jrx_has_pair(r, mi, ci)) {
      msgf(buf, size, "ERROR: TX: JRX mode %d does not support %dx%d interpolation. UG-1578 Table 93 allows:", number,
           mi, ci);
      if (r != nullptr) list_jrx_pairs(r, buf, size);
      else msgf(buf, size, "\n");
      return -1;
    }
  }
  p.tx_rate = c.dac_clk / I;
  int exact = 0;
  if (lane_rate(&c.tx.link, M, c.dac_clk, I, &p.jrx_lane, &exact) != 0 || !exact) {
    msgf(buf, size, "ERROR: TX: JRX lane rate is not an integer number of Hz\n");
    return -1;
  }
  if (check_lane(&c.tx.link, p.jrx_lane, "TX/JRX", buf, size) != 0) return -1;
  p.jrx_cal = uint8_t(jrx_calibration(&c.tx.link, p.jrx_lane));
  // Same reckoning as the receive LEMC, counted in DAC clocks with the total interpolation in
  // place of the decimation.
  p.tx_lemc_div = uint64_t(p.jrx.S) * p.jrx.K * I;
  p.tx_lemc = p.tx_lemc_div != 0 ? c.dac_clk / p.tx_lemc_div : 0;
  return solve_clocks(cfg, buf, size);
}

} // namespace

// Strictly above the limit: a 204C link at exactly 16 Gbps gives 0, as does a 204B link at any
// rate.
int jrx_calibration(const elvon_link* link, uint64_t lane_bps) { return link->jesdv == 2 && lane_bps > 16000000000u; }

// Searches DAC clocks, then interpolation pairs, for a transmit input rate equal to the receive
// output rate; the first match wins and is written to the configuration. Callers must have run
// solve_rx, or rx_rate is still 0 and the search is refused.
int match_tx_rate(elvon_cfg* cfg, char* buf, size_t size) {
  elvon_conf& c = cfg->conf;
  const elvon_plan& p = cfg->plan;
  if (!c.rx.en || p.rx_rate == 0) {
    msgf(buf, size, "ERROR: TX: interpolation not given and there is no RX rate to match (set TXMI/TXCI)\n");
    return -1;
  }
  if (c.tx.link.jesdv != 2) {
    msgf(buf, size, "ERROR: TX: automatic interpolation needs a 204C link (set TXMI/TXCI)\n");
    return -1;
  }
  const elvon_link& l = c.tx.link;
  const int M = 2 * c.tx.nchan;
  // F is the bytes per lane in one frame: S 1, Np 16 and M 8 make 128 bits, and over 4 lanes that
  // is F 4. The zero-lane test comes first to avoid a modulo by zero.
  const unsigned bits = unsigned(l.S) * l.Np * unsigned(M);
  if (l.L == 0 || bits % (8u * l.L) != 0) {
    msgf(buf, size, "ERROR: TX: F not integer for this link\n");
    return -1;
  }
  const int F = int(bits / (8u * l.L));
  const elvon_jrx_row* r = jrx204c_shape(l.L, M, F, l.S, l.N, l.Np);
  if (r == nullptr) {
    msgf(buf, size, "ERROR: TX: UG-1578 Table 93 has no JRX mode with L=%d M=%d F=%d S=%d N=%d NP=%d\n", l.L, M, F, l.S,
         l.N, l.Np);
    list_shapes(0, l.L, buf, size);
    return -1;
  }
  uint64_t cand[5];
  int n = 0;
  // The current DAC clock is tried first so that it is kept when possible. With the ADC clock
  // times 1 to 4 there are at most five candidates, which is the array's size.
  cand[n++] = c.dac_clk;
  for (uint64_t k = 1; k <= 4; ++k) {
    const unsigned __int128 v = (unsigned __int128)c.adc_clk * k;
    if (v <= UINT64_MAX && uint64_t(v) != c.dac_clk) cand[n++] = uint64_t(v);
  }
  for (int i = 0; i < n; ++i) {
    const uint64_t d = cand[i];
    // Same limits and ratio as in elvon_cfg_solve, which has already done its clock checks, so a
    // replaced DAC clock still meets them.
    if (d < 2900 * kMHz || d > 12000 * kMHz || c.adc_clk == 0 || d % c.adc_clk != 0 || d / c.adc_clk > 4) continue;
    // Pairs with channel interpolation 1 are preferred, but only for up to four channels; the
    // second pass takes the other pairs.
    for (int group = 0; group < 2; ++group) {
      if (group == 0 && c.tx.nchan > 4) continue;
      for (int k = 0; k < r->npairs; ++k) {
        const int mi = r->pairs[k][0], ci = r->pairs[k][1];
        if ((ci == 1) != (group == 0)) continue;
        const uint64_t I = uint64_t(mi) * uint64_t(ci);
        // Only exact divisions count. An ADC clock of 4 GHz decimated by 8 gives 500 MSPS, so a 12
        // GHz DAC clock needs a total interpolation of 24 and a 4 GHz one needs 8.
        if (I == 0 || d % I != 0 || d / I != p.rx_rate) continue;
        c.tx.main_interp = uint8_t(mi);
        c.tx.chan_interp = uint8_t(ci);
        if (d != c.dac_clk) {
          msgf(buf, size,
               "WARNING: TX: DAC clock %.3f -> %.3f MHz so the TX input rate equals the RX rate (%.6f MSPS)\n",
               mhz(c.dac_clk), mhz(d), mhz(p.rx_rate));
          // Changes the caller's configuration, so anything derived from the DAC clock has to be
          // computed after this call.
          c.dac_clk = d;
        }
        return 0;
      }
    }
  }
  msgf(buf, size,
       "ERROR: TX: no DAC clock (ADC x1..4) and JRX mode %d interpolation gives %.6f MSPS.\n"
       "       Allowed interpolation:",
       r->mode, mhz(p.rx_rate));
  list_jrx_pairs(r, buf, size);
  return -1;
}

} // namespace qor::part

// Order matters: clock checks, the receive path, loopback settings derived from it, then the
// transmit path or the clock plan alone. The configuration may come back with defaults and
// searched values filled in; on -1 the plan may be partly filled.
extern "C" int elvon_cfg_solve(elvon_cfg* cfg, char* buf, size_t size) {
  using namespace qor::part;
  if (buf != nullptr && size > 0) buf[0] = '\0';
  // Clears results of an earlier solve. The CDDC mask is built by ORing, and a zero rx_rate marks
  // that no receive path was solved.
  std::memset(&cfg->plan, 0, sizeof cfg->plan);
  elvon_conf& c = cfg->conf;
  if (!c.rx.en && !c.tx.en) {
    msgf(buf, size, "ERROR: neither RX nor TX enabled\n");
    return -1;
  }
  if (c.dac_clk < 2900 * kMHz || c.dac_clk > 12000 * kMHz) {
    msgf(buf, size, "ERROR: DAC clock %.3f MHz outside %.0f..%.0f MHz\n", mhz(c.dac_clk), 2900.0, 12000.0);
    return -1;
  }
  if (c.adc_clk < 1450 * kMHz || c.adc_clk > 6000 * kMHz) {
    msgf(buf, size, "ERROR: ADC clock %.3f MHz outside %.0f..%.0f MHz\n", mhz(c.adc_clk), 1450.0, 6000.0);
    return -1;
  }
  // The range check above ruled out a zero ADC clock, so the modulo is defined. A 12 GHz DAC with
  // a 4 GHz ADC passes at ratio 3; 6 GHz with 4 GHz leaves a remainder and fails.
  if (c.dac_clk % c.adc_clk != 0 || c.dac_clk / c.adc_clk > 4) {
    msgf(buf, size, "ERROR: ADC clock must be DAC clock / 1, 2, 3 or 4 (DAC %.3f, ADC %.3f MHz)\n", mhz(c.dac_clk),
         mhz(c.adc_clk));
    return -1;
  }
  if (c.loopback > 2) {
    msgf(buf, size, "ERROR: loopback must be 0 (off), 1 (FPGA) or 2 (AD9082 internal)\n");
    return -1;
  }
  if (c.rx.en && solve_rx(cfg, buf, size) != 0) return -1;
  // Loopback switches transmit on, so a configuration that enabled only receive goes on to the
  // transmit path below.
  if ((c.loopback == 1 || c.loopback == 2) && solve_loopback(cfg, buf, size) != 0) return -1;
  if (!c.tx.en) return solve_clocks(cfg, buf, size);
  link_defaults(&c.tx.link);
  // Both branches finish by running the clock plan, so it isn't called again here.
  return c.tx.nco_test ? solve_nco_test(cfg, buf, size) : solve_tx_jesd(cfg, buf, size);
}
