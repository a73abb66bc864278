// The RF tuner module's clocks and converters (see clocks.h).
#include "iom/rfxd/clocks.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <utility>

#include "iom/rfxd/bus.h"
#include "iom/rfxd/rfxd.h"
#include "iom/rfxd/synth.h"
#include "part/si5338.h"

using namespace qor::iom::rfxd;

namespace {

// Programs the tuner module's sample clocks, DAC, ADC and I2C devices through the module's byte
// registers. A transfer loads address and data into registers 12 to 15 and then pulses a strobe
// bit that sends them, so the strobe has to come last. Variant 3 goes through the Si5338 functions
// and the other variants through clk_wr. The reference, clock source, rate and DAC voltages are
// kept in settings RAM, and later steps read some of them back, so RAM is written before the
// hardware. The reference, source and rate setters finish by restarting the DCM and waiting for
// its lock.
constexpr int kRamRef = 26, kRamFs = 27, kRamRate = 28;
constexpr int kClkStrobe = 4, kDacStrobe = 2, kI2cStrobe = 5;
constexpr int kSiWrite = 0xE0, kSiRead = 0xE1, kSiStatus = 218;
// The EEPROM's device byte, for its writes and its reads alike; the
// temperature sensor's write and read bytes.
constexpr int kEeDevice = 0xA0, kEeRead = 0xA1, kTempWrite = 0x30, kTempRead = 0x31;

struct Pair {
  int addr, value;
};
// The clock chip's list for the internal sample clock.
constexpr Pair kXint[] = {
    {0x000, 0x18}, {0x001, 0x00}, {0x002, 0x10}, {0x003, 0x11}, {0x004, 0x00}, {0x010, 0x7C}, {0x011, 0x64},
    {0x012, 0x00}, {0x013, 0x00}, {0x014, 0x1C}, {0x015, 0x07}, {0x016, 0x05}, {0x017, 0x00}, {0x018, 0x06},
    {0x019, 0x00}, {0x01A, 0x00}, {0x01B, 0x00}, {0x01C, 0x02}, {0x01D, 0x00}, {0x01E, 0x00}, {0x01F, 0x0E},
    {0x0A0, 0x01}, {0x0A1, 0x00}, {0x0A2, 0x00}, {0x0A3, 0x01}, {0x0A4, 0x00}, {0x0A5, 0x00}, {0x0A6, 0x01},
    {0x0A7, 0x00}, {0x0A8, 0x00}, {0x0A9, 0x01}, {0x0AA, 0x00}, {0x0AB, 0x00}, {0x0F0, 0x0B}, {0x0F1, 0x0B},
    {0x0F2, 0x08}, {0x0F3, 0x0A}, {0x0F4, 0x0B}, {0x0F5, 0x0B}, {0x140, 0x43}, {0x141, 0x42}, {0x142, 0x4A},
    {0x143, 0x43}, {0x190, 0x00}, {0x191, 0x80}, {0x192, 0x00}, {0x193, 0xBB}, {0x194, 0x00}, {0x195, 0x00},
    {0x196, 0x00}, {0x197, 0x00}, {0x198, 0x00}, {0x199, 0x32}, {0x19A, 0x00}, {0x19B, 0x00}, {0x19C, 0x00},
    {0x19D, 0x00}, {0x19E, 0x32}, {0x19F, 0x00}, {0x1A0, 0x00}, {0x1A1, 0x00}, {0x1A2, 0x00}, {0x1A3, 0x00},
    {0x1E0, 0x00}, {0x1E1, 0x02}, {0x230, 0x00}, {0x231, 0x00}, {0x232, 0x00}};
// Where the external sample clock's list differs.
constexpr Pair kXextDiff[] = {{0x003, 0x53}, {0x010, 0x71}, {0x011, 0x01}, {0x014, 0x03}, {0x015, 0x00}, {0x016, 0x06},
                              {0x018, 0x0E}, {0x01C, 0x00}, {0x199, 0x22}, {0x19B, 0x11}, {0x19C, 0x30}, {0x19E, 0x22},
                              {0x1A0, 0x11}, {0x1A1, 0x30}, {0x1E0, 0x02}, {0x1E1, 0x01}};

// Address, value and mask. The mask 0x1D on register 6 keeps that register's other bits as the
// chip has them.
constexpr si5338_reg kXintCh[] = {{6, 0x04, 0x1D}, {29, 0x28, 0xFF}, {32, 0x02, 0xFF}, {33, 0x02, 0xFF}};
constexpr si5338_reg kXextCh[] = {{6, 0x08, 0x1D}, {29, 0x08, 0xFF}, {32, 0x22, 0xFF}, {33, 0x22, 0xFF}};

// The Si5338 image of the module: the chip's default triples in register
// order (without their leading page select: page 1 from entry 252, page 0
// again at 348, 349 empty), with the module's plan: a 10 MHz input, the
// VCO at 2600 MHz (feedback 260), MultiSynth 0 the sample clock (divider
// 26), MultiSynths 1 and 2 at divider 260.
std::array<si5338_reg, 350> build_xint_5338() {
  std::array<si5338_reg, 350> t{};
  const auto& d = qor::part::si5338_corvil_reg_defaults;
  // The first default entry, the leading page select, is dropped, so each remaining entry moves
  // down by one.
  for (size_t i = 1; i < d.size(); ++i) t[i - 1] = d[i];
  t[349] = {0, 0, 0};
  // Changes the entry for a register in place. The search stops before entry 252 because from
  // there on the same address numbers mean page 1 registers. A mask of -1 keeps the mask from the
  // chip's defaults.
  auto set = [&t](int reg, int value, int mask) {
    for (size_t i = 0; i < 252; ++i)
      if (t[i].addr == reg) {
        t[i].value = uint8_t(value);
        if (mask >= 0) t[i].mask = uint8_t(mask);
      }
  };
  const int rows[][3] = {{27, 0x70, 0x80}, {28, 0x28, -1}, {29, 0x30, -1},   {30, 0xA8, -1}, {31, 0xC0, -1},
                         {32, 0x02, -1},   {33, 0x02, -1}, {34, 0xE3, -1},   {48, 0x2F, -1}, {49, 0x05, -1},
                         {50, 0xC3, -1},   {51, 0x07, -1}, {242, 0x00, 0x02}};
  for (const auto& r : rows) set(r[0], r[1], r[2]);
  // Writes an integer divider: P2 is 0, P3 is 1 and P1 is 128 times the divider less 512. Divider
  // 26 gives 3328 - 512 = 2816, and divider 260 gives 33280 - 512 = 32768.
  auto ms = [&set](int b, uint32_t p1) {
    const int bytes[10] = {int(p1 & 0xFF), int((p1 >> 8) & 0xFF), int((p1 >> 16) & 3), 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 10; ++i) set(b + i, bytes[i], -1);
  };
  ms(53, 2816);
  ms(64, 32768);
  ms(75, 32768);
  ms(97, 32768);
  return t;
}

// A divider's cycle byte: high cycles in the high nibble, low cycles in the
// low one, each kept to 4 bits.
int cycles(int n) { return ((n / 2 - 1) & 15) << 4 | ((n - n / 2 - 1) & 15); }

// Writes the entries strictly in order, because page selects are ordinary entries in the image and
// decide what the addresses after them mean. Entries with mask 0 count in the traced length but
// reach no register.
void list_wr(QUBSTRUCT* p, int port, const si5338_reg* list, int n) {
  trace(p, "clk list write length %d\n", n);
  for (int i = 0; i < n; ++i) clk25_wr(p, port, list[i].addr, list[i].value, list[i].mask);
}

// The wait returns the polls it had left, so lock at the first poll (999) prints 1 and a timeout
// (0) prints 1000. The outcome is only traced, and callers carry on either way.
void clk_lock_report(QUBSTRUCT* p, int port) { trace(p, "CLK_LOCK - %d mSec\n", 1000 - clk_lock_wait(p, port)); }
// Restarts the DCM first, so it locks to the clock as it now is. The value left by the wait counts
// as 100 microseconds each: 990 left prints 1000.
void dcm_lock_report(QUBSTRUCT* p, int port) {
  dcm_init(p, port);
  trace(p, "DCM_LOCK - %d uSec\n", 100000 - 100 * dcm_lock_wait(p, port));
}

} // namespace

extern "C" {

// ---- Clock chip of variants 1 and 2 ----

int clk_wr(QUBSTRUCT* p, int port, int addr, int value) {
  // The address is split over two registers: for 0x232, register 13 gets 2 and register 14 takes
  // the low byte. All three bytes must be in place before the strobe.
  put(p, port, 13, addr >> 8);
  put(p, port, 14, addr);
  put(p, port, 15, value);
  strobe(p, port, kClkStrobe);
  return 0;
}

// Ends a batch of clk_wr calls. Each group of register writes in this file is followed by this
// one, so a new group needs it too.
static int clk_do(QUBSTRUCT* p, int port) { return clk_wr(p, port, 0x232, 1); }

// Drives register 0x018 from 0 to 1 and ends each step with its own clk_do, so that the chip gets
// two separate updates and sees the change. It runs after the dividers are written, since it has
// to work on the new plan.
static int clk_cal(QUBSTRUCT* p, int port) {
  clk_wr(p, port, 0x018, 0);
  clk_do(p, port);
  clk_wr(p, port, 0x018, 1);
  return clk_do(p, port);
}

// Polls bit 2 of module register 5 up to 999 times, 1 ms apart, and returns the polls left, or 0
// on timeout. Lock at the third poll returns 997.
int clk_lock_wait(QUBSTRUCT* p, int port) {
  clk_wr(p, port, 0x01A, 0);
  clk_do(p, port);
  for (int n = 999; n > 0; --n) {
    if (get(p, port, 5) & 4) return n;
    rfxd_delay(p, port, 1000);
  }
  return 0;
}

int clk_init(QUBSTRUCT* p, int port) {
  trace(p, "JORVEL clkinit begin\n");
  setbit(p, port, 1, 3, 1);
  // The list is chosen by the stored source, not by an argument, so a caller that changes the
  // source must store it first, as clk_fs_src does.
  const bool ext = rfxd_rdram_c(p, port, kRamFs) != 0;
  // The internal list sets the order and the set of registers, and the external list only replaces
  // values: 0x010 is written as 0x7C for internal and 0x71 for external. An address found only in
  // kXextDiff would not be written.
  for (const Pair& e : kXint) {
    int v = e.value;
    if (ext)
      for (const Pair& d : kXextDiff)
        if (d.addr == e.addr) v = d.value;
    clk_wr(p, port, e.addr, v);
  }
  clk_do(p, port);
  clk_cal(p, port);
  trace(p, "JORVEL clkinit done\n");
  return 0;
}

int clk_set_rate_params(QUBSTRUCT* p, int port, int r, int b, int a, int vcodiv, int div1, int div2) {
  // A divider of 1 cannot be expressed as high and low cycles, since cycles(1) would need -1 high
  // cycles, so it is bypassed by its own bit.
  const int bypass = (div2 == 1 ? 0x20 : 0) | (div1 == 1 ? 0x10 : 0);
  // Both outputs get the same dividers, hence the paired registers. For 100 MHz, clk_rate passes r
  // 100, b 1750, a 0, vcodiv 2, div1 14 and div2 1: b is split into 0xD6 and 0x06, vcodiv is
  // stored as 0, cycles(14) is 0x66 and the bypass byte is 0x20.
  const Pair w[] = {{0x011, r & 0xFF},     {0x012, (r >> 8) & 0xFF}, {0x013, a},
                    {0x014, b & 0xFF},     {0x015, (b >> 8) & 0xFF}, {0x1E0, vcodiv - 2},
                    {0x199, cycles(div1)}, {0x19E, cycles(div1)},    {0x19B, cycles(div2)},
                    {0x1A0, cycles(div2)}, {0x19C, bypass},          {0x1A1, bypass}};
  for (const Pair& e : w) clk_wr(p, port, e.addr, e.value);
  clk_do(p, port);
  clk_cal(p, port);
  trace(p, "JORVEL rate change done\n");
  return 0;
}

int clk_rate(QUBSTRUCT* p, int port, int64_t rate) {
  // Picks the comparison frequency the feedback count is based on, trying the highest first.
  // 12340000 is no multiple of 25000 but is one of 20000, so it gets 80000 and r becomes 10000000
  // / 80000 = 125. A rate that is not a positive multiple of 10000 is refused before anything is
  // written.
  const int64_t fc = rate > 0 && rate % 25000 == 0   ? 100000
                     : rate > 0 && rate % 20000 == 0 ? 80000
                     : rate > 0 && rate % 10000 == 0 ? 40000
                                                     : 0;
  if (fc == 0) return -1;
  // The first combination that fits wins, with the smallest i, then j, then k. Changing the loop
  // order would change the plan chosen for existing rates.
  for (int i = 2; i <= 6; ++i)
    for (int j = 1; j <= 32; ++j)
      for (int k = 1; k <= 32; ++k) {
        // Computed in 64 bits, because the product at high rates and large dividers is far beyond
        // 32 bits.
        const int64_t vco = rate * i * j * k;
        if (vco < 2550000000 || vco > 2950000000) continue;
        // Takes an even j, or j = 1 with an even k. For 100 MHz with i = 2 and j = 1, k = 13
        // reaches 2600 MHz but is odd and is passed over, and k = 14 at 2800 MHz is taken.
        if (!(j % 2 == 0 || (j == 1 && k % 2 == 0))) continue;
        const int64_t n = vco / fc;
        // Keeps b = n / 16 within 13 bits. With fc at 40000 or more n cannot pass 73750, so this
        // matters only if a lower fc is added.
        if (n > 131071) continue;
        return clk_set_rate_params(p, port, int(10000000 / fc), int(n / 16), int(n % 16), i, k, j);
      }
  return -1;
}

static int clk_fs_src(QUBSTRUCT* p, int port, int external) {
  // Stored first, because clk_init reads this byte to choose its list.
  ram_put(p, port, kRamFs, external ? 1 : 0, 1);
  if (external) {
    trace(p, "external clock\n");
    clk_init(p, port);
  } else {
    trace(p, "internal clock\n");
    clk_init(p, port);
    // clk_init has just put back the list's fixed dividers, so the stored rate has to be applied
    // again. The cast through uint32_t keeps the value from being sign-extended.
    clk_rate(p, port, int64_t(uint32_t(rfxd_rdram_i(p, port, kRamRate))));
  }
  return 0;
}

int rfxd_fssel_set(QUBSTRUCT* p, int port, int select) {
  // Read before clk_fs_src overwrites the stored source.
  const int prev = rfxd_rdram_c(p, port, kRamFs);
  trace(p, "Set sample select %d device %d\n", select, port);
  trace(p, "FSSEL - PTR: %p DEVICE: %x PORT: %x\n", static_cast<void*>(p), unsigned(port), unsigned(port));
  // Variant 3 leaves here with 0, and neither settings RAM nor the clock has been touched.
  if (variant(p, port) == 3) {
    trace(p, "External sample clock not supported on JORVEL2.5 (yet)\n");
    return 0;
  }
  clk_fs_src(p, port, select);
  if (prev == 0) clk_lock_report(p, port);
  dcm_lock_report(p, port);
  return 0;
}

// Stores the choice, switches the reference, and then lets each dependent stage settle in turn:
// the clock chip is recalibrated and waited for, then the DCM, and synXref comes last. Variant 3
// has no clock chip lock wait here.
int rfxd_refsel_set(QUBSTRUCT* p, int port, int external) {
  ram_put(p, port, kRamRef, external ? 1 : 0, 1);
  trace(p, "Set refsel %d device %d\n", external, port);
  if (variant(p, port) == 3) clk25_ref(p, port, external);
  else {
    clk_ref_src(p, port, external);
    clk_cal(p, port);
    clk_lock_report(p, port);
  }
  dcm_lock_report(p, port);
  synXref(p, port);
  return 0;
}

int rfxd_rate_set(QUBSTRUCT* p, int port, int rate) {
  trace(p, "RATE - PTR: %p DEVICE: %x PORT: %x RATE: %d\n", static_cast<void*>(p), unsigned(port), unsigned(port),
        rate);
  trace(p, "Set sample rate device %d\n", port);
  // Stored before the rate is tried, so that clk_fs_src can apply it again after a change of
  // source. A refused rate stays stored as well.
  ram_put(p, port, kRamRate, uint32_t(rate), 4);
  if (variant(p, port) == 3) fs(p, port, rate / 1e6);
  else {
    trace(p, "Clock rate return = %d\n", clk_rate(p, port, rate));
    clk_lock_report(p, port);
  }
  dcm_lock_report(p, port);
  return 0;
}

// ---- Si5338 ----

int write_si5338(QUBSTRUCT* p, int port, int reg, int value) {
  // An earlier transfer may still be running, so the bus must be ready before registers 13 to 15
  // are reloaded.
  i2c_wait_for_ready(p, port);
  put(p, port, 15, kSiWrite);
  put(p, port, 14, reg);
  put(p, port, 13, value);
  strobe(p, port, kI2cStrobe);
  return 0;
}

int read_si5338(QUBSTRUCT* p, int port, int reg) {
  i2c_wait_for_ready(p, port);
  put(p, port, 15, kSiRead);
  put(p, port, 14, reg);
  strobe(p, port, kI2cStrobe);
  // The second wait lets the read finish; before that, register 31 does not yet hold this
  // register's byte.
  i2c_wait_for_ready(p, port);
  return get(p, port, 31);
}

// Writes only the bits set in mask. Mask 0 does nothing, and 0xFF skips the read. Otherwise the
// register is read and merged: value 0x04 with mask 0x1D over an old 0xFF gives 0xE2 | 0x04 =
// 0xE6.
int clk25_wr(QUBSTRUCT* p, int port, int reg, int value, int mask) {
  mask &= 0xFF;
  if (mask == 0) return 0;
  int v = value & 0xFF;
  if (mask != 0xFF) v = (read_si5338(p, port, reg) & ~mask) | (value & mask);
  write_si5338(p, port, reg, v);
  get(p, port, 5);
  return 0;
}

int clk25_ref(QUBSTRUCT* p, int port, int external) {
  list_wr(p, port, external ? kXextCh : kXintCh, 4);
  trace(p, external ? "JORVEL 2.5 external reference clock\n" : "JORVEL 2.5 internal reference clock\n");
  return 0;
}

int clk25_fs(QUBSTRUCT* p, int port, int option) {
  static const char* const kSay[] = {"int ref clock, int sample clock\n", "ext ref clock, int sample clock\n",
                                     "int ref clock, ext sample clock\n"};
  // The option also indexes kSay, so it must be checked before use.
  if (option < 0 || option > 2) {
    trace(p, "Invalid sample src option\n");
    return -1;
  }
  list_wr(p, port, option == 1 ? kXextCh : kXintCh, 4);
  trace(p, "%s", kSay[option]);
  return 0;
}

static int clk25_en(QUBSTRUCT* p, int port) { return clk25_wr(p, port, 230, 0, 0x10); }
// Selects page 0 before touching register 230. The functions that follow, clk25_en included, use
// page 0 addresses without selecting the page themselves.
static int clk25_dis(QUBSTRUCT* p, int port) {
  clk25_wr(p, port, 255, 0, 0xFF);
  return clk25_wr(p, port, 230, 0x10, 0x10);
}

// Packs P1 (18 bits), P2 (30 bits) and P3 (30 bits) into ten registers from b on. The third byte
// is shared: P1's top two bits sit below P2's lowest six. The last byte is written with mask 0x3F,
// so the register's upper two bits survive. P1 = 2816 (0x0B00) starts with the bytes 0x00 and
// 0x0B.
int MSX_write(QUBSTRUCT* p, int port, int b, uint32_t p1, uint32_t p2, uint32_t p3) {
  const int bytes[10] = {int(p1 & 0xFF),        int((p1 >> 8) & 0xFF),  int(((p1 >> 16) & 3) | (p2 & 0x3F) << 2),
                         int((p2 >> 6) & 0xFF), int((p2 >> 14) & 0xFF), int((p2 >> 22) & 0xFF),
                         int(p3 & 0xFF),        int((p3 >> 8) & 0xFF),  int((p3 >> 16) & 0xFF),
                         int((p3 >> 24) & 0x3F)};
  for (int i = 0; i < 10; ++i) clk25_wr(p, port, b + i, bytes[i], i == 9 ? 0x3F : 0xFF);
  return 0;
}

int clk25_div(QUBSTRUCT* p, int port, double rate) {
  // Written as !(rate > 0) so that a NaN is refused too.
  if (!(rate > 0) || !std::isfinite(rate)) {
    std::printf("rfxd: sample rate %f MHz refused\n", rate);
    return -1;
  }
  const double q = 2600 / rate;
  // The largest even divider that keeps the VCO at or below 2600 MHz. For 61.44 MHz q is 42.3 and
  // the divider 42, which puts the VCO at 2580.48 MHz. The limit on q keeps the conversion to int
  // in range for tiny rates.
  const int outdiv = q < 1e6 ? int(q) & ~1 : 0;
  if (outdiv < 4) {
    std::printf("rfxd: sample rate %f MHz needs an output divider below 4, refused\n", rate);
    return -1;
  }
  const uint32_t ms_p1 = uint32_t(outdiv - 4) * 128;
  const double vco = outdiv * rate, fb = vco / 10;
  const auto fbint = int64_t(fb);
  const double frac = fb - double(fbint);
  // The fraction is rounded to 1/100000 and then reduced. At 61.44 MHz fb is 258.048, so
  // 4800/100000 becomes 6/125, P2 is 768 % 125 = 18 and P1 is 33030 - 512 = 32518. A fraction that
  // rounds up to 1 carries correctly into P1, because num is added to fbint * den.
  int64_t num = int64_t(frac * 100000 + 0.5), den = 100000;
  if (frac != 0) {
    const int64_t g = calcGCF(int(num), 100000);
    if (g > 0) num /= g, den = 100000 / g;
  }
  const int64_t p2 = (num * 128) % den;
  const auto p1 = int64_t(double(fbint * den + num) * 128 / double(den)) - 512;
  // Tested before the first MSX_write, so a refused rate leaves the chip's dividers as they were.
  if (ms_p1 >= (1u << 18) || p1 < 0 || p1 >= (1 << 18)) {
    std::printf("rfxd: sample rate %f MHz needs a MultiSynth P1 over 18 bits, refused\n", rate);
    return -1;
  }
  MSX_write(p, port, 53, ms_p1, 0, 1);
  trace(p, "OUTDIV - P1: %d p2: %d P3: %d\n", int(ms_p1), 0, 1);
  if (frac != 0) trace(p, "gcf: %d num: %d den: %d\n", calcGCF(int(num), int(den)), int(num), int(den));
  MSX_write(p, port, 97, uint32_t(p1), uint32_t(p2), uint32_t(den));
  trace(p, "FBDIV - P1: %d p2: %d P3: %d\n", int(p1), int(p2), int(den));
  const bool high = vco > 2425;
  const double k = high ? 3 : 4, r = 2500 / vco;
  // These three loop settings follow the VCO frequency and must be renewed with the dividers. At
  // 2580.48 MHz they come to 48, 5 and 3. The masks leave the upper bits alone, above all bit 7 of
  // register 49, which clk25_cal clears and sets.
  clk25_wr(p, port, 48, int(325 / (k * 525) * fb * r * r * r + 0.5), 0x7F);
  clk25_wr(p, port, 49, high ? 5 : 21, 0x7F);
  clk25_wr(p, port, 50, int(vco / 1000 * -6.67 + 20.67 + 0.5), 0x3F);
  return 0;
}

// Waits until all bits in mask are clear, with at most 100 reads 100 microseconds apart. The last
// status is returned on a timeout too, so a caller must test the bits itself.
int clk25_wait_for_status(QUBSTRUCT* p, int port, int mask) {
  int status = read_si5338(p, port, kSiStatus);
  for (int n = 1; n < 100 && (status & mask); ++n) {
    rfxd_delay(p, port, 100);
    status = read_si5338(p, port, kSiStatus);
  }
  if (status & mask) trace(p, "Timeout waiting for clk status mask, status = %x\n", unsigned(status));
  return status;
}

// Runs the lock procedure; the callers switch the outputs off before it and on after it. Bit 7 of
// register 49 is cleared first so that the chip calibrates afresh instead of using the values
// copied in last time.
int clk25_cal(QUBSTRUCT* p, int port) {
  clk25_wait_for_status(p, port, 0x08);
  clk25_wr(p, port, 49, 0, 0x80);
  clk25_wr(p, port, 246, 2, 2);
  clk25_wr(p, port, 241, 0, 0x80);
  clk25_wr(p, port, 241, 0x65, 0x7F);
  rfxd_delay(p, port, 25000);
  const int status = clk25_wait_for_status(p, port, 0x19);
  // Copies the calibration result from registers 235-237 to 45-47. This has to follow the wait,
  // when the result is valid, and precede the setting of bit 7 of register 49, which puts the copy
  // into use.
  clk25_wr(p, port, 47, read_si5338(p, port, 237), 0x03);
  clk25_wr(p, port, 46, read_si5338(p, port, 236), 0xFF);
  clk25_wr(p, port, 45, read_si5338(p, port, 235), 0xFF);
  clk25_wr(p, port, 47, 0x14, 0xFC);
  clk25_wr(p, port, 49, 0x80, 0x80);
  return status;
}

int clk25_init(QUBSTRUCT* p, int port) {
  // Built once, at the first call, and shared by all modules, as it depends on no module state.
  static const std::array<si5338_reg, 350> image = build_xint_5338();
  clk25_dis(p, port);
  clk25_wr(p, port, 241, 0x80, 0x80);
  list_wr(p, port, image.data(), int(image.size()));
  const int status = clk25_cal(p, port);
  clk25_en(p, port);
  trace(p, "JORVEL 2.5 clkinit done - status = %x\n", unsigned(status));
  return status;
}

// The image's length and its entries with a mask, as they stand.
int clk25_lst_dump(QUBSTRUCT* p) {
  static const std::array<si5338_reg, 350> image = build_xint_5338();
  trace(p, "length %d\n", int(image.size()));
  for (const si5338_reg& e : image)
    if (e.mask != 0) trace(p, "dump a: %d data %x\n", e.addr, unsigned(e.value));
  return 0;
}

int clk25_dump(QUBSTRUCT* p, int port, int compare) {
  static const std::array<si5338_reg, 350> image = build_xint_5338();
  // The image has no leading page select, so page 0 is set here. Page entries inside the loop are
  // written instead of compared, and the last write returns to page 0, which the other functions
  // count on.
  write_si5338(p, port, 255, 0);
  for (const si5338_reg& e : image) {
    if (e.mask == 0) continue;
    if (e.addr == 255) {
      write_si5338(p, port, 255, e.value);
      continue;
    }
    const int v = read_si5338(p, port, e.addr);
    if (!compare) trace(p, "dump a: %d data %x\n", e.addr, unsigned(e.value));
    else if (v != e.value) trace(p, "dump a: %d table: %x read: %x\n", e.addr, unsigned(e.value), unsigned(v));
  }
  write_si5338(p, port, 255, 0);
  return 0;
}

int clkXinit(QUBSTRUCT* p, int port) {
  trace(p, "Clock init device %d\n", port);
  if (variant(p, port) == 3) return clk25_init(p, port);
  setbit(p, port, 3, 1, 0);
  return clk_init(p, port);
}

int clk25_fsi(QUBSTRUCT* p, int port, int rate_hz) { return fs(p, port, rate_hz / 1e6); }

// Takes MHz. When clk25_div refuses the rate, the chip is still recalibrated and its outputs come
// back on with the old dividers, and the -1 is returned.
int fs(QUBSTRUCT* p, int port, double rate) {
  clk25_dis(p, port);
  clk25_wr(p, port, 241, 0x80, 0x80);
  const int r = clk25_div(p, port, rate);
  clk25_cal(p, port);
  clk25_en(p, port);
  return r;
}

// ---- DAC ----

int dac_wr(QUBSTRUCT* p, int port, uint32_t word) {
  put_word(p, port, word);
  strobe(p, port, kDacStrobe);
  return 0;
}

static int dac_soft_reset(QUBSTRUCT* p, int port) {
  rfxd_mmsk(p, port, 2, 0xFC, 3);
  trace(p, "soft reset\n");
  return dac_wr(p, port, 0x07000000);
}

static int dac_control_register(QUBSTRUCT* p, int port) {
  const int board = get(p, port, 4);
  trace(p, "control reg write, Version = %d\n", board);
  // Boards 4 to 7 get the low bit set. They are the same boards for which the debug command scales
  // DAC voltages to 5.0 instead of 3.3.
  return dac_wr(p, port, board >= 4 && board <= 7 ? 0x08000001 : 0x08000000);
}

// Returns 1 and sends nothing for a voltage that is not finite, a channel outside 0-7 or a level
// beyond 16 bits.
int dac_setchan(QUBSTRUCT* p, int port, int chan, double volts) {
  if (!std::isfinite(volts)) {
    trace(p, "Error: bad level, LVL= %04x\n", 0xFFFFu);
    return 1;
  }
  if (chan < 0 || chan >= 8) {
    trace(p, "Error: bad channnel\n");
    return 1;
  }
  const int level = v2int(p, port, volts);
  if (level < 0 || level > 0xFFFF) {
    trace(p, "Error: bad level, LVL= %04x\n", unsigned(level) & 0xFFFFu);
    return 1;
  }
  trace(p, "Channel %d, Value: %d\n", chan, level);
  // The channel sits from bit 20 and the level from bit 4: channel 2 at level 0x8000 is
  // 0x00280000.
  dac_wr(p, port, uint32_t(chan) << 20 | uint32_t(level) << 4);
  dac_ldacn(p, port);
  return 0;
}

constexpr float kDacDefaults[8] = {1.2f, 1.6f, 2.05f, 1.65f, 1.45f, 1.55f, 1.5f, 2.0f};
constexpr int kRamDac = 40;

static int dac_setall(QUBSTRUCT* p, int port) {
  int bad = 0;
  // A bad channel does not stop the others; the result is 1 if one or more failed.
  for (int ch = 0; ch < 8; ++ch) bad |= dac_setchan(p, port, ch, double(rfxd_rdram_f(p, port, kRamDac + 4 * ch)));
  return bad;
}

int dac_init(QUBSTRUCT* p, int port) {
  // The voltages are stored as raw float bits, which is how dac_setall reads them back, so this
  // must come before it. Voltages stored earlier are overwritten.
  for (int ch = 0; ch < 8; ++ch) ram_put(p, port, kRamDac + 4 * ch, std::bit_cast<uint32_t>(kDacDefaults[ch]), 4);
  dac_soft_reset(p, port);
  dac_control_register(p, port);
  dac_setall(p, port);
  trace(p, "DACINIT done\n");
  return 0;
}

// ---- ADC and I2C ----

static int adcreset(QUBSTRUCT* p, int port) {
  adcwr(p, port, 0, 0x80);
  return rfxd_delay(p, port, 1000);
}

int adcinit(QUBSTRUCT* p, int port) {
  static constexpr int kAdcReg[5] = {0x80, 0, 0, 1, 1};
  adcreset(p, port);
  // Starts at 1 because adcreset has already written register 0, the table's first entry.
  for (int r = 1; r <= 4; ++r) adcwr(p, port, r, kAdcReg[r]);
  if ((get(p, port, 0) & 0xF0) == 0xC0) {
    adcwr(p, port, 3, 0);
    adcwr(p, port, 2, 0);
    trace(p, "ADC init DONE, cmos mode\n");
  } else {
    adcwr(p, port, 3, 1);
    adcwr(p, port, 2, 11);
    trace(p, "ADC init DONE, lvds mode\n");
  }
  return 0;
}

int ee_write(QUBSTRUCT* p, int port, int addr, const uint8_t* buf, int count) {
  // The address wraps at 256: three bytes from 0xFE go to 0xFE, 0xFF and 0x00. A null buffer
  // writes nothing and still returns 0.
  for (int i = 0; buf && i < count; ++i) i2c_wr(p, port, kEeDevice, (addr + i) & 0xFF, buf[i]);
  return 0;
}

int ee_read(QUBSTRUCT* p, int port, int addr, uint8_t* buf, int count) {
  // Reads go to the EEPROM's read address: with the write address the bus
  // would store register 13's byte at each address it was asked to read.
  for (int i = 0; buf && i < count; ++i) buf[i] = uint8_t(i2c_rd(p, port, kEeRead, (addr + i) & 0xFF));
  return 0;
}

int adcwr(QUBSTRUCT* p, int port, int reg, int value) {
  trace(p, "ADCWR - a: %x d: %x\n", unsigned(reg), unsigned(value));
  adc_wait_for_ready(p, port);
  put(p, port, 14, reg & 0x7F);
  put(p, port, 15, value);
  strobe(p, port, kClkStrobe);
  return 0;
}

int adctest(QUBSTRUCT* p, int port, int pattern) {
  if (pattern < 0 || pattern > 7 || (pattern != 0 && pattern % 2 == 0)) {
    trace(p, "invalid value for test register\n");
    return -1;
  }
  // The pattern goes into bits 3-5, and bit 0 stays 1 as adcinit leaves it: pattern 5 gives 0x29.
  return adcwr(p, port, 4, (0x01 & ~0x38) | pattern << 3);
}

int i2c_wr(QUBSTRUCT* p, int port, int dev, int reg, int value) {
  put(p, port, 15, dev);
  put(p, port, 14, reg);
  // The sensor takes 16 bits, high byte in register 13 and low byte in 12, while the EEPROM takes
  // one byte in register 13.
  if (dev == 0x30) {
    put(p, port, 13, value >> 8);
    put(p, port, 12, value);
  } else if (dev == 0xA0) put(p, port, 13, value);
  i2c_wait_for_ready(p, port);
  strobe(p, port, kI2cStrobe);
  return 0;
}

int i2c_rd(QUBSTRUCT* p, int port, int dev, int reg) {
  i2c_wait_for_ready(p, port);
  put(p, port, 15, dev);
  put(p, port, 14, reg);
  strobe(p, port, kI2cStrobe);
  i2c_wait_for_done(p, port);
  // The sensor's high byte arrives in register 30; for other devices only register 31 counts.
  if (dev == 0x30 || dev == 0x31) return get(p, port, 30) << 8 | get(p, port, 31);
  return get(p, port, 31);
}

int temp_wr(QUBSTRUCT* p, int port, int reg, int value) { return i2c_wr(p, port, kTempWrite, reg, value); }

int temp_rd(QUBSTRUCT* p, int port, int reg) { return i2c_rd(p, port, kTempRead, reg); }

int temp_dump(QUBSTRUCT* p, int port) {
  for (int r = 0; r < 8; ++r) trace(p, "temp reg: %d val: %x\n", r, unsigned(temp_rd(p, port, r)));
  return 0;
}

int temp_temp(QUBSTRUCT* p, int port) {
  int v = temp_rd(p, port, 5) & 0xFFFF;
  // Bit 12 is the sign, so it is extended over the bits above: 0x1FF0 becomes 0xFFF0, which is
  // -16.
  if (v & 0x1000) v = int16_t(uint16_t(v | 0xE000));
  const int deg = int(v * 0.065);
  trace(p, "temperature: %d\n", deg);
  return deg;
}

} // extern "C"
