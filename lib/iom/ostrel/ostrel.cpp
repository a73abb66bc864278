// The ostrel converter module (A2D revision 13): its clock (an external
// one or the on-module Si5326), its converter's configuration, sample
// format and gain, all through module register 0.
#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "bus/modreg.h"
#include "iom/ostrel/ostrel.h"
#include "part/si5326plan.h"

namespace {

// Programs the converter module by a sequence of words to one register, whose top hex digit tells
// gain, control, synthesizer and converter words apart. qub_setup_ostrel clears the register, sets
// up the clock, sends the converter words, then the control word, and sets the gain last. The
// waits between writes are part of the sequence. Options are read from the configuration string at
// each set-up, and nothing is kept in memory between calls.
constexpr int kMHz = 1000000;
constexpr int32_t kReg0 = 0;
constexpr int kSi5326Type = 32;        // the Si5326 list of this module
constexpr uint32_t kSlowWord = 0x8840; // the word after which the Si5326 needs 53 ms
// With the offset, the gain range -4 to 20 becomes 7 to 31 in the register.
constexpr int kGainMin = -4, kGainMax = 20, kGainOffset = 11;

void wr(QUBSTRUCT* p, int site, uint32_t v) { qub_wmodreg(p, site, kReg0, int32_t(v), 32); }
const char* cfg(const QUBSTRUCT* p) { return p->config ? p->config : ""; }
bool has(const QUBSTRUCT* p, const char* name) { return findflag(name, cfg(p)) >= 0; }

char muxclk_letter(const QUBSTRUCT* p) {
  char mux[QUB_FLAGVAL] = "";
  return findstrflagn("MUXCLK", cfg(p), mux, sizeof mux, 1) > 0 ? mux[0] : 0;
}

// The on-module Si5326 making clk from 10 MHz.
int plan_clock(QUBSTRUCT* p, int site, int64_t clk) {
  // The limits apply to the converter clock, which is already doubled for complex data, so a
  // complex rate of 20 MHz just passes.
  if (clk < 40 * kMHz || clk > 250 * kMHz) {
    std::printf("\n\nERR: OSTREL PLL Freq Out of Range!!!");
    std::printf(" Valid Range = %d Mhz To %d MHz\n", 40, 250);
    return -1;
  }
  si5326_regcfg rc;
  // A rate the planner cannot meet is only a warning: the registers it did plan are still written,
  // and the message gives the resulting rate.
  if (qor::part::plan_si5326_clock(rc, 10e6, double(clk), kSi5326Type, has(p, "PREFX") ? 1 : 2) != 0)
    std::printf("OSTREL Warning: A/D sample rate not possible. Using %f\n", rc.fclk2);
  for (int i = 0; i < rc.count; ++i) ostrel_wmodreg_si5326(p, site, rc.regs[i]);
  return 0;
}

// An external clock: the letter is reported unless it is A on port 1, B
// on port 2, N or none.
void external_clock(QUBSTRUCT* p, int site, char letter) {
  if (!(letter == 0 || letter == 'N' || (letter == 'A' && site == 1) || (letter == 'B' && site == 2))) {
    std::printf("Illegal MUXCLK=%c flag - ignored\n", letter);
    std::printf("Allowable Clock Choices: MUXCLK=%s%sP,or P w/flag PREFX\n", site == 2 ? "" : "A,N,",
                site == 1 ? "" : "B,N,");
  }
  // The same five words go out whatever the letter; an illegal one changes only what is printed.
  for (uint32_t w : {0x8880u, 0x8800u, 0x157Cu, 0x0305u, 0x0016u}) ostrel_wmodreg_si5326(p, site, w);
}

// The sample format's bits of the control word (0 for an unsupported one).
uint32_t type_bits(int bits) {
  switch (bits) {
  case 8: return 0x20000000;
  case 16: return 0x20000040;
  case -16: return 0x20000080;
  default: return 0;
  }
}

} // namespace

extern "C" {

void ostrel_wmodreg_si5326(QUBSTRUCT* p, int site, uint32_t word) {
  udelay(100);
  // Address and value go out in turn, each in bits 8 to 15 and each followed by its own 0x4 word.
  // 0x8840 becomes 0x30008800, 0x40000000, 0x30004000, 0x40000040, then the long wait.
  wr(p, site, (word & 0xFF00) | 0x30000000);
  wr(p, site, 0x40000000);
  udelay(100);
  wr(p, site, ((word & 0xFF) << 8) | 0x30000000);
  wr(p, site, 0x40000040);
  if (word == kSlowWord) udelay(53000);
  udelay(100);
}

void ostrel_a2d_cfg(QUBSTRUCT* p, int site, uint32_t word) {
  wr(p, site, (word & 0xFFFF) + 0x50000000);
  wr(p, site, ((word >> 16) & 0xFF) | 0x60000000);
}

int qub_setup_ostrel(QUBSTRUCT* p, int site, int, int bits, int rate, int gain, int) {
  wr(p, site, 0);
  int64_t clk = rate;
  if (bits == -16) {
    if (rate > 125 * kMHz) {
      std::printf("\n\tErr:Max Clock Rate For Complex Data Mode = %d MHz\n\n", 125);
      return -1;
    }
    // Complex data runs the converter at twice the sample rate, so the 125 MHz limit above keeps
    // the clock within 250 MHz.
    clk = int64_t(rate) * 2;
  }
  const char letter = muxclk_letter(p);
  if (letter == 'P') {
    if (plan_clock(p, site, clk) < 0) return -1;
  } else {
    external_clock(p, site, letter);
  }
  // Order and repetition count here: 0x1603 is sent twice, so the list must not be sorted or
  // reduced to distinct words.
  for (uint32_t w : {0x0018u, 0x1603u, 0x1401u, 0x1811u, 0x0D00u, 0x150Fu, 0x1603u, 0xFF01u})
    ostrel_a2d_cfg(p, site, w);
  const uint32_t type = type_bits(bits);
  // Every supported format has bit 29 set, so 0 can stand for a refusal. By now the clock and
  // converter words are already written.
  if (type == 0) {
    std::printf("\n\tErr: Supported Data Data Types Are 8, 16 And Complex 16 Bit Samples (SB,SI,CI)\n");
    std::printf("\tErr: All Other Data Types Not Supported\n");
    return -1;
  }
  const bool force = has(p, "ADGAINFORCE");
  // ADDELAY works in reverse, its absence setting 0x400. Real 16-bit samples with no flags give
  // 0x20000441.
  const uint32_t control = type | (has(p, "INVMSB") ? 0x08u : 0u) | (has(p, "MODDEBUG") ? 0x10u : 0u) |
                           (has(p, "LSBP") ? 0x20u : 0u) | (force ? 0x100u : 0u) |
                           (has(p, "ADGAINTRACK") ? 0x200u : 0u) | (has(p, "ADDELAY") ? 0u : 0x400u) |
                           (has(p, "MTGO") ? 0x800u : 0u) | 1u;
  if (force && !has(p, "ADWARNOFF")) {
    std::printf(
        "\n\tWARN: Gain Forcing Disables A2D Overdrive Tracking Attempting To Attenuate High Power "
        "Signals!!!\n");
    std::printf("\tWARN: Users Risk PERMANENT Hardware Damage If The A2D Is Severely Overdriven\n");
    std::printf("\tWARN: Use The Flag 'ADWARNOFF' To Suppress Output Of This Message\n");
  }
  udelay(100);
  wr(p, site, control);
  udelay(25000);
  qub_setup_ostrel_gain(p, site, gain);
  return 0;
}

int qub_setup_ostrel_gain(QUBSTRUCT* p, int side, int gain) {
  const int g = std::clamp(gain, kGainMin, kGainMax);
  wr(p, side, uint32_t(g + kGainOffset) | 0x10000000);
  udelay(2000);
  const uint32_t v = uint32_t(qor::bus::rmodreg_value(p, side, kReg0, 32));
  udelay(1000);
  // The gain is read back from the upper half: gain 5 is written as 0x10000010 and returns as 16
  // there. The comparison uses the requested gain, not the clamped one, so asking for 25 sets 20
  // and prints the message. The result is 0 either way.
  const int actual = int(v >> 16) - kGainOffset;
  if (actual != gain) std::printf("Problem setting gain desired=%d actual=%d\n", gain, actual);
  return 0;
}

int qub_enable_ostrel(QUBSTRUCT* p, int site, int on) {
  wr(p, site, on ? 1 : 0);
  return 0;
}

} // extern "C"
