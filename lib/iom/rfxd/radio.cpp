// The RF tuner module's radio control: register and settings-RAM writers,
// the radio chip's word and its fields (LNA, band, filter, gain, bias), the
// bandwidth, the option word, the RF level and the frequency dispatch to the
// variant's synthesizer. Traces go to standard error with verbose bit 2.
#include "iom/rfxd/radio.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "iom/rfxd/regs.h"
#include "iom/rfxd/rfxd.h"
#include "iom/rfxd/rfxd_radio.h"

namespace {

namespace tables = qor::iom::rfxd;
using qor::iom::rfxd::trace;

// Radio settings live in the module's settings RAM, registers 160 to 255, and the chip is
// programmed from there. A setter writes its field and calls rficload, which packs bytes 0 to 17
// into two 32-bit words, writes them out and strobes the transfer. As all fields are resent, one
// can change without the caller knowing the others. radreset and radlna_noupdate change only the
// RAM; the chip sees their values at the next load.
constexpr int kRef = 3, kIqCtl = 6, kStrobe = 7, kWord1 = 8, kWord2 = 12, kDetector = 20, kIqOn = 25;
// Bytes 0-17 are the chip's fields, and 18-25 the bias values kept for bands 0, 2 and 1. From 32
// on come wider big-endian values, some of which the key code reads at the same offsets written in
// hex.
constexpr int kRamSize = 96, kRamBand = 1, kRamFilter = 2, kRamVga = 3, kRamBias0 = 9, kRamBias2 = 10, kRamB1 = 12,
              kRamSaved0 = 18, kRamSaved2 = 19, kRamSavedB1 = 20, kRamFreq = 32, kRamGain = 80, kRamBw = 84,
              kRamOpts = 88;
// The stored gain is this minus the attenuation; regs.cpp converts back with its own 72, so both
// must change together.
constexpr int kMaxAtten = 72;

// The active gain table, shared by every card and port.
std::atomic<int> gaintblindex{2};

// n places from first on lie within 0 .. size - 1 (registers or settings
// RAM bytes, as named); else a message.
bool fits(const char* what, int first, int n, int size) {
  const bool ok = first >= 0 && first <= size - n;
  if (!ok) std::printf("rfxd: %s %d (%d bytes) outside 0-%d\n", what, first, n, size - 1);
  return ok;
}
bool span(int reg, int n) { return fits("register", reg, n, 256); }
bool ram_span(int offset, int n) { return fits("settings RAM offset", offset, n, kRamSize); }

void put(QUBSTRUCT* p, int port, int reg, int value) { qub_jpmemwr(p, port, reg, value & 0xFF, 1); }

// n bytes of v, most significant first, from reg on.
void put_be(QUBSTRUCT* p, int port, int reg, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) put(p, port, reg + i, int(v >> (8 * (n - 1 - i))));
}

int ram(QUBSTRUCT* p, int port, int offset) { return rfxd_rdram_c(p, port, offset); }

} // namespace

namespace qor::iom::rfxd {

void trace(const QUBSTRUCT* p, const char* fmt, ...) {
  if (!(p->verbose & QUBV_DUMP)) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

} // namespace qor::iom::rfxd

extern "C" {

int rfxd_mwr(QUBSTRUCT* p, int port, int reg, int value) {
  if (!span(reg, 1)) return -1;
  put(p, port, reg, value);
  return 0;
}

int rfxd_mwrword(QUBSTRUCT* p, int port, int reg, int value) {
  if (!span(reg, 2)) return -1;
  put_be(p, port, reg, uint32_t(value), 2);
  return 0;
}

int rfxd_mwrdword(QUBSTRUCT* p, int port, int reg, uint32_t value) {
  if (!span(reg, 4)) return -1;
  put_be(p, port, reg, value, 4);
  return 0;
}

// The offset is checked first because the register check alone would let offset -1 through as
// register 159.
int rfxd_wrram_c(QUBSTRUCT* p, int port, int offset, int value) {
  return ram_span(offset, 1) ? rfxd_mwr(p, port, 160 + offset, value & 0xFF) : -1;
}
int rfxd_wrram_s(QUBSTRUCT* p, int port, int offset, int value) {
  return ram_span(offset, 2) ? rfxd_mwrword(p, port, 160 + offset, value) : -1;
}
int rfxd_wrram_i(QUBSTRUCT* p, int port, int offset, uint32_t value) {
  return ram_span(offset, 4) ? rfxd_mwrdword(p, port, 160 + offset, value) : -1;
}
int rfxd_wrram_f(QUBSTRUCT* p, int port, int offset, float value) {
  return rfxd_wrram_i(p, port, offset, std::bit_cast<uint32_t>(value));
}
int rfxd_wrram_d(QUBSTRUCT* p, int port, int offset, double value) {
  if (!ram_span(offset, 8)) return -1;
  put_be(p, port, 160 + offset, std::bit_cast<uint64_t>(value), 8);
  return 0;
}

// Both chip words must be in their registers before this pulse of bit 0.
int rfic_start_spi(QUBSTRUCT* p, int port) {
  put(p, port, kStrobe, 1);
  put(p, port, kStrobe, 0);
  return 0;
}

// Each field is masked to its width, so a stray byte (field 11 is set by
// nothing) cannot spill into its neighbours.
int rficload(QUBSTRUCT* p, int port) {
  uint8_t f[18];
  for (int i = 0; i < 18; ++i) f[i] = uint8_t(ram(p, port, i));
  uint32_t w1 = 0, w2 = 0;
  tables::rfic_pack(f, w1, w2);
  trace(p, "rfic1: %08X rfic2: %08x\n", w1, w2);
  rad_disp(p, port);
  put_be(p, port, kWord1, w1, 4);
  put_be(p, port, kWord2, w2, 4);
  return rfic_start_spi(p, port);
}

// Bit 3 of register 3 goes low, then high, and stays high. Live and saved biases get equal
// defaults (9 and 18 both 8), so a later radmode restores the same values.
int radreset(QUBSTRUCT* p, int port) {
  rfxd_mmsk(p, port, kRef, 0xF7, 0);
  rfxd_mmsk(p, port, kRef, 0xF7, 8);
  static constexpr int kDefault[][2] = {{0, 3}, {1, 0}, {2, 15}, {3, 1},  {4, 0},  {5, 0}, {6, 0},
                                        {7, 0}, {8, 0}, {9, 8},  {18, 8}, {10, 0}, {19, 0}};
  for (const auto& d : kDefault) rfxd_wrram_c(p, port, d[0], d[1]);
  for (int i = 0; i < 6; ++i) rfxd_wrram_c(p, port, kRamB1 + i, 0);
  for (int i = 0; i < 6; ++i) rfxd_wrram_c(p, port, kRamSavedB1 + i, 0);
  return 0;
}

int radlna_noupdate(QUBSTRUCT* p, int port, int setting) { return rfxd_wrram_c(p, port, 0, setting & 7); }

int radlna(QUBSTRUCT* p, int port, int setting) {
  radlna_noupdate(p, port, setting);
  return rficload(p, port);
}

int radfl(QUBSTRUCT* p, int port, int index) {
  rfxd_wrram_c(p, port, kRamFilter, index & 31);
  return rficload(p, port);
}

// The RAM keeps the bandwidth as asked and the chip gets the index of the nearest filter corner,
// so the key reads back the request, not the corner.
int rfxd_set_bw(QUBSTRUCT* p, int port, int bw) {
  rfxd_wrram_i(p, port, kRamBw, uint32_t(bw));
  return radfl(p, port, tables::nearest_corner(bw));
}

// Selects a band and restores its saved bias, so switching away and back keeps what radbias set.
// Mode 2, for example, copies byte 19 to field 10 and clears field 9. An unknown mode becomes band
// 3.
int radmode(QUBSTRUCT* p, int port, int mode) {
  int band = mode, b[5] = {}, bias0 = 0, bias2 = 0;
  if (mode == 0) bias0 = ram(p, port, kRamSaved0);
  else if (mode == 1)
    for (int i = 0; i < 5; ++i) b[i] = ram(p, port, kRamSavedB1 + i);
  else if (mode == 2) bias2 = ram(p, port, kRamSaved2);
  else {
    band = 3;
    trace(p, "invalid mode, bypass enabled \n");
  }
  rfxd_wrram_c(p, port, kRamBand, band);
  for (int i = 0; i < 5; ++i) rfxd_wrram_c(p, port, kRamB1 + i, b[i]);
  rfxd_wrram_c(p, port, kRamBias0, bias0);
  rfxd_wrram_c(p, port, kRamBias2, bias2);
  return rficload(p, port);
}

int radbias(QUBSTRUCT* p, int port, int b1, int b2, int b3, int b4, int b5, int b6) {
  // The band now in the RAM decides where the values go, so radmode has to come first. Bands 0 and
  // 2 use only b1; band 3 stores nothing, but the load still runs.
  const int band = ram(p, port, kRamBand);
  if (band == 0) {
    rfxd_wrram_c(p, port, kRamBias0, b1);
    rfxd_wrram_c(p, port, kRamSaved0, b1);
  } else if (band == 2) {
    rfxd_wrram_c(p, port, kRamBias2, b1);
    rfxd_wrram_c(p, port, kRamSaved2, b1);
  } else if (band == 1) {
    const int b[6] = {b1, b2, b3, b4, b5, b6};
    for (int i = 0; i < 6; ++i) {
      rfxd_wrram_c(p, port, kRamB1 + i, b[i]);
      rfxd_wrram_c(p, port, kRamSavedB1 + i, b[i]);
    }
  }
  return rficload(p, port);
}

int radgni(QUBSTRUCT* p, int port, int vga, int fil1, int fil2, int fil3, int fil4, int fil5) {
  // Gains in dB become chip codes for fields 3 to 8: vga 12 gives 4, fil1 6 gives 3, fil2 12 gives
  // 5.
  const int code[6] = {radvga(vga), radgn1(fil1), radgn2(fil2), radgn2(fil3), radgn2(fil4), radgn1(fil5)};
  for (int i = 0; i < 6; ++i) rfxd_wrram_c(p, port, kRamVga + i, code[i]);
  return rficload(p, port);
}

int radgndis(QUBSTRUCT* p, int port, int vga, int fil1, int fil2, int fil3, int fil4, int fil5) {
  const int r = radgni(p, port, vga, fil1, fil2, fil3, fil4, fil5);
  if (p->verbose & QUBV_DUMP) {
    int c[6];
    for (int i = 0; i < 6; ++i) c[i] = ram(p, port, kRamVga + i);
    trace(p, "VGA:%02x FIL1: %d FIL2: %d FIL3: %d FIL4: %d FIL5: %d\n", c[0], c[1], c[2], c[3], c[4], c[5]);
  }
  return r;
}

int radgn(QUBSTRUCT* p, int port, int atten) {
  const tables::GainRow row = tables::gain_row(gaintblindex.load(), atten);
  if (!row.found) {
    trace(p, "Error in gain setting\n");
    return -1;
  }
  const int* g = row.gain;
  return radgni(p, port, g[0], g[1], g[2], g[3], g[4], g[5]);
}

// Worked in 64 bits so that no gain, however far out, overflows.
int rfxd_set_gain(QUBSTRUCT* p, int port, int gain) {
  // The gain is cut to a multiple of 6 toward zero: 40 gives 36, so attenuation 36; 100 gives 96,
  // hence -24, raised to 0. A gain of -6 gives 78, the first step past the maximum, which is put
  // back to 72 and stored as gain 0.
  int64_t atten = kMaxAtten - 6 * (int64_t(gain) / 6);
  if (atten < 0) atten = 0;
  if (atten >= 78) atten = kMaxAtten;
  rfxd_wrram_s(p, port, kRamGain, int(kMaxAtten - atten));
  return radgn(p, port, int(atten));
}

int rfxd_gaintbl_set(QUBSTRUCT*, int, int table) {
  if (table < 0 || table >= tables::kGainTables) {
    std::printf("rfxd: gain table %d outside 0-5\n", table);
    return -1;
  }
  gaintblindex.store(table);
  return 0;
}

int rfxd_gaintbl_get(void) { return gaintblindex.load(); }

int rfxd_set_opts(QUBSTRUCT* p, int port, int opts) {
  trace(p, "RFXD(W) FLAGS: %8.8X \n", unsigned(opts));
  // Must be read before the new word overwrites it, or no bit would show as changed.
  const int prev = rfxd_rdram_i(p, port, kRamOpts);
  rfxd_wrram_i(p, port, kRamOpts, uint32_t(opts));
  if (!(opts & 1)) return 0;
  // Reference, calibration and LNA act only on a changed bit, calibration only from 0 to 1; bits 6
  // and 7 are applied at each write with bit 0 set. Going from 0x01 to 0x31 gives 0x30: radcal
  // runs, then the LNA is set to 3.
  const int changed = (opts ^ prev) & 0xFF;
  if (changed & 2) rfxd_refsel_set(p, port, (opts >> 1) & 1);
  if ((changed & 0x20) && (opts & 0x20)) radcal(p, port);
  const int ais = (opts >> 6) & 1;
  put(p, port, kIqCtl, ais ? 11 : 9);
  put(p, port, kIqOn, ais);
  rfxd_agc_set(p, port, (opts >> 7) & 1);
  if (changed & 0x10) radlna(p, port, opts & 0x10 ? 3 : 6);
  return 0;
}

int rfxd_get_rfpwr(QUBSTRUCT* p, int port) {
  int64_t sum = 0;
  // Each pass pulses bit 3 of the strobe register, waits 10 us and reads the detector word. The
  // average drops its fraction: a sum of 4013 gives 1003.
  for (int i = 0; i < 4; ++i) {
    put(p, port, kStrobe, 8);
    put(p, port, kStrobe, 0);
    rfxd_delay(p, port, 10);
    sum += rfxd_mrdw(p, port, kDetector);
  }
  return tables::detector_dbm(int(sum / 4)) + 3;
}

// A frequency that is not a finite number is refused before any synthesizer
// sees it.
int rfxd_set_freq(QUBSTRUCT* p, int port, double freq) {
  trace(p, "Set frequency %f device %d\n", freq, port);
  // Must precede the mrev lookup, where port 0 would index -1.
  if (port < 1 || port > 2) {
    std::printf("rfxd: port %d is not a module site\n", port);
    return -1;
  }
  if (!std::isfinite(freq)) {
    std::printf("rfxd: frequency %f is not a number of MHz\n", freq);
    return -1;
  }
  const int variant = p->mrev[port - 1];
  int r = 0;
  if (variant == 2) r = synfr(p, port, &freq);
  else if (variant == 3) r = syn25fr(p, port, &freq);
  else r = syn1fr(p, port, freq);
  // Stored after tuning because variants 2 and 3 get a pointer to freq: a value they write back is
  // the one kept.
  rfxd_wrram_d(p, port, kRamFreq, freq);
  return r;
}

} // extern "C"
