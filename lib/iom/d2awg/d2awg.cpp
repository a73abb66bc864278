// The waveform DAC modules of revisions 1, 2 and 4: an AD9957 up-converter
// clocked by a Si5326, an output attenuator and a trimmable oscillator, all
// through module registers. What the library programs is kept in the
// module's shadow words, which keys and the dump read back.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "bus/modreg.h"
#include "iom/d2awg/d2awg.h"
#include "iom/modclock.h"
#include "part/ad9957.h"
#include "part/si5326.h"

namespace qor::iom::d2awg {

namespace {

// Programs the module through 32-bit register writes, most of them followed by a delay. A set-up
// first turns the configuration flags into a Plan, so that bad settings are reported before the
// clock and the AD9957 are touched; it then resets, sets trim and attenuation, programs the clock
// and lastly loads the AD9957 between an init and a commit. Settings are copied to shadow words,
// and the read functions return those copies rather than asking the parts. Retuning depends on the
// system clock and profile 0 that an earlier set-up left there. Set-up ends with the output
// disabled, so enabling is a separate call.
void wr(QUBSTRUCT* p, int port, uint32_t reg, uint32_t v) { qub_wmodreg(p, port, int32_t(reg), int32_t(v), 32); }

} // namespace

// Gives the shadow index of a Si5326 register, or -1 for one that has no copy; register 33, for
// instance, maps to kShSi31 + 2.
int si5326_shadow(int reg) {
  if (reg == 16) return kShClat;
  if (reg == 25) return kShSi25;
  if (reg >= 31 && reg <= 36) return kShSi31 + reg - 31;
  if (reg >= 40 && reg <= 48) return kShSi40 + reg - 40;
  return -1;
}

// Shadow words are read and written through different address ranges, with the same index i in
// both.
uint32_t shadow(QUBSTRUCT* p, int port, int i) {
  return uint32_t(qor::bus::rmodreg_value(p, port, int32_t(kShadowRead + uint32_t(i)), 32));
}

void set_shadow(QUBSTRUCT* p, int port, int i, uint32_t v) { wr(p, port, kShadowWrite + uint32_t(i), v); }

} // namespace qor::iom::d2awg

using namespace qor::iom::d2awg;
using qor::part::ad9957_freq;
using qor::part::ad9957_ftw;
using qor::part::ad9957_width;

namespace {

constexpr int kMaxTenths = 25;
constexpr int kMaxAttn = 31;
constexpr int kMaxOutDelay = 268000000;

// Whole Hz and millionths of a frequency, as the shadow keeps them.
void split(double f, uint32_t& whole, uint32_t& frac) {
  // The fraction is cut, not rounded: 1.5 Hz becomes 1 and 500000. The frequency must be
  // non-negative and below 2^32 for the whole part to fit.
  const double w = std::floor(f);
  whole = uint32_t(w);
  frac = uint32_t((f - w) * 1e6);
}

bool flag_on(const char* cfg, const char* name) { return findintflagdef(name, cfg, 0) > 0; }

// The clock code of the MUXCLK letter: 3 (the module's clock) unless 'P'.
int clock_code(QUBSTRUCT* p, int port) {
  const char* cfg = p->config ? p->config : "";
  char mux[QUB_FLAGVAL] = "";
  // Only the first letter of the flag counts. A and B are accepted only on their own port, 1 and
  // 2; an illegal letter prints the choices and falls back to the module's clock instead of
  // failing.
  const char letter = findstrflagn("MUXCLK", cfg, mux, sizeof mux, 1) > 0 ? mux[0] : 0;
  if (letter == 'P') return findflag("PREFX", cfg) >= 0 ? 1 : 0;
  if (letter == 0 || letter == 'N' || (letter == 'A' && port == 1) || (letter == 'B' && port == 2)) return 3;
  std::printf("Illegal MUXCLK=%c flag - ignored\n", letter);
  std::printf("Allowable Clock Choices: MUXCLK=");
  if (port != 2) std::printf("A,N,");
  if (port != 1) std::printf("B,N,");
  std::printf("P,or P w/flag PREFX\n");
  return 3;
}

// The plan of a set-up, worked out before the module is touched.
struct Plan {
  // Low and high register words, indexed by AD9957 register number. What the planner does not fill
  // stays zero and is written as zero.
  uint32_t lo[qor::part::kAd9957Regs] = {};
  uint32_t hi[qor::part::kAd9957Regs] = {};
  int64_t g = 0;     // system clock
  double want = 0.0; // centre frequency asked for
  int interp = 0;
  uint32_t outdel = 0, dup = 0;
  bool tone = false;
};

// Without the test tone: the limit checks, the interpolation and the
// system clock, and profile 0. -1 after a message.
int plan_modulator(const char* cfg, int bits, int64_t rate, Plan& pl) {
  // The sign of the sample size picks the mode: positive is real data to the interpolating DAC,
  // negative is complex data to the quadrature modulator. Zero is refused by the size check
  // further down.
  const bool dac = bits > 0;
  if (dac && rate > 250000000) {
    std::printf("Err: DAC Mode Max Sample Rate = %d MHz\n", 250);
    std::printf("Change Clock Rate\n");
    return -1;
  }
  if (!dac && 2 * rate > 250000000) {
    std::printf("Err: QDUC Mode Max Sample Rate = %d MHz\n", 125);
    std::printf("Change Clock Rate\n");
    return -1;
  }
  if (bits != 8 && bits != 16 && bits != -8 && bits != -16) {
    std::printf(dac ? "ERR: Interpolating DAC Mode Requires 8 or 16 Bit Data\n"
                    : "ERR: Quadrature Modulator Mode Requires Complex 8 or 16 Bit Data\n");
    std::printf("Change Data Sample Size\n");
    return -1;
  }
  const int outdel = findintflagdef("AWGOUTDEL", cfg, 0);
  if (outdel > kMaxOutDelay) {
    std::printf("ERR: Max Value For AWGOUTDEL is %d\n", kMaxOutDelay);
    return -1;
  }
  pl.outdel = outdel > 0 ? uint32_t(outdel) : 0;
  if (dac) {
    const int dup = findintflagdef("AWGDACDUP", cfg, 0);
    if (dup > 256) {
      std::printf("ERR: AWGDACDUP valid value range 2 to 256\n");
      return -1;
    }
    // The rate limit above applies to the incoming rate; from here on the rate includes the
    // repeats, and so do the interpolation and the system clock. The module takes the count less
    // one, so 4 is stored as 3.
    if (dup >= 2) {
      rate *= dup;
      pl.dup = uint32_t(dup - 1);
    }
    pl.lo[0] = 0x02202000u;
  }
  int flag = findintflagdef("AWGINTERP", cfg, -1);
  // Zero asks for the automatic factor in modulator mode, but is kept as a real choice in DAC
  // mode.
  if (!dac && flag == 0) flag = -1;
  const bool given = flag >= 0;
  int i = 0;
  if (given) {
    i = flag < 252 ? flag : 252;
    if (i % 4 != 0) {
      std::printf("ERR: Interpolation Value AWGINTERP Must Be A Multiple Of 4\n");
      return -1;
    }
  } else {
    // Takes the largest multiple of 4 that keeps the system clock within 1 GHz: 100 MHz gives 10,
    // cut to 8, for 800 MHz. A rate below 1 is replaced in the divisor to avoid dividing by zero,
    // and the range check below then rejects it.
    const int64_t q = 1000000000 / (rate < 1 ? 1 : rate) / 4 * 4;
    i = int(q < 252 ? q : 252);
  }
  // Factor 0 runs the system clock at four times the rate, while the profile word gets factor 1.
  // The products are 64-bit, so a large rate reaches the range check without overflowing.
  int64_t g = i == 0 ? 4 * rate : i * rate;
  if (i == 0) i = 1;
  if (g < 60000000 || g > 1000000000) {
    std::printf("ERR: Invalid rate 60.0MHz < (Fsysclk = %d) < 1000.0MHz \n", int(g));
    return -1;
  }
  if (g > 940000000 && g < 970000000) {
    // An automatic factor steps down by 4 to leave the band: 30 MHz first gets 32 and 960 MHz,
    // then 28 and 840 MHz. A factor the user gave is not changed behind their back, and a factor
    // of 4 has no lower step, so both are errors. The new clock needs no second range check, since
    // a factor of at least 8 loses at most half.
    if (i < 5 || given) {
      std::printf("ERR: System Clock Rate After Interpolation Falls In Range Of %d to %d MHz\n", 940, 970);
      std::printf("ERR: This Range Of Frequencies Cannot Be Synthesized\n");
      std::printf("ERR: Choose Different Rate Or Interpolation Factor\n");
      return -1;
    }
    i -= 4;
    g = i * rate;
  }
  if (rate <= (dac ? 110000000 : 55000000)) pl.lo[1] = 0xC20u;
  const double rf = finddblflag("RFFREQ", cfg);
  // Without RFFREQ, or with a negative one, the centre is a quarter of the rate, repeats included.
  const double f = rf >= 0.0 ? rf * 1e6 : double(rate) / 4.0;
  uint32_t ftw = 0;
  if (!ad9957_ftw(f, double(g), ftw)) {
    std::printf("ERR: Center Frequency %.6f Hz Must Lie Below The System Clock %lld Hz\n", f, (long long)g);
    return -1;
  }
  pl.lo[qor::part::kAd9957Profile0] = ftw;
  // The factor occupies the top byte. Multiples of 4 leave its two low bits free for the SPECINV
  // and CCIBYPASS flags, so 32 without flags gives 0x20800000; factor 1 sets the CCIBYPASS bit by
  // itself.
  pl.hi[qor::part::kAd9957Profile0] = (uint32_t(i) << 24) | 0x800000u | (flag_on(cfg, "SPECINV") ? 0x2000000u : 0u) |
                                      (flag_on(cfg, "CCIBYPASS") ? 0x1000000u : 0u);
  pl.g = g;
  pl.want = f;
  pl.interp = i;
  return 0;
}

// The test tone: a tone at RFFREQ (1 MHz by default) on a 1 GHz clock.
int plan_tone(const char* cfg, Plan& pl) {
  const double rf = finddblflag("RFFREQ", cfg);
  const float f = rf >= 0.0 ? float(rf * 1e6) : 1e6f;
  // Worked out in single precision, so the tuning word is coarser than the one ad9957_ftw gives;
  // the default 1 MHz comes to 4294968.
  const float w = std::round(f / 1e9f * 4294967296.0f);
  // The negated test also refuses NaN, and it keeps the cast to uint32_t below within range.
  if (!(w >= 0.0f && w < 4294967296.0f)) {
    std::printf("ERR: Center Frequency %.6f Hz Must Lie Below The System Clock %d Hz\n", double(f), 1000000000);
    return -1;
  }
  pl.tone = true;
  pl.lo[0] = 0x01000000u;
  pl.lo[qor::part::kAd9957Profile0] = uint32_t(w);
  pl.hi[qor::part::kAd9957Profile0] = 0x800000u;
  pl.g = 1000000000;
  return 0;
}

// The Si5326 words that make the system clock g from the 10 MHz reference,
// written in order and mirrored into the shadow.
void program_clock(QUBSTRUCT* p, int port, int64_t g) {
  si5326_regcfg rc{};
  rc.fref = 10e6;
  rc.dclk1 = rc.dclk2 = double(g);
  rc.dwght1 = rc.dwght2 = 1.0;
  si5326_regcfg_init(&rc, 256);
  rc.debuglevel = -1;
  si5326_regcfg_bwsel(&rc, 7);
  si5326_regcfg_clkin(&rc, 1);
  // Zero means the dividers hit the frequency exactly. Otherwise the set-up goes on with the
  // nearest result, and the shadow records the frequency really produced.
  if (si5326_regcfg_dividers(&rc) == 0) {
    set_shadow(p, port, kShSysFrac, 0);
    set_shadow(p, port, kShSysWhole, uint32_t(g));
  } else {
    std::printf("D2AWG Warning: AWG sample rate not possible. Using %f\n", rc.fclk2);
    uint32_t whole = 0, frac = 0;
    split(rc.fclk2, whole, frac);
    set_shadow(p, port, kShSysWhole, whole);
    set_shadow(p, port, kShSysFrac, frac);
  }
  qor::iom::si5326_print_debug(&rc);
  // Keeps the loop inside the regs array whatever count the planner returned.
  const int n = rc.count < 0 ? 0 : rc.count > SI5326_MAX_REGS ? SI5326_MAX_REGS : rc.count;
  for (int k = 0; k < n; ++k) {
    // Each word holds the register number in its high byte and the value in its low byte, so
    // 0x1904 is register 25 with value 4.
    const uint32_t w = rc.regs[k];
    if (const int sh = si5326_shadow(int(w >> 8)); sh >= 0) set_shadow(p, port, sh, w & 0xFFu);
    d2awg_wmodreg_si5326(p, port, w);
  }
}

} // namespace

namespace qor::iom {
// Only address 0 has an effect; other addresses are ignored and still return 0.
int32_t d2awg_module_key(QUBSTRUCT* p, int port, int32_t addr, int32_t value) {
  if (addr == 0) d2awg_set_clat(p, port, value);
  return 0;
}
} // namespace qor::iom

extern "C" {

int qub_enable_d2awg(QUBSTRUCT* p, int port, int on) {
  wr(p, port, kEnable2, on ? 1u : 0u);
  wr(p, port, kEnable, on ? 1u : 0u);
  return 0;
}

int d2awg_set_attn(QUBSTRUCT* p, int port, int attn) {
  // The check comes before both writes, so a refused value leaves the shadow and the attenuator as
  // they were.
  if (attn < 0 || attn > kMaxAttn) {
    std::printf("ERR: Valid Attenuation Values 0 to 31, inclusive\n");
    std::printf("ERR: Desired Value %d out of range!\n", attn);
    return -1;
  }
  set_shadow(p, port, kShAttn, uint32_t(attn));
  wr(p, port, kAttn, uint32_t(attn));
  udelay(3000);
  return 0;
}

int d2awg_set_tenthsppm(QUBSTRUCT* p, int port, int tenths) {
  if (tenths > kMaxTenths || tenths < -kMaxTenths) {
    std::printf("Err: Maximum PPM Setting Of VCTCXO is +/- %d Tenths Of PPM\n", kMaxTenths);
    std::printf("Err: Valid Values Are -%d<=ppm<=%d \n", kMaxTenths, kMaxTenths);
    return -1;
  }
  // A negative trim is stored as its two's complement bits, which d2awg_get_tenthsppm turns back
  // into a signed value.
  set_shadow(p, port, kShTrim, uint32_t(tenths));
  udelay(1000);
  // The trim DAC word, worked out in single precision as the module expects.
  const float t = float(tenths) * 54.0672f + 2703.360107421875f + 0.5f;
  // The 0.5 added above makes this cut a rounding. No trim gives 2703 and the word 0x30A8F0; the
  // limits of -25 and 25 give 1352 and 4055, so the code stays positive and within 12 bits.
  wr(p, port, kTrim, (uint32_t(t) << 4) | 0x300000u);
  return 0;
}

int d2awg_get_tenthsppm(QUBSTRUCT* p, int port) { return int32_t(shadow(p, port, kShTrim)); }

int d2awg_set_clat(QUBSTRUCT* p, int port, int32_t clat) {
  const uint32_t v = uint32_t(clat) & 0xFFu;
  set_shadow(p, port, kShClat, v);
  // 0x1000 puts register 16 in the high byte; the value was masked to 8 bits so that it cannot
  // spill into the register number.
  d2awg_wmodreg_si5326(p, port, 0x1000u | v);
  return 0;
}

int d2awg_wmodreg_si5326(QUBSTRUCT* p, int port, uint32_t word) {
  udelay(100);
  // One word takes two port writes, first the register number, then the value moved up to bits
  // 8-15 with 0x400000 added: 0x1005 goes out as 0x1000 and 0x400500.
  wr(p, port, kSi5326Port, word & 0xFF00u);
  udelay(100);
  wr(p, port, kSi5326Port, ((word & 0xFFu) << 8) + 0x400000u);
  // This one word, register 136 with value 0x40, is given a further 53 ms before the next access.
  if (word == 0x8840u) udelay(53000);
  udelay(100);
  return 0;
}

int d2awg_initcfg_ad9957(QUBSTRUCT* p, int port) {
  wr(p, port, kAd9957Ctl, 1);
  udelay(100);
  return 0;
}

// Belongs after a batch of register writes: set-up calls it once after all of them, and a retune
// after its single profile write.
int d2awg_commitcfg_ad9957(QUBSTRUCT* p, int port) {
  wr(p, port, kAd9957Ctl, 4);
  udelay(100);
  return 0;
}

int d2awg_wmodreg_ad9957(QUBSTRUCT* p, int port, int r, uint32_t hi, uint32_t lo) {
  // Width 0 marks a number that must not be written; returning here also keeps the shadow index
  // within the register pairs.
  const int width = ad9957_width(r);
  if (width == 0) {
    std::printf("AWG Err: Write To AWG Register Out Of Range Or Write To Reserved Register.\n");
    return -1;
  }
  set_shadow(p, port, 2 * r, lo);
  set_shadow(p, port, 2 * r + 1, hi);
  // Moves the register's top bit to bit 63 so that the bytes leave highest first. For a 32-bit
  // register the shift drops hi, and lo fills the first four bytes; the other four go out as zero.
  const uint64_t v = ((uint64_t(hi) << 32) | lo) << (64 - width);
  const uint32_t h = uint32_t(v >> 32), l = uint32_t(v);
  // The count is eight more than the data width, 40 for a 32-bit register, and has to be written
  // before the register number and the data.
  wr(p, port, kAd9957Port, uint32_t(width + 8));
  udelay(100);
  wr(p, port, kAd9957Port, uint32_t(r));
  udelay(100);
  // The port takes the low byte of each word; the words go unmasked.
  for (uint32_t w : {h >> 24, h >> 16, h >> 8, h, l >> 24, l >> 16, l >> 8, l}) {
    wr(p, port, kAd9957Port, w);
    udelay(100);
  }
  wr(p, port, kAd9957Ctl, 2);
  udelay(100);
  return 0;
}

int d2awg_rmodreg_ad9957(QUBSTRUCT* p, int port, int r, uint32_t* hi, uint32_t* lo) {
  if (r < 0 || r >= qor::part::kAd9957Regs || !hi || !lo) {
    std::printf("AWG Err: Read Of AWG Register Out Of Range.\n");
    return -1;
  }
  *lo = shadow(p, port, 2 * r);
  *hi = shadow(p, port, 2 * r + 1);
  return 0;
}

int d2awg_set_freq(QUBSTRUCT* p, int port, double freq) {
  // A zero here means that no system clock has been stored yet, and without one no tuning word can
  // be worked out.
  const double g = double(shadow(p, port, kShSysReq));
  if (g <= 0.0) {
    std::printf("ERR: AWG Center Frequency Needs A System Clock: Set Up The Module First\n");
    return -1;
  }
  uint32_t ftw = 0;
  if (!ad9957_ftw(freq, g, ftw)) {
    std::printf("ERR: Center Frequency %e Hz Must Lie Below The System Clock %e Hz\n", freq, g);
    return -1;
  }
  // Interpolation and mode flags share profile 0 with the tuning word, so the high word is taken
  // from the shadow and written back unchanged.
  const uint32_t hi = shadow(p, port, 2 * qor::part::kAd9957Profile0 + 1);
  const double actual = ad9957_freq(ftw, g);
  uint32_t whole = 0, frac = 0;
  split(actual, whole, frac);
  set_shadow(p, port, kShFcWhole, whole);
  if (actual != freq) std::printf("WARN: Desired Center Freq = %e  Actual = %e\n", freq, actual);
  set_shadow(p, port, kShFcFrac, frac);
  d2awg_wmodreg_ad9957(p, port, qor::part::kAd9957Profile0, hi, ftw);
  d2awg_commitcfg_ad9957(p, port);
  udelay(100);
  return 0;
}

int qub_setup_d2awg(QUBSTRUCT* p, int port, int, int bits, int rate, int, int) {
  const char* cfg = p->config ? p->config : "";
  wr(p, port, kPulse, 1);
  udelay(1000);
  wr(p, port, kPulse, 0);
  udelay(1000);
  Plan pl;
  // Defaults for registers 0-3, set before planning because the planners replace some of them.
  pl.lo[0] = 0x00202000u;
  pl.lo[1] = 0x820u;
  pl.lo[2] = 0x1F3FC000u;
  pl.lo[3] = 0xFFu;
  if (flag_on(cfg, "AWGTONE") ? plan_tone(cfg, pl) < 0 : plan_modulator(cfg, bits, rate, pl) < 0) return -1;
  // Flips the bit in which 0xC20 and 0x820 differ, so the flag reverses whichever setting the rate
  // selected.
  if (flag_on(cfg, "AWGCLKINV")) pl.lo[1] ^= 0x400u;
  if (!pl.tone) {
    const double f = ad9957_freq(pl.lo[qor::part::kAd9957Profile0], double(pl.g));
    set_shadow(p, port, kShInterp, uint32_t(pl.interp));
    uint32_t whole = 0, frac = 0;
    split(f, whole, frac);
    set_shadow(p, port, kShFcWhole, whole);
    if (f != pl.want) std::printf("WARN: Desired Center Freq = %.6f  Actual = %.6f\n", pl.want, f);
    set_shadow(p, port, kShFcFrac, frac);
    set_shadow(p, port, kShSysReq, uint32_t(pl.g));
  }
  const int code = clock_code(p, port);
  // The output is off before reset and reprogramming begin, and nothing further down turns it on
  // again.
  qub_enable_d2awg(p, port, 0);
  wr(p, port, kReset, 0);
  udelay(100);
  wr(p, port, kReset, 1);
  wr(p, port, kOutDelay, pl.outdel);
  wr(p, port, kDacDup, pl.dup);
  const bool wide = bits == 16 || bits == -16;
  // Bit 1 ends up showing the sample width whatever the clock code was: code 3 gives 3 for 16-bit
  // data and 1 for 8-bit.
  wr(p, port, kFormat, (wide ? uint32_t(code) | 2u : uint32_t(code) & ~2u) | (flag_on(cfg, "MTGO") ? 0x10u : 0u));
  if (d2awg_set_tenthsppm(p, port, findintflagdef("XOTENSPPM", cfg, 0)) < 0) return -1;
  const int attn = findintflagdef("RFATTN", cfg, 0);
  d2awg_set_attn(p, port, attn < 0 ? 0 : attn);
  if (code == 3) {
    // The module's own clock needs no divider planning, just these fixed words in this order; they
    // are sent directly and not mirrored in the shadow.
    for (uint32_t w : {0x8880u, 0x8800u, 0x157Cu, 0x0305u, 0x0016u}) d2awg_wmodreg_si5326(p, port, w);
  } else {
    program_clock(p, port, pl.g);
  }
  udelay(30000);
  d2awg_initcfg_ad9957(p, port);
  for (int r = 0; r < 4; ++r) d2awg_wmodreg_ad9957(p, port, r, pl.hi[r], pl.lo[r]);
  // The plan fills only profile 0, so the remaining profiles are cleared here.
  for (int r = qor::part::kAd9957Profile0; r < qor::part::kAd9957Profile0 + qor::part::kAd9957Profiles; ++r)
    d2awg_wmodreg_ad9957(p, port, r, pl.hi[r], pl.lo[r]);
  d2awg_commitcfg_ad9957(p, port);
  udelay(40000);
  return 0;
}

} // extern "C"
