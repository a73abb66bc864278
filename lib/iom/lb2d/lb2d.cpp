// The L-band tuner module (LB2D revisions up to 2): a MAX2112 tuner, an RF
// attenuator and gain DAC, a band/mode switch, an RF power detector, an ADC
// with an I/Q correction and a Si5326 for the ADC clock and the tuner
// reference. Every command goes to module register 0; what the library set
// is kept in the module's shadow bytes, which the getters read back.
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "bus/modreg.h"
#include "iom/lb2d/lb2d.h"
#include "iom/lb2d/lb2d_plan.h"

using namespace qor::iom::lb2d;

namespace {

constexpr int kMaxBytes = 8;
constexpr int kMaxAttn = 31, kMaxBbgain = 15;
constexpr int kBwTolerance = 800000;
constexpr double kBandSplit = 1.2e9, kVcoSplit = 1.125e9;
constexpr uint32_t kBandLow = 9, kBandHigh = 6;
constexpr uint32_t kAisOn = 0x2E;

// One command word, without a wait.
void cmd(QUBSTRUCT* p, int side, uint32_t w) { qub_wmodreg(p, side, 0, int32_t(w), 32); }

// A command word with a wait before and after it.
void cmd_between(QUBSTRUCT* p, int side, uint32_t w, int us) {
  udelay(us);
  cmd(p, side, w);
  udelay(us);
}

// The index sits in bits 8 and up and lb2d_wr adds 256 per byte, so an n-byte value fills shadow
// bytes i to i + n - 1, lowest first. Entries must lie far enough apart for their widths: a double
// takes eight.
void set_shadow(QUBSTRUCT* p, int side, int i, uint64_t v, int bytes) {
  lb2d_wr(p, side, kShadow | uint32_t(i) << 8, v, bytes);
}

uint64_t shadow(QUBSTRUCT* p, int side, int i, int bytes) {
  return uint64_t(lb2d_rd(p, side, int32_t(kShadowRead + uint32_t(i)), bytes));
}

void set_shadow_double(QUBSTRUCT* p, int side, int i, double v) {
  set_shadow(p, side, i, std::bit_cast<uint64_t>(v), 8);
}

double shadow_double(QUBSTRUCT* p, int side, int i) { return std::bit_cast<double>(shadow(p, side, i, 8)); }

// Sets or clears bits of the switch word (through its shadow).
void switch_bits(QUBSTRUCT* p, int side, uint32_t mask, uint32_t bits) {
  uint32_t v = 0;
  lb2d_bmswitch_mrd(p, side, &v);
  // Bits outside mask keep their shadow value, so a switch write that bypassed lb2d_bmswitch_mwr
  // would be undone by the next call here.
  lb2d_bmswitch_mwr(p, side, (v & ~mask) | (bits & mask));
}

uint32_t max2112(QUBSTRUCT* p, int side, int r) {
  uint32_t v = 0;
  lb2d_max2112_mrd(p, side, r, &v);
  return v;
}

} // namespace

namespace qor::iom::lb2d {
// Cuts toward zero and holds the result in the int range: with scale 1e6, 12.5 gives 12500000 and
// 3000 gives INT_MAX. NaN is caught first because it fails both range comparisons and its cast to
// int is undefined.
int to_hz(double v, double scale) {
  const double hz = std::trunc(v * scale);
  if (std::isnan(hz)) return 0;
  if (hz >= double(INT_MAX)) return INT_MAX;
  if (hz <= double(INT_MIN)) return INT_MIN;
  return int(hz);
}
} // namespace qor::iom::lb2d

extern "C" {

// A count of 0 sends one command with value merged in whole; 1 to 8 send that many bytes, lowest
// first, each in its own command. Value 0x1234 with count 2 sends base | 0x34, then (base + 0x100)
// | 0x12. Each command is followed by a 1 ms wait, so a double blocks for 8 ms.
int lb2d_wr(QUBSTRUCT* p, int side, uint32_t base, uint64_t value, int count) {
  if (count < 0 || count > kMaxBytes) {
    std::printf("LB2D Err: module write of %d bytes refused (0 to %d)\n", count, kMaxBytes);
    return -1;
  }
  if (count == 0) {
    cmd(p, side, base | uint32_t(value));
    udelay(1000);
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    cmd(p, side, (base + 256u * uint32_t(i)) | uint32_t(value & 0xFF));
    udelay(1000);
    value >>= 8;
  }
  return 0;
}

int64_t lb2d_rd(QUBSTRUCT* p, int side, int32_t address, int count) {
  if (count < 0 || count > kMaxBytes) {
    std::printf("LB2D Err: module read of %d bytes refused (0 to %d)\n", count, kMaxBytes);
    return -1;
  }
  if (count == 0) {
    udelay(1000);
    return int64_t(uint32_t(qor::bus::rmodreg_value(p, side, address, 32)));
  }
  uint64_t v = 0;
  for (int i = 0; i < count; ++i) {
    const uint32_t b = uint32_t(qor::bus::rmodreg_value(p, side, int32_t(uint32_t(address) + uint32_t(i)), 32));
    v |= uint64_t(b & 0xFF) << (8 * i);
    udelay(1000);
  }
  return int64_t(v);
}

int lb2d_bmswitch_mwr(QUBSTRUCT* p, int side, uint32_t v) {
  lb2d_wr(p, side, kSwitch | (v & 0x1FF), 0, 0);
  set_shadow(p, side, kShSwitch, v, 4);
  return 0;
}

int lb2d_bmswitch_mrd(QUBSTRUCT* p, int side, uint32_t* v) {
  const uint32_t w = uint32_t(shadow(p, side, kShSwitch, 4));
  if (v) *v = w;
  return 0;
}

int lb2d_max2112_mwr(QUBSTRUCT* p, int side, uint32_t w) {
  cmd_between(p, side, kMax2112 | (w & 0xFFFF), 1000);
  return 0;
}

int lb2d_max2112_mrd(QUBSTRUCT* p, int side, int r, uint32_t* v) {
  uint32_t w = 0;
  // Registers 12 and 13 are fetched on request and their answer is read at address 0 after 10 ms;
  // the others come from the shadow bytes, whose read address steps by 1 per register.
  if (r == 12 || r == 13) {
    cmd(p, side, r == 12 ? kFetch12 : kFetch13);
    udelay(10000);
    w = uint32_t(lb2d_rd(p, side, 0, 0));
  } else {
    w = uint32_t(lb2d_rd(p, side, int32_t(kShadowRead + uint32_t(r & 0xFF)), 1));
  }
  if (v) *v = w;
  return 0;
}

// The high byte of w is the register and the low byte its value, both sent in bits 8 to 15: 0x8840
// sends 0x8800 with the address command, then 0x4000 with the data command.
int lb2d_si5326_mwr(QUBSTRUCT* p, int side, uint32_t w) {
  cmd_between(p, side, kSi5326Addr | (w & 0xFF00), 100);
  cmd(p, side, kSi5326Data | ((w & 0xFF) << 8));
  // The calibration word (register 0x88 <- 0x40) takes 53 ms more.
  udelay(w == 0x8840 ? 53100 : 100);
  return 0;
}

int lb2d_enable(QUBSTRUCT* p, int side, int on) {
  udelay(1000);
  // Off is sent even when on is asked, so a module that is already enabled still goes through a 0
  // to 1 step.
  cmd(p, side, kEnable | 0);
  udelay(2000);
  if (on) {
    cmd(p, side, kEnable | 1);
    udelay(2000);
  }
  return 0;
}

int lb2d_set_attn(QUBSTRUCT* p, int side, int attn) {
  if (unsigned(attn) > unsigned(kMaxAttn)) return -1;
  lb2d_wr(p, side, kAttn | uint32_t(attn), 0, 0);
  set_shadow(p, side, kShAttn, uint32_t(attn), 1);
  return 0;
}

int lb2d_set_gain(QUBSTRUCT* p, int side, int gain) {
  const int dac = lb2d_gain_dac(gain);
  if (dac < 0) return -1;
  lb2d_wr(p, side, kGainDac | uint32_t(dac) << 4, 0, 0);
  set_shadow(p, side, kShGain, uint32_t(gain), 1);
  return 0;
}

int lb2d_dcs_set(QUBSTRUCT* p, int side, int on) {
  switch_bits(p, side, kSwDcs, on > 0 ? kSwDcs : 0);
  return 0;
}

int lb2d_dcs_get(QUBSTRUCT* p, int side) {
  uint32_t v = 0;
  lb2d_bmswitch_mrd(p, side, &v);
  return (v & kSwDcs) ? 1 : 0;
}

// Mode 2 only loads the coefficients, 3 loads them and turns the correction on, 1 turns it on with
// those already loaded, and other modes turn it off. Null values load the identity, but only in
// modes 2 and 3.
int lb2d_set_ais(QUBSTRUCT* p, int side, int mode, const double* values) {
  static constexpr double kIdentity[4] = {1.0, 0.0, 0.0, 1.0};
  const double* c = values ? values : kIdentity;
  if (mode == 2 || mode == 3) {
    // Every coefficient is checked before the first is sent.
    uint16_t words[4] = {};
    for (int i = 0; i < 4; ++i) {
      if (lb2d_ais_word(c[i], &words[i]) < 0) {
        std::printf("LB2D Warning: AIS coefficient %d is not a number, correction not set\n", i);
        return -1;
      }
    }
    for (uint16_t w : words) {
      udelay(1000);
      cmd(p, side, kAisCoef | w);
    }
    if (mode == 2) return 0;
  }
  if (mode == 1 || mode == 3) {
    udelay(1000);
    cmd(p, side, kAisControl | kAisOn);
    udelay(1000);
    // The switch bit is set after the control word is on and, in the off path below, cleared
    // before the control word goes off.
    switch_bits(p, side, kSwAis, kSwAis);
    return 0;
  }
  switch_bits(p, side, kSwAis, 0);
  udelay(1000);
  cmd(p, side, kAisControl | 0);
  udelay(1000);
  return 0;
}

int lb2d_set_opts(QUBSTRUCT* p, int side, int opts) {
  // Without kOptEnable the call succeeds but changes neither the module nor the stored options.
  if (!(opts & kOptEnable)) return 0;
  switch_bits(p, side, kSwXref, (opts & kOptXref) ? kSwXref : 0);
  lb2d_dcs_set(p, side, (opts & kOptDcs) ? 1 : 0);
  lb2d_set_ais(p, side, (opts & kOptAis) ? 1 : 0, nullptr);
  set_shadow(p, side, kShOpts, uint32_t(opts), 4);
  return 0;
}

int lb2d_ack_bw(QUBSTRUCT* p, int side) { return lb2d_bw_of_code(int(max2112(p, side, 8) & 0xFF)); }

int lb2d_set_bw(QUBSTRUCT* p, int side, int bw) {
  lb2d_max2112_mwr(p, side, 0x800u | uint32_t(lb2d_bw_code(bw)));
  set_shadow(p, side, kShBw, uint32_t(bw), 4);
  // The difference is taken in 64 bits because to_hz can hand over INT_MIN, whose distance from a
  // positive bandwidth does not fit an int. For 10000000 asked, an answer of 10800000 passes and
  // 10800001 is refused.
  if (std::llabs(int64_t(bw) - lb2d_ack_bw(p, side)) > kBwTolerance) {
    std::printf("LB2D Warning: Unable to set requested RFBW %i\n", bw);
    return -1;
  }
  return 0;
}

int lb2d_ack_bbgain(QUBSTRUCT* p, int side) { return int(max2112(p, side, 9) & 0xF); }

int lb2d_set_bbgain(QUBSTRUCT* p, int side, int gain) {
  if (unsigned(gain) > unsigned(kMaxBbgain)) return -1;
  // Register 9 also holds other bits in its high nibble, which are kept while the gain replaces
  // the low one.
  lb2d_max2112_mwr(p, side, 0x900u | (max2112(p, side, 9) & 0xF0) | uint32_t(gain));
  if (lb2d_ack_bbgain(p, side) != gain) {
    std::printf("LB2D Warning: BBGAIN set failed %d \n", gain);
    return -1;
  }
  set_shadow(p, side, kShBbgain, uint32_t(gain), 1);
  return 0;
}

double lb2d_max2112_get_freq(QUBSTRUCT* p, int side) {
  uint32_t r[5] = {};
  for (int i = 0; i < 5; ++i) r[i] = max2112(p, side, i);
  const uint32_t r13 = max2112(p, side, 13), r12 = max2112(p, side, 12);
  // The registers give a frequency only if bit 0x10 of register 12 is set and the 3-bit field of
  // register 13 is at neither end; lb2d_set_freq takes a negative result as failure.
  if (!(r12 & 0x10)) return -1;
  if ((r13 & 7) == 0) return -3;
  if ((r13 & 7) == 7) return -4;
  const uint32_t n = (r[0] & 0x7F) << 8 | (r[1] & 0xFF);
  const uint32_t f = (r[2] & 0xF) << 16 | (r[3] & 0xFF) << 8 | (r[4] & 0xFF);
  // The divider is a 15-bit whole part plus a 20-bit fraction, 1048576 being 2^20. With n = 50, f
  // = 524288 and a 20 MHz reference this gives 50.5 * 20 = 1010 MHz.
  return (n + f / 1048576.0) * lb2d_get_ref_freq(p, side) / 1e6;
}

int lb2d_set_freq(QUBSTRUCT* p, int side, double mhz) {
  if (!std::isfinite(mhz)) {
    std::printf("LB2D Warning: FREQ %f MHz is not a frequency, not set\n", mhz);
    return -1;
  }
  int n = 0, f = 0;
  const double actual = lb2d_freq_plan(mhz * 1e6, lb2d_get_ref_freq(p, side), &n, &f);
  switch_bits(p, side, kSwBand, actual < kBandSplit ? kBandLow : kBandHigh);
  const uint32_t un = uint32_t(n), uf = uint32_t(f);
  // Each word is a register number in the high byte and its data in the low one. For n = 50 and f
  // = 0x80000 the divider words are 0x080, 0x132, 0x2B8, 0x300 and 0x400. f must stay below 2^20,
  // or its top bits would run into the fixed 0xB0 of register 2. The first word keeps the baseband
  // gain and clears the rest of register 9.
  const uint32_t words[] = {0x900u | (max2112(p, side, 9) & 0xF),
                            ((un >> 8) & 0x7F) | 0x80u,
                            (un & 0xFF) | 0x100u,
                            (uf >> 16) | 0x2B0u,
                            ((uf >> 8) & 0xFF) | 0x300u,
                            0x501u,
                            actual < kVcoSplit ? 0x680u : 0x600u,
                            0x7CCu,
                            0xA00u,
                            0xB28u,
                            (uf & 0xFF) | 0x400u};
  for (uint32_t w : words) lb2d_max2112_mwr(p, side, w);
  udelay(100000);
  const double got = lb2d_max2112_get_freq(p, side);
  if (got < 0) {
    std::printf("LB2D Warning: FREQ set failed %15.3f\n", actual);
    return -1;
  }
  // The stored frequency is the one worked out from the tuner's registers, in MHz, not the one
  // asked; after a failure the former value stays.
  set_shadow_double(p, side, kShFreq, got);
  return 0;
}

double lb2d_get_freq(QUBSTRUCT* p, int side) { return shadow_double(p, side, kShFreq); }
double lb2d_get_ref_freq(QUBSTRUCT* p, int side) { return shadow_double(p, side, kShRef); }
int lb2d_get_opts(QUBSTRUCT* p, int side) { return int(uint32_t(shadow(p, side, kShOpts, 4))); }
int lb2d_get_bbgain(QUBSTRUCT* p, int side) { return int(shadow(p, side, kShBbgain, 1)); }

int lb2d_get_rfpwr(QUBSTRUCT* p, int side) {
  struct Step {
    uint32_t v;
    int us;
  };
  // The detector steps through 0, 1, 2, 4 and 0 before its word is read, and is left at 1
  // afterwards. The waits here add up to 17 ms, so a power reading blocks its caller for over 20
  // ms in all.
  for (const Step s : {Step{0, 3000}, Step{1, 3000}, Step{2, 5000}, Step{4, 3000}, Step{0, 3000}}) {
    cmd(p, side, kDetector | s.v);
    udelay(s.us);
  }
  const int64_t value = lb2d_rd(p, side, int32_t(kDetectorRead), 0);
  cmd(p, side, kDetector | 1);
  udelay(3000);
  return lb2d_rfpwr_dbm(int(value));
}

} // extern "C"
