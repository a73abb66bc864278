// The selvik module's driver: part access on module port 1, the set-up
// sequence (reference, link plan, synthesizer, converter, transceivers,
// JESD core, sync retries, PPS offset), gain, attenuation and tuning, the
// status reads and the raw test access.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "bus/iomblock.h"
#include "bus/iomparts.h"
#include "bus/iomstate.h"
#include "iom/keyargs.h"
#include "iom/mport.h"
#include "iom/selvik/selvik.h"
#include "iom/selvik/selvik_plan.h"
#include "part/chipimage.h"

using namespace qor::iom::selvik;
using qor::iom::set_state_field;
using qor::iom::state_field;
namespace sp = qor::iom::selvik;

namespace {

// Drives the selvik module, sending its part commands to module port 1 whatever port the caller
// names; that port picks the channel or tuner instead. Set-up repeats a fixed chain of steps until
// the link comes up or the tries run out, carrying its progress in a Setup record. Lasting
// settings live in one state block shared by both ports. Changes go to the hardware and the block
// together, and iom_set_state must follow to write the block back. Gain, attenuation, level,
// temperature and power reads hold the card lock for their whole length.
constexpr int kModule = 1; // every part command goes to module port 1
// Both are bits of word 1 of kPartLink. The first is set while the reference is not locked; the
// second makes selvik_get_clkstat report bit 1 when it is clear.
constexpr int kRefUnlocked = 0x1000, kClockBit = 0x2000;
// Bits of word 1 of kPartRst, the ones get_rststat prints as link_val and pll_locked.
constexpr int kLinkValid = 2, kPllLocked = 0x10;
constexpr int kAttnMax = 31;

int word(const int32_t* st, int off) { return state_word(st, off); }
void set_word(int32_t* st, int off, int v) { set_state_field<int32_t>(st, off, v); }

// Folds any port but 2 onto channel 1, so part numbers and state words indexed by channel stay
// within their pairs.
int channel(int port) { return port == 2 ? 2 : 1; }

// The op passes on to selvik_rd: 1 reads a pin or status word, 3 a register.
int32_t rd(QUBSTRUCT* p, int part, int op, int addr) {
  int32_t v = 0;
  selvik_rd(p, kModule, part, op, addr, &v, kMask);
  return v;
}

int32_t adc_rd(QUBSTRUCT* p, int reg) { return rd(p, kPartAdc, 3, reg); }
void adc_wr(QUBSTRUCT* p, int reg, int v) { selvik_wr(p, kModule, kPartAdc, 2, reg, v, kMask); }

// A read under the card lock.
template <class Fn> int locked(QUBSTRUCT* p, Fn fn) {
  qub_lock(p, 3);
  const int r = fn();
  qub_lock(p, 4);
  return r;
}

// A set-up whose tuning the module refused fails with the frequency named.
int refused_freq(double mhz, int port) {
  std::printf("selvik_setup: RFFREQ=%f MHz refused on port %d\n", mhz, port);
  return -1;
}

int no_state(const char* fn) {
  std::printf("%s: selvik module port 1 has no state block\n", fn);
  return -1;
}

// The set-up flags, read at every set-up.
struct Flags {
  int expert = 0, prefx = 0, gainsel = 1, attn = 0, gain = 0, src[4] = {0, 1, 0, 1}, lmxpwr = 0, lmxidac = 300,
      lmb1 = 9, lmb2 = 15, lmd = 10, pack8 = 0, portsdbg = -1, lsbp = 0, ppstag = 0, mtgo = 0, pack12 = 0, jesdsc = 0,
      pfir = 0, impsel = 0, spinv = 0, jvm = 1, lmxdisable = 0;
  double freq[4] = {625.0, 0, 0, 0};
};

Flags read_flags(QUBSTRUCT* p, int port, int bits) {
  Flags f;
  // Set before the table is read, so that 12-bit data only becomes the default of PACK12 and a
  // flag given explicitly still wins.
  f.pack12 = bits == -12 ? 1 : 0;
  // Each integer flag with its default (the member's initial value).
  struct Int {
    const char* name;
    int* to;
  };
  const Int ints[] = {
      {"RFEXPERT", &f.expert},      {"PREFX", &f.prefx},     {"ADCGAINSEL", &f.gainsel},   {"RFGAIN", &f.gain},
      {"DDCSRC", &f.src[0]},        {"DDCSRC2", &f.src[1]},  {"DDCSRC3", &f.src[2]},       {"DDCSRC4", &f.src[3]},
      {"LMXPWR", &f.lmxpwr},        {"LMXIDAC", &f.lmxidac}, {"ADCLMB1", &f.lmb1},         {"ADCLMB2", &f.lmb2},
      {"ADCLMD", &f.lmd},           {"PACK8DBG", &f.pack8},  {"A2DPORTSDBG", &f.portsdbg}, {"LSBP", &f.lsbp},
      {"PPSTAG", &f.ppstag},        {"MTGO", &f.mtgo},       {"PACK12", &f.pack12},        {"JESDSC", &f.jesdsc},
      {"A2DPFIR", &f.pfir},         {"IMPSEL", &f.impsel},   {"SPINV", &f.spinv},          {"JVMCTRL", &f.jvm},
      {"LMXDISABLE", &f.lmxdisable}};
  for (const Int& i : ints) *i.to = iom_getcfgl(p, port, i.name, *i.to);
  // Read after the loop because its default depends on RFEXPERT: 31 dB in expert mode, otherwise
  // 0.
  f.attn = iom_getcfgl(p, port, "RFATTN", f.expert ? 31 : 0);
  f.freq[0] = iom_getcfgd(p, port, "RFFREQ", f.freq[0]);
  const char* more[] = {"RFFREQ2", "RFFREQ3", "RFFREQ4"};
  // The other tuners default to the first one's frequency, so RFFREQ has to be read before them.
  // RFFREQ=900 with RFFREQ3=950 gives 900, 900, 950, 900.
  for (int k = 1; k < 4; ++k) f.freq[k] = iom_getcfgd(p, port, more[k - 1], f.freq[0]);
  return f;
}

// Port 1's block for the SGO path: the cached one, else a new one.
int32_t* sgo_state(QUBSTRUCT* p) {
  if (int32_t* st = state_of(p)) return st;
  return iom_alloc_state(p, 1, kStateBytes);
}

// The data-path configuration word: each flag shifted into place.
uint32_t config_word(const Flags& f, int bits, int linksel, bool fir90, int mode) {
  // The fields are not masked, so each value must fit its place; linksel, for one, has bits 8 to
  // 10. With bits = -8, linksel = 2, mode = 5 and all else 0 the word is 0xA220.
  return uint32_t(f.lsbp) | uint32_t(f.mtgo) << 1 | uint32_t(f.ppstag) << 2 | uint32_t(f.pack12) << 4 |
         uint32_t(bits == -8) << 5 | uint32_t(f.pack8) << 6 | uint32_t(linksel) << 8 | uint32_t(fir90) << 11 |
         uint32_t(f.impsel) << 12 | uint32_t(mode) << 13;
}

// The PPS offset: the table's base (25 with PACK12) plus MTGOOFF (default
// the base) counts of the planned rate per ns, kept within 32 bits.
int pps_offset(QUBSTRUCT* p, int port, const Flags& f, int code, int decidx, int plan_rate) {
  int32_t base = 0;
  if (!sp::pps_base(code, decidx, base))
    std::printf("Warn: SELVIK JESD link mode %d has no PPS offset, using 0\n", code);
  // Replaced before MTGOOFF is read, so that flag's default becomes 25 as well.
  if (f.pack12) base = 25;
  const int mtgooff = iom_getcfgl(p, port, "MTGOOFF", base);
  // MTGOOFF is in ns and the product in samples of the planned rate. With a base of 25, MTGOOFF
  // left at its default and 500 MHz, the product 12.5 is cut to 12 and the offset is 37. Working
  // in double keeps the product from overflowing an int.
  const double off = double(base) + std::trunc(double(mtgooff) * plan_rate * 1e-9);
  const double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  // Clamped before the conversion, because converting a double outside the int range is undefined.
  const int r = int(std::clamp(off, lo, hi));
  if (detail(p))
    std::fprintf(stderr, "PPS Offset: jesdlmf = %d, idx = [%d][%d], offset = %d\n", code, code - 1, decidx, r);
  return r;
}

} // namespace

namespace qor::iom::selvik {

int state_word(const int32_t* st, int off) { return state_field<int32_t>(st, off); }

// A block shorter than kStateBytes counts as none, since the field offsets would run past its end.
// Callers may use the whole layout once they hold a non-null pointer.
int32_t* state_of(QUBSTRUCT* p) {
  if (p == nullptr) return nullptr;
  int32_t* st = iom_get_state(p, 1);
  if (st == nullptr || qor::bus::state_words(st) * 4 < kStateBytes) return nullptr;
  return st;
}

} // namespace qor::iom::selvik

extern "C" {

// Hides how the parts are addressed. The converter, JESD core and transceivers take address and
// value as separate commands, while other parts take both in one. The port argument is unnamed and
// unused, and the result is 0 in all cases.
int selvik_wr(QUBSTRUCT* p, int, int part, int op, int32_t address, int32_t value, int32_t mask) {
  if (part == kPartAdc || part == kPartJesd) {
    if (op != 0) {
      // The address has to go first, as the value command that follows carries none. The caller's
      // mask applies to the value only.
      iom_prt_cmd(p, kModule, part, op, 1, address, kMask);
      iom_prt_cmd(p, kModule, part, op, 0, value, mask);
    } else {
      iom_prt_cmd(p, kModule, part, 0, 0, value, mask);
    }
  } else if (part == kPartXcvr) {
    if (op == 0) {
      iom_prt_cmd(p, kModule, part, 0, 0, value, 0);
    } else if (address == 0xFFF) {
      // 0xFFF is no register address but a mark for a value that goes out alone; xcvr_setup passes
      // its configuration number this way.
      iom_prt_cmd(p, kModule, part, op, 0, value, 0);
    } else {
      iom_prt_cmd(p, kModule, part, op, 1, address, 0);
      iom_prt_cmd(p, kModule, part, op, 2, value, 0);
    }
  } else {
    iom_prt_cmd(p, kModule, part, op, address, value, mask);
  }
  return 0;
}

// Counterpart of selvik_wr. For the parts with separate addressing it sends the address and then
// reads the data slot, 2 for converter and JESD core and 3 for the transceivers, and the caller's
// op is not passed on. JESD op 1 is the exception and reads a status word directly. A null out
// drops the value.
int selvik_rd(QUBSTRUCT* p, int, int part, int op, int32_t address, int32_t* out, int32_t mask) {
  int32_t v = 0;
  if (part == kPartAdc || (part == kPartJesd && op != 1)) {
    iom_prt_cmd(p, kModule, part, 2, 1, address, kMask);
    iom_prt_crd(p, kModule, part, 3, 2, &v, mask);
  } else if (part == kPartXcvr) {
    iom_prt_cmd(p, kModule, part, 2, 1, address, kMask);
    iom_prt_crd(p, kModule, part, 3, 3, &v, mask);
  } else {
    iom_prt_crd(p, kModule, part, op, address, &v, mask);
  }
  if (out) *out = v;
  return 0;
}

int selvik_ud(QUBSTRUCT* p, int, int us) {
  iom_prt_dly(p, kModule, us);
  return 0;
}

// gain_law splits the gain between attenuator and amplifier. Both the hardware and the block are
// changed, but the block is not written back here; selvik_setkeyl and the set-up do that
// afterwards.
int selvik_set_gain(QUBSTRUCT* p, int port, int gain, int32_t* st) {
  if (st == nullptr) return no_state("selvik_set_gain");
  const int ch = channel(port);
  // Read again at each call, so a later gain change follows the present flag and not the one from
  // set-up.
  const bool expert = iom_getcfgl(p, port, "RFEXPERT", 0) != 0;
  const sp::GainPlan g = sp::gain_law(gain, expert);
  if (expert && g.warn) std::printf("Selvik expert mode gain=%d out of bounds (-6,26)\n", gain);
  else if (g.warn == 1) std::printf("Selvik gain=%d < min=-35\n", gain);
  else if (g.warn == 2) std::printf("Selvik gain=%d > max=30\n", gain);
  // A negative value means this gain leaves the attenuator as it is, in the hardware and in the
  // block.
  if (g.attn >= 0) {
    // The attenuator counts quarter dB: 10 dB is written as 40.
    selvik_wr(p, kModule, ch == 1 ? kPartAttn1 : kPartAttn1 + 1, 2, 0, 4 * g.attn, kMask);
    set_word(st, kAttnWord + 4 * (ch - 1), g.attn);
  }
  // The register runs against the gain: an amp of 26 is written as 0 and an amp of 20 as 6.
  selvik_wr(p, kModule, ch == 1 ? kPartAmp1 : kPartAmp2, 2, 2, 26 - g.amp, kMask);
  set_word(st, kGainWord + 4 * (ch - 1), g.word);
  if (progress(p))
    std::fprintf(stderr, "SELVIK GAIN mport=%d expert=%d gain=%d rfattn=%d rfgain=%d\n", port, int(expert), gain,
                 g.attn, g.amp);
  return 0;
}

int selvik_set_attn(QUBSTRUCT* p, int port, int db, int32_t* st) {
  if (st == nullptr) return no_state("selvik_set_attn");
  // With xstate set the attenuation is handed to doXcvrFunc, and the module's own attenuator and
  // its state word stay as they were.
  if (p->xstate != 0) {
    doXcvrFunc(p, "ATTN", db);
    return 0;
  }
  // The step attenuator spans 0..31 dB: a value beyond is taken within it.
  if (db < 0 || db > kAttnMax) {
    std::printf("Selvik attenuation=%d out of bounds (0,%d)\n", db, kAttnMax);
    db = std::clamp(db, 0, kAttnMax);
  }
  const int ch = channel(port);
  selvik_wr(p, kModule, ch == 1 ? kPartAttn1 : kPartAttn1 + 1, 2, 0, 4 * db, kMask);
  set_word(st, kAttnWord + 4 * (ch - 1), 4 * db);
  return 0;
}

// Tunes one DDC and leaves the frequency really reached in its record. The result is -1, with the
// record as before, when there is no block, no DDC for the port, or a frequency that cannot be
// tuned.
int selvik_set_freq(QUBSTRUCT* p, int port, int32_t* st, double freq) {
  if (st == nullptr) return no_state("selvik_set_freq");
  // What doXcvrFunc returns is the frequency left for the module to tune, so it replaces the
  // request before the finite check.
  if (p->xstate != 0) freq = doXcvrFunc(p, "FREQ", freq);
  if (!std::isfinite(freq)) {
    std::printf("selvik_set_freq: frequency %f MHz refused\n", freq);
    return -1;
  }
  int k = port;
  // In port mode 5 every port tunes the first DDC; in other modes the port number is the DDC
  // number.
  if (word(st, kPortMode) == 5) k = 1;
  if (k < 1 || k > 4) {
    std::printf("selvik_set_freq: no DDC for port %d\n", port);
    return -1;
  }
  const int rec = kDdc + kDdcStride * (k - 1);
  const double before = state_field<double>(st, rec);
  // DDC_setfreq takes its request from the record, so it must be stored first. The old value is
  // kept to be put back if the tuning is refused.
  set_state_field<double>(st, rec, freq);
  if (DDC_setfreq(p, k, st) != 0) {
    set_state_field<double>(st, rec, before);
    return -1;
  }
  const double got = state_field<double>(st, rec);
  if (got != freq) std::printf("WARNING: Desired Frequency %0.16f MHz cannot be met, using %0.16f MHz\n", freq, got);
  return 0;
}

int selvik_setkeyl(QUBSTRUCT* p, int port, int key, int32_t value) {
  int32_t* st = state_of(p);
  if (st == nullptr) return no_state("selvik_setkeyl");
  switch (key) {
  case KEY_RFGAIN: selvik_set_gain(p, port, value, st); break;
  case KEY_RFATTN: selvik_set_attn(p, port, value, st); break;
  case KEY_RFOPTS: set_word(st, kOpts, value); break;
  default: std::printf("Unhandled setkeyl=%d in selvik\n", key); break;
  }
  // Written back after the switch because the setters above change only the block in memory.
  iom_set_state(p, 1);
  return 0;
}

int selvik_get_gain(QUBSTRUCT* p, int port) {
  return locked(p, [&] { return 31 - rd(p, channel(port) == 1 ? kPartAmp1 : kPartAmp2, 3, 2); });
}

int selvik_get_attn(QUBSTRUCT* p, int port) {
  // Rounds quarter dB to whole dB: a reading of 50 is 12.5 dB and returns 13.
  return locked(p, [&] { return int(std::lround(rd(p, kPartAttn1 + channel(port) - 1, 3, 0) / 4.0)); });
}

int selvik_get_adclm(QUBSTRUCT* p, int port) {
  return locked(p, [&] { return int(adclm_to_cf_i32(rd(p, kPartLevel1 + channel(port) - 1, 3, 0))); });
}

// Takes one count at each of two settings of 0x18E6 and scales their distance to kelvin, then to
// Celsius. A distance of 77 counts gives 298.3 - 273.15, so 25. Using the absolute value makes it
// immaterial which count is larger.
int selvik_get_temp(QUBSTRUCT* p, int) {
  return locked(p, [&] {
    adc_wr(p, 0x18E6, 1);
    // The 15 ms lets the reading follow the new setting. The card lock is held through both
    // halves, so other holders of the lock cannot change the setting between them.
    selvik_ud(p, kModule, 15 * kMs);
    const int c1 = int(uint32_t(rd(p, kPartTemp, 3, 0)) >> 16);
    adc_wr(p, 0x18E6, 2);
    selvik_ud(p, kModule, 15 * kMs);
    const int c2 = int(uint32_t(rd(p, kPartTemp, 3, 0)) >> 16);
    return int(std::lround(std::abs(c2 - c1) * 3.874 - 273.15));
  });
}

int selvik_get_rfpwr(QUBSTRUCT* p, int port) {
  return locked(p, [&] {
    const int ch = channel(port);
    const int d = int(uint32_t(rd(p, kPartDet1 + ch - 1, 3, 0)) >> 16);
    const int a = rd(p, kPartAttn1 + ch - 1, 3, 0);
    // The detector count is scaled to dB, and the attenuation, in quarter dB, is added back so
    // that the result does not move with the attenuator. A count of 1000 with an attenuator word
    // of 40 gives 30 - 70 + 10 = -30.
    return int(std::lround(d * 30 * 0.001 - 70 + a * 0.25));
  });
}

// Result bit 0 means a locked external reference: control bit 0 is set in the words reference()
// writes for the external source and clear in the internal ones. Result bit 1 is set while
// kClockBit is clear. Control 0x1101 with status 0x2000 gives 1.
int selvik_get_clkstat(QUBSTRUCT* p, int) {
  const int32_t ctl = rd(p, kPartRef, 1, 0);
  const int32_t status = rd(p, kPartLink, 1, 1);
  rd(p, kPartPps, 1, 1);
  rd(p, kPartPps, 1, 2);
  int r = 0;
  if ((ctl & 1) && !(status & kRefUnlocked)) r |= 1;
  if (!(status & kClockBit)) r |= 2;
  return r;
}

// Drives bit 1 of the reference control low and then high before reading the status, so the call
// acts on the hardware and is no plain read.
int32_t selvik_get_linkstat(QUBSTRUCT* p) {
  const int32_t v = rd(p, kPartRef, 1, 0);
  selvik_wr(p, kModule, kPartRef, 0, 0, v | 4, kMask);
  selvik_wr(p, kModule, kPartRef, 0, 0, v & 0xFFFD, kMask);
  selvik_wr(p, kModule, kPartRef, 0, 0, v | 2, kMask);
  // The queued writes are run first, so that the 20 ms wait falls between them and the status
  // read.
  iom_exec(p, kModule);
  udelay(20 * kMs);
  return rd(p, kPartRef, 1, 1);
}

double selvik_ntpoff(QUBSTRUCT* p, int) {
  const uint32_t w = uint32_t(iom_rd(p, kModule, 0x5F00, 4));
  // Passes only words whose upper half is above 10000, so the division below cannot meet a zero.
  // The -1 stands apart from real results, which lie within half a second of zero.
  if (w <= 0x2710FFFFu) return -1.0;
  const double t = qub_time();
  // The lower half over the upper half is the module's fraction of a second. With 10000 over
  // 20000, or 0.5, a host time of 100.7 gives 0.2; 100.4 gives 0.9, which the next line wraps to
  // -0.1.
  double x = std::fmod(t - double(w & 0xFFFF) / double(w >> 16), 1.0);
  if (x > 0.5) x -= 1.0;
  return x;
}

int selvik_set_jesd(QUBSTRUCT* p, int, int reg, int32_t value) {
  selvik_wr(p, kModule, kPartJesd, 2, reg, value, kMask);
  return 0;
}

// Op 2 still reads a register, because selvik_rd treats a JESD op other than 1 as an addressed
// read.
int32_t selvik_get_jesd(QUBSTRUCT* p, int, int reg) { return rd(p, kPartJesd, 2, reg); }

int selvik_get_ad6688(QUBSTRUCT* p) {
  const int32_t v = adc_rd(p, 0x128);
  if (detail(p)) std::printf("SYSREF Status 1 = 0x%x\n", unsigned(v));
  return 0;
}

// Useful as a key to the two status words: transceivers() waits on cal_busy and lockedtodata of
// the second, and jesd_link tests link_val of the first.
int get_rststat(QUBSTRUCT* p, int) {
  const uint32_t s1 = uint32_t(rd(p, kPartRst, 1, 1)), s2 = uint32_t(rd(p, kPartRst, 1, 2));
  std::printf("JESD RST STAT[0] = 0x%x\n", s1);
  std::printf("JESD RST STAT[1] = 0x%x\n", s2);
  std::printf("jesd_rst = 0x%x\n", s1 & 1);
  std::printf("link_val = 0x%x\n", (s1 >> 1) & 1);
  std::printf("pll_locked = 0x%x\n", (s1 >> 4) & 1);
  std::printf("digital_rst = %d, analog_rst = %d\n", int((s1 >> 5) & 1), int((s1 >> 6) & 1));
  std::printf("waitrequest = %d\n", int((s1 >> 7) & 1));
  std::printf("rx_ready = 0x%x\n", (s1 >> 8) & 0xFF);
  std::printf("cal_busy = 0x%x\n", s2 & 0xFF);
  std::printf("lockedtodata = 0x%x\n", (s2 >> 8) & 0xFF);
  return 0;
}

// A raw write steered by flags. SELVIKJESDRST takes precedence and leaves the address and data
// flags unread. Otherwise SELVIKPIN chooses between a pin write (op 0) and a register write (op
// 2).
int selvik_testset(QUBSTRUCT* p) {
  if (iom_getcfgl(p, 1, "SELVIKJESDRST", 0) != 0) {
    if (progress(p)) std::fprintf(stderr, "TQZ: Running initjesd\n");
    ad6688_initjesd(p, kModule);
    iom_exec(p, kModule);
    return 0;
  }
  const int id = iom_getcfgl(p, 1, "SELVIKPID", 13), pin = iom_getcfgl(p, 1, "SELVIKPIN", 0);
  const int addr = iom_getcfgl(p, 1, "SELVIKADDR", 0), data = iom_getcfgl(p, 1, "SELVIKDATA", 0);
  if (progress(p))
    std::fprintf(stderr,
                 pin ? "TQZ: in selvik_testset PIN WR: id=%d, addr=0x%x, data=0x%x\n"
                     : "TQZ: in selvik_testset REG WR: id=%d, addr=0x%x, data=0x%x\n",
                 id, unsigned(addr), unsigned(data));
  selvik_wr(p, kModule, id, pin ? 0 : 2, addr, data, kMask);
  iom_exec(p, kModule);
  return 0;
}

int32_t selvik_testget(QUBSTRUCT* p) {
  const int id = iom_getcfgl(p, 1, "SELVIKPID", 13), pin = iom_getcfgl(p, 1, "SELVIKPIN", 0);
  const int addr = iom_getcfgl(p, 1, "SELVIKADDR", 0);
  // Ops 1 and 3 are the reading counterparts of the 0 and 2 in selvik_testset, so the same flags
  // read back the same place.
  const int32_t v = rd(p, id, pin ? 1 : 3, addr);
  if (progress(p))
    std::fprintf(stderr,
                 pin ? "TQZ: in selvik_testget PIN RD: id=%d, addr=0x%x, data=0x%x\n"
                     : "TQZ: in selvik_testget REG RD: id=%d, addr=0x%x, data=0x%x\n",
                 id, unsigned(addr), unsigned(v));
  return v;
}

} // extern "C"

namespace {

// The set-up of a port under way: what the caller asked, the flags, the
// state block and what each attempt's steps work out. A step that ends the
// set-up leaves its answer in result.
struct Setup {
  // selvik_setup fills the members down to the flags by position, so their order must match its
  // initializer.
  QUBSTRUCT* p;
  int port, bits, rate;
  Flags f;
  bool lo = false;       // the local oscillator is active
  int32_t* st = nullptr; // the module's state block
  int attempt = 1;       // attempts at reference and link
  int retries = 0;       // restarts of a link out of sync
  bool fir80 = false;    // the 80 % filter, once it had to be taken
  // One attempt's plan.
  bool fir90 = false; // the 90 % filter (twice the rate through the link)
  int plan_rate = 0;  // the rate the link is planned for
  double adc = 0;     // the converter's clock (MHz)
  int divider = 0, linksel = 0, decidx = 0;
  // lockmask has one bit for each lane whose receiver lock is awaited.
  int dec = 0, M = 0, lockmask = 0;
  int mode = 0;  // the port mode
  double f1 = 0; // the first tuner's frequency
  int src1 = 0;  // and its source
  int result = -1;
};

// How one attempt ended.
enum class Attempt {
  Stopped, // refused: the set-up ends with result
  Failed,  // no reference lock or no valid link: another attempt
  Resync,  // the link came up out of sync: set up again
  Synced,  // the link is up: the PPS offset ends the set-up
};

// Ends the set-up with a message: the module's commands run, the state is
// marked set, -1.
int give_up(QUBSTRUCT* p, const char* message) {
  std::printf("%s", message);
  iom_exec(p, kModule);
  iom_set_state(p, 1);
  return -1;
}

// A port of the synthesized-output module: gain, frequency and attenuation
// into its state.
int sgo_port(Setup& c) {
  QUBSTRUCT* p = c.p;
  if (progress(p)) std::fprintf(stderr, "SELVIK setup SGO port\n");
  int32_t* st = sgo_state(p);
  if (st == nullptr) return -1;
  selvik_set_gain(p, c.port, c.f.gain, st);
  // The result is kept rather than returned at once, so that the attenuation is still set, the
  // commands run and the block is written back before a refusal is reported.
  const int tuned = selvik_set_freq(p, c.port, st, c.f.freq[0]);
  if (c.f.expert || c.lo) selvik_set_attn(p, c.port, c.f.attn, st);
  iom_exec(p, kModule);
  iom_set_state(p, 1);
  if (tuned < 0) return refused_freq(c.f.freq[0], c.port);
  return word(st, kPortMode);
}

// The 10 MHz reference, external or internal; whether it locked.
bool reference(Setup& c) {
  QUBSTRUCT* p = c.p;
  // Both rows take the same path and differ in the low byte that selects the source: bit 10 is
  // raised, dropped again, and then bit 12 is raised. The 100 ms between writes makes the sequence
  // take about 300 ms.
  const int32_t ext[4] = {0x101, 0x501, 0x101, 0x1101}, in[4] = {0x110, 0x510, 0x110, 0x1110};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) selvik_ud(p, kModule, 100 * kMs);
    selvik_wr(p, kModule, kPartRef, 0, 0, c.f.prefx ? ext[i] : in[i], kMask);
  }
  if (rd(p, kPartLink, 1, 1) & kRefUnlocked) {
    std::printf("Warn: Failed lock to %sternal 10MHz reference\n", c.f.prefx ? "ex" : "in");
    return false;
  }
  return true;
}

// The 90 % filter where it may serve (until the 80 % one had to be taken).
void fir_mode(Setup& c) {
  // Once fir80 is set it stays so for later attempts, since Setup outlives them. With A2DPFIR=1 a
  // rate of 250 MHz is planned as 500 MHz. The upper limit also keeps the doubled rate within an
  // int.
  c.fir90 = !c.fir80 && c.f.pfir == 1 && c.rate >= 100000000 && c.rate <= 600000000;
  if (c.fir90) {
    if (detail(c.p)) std::fprintf(stderr, "Using 90%% FIR\n");
    c.plan_rate = 2 * c.rate;
  } else {
    c.fir80 = true;
    if (detail(c.p)) std::fprintf(stderr, "Using 80%% FIR\n");
  }
}

// The link's lanes, converters and decimation for the planned rate.
bool link_plan(Setup& c) {
  QUBSTRUCT* p = c.p;
  c.adc = jesd_findLMF(p, kModule, c.plan_rate, c.st, &c.divider, &c.linksel, &c.decidx);
  // A negative clock is how jesd_findLMF reports failure. Another attempt would plan the same
  // rate, so the set-up stops here.
  if (c.adc < 0) {
    c.result = give_up(p, "ERROR: Invalid A2D Setup, Change Rate or Sample Rate");
    return false;
  }
  c.dec = word(c.st, kLinkDec);
  c.M = word(c.st, kLinkM);
  // Eight lanes wait for eight locks; other lane counts wait for the low four bits.
  c.lockmask = word(c.st, kLinkL) == 8 ? 0xFF : 0xF;
  // LINK_SEL overrides the planner's choice and so must be read after the plan.
  c.linksel = iom_getcfgl(p, c.port, "LINK_SEL", c.linksel);
  return true;
}

// The output rate, the port mode, the state and the configuration word.
void port_mode(Setup& c) {
  QUBSTRUCT* p = c.p;
  const Flags& f = c.f;
  const int w = f.pack12 ? 12 : c.bits == -8 ? 8 : 16;
  // Output in MB/s, with two values per sample. An ADC clock of 3000 MHz, decimation 12 and 16
  // bits give 1000 and so mode 4; decimation 4 gives 3000 and mode 5. The 90 % filter has doubled
  // the planned rate, hence the halving.
  int out = int(std::trunc(2 * c.adc / c.dec * w / 8));
  if (c.fir90) out /= 2;
  // A2DPORTSDBG at zero or above forces the mode; its default of -1 leaves the choice to the
  // output rate.
  c.mode = f.portsdbg >= 0 ? f.portsdbg : out <= 2000 ? 4 : 5;
  c.f1 = f.freq[0];
  if (p->xstate > 0) c.f1 = doXcvrFunc(p, "FREQ", f.freq[0]);
  c.src1 = (c.mode == 5 && c.port == 2) ? 1 : f.src[0];
  // The block must be filled before tune() runs, because ad6688_cfg and DDC_setfreq take the
  // clock, gain selection, decimations, sources and frequencies from it.
  set_word(c.st, kPortMode, c.mode);
  set_state_field<double>(c.st, kAdc, c.adc);
  set_word(c.st, kGainSel, f.gainsel);
  for (int k = 0; k < 4; ++k) {
    const int rec = kDdc + kDdcStride * k;
    // Only the first record takes the frequency and source adjusted above; the others keep their
    // flags. The decimation is common to all four.
    set_state_field<double>(c.st, rec, k == 0 ? c.f1 : f.freq[k]);
    set_word(c.st, rec + 8, c.dec);
    set_word(c.st, rec + 12, k == 0 ? c.src1 : f.src[k]);
  }
  set_word(c.st, kSpinv, f.spinv);
  selvik_wr(p, kModule, kPartConfig, 0, 0, int32_t(config_word(f, c.bits, c.linksel, c.fir90, c.mode)), kMask);
  if (progress(p))
    std::fprintf(stderr, "SELVIK RFRATE = %f, RFDEC = %d, RFFREQ = %f, DDCSRC = %d, M=%d\n", c.adc, c.dec, c.f1, c.src1,
                 c.M);
  if (detail(p)) std::fprintf(stderr, "SELVIK LVDS Rate=%d MB/s, A2DPORTS=%d\n", out, c.mode);
}

// The synthesizer, the converter and its tuners, attenuation and gain.
bool tune(Setup& c) {
  QUBSTRUCT* p = c.p;
  selvik_wr(p, kModule, kPartLmx, 0, 0, 0, kMask);
  selvik_ud(p, kModule, 5 * kMs);
  // Link, transceivers and resets are put in their held state before the clocks change.
  // transceivers() and jesd_link() release them step by step once the clock is up.
  selvik_wr(p, kModule, kPartLink, 0, 0, 0, kMask);
  selvik_wr(p, kModule, kPartXcvr, 0, 0, 1, 0);
  selvik_wr(p, kModule, kPartRst, 0, 0, 6, kMask);
  // The synthesizer is set to twice the converter clock, in Hz: 3000 MHz becomes 6e9.
  selvik_lmx2592(p, kModule, c.divider, c.f.lmxpwr, 8, 0, 2 * c.adc * 1e6, c.f.lmxidac, 0);
  // Starts with a reset of the converter, so the tuning and the single register writes below have
  // to come after it.
  ad6688_cfg(p, kModule, c.st);
  if (DDC_setfreq(p, c.port, c.st) != 0) {
    iom_exec(p, kModule);
    iom_set_state(p, 1);
    c.result = refused_freq(c.f1, c.port);
    return false;
  }
  adc_wr(p, 0x550, 6);
  // 0x327 and 0x347 are the same register in the first two DDC blocks. They hold 5 while the link
  // is brought up, and jesd_link sets them back to 0 once it sees sync.
  adc_wr(p, 0x327, 5);
  adc_wr(p, 0x347, 5);
  if (c.f.expert || c.lo) selvik_set_attn(p, c.port, c.f.attn, c.st);
  // Comes after the attenuation, so where gain_law yields an attenuator value, that value replaces
  // RFATTN.
  selvik_set_gain(p, c.port, c.f.gain, c.st);
  return true;
}

// The transceivers: PLL, resets released, calibration and lock awaited.
void transceivers(Setup& c) {
  QUBSTRUCT* p = c.p;
  if (detail(p)) {
    const int32_t s1 = rd(p, kPartRst, 1, 1), s2 = rd(p, kPartRst, 1, 2);
    std::fprintf(stderr, "SELVIK CORE PLL NEEDS TO BE LOCKED: %d\n", (s1 & kPllLocked) ? 1 : 0);
    std::fprintf(stderr, "SELVIK XCVR CALIBRATION NEEDS TO COMPLETE (0 = DONE): 0x%x\n", unsigned(s2 & 0xFF));
    std::fprintf(stderr, "SELVIK Configure XCVR PLL\n");
  }
  selvik_wr(p, kModule, kPartXcvr, 0, 0, 0, 0);
  xcvr_setup(p, kModule, c.st);
  selvik_ud(p, kModule, 5 * kMs);
  if (detail(p)) std::fprintf(stderr, "SELVIK Releasing Xcvr Resets\n");
  selvik_ud(p, kModule, 500);
  // tune() left 6 in this word; going to 4 and then to 0 releases the resets in two steps, 5 ms
  // apart.
  selvik_wr(p, kModule, kPartRst, 0, 0, 4, kMask);
  selvik_ud(p, kModule, 5 * kMs);
  selvik_wr(p, kModule, kPartRst, 0, 0, 0, kMask);
  // Ends early once no channel is calibrating and the awaited lanes are locked: a second word of
  // 0xFF00 with a lockmask of 0xFF does. Running out of polls is not an error here, as jesd_link
  // judges the link itself.
  for (int i = 0; i < 10; ++i) {
    const int32_t s1 = rd(p, kPartRst, 1, 1), s2 = rd(p, kPartRst, 1, 2);
    const int busy = s2 & 0xFF, locks = (s2 >> 8) & c.lockmask;
    if (detail(p))
      std::fprintf(stderr, "XCVR Setup %d: calbusy = %x, rxlock = %x, link_val = 0x%x\n", i, unsigned(busy),
                   unsigned(locks), unsigned((s1 & kLinkValid) >> 1));
    if (busy == 0 && locks == c.lockmask) break;
  }
}

// The JESD core and link, the level detectors; whether the link came up
// and in sync.
Attempt jesd_link(Setup& c) {
  QUBSTRUCT* p = c.p;
  if (detail(p)) std::fprintf(stderr, "SELVIK Releasing AVS Reset\n");
  // The core's register access comes out of reset before jesd_setup writes to it, and the link
  // reset is released only after the registers are in.
  selvik_wr(p, kModule, kPartJesd, 0, 0, 1, kMask);
  if (detail(p)) std::fprintf(stderr, "SELVIK Configuring JESD Core\n");
  jesd_setup(p, kModule, c.st);
  if (detail(p)) std::fprintf(stderr, "SELVIK Releasing Link Reset\n");
  selvik_wr(p, kModule, kPartLink, 0, 0, 1, kMask);
  if (word(c.st, kLinkSubclass) == 1) {
    if (detail(p)) std::fprintf(stderr, "SELVIK Enabling SYSREF\n");
    selvik_wr(p, kModule, kPartRst, 0, 0, 0x80, kMask);
  }
  for (int part : {kPartLevel1, kPartLevel1 + 1}) {
    selvik_wr(p, kModule, part, 2, 1, c.f.lmb1 & 0xFF, kMask);
    selvik_wr(p, kModule, part, 2, 2, c.f.lmb2 & 0xFF, kMask);
    selvik_wr(p, kModule, part, 2, 3, c.f.lmd & 0xFF, kMask);
  }
  const int32_t clk = adc_rd(p, 0x11B), pll = adc_rd(p, 0x56F);
  const int32_t s2 = rd(p, kPartRst, 1, 2), s1 = rd(p, kPartRst, 1, 1);
  if (detail(p)) {
    std::fprintf(stderr, "SELVIK AD6688 Clock Status: 0x%x\n", unsigned(clk));
    std::fprintf(stderr, "SELVIK AD6688 PLL Status: 0x%x\n", unsigned(pll));
    std::fprintf(stderr, "SELVIK XCVR CALIBRATION STAT(0 = DONE): 0x%x\n", unsigned(s2));
    std::fprintf(stderr, "JESD RX Link status = %d\n", int((s1 & kLinkValid) >> 1));
  }
  // No valid link counts against the attempts in selvik_setup, while a valid link out of sync
  // counts against retries.
  if (!(s1 & kLinkValid)) return Attempt::Failed;
  const int syncs = rd(p, kPartSync, 1, 1);
  if (detail(p)) std::fprintf(stderr, "JESD Sync = %d\n", syncs);
  if (syncs >= 3) {
    adc_wr(p, 0x327, 0);
    adc_wr(p, 0x347, 0);
    return Attempt::Synced;
  }
  // The count runs across the whole set-up. Three restarts are allowed; at the fourth miss the
  // error is printed and the set-up goes on to its end with the port mode as its result.
  if (++c.retries <= 3) {
    if (progress(p)) {
      std::fprintf(stderr, "JESD Not in Sync (%d)!! Retry...\n", syncs);
      std::fprintf(stderr, "SELVIK JESD not locked, reconfiguring %d\n", c.attempt - 1);
    }
    return Attempt::Resync;
  }
  std::printf("ERROR: JESD Not in Sync (%d)!!\n", syncs);
  return Attempt::Synced;
}

// One attempt: gains down, reference, filter, link plan, port mode, tuning,
// transceivers and link.
Attempt attempt(Setup& c) {
  // Both channels are turned down before reference and clocks change. tune() later restores the
  // gain of the port being set up only.
  selvik_set_gain(c.p, 1, -30, c.st);
  selvik_set_gain(c.p, 2, -30, c.st);
  // Setup outlives an attempt, so the plan is reset here; fir_mode relies on plan_rate being the
  // plain rate. fir80, retries and the attempt count are carried over on purpose.
  c.plan_rate = c.rate;
  c.decidx = 0;
  c.mode = 0;
  c.adc = 0;
  if (!reference(c)) return Attempt::Failed;
  fir_mode(c);
  if (!link_plan(c)) return Attempt::Stopped;
  port_mode(c);
  if (!tune(c)) return Attempt::Stopped;
  transceivers(c);
  return jesd_link(c);
}

// The PPS offset of the synced link, the commands run; the port mode.
int pps_step(Setup& c) {
  QUBSTRUCT* p = c.p;
  // The link mode is bits 13 to 15 of the core's status word: 0xA000 gives 5. It selects the PPS
  // base together with the decimation index from the plan.
  const int code = int((uint32_t(rd(p, kPartJesd, 1, 1)) >> 13) & 7);
  const int32_t sysref = adc_rd(p, 0x128);
  if (detail(p)) std::fprintf(stderr, "SYSREF Status 1 = 0x%x\n", unsigned(sysref));
  if (c.f.lmxdisable) {
    if (detail(p)) std::fprintf(stderr, "Disabling LMX clk for JESD reference\n");
    selvik_wr(p, kModule, kPartLmx, 2, 46, 0xA1, kMask);
  }
  selvik_wr(p, kModule, kPartPps, 2, 0, pps_offset(p, c.port, c.f, code, c.decidx, c.plan_rate), kMask);
  iom_exec(p, kModule);
  iom_set_state(p, 1);
  return c.mode;
}

} // namespace

extern "C" {

// Returns the port mode, or -1. The unnamed third and sixth arguments are not used: the gain comes
// from the RFGAIN flag.
int selvik_setup(QUBSTRUCT* p, int port, int, int bits, int rate, int, int flags) {
  const double start = qub_time();
  Setup c{p, port, bits, rate, read_flags(p, port, bits)};
  iom_init(p);
  iom_set_prt_jvm(p, kModule, c.f.jvm);
  c.lo = p->xloact != 0;
  // Branches off before the allocation below, because sgo_port prefers the cached block and
  // returns the port mode stored in it.
  if (uint32_t(flags) & qor::iom::mport::kFlag20) return sgo_port(c);
  c.st = iom_alloc_state(p, 1, kStateBytes);
  if (c.st == nullptr) return -1;
  // Written once, outside the loop: store_link never touches the subclass, so it holds for all
  // attempts.
  set_word(c.st, kLinkSubclass, c.f.jesdsc);
  // The loop is bounded: the third failure ends it and at most three resyncs are granted, so no
  // more than six attempts run. Each continue restarts the for loop, not the switch.
  for (;;) {
    switch (attempt(c)) {
    case Attempt::Stopped: return c.result;
    case Attempt::Resync: continue;
    case Attempt::Failed:
      if (++c.attempt > 3) return give_up(p, "Error setting up SELVIK, check reference");
      continue;
    case Attempt::Synced: {
      const int mode = pps_step(c);
      if (progress(p)) std::fprintf(stderr, "SELVIK setup elapsed time=%f sec\n", qub_time() - start);
      return mode;
    }
    }
  }
}

} // extern "C"
