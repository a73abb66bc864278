// The RF tuner module's bring-up of a port: clocks, converters, rate,
// synthesizers and radio chip in a fixed order, then LNA, gain, bandwidth,
// reference and frequency from the port's flags, the DC-offset calibration,
// the I/Q compensation, the options and the AGC start. Traces go to standard
// error with verbose bit 2.
#include <climits>
#include <cmath>
#include <cstdio>

#include "bus/iomstate.h"
#include "iom/rfxd/clocks.h"
#include "iom/rfxd/radio.h"
#include "iom/rfxd/regs.h"
#include "iom/rfxd/rfxd.h"
#include "iom/rfxd/synth.h"

namespace {

using qor::iom::rfxd::trace;

constexpr char kOptNames[] = "ENABLE,XREF,XADCLK,ATTEN,LNA,DCS,AIS,AGC,BBAMP,MUTE";
constexpr int kOptEnable = 0x01, kOptXref = 0x02, kOptLna = 0x10, kOptDcs = 0x20, kOptAis = 0x40;
constexpr int kOptDefault = kOptEnable | kOptDcs | kOptAis;
constexpr int kMaxGain = 72;
constexpr double kFreqLow = 62.5, kFreqHigh = 4000, kFreqDefault = 900;
constexpr int kRamRef = 26, kRamRef2 = 27;

bool given(QUBSTRUCT* p, int site, const char* name) { return iom_getcfgx(p, site, name) != 0; }

// A deprecated flag given: its notice.
bool deprecated(QUBSTRUCT* p, int site, const char* name, const char* notice) {
  if (!given(p, site, name)) return false;
  std::printf("%s\n", notice);
  return true;
}

// The options word: the default, changed by the deprecated single flags,
// then RFOPTS; ENABLE in any non-zero word.
int options(QUBSTRUCT* p, int site) {
  int def = kOptDefault;
  if (deprecated(p, site, "RFOPT_XREF", "RFOPT_XREF deprecated, use RFOPTS=(a|XREF|c) syntax.")) def = 0x63;
  if (deprecated(p, site, "RFOPT_DCS", "RFOPT_DCS deprecated, use RFOPTS=(a|DCS|c) syntax.")) def |= kOptDcs;
  if (deprecated(p, site, "RFOPT_AIS", "RFOPT_AIS deprecated, use RFOPTS=(a|AIS|c) syntax.")) def |= kOptAis;
  if (deprecated(p, site, "RFOPT_LNA", "RFOPT_LNA deprecated, use RFOPTS=(a|LNA|c) syntax.")) def |= kOptLna;
  const int opts = iom_getcfgm(p, site, "RFOPTS", def, kOptNames);
  return opts ? opts | kOptEnable : 0;
}

// The gain in dB, 0 to 72.
int gain_flag(QUBSTRUCT* p, int site) {
  int gain = iom_getcfgl(p, site, "RFGAIN", 0);
  if (deprecated(p, site, "RFOPT_GAIN", "RFOPT_GAIN flag deprecated, use RFGAIN=value syntax."))
    gain = iom_getcfgl(p, site, "RFOPT_GAIN", 0);
  return gain < 0 ? 0 : gain > kMaxGain ? kMaxGain : gain;
}

// The bandwidth in Hz from MHz, held within the int word; -10^6 when absent
// or not a number.
int bandwidth_flag(QUBSTRUCT* p, int site) {
  double mhz = iom_getcfgd(p, site, "RFBW", -1);
  if (deprecated(p, site, "RFOPT_BW", "RFOPT_BW flag deprecated, use RFBW=value syntax."))
    mhz = iom_getcfgd(p, site, "RFOPT_BW", -1);
  if (std::isnan(mhz)) {
    std::printf("rfxd: RFBW is not a number; taken as absent\n");
    mhz = -1;
  }
  const double hz = mhz * 1e6;
  return hz >= double(INT_MAX) ? INT_MAX : hz <= double(INT_MIN) ? INT_MIN : int(hz);
}

// The frequency in MHz; anything not strictly between 62.5 and 4000
// (a value that is not a number included) is 900.
double frequency_flag(QUBSTRUCT* p, int site) {
  double f = iom_getcfgd(p, site, "RFFREQ", 0);
  if (deprecated(p, site, "RFOPT_FREQ", "RFOPT_FREQ flag deprecated, use RFFREQ=value syntax."))
    f = iom_getcfgd(p, site, "RFOPT_FREQ", 0);
  return f > kFreqLow && f < kFreqHigh ? f : kFreqDefault;
}

} // namespace

extern "C" {

int rfxd_setup(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags) {
  (void)bits;
  (void)flags;
  if (site != 1 && site != 2) {
    std::printf("rfxd: bring-up of module site %d refused (sites are 1 and 2)\n", site);
    return -1;
  }
  const int rev = p->mrev[site - 1];
  trace(p, "RFXD_SETUP: RYNLIB Date: %s %s\n", __DATE__, __TIME__);
  trace(p, "RFXD_SETUP: PTR: %p DEVICE: %x PORT: %x DIR: %d RATE: %d GAIN: %d\n", static_cast<void*>(p),
        unsigned(p->devno), unsigned(site), dir, rate, gain);

  rfxd_mwr(p, site, 1, 3);
  rfxd_mmsk(p, site, 1, 0xFE, 0);
  rfxd_delay(p, site, 1000);
  rfxd_mwr(p, site, 24, 0);

  const int fpga = rfxd_mrd(p, site, 0);
  const int board = rfxd_mrd(p, site, 4);
  trace(p, "RFXD_SETUP: FPGA Version: %02x Board Version %d\n", unsigned(fpga), board);
  trace(p, "RFXD_SETUP: board rev from QORLIB %d\n", rev);

  dac_init(p, site);
  rfxd_wrram_c(p, site, kRamRef, 0);
  rfxd_wrram_c(p, site, kRamRef2, 0);
  rfxd_mmsk(p, site, 3, 0xFE, 1);
  rfxd_mwr(p, site, 24, 1);
  rfxd_mwr(p, site, 19, 1);

  clkXinit(p, site);
  if (rev == 3) {
    adcinit(p, site);
    rfxd_delay(p, site, 10000);
  }

  trace(p, "RFXD_SETUP: rfxd_rate_set return = %d\n", rfxd_rate_set(p, site, rate));
  rfxd_mwr(p, site, 24, 2);

  synXinit(p, site);
  radreset(p, site);

  const int opts = options(p, site);
  const int lna = (opts & (kOptEnable | kOptLna)) == (kOptEnable | kOptLna) ? 3 : 6;
  radlna(p, site, lna);
  trace(p, "RFXD_SETUP: LNA gain = %d\n", lna);

  const int rf_gain = gain_flag(p, site);
  rfxd_set_gain(p, site, rf_gain);
  trace(p, "RFXD_SETUP: gain= %d\n", rf_gain);

  radmode(p, site, 1);
  radbias(p, site, 2, 2, 2, 2, 2, 2);

  const int bw = bandwidth_flag(p, site);
  rfxd_set_bw(p, site, bw);
  trace(p, "RFXD_SETUP: bw= %d\n", bw);

  const int external = (opts & kOptXref) ? 1 : 0;
  trace(p, "RFXD_SETUP: %s ref\n", external ? "external" : "internal");
  rfxd_wrram_c(p, site, kRamRef, external);
  rfxd_refsel_set(p, site, external);

  const double freq = frequency_flag(p, site);
  if (rfxd_set_freq(p, site, freq) < 0) {
    // Variants 2 and 3 tune a frequency outside their range to the limit:
    // the module is tuned, so the bring-up goes on with a warning. Variant
    // 1 refuses a frequency outside its bands and tunes nothing.
    if (rev != 2 && rev != 3) {
      std::printf("rfxd: RFFREQ=%f MHz cannot be tuned by the module on site %d, set-up refused\n", freq, site);
      return -1;
    }
    std::printf("WARNING: rfxd: RFFREQ=%f MHz lies outside the synthesizer's range; tuned to its limit\n", freq);
  }

  rfxd_mwr(p, site, 6, 1);
  rfxd_mmsk(p, site, 6, 0xF7, 0x08);
  rfxd_mwr(p, site, 24, 5);
  rfxd_mwr(p, site, 19, 6);

  if (opts & kOptDcs) {
    trace(p, "SETUP: DC Offset\ni");
    radcal(p, site);
    rfxd_mwr(p, site, 24, 8);
  }
  if (opts & kOptAis) {
    trace(p, "SETUP: AIS\n");
    rfxd_mwr(p, site, 6, 3);
    rfxd_mwr(p, site, 25, 1);
  } else {
    rfxd_mwr(p, site, 6, 1);
  }
  rfxd_mmsk(p, site, 6, 0xF7, 0x08);

  trace(p, "RFXD_SETUP: DONE\n\n");
  rfxd_set_opts(p, site, opts);
  rfxd_agc_init(p, site, 127, 1);
  return 0;
}

} // extern "C"
