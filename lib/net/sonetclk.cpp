/*
 * Sets up, starts and reads two-port SONET modules whose ports share one clock chip, with a
 * Variant supplying the family's differences. setup takes the line byte rate from the flags or its
 * argument, then writes the framer, clock, transceiver and mode words and claims one LVDS path or
 * both. Its Setup record is filled along the way, so line_rate and framer_word must run before the
 * steps that use their results. The ports coordinate through words on module port 1: setup stores
 * the paths, enable publishes them as activity, and the other port's setup checks that. So setup
 * comes before enable.
 */
#include "net/sonetclk.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "net/pelran/pelran.h"
#include "net/sonet.h"
#include "part/si5326plan.h"

namespace qor::net::sonetclk {

namespace {

using namespace qor::net::sonet;

// Module registers: the shared ones (on module port 1) and each port's.
constexpr int32_t kImageId = 0x70000, kRefWord = 0xF0000, kClockPort = 0x50000;
constexpr int32_t kTempReq = 0xA0000, kTempStrobe = 0xA0001, kPhyPllReset = 0x160000;
constexpr int32_t kControl = 0, kXcvrReset = 0x40000, kEnable = 0xC0000, kMode = 0x20000, kFramer = 0x30000;
constexpr int32_t kPaths = 0xB0000, kStatus = 0xE0000, kSfpCtl = 0x80000, kSfpTemp = 0x80060;
constexpr int32_t kSfpPowerHi = 0x80068, kSfpPowerLo = 0x80069, kOverhead = 0x120000, kXcvrTable = 0xD0000;
constexpr int32_t kStartDelay = 0x140000, kDebugSelect = 0x150000, kKey4 = 0x90000;
// Each port has its own block of shared words, 0xF0010 for port 1 and 0xF0020 for port 2: paths,
// activity and a copy of the mode. They are accessed through module port 1, so either port's
// set-up can look at the other's state.
int32_t path_word(int n) { return kRefWord + 0x10 * n; }
int32_t activity_word(int n) { return kRefWord + 1 + 0x10 * n; }
int32_t mode_copy(int n) { return kRefWord + 2 + 0x10 * n; }

constexpr uint32_t kHighImage = 0xC3C3C3C3u, kLowImage = 0xB4B4B4B4u, kWixImage = 0xC3C3C3C4u;
constexpr int64_t kImageThreshold = 125000000;
constexpr int64_t kPathThreshold = 700000000, kWixPathThreshold = 1550000000;
constexpr int kSi5326Type = 4096, kSi5326Input = 2;
constexpr double kReference = 10e6;
constexpr uint32_t kExternalRef = 0x80000000u;

// Line byte rates by OC number.
constexpr int kOc3Rate = 19440000, kOc12Rate = 77760000, kOc48Rate = 311040000, kOc48FecRate = 333257143;
// The FEC rates are the plain ones times 15/14 for OC-48 and 255/237 for OC-192. All rates stay
// below 2^31, which leaves bit 31 of the reference word free for kExternalRef.
constexpr int kOc192Rate = 1244160000, kOc192FecRate = 1338653164;

// Framer word bits.
constexpr uint32_t kFrFec = 1u << 2, kFrScram = 1u << 3, kFrFramingOff = 1u << 6, kFrRemoval = 1u << 7;
constexpr uint32_t kFrOc192 = 1u << 9, kFrOc3 = 1u << 10, kFrOc12 = 1u << 11, kFrOc24 = 1u << 12;
// 0x848 is kFrOc12 | kFrFramingOff | kFrScram.
constexpr uint32_t kFrOc48 = 1u << 13, kFrPelranDefault = 0x848;
constexpr int kFrNumShift = 19;

// The ostvik's transceiver tables, 64 words each (words 37 and 41 replaced
// by the set-up).
constexpr std::string_view kLowTable =
    "F800 0000 0C30 4001 3000 0000 6055 2200 0000 0000 8000 0000 2964 2000 0000 0000 2DB4 BC31 6000 0000 0000 00C0 "
    "D05E 0000 0006 03E8 0000 020E 0016 6000 0000 0000 1800 0800 0010 0002 0400 0786 6005 E494 25C5 0080 1022 0000 "
    "0000 0000 0100 0000 0000 25C5 0080 1422 0000 0010 0400 0000 0000 0000 0000 0000 0000 0000 0000 0000";
constexpr std::string_view kHighTable =
    "F800 0000 0C30 4001 0000 0000 6055 2A00 0000 0000 0004 0000 1164 1000 0000 0000 2DB4 BC31 6010 0000 0000 2000 "
    "D05E 0000 0006 03E8 0000 020E 0016 C000 0000 0000 1800 0800 0610 0002 0400 0006 6005 E494 0C05 0080 1022 0000 "
    "0000 0000 C100 0000 0000 0C05 0080 1422 0000 0610 0400 0000 0000 0000 0000 0000 0000 0000 0000 0000";
constexpr int kGainWord = 37, kDirWord = 41;
// Indexed by gain 0 to 4. Each step sets one more bit from bit 7 up above a constant 6: 0x006,
// 0x086, 0x186, 0x386, 0x786.
constexpr uint16_t kGainWords[5] = {6, 134, 390, 902, 1926};

// A table's words from their text.
std::array<uint16_t, 64> xcvr_table(std::string_view text) {
  // Digits must be upper-case hex with a single space between words. "0C30" builds up as 0, 12,
  // 195, 3120. Words missing at the end of the text stay 0.
  std::array<uint16_t, 64> t{};
  size_t pos = 0;
  for (uint16_t& w : t) {
    const size_t end = std::min(text.find(' ', pos), text.size());
    for (size_t i = pos; i < end; ++i) {
      const char c = text[i];
      w = uint16_t(w * 16 + (c <= '9' ? c - '0' : c - 'A' + 10));
    }
    pos = end + 1;
  }
  return t;
}

// What one set-up works with.
struct Setup {
  const Variant& v;
  QUBSTRUCT* p;
  int port = 1, alt = 2;
  bool input = true;
  uint32_t image = 0;
  bool low = false, wix = false;
  int line = 0;   // OC number of the line byte rate's flag (0: the rate argument)
  int64_t a = 0;  // line byte rate
  int frline = 0; // OC number of the framer's rate bit
  // Above this byte rate a line needs both LVDS paths. OC-192 at 1244160000 exceeds the default
  // but not the kWixImage threshold, so that image carries it on one path.
  int64_t threshold = kPathThreshold;
};

void put(const Setup& s, int port, int32_t reg, uint32_t value) { s.v.write(s.p, port, reg, value); }

// The line byte rate by flag (the last of OC192, OC48, then OC12 and OC3 in
// the variant's order), else the rate argument.
void line_rate(Setup& s, int rate) {
  // Later tests overwrite earlier ones, so OC48 together with OC12 counts as 12. With OC12 and OC3
  // both given, the pelran variant ends with 12 and the other with 3. If none matches, line stays
  // 0 and the rate argument is used.
  const bool fec = has(s.p, "G709FEC");
  if (has(s.p, "OC192") || has(s.p, "OC192FULL")) s.line = 192;
  if (has(s.p, "OC48")) s.line = 48;
  const int order[2] = {s.v.pelran ? 3 : 12, s.v.pelran ? 12 : 3};
  for (int oc : order)
    if (has(s.p, oc == 3 ? "OC3" : "OC12")) s.line = oc;
  switch (s.line) {
  case 192: s.a = fec ? kOc192FecRate : kOc192Rate; break;
  case 48: s.a = fec ? kOc48FecRate : kOc48Rate; break;
  case 12: s.a = kOc12Rate; break;
  case 3: s.a = kOc3Rate; break;
  default: s.a = rate; break;
  }
}

// The frequency both clock outputs make.
double clock_hz(const Setup& s) {
  // The two low lines get twice their byte rate; OC-48 gets a quarter, 77.76 MHz.
  if (s.line == 12) return 155520000.0;
  if (s.line == 3) return 38880000.0;
  if (s.v.pelran && s.low) return 2.0 * double(s.a);
  // The division is in single precision, which rounds large rates: OC-48 with FEC, 333257143,
  // becomes 333257152 and gives 83314288 Hz. Computing in double would program a slightly
  // different frequency.
  return double(float(s.a) / 4.0f);
}

// The section-overhead word of the line; false (with its message) for a
// J0 byte that does not fit.
bool overhead(const Setup& s, uint32_t& word) {
  const bool j0 = has(s.p, "SNTJ0BYTE") && !has(s.p, "FRAMINGOFF") && !(s.line == 48 && has(s.p, "G709FEC"));
  const int n = j0 ? num(s.p, "SNTJ0BYTE", -1) : -1;
  if (n > 255) {
    std::printf("Err: SNTJ0BYTE = %d. Valid Range 0 <= value <= 255\n", n);
    return false;
  }
  // A J0 value replaces the low byte of the framed word: 1 on an OC-48 line gives 0x92FA0B01. A
  // negative value keeps the word's own 0xCC. Where J0 does not apply, the plain word goes out and
  // the value is not checked.
  const bool oc192 = s.line == 192, mid = s.line == 48 || s.line == 12;
  const uint32_t plain = oc192 ? 0x4BEE0000u : mid ? 0x12FA0000u : 0x04BD0000u;
  const uint32_t framed = oc192 ? 0xCBEE2FCCu : mid ? 0x92FA0BCCu : 0x84BD02CCu;
  word = !j0 ? plain : n < 0 ? framed : (framed & ~0xFFu) | uint32_t(n);
  return true;
}

// Steps 2-4: the framer defaults, the FEC settings and the section-overhead word.
int framer_defaults(const Setup& s) {
  const int pt = s.port;
  const std::pair<int32_t, uint32_t> defaults[] = {{0x120000, 0},  {0x100008, 3}, {0x10000C, 4},  {0x100010, 4},
                                                   {0x100014, 32}, {0x100108, 3}, {0x100208, 3},  {0x110008, 3},
                                                   {0x11000C, 4},  {0x110010, 4}, {0x110014, 32}, {0x110108, 3}};
  // These go out first because the line-specific settings below overwrite some of the same
  // registers, and a port that changes from OC-192 to another line must lose its old values.
  for (const auto& [reg, value] : defaults) put(s, pt, reg, value);
  if (s.v.pelran) {
    // The delay counts in steps of 200, so 5 writes 1000. Values below 1 write 0.
    const int d = num(s.p, "SNTDLYSTART", 0);
    put(s, pt, kStartDelay, d < 1 ? 0 : uint32_t(d) * 200u);
  }
  const bool fec = has(s.p, "G709FEC"), framing = !has(s.p, "FRAMINGOFF");
  if (s.line == 192) {
    if (fec && framing)
      for (const auto& [reg, value] : {std::pair<int32_t, uint32_t>{0x100008, 1},
                                       {0x10000C, 4},
                                       {0x100010, 4},
                                       {0x100014, 32},
                                       {0x100108, 1},
                                       {0x100208, 1}})
        put(s, pt, reg, value);
    if (framing) {
      for (const auto& [reg, value] :
           {std::pair<int32_t, uint32_t>{0x110008, 1}, {0x11000C, 4}, {0x110010, 4}, {0x110014, 32}})
        put(s, pt, reg, value);
      // With SCRAMOFF the register keeps the 3 from the defaults.
      if (!has(s.p, "SCRAMOFF")) put(s, pt, 0x110108, 1);
    }
  } else if (s.line == 48 && fec && framing) {
    return refuse("Err: OC48 with G.709 Encapsulation Can ONLY Be input or output with use of the FRAMINGOFF flag",
                  "Err: Add the FRAMINGOFF flag to acquire G.709 OC48 Data");
  }
  // Without a rate flag the overhead register keeps the 0 written with the defaults.
  if (s.line == 0) return 0;
  uint32_t word = 0;
  if (!overhead(s, word)) return -1;
  put(s, pt, kOverhead, word);
  return 0;
}

// Step 5: the image against the line byte rate.
int image_check(const Setup& s) {
  // A rate of exactly 125000000 is neither slow nor fast and passes with either image, as does an
  // image that matches none of the known words. OC-12 at 77760000 is refused on the high image,
  // and OC-48 at 311040000 on the low one.
  const bool slow = s.a <= kImageThreshold - 1, fast = s.a > kImageThreshold;
  const bool high = s.image == kHighImage || (s.v.pelran && s.wix);
  bool first = true, second = !has(s.p, "OC3");
  if (s.v.pelran) {
    // This variant makes only one of the two tests: the fast one when the low image is loaded and
    // neither OC12 nor OC3 is given, otherwise the slow one.
    const bool named = has(s.p, "OC12") || has(s.p, "OC3");
    second = !named && s.low;
    first = !second;
  }
  if (first && slow && high) {
    std::printf("ERR: %s: Wrong Firmware Download For Low Rate Signal-Signals < %d MBy/Sec \n", s.v.title, 125);
    return refuse("ERR: Reset Card And Use Flag IOMFPGA=lr For Correct Download");
  }
  if (second && fast && s.low) {
    std::printf("ERR: %s: Wrong Firmware Download For High Rate Signal-Signals > %d MBy/Sec \n", s.v.title, 125);
    return refuse("ERR: Reset Card WITHOUT THe Use Of Flag IOMFPGA=lr For Correct Download");
  }
  return 0;
}

bool tx_locked(QUBSTRUCT* p, int port) { return (rd(p, port, kStatus) & 1u) != 0; }

// Step 7: the clock chip programmed for the line, and the transmit PLLs'
// lock on both ports.
int program_clock(const Setup& s, uint32_t ref) {
  QUBSTRUCT* p = s.p;
  // The clock chip feeds both ports, so it may not be reprogrammed while the other port has
  // anything in its activity word.
  if (rd(p, 1, activity_word(s.alt)) != 0) {
    std::printf("Err: Alternate Port, Port = %d, Active and running at different line rate. \n", s.alt);
    return refuse("Err: Both ports must be operated at the same line rate and with the same clock reference",
                  "Err: End the use of the other port, or change the line rate for the current port.");
  }
  // The resets are held while the clock chip is programmed and released in stages afterwards: 3,
  // 1, 0 for the pelran variant, and 15, 14, 12, 0 on both ports for the other.
  if (s.v.pelran) {
    put(s, 1, kPhyPllReset, 3);
    udelay(200000);
    put(s, 1, kPhyPllReset, 1);
  } else {
    for (int pt : {1, 2}) put(s, pt, kXcvrReset, 15);
  }
  const double x = clock_hz(s);
  si5326_regcfg rc;
  // A frequency that can't be met exactly is no failure: the planned registers are still written,
  // and SNTWARNOFF silences the message.
  if (qor::part::plan_si5326_clock(rc, kReference, x, kSi5326Type, kSi5326Input) != 0 && !has(p, "SNTWARNOFF"))
    std::printf("WARN: %s reference freq of %d Hz not possible. Using %f Hz\n", s.v.upper, int(x), rc.fclk1);
  const bool external = has(p, "PREFX");
  for (int i = 0; i < rc.count && i < SI5326_MAX_REGS; ++i) {
    // Each plan entry has the register number in its second byte and the value in the lowest. The
    // value for register 3 is not taken from the plan: it depends on PREFX, and the two choices
    // differ only in bit 6.
    const int reg = int(rc.regs[i] >> 8) & 0xFF;
    const int value = reg == 3 ? (external ? 0x15 : 0x55) : int(rc.regs[i] & 0xFF);
    s.v.synclk(p, 1, reg, value);
  }
  put(s, 1, kRefWord, ref);
  bool locked[2] = {};
  if (s.v.pelran) {
    udelay(200000);
    put(s, 1, kPhyPllReset, 0);
    // Here 0 means locked, the opposite sense of tx_locked.
    for (int pt : {1, 2}) locked[pt - 1] = pelran_phypll_locked(p, pt, 10) == 0;
  } else {
    udelay(4000);
    for (int pt : {1, 2}) put(s, pt, kXcvrReset, 14);
    udelay(4000);
    for (int pt : {1, 2}) put(s, pt, kXcvrReset, 12);
    udelay(4000);
    for (int pt : {1, 2}) locked[pt - 1] = tx_locked(p, pt);
  }
  // Both ports must lock, even when only one is being set up, since both run from the new clock.
  for (int pt : {1, 2}) {
    if (locked[pt - 1]) continue;
    if (!external) {
      std::printf("Err: MPORT = %d: TX PLL NOT LOCKED To Reference !!!\n", pt);
      return -1;
    }
    return refuse("Err: Using External 10MHz Reference and PLLs are NOT Locking to External Reference",
                  "Err: Check That 10MHz External Reference is Connected");
  }
  if (!s.v.pelran)
    for (int pt : {1, 2}) put(s, pt, kXcvrReset, 0);
  return 0;
}

// Step 8: the port's mode word (-1 for a value that does not fit).
int64_t mode_word(const Setup& s, int gain) {
  QUBSTRUCT* p = s.p;
  const int g = num(p, "SNTRXGAIN", gain);
  // An output gets mode 0 before the gain or debug flags are checked, so a bad SNTRXGAIN does not
  // stop a playback set-up.
  if (!s.input) return 0;
  const bool above = s.a > s.threshold;
  if (!s.v.pelran) {
    const bool dbg = has(p, "LVDSDBG");
    // Above the threshold the base is 3, below it 1, and the loopback bit applies only below.
    // LVDSDBG adds 0xC or 4: a line above the threshold then gives 15, and a slower one with
    // loopback gives 0x15.
    int64_t m = above ? (dbg ? 3 | 0xC : 3) : 1 | (has(p, "QORLOOPBK") ? 0x10 : 0) | (dbg ? 4 : 0);
    // setup uses the gain as an index into kGainWords, so this check must come before the
    // transceiver table is filled.
    if (g < 0 || g > 4) {
      std::printf("Err: OSTVIK Gain = %d. Valid Range 0 <= value <= 4\n", g);
      return -1;
    }
    return m;
  }
  const int sel = num(p, "SNTDBGSEL", 0);
  put(s, s.port, kDebugSelect, sel < 0 ? 0 : uint32_t(sel));
  uint32_t m = has(p, "PELRANIGNOREHO") ? 1u << 19 : 0;
  m |= above ? 3 : 1 | (has(p, "QORLOOPBK") ? 0x10 : 0);
  if (has(p, "LVDSDBG")) {
    const int v = num(p, "LVDSDBG", 1);
    if (v > 256) {
      std::printf("Err: LVDSDBG = %d. Valid Range 1 <= value <= 256\n", v);
      return -1;
    }
    // The value less one fills bits 6 to 13, which is why 256 is the limit. LVDSDBG=3 on a line
    // below the threshold gives 0x80 | 4 | 1 = 0x85.
    m |= uint32_t(v < 1 ? 0 : v - 1) << 6 | 4u | (above ? 8u : 0u) | (has(p, "SNTDBGFCOFF") ? 1u << 19 : 0u);
    if (has(p, "SNTDBGDECIM")) {
      const int d = num(p, "SNTDBGDECIM", 1);
      if (d > 16) {
        std::printf("Err: SNTDBGDECIM = %d. Valid Range 1 <= value <= 16\n", d);
        return -1;
      }
      // Bit 14 switches this setting on and bits 15 to 18 take the value less one: 4 adds 0x1C000.
      // Values below 1 are stored like 16.
      m |= uint32_t(d < 1 ? 15 : d - 1) << 15 | 1u << 14;
    }
  }
  if (g < 0 || g > 4) {
    std::printf("Err: PELRAN Gain = %d. Valid Range 0 <= value <= 4\n", g);
    return -1;
  }
  // The wider return type keeps the word non-negative, so -1 stays free as the failure mark.
  return m;
}

// Step 11: the framer's rate bit (and its line), framing and removal bits.
int framer_word(Setup& s, uint32_t& w) {
  QUBSTRUCT* p = s.p;
  if (has(p, "G709FEC")) w |= kFrFec;
  if (has(p, "SCRAMOFF") || has(p, "FRAMINGOFF")) w |= kFrScram;
  if (has(p, "FRAMINGOFF")) w |= kFrFramingOff;
  struct Rate {
    const char* flag;
    int line;
    uint32_t bit;
  };
  static constexpr Rate kRates[] = {
      {"OC192", 192, kFrOc192}, {"OC12", 12, kFrOc12}, {"OC24", 24, kFrOc24}, {"OC48", 48, kFrOc48}};
  s.frline = 0;
  // The first match wins here, so with several rate flags given the framer's line can differ from
  // the one line_rate chose, where the last wins.
  for (const Rate& r : kRates) {
    if (!has(p, r.flag)) continue;
    w |= r.bit;
    s.frline = r.line;
    break;
  }
  if (s.frline == 0 && (!s.v.pelran || has(p, "OC3"))) {
    w |= kFrOc3;
    s.frline = 3;
  } else if (s.frline == 0) {
    w |= kFrPelranDefault;
    s.frline = 12;
  }
  struct Removal {
    int kind;
    const char* from;
    uint32_t bit, mask;
  };
  static constexpr Removal kRemovals[] = {{3, "OC3FROMOCX", 1u << 14, 0x3F},
                                          {12, "OC12FROMOCX", 1u << 15, 0xF},
                                          {24, "OC24FROMOCX", 1u << 16, 1},
                                          {48, "OC48FROMOCX", 1u << 17, 3}};
  const int line = s.frline;
  for (const Removal& r : kRemovals) {
    const std::string numflag = "OC" + std::to_string(r.kind) + "NUM";
    // Either flag asks for the removal. When only the FROMOCX one is given, tributary warns and
    // uses number 0.
    if (!has(p, r.from) && !has(p, numflag.c_str())) continue;
    // The removal bit is set by the first removal found, so meeting it here means a second one was
    // asked for.
    if (w & kFrRemoval) return refuse(kOnlyOneDemux);
    int max = -1, label = line;
    if (r.kind == 3) {
      if (line == 3) // also the ostvik's line without a rate flag
        return refuse("\n Error-OC12 or OC48 or OC192 Must Be Enabled For OC3 Removal");
      // The limit is the count of OC-3s in the line less one: an OC-48 holds 16, so 0 to 15.
      max = line == 12 ? 3 : line == 24 ? 7 : line == 48 ? 15 : 63;
    } else if (r.kind == 12) {
      max = line == 24 ? 1 : line == 48 ? 3 : line == 192 ? 15 : -1;
    } else {
      max = r.kind == 24 ? 1 : 3;
      label = 48;
    }
    const int n = tributary(p, r.kind, label, max);
    if (n < 0) return -1;
    // OC3NUM=5 on an OC-48 line gives 0x80 | 0x4000 | 5 << 19, and with the rate bit 0x2000 the
    // word is 0x286080.
    w |= kFrRemoval | r.bit | (uint32_t(n) & r.mask) << kFrNumShift;
  }
  return 0;
}

// The OC number of the removal in a framer word (0: none).
int removed(uint32_t w) {
  return w & (1u << 14) ? 3 : w & (1u << 15) ? 12 : w & (1u << 16) ? 24 : w & (1u << 17) ? 48 : 0;
}

// Step 12: one LVDS path or both.
int lvds_paths(const Setup& s, uint32_t framer) {
  QUBSTRUCT* p = s.p;
  const int kind = removed(framer);
  int64_t d = s.a;
  // After a removal only the tributary's share has to be carried: OC-3 out of OC-48 leaves
  // 311040000 / 16 = 19440000. A tributary not smaller than the line leaves the full rate.
  if (kind != 0 && kind < s.frline) d = s.a / (s.frline / kind);
  const bool oc48_from_192 = !s.v.pelran && kind == 48 && s.frline == 192;
  if (d > s.threshold && !oc48_from_192) {
    // Taking both paths fails if the other port is running at all (activity bit 0). Taking one
    // path, further down, fails only if the other port holds both (bit 1).
    if (rd(p, 1, activity_word(s.alt)) & 1u) {
      std::printf("Err: Line Byte Rate of %d requires use of both QOR LVDS Ports\n", int(s.a));
      std::printf("Err: But, alternate port, Port %d, is already in use.\n", s.alt);
      return refuse("Err: User needs to halt Alternate Port playback or acquisition.");
    }
    put(s, s.port, kPaths, 2);
    put(s, 1, path_word(s.port), 3);
    // This 2 becomes setup's result and tells its caller that both paths are in use; one path
    // gives 0.
    return 2;
  }
  if (rd(p, 1, activity_word(s.alt)) & 2u) {
    std::printf("Err: Alternate port, Port %d, line rate requires use of both QOR LVDS Ports\n", s.alt);
    std::printf("Err: Therfore current port is already in use.\n");
    std::printf("Err: User needs to halt Alternate Port %d playback or acquisition before using this port %d.\n", s.alt,
                s.port);
    return -1;
  }
  put(s, s.port, kPaths, 1);
  put(s, 1, path_word(s.port), 1);
  return 0;
}

void choose_port(const QUBSTRUCT* p, int given, int& port, int& alt) {
  // SNTALTPORT overrides the given port, and a given number other than 2 means port 1.
  port = has(p, "SNTALTPORT") ? 2 : given == 2 ? 2 : 1;
  alt = port == 2 ? 1 : 2;
}

} // namespace

int synclk(const Variant& v, QUBSTRUCT* p, int reg, int value) {
  // The register number and the value go through the same port register, told apart by bit 14:
  // value 0x55 is sent as 0x4055. The number must come first.
  v.write(p, 1, kClockPort, uint32_t(reg));
  udelay(500);
  v.write(p, 1, kClockPort, uint32_t(value) | 0x4000u);
  udelay(500);
  return 0;
}

int setup(const Variant& v, QUBSTRUCT* p, int site, int dir, int rate, int gain) {
  if (!p) return -1;
  Setup s{.v = v, .p = p};
  choose_port(p, site, s.port, s.alt);
  s.input = dir <= 0;
  s.image = rd(p, 1, kImageId);
  s.low = s.image == kLowImage;
  s.wix = v.pelran && s.image == kWixImage;
  if (s.wix) s.threshold = kWixPathThreshold;
  line_rate(s, rate);
  if (framer_defaults(s) < 0 || image_check(s) < 0) return -1;
  // The port is stopped and its shared words cleared before the clock is touched, so an unfinished
  // set-up leaves no paths or activity claimed.
  put(s, s.port, kControl, 0);
  put(s, s.port, kEnable, 0);
  put(s, 1, activity_word(s.port), 0);
  put(s, 1, path_word(s.port), 0);
  // The word combines the rate with the reference choice: OC-12 with PREFX gives 0x84A28600. If it
  // equals the stored one the clock is left alone, so a second port can be set up at the same rate
  // without disturbing a running one.
  const uint32_t ref = uint32_t(s.a) | (has(p, "PREFX") ? kExternalRef : 0u);
  if (ref != rd(p, 1, kRefWord) && program_clock(s, ref) < 0) return -1;
  const int64_t mode = mode_word(s, gain);
  if (mode < 0) return -1;
  if (!v.pelran) {
    std::array<uint16_t, 64> table = xcvr_table(s.low ? kLowTable : kHighTable);
    // mode_word has already refused an input gain outside 0 to 4, so the index is in range.
    if (s.input) table[kGainWord] = kGainWords[num(p, "SNTRXGAIN", gain)];
    table[kDirWord] = s.input ? 0x8080 : 0x0080;
    for (int i = 0; i < 64; ++i) put(s, s.port, kXcvrTable + i, table[i]);
    // The transceiver reset is released in stages, each value followed by its wait in
    // microseconds, and must follow the table writes.
    const std::pair<uint32_t, int> resets[] = {{12, 0}, {428, 2000}, {172, 1000}, {8, 1000}, {0, 0}};
    for (const auto& [value, wait] : resets) {
      put(s, s.port, kXcvrReset, value);
      if (wait) udelay(wait);
    }
  } else if (write_reconfigphy_reg(p, s.port, 33, s.input ? 1 : 0) < 0) {
    return -1;
  }
  put(s, s.port, kMode, uint32_t(mode));
  put(s, 1, mode_copy(s.port), uint32_t(mode));
  uint32_t framer = 0;
  if (framer_word(s, framer) < 0) return -1;
  put(s, s.port, kFramer, framer);
  return lvds_paths(s, framer);
}

int enable(const Variant& v, QUBSTRUCT* p, int site, int on) {
  if (!p) return -1;
  int port = 1, alt = 2;
  choose_port(p, site, port, alt);
  if (on) {
    // Bit 1 of the activity word tells the other port's set-up that this
    // one holds both paths.
    const uint32_t paths = rd(p, 1, path_word(port));
    // The claim is published before the port starts, so the other port's set-up can see it. The
    // stored paths 1 or 3 become activity 1 or 3. Switching off undoes control and enable in the
    // reverse order.
    v.write(p, 1, activity_word(port), 1u | (paths & 2u));
    v.write(p, port, kEnable, 1);
    v.write(p, port, kControl, paths);
  } else {
    v.write(p, 1, activity_word(port), 0);
    v.write(p, port, kControl, 0);
    v.write(p, port, kEnable, 0);
  }
  udelay(100);
  return 0;
}

namespace {

// Keys 1 and 2: the SFP's diagnostics.
int32_t sfp(const Variant& v, QUBSTRUCT* p, int port, int key) {
  // The write starts the SFP access, and the 10 ms must pass before the readings. All three
  // registers are read whichever key is asked for.
  v.write(p, port, kSfpCtl, 0xA300A3u);
  udelay(10000);
  const int gap = v.pelran ? 0 : 1000;
  const uint32_t t = rd(p, port, kSfpTemp);
  udelay(gap);
  const uint32_t h = rd(p, port, kSfpPowerHi);
  udelay(gap);
  const uint32_t l = rd(p, port, kSfpPowerLo);
  udelay(gap);
  // The two power bytes count tenths of a microwatt: 0x13 and 0x88 make 5000, returned as 500.
  return key == 1 ? int32_t(((h << 8) | l) / 10) : int32_t(t);
}

// Key 3: the module's temperature, -128 when the module gives none.
int32_t temperature(const Variant& v, QUBSTRUCT* p) {
  const int gap = v.pelran ? 0 : 400;
  for (const auto& [reg, value] : {std::pair<int32_t, uint32_t>{kTempReq, 1}, {kTempStrobe, 1}, {kTempStrobe, 0}}) {
    v.write(p, 1, reg, value);
    udelay(gap);
  }
  uint32_t t = 0;
  // Bit 8 marks a finished conversion and is awaited for up to 10 reads, 400 us apart.
  for (int i = 0; i < 10; ++i) {
    t = rd(p, 1, kTempReq);
    if (t & 0x100u) break;
    udelay(400);
  }
  if (v.pelran) t = rd(p, 1, kTempReq);
  v.write(p, 1, kTempReq, 0);
  // The low byte has an offset of 128: 0x199 holds 153 and gives 25 degrees.
  if (t & 0x100u) return int32_t(t & 0xFFu) - 128;
  std::printf("Err: Module Temperature Retreival Unsuccessful-Setting Temp To -128 Degrees C\n");
  return -128;
}

} // namespace

int32_t getkey(const Variant& v, QUBSTRUCT* p, int port, int32_t key) {
  if (!p) return -1;
  if (port != 2) port = 1;
  if (key == 1 || key == 2) return sfp(v, p, port, key);
  if (key == 3) return temperature(v, p);
  if (key == 4 && v.pelran) {
    v.write(p, port, kKey4, 0);
    udelay(4000);
    const uint32_t r = rd(p, port, kKey4);
    udelay(4000);
    v.write(p, port, kKey4, 0);
    udelay(4000);
    return int32_t(r);
  }
  // A key that is not handled above is used as a register address.
  return int32_t(rd(p, v.pelran ? port : 1, key));
}

int dump(const Variant& v, QUBSTRUCT* p) {
  if (!p) return -1;
  const uint32_t image = rd(p, 1, kImageId);
  std::printf("\nFPGA Download Version = %x\n", image);
  if (image == kHighImage) std::printf("High Speed Version Download\n");
  else if (image == kLowImage) std::printf("Low Speed Version Download\n");
  else if (v.pelran && image == kWixImage) std::printf("WIX Version Input Download\n");
  else std::printf("Download Version Unrecognized\n");
  const uint32_t cdr = v.pelran ? 1u << 5 : 1u << 1;
  for (int port : {1, 2}) {
    std::printf("\n*** Module Port = %d ***\n", port);
    const uint32_t status = rd(p, port, kStatus);
    std::printf("Transceiver PLL = %s\n", status & 1u ? "LOCKED" : "UNLOCKED");
    std::printf("Receiver CDR Locked To %s\n", status & cdr ? "LINE DATA" : "REFERENCE");
    // These calls write request registers and wait, so a dump is not a purely passive read. Key 3
    // goes to module port 1 on both passes and measures the same module.
    const int32_t t = getkey(v, p, port, 2), pw = getkey(v, p, port, 1), mt = getkey(v, p, port, 3);
    std::printf("\nSFP Temperature       = %d Degrees C\n", t);
    std::printf("SFP Rx Power Level    = %d uWatts\n", pw);
    std::printf("Module Temperature    = %d Degrees C\n", mt);
  }
  return 0;
}

} // namespace qor::net::sonetclk
