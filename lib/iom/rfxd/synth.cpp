// The RF tuner module's synthesizers (see synth.h). Every variant's serial
// strobe is bit 1 of module register 7.
#include "iom/rfxd/synth.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

#include "iom/rfxd/bus.h"
#include "iom/rfxd/rfxd.h"

using qor::iom::rfxd::get;
using qor::iom::rfxd::put;
using qor::iom::rfxd::setbit;
using qor::iom::rfxd::trace;

namespace qor::iom::rfxd {

// Stores the value with its most significant byte at the lowest offset: 5000 (0x1388) in two bytes
// at offset 72 puts 0x13 at 72 and 0x88 at 73.
void ram_put(QUBSTRUCT* p, int port, int offset, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) put(p, port, kRamBase + offset + i, int(value >> (8 * (bytes - 1 - i))));
}
void ram_put_double(QUBSTRUCT* p, int port, int offset, double v) {
  ram_put(p, port, offset, std::bit_cast<uint64_t>(v), 8);
}

} // namespace qor::iom::rfxd

namespace {

constexpr int kSynStrobe = 1;

// Variant 1's bands, searched in order.
struct Band1 {
  double lo, hi;
  int mult, mode;
};
// Each mult brings the request into 1650-2200. The bands include both ends and overlap, so order
// decides: 1920 lies in the first two and gets mode 7.
constexpr Band1 kBands1[] = {{1650, 1950, 1, 7}, {1900, 2200, 1, 8},   {825, 975, 2, 1},
                             {950, 1100, 2, 2},  {412.5, 487.5, 4, 4}, {475, 550, 4, 5}};

// Variant 2's output rows (doubled frequency); the top row also takes 8000.
struct Out2 {
  double lo, hi;
  int div, path;
};
// In each row path times the doubled frequency lands in 4000-8000, and div is path - 1. Rows are
// half-open, so exactly 4000 belongs to the top row.
constexpr Out2 kOut2[] = {{4000, 8000, 0, 1}, {2000, 4000, 1, 2}, {1000, 2000, 3, 4},
                          {500, 1000, 7, 8},  {250, 500, 15, 16}, {125, 250, 31, 32}};

// Register and value pairs; the closing 255 stands where a register number would, which is how
// synth_init finds the end.
constexpr uint8_t kInit2[] = {1,  136, 2,  0, 3,  72, 4,  0, 5,  0,   6,  0,   7,  166, 8,  79,
                              9,  237, 10, 3, 11, 0,  12, 1, 13, 16,  14, 143, 15, 175, 16, 0,
                              17, 0,   18, 0, 19, 0,  20, 4, 21, 128, 22, 224, 23, 0,   24, 128,
                              25, 122, 26, 0, 27, 0,  28, 0, 48, 0,   49, 0,   255};

// One bit per VCO in bits 3-6, with bit 7 set, the same layout that syn_set_freq writes to
// register 1. kLimitRam holds the two-byte slots for the three boundaries between neighbouring
// VCOs.
constexpr int kVcoCodes[4] = {0x88, 0x90, 0xA0, 0xC0};
constexpr int kLimitRam[3] = {72, 74, 76};

// Variant 3.
constexpr std::array<uint32_t, 6> kSyn25Def = {0x640000, 0x8008641, 0x20042c2, 0x4b3, 0x8a003c, 0x580005};
struct Out3 {
  double lo, hi;
  int div, sel;
};
// The top row ends at 4401 so that 4400, twice the highest request of 2200, still falls inside a
// half-open row.
constexpr Out3 kOut3[] = {
    {2200, 4401, 1, 0}, {1100, 2200, 2, 1}, {550, 1100, 4, 2}, {275, 550, 8, 3}, {137.5, 275, 16, 4}};

// The variant-3 shadows, one per card (its device number) and site for the
// whole process: every handle on a card sees the words last computed for
// that card's module, and no other card's.
std::mutex shadow_mutex;
using ShadowKey = std::pair<int32_t, int>;
std::map<ShadowKey, std::array<uint32_t, 6>>& shadows() {
  static std::map<ShadowKey, std::array<uint32_t, 6>> m;
  return m;
}
ShadowKey shadow_key(const QUBSTRUCT* p, int port) { return {p->devno, port}; }
// The first access for a card and site creates all six words from kSyn25Def; later ones find the
// existing entry. The index is not checked here, so r must be 0-5.
uint32_t shadow_get(const QUBSTRUCT* p, int port, int r) {
  std::lock_guard lk(shadow_mutex);
  auto [it, fresh] = shadows().try_emplace(shadow_key(p, port), kSyn25Def);
  (void)fresh;
  return it->second[size_t(r)];
}
void shadow_set(const QUBSTRUCT* p, int port, int r, uint32_t v) {
  std::lock_guard lk(shadow_mutex);
  auto [it, fresh] = shadows().try_emplace(shadow_key(p, port), kSyn25Def);
  (void)fresh;
  it->second[size_t(r)] = v;
}
// Replaces bits [lo, lo + width) of shadow register r and writes it.
void field(QUBSTRUCT* p, int port, int r, int lo, int width, uint32_t value) {
  const uint32_t m = ((1u << width) - 1) << lo;
  const uint32_t v = (shadow_get(p, port, r) & ~m) | ((value << lo) & m);
  shadow_set(p, port, r, v);
  syn25wr(p, port, r, int32_t(v));
}

// The sweep's results, for the whole process.
int capval[96], freqcnt[96];

// A requested frequency limited to [lo, hi]; result -1 when it was limited,
// and ok false (with a message) when it is not a number.
struct Request {
  double f;
  int result;
  bool ok;
};
// A limited request stays usable: 5000 against an upper limit of 4000 gives 4000 with result -1
// and ok true, and the callers go on to tune it. A null pointer or an infinity counts as not a
// number.
Request limit(const double* fp, double lo, double hi) {
  if (!fp || !std::isfinite(*fp)) {
    std::printf("rfxd: synthesizer frequency is not a number\n");
    return {0, -1, false};
  }
  const double f = std::clamp(*fp, lo, hi);
  return {f, f == *fp ? 0 : -1, true};
}

bool port_ok(int port) {
  if (port == 1 || port == 2) return true;
  std::printf("rfxd: module port %d is not 1 or 2\n", port);
  return false;
}

} // namespace

extern "C" {

// ---- Variant 1 ----

int syn1wr(QUBSTRUCT* p, int port, uint32_t word) {
  qor::iom::rfxd::put_word(p, port, word);
  qor::iom::rfxd::strobe(p, port, kSynStrobe);
  return 0;
}

// A frequency outside the bands, NaN included since it fails each comparison, returns before the
// stored frequency or the chip is touched.
int syn1fr(QUBSTRUCT* p, int port, double f) {
  const Band1* b = nullptr;
  for (const Band1& r : kBands1)
    if (r.lo <= f && f <= r.hi) {
      b = &r;
      break;
    }
  if (!b) {
    trace(p, "Bad frequency, limits are: \n");
    for (const Band1& r : kBands1) trace(p, "lo: %f hi: %f\n", r.lo, r.hi);
    return -1;
  }
  qor::iom::rfxd::ram_put_double(p, port, qor::iom::rfxd::kRamFreq, f);
  // n counts steps of 0.1 MHz after the multiplier, with any remainder cut off. For 900 MHz the
  // band has mult 2 and mode 1, so n is 18000, split into 1125 and 0, and the word is 0x1028CA0.
  const auto n = uint32_t(f * 10 * b->mult);
  const uint32_t word = (n / 16) << 5 | uint32_t(b->mode) << 17 | (n % 16) | 0x1000000;
  for (uint32_t w : {0xCB000u, word, 0xCB040u, 0xCB000u}) syn1wr(p, port, w);
  return 0;
}

// ---- Variant 2 ----

int synwr(QUBSTRUCT* p, int port, int addr, int32_t data) {
  put(p, port, 14, (addr & 0x7F) | 0x80);
  put(p, port, 15, data & 0xFF);
  qor::iom::rfxd::strobe(p, port, kSynStrobe);
  return 0;
}

int synrd(QUBSTRUCT* p, int port, int addr) {
  put(p, port, 14, addr & 0x7F);
  put(p, port, 15, 0);
  qor::iom::rfxd::strobe(p, port, kSynStrobe);
  // The reply is taken from module register 30, and only after synbusy has returned.
  synbusy(p, port);
  return get(p, port, 30);
}

// The result is bit 3 in place, so it is 8 or 0 and should be tested for non-zero, not compared
// with 1.
int synth_ld(QUBSTRUCT* p, int port) {
  synwr(p, port, 20, 4);
  return synrd(p, port, 5) & 8;
}

int syndump(QUBSTRUCT* p, int port) {
  for (int a = 1; a <= 29; ++a) trace(p, "SYNDUMP - ADDR: %02x DATA: %02x\n", unsigned(a), unsigned(synrd(p, port, a)));
  return 0;
}

// Spreads the index over three fields: i % 4 in bits 5-6, a value 0-2 in bits 3-4 and i / 12 in
// bits 0-2. Index 50 gives 64 + 0 + 4 = 0x44. Bit 7 stays clear for callers to set.
int synth_cap_code(int i) {
  if (i < 0 || i > 95) return -1;
  return (i % 4) * 32 + ((i / 4) % 3) * 8 + i / 12;
}

int synth_index(QUBSTRUCT* p, int port, int index, int print) {
  const int code = synth_cap_code(index);
  if (code < 0) {
    std::printf("rfxd: capacitor index %d outside 0-95\n", index);
    return -1;
  }
  const int reg7 = code | 0x80;
  synwr(p, port, 7, reg7);
  if (print)
    trace(p, "SYNCAP b1: %x b2: %x b3: %x reg7: %x\n", unsigned(code & 7), unsigned((code >> 3) & 3),
          unsigned((code >> 5) & 3), unsigned(reg7));
  return reg7;
}

// Pulses bit 6 of register 22 to start a count, waits, and reads it back as 16 bits. The wait is
// longer when register 17 is non-zero, because a larger reference divider stretches the counting
// gate. The bytes from registers 35 and 46 are only traced.
int synth2_measure_freq(QUBSTRUCT* p, int port, int print) {
  for (int v : {0x80, 0xC0, 0x80}) synwr(p, port, 22, v);
  syn_delay(p, port, synrd(p, port, 17) ? 1500 : 1000);
  const int lo = synrd(p, port, 33), mid = synrd(p, port, 34), hi = synrd(p, port, 35), cap = synrd(p, port, 46);
  const int count = mid << 8 | lo;
  if (print)
    trace(p, "cap: %02x cnt %d cntlo %02x cntmid %02x cnthi %02x\n", unsigned(cap), count, unsigned(lo), unsigned(mid),
          unsigned(hi));
  return count;
}

// Measures one VCO, DAC and capacitor setting, with cap going to register 7 as given. Registers 1,
// 8, 11 and 12 are saved first and put back afterwards; 7, 21, 23 and 24 keep the values set here.
int synth2_measure(QUBSTRUCT* p, int port, int vco, int dac, int cap, int print) {
  const int s1 = synrd(p, port, 1), s8 = synrd(p, port, 8), s11 = synrd(p, port, 11), s12 = synrd(p, port, 12);
  const int set[][2] = {{1, vco | 0x80}, {8, dac}, {11, 31}, {12, 32}, {21, 128}, {23, 8}, {24, 0}, {7, cap}};
  for (const auto& s : set) synwr(p, port, s[0], s[1]);
  const int count = synth2_measure_freq(p, port, print);
  for (const auto& s : {std::pair{8, s8}, {11, s11}, {12, s12}, {1, s1}}) synwr(p, port, s.first, s.second);
  return count;
}

// Relies on the count falling as the index rises: a count above the target moves the index up,
// anything else moves it down. Steps of 24, 12, 6, 3 and 1 from 48 keep the result within 2-94.
// That final index has not itself been measured.
int synth2_binary_search(QUBSTRUCT* p, int port, int target, int print) {
  int index = 48;
  for (int delta = 24; delta > 0; delta /= 2) {
    synth_index(p, port, index, print);
    syn_delay(p, port, 100);
    const int count = synth2_measure_freq(p, port, print);
    index += target < count ? delta : -delta;
  }
  return index;
}

// The index in [first, end) whose count is the smallest above the target;
// -1 when none counts above it.
int synth2_linear_search(QUBSTRUCT* p, int port, int target, int first, int end, int print) {
  int best = -1, best_count = 0;
  // The bounds are held to 0-95, so synth_cal can pass coarse - 5 even when that is negative.
  for (int i = std::max(first, 0); i < std::min(end, 96); ++i) {
    synth_index(p, port, i, print);
    syn_delay(p, port, 1000);
    const int count = synth2_measure_freq(p, port, print);
    if (count > target && (best < 0 || count < best_count)) best = i, best_count = count;
  }
  return best;
}

// Finds the capacitor index for the VCO already selected in register 1, using the reference
// divider in register 17, so both must be written before the call. The chosen setting stays in
// register 7 and the index is returned.
int synth_cal(QUBSTRUCT* p, int port, float vco_mhz) {
  if (!(vco_mhz > 0) || !std::isfinite(vco_mhz)) {
    std::printf("rfxd: VCO frequency %f MHz cannot be calibrated\n", double(vco_mhz));
    return -1;
  }
  const int s1 = synrd(p, port, 1), s8 = synrd(p, port, 8);
  synwr(p, port, 8, 16);
  const int s11 = synrd(p, port, 11), s12 = synrd(p, port, 12);
  for (const auto& s : {std::pair{11, 31}, {12, 32}, {21, 128}, {23, 8}, {24, 0}}) synwr(p, port, s.first, s.second);
  // Register 17 holds the divider minus one. With a divider of 1 the gate is 409.6 microseconds;
  // at 6000 MHz one count lasts about 21.33 ns, so the target is about 19200.
  const int rdiv = int8_t(synrd(p, port, 17)) + 1;
  const double gate = rdiv / 10000000.0 * 4096;
  const double period = 128 / (double(vco_mhz) * 1000000);
  // The count expected for the VCO: gate / period, truncated (held to the
  // 16 bits registers 25-26 carry).
  const double ratio = gate / period;
  const int target = ratio <= 0 ? 0 : ratio < 65535 ? int(ratio) : 65535;
  trace(p, "freq %f period %f gate %f target %d\n", double(vco_mhz), period, gate, target);
  synwr(p, port, 25, target & 0xFF);
  synwr(p, port, 26, (target >> 8) & 0xFF);
  synwr(p, port, 27, 0);
  // Clears the low three bits for the search but keeps bits 3-7, and with them the VCO selection.
  // The last write to register 1 leaves its low two bits at 01.
  synwr(p, port, 1, s1 & 0xF8);
  syn_delay(p, port, 100000);
  const int coarse = synth2_binary_search(p, port, target, 0);
  int index = synth2_linear_search(p, port, target, coarse - 5, coarse + 5, 0);
  // No count above the target in the window: the binary search's index.
  if (index < 0) index = coarse;
  synth_index(p, port, index, 1);
  synth2_measure_freq(p, port, 1);
  synwr(p, port, 8, s8);
  synwr(p, port, 11, s11);
  synwr(p, port, 12, s12);
  synwr(p, port, 1, (s1 & ~3) | 1);
  return index;
}

// Returns Hz, 312500 per count, so 12800 counts are 4 GHz. The factor assumes a reference divider
// of 1, which the 0 for register 17 in kInit2 provides. Note that cap comes before dac here, the
// reverse of synth2_measure.
float syn_measure_vco(QUBSTRUCT* p, int port, int vco, int cap, int dac, int print) {
  return float(synth2_measure(p, port, vco, dac, cap, print)) * 128.0f * 10000000.0f / 4096.0f;
}

// Measures each VCO at two capacitor settings and stores, in MHz, the midpoint between one VCO's
// upper end and the next one's lower end. Ends of 5.2 GHz and 4.8 GHz give 5000. The limits are
// stored whether or not the ranges cover; the return value is 0 for full cover and 1 otherwise.
int syn_vco_set_limits(QUBSTRUCT* p, int port) {
  float hi[4], lo[4];
  for (int k = 0; k < 4; ++k) {
    hi[k] = syn_measure_vco(p, port, kVcoCodes[k], 0, 16, 0);
    lo[k] = syn_measure_vco(p, port, kVcoCodes[k], 95, 16, 0);
  }
  int lim[3];
  // Cover needs the lowest VCO to reach below 4 GHz, the highest to pass 8 GHz, and each
  // neighbouring pair to overlap.
  bool cover = lo[0] < 4e9f && hi[3] > 8e9f;
  for (int k = 0; k < 3; ++k) {
    const double mid = (double(hi[k]) + double(lo[k + 1])) / 2 / 1e6;
    lim[k] = mid > 0 && mid < 65535 ? int(mid) : 0;
    qor::iom::rfxd::ram_put(p, port, kLimitRam[k], uint64_t(lim[k]), 2);
    cover = cover && hi[k] > lo[k + 1];
  }
  trace(p, cover ? "VCOs cover range\n" : "VCOs do not cover range\n");
  trace(p, "limits: %d %d %d\n", lim[0], lim[1], lim[2]);
  return cover ? 0 : 1;
}

float synth2_test(QUBSTRUCT* p, int port, int vco, int dac, int cap) {
  const int count = synth2_measure(p, port, vco, dac, cap, 0);
  const float f = float(count) * 128.0f * 10000000.0f / 4096.0f;
  trace(p, "count: %d freq: %f\n", count, double(f));
  return f;
}

int synth2_limits(QUBSTRUCT* p, int port) {
  for (int vco : {8, 16, 32, 64})
    for (int dac : {0, 31})
      for (int cap : {0, 95}) synth2_test(p, port, vco, dac, cap);
  return 0;
}

int synth2_capswp(QUBSTRUCT* p, int port, int vco, int dac) {
  for (int cap = 0; cap < 96; ++cap)
    trace(p, "CAP: %x count: %d\n", unsigned(cap), synth2_measure(p, port, vco, dac, cap, 0));
  return 0;
}

int synth2_dacswp(QUBSTRUCT* p, int port, int vco, int cap) {
  for (int dac = 0; dac < 32; ++dac)
    trace(p, "DAC: %x count: %d\n", unsigned(dac), synth2_measure(p, port, vco, dac, cap, 0));
  return 0;
}

int synth2_cal_sweep(QUBSTRUCT* p, int port, int first, int end) {
  first = std::max(first, 0);
  end = std::min(end, 96);
  for (int i = first; i < end; ++i) {
    const int code = synth_cap_code(i) | 0x80;
    capval[i] = code;
    freqcnt[i] = synth2_measure(p, port, 8, 16, code, 0);
    trace(p, "INDEX: %x CAP: %x count: %d\n", unsigned(i), unsigned(code), freqcnt[i]);
  }
  // Bubble sort by ascending count that moves capval along with freqcnt, so each code stays beside
  // its measured count.
  for (int a = first; a + 1 < end; ++a)
    for (int b = first; b + 1 < end - (a - first); ++b)
      if (freqcnt[b] > freqcnt[b + 1]) {
        std::swap(freqcnt[b], freqcnt[b + 1]);
        std::swap(capval[b], capval[b + 1]);
      }
  for (int i = first; i < end; ++i)
    trace(p, "INDEX: %x CAP: %x count: %d\n", unsigned(i), unsigned(capval[i]), freqcnt[i]);
  return 0;
}

int vco_cap_test(QUBSTRUCT* p, int port, int vco, int index) {
  const int code = synth_cap_code(index);
  if (code < 0) {
    std::printf("rfxd: capacitor index %d outside 0-95\n", index);
    return -1;
  }
  return synth2_measure(p, port, vco, 16, code | 0x80, 1);
}

// The two patterns are complements, so each bit of register 16 is read back both set and clear.
// The outcome is only traced; the return value is 0 either way.
int syntest(QUBSTRUCT* p, int port) {
  put(p, port, 16, 0x55);
  trace(p, "CHOPHI = %02x, should be 0x55\n", unsigned(get(p, port, 16)));
  put(p, port, 16, 0xAA);
  trace(p, "CHOPHI = %02x, should be 0xaa\n", unsigned(get(p, port, 16)));
  for (int i = 0; i < 5; ++i) {
    put(p, port, 24, 4);
    rfxd_delay(p, port, 50000);
    put(p, port, 24, 0);
    rfxd_delay(p, port, 50000);
  }
  return 0;
}

// The chip id must be 18-20 before the built-in list is used; a list given by the caller skips
// that check. Such a list must end with 255 in a register position.
int synth_init(QUBSTRUCT* p, int port, const uint8_t* list) {
  if (!list) {
    const int id = synrd(p, port, 127);
    if (id < 18 || id > 20) {
      std::printf("rfxd: unknown synthesizer id %d, its register list not written\n", id);
      return -1;
    }
    list = kInit2;
  }
  for (; list[0] != 255; list += 2) synwr(p, port, list[0], list[1]);
  return 0;
}

// Plans the output path, VCO, reference divider and feedback divider from the limited frequency,
// writes them, then calibrates. The VCO choice reads the limits that syn_vco_set_limits stored.
// The caller's value is not modified, unlike in syn25fr.
int syn_set_freq(QUBSTRUCT* p, int port, double* fp) {
  const Request q = limit(fp, 62.5, 4000);
  if (!q.ok) return -1;
  const double f = q.f;
  const int result = q.result;
  const double F = 2 * f;
  int div = 0, path = 0;
  for (const Out2& r : kOut2)
    if (r.lo <= F && (F < r.hi || (r.hi == 8000 && F == 8000))) {
      div = r.div, path = r.path;
      break;
    }
  const double vco = path * F;
  const double band[5] = {4000, double(rfxd_rdram_s(p, port, kLimitRam[0])),
                          double(rfxd_rdram_s(p, port, kLimitRam[1])), double(rfxd_rdram_s(p, port, kLimitRam[2])),
                          8000};
  int sel = 0;
  for (int j = 0; j < 4; ++j)
    if (band[j] <= vco && (vco < band[j + 1] || (j == 3 && vco == 8000))) {
      sel = 1 << j;
      break;
    }
  // With R = 3 the comparison frequency drops from 20 MHz to 20/3 MHz; N is scaled by the same
  // factor, so the VCO frequency is unchanged.
  const int R = vco > 5000 && vco < 5200 ? 3 : 1;
  const int bandset = F > 1750 && F < 1950 ? 0x88 : 0x8F;
  // For 900 MHz the doubled frequency is 1800, path 4 makes the VCO 7200, and N is 360 with no
  // fraction. The largest power of two below 360 is 256, so w is 4 and NI is 104.
  const double N = double(float(vco)) / (20.0 / R);
  const int I = int(N);
  const double frac = N - I;
  int w = -1;
  for (int k = 6; k >= 0; --k)
    if ((1 << (k + 4)) < I) {
      w = k;
      break;
    }
  const int NI = I - (w < 0 ? 8 : 1 << (w + 4));
  // The fraction is scaled to 24 bits and sent as three bytes. At 1001 MHz N is 200.2, so NF is
  // 0x333333 and registers 4-6 each receive 0x33.
  const int NF = int(frac * 16777215 + 0.5);
  synwr(p, port, 14, bandset);
  synwr(p, port, 17, R - 1);
  synwr(p, port, 1, (sel << 3) | 0x81);
  synwr(p, port, 2, frac != 0 ? 0x60 : 0);
  synwr(p, port, 3, NI & 0xFF);
  synwr(p, port, 4, NF >> 16);
  synwr(p, port, 5, NF >> 8);
  synwr(p, port, 6, NF);
  synwr(p, port, 10, w);
  synwr(p, port, 11, div);
  synwr(p, port, 12, path);
  // Comes after the writes above because synth_cal reads the divider from register 17 and keeps
  // the VCO bits it finds in register 1.
  synth_cal(p, port, float(vco));
  synwr(p, port, 1, synrd(p, port, 1) | 1);
  return result;
}

int synfr(QUBSTRUCT* p, int port, double* f) {
  trace(p, "SYNFR: freq = %f\n", f ? *f : 0.0);
  return syn_set_freq(p, port, f);
}

int synref(QUBSTRUCT* p, int port) {
  double f = syn_get_freq(p, port);
  return syn_set_freq(p, port, &f);
}

// The order matters: the register list sets the reference divider that the VCO measurement
// assumes, and the measured limits must be in module memory before the first tuning picks a VCO
// from them.
int syninit(QUBSTRUCT* p, int port) {
  trace(p, "Synth init BEGIN\n");
  synth_reset(p, port);
  syn_delay(p, port, 100);
  trace(p, "Synthesizer id: %x\n", unsigned(synrd(p, port, 127)));
  synth_init(p, port, nullptr);
  syn_vco_set_limits(p, port);
  double f = 1000;
  syn_set_freq(p, port, &f);
  trace(p, "Synth init DONE\n");
  return 0;
}

// ---- Variant 3 ----

int syn25wr(QUBSTRUCT* p, int port, int reg, int32_t word) {
  syn25_wait_for_ready(p, port);
  qor::iom::rfxd::put_word(p, port, uint32_t(word) | uint32_t(reg & 7));
  qor::iom::rfxd::strobe(p, port, kSynStrobe);
  return 0;
}

uint32_t syn25_shadow(const QUBSTRUCT* p, int port, int reg) {
  return reg >= 0 && reg < 6 ? shadow_get(p, port, reg) : 0;
}

int syn25init(QUBSTRUCT* p, int port) {
  setbit(p, port, 3, 2, 1);
  syn25reset(p, port);
  // Goes from register 5 down to 0 and sets each shadow along with its write, so both start out
  // equal.
  for (int r = 5; r >= 0; --r) {
    shadow_set(p, port, r, kSyn25Def[size_t(r)]);
    syn25wr(p, port, r, int32_t(kSyn25Def[size_t(r)]));
  }
  setbit(p, port, 3, 7, 1);
  trace(p, "Synth25 init DONE\n");
  return 0;
}

// Replaces the caller's frequency with the one the dividers really give. Registers 1-4 are rebuilt
// from kSyn25Def, so earlier changes to their power, phase, charge or mux fields last only until
// the next tuning.
int syn25fr(QUBSTRUCT* p, int port, double* fp) {
  const Request q = limit(fp, 68.75, 2200);
  if (!q.ok) return -1;
  const double f = q.f, F = 2 * f;
  const Out3* row =
      std::find_if(std::begin(kOut3), std::end(kOut3), [F](const Out3& r) { return r.lo <= F && F < r.hi; });
  const bool found = row != std::end(kOut3);
  const int D = found ? row->div : 16, S = found ? row->sel : 4;
  const double vco = F * D;
  const uint32_t presc = vco >= 3000 ? 1 : 0;
  const double N = vco / 20;
  int whole = int(N);
  const double fraction = N - whole;
  int frac = 0, mod = 1;
  if (fraction != 0) {
    // Five decimal places are kept and the fraction is reduced. At 901 MHz the VCO is 3604, N is
    // 180.2, and 20000/100000 becomes 1/5.
    frac = int(fraction * 100000 + 0.5);
    const int g = calcGCF(frac, 100000);
    frac /= g;
    mod = 100000 / g;
    if (mod > 4095) {
      trace(p, "syn25fr: den too big\n");
      double best = 1000000;
      // The modulus field has 12 bits, hence 4095. Stopping at 2048 loses nothing, since doubling
      // any smaller modulus until it reaches that range gives the same fraction.
      for (int m = 4095; m >= 2048; --m) {
        const int r = int(fraction * m + 0.5);
        const double e = std::fabs(double(r) / m - fraction);
        if (e < best) best = e, frac = r, mod = m;
      }
    }
  }
  // A fraction that rounded to a whole carries into the integer part; the
  // integer mode is that of the fraction before rounding.
  if (frac >= mod) whole += frac / mod, frac = 0, mod = 1;
  const uint32_t intmode = fraction == 0 ? 1 : 0;
  *fp = ((double(frac) / mod) + whole) * 20 / D / 2;
  trace(p, "SYN25FR: actual RF freq %f\n", *fp);
  const uint32_t r0 = uint32_t(whole) << 15 | uint32_t(frac) << 3;
  const uint32_t r1 = presc << 27 | uint32_t(mod) << 3 | 0x8001;
  const uint32_t r2 = intmode << 8 | kSyn25Def[2];
  const uint32_t r4 = uint32_t(S) << 20 | kSyn25Def[4];
  // Register 0 goes last, as in syn25init; syn25phase and syn25cp likewise send it again after
  // their own change.
  const std::pair<int, uint32_t> writes[] = {{4, r4}, {3, kSyn25Def[3]}, {2, r2}, {1, r1}, {0, r0}};
  for (const auto& [r, v] : writes) {
    shadow_set(p, port, r, v);
    syn25wr(p, port, r, int32_t(v));
  }
  // Decided from the limited request, not from the rounded frequency returned through fp.
  setbit(p, port, 2, 2, f <= 1300);
  return q.result;
}

int syn25mux(QUBSTRUCT* p, int port, int v) {
  field(p, port, 2, 26, 3, uint32_t(v));
  return 0;
}
int syn25csr(QUBSTRUCT* p, int port, int on) {
  field(p, port, 3, 18, 1, uint32_t(on & 1));
  return 0;
}
int syn25lowspur(QUBSTRUCT* p, int port, int mode) {
  field(p, port, 2, 29, 2, uint32_t(mode & 3));
  trace(p, "mod = %d\n", int((shadow_get(p, port, 1) >> 3) & 0xFFF));
  return 0;
}
int syn25pwr(QUBSTRUCT* p, int port, int level) {
  field(p, port, 4, 3, 2, uint32_t(level & 3));
  return 0;
}
// Takes bits 16-27 of data, so 0x640000 sets the 12-bit field to 100; the other bits are ignored.
int syn25phase(QUBSTRUCT* p, int port, int32_t data) {
  field(p, port, 1, 15, 12, (uint32_t(data) >> 16) & 0xFFF);
  syn25wr(p, port, 0, int32_t(shadow_get(p, port, 0)));
  return 0;
}
int syn25cp(QUBSTRUCT* p, int port, int32_t data) {
  field(p, port, 2, 9, 4, uint32_t(data) & 15);
  syn25wr(p, port, 0, int32_t(shadow_get(p, port, 0)));
  return 0;
}

// ---- By variant ----

int synXinit(QUBSTRUCT* p, int port) {
  if (!port_ok(port)) return -1;
  // Stores the 1000 MHz that each branch below then tunes, so a later synXref returns to the same
  // frequency.
  qor::iom::rfxd::ram_put_double(p, port, qor::iom::rfxd::kRamFreq, 1000);
  trace(p, "Syn init %d\n", port);
  const int v = qor::iom::rfxd::variant(p, port);
  if (v == 2) syninit(p, port);
  else if (v == 3) {
    syn25init(p, port);
    double f = 1000;
    syn25fr(p, port, &f);
  } else syn1fr(p, port, 1000);
  trace(p, "Synth init DONE\n");
  return 0;
}

// The stored frequency through the variant's tuning: variants 2 and 3 tune
// a frequency outside their range to the limit (-1), variant 1 refuses one
// outside its bands (-1, nothing written).
int synXref(QUBSTRUCT* p, int port) {
  if (!port_ok(port)) return -1;
  // A local copy, so the rounded frequency that syn25fr writes back does not reach the stored one.
  double f = syn_get_freq(p, port);
  const int v = qor::iom::rfxd::variant(p, port);
  trace(p, "Clock ref change %d\n", port);
  if (!std::isfinite(f)) {
    std::printf("rfxd: stored frequency %f MHz is not a number, not re-tuned\n", f);
    return -1;
  }
  if (v == 2) return syn_set_freq(p, port, &f);
  if (v == 3) return syn25fr(p, port, &f);
  return syn1fr(p, port, f);
}

} // extern "C"
