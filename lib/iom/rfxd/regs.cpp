// The RF tuner module's register routines (see regs.h). Traces go to
// standard error under the card's verbose bits: bit 0 register dumps and
// clock messages, bit 2 radio, synthesizer and AGC traces.
#include "iom/rfxd/regs.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <initializer_list>

#include "iom/rfxd/rfxd.h"
#include "os/clock.h"

namespace {

// Reads and pulses the module's registers one byte at a time and turns raw bytes into gains,
// powers, frequencies and DAC codes. Register numbers and offsets given by callers pass a range
// check; the routines' own numbers skip it. The settings RAM is shared with the radio control,
// which writes much of what is read here, so offsets and byte order must match on both sides. The
// lock and ready waits return the tries left, 0 meaning timeout.
constexpr int kCtl = 1, kDac = 2, kRef = 3, kBoard = 4, kDcm = 5, kBusy = 7, kMinMax = 32, kAgc = 56;
constexpr int kRam = 160, kRamSize = 96;
constexpr int kRamLna = 0, kRamFreq = 32, kRamGain = 80, kRamSavedPwr = 82;
constexpr int kBusyBit = 0x80, kDcmLocked = 0x10;
constexpr int kMaxGain = 72;

bool on(const QUBSTRUCT* p, int bit) { return (p->verbose & bit) != 0; }

// A trace to standard error when the verbose bit is set.
[[gnu::format(printf, 3, 4)]] void trace(const QUBSTRUCT* p, int bit, const char* fmt, ...) {
  if (!on(p, bit)) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

// One register byte, and a masked write, without range checks (the
// routines' own register numbers).
int rd(QUBSTRUCT* p, int port, int reg) { return qub_jpmemrd(p, port, reg, 1) & 0xFF; }
void msk(QUBSTRUCT* p, int port, int reg, int keep, int data) { qub_jpmemmsk(p, port, reg, keep, data, 1); }
// One bit of a register set to 1 or 0, the others kept.
void bit(QUBSTRUCT* p, int port, int reg, int b, int v) { msk(p, port, reg, 0xFF ^ (1 << b), v ? 1 << b : 0); }

// Registers reg .. reg + n - 1 lie in 0-255; else a message.
bool span(int reg, int n) {
  if (reg >= 0 && reg <= 256 - n) return true;
  std::printf("rfxd: register %d (%d bytes) outside 0-255\n", reg, n);
  return false;
}
bool ram_span(int offset, int n) {
  if (offset >= 0 && offset <= kRamSize - n) return true;
  std::printf("rfxd: settings RAM offset %d (%d bytes) outside 0-95\n", offset, n);
  return false;
}

uint32_t word(QUBSTRUCT* p, int port, int reg) {
  uint32_t v = 0;
  // The last register holds the low byte: 0x12, 0x34, 0x56, 0x78 from reg on give 0x12345678.
  for (int i = 3; i >= 0; --i) v |= uint32_t(rd(p, port, reg + i)) << (8 * (3 - i));
  return v;
}

// Up to tries reads of the busy register while busy: the count left.
int busy_wait(QUBSTRUCT* p, int port, int tries) {
  // Polls without sleeping, so the limit is a number of bus reads, not a time. Ready at the first
  // read returns tries.
  for (int n = tries; n > 0; --n)
    if (!(rd(p, port, kBusy) & kBusyBit)) return n;
  return 0;
}

// The reference choice: its register bits in order, then the trace.
struct RefBit {
  int reg, b, v;
};
int ref_src(QUBSTRUCT* p, int port, bool external, std::initializer_list<RefBit> bits) {
  for (const RefBit& r : bits) bit(p, port, r.reg, r.b, r.v);
  trace(p, QUBV_PROGRESS, "Select %s clock\n", external ? "external" : "internal");
  return 0;
}

// A first of 1 gives a high pulse that ends low, a first of 0 a low pulse that ends high.
int pulse(QUBSTRUCT* p, int port, int reg, int b, int first) {
  bit(p, port, reg, b, first);
  bit(p, port, reg, b, !first);
  return 0;
}

// The 96 settings RAM bytes in rows of 16.
template <class Read> void dump96(Read&& read) {
  for (int i = 0; i < kRamSize; ++i) {
    if (i % 16 == 0) std::fprintf(stderr, "%02x: ", i);
    std::fprintf(stderr, "%02x ", read(i));
    if (i % 16 == 7) std::fputc(' ', stderr);
    if (i % 16 == 15) std::fputc('\n', stderr);
  }
}

} // namespace

extern "C" {

int rfxd_mrd(QUBSTRUCT* p, int port, int reg) { return span(reg, 1) ? rd(p, port, reg) : -1; }

int rfxd_mrdw(QUBSTRUCT* p, int port, int reg) {
  if (!span(reg, 2)) return -1;
  // Read in its own statement because C++ does not fix which side of the | below is evaluated
  // first; this way the low byte is read before the high one.
  const int lo = rd(p, port, reg + 1);
  return rd(p, port, reg) << 8 | lo;
}

int64_t rfxd_mrdq(QUBSTRUCT* p, int port, int reg) { return span(reg, 4) ? int64_t(word(p, port, reg)) : -1; }

int rfxd_mmsk(QUBSTRUCT* p, int port, int reg, int keep, int data) {
  if (!span(reg, 1)) return -1;
  msk(p, port, reg, keep, data);
  return 0;
}

int rfxd_rdram_c(QUBSTRUCT* p, int port, int offset) { return ram_span(offset, 1) ? rd(p, port, kRam + offset) : -1; }
int rfxd_rdram_s(QUBSTRUCT* p, int port, int offset) {
  return ram_span(offset, 2) ? rfxd_mrdw(p, port, kRam + offset) : -1;
}
int rfxd_rdram_i(QUBSTRUCT* p, int port, int offset) {
  return ram_span(offset, 4) ? int(word(p, port, kRam + offset)) : -1;
}
float rfxd_rdram_f(QUBSTRUCT* p, int port, int offset) {
  return ram_span(offset, 4) ? std::bit_cast<float>(word(p, port, kRam + offset)) : 0.0f;
}
double rfxd_rdram_d(QUBSTRUCT* p, int port, int offset) {
  if (!ram_span(offset, 8)) return 0.0;
  const uint64_t hi = word(p, port, kRam + offset), lo = word(p, port, kRam + offset + 4);
  return std::bit_cast<double>(hi << 32 | lo);
}

int rfxd_delay(QUBSTRUCT*, int, int us) {
  // A negative time must not reach the cast: as unsigned, -1 would become an enormous wait.
  if (us > 0) qor::os::clock().sleep_us(uint64_t(us));
  return 0;
}
int syn_delay(QUBSTRUCT* p, int port, int us) { return rfxd_delay(p, port, us); }

int dcm_init(QUBSTRUCT* p, int port) { return pulse(p, port, kCtl, 1, 1); }
int minmax_reset(QUBSTRUCT* p, int port) { return pulse(p, port, kCtl, 2, 1); }
int reset_minmax(QUBSTRUCT* p, int port) { return minmax_reset(p, port); }
int agc_reset(QUBSTRUCT* p, int port) { return pulse(p, port, kCtl, 4, 1); }
int dac_ldacn(QUBSTRUCT* p, int port) { return pulse(p, port, kDac, 1, 0); }

int synth_reset(QUBSTRUCT* p, int port) {
  // The first write makes sure the bit is high, so the second gives a falling edge whatever the
  // state before.
  bit(p, port, kRef, 7, 1);
  bit(p, port, kRef, 7, 0);
  bit(p, port, kRef, 7, 1);
  return 0;
}

int clk_ref_src(QUBSTRUCT* p, int port, int external) {
  // The new source's bit in register 3 is set before the other's is cleared, so bits 0 and 1 are
  // not both 0 during the change; keep this order.
  return external ? ref_src(p, port, true, {{kRef, 1, 1}, {kCtl, 6, 1}, {kRef, 0, 0}})
                  : ref_src(p, port, false, {{kRef, 0, 1}, {kRef, 1, 0}, {kCtl, 6, 1}});
}

int clk25_ref_src(QUBSTRUCT* p, int port, int external) {
  return external ? ref_src(p, port, true, {{kRef, 1, 1}, {kRef, 0, 0}})
                  : ref_src(p, port, false, {{kRef, 0, 1}, {kCtl, 6, 1}});
}

int dcm_lock_wait(QUBSTRUCT* p, int port) {
  // Up to 999 reads 100 us apart, so about 0.1 s or more before it gives up with 0.
  for (int n = 999; n > 0; --n) {
    if (rd(p, port, kDcm) & kDcmLocked) return n;
    rfxd_delay(p, port, 100);
  }
  return 0;
}

int synbusy(QUBSTRUCT* p, int port) {
  busy_wait(p, port, 1000);
  return 0;
}

int i2c_wait_for_ready(QUBSTRUCT* p, int port) {
  const int n = busy_wait(p, port, 100);
  if (n == 0) trace(p, QUBV_DUMP, "timeout on wait for ready\n");
  return n;
}
int i2c_wait_for_done(QUBSTRUCT* p, int port) { return i2c_wait_for_ready(p, port); }
int syn25_wait_for_ready(QUBSTRUCT* p, int port) {
  const int n = busy_wait(p, port, 100);
  if (n == 0) trace(p, QUBV_DUMP, "Timeout on syn25 wait for busy\n");
  return n;
}
int adc_wait_for_ready(QUBSTRUCT* p, int port) {
  const int n = busy_wait(p, port, 100);
  if (n == 0) trace(p, QUBV_DUMP, "Timeout on ADC wait for busy\n");
  return n;
}

int minmax_get(QUBSTRUCT* p, int port, int* imax, int* imin, int* qmax, int* qmin) {
  rd(p, port, kMinMax);
  int* out[4] = {imax, imin, qmax, qmin};
  for (int i = 0; i < 4; ++i) {
    // Each word is signed 16-bit: 0xFFF0 becomes -16. A null pointer skips the store, but the word
    // is still read.
    const int v = int16_t(uint16_t(rfxd_mrdw(p, port, kMinMax + 2 * i)));
    if (out[i]) *out[i] = v;
  }
  return 0;
}

int get_minmax(QUBSTRUCT* p, int port, int* imax, int* imin, int* qmax, int* qmin) {
  int v[4] = {};
  minmax_get(p, port, &v[0], &v[1], &v[2], &v[3]);
  int* out[4] = {imax, imin, qmax, qmin};
  for (int i = 0; i < 4; ++i)
    if (out[i]) *out[i] = v[i] * 65536;
  return 0;
}

int minmax_print(QUBSTRUCT* p, int port) {
  minmax_reset(p, port);
  rfxd_delay(p, port, 10000);
  int imax = 0, imin = 0, qmax = 0, qmin = 0;
  minmax_get(p, port, &imax, &imin, &qmax, &qmin);
  trace(p, QUBV_PROGRESS, "IMAX: %d IMIN: %d IAVG: %d QMAX: %d QMIN: %d QAVG: %d\n", imax, imin, (imax + imin) / 2,
        qmax, qmin, (qmax + qmin) / 2);
  return 0;
}

int agc_read(QUBSTRUCT* p, int port) {
  const int hi = rd(p, port, kAgc);
  return hi * 256 + rd(p, port, kAgc + 1);
}

int agc_get_lna(QUBSTRUCT* p, int port) { return rfxd_rdram_c(p, port, kRamLna); }
int agc_get_attn(QUBSTRUCT* p, int port) { return kMaxGain - rfxd_rdram_s(p, port, kRamGain); }
int agc_get_gain(QUBSTRUCT* p, int port) {
  const int lna = agc_get_lna(p, port);
  // With a stored gain of 36 the attenuation is 36, so LNA setting 3 gives 77 - 36 = 41 dB and
  // another setting 29 dB.
  return (lna == 3 ? 77 : 65) - agc_get_attn(p, port);
}
int agc_get_saved_pwr(QUBSTRUCT* p, int port) { return rfxd_rdram_s(p, port, kRamSavedPwr); }

// A level of 0 is taken as 1: the power of the smallest step instead of
// minus infinity.
float agc_convert(QUBSTRUCT* p, int, int level) {
  // Level 32768 stands for 1 V; v * v / 50 is the power in watts into 50 ohms, and + 30 turns dBW
  // into dBm. Full scale gives about 13.0 dBm, level 1 about -77.3 dBm.
  const double v = (level == 0 ? 1 : level) / 32768.0;
  const double pwr = 10 * std::log10(v * v / 50) + 30;
  trace(p, QUBV_DUMP, "AGCCONVERT: AD: %d VOLTS: %f PWR: %f\n", level, v, pwr);
  return float(pwr);
}

int rfxd_agc_get_pwr(QUBSTRUCT* p, int port) {
  const int lna = agc_get_lna(p, port), attn = agc_get_attn(p, port);
  // The level must be read before agc_reset, and the min/max values before reset_minmax, so that
  // the report covers the time before the resets.
  const int level = agc_read(p, port);
  const double p_out = agc_convert(p, port, level);
  const int gain = agc_get_gain(p, port);
  agc_reset(p, port);
  int imax = 0, imin = 0, qmax = 0, qmin = 0;
  get_minmax(p, port, &imax, &imin, &qmax, &qmin);
  // Undoes get_minmax's factor exactly. These values feed only the trace; the result uses the AGC
  // level and the gain.
  imax /= 65536, imin /= 65536, qmax /= 65536, qmin /= 65536;
  const int ipp = imax - imin, qpp = qmax - qmin;
  const double p_vpp = agc_convert(p, port, std::max(ipp, qpp));
  // Level 3277 is about 0.1 V or -6.99 dBm; with gain 41 the input is -6.99 - 41 + 8.5 = -39.49,
  // and the final cast toward zero returns -39.
  const double p_in = p_out - gain + 8.5;
  trace(p, QUBV_DUMP, "ADC: %d PWROUT: %f PWRIN: %f GAIN: %d ATTN: %d LNA: %d PWR_IN_VPP: %f\n", level, p_out, p_in,
        gain, attn, lna, p_vpp - gain + 8.5);
  trace(p, QUBV_DUMP, "IMAX: %d IMIN: %d IAVG: %d QMAX: %d QMIN: %d QAVG: %d IPP: %d QPP: %d\n", imax, imin,
        (imax + imin) / 2, qmax, qmin, (qmax + qmin) / 2, ipp, qpp);
  reset_minmax(p, port);
  return int(p_in);
}

int radvga(int db) {
  // Each code is a single bit, one place lower per 6 dB; 24 and values not listed give 1.
  switch (db) {
  case 0: return 16;
  case 6: return 8;
  case 12: return 4;
  case 18: return 2;
  default: return 1;
  }
}
int radgn1(int db) { return db == 6 ? 3 : 0; }
int radgn2(int db) { return db == 6 ? 6 : db == 12 ? 5 : 0; }

int calcGCF(int a, int b) {
  int hi = std::max(a, b), lo = std::min(a, b);
  // Euclid's method: 15000 and 100000 leave 10000, then 5000, then 0, so the result is 5000. If
  // one argument is zero the other is returned.
  if (hi < 0 || lo < 0) return 0;
  while (lo != 0) {
    const int t = hi % lo;
    hi = lo;
    lo = t;
  }
  return hi;
}

double syn25calcfr(QUBSTRUCT* p, int, double f_mhz) {
  struct Band {
    double lo, hi;
    int div;
  };
  // The bands meet without gaps and include only their lower edge, so 2200 takes divider 1.
  // Multiplying by the divider brings d to at least 2200 and below 4401.
  static constexpr Band kBands[] = {{2200, 4401, 1}, {1100, 2200, 2}, {550, 1100, 4}, {275, 550, 8}, {137.5, 275, 16}};
  constexpr int kDen = 100000, kMaxDen = 4095, kMinDen = 2048;
  const double d = 2 * f_mhz;
  trace(p, QUBV_DUMP, "SYN25CALCFR: %f\n", d);
  int div = 0;
  for (const Band& b : kBands) {
    trace(p, QUBV_DUMP, "lo: %f hi: %f\n", b.lo, b.hi);
    if (d >= b.lo && d < b.hi) {
      div = b.div;
      break;
    }
  }
  if (div == 0) {
    trace(p, QUBV_DUMP, "Bad frequency, limits are: 137.5 - 4400.0\n");
    return 0;
  }
  trace(p, QUBV_DUMP, "SYNTH_DIV: %d\n", div);
  const double vco = d * div;
  trace(p, QUBV_DUMP, "VCOFREQ: %f\n", vco);
  // For 1001 MHz, d is 2002, the divider 2, vco 4004 and fb 200.2, so whole is 200 and num 20000.
  // The common factor 20000 reduces this to 1/5, and the last formula gives 1001 again.
  const double fb = vco / 20;
  const int whole = int(fb);
  const double r = fb - whole;
  int num = int(r * kDen + 0.5), den = 1;
  trace(p, QUBV_DUMP, "fbdiv: %f fbint: %d fbfrac: %f fbnum: %d prescale: %d\n", fb, whole, r, num, vco >= 3000);
  if (r == 0 || num == 0) {
    // An exact integer, or a fraction too small for the numerator: 0/1.
    num = 0;
  } else {
    // A remainder just under 1 can round num up to 100000, which reduces to 1/1 and adds a whole
    // step.
    const int g = calcGCF(num, kDen);
    num /= g;
    den = kDen / g;
    trace(p, QUBV_DUMP, "gcf: %d num: %d den: %d\n", g, num, den);
    if (den > kMaxDen) {
      trace(p, QUBV_DUMP, "syn25fr: den too big\n");
      double best = 2;
      // Denominators below 2048 need no trial, since each has a multiple in 2048-4095 that gives
      // the same fraction. The strict comparison keeps the largest denominator among equal errors.
      for (int k = kMaxDen; k >= kMinDen; --k) {
        const int q = int(r * k + 0.5);
        const double err = std::fabs(double(q) / k - r);
        if (err < best) {
          best = err;
          num = q;
          den = k;
        }
      }
      trace(p, QUBV_DUMP, "gcf: %d num: %d den: %d\n", g, num, den);
    }
  }
  const double actual = (double(num) / den + whole) * 20 / div / 2;
  trace(p, QUBV_DUMP, "SYN25CALCFR: actual RF freq %f\n", actual);
  return actual;
}

double syn_get_freq(QUBSTRUCT* p, int port) { return rfxd_rdram_d(p, port, kRamFreq); }

double rfxd_get_freq(QUBSTRUCT* p, int port) {
  double f = syn_get_freq(p, port);
  // Revision 3 reports what its fraction can reach instead of the stored value, or 0 outside the
  // bands. The port test guards the mrev index.
  if ((port == 1 || port == 2) && p->mrev[port - 1] == 3) f = syn25calcfr(p, port, f);
  trace(p, QUBV_DUMP, "RFXD_GET_FREQ: freq = %f\n", f);
  return f;
}

int v2int(QUBSTRUCT* p, int port, double volts) {
  const int board = rd(p, port, kBoard);
  const double full = board >= 4 && board <= 7 ? 5.0 : 3.3;
  // Written as a negation so that NaN is refused too. With a 5 V range, 2.5 V gives 32767.5, cut
  // to 32767.
  if (!(volts >= 0 && volts <= full)) {
    std::printf("rfxd: DAC voltage %f outside 0-%.1f V\n", volts, full);
    return -1;
  }
  return int(volts * 65535 / full);
}

int disp(QUBSTRUCT* p, uint32_t value, int bits) {
  if (!on(p, QUBV_DUMP)) return 0;
  // Highest bit first: 5 in 3 bits prints 101. The cap at 32 keeps the shift within the word.
  for (int i = std::min(bits, 32) - 1; i >= 0; --i) std::fputc((value >> i) & 1 ? '1' : '0', stderr);
  std::fputc(' ', stderr);
  return 0;
}

int rad_disp(QUBSTRUCT* p, int port) {
  // Field widths in bits; they add up to 64, the size of the two words rficload sends.
  static constexpr int kBits[18] = {3, 2, 5, 5, 2, 3, 3, 3, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4};
  if (!on(p, QUBV_DUMP)) return 0;
  for (int i = 0; i < 18; ++i) disp(p, uint32_t(rfxd_rdram_c(p, port, i)), kBits[i]);
  std::fputc('\n', stderr);
  return 0;
}

int rfxd_dumpreg(QUBSTRUCT* p, int port, int first, int end) {
  // The end is exclusive, so first equal to end is a valid empty dump. A bad range fails even when
  // the verbose bit is off.
  if (first < 0 || end > 256 || first > end) {
    std::printf("rfxd: register dump %d to %d outside 0-255\n", first, end - 1);
    return -1;
  }
  if (!on(p, QUBV_PROGRESS)) return 0;
  for (int r = first; r < end; ++r) std::fprintf(stderr, "FPGA reg: %02x data: %02x\n", r, rd(p, port, r));
  return 0;
}

int rfxd_dumpram(QUBSTRUCT* p, int port) {
  if (on(p, QUBV_DUMP)) dump96([&](int i) { return rd(p, port, kRam + i); });
  return 0;
}

// Each byte is read with the debug byte cleared, then restored.
int rfxd_dumpram2(QUBSTRUCT* p, int port) {
  if (!on(p, QUBV_DUMP)) return 0;
  dump96([&](int i) {
    const uint8_t keep = p->verbose;
    p->verbose = 0;
    const int v = rfxd_rdram_c(p, port, i);
    p->verbose = keep;
    return v;
  });
  return 0;
}

int synth_cap(QUBSTRUCT* p, int, int code) {
  // The three bit groups form an index from 0 to 95, with b2 limited to 0-2. Code 45 gives b1 = 5,
  // b2 = 1 and b3 = 1, so (15 + 1) * 4 + 1 = 65.
  const int b1 = code & 7, b2 = (code >> 3) & 3, b3 = (code >> 5) & 3;
  const int index = code < 0 || code > 127 || b2 > 2 ? -1 : (b1 * 3 + b2) * 4 + b3;
  trace(p, QUBV_PROGRESS, "SYNINDEX b1: %x b2: %x b3: %x index: %d\n", b1, b2, b3, index);
  return index;
}

int ee_protect(QUBSTRUCT* p) {
  trace(p, QUBV_DUMP, "ee protect not implemented yet\n");
  return 0;
}
int adcrd(QUBSTRUCT* p) {
  trace(p, QUBV_DUMP, "call to adcrd, not implemented yet\n");
  return 0;
}
int synth_stat(QUBSTRUCT*, int) { return 0; }
void syn25reset(QUBSTRUCT*, int) {}
void clk25_reset(QUBSTRUCT*, int) {}

} // extern "C"
