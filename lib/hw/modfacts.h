// What a module's class code and revision tell of the module: the facts the
// layers below the module framework act on (the bus, processor-module,
// data-path and device layers cannot see the module-driver records). Each
// fact is one table of the classes and revisions it holds for; code outside
// the module framework asks these questions and never compares class codes.
// A family whose modules differ in one of these facts adds its class and
// revisions to that fact's table.
#pragma once

#include <span>

#include "hw/classcodes.h"
#include "hw/iom_hw.h"

namespace qor::hw {

// Modules of a class code (and, with both_dirs, of its other direction)
// within a range of revisions.
struct ClassSpan {
  int klass = 0;
  bool both_dirs = false;
  int rev_lo = -128, rev_hi = 127;

  constexpr bool covers(int code, int rev) const {
    return (code == klass || (both_dirs && code == -klass)) && rev >= rev_lo && rev <= rev_hi;
  }
};

constexpr bool any_covers(std::span<const ClassSpan> t, int code, int rev) {
  for (const ClassSpan& s : t)
    if (s.covers(code, rev)) return true;
  return false;
}

// --- What a site holds.

// The site holds a module (not empty, not undecided; the test module counts).
constexpr bool module_fitted(int code) { return code != 0 && code != kModNone; }
// The card's own test ramp stands in for a module.
constexpr bool module_is_test(int code) { return code == kModTest; }
// Identification has not decided the site yet.
constexpr bool module_undecided(int code) { return code == kModNone; }
// The module sends data to the card (an input module): class codes of
// inputs are negative, the empty site counts as one.
constexpr bool module_is_input(int code) { return code <= 0; }

// --- Identification and firmware.

// Modules with their own soft processor behind their JTAG window.
inline constexpr ClassSpan kWithProcessor[] = {
    {kD2rf, true}, {kRfxd}, {kGps}, {kLb2d, false, 3, 127}, {kD2awg, false, 3, 3}, {kA2d, true, 14, 18},
};
constexpr bool module_has_processor(int code, int rev) { return any_covers(kWithProcessor, code, rev); }

// Modules whose design moves the site's JTAG select code.
inline constexpr ClassSpan kJtagReplaced[] = {
    {kSonet, false, 6, 7}, {kTgSdds, false, 2, 127}, {kTgVita, false, 1, 1}, {kA2d, false, 20, 20}};
constexpr bool module_replaces_jtag_select(int code, int rev) { return any_covers(kJtagReplaced, code, rev); }
// Modules whose FPGA is of the newest family (JTAG class 3).
inline constexpr ClassSpan kNewestFpga[] = {{kA2d, false, 20, 20}};
constexpr bool module_newest_fpga(int code, int rev) { return any_covers(kNewestFpga, code, rev); }

// The revision of a module the controller's module word reports: the
// word's own, except for the class whose modules it gives no revision of
// (its modules are revision 5).
constexpr int module_word_revision(int code, int rev) { return code == 1 || code == -1 ? 5 : rev; }

// The diode module: its JTAG chain is reached through the second site's
// own port, and a PROM behind it.
constexpr bool module_is_diode(int code) { return code == kDiode; }

// The wideband A2D module: its module hold is set around its FPGA load,
// and its converter is reset before each link calibration.
inline constexpr ClassSpan kWidebandA2d[] = {{kA2d, false, 18, 18}};
constexpr bool module_wideband_a2d(int code, int rev) { return any_covers(kWidebandA2d, code, rev); }

// GPS modules: a running one keeps its firmware over a reset.
constexpr bool module_is_gps(int code) { return code == kGps; }

// The SoC load letter a module needs ('H' for most; 0: whatever is loaded).
constexpr char module_soc_letter(int code, int rev, char loaded) {
  const int c = code < 0 ? -code : code;
  if (c == kGps) return 0;
  char want = 'H';
  if (c == 3) {
    if (rev == 8) want = 'S';
    else if (rev >= 14) want = loaded == 'H' ? 'H' : 'D';
  }
  if (code == kDr2d || code == kRfxd) want = 'D';
  if (c == 1 || c == 5 || c == 2 || c == 9) want = 'S';
  if (c == 21 || c == 22 || c == 23 || c == 24 || c == 30 || c == 33 || c == 34) want = 'R';
  if (c == 35 && rev == 6) want = 'J';
  return want;
}

// The module whose gain and options keys read bytes of its state block,
// and whose clock status is a byte of its memory.
inline constexpr ClassSpan kStateByteKeys[] = {{kA2d, false, 14, 14}};
constexpr bool module_state_byte_keys(int code, int rev) { return any_covers(kStateByteKeys, code, rev); }

// Modules whose JTAG window takes byte-wide writes and the debug commands
// 0x80-0x8F (the module's own class code only: the output direction of
// its class has no such window).
inline constexpr ClassSpan kDebugWindow[] = {{kRfxd}};
constexpr bool module_debug_window(int code, int rev) { return any_covers(kDebugWindow, code, rev); }

// --- What the open sets for a module named in the configuration (series-5
// cards).

// Modules whose host buffers use the wide index.
inline constexpr ClassSpan kWideIndex[] = {
    {kModTest},         {kA2d, true, 11, 11}, {kA2d, true, 15, 127}, {kSonet, true},   {kMagNf, true},
    {kMagFlzr, true},   {kTgSdds, true},      {kMagUflz, true},      {kTgVita, true},
};
constexpr bool module_wide_index(int code, int rev) { return any_covers(kWideIndex, code, rev); }
// Modules that run the high-speed sample clock.
inline constexpr ClassSpan kHighSpeed[] = {{kA2d, true, 15, 127}, {kD2awg, false, 3, 3}};
constexpr bool module_high_speed(int code, int rev) { return any_covers(kHighSpeed, code, rev); }
// Modules that use both QDR memories: from card type 7 on, and on the
// newest FPGA families.
inline constexpr ClassSpan kQdrFromType7[] = {{kA2d, true, 15, 127}};
inline constexpr ClassSpan kQdrNewestFamily[] = {{kMagQsfp, true}};
constexpr bool module_uses_both_qdr(int code, int rev, int card_type, int fgen) {
  return (card_type > 6 && any_covers(kQdrFromType7, code, rev)) || (fgen > 7 && any_covers(kQdrNewestFamily, code, rev));
}

// Modules whose port bits default to 240 (MBITS).
inline constexpr ClassSpan kBits240[] = {{kA2d, false, 15, 127}, {kLb2d}};
constexpr bool module_bits_240(int code, int rev) { return any_covers(kBits240, code, rev); }

// --- Data flow.

// Classes whose modules come as an input and an output module.
inline constexpr int kBothDirClasses[] = {3, 13, 14, 16, 19, 21, 22, 23, 24, 26, 28, 29, 31, 32, 33, 34};
constexpr bool class_both_dirs(int klass) {
  for (int k : kBothDirClasses)
    if (k == klass) return true;
  return false;
}

// Modules that stamp their data with time.
inline constexpr ClassSpan kTimeStamped[] = {{kA2d, false, 14, 127}, {-kSonet, false, 6, 127}, {kD2awg, false, 3, 127}};
constexpr bool module_timestamps(int code, int rev) { return any_covers(kTimeStamped, code, rev); }

// Input modules of raw SDDS packets.
inline constexpr ClassSpan kRawSdds[] = {{-kSdds}, {-kTgSdds}};
constexpr bool module_raw_sdds(int code) { return any_covers(kRawSdds, code, 0); }
// The 1 GbE SDDS input module (its packing shares the card's clock).
constexpr bool module_is_sdds_input(int code) { return code == -kSdds; }

// The A2D input modules: their packing sequence and the time code's bias
// are their own.
constexpr bool module_is_a2d(int code) { return code == kA2d; }

// Modules whose data the packing sequence takes as 16-bit host words.
inline constexpr ClassSpan kHostWords16[] = {{kLb2d}, {kD2rf}, {kD2awg, false, 3, 127}};
constexpr bool module_host_words16(int code, int rev) { return any_covers(kHostWords16, code, rev); }

// The output module that needs the one-half-output-sample setting.
inline constexpr ClassSpan kHalfSample[] = {{kD2awg, false, 3, 3}};
constexpr bool module_half_sample(int code, int rev) { return any_covers(kHalfSample, code, rev); }

// The two-site A2D module of the newest FPGA (no flow control, its own
// sequence flags).
inline constexpr ClassSpan kWideA2d[] = {{kA2d, false, 20, 20}};
constexpr bool module_wide_a2d(int code, int rev) { return any_covers(kWideA2d, code, rev); }

// The converter input modules (A2D, AXD, LB2D): a port clock of the card's
// own sources is theirs, so the port set-up does not question it.
inline constexpr ClassSpan kConverterInputs[] = {{kA2d}, {kAxd}, {kLb2d}};
constexpr bool module_converter_input(int code) { return any_covers(kConverterInputs, code, 0); }

// Modules whose status word is of the 16-bit kind with the extended fields.
constexpr bool module_status_extended(int code) { return code == kRfxd; }

// Modules that take the IOC's data-clock query (0x700).
inline constexpr ClassSpan kDataClock[] = {
    {kA2d, true, 9, 127}, {25, true}, {26, true}, {27, true}, {31, true}, {32, true}, {kRfxd}, {kLb2d}};
constexpr bool module_data_clock(int code, int rev) { return any_covers(kDataClock, code, rev); }

// The A2D modules whose mixer frequency defaults to 0.
inline constexpr ClassSpan kMixerAtZero[] = {{kA2d, false, 15, 20}};
constexpr bool module_mixer_at_zero(int code, int rev) { return any_covers(kMixerAtZero, code, rev); }

// Modules reporting their temperature through module key 3 (first site).
inline constexpr ClassSpan kTempByKey[] = {{kSonet, true, 6, 127}, {kTgSdds, true, 3, 127}};
constexpr bool module_temp_by_key(int code, int rev) { return any_covers(kTempByKey, code, rev); }

// --- Link calibration.

// Taps of the output link calibration (0: the module has no output link).
struct LinkTaps {
  ClassSpan span;
  int taps;
};
inline constexpr LinkTaps kOimLinkTaps[] = {{{kD2rf}, 63}, {{kD2awg, false, 3, 3}, 47}};
constexpr int module_oim_link_taps(int code, int rev) {
  for (const LinkTaps& t : kOimLinkTaps)
    if (t.span.covers(code, rev)) return t.taps;
  return 0;
}
// Modules without the input link calibration.
inline constexpr ClassSpan kNoIomLink[] = {{kD2awg, false, 3, 3}, {kGps}, {kD2rf}};
constexpr bool module_skips_iom_link(int code, int rev) { return any_covers(kNoIomLink, code, rev); }
// The module whose parts are reset before each input link calibration.
inline constexpr ClassSpan kPartsResetForLink[] = {{kLb2d, false, 3, 3}};
constexpr bool module_parts_reset_for_link(int code, int rev) { return any_covers(kPartsResetForLink, code, rev); }

} // namespace qor::hw
