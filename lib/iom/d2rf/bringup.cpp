// The RF transceiver module's handle-level entry points: reset, bring-up,
// data-path enable, RX gain and the read-backs, each in its own
// command-module session; and the Si5338's programming inside one.
#include <array>
#include <cmath>
#include <cstdio>

#include "device/cardport.h"
#include "iom/d2rf/cal.h"
#include "iom/d2rf/chip.h"
#include "iom/d2rf/d2rf.h"
#include "part/si5338.h"

using namespace qor::iom::d2rf;

namespace {

// Length in µs of a reset pulse, and of the settling time after the reset in d2rf_dreset.
constexpr int kPulseUs = 500;
constexpr double kMaxRate = 61440000;

// Never gives null, so the flag lookups have a string to search even when no configuration is set.
const char* cfg_of(const QUBSTRUCT* p) { return p->config ? p->config : ""; }
int flagdef(const QUBSTRUCT* p, const char* name, int def) { return findintflagdef(name, cfg_of(p), def); }
// One bit for a pin or option word: a flag set to zero or a negative number counts as 0, and a
// large one still as 1, so it can't spill into the neighbouring bits.
int counts(const QUBSTRUCT* p, const char* name) { return findintflag(name, cfg_of(p)) > 0 ? 1 : 0; }
// Both low verbosity bits are needed: 3 and 7 trace, 1 or 2 alone does not.
bool traces(const QUBSTRUCT* p) { return (p->verbose & 3) == 3; }

// A session's result as the entry points give it: -2 no object, -1 the
// lock failed.
int result(int r) { return r == qor::iom::kNoSession ? -2 : r == qor::iom::kNoLock ? -1 : 0; }

// The pin word of the data path from the configuration's flags.
int pin_word(const QUBSTRUCT* p) {
  // Bit 2 is left clear and HH_PHASE takes bits 4 and 5. With RSEL 1 and HH_PHASE 2 the word is 1
  // | 2 << 4 = 33.
  return counts(p, "RSEL") | counts(p, "TSEL") << 1 | counts(p, "MTGO") << 3 | (flagdef(p, "HH_PHASE", 0) & 3) << 4 |
         counts(p, "RXSWAPI") << 6 | counts(p, "RXSWAPQ") << 7 | counts(p, "RXSWAPF") << 8 | counts(p, "HLDINV") << 9 |
         counts(p, "HLDRDY") << 10 | counts(p, "HLDNRDY") << 11;
}

// Data path off, part 10/1 and the transmit part raised.
void data_path_off(module_obj* o) {
  ctl(o, kPartControl, 0, kOpValue, 0, 0, 0xFF);
  ctl(o, kPartSwitch, 1, kOpValue, 0, 1, 0xFF);
  ctl(o, kPartTx, 0, kOpValue, 0, 1, 0xFF);
}

void pulse(module_obj* o, int part) {
  ctl(o, part, 0, kOpValue, 0, 1, 0xFFFF);
  cmdcfg_delay(o, kPulseUs);
  ctl(o, part, 0, kOpValue, 0, 0, 0xFFFF);
}

// The receive band of an LO: part 22's value and register 0x004.
void band(module_obj* o, double mhz, bool set_part) {
  // The limits are strict: 500 MHz belongs to the second band. From 6000 MHz up the message is
  // printed and the values set here, 1 and 0x0C, are still written.
  int part = 1, reg = 0x0C;
  if (mhz < 500) part = 2, reg = 0x30;
  else if (mhz < 3000) part = 1, reg = 0x0C;
  else if (mhz < 6000) part = 4, reg = 0x03;
  else std::printf("/* ERROR: Invalid RFFREQ parameter  */ ");
  // The bring-up first writes only the chip register; the part is switched in its receive branch,
  // once the calibrations are over.
  if (set_part) ctl(o, kPartBand, 0, kOpValue, 0, part, 0xFF);
  wr(o, 0x004, reg);
}

// The bring-up inside its session.
void implement(module_obj* o, QUBSTRUCT* p, int port, int dir, double rate) {
  pulse(o, kPartControl);
  cmdcfg_bufclr(o);
  const int dio = flagdef(p, "D2RFDIO", 0);
  const int prefx = flagdef(p, "PREFX", 0);
  // Frequency in MHz of clock output 2 of the Si5338. It stays at 10 unless D2RFDIO is set, when
  // it follows the caller's rate.
  double f2 = 10;
  if (dio == 0) {
    if (rate > kMaxRate) {
      std::printf("WARNING: Maximum Supported TX Rate is 61.44Msps, currently set to %fMsps!!\n", rate / 1e6);
      rate = kMaxRate;
    }
  } else {
    // In this mode the caller's rate goes to the clock output and the transceiver runs from a
    // fixed one: 100000000 gives f2 = 100 and rate = 40e6.
    f2 = rate / 1e6;
    rate = 40e6;
  }
  d2rf_si5338(o, prefx, f2);
  ctl(o, kPartTx, 0, kOpValue, 0, 1, 0xFFFF);
  ctl(o, kPartSwitch, 0, kOpValue, 0, 1, 0xFFFF);
  ctl(o, kPartSwitch, 1, kOpValue, 0, 1, 0xFFFF);
  ctl(o, kPartRfPath, 0, kOpValue, 0, 3, 0xFFFF);
  ctl(o, kPartInterp, 0, kOpValue, 1, flagdef(p, "HBPRE", 255), 0xFFFF);
  // The limits are scaled by 256 and no longer fit 16 bits (32700 * 256 = 8371200), hence the full
  // mask here and on the next line.
  ctl(o, kPartInterp, 0, kOpValue, 2, flagdef(p, "HBCMAX", 32700) * 256, -1);
  ctl(o, kPartInterp, 0, kOpValue, 3, flagdef(p, "HBCMIN", -32700) * 256, -1);
  d2rf_loadcoefs(o, kPartInterp, 0, flagdef(p, "HBCOEF", 0));
  pulse(o, kPartChip);
  wr(o, 0x050, 0);
  wr(o, 0x051, 0);
  const double rffreq = finddblflagdef("RFFREQ", cfg_of(p), 900);
  const int rfattn = flagdef(p, "RFATTN", -1);
  const int fs4rot = flagdef(p, "FS4ROT", 0);
  // Slow rates are interpolated by 4 and faster ones by 2 unless HBINT says otherwise, so 25 MHz
  // gives fs = 100 and 30.72 MHz gives fs = 61.44. From here on fs is in MHz.
  const int hbint = flagdef(p, "HBINT", rate <= 25000000 ? 2 : 1);
  double fs = (hbint == 0 ? rate : hbint == 1 ? 2 * rate : 4 * rate) / 1e6;
  // Reached with HBINT 2, where the fixed 40 MHz would become 160.
  if (dio != 0 && fs > 120) fs = 120;
  // Bit 1 is set when FS4ROT is 0, and the low and third bits follow HBINT. The default at a slow
  // rate is 2; with HBINT 1 it is 6.
  ctl(o, kPartInterp, 0, kOpValue, 0, (fs4rot == 0 ? 2 : 0) | (hbint == 0 ? 5 : hbint == 1 ? 4 : 0), 0xFFFF);
  // The LO of the direction not in use is parked at 6000 MHz, away from the working one unless
  // RFFREQ is itself near there.
  const double rx_lo = dir == -1 ? rffreq : 6000, tx_lo = dir == 1 ? rffreq : 6000;
  // The default follows the sampling rate, in Hz: fs = 100 gives about 117.65 MHz. Half of it goes
  // to each filter, whose own code calculations clamp it to what they can handle.
  const int rfbw = flagdef(p, "RFBW", int(std::trunc(fs * 1.1765 * 1e6)));
  // The order counts: register 0x2AC is written three times, each value adding bits to the one
  // before.
  wrs(o, {{0x3DF, 0x01},
          {0x2A6, 0x0E},
          {0x2A8, 0x0E},
          {0x2AB, 0x06},
          {0x2AC, 0x10},
          {0x2AC, 0x13},
          {0x2AC, 0x73},
          {0x009, 0x17}});
  d2rf_set_trx_rate(o, 1, 0, fs);
  d2rf_set_trx_rate(o, 0, 0, fs);
  wr(o, 0x002, 0x40, 0xC0);
  wr(o, 0x003, 0x40, 0xC0);
  if (dir == 1) wr(o, 0x004, 0x03);
  else band(o, rx_lo, false);
  for (auto [r, v] : std::array<std::pair<int, int>, 10>{{{0x010, 0x01},
                                                          {0x011, 0x00},
                                                          {0x012, 0x10},
                                                          {0x006, 0x40},
                                                          {0x007, 0x07},
                                                          {0x03C, 0x22},
                                                          {0x03B, 0x00},
                                                          {0x03D, 0x57},
                                                          {0x03E, 0x3F},
                                                          {0x03A, 0x27}}})
    wr(o, r, v);
  // First argument 1 is the receive side and 0 the transmit side, as in the rate and LO calls
  // around it.
  rf_synth_cp_cal(o, 1);
  rf_synth_cp_cal(o, 0);
  d2rf_set_rffreq(o, 1, 0, 0, rx_lo);
  d2rf_set_rffreq(o, 0, 0, 0, tx_lo);
  ad9361_load_gm_table(o);
  auto filters_on = [o] { wrs(o, {{0x193, 0x3F}, {0x190, 0x0F}, {0x194, 0x01}}); };
  filters_on();
  // Read back from the chip, because the filter dividers are worked out from the real PLL rate.
  // The rate programming above must therefore have run.
  const double bbpll = d2rf_get_BBPLL(o);
  tune_baseband(o, rfbw / 2, rfbw / 2, bbpll);
  filters_on();
  d2rf_dc_cal(o);
  if (traces(p)) std::printf("THIS IS AN %s MODULE!!\n", dir == 1 ? "OUTPUT" : "INPUT");
  wr(o, 0x057, 0x3E);
  if (p->verbose) {
    std::printf("\nD2RF: Sampling Frequency = %d MHz\n", int(fs));
    std::printf("D2RF: Module %d RF LO = %f MHz\n", port, rffreq);
    std::printf("D2RF: Module %d RF Bandwidth = %d MHz\n", port, rfbw / 1000000);
  }
  d2rf_loadprogcoefs(o);
  d2rf_set_state(o, 0);
  const int mtgooff = flagdef(p, "MTGOOFF", 0);
  // The count is one second of samples less 84, moved by MTGOOFF: fs = 100 gives 99999916.
  ctl(o, kPartTiming, 1, kOpReg, 0, int32_t(std::trunc(fs * 1e6 - 84 + mtgooff)), -1);
  const int diodbg = flagdef(p, "DIODBG", 0);
  // D2RFDIO wins over the direction and leaves the chip in state 0. Without it, -1 takes the
  // receive branch and every other direction the transmit one.
  if (dio != 0) {
    ctl(o, kPartTiming, 0, kOpReg, 0, mtgooff + 199999988, -1);
    // DIODBG sits from bit 6 up, above the fixed bits: 1 gives 100 here and 68 in the transmit
    // branch.
    ctl(o, kPartTiming, 0, kOpValue, 0, diodbg * 64 + 36, 0xFFFF);
  } else if (dir == -1) {
    band(o, rffreq, true);
    ctl(o, kPartTx, 0, kOpValue, 0, 1, 0xFF);
    ctl(o, kPartSwitch, 1, kOpValue, 0, 1, 0xFF);
    ctl(o, kPartSwitch, 0, kOpValue, 0, 0, 0xFF);
    ctl(o, kPartRfPath, 0, kOpValue, 0, 0, 0xFF);
    d2rf_set_rffreq(o, 1, 0, 1, rffreq);
    ctl(o, kPartChip, 0, kOpValue, 0, 0, 0xFF);
    // State 1 comes last, after the band, the switches and the LO are in place; the transmit
    // branch keeps the same order.
    d2rf_set_state(o, 1);
  } else {
    ctl(o, kPartTiming, 0, kOpValue, 0, diodbg * 64 + 4, 0xFFFF);
    cmdcfg_delay(o, 25000);
    d2rf_set_rffreq(o, 0, 0, 1, rffreq);
    // The default of -1 leaves the attenuation alone, while 0 is a real setting and is written.
    if (rfattn >= 0) {
      if (p->verbose) std::printf("D2RF: Module %d TX Attenuation = %d dB\n", port, rfattn);
      d2rf_set_tx_attn(o, rfattn, 0);
    }
    ctl(o, kPartSwitch, 0, kOpValue, 0, 1, 0xFF);
    ctl(o, kPartSwitch, 1, kOpValue, 0, 1, 0xFF);
    ctl(o, kPartTx, 0, kOpValue, 0, 1, 0xFF);
    d2rf_set_state(o, 1);
  }
  cmdcfg_bufclr(o);
}

// A read-back in a session of its own (under the card lock when asked):
// what f gives, or the session's failure.
template <class T, class F> T read_back(QUBSTRUCT* p, int port, const char* what, bool card_lock, F f) {
  // The card lock is taken outside the session and released after it on success and failure alike.
  // Keep that nesting.
  if (card_lock) qub_lock(p, 3);
  T v{};
  const int r = qor::iom::d2rf_session(p, port, what, [&](module_obj* o) {
    v = f(o);
    cmdcfg_bufclr(o);
  });
  if (card_lock) qub_lock(p, 4);
  // A failure comes back in the value's own type, so a frequency or rate of -1.0 or -2.0 is an
  // error and callers must test for a negative.
  return r != 0 ? T(result(r)) : v;
}

} // namespace

extern "C" {

// Plans the whole register image first and writes it only when the plan succeeds, so a return of
// -2 leaves the clock chip untouched. It must run inside the caller's session.
int d2rf_si5338(module_obj* o, int prefx, double f2) {
  std::array<si5338_reg, qor::part::kSi5338Entries> img{};
  // The planner's messages, printed before this set-up's own.
  char msg[qor::part::kSi5338MessageBytes] = {};
  pt_si5338_rgc_default(img.data(), 2, msg, sizeof msg);
  // PREFX changes only these two fields, at registers 28 and 29: non-zero writes 0 to both, zero
  // writes 2 and 1.
  pt_si5338_rgc_setbits(img.data(), 28, 0x1C, prefx ? 0 : 2, 0, msg, sizeof msg);
  pt_si5338_rgc_setbits(img.data(), 29, 0x18, prefx ? 0 : 1, 0, msg, sizeof msg);
  pt_si5338_rgc_setbits(img.data(), 28, 0x03, 0, 0, msg, sizeof msg);
  pt_si5338_rgc_setbits(img.data(), 28, 0x20, 0, 0, msg, sizeof msg);
  pt_si5338_rgc_setbits(img.data(), 30, 0x18, 0, 0, msg, sizeof msg);
  si5338_soln plan{};
  // Frequencies are in MHz: a reference of 10, with output 2 the one that varies.
  plan.ref_frq = 10;
  plan.ms_critical = 3;
  plan.clk_frq_des[0] = 40;
  plan.clk_frq_des[1] = 10;
  plan.clk_frq_des[2] = f2;
  plan.clk_frq_des[3] = 10;
  plan.clk_frq_des[4] = 10;
  const int planned = pt_si5338_msx_soln(img.data(), &plan, msg, sizeof msg);
  std::fputs(msg, stdout);
  if (planned < 0) {
    std::printf("ERROR: Invalid clock configuration specified. Bad... ");
    return -2;
  }
  auto si = [o](int r, int v, int m) { ctl(o, kPartSi5338, 0, kOpReg, r, v, m); };
  // The outputs are switched off before the image goes in and on again as the last register write,
  // so no half-programmed clock reaches the module.
  si(230, 0x10, 0x10);
  si(241, 0x80, 0x80);
  for (const si5338_reg& e : img) si(e.addr, e.value, e.mask);
  si(49, 0, 0x80);
  si(246, 2, 2);
  si(241, 0x65, 0xFF);
  cmdcfg_delay(o, 25000);
  // Five reads give five answers in this order. The two of register 218 are not used, which is why
  // the copies start at a[2] (237), then a[3] (236) and a[4] (235).
  for (int r : {218, 218, 237, 236, 235}) ctl(o, kPartSi5338, 0, kOpRegRead, r, 0, 0xFF);
  const std::vector<int32_t> a = answers(o, 5);
  // The calibration result the chip found by itself is copied into its override registers; bit 7
  // of register 49 then makes it use them, so it must be set after the three copies.
  si(47, a[2] & 3, 3);
  si(46, a[3] & 0xFF, 0xFF);
  si(45, a[4] & 0xFF, 0xFF);
  si(49, 0x80, 0x80);
  si(230, 0, 0x10);
  cmdcfg_delay(o, 25000);
  return 0;
}

// Unlike pulse(), this holds the chip and control resets up together for 500 µs, with the data
// path already off, then lets both go and waits as long again.
int d2rf_dreset(QUBSTRUCT* p, int port) {
  return result(qor::iom::d2rf_session(p, port, "ENABLE", [](module_obj* o) {
    data_path_off(o);
    wr(o, 0x050, 0x1F);
    wr(o, 0x050, 0x1F);
    ctl(o, kPartChip, 0, kOpValue, 0, 1, 0xFF);
    ctl(o, kPartControl, 0, kOpValue, 0, 1, 0xFF);
    cmdcfg_delay(o, kPulseUs);
    ctl(o, kPartControl, 0, kOpValue, 0, 0, 0xFF);
    ctl(o, kPartChip, 0, kOpValue, 0, 0, 0xFF);
    cmdcfg_delay(o, kPulseUs);
    cmdcfg_bufclr(o);
  }));
}

// The unnamed arguments are ignored, since those settings come from the configuration flags. A
// result of 0 says that the session ran.
int d2rf_implement(QUBSTRUCT* p, int port, int dir, int, int rate, int, int) {
  return result(
      qor::iom::d2rf_session(p, port, "IMPLEMENT", [&](module_obj* o) { implement(o, p, port, dir, double(rate)); }));
}

int d2rf_enable(QUBSTRUCT* p, int port, int on) {
  const int pins = pin_word(p);
  // Ports other than 1 and 2 count as inputs, which also keeps the index inside the module table.
  // A positive module type marks an output.
  const bool output = port >= 1 && port <= 2 ? p->mtype[port - 1] > 0 : false;
  return result(qor::iom::d2rf_session(p, port, "ENABLE", [&](module_obj* o) {
    if (on) {
      ctl(o, kPartState, 0, kOpValue, 0, pins, 0xFF);
      ctl(o, kPartControl, 0, kOpValue, 0, 2, 0xFF);
      ctl(o, kPartTx, 0, kOpValue, 0, 0, 0xFF);
      ctl(o, kPartSwitch, 1, kOpValue, 0, 0, 0xFF);
      // The 6 for an output includes bit 2, the bit d2rf_get_opts tests on this same part.
      ctl(o, kPartChip, 0, kOpValue, 0, output ? 6 : 0, 0xFF);
    } else {
      data_path_off(o);
      wr(o, 0x051, 0x1F);
      wr(o, 0x050, 0x1F);
      ctl(o, kPartTiming, 0, kOpValue, 0, 2, 0xFFFF);
    }
    cmdcfg_bufclr(o);
  }));
}

int d2rf_set_gain(QUBSTRUCT* p, int port, int w) {
  // The second nibble is the third gain, not the second: 0x12345678 gives g1 = 1, g3 = 2, g2 = 52,
  // g4 = 86 and g5 = 120.
  const uint32_t u = uint32_t(w);
  const int g1 = int(u >> 28 & 0xF), g3 = int(u >> 24 & 0xF), g2 = int(u >> 16 & 0xFF), g4 = int(u >> 8 & 0xFF),
            g5 = int(u & 0xFF);
  if (traces(p)) std::printf("Setting RX Gain: %d:%d:%d:%d:%d\n", g1, g3, g2, g4, g5);
  return result(qor::iom::d2rf_session(p, port, "SET GAIN", [&](module_obj* o) {
    d2rf_set_rx_gain(o, g1, g2, g3, g4, g5);
    cmdcfg_bufclr(o);
  }));
}

double d2rf_get_freq(QUBSTRUCT* p, int port) {
  return read_back<double>(p, port, "GET TX RATE", true, [](module_obj* o) { return tx_lo_hz(o); });
}

int d2rf_get_attn(QUBSTRUCT* p, int port) {
  return read_back<int>(p, port, "GET TX RATE", true, [](module_obj* o) {
    const auto a = rd(o, {{0x074, 0xFF}, {0x073, 0xFF}});
    // The two registers hold quarter steps, high byte first, and the shift drops the fraction:
    // 0x00 and 0x28 give 40 >> 2 = 10.
    return (a[0] * 256 + a[1]) >> 2;
  });
}

int d2rf_get_opts(QUBSTRUCT* p, int port) {
  return read_back<int>(p, port, "SET FREQ", false, [](module_obj* o) {
    ctl(o, kPartChip, 0, kOpValueRead, 0, 0, 0xFF);
    // Gives 1 with bit 2 set, as d2rf_enable leaves it for a running output, and 513 otherwise.
    return (answers(o, 1)[0] & 4) ? 1 : 513;
  });
}

double d2rf_get_txrate(QUBSTRUCT* p, int port) {
  return read_back<double>(p, port, "GET TX RATE", true, [p](module_obj* o) {
    const auto a = rd(o, {{0x002, 0x3F}, {0x00A, 0x0F}});
    const double bbpll = d2rf_get_BBPLL(o);
    // As the rate programming writes them: TX code 0x0D interpolates by 4,
    // else by 2; the divider 2^h, halved again with bit 3.
    const int fir_int = (a[0] & 0x3F) == 0x0D ? 4 : 2;
    // Code 0x0A gives 4 * 2 = 8. With a TX code of 0x0D and a PLL at 960 MHz the rate is 960 / (4
    // * 8) = 30 MHz.
    const int clk_div = (1 << (a[1] & 7)) * ((a[1] & 8) ? 2 : 1);
    const double rate = bbpll / (double(fir_int) * clk_div);
    if (traces(p))
      std::printf("Current TX Rate = %f, tx_filters=0x%x, tx_div=0x%x, tx_fir_int=%d, txclk_div=%d\n", rate,
                  unsigned(a[0]), unsigned(a[1]), fir_int, clk_div);
    return rate;
  });
}

} // extern "C"
