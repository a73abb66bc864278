// The elvon module's configuration record read from the card's flags:
// defaults, then the flags in their fixed order. A value that does not fit
// its field is refused with a message naming the flag, and the default stays.
#include "iom/elvon/cfg.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

constexpr int kIntUnset = int(0x80000288u);
constexpr double kDblUnset = -1e30;
// An NCO value that stands for "not given" although the flag is there.
constexpr double kNcoUnsetHz = -2147483000.0;

struct Loader {
  QUBSTRUCT* p;
  int found = 0;

  bool integer(const char* name, int& v) {
    v = qub_getintflagdef(p, name, kIntUnset);
    if (v == kIntUnset) return false;
    ++found;
    return true;
  }

  bool real(const char* name, double& v) {
    v = qub_getdblflagdef(p, name, kDblUnset);
    if (v == kDblUnset) return false;
    ++found;
    return true;
  }

  static void refuse_int(const char* name, int v, const char* range) {
    std::fprintf(stderr, "ELVON: flag %s=%d does not fit (%s); keeping the default\n", name, v, range);
  }

  static void refuse_real(const char* name, double v, const char* range) {
    std::fprintf(stderr, "ELVON: flag %s=%g does not fit (%s); keeping the default\n", name, v, range);
  }

  // An integer flag whose value must lie in lo..hi (range: how the message says it).
  template <typename T> bool whole(const char* name, int lo, int hi, const char* range, T& out) {
    int v = 0;
    if (!integer(name, v)) return false;
    if (v < lo || v > hi) {
      refuse_int(name, v, range);
      return false;
    }
    out = T(v);
    return true;
  }

  bool u8(const char* name, uint8_t& out) { return whole(name, 0, 255, "0..255", out); }
  bool i8(const char* name, int8_t& out) { return whole(name, -128, 127, "-128..127", out); }

  // Byte flags in the order given.
  struct Byte {
    const char* name;
    uint8_t* field;
  };
  void bytes(std::initializer_list<Byte> list) {
    for (const Byte& b : list) u8(b.name, *b.field);
  }

  // The link flags of one direction (prefix "RX" or "TX"), in their order:
  // lanes, bits per sample (Np and N), resolution (N only), version, subclass.
  void link(const char* prefix, elvon_link& l) {
    const auto name = [&](const char* what) { return std::string(prefix) + what; };
    uint8_t np = 0;
    u8(name("L").c_str(), l.L);
    if (u8(name("NP").c_str(), np)) l.Np = l.N = np;
    u8(name("N").c_str(), l.N);
    u8(name("JESDV").c_str(), l.jesdv);
    u8(name("SC").c_str(), l.SC);
  }

  // A non-negative frequency, scaled from MHz (or Gbps) to Hz (or bps).
  bool hz(const char* name, double v, double scale, uint64_t& out) {
    const double x = std::round(v * scale);
    if (!std::isfinite(x) || x < 0 || x >= 18446744073709551616.0) {
      refuse_real(name, v, "a finite frequency from 0 up to 64 bits");
      return false;
    }
    out = uint64_t(x);
    return true;
  }

  bool freq(const char* name, uint64_t& out) {
    double v = 0;
    return real(name, v) && hz(name, v, 1e6, out);
  }

  // A signed NCO frequency in MHz; false too for the "not given" value
  // where the flag has one (the single coarse NCOs take it as a value).
  bool nco(const char* name, int64_t& out, bool has_unset = true) {
    double v = 0;
    if (!real(name, v)) return false;
    const double x = std::round(v * 1e6);
    if (has_unset && x == kNcoUnsetHz) return false;
    if (!std::isfinite(x) || x < -9223372036854775808.0 || x >= 9223372036854775808.0) {
      refuse_real(name, v, "a finite frequency within 64 bits");
      return false;
    }
    out = int64_t(x);
    return true;
  }
};

} // namespace

extern "C" {

int elvon_cfg_load(QUBSTRUCT* card, int, int rate_hz, elvon_cfg* cfg) {
  elvon_cfg_default(cfg);
  elvon_conf& c = cfg->conf;
  c.dev_ref = 0;
  Loader f{card};
  int v = 0;
  int64_t n = 0;

  f.freq("ADCRATE", c.adc_clk);
  f.freq("DACRATE", c.dac_clk);
  f.freq("DEVREF", c.dev_ref);
  f.freq("FPGAREF", c.fpga_ref);
  if (f.integer("FPGAREFDIV", v)) {
    if (v < 0) Loader::refuse_int("FPGAREFDIV", v, "0 or above");
    else c.fpga_ref_div = uint32_t(v);
  }
  f.freq("SYSREF", c.sysref);
  f.u8("NCOSYNC", c.nco_sync);
  f.u8("LOOPBACK", c.loopback);
  {
    // The fixed lane rate is in Gbps, taken only when above 0, and not counted.
    const double g = qub_getdblflagdef(card, "FIXLANE", kDblUnset);
    uint64_t lane = 0;
    if (g != kDblUnset && !(g <= 0) && f.hz("FIXLANE", g, 1e9, lane)) c.fix_lane = lane;
  }
  const bool cdec_given = qub_getintflagdef(card, "RXCDEC", kIntUnset) != kIntUnset;
  f.bytes({{"RXEN", &c.rx.en},
           {"RXCDEC", &c.rx.cdec},
           {"RXFDEC", &c.rx.fdec},
           {"RXFDDC", &c.rx.fddc_sel0},
           {"RXDUAL", &c.rx.dual},
           {"RXFDDC1", &c.rx.fddc_sel1},
           {"RXIQSWAP", &c.rx.iqswap}});
  f.link("RX", c.rx.link);
  f.u8("RXNYQ", c.rx.nyquist);
  if (f.nco("RFFREQ", n))
    for (int64_t& x : c.rx.cddc_nco) x = n;
  f.nco("RFFREQ1", c.rx.cddc_nco[0], false);
  f.nco("RFFREQ2", c.rx.cddc_nco[1], false);
  if (f.nco("RXFNCO", n))
    for (int64_t& x : c.rx.fddc_nco) x = n;

  c.tx.link = c.rx.link;

  f.bytes({{"TXEN", &c.tx.en}, {"TXCH", &c.tx.nchan}, {"TXMI", &c.tx.main_interp}, {"TXCI", &c.tx.chan_interp}});
  f.link("TX", c.tx.link);
  if (f.nco("TXFREQ", n))
    for (int64_t& x : c.tx.dac_nco) x = n;
  if (f.nco("TXCHFREQ", n))
    for (int64_t& x : c.tx.chan_nco) x = n;
  if (f.integer("TXXBAR", v))
    for (int i = 0; i < 4; ++i) c.tx.xbar[i] = uint8_t(uint32_t(v) >> (8 * i));
  if (f.nco("TXNCOTEST", n)) {
    c.tx.en = 1;
    c.tx.nco_test = 1;
    c.tx.nco_test_dbfs = -3;
    for (int64_t& x : c.tx.dac_nco) x = n;
  }
  f.i8("TXNCOAMP", c.tx.nco_test_dbfs);
  int8_t g = 0;
  if (f.i8("TXGAIN", g))
    for (int8_t& x : c.tx.gain) x = g;

  if (rate_hz > 0 && !cdec_given && qub_getintflagdef(card, "ELVONUSERATE", 0) != 0) {
    if (elvon_cfg_pick_rx_decimation(cfg, uint64_t(rate_hz)) == 0)
      std::printf("ELVON: rate %d Hz -> RX decimation %d x %d\n", rate_hz, c.rx.cdec, c.rx.fdec);
    else
      std::printf("ELVON: rate %d Hz not reachable from ADC %.3f MHz with this link; keeping %d x %d\n", rate_hz,
                  double(c.adc_clk) / 1e6, c.rx.cdec, c.rx.fdec);
  }
  return f.found;
}

double elvon_adc_mhz(QUBSTRUCT* card) {
  elvon_cfg cfg;
  elvon_cfg_load(card, 0, 0, &cfg);
  return double(cfg.conf.adc_clk) / 1e6;
}

} // extern "C"
