// The module's debug commands 0x81-0x8F, written to the JTAG window's
// addresses of the same numbers (the window prints the menu for 0x80): the
// data word carries the arguments. Prints go to standard error with verbose
// bit 2.
#include <cstdarg>
#include <cstdio>

#include "iom/rfxd/radio.h"
#include "iom/rfxd/regs.h"
#include "iom/rfxd/rfxd.h"

namespace {

// Turns a command code and one 32-bit argument word into calls on the tuner's registers, clocks,
// converters and synthesizers. rfxd_debug_op picks the command, and most helpers above it unpack
// fields from the word and do the work. Results are visible only through say, which prints nothing
// unless the dump bit is set, but the hardware accesses happen either way. The return value is 0
// for each code, unknown ones included.
bool dump(const QUBSTRUCT* p) { return (p->verbose & QUBV_DUMP) != 0; }

[[gnu::format(printf, 2, 3)]] void say(const QUBSTRUCT* p, const char* fmt, ...) {
  if (!dump(p)) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

void put(QUBSTRUCT* p, int port, int reg, int v) { rfxd_mwr(p, port, reg, v); }

// The six 4-bit fields of d, most significant first.
void nibbles(uint32_t d, int out[6]) {
  // 0x123456 gives 1, 2, 3, 4, 5, 6; the top byte is ignored.
  for (int i = 0; i < 6; ++i) out[i] = int((d >> (20 - 4 * i)) & 15);
}

// Two 16-bit registers read in order, printed as one line.
void word_pair(QUBSTRUCT* p, int port, const char* fmt, int reg) {
  // Read into locals because C++ does not fix the order in which call arguments are evaluated.
  const int first = rfxd_mrdw(p, port, reg);
  const int second = rfxd_mrdw(p, port, reg + 2);
  say(p, fmt, unsigned(first), unsigned(second));
}

// IQ compensation: off, on, or its registers printed (register 25 selects
// what register 41 reports), leaving it on.
void iq_comp(QUBSTRUCT* p, int port, int32_t d) {
  constexpr int kMode = 6, kSelect = 25, kReport = 41;
  if (d == 0) {
    put(p, port, kMode, 9);
    put(p, port, kSelect, 0);
  } else if (d == 1) {
    put(p, port, kMode, 11);
    put(p, port, kSelect, 1);
  } else if (d == 2) {
    put(p, port, kSelect, 0);
    const int version = rfxd_mrd(p, port, kReport);
    say(p, "Version = %02x\n", unsigned(version));
    put(p, port, kSelect, 16);
    const int status = rfxd_mrd(p, port, kReport);
    say(p, "Status  = %02x\n", unsigned(status));
    word_pair(p, port, "taps    - %04x %04x\n", 42);
    word_pair(p, port, "diag    - %04x %04x\n", 46);
    word_pair(p, port, "dc      - %04x %04x\n", 50);
    put(p, port, kSelect, 3);
    put(p, port, kSelect, 0);
    put(p, port, kMode, 11);
    put(p, port, kSelect, 1);
  }
}

void read_print(const QUBSTRUCT* p, uint32_t slave, int reg, int value) {
  say(p, "Read from slave %x address %x data %x\n", slave, unsigned(reg), unsigned(value));
}

// Chip and bus access: slave in the top byte, register, 16-bit value.
void bus_access(QUBSTRUCT* p, int port, int32_t d) {
  // Worked on as unsigned, since a slave of 0x80 or more makes d negative. 0xA0100055 is slave
  // 0xA0, register 0x10, value 0x55: an EEPROM write.
  const uint32_t u = uint32_t(d), slave = u >> 24;
  const int reg = int((u >> 16) & 0xFF);
  int value = int(u & 0xFFFF);
  if (u > 0x31FFFFFFu) {
    if (slave == 0xE0) write_si5338(p, port, reg, value);
    else if (u < 0xE1000000u && slave == 0xA0) i2c_wr(p, port, 0xA0, reg, value);
    else if (u < 0xE1000000u && slave == 0xA1) read_print(p, slave, reg, i2c_rd(p, port, 0xA1, reg));
    else if (slave == 0xE1) read_print(p, slave, reg, read_si5338(p, port, reg));
    else if (u & 0x1000000u) read_print(p, slave, reg, value);
    return;
  }
  switch (slave) {
  case 0: adcwr(p, port, reg, value); break;
  case 2: rfxd_gaintbl_set(p, port, value); break;
  case 0x10:
    adcwr(p, port, 4, 3);
    rfxd_mmsk(p, port, 2, 0xF7, 8);
    break;
  case 0x12:
    adcwr(p, port, 4, 1);
    rfxd_mmsk(p, port, 2, 0xF7, 0);
    break;
  case 0x14: say(p, "Freq = %f\n", rfxd_get_freq(p, port)); break;
  case 0x30: i2c_wr(p, port, 0x30, reg, value); break;
  case 0x31: read_print(p, slave, reg, i2c_rd(p, port, 0x31, reg)); break;
  default:
    // Slaves with the low bit set are read addresses. One without a case here causes no bus
    // access, and the word's own low half is printed back.
    if (u & 0x1000000u) read_print(p, slave, reg, value);
  }
}

void dac_chan(QUBSTRUCT* p, int port, int32_t d) {
  const int board = rfxd_mrd(p, port, 4);
  const int chan = int(uint32_t(d) >> 16);
  // The low half is a fraction of full scale: 0x00028000 on boards 4 to 7 is 32768 * 5.0 / 65535,
  // about 2.5 V on channel 2. The channel's range is checked in dac_setchan.
  const double volts = (d & 0xFFFF) * (board >= 4 && board <= 7 ? 5.0 : 3.3) / 65535;
  dac_setchan(p, port, chan, volts);
  say(p, "Set dac channel %d to %f volts\n", chan, volts);
}

void synth_access(QUBSTRUCT* p, int port, int32_t d) {
  const int addr = (d >> 8) & 0xFF;
  // The port test guards the mrev index. On revision 3 the low three bits pick the register;
  // otherwise bit 16 means write, bit 17 dump and neither read, so 0x11234 writes 0x34 to address
  // 0x12.
  if (port >= 1 && port <= 2 && p->mrev[port - 1] == 3) syn25wr(p, port, d & 7, d);
  else if (d & 0x10000) {
    synwr(p, port, addr, d);
    say(p, "synwr - address: %02x data: %02x\n", unsigned(addr), unsigned(d & 0xFF));
  } else if (d & 0x20000) syndump(p, port);
  else say(p, "synrd - address: %02x data: %02x\n", unsigned(addr), unsigned(synrd(p, port, addr)));
}

void hw_tests(QUBSTRUCT* p, int port, int32_t d) {
  if (d == 1) synth2_limits(p, port);
  else if (d == 2) {
    // Register 7 is pulsed and given a short delay before register 20 is read, so the raw value is
    // a new one.
    put(p, port, 7, 8);
    put(p, port, 7, 0);
    rfxd_delay(p, port, 10);
    const int raw = rfxd_mrdw(p, port, 20);
    say(p, "RSSI raw: %d RSSI dBm: %d\n", raw, rfxd_get_rfpwr(p, port));
  } else if (d == 3) say(p, "RSSI %d\n", rfxd_get_rfpwr(p, port));
  else switch (d & 0xF0) {
    case 0x80: syn25csr(p, port, d & 1); break;
    case 0x90: syn25lowspur(p, port, d & 3); break;
    case 0xA0: syn25pwr(p, port, d & 3); break;
    case 0xB0: syn25phase(p, port, d); break;
    case 0xC0: syn25cp(p, port, d); break;
    default: break;
    }
}

} // namespace

extern "C" int rfxd_debug_op(QUBSTRUCT* p, int port, int code, int32_t d) {
  int g[6];
  switch (code) {
  case 0x81: iq_comp(p, port, d); break;
  case 0x82: radfl(p, port, d); break;
  case 0x83:
    nibbles(uint32_t(d), g);
    // Gains are given in steps of 6: 0x210000 passes 12, 6 and four zeros.
    radgni(p, port, 6 * g[0], 6 * g[1], 6 * g[2], 6 * g[3], 6 * g[4], 6 * g[5]);
    break;
  case 0x84:
    if (d == 0) radcal(p, port);
    else if (d == 1) dc_offset_intersect(p, port);
    else minmax_print(p, port);
    break;
  case 0x85:
    // Bit 1 chooses between reference and sample clock, and bit 0 is external: 3 selects the
    // external reference, 1 the external sample clock.
    if (d & 2) rfxd_refsel_set(p, port, d & 1);
    else rfxd_fssel_set(p, port, d & 1);
    break;
  case 0x86: bus_access(p, port, d); break;
  case 0x87: radlna(p, port, d & 7); break;
  case 0x88: dac_chan(p, port, d); break;
  case 0x89: synth_access(p, port, d); break;
  case 0x8A:
    nibbles(uint32_t(d), g);
    radbias(p, port, g[0], g[1], g[2], g[3], g[4], g[5]);
    break;
  case 0x8B: rfxd_dumpram2(p, port); break;
  case 0x8C: rfxd_agc_init(p, port, (d >> 8) & 0xFF, d & 0xFF); break;
  case 0x8D: rfxd_agc_get_pwr(p, port); break;
  case 0x8E: rfxd_agc_update(p, port); break;
  case 0x8F: hw_tests(p, port, d); break;
  default: break;
  }
  return 0;
}
