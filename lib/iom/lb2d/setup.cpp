// The L-band tuner module's bring-up: reset, the chips' fixed words, the
// clock plan, and the set-up of a port from its flags and the shadow.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "iom/lb2d/lb2d.h"
#include "iom/modclock.h"
#include "part/si5326.h"

using namespace qor::iom::lb2d;

namespace {

constexpr double kRef = 10e6, kTunerRef = 30e6, kTunerRefLow = 28e6;
constexpr int kSi5326Type = 16;
constexpr int kDefaultBw = 80000000;
constexpr double kDefaultFreq = 900.0;

const char* cfg(const QUBSTRUCT* p) { return p->config ? p->config : ""; }
bool has(const QUBSTRUCT* p, const char* name) { return findflag(name, cfg(p)) >= 0; }

void cmd(QUBSTRUCT* p, int port, uint32_t w) { qub_wmodreg(p, port, 0, int32_t(w), 32); }

// A shadow byte read as the signed byte the module keeps.
int shadow_byte(QUBSTRUCT* p, int port, int i) {
  return int(int8_t(uint8_t(lb2d_rd(p, port, int32_t(kShadowRead + uint32_t(i)), 1))));
}

// An integer flag when given, else the shadow byte.
int flag_or_shadow(QUBSTRUCT* p, int port, const char* name, int i) {
  return has(p, name) ? findintflag(name, cfg(p)) : shadow_byte(p, port, i);
}

// The options: ENABLE and DCS unless the deprecated flags or PREFX add to
// them, then RFOPTS over that default; any option set includes ENABLE.
int options(const QUBSTRUCT* p) {
  struct Old {
    const char* flag;
    int bit;
    const char* text;
  };
  static constexpr Old kOld[] = {
      {"RFOPT_XREF", kOptXref, "RFOPT_XREF deprecated, use RFOPTS=(a|XREF|c) syntax."},
      {"RFOPT_DCS", kOptDcs, "RFOPT_DCS deprecated, use RFOPTS=(a|DCS|c) syntax."},
      {"RFOPT_AIS", kOptAis, "RFOPT_AIS deprecated, use RFOPTS=(a|AIS|c) syntax."},
      {"RFOPT_LNA", kOptLna, "RFOPT_LNA deprecated, use RFOPTS=(a|LNA|c) syntax."},
  };
  int def = kOptEnable | kOptDcs;
  for (const Old& o : kOld) {
    if (!has(p, o.flag)) continue;
    def |= o.bit;
    std::printf("%s\n", o.text);
  }
  if (has(p, "PREFX")) def |= kOptXref;
  const int opts = findmaskflagdef("RFOPTS", cfg(p), kOptNames, def);
  return opts != 0 ? opts | kOptEnable : 0;
}

// The port control word: slave PPS (port 2 only), LSBP, MTGO.
uint32_t port_control(const QUBSTRUCT* p, int port) {
  return (port == 2 && has(p, "SLAVEPPS") ? 1u : 0u) | (has(p, "LSBP") ? 2u : 0u) | (has(p, "MTGO") ? 4u : 0u);
}

void check_muxclk(const QUBSTRUCT* p) {
  char mux[QUB_FLAGVAL] = "";
  if (!has(p, "MUXCLK")) return;
  if (findstrflagn("MUXCLK", cfg(p), mux, sizeof mux, 1) > 0 && mux[0] == 'P') return;
  std::printf("Illegal MUXCLK= flag - ignored\n");
  std::printf("Allowable Clock Options: MUXCLK=P or MUXCLK=PX \n");
}

// The Si5326 plan for the tuner reference dclk1 and the ADC clock.
si5326_regcfg plan_clock(double dclk1, int rate) {
  si5326_regcfg rc{};
  rc.fref = kRef;
  rc.dclk1 = dclk1;
  rc.dclk2 = double(rate);
  rc.dwght1 = 0.1;
  rc.dwght2 = 1.0;
  si5326_regcfg_init(&rc, kSi5326Type);
  rc.debuglevel = -1;
  si5326_regcfg_bwsel(&rc, 7);
  si5326_regcfg_clkin(&rc, 1);
  si5326_regcfg_dividers(&rc);
  return rc;
}

// Plans and writes the clocks; the tuner reference goes to the shadow.
void program_clock(QUBSTRUCT* p, int port, int rate) {
  si5326_regcfg rc = plan_clock(kTunerRef, rate);
  if (rc.fclk1 > kTunerRef) rc = plan_clock(kTunerRefLow, rate);
  if (rc.fclk2 != double(rate) || rc.fclk1 > kTunerRef)
    std::printf("LB2D Warning: A/D sample rate=%f not possible. Using rate=%f ref=%f\n", double(rate), rc.fclk2,
                rc.fclk1);
  qor::iom::si5326_print_debug(&rc);
  const int n = rc.count < 0 ? 0 : rc.count > SI5326_MAX_REGS ? SI5326_MAX_REGS : rc.count;
  for (int k = 0; k < n; ++k) lb2d_si5326_mwr(p, port, rc.regs[k]);
  lb2d_wr(p, port, kShadow | uint32_t(kShRef) << 8, std::bit_cast<uint64_t>(rc.fclk1), 8);
}

} // namespace

extern "C" {

int lb2d_reset(QUBSTRUCT* p, int port) {
  lb2d_wr(p, port, kControl | 0, 0, 0);
  lb2d_wr(p, port, kControl | 1, 0, 0);
  lb2d_wr(p, port, kMax2112 | 0x0080, 0, 0);
  return 0;
}

int lb2d_a2d_setup(QUBSTRUCT* p, int port) {
  struct Reg {
    uint32_t r, d;
  };
  for (const Reg k : {Reg{0x14, 0xC5}, Reg{0x16, 0}, Reg{0x0D, 0}, Reg{0x0B, 0}, Reg{0x111, 6}, Reg{0xFF, 1}})
    lb2d_wr(p, port, kAdc | k.r << 8 | k.d, 0, 0);
  return 0;
}

int lb2d_max2112_setup(QUBSTRUCT* p, int port) {
  for (uint32_t w : {0x0980u, 0x0A00u, 0x0501u, 0x0080u, 0x013Cu, 0x02B0u, 0x0300u, 0x0630u, 0x0B28u, 0x07CCu, 0x087Bu,
                     0x0400u, 0x0900u, 0x0400u})
    lb2d_max2112_mwr(p, port, w);
  return 0;
}

// Direction, gain and flags are not used: the module is an input whose
// settings come from the flags and the shadow.
int lb2d_setup(QUBSTRUCT* p, int port, int, int bits, int rate, int, int) {
  const int opts = options(p);

  // Reset, switch word and port control.
  lb2d_reset(p, port);
  lb2d_bmswitch_mwr(p, port, 0);
  cmd(p, port, kPortControl | port_control(p, port));
  udelay(1000);
  check_muxclk(p);

  // Reference and sample format in the switch word; only 16-bit samples.
  uint32_t sw = 0;
  lb2d_bmswitch_mrd(p, port, &sw);
  lb2d_bmswitch_mwr(p, port, (sw & ~kSwXref) | ((opts & kOptXref) ? kSwXref : 0));
  lb2d_bmswitch_mrd(p, port, &sw);
  lb2d_bmswitch_mwr(p, port, (sw & ~kSwReal) | (bits == 16 ? kSwReal : 0));
  if (bits != 16 && bits != -16) {
    std::printf("ERR:LBAND Module Data Format Must Be 16 bits Real/Complex Only!\n");
    return -1;
  }

  program_clock(p, port, rate);
  lb2d_a2d_setup(p, port);

  // Attenuation, then one power reading to settle the detector.
  int attn = flag_or_shadow(p, port, "RFATTN", kShAttn);
  if (!has(p, "RFATTN") && attn < 0) attn = 0;
  if (lb2d_set_attn(p, port, attn) < 0) std::printf("LB2D Warning: Invalid RFATTN option value %i\n", attn);
  lb2d_get_rfpwr(p, port);

  const int gain = flag_or_shadow(p, port, "RFGAIN", kShGain);
  if (lb2d_set_gain(p, port, gain) < 0) std::printf("Warning: RFGAIN out of range (0dB-75dB): %d\n", gain);

  lb2d_max2112_setup(p, port);

  int bw = 0;
  if (has(p, "RFBW")) {
    bw = to_hz(finddblflag("RFBW", cfg(p)), 1e6);
  } else {
    bw = int(uint32_t(lb2d_rd(p, port, int32_t(kShadowRead + kShBw), 4)));
    if (bw <= 0) bw = kDefaultBw;
  }
  if (lb2d_set_bw(p, port, bw) < 0) std::printf("LB2D Warning: RFBW out of range: %d\n", bw);

  int bbgain = flag_or_shadow(p, port, "RFBBGAIN", kShBbgain);
  if (!has(p, "RFBBGAIN") && bbgain < 0) bbgain = 0;
  if (lb2d_set_bbgain(p, port, bbgain) < 0) std::printf("LB2D Warning: RFBBGAIN out of range: %d\n", bbgain);

  double freq = finddblflag("RFFREQ", cfg(p));
  if (!(freq > 0)) freq = lb2d_get_freq(p, port);
  if (!(freq > 0) || !std::isfinite(freq)) freq = kDefaultFreq;
  if (lb2d_set_freq(p, port, freq) < 0)
    std::printf("LB2D Warning: RFFREQ out of range/lock failed %i\n", to_hz(freq, 1.0));

  udelay(50000);
  lb2d_set_opts(p, port, opts);
  return 0;
}

} // extern "C"
