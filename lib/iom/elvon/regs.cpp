// The elvon module's register paths: the module read, the hooks the
// converter and clock-generator kits are given, and the front-end controls
// (attenuator, LNA, coarse DDC tuning, level meter, DAC NCO tone switch).
#include <cmath>
#include <cstdio>

#include "bus/qub9.h"
#include "hw/elvon_hw.h"
#include "hw/iocport.h"
#include "iom/elvon/cfg.h"
#include "iom/elvon/elvon.h"
#include "part/chipimage.h"

namespace hw = qor::hw;
namespace ev = qor::hw::elvon;

namespace qor::iom::elvon {

// The bridge status is dropped, so callers cannot see a failed write; SpiRoute finds out by
// reading its switch back.
void wr(QUBSTRUCT* p, int part, int func, int32_t address, uint32_t data) {
  int32_t st = 0;
  part_qub9(p, part, func, address, int32_t(data), &st);
}

uint32_t rd(QUBSTRUCT* p, int part, int func, int32_t address) {
  int32_t v = 0;
  elvon_rd(p, 0, part, func, address, &v, 0);
  return uint32_t(v);
}

// The select word is read with the status function and written with the control function, both at
// the same address. conv_rd and conv_wr do not touch it: their callers must have put the bus on
// the AD9082 first.
uint32_t spi_select(QUBSTRUCT* p) { return rd(p, ev::kConv, ev::kFnStatus, ev::kSpiSelect); }
void set_spi_select(QUBSTRUCT* p, uint32_t word) { wr(p, ev::kConv, ev::kFnCtl, ev::kSpiSelect, word); }
uint8_t conv_rd(QUBSTRUCT* p, int reg) { return uint8_t(rd(p, ev::kConv, ev::kFnRead, reg)); }
void conv_wr(QUBSTRUCT* p, int reg, uint8_t value) { wr(p, ev::kConv, ev::kFnWrite, reg, value); }

} // namespace qor::iom::elvon

using namespace qor::iom::elvon;

namespace {

QUBSTRUCT* card(void* user) { return static_cast<QUBSTRUCT*>(user); }

// The SPI bus switched as a control needs it, the word as found given back
// when the control ends. to_conv: the AD9082 (bit 0 set), else the CPLD.
class SpiRoute {
public:
  // The word is written only when the bus is on the wrong device, and then read back to see
  // whether the switch took effect. Users must test ok() before any access, or they would talk to
  // the other device.
  SpiRoute(QUBSTRUCT* p, bool to_conv) : p_(p), saved_(spi_select(p)) {
    const bool conv = (saved_ & ev::kSpiConv) != 0;
    if (conv == to_conv) {
      ok_ = true;
      return;
    }
    set_spi_select(p, to_conv ? ev::kSpiConv : 0);
    ok_ = ((spi_select(p) & ev::kSpiConv) != 0) == to_conv;
    if (!ok_) std::printf(to_conv ? "Error talking to AD9082...\n" : "Error talking to CPLD...\n");
  }
  // The word found is written back on every way out, also after a refused switch. A copy of the
  // object would write it back a second time, which is why copying is deleted.
  ~SpiRoute() { set_spi_select(p_, saved_); }
  SpiRoute(const SpiRoute&) = delete;
  SpiRoute& operator=(const SpiRoute&) = delete;
  bool ok() const { return ok_; }

private:
  QUBSTRUCT* p_;
  uint32_t saved_;
  bool ok_ = false;
};

// Receive front end of a channel (1, else 2): its read base.
int32_t fe_read(int chan) { return chan == 1 ? ev::kRx1Read : ev::kRx2Read; }

// Writes register reg of the front ends a write to channel chan reaches
// (1, 2, or 3 for both; others none).
void fe_set(QUBSTRUCT* p, int chan, int reg, uint32_t v) {
  // A channel outside 1 to 3 writes nothing here, while fe_read takes every channel but 1 as the
  // second.
  if (chan == 1 || chan == 3) wr(p, ev::kCpld, ev::kFnWrite, ev::kRx1Write + reg, v);
  if (chan == 2 || chan == 3) wr(p, ev::kCpld, ev::kFnWrite, ev::kRx2Write + reg, v);
}

constexpr double kTwo48 = 281474976710656.0; // 2^48
constexpr int kDdcBytes = 6;

} // namespace

namespace qor::iom::elvon {

bool tune_ddc(QUBSTRUCT* p, int chan, double adcmhz, double freq, int64_t* word) {
  // A tuning word needs a converter clock, and a ratio that fits the word's
  // 64 bits.
  const double ratio = freq / adcmhz;
  // The limit is 2^15 because 2^15 * 2^48 = 2^63 is the first value an int64_t cannot hold. The
  // division above may already have given infinity or NaN for a zero clock; the tests here stop it
  // before the conversion to an integer.
  if (!std::isfinite(adcmhz) || adcmhz == 0.0 || !std::isfinite(freq) || std::fabs(ratio) >= 32768.0) {
    std::printf("ELVON: cannot tune channel %d to %f MHz at an ADC clock of %f MHz\n", chan, freq, adcmhz);
    return false;
  }
  *word = int64_t(ratio * kTwo48);
  SpiRoute bus(p, true);
  if (!bus.ok()) return false;
  // The page comes first because the tuning registers have the same addresses for both receivers,
  // and it decides whose are written.
  conv_wr(p, ev::kAdPage, uint8_t(chan == 1 ? ev::kAdPageRx1 : chan == 3 ? ev::kAdPageBoth : ev::kAdPageRx2));
  conv_wr(p, ev::kAdDdcSync, 0);
  // Low byte first. 1500 MHz at 6000 MHz is a ratio of 0.25, the word 2^46, and the bytes 0, 0, 0,
  // 0, 0, 0x40. Whole multiples of the clock drop out with the bits above 48, so 7500 MHz writes
  // the same bytes.
  for (int i = 0; i < kDdcBytes; ++i) conv_wr(p, ev::kAdDdcFtw + i, uint8_t(uint64_t(*word) >> (8 * i)));
  return true;
}

} // namespace qor::iom::elvon

extern "C" {

int elvon_rd(QUBSTRUCT* p, int, int part, int func, int32_t address, int32_t* value, int) {
  int32_t st = 0, v = 0;
  uint32_t a = uint32_t(address);
  if (part & ev::kSub) {
    // Behind the CPLD, the function and the device number travel inside the address, and the
    // bridge sees only a plain CPLD read.
    a = uint32_t(address) | uint32_t(func) << ev::kOpShift | uint32_t(part & 0xFF) << ev::kDevShift;
    v = part_qub9(p, ev::kCpld, ev::kFnRead, int32_t(a), 0, &st);
    if (p->verbose == 3)
      std::printf("elvon_rd: part=0x%x, func=0x%x, adr=0x%x,data=0x%x\n", unsigned(part), unsigned(func), a,
                  unsigned(v));
    // An HMC7044 read takes two transactions: the one above starts it, and this one fetches the
    // byte from the result address. The first value is overwritten.
    if (part == ev::kSubHmc && func == ev::kFnRead) {
      a = uint32_t(address) | uint32_t(ev::kHmcResult);
      v = part_qub9(p, ev::kCpld, ev::kFnRead, int32_t(a), 0, &st);
      if (p->verbose == 3)
        std::printf("elvon_rd: part=0x%x, func=0x%x, adr=0x%x,data=0x%x\n", unsigned(part), unsigned(func), a,
                    unsigned(v));
    }
  } else {
    v = part_qub9(p, part, func, address, 0, &st);
    if (p->verbose == 3)
      std::printf("elvon_rd: part=0x%x, func=0x%x, adr=0x%x,data=0x%x\n", unsigned(part), unsigned(func), a,
                  unsigned(v));
  }
  if (value) *value = v;
  return 0;
}

// The kit's buffers hold two address bytes, high byte first, and then the data, so 0x04, 0xA0 is
// register 0x04A0 and a byte read goes to out[2]. A length of 3 is therefore one register. Neither
// this hook nor the HMC7044's switches the SPI bus; elvon_config does that before it calls the
// kits.
int ad9082_spi_xfer(void* user, uint8_t* in, uint8_t* out, uint32_t transfer) {
  if (!user || !in || !out) return -2;
  QUBSTRUCT* p = card(user);
  const uint32_t addr = uint32_t(in[0]) << 8 | in[1];
  const uint32_t wide = (transfer >> 28) & 3;
  if (addr & ev::kConvReadFlag) {
    if (wide != 0) {
      std::printf("AD9082 - 32-bit Read not supported\n");
      return 0;
    }
    int32_t v = 0;
    elvon_rd(p, 0, ev::kConv, ev::kFnRead, int32_t(addr), &v, 0);
    out[2] = uint8_t(v);
    return 0;
  }
  if ((transfer & 0xFF) == 3 && wide == 0) {
    wr(p, ev::kConv, ev::kFnWrite, int32_t(addr), in[2]);
  } else if (wide == 2) {
    std::printf("AD9082 - 4 Byte Write not supported\n");
  } else if ((transfer & 0xFF) == 8) {
    std::printf("AD9082 - 6 Byte Write not supported\n");
  }
  return 0;
}

int hmc7044_spi_xfer(void* user, uint8_t* in, uint8_t* out) {
  if (!user || !in || !out) return -2;
  QUBSTRUCT* p = card(user);
  const uint32_t addr = uint32_t(in[0]) << 8 | in[1];
  if (addr & ev::kConvReadFlag) {
    int32_t v = 0;
    elvon_rd(p, 0, ev::kSubHmc, ev::kFnRead, int32_t(addr), &v, 0);
    out[2] = uint8_t(v);
    hmc7044_log(user, "  7044: r@%.4x = %.2x", addr, unsigned(out[2]));
  } else {
    wr(p, ev::kCpld, ev::kFnWrite, int32_t(addr | uint32_t(ev::kHmcWrite)), in[2]);
    hmc7044_log(user, "  7044: w@%.4x = %.2x", addr, unsigned(in[2]));
  }
  return 0;
}

int elvon_hw_rst_pin_ctrl_ad9082(void* user, uint8_t level) {
  if (!user) return -2;
  wr(card(user), ev::kCpld, ev::kFnWrite, ev::kConvResetPin, level);
  return 0;
}

int elvon_hw_rst_pin_ctrl_hmc7044(void* user, uint8_t level) {
  if (!user) return -2;
  wr(card(user), ev::kCpld, ev::kFnWrite, ev::kHmcReset, level);
  return 0;
}

int elvon_wait_us(void*, uint32_t us) {
  udelay(int64_t(us));
  return 0;
}

int elvon_log_write(void* user, int level, const char* format, va_list args) {
  constexpr size_t kLine = 1000;
  char line[kLine];
  const char* head = (level & 1) ? "ERROR  :" : (level & 2) ? "WARNING:" : "MESSAGE:";
  // The heading's length n is the offset for the message, which vsnprintf cuts to the room left in
  // the line.
  const int n = std::snprintf(line, kLine, "%s", head);
  if (!format || std::vsnprintf(line + n, kLine - size_t(n), format, args) < 0) return -68;
  const QUBSTRUCT* p = card(user);
  if (p && (p->verbose & 1)) std::fprintf(stderr, "ELVON-log %s \n", line);
  return 0;
}

int hmc7044_log(void* user, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // Level 4 has neither the error nor the warning bit, so these lines are headed as messages.
  const int r = elvon_log_write(user, 4, format, ap);
  va_end(ap);
  return r;
}

int elvon_getattn(QUBSTRUCT* p, int chan) {
  SpiRoute bus(p, false);
  if (!bus.ok()) return -1;
  return int(rd(p, ev::kCpld, ev::kFnRead, fe_read(chan) + ev::kFeAttn));
}

// The result is attn itself, and callers take a negative result as failure, so attn has to be 0 or
// more.
int elvon_setattn(QUBSTRUCT* p, int chan, int attn) {
  SpiRoute bus(p, false);
  if (!bus.ok()) return -1;
  fe_set(p, chan, ev::kFeAttn, uint32_t(attn));
  return attn;
}

int elvon_getlna(QUBSTRUCT* p, int chan) {
  SpiRoute bus(p, false);
  if (!bus.ok()) return -1;
  // The register is a bypass: 0 means that the amplifier is in use, so the answer is the inverse,
  // as in elvon_setlna.
  return rd(p, ev::kCpld, ev::kFnRead, fe_read(chan) + ev::kFeBypass) == 0 ? 1 : 0;
}

int elvon_setlna(QUBSTRUCT* p, int chan, int on) {
  std::printf("ELVON: set LNA = %d\n", on);
  SpiRoute bus(p, false);
  if (!bus.ok()) return -1;
  fe_set(p, chan, ev::kFeBypass, on ? 0 : 1);
  return 0;
}

int elvon_setfreq(QUBSTRUCT* p, int chan, double adcmhz, double freq) {
  int64_t word = 0;
  // The int keeps the low 32 bits of the word: for a ratio of 0.25 the word is 2^46 and the result
  // 0.
  return tune_ddc(p, chan, adcmhz, freq, &word) ? int(word) : -1;
}

double elvon_getfreq(QUBSTRUCT* p, int chan) {
  uint64_t word = 0;
  {
    // The inner block gives the bus back before elvon_adc_mhz is called. The word is read as
    // unsigned, so the result lies from 0 up to the ADC clock: -1500 MHz set at 6000 MHz reads
    // back as 4500.
    SpiRoute bus(p, true);
    if (!bus.ok()) return -1.0;
    (void)conv_rd(p, ev::kAdPage);
    conv_wr(p, ev::kAdPage, uint8_t(chan == 1 ? ev::kAdPageRx1 : ev::kAdPageRx2));
    conv_wr(p, ev::kAdDdcSync, 0);
    for (int i = 0; i < kDdcBytes; ++i) word |= uint64_t(conv_rd(p, ev::kAdDdcFtw + i)) << (8 * i);
  }
  return double(word) / kTwo48 * elvon_adc_mhz(p);
}

int elvon_getadclm(QUBSTRUCT* p, int chan) {
  constexpr int kLockTake = 3, kLockGive = 4;
  // The lock is held over the read and the conversion; a return added in between would have to
  // give it back.
  qub_lock(p, kLockTake);
  const uint32_t w = rd(p, chan == 1 ? ev::kMeter1 : ev::kMeter1 + 1, ev::kFnRead, ev::kMeterWord);
  const int32_t db = adclm_to_cf_i32(int(w));
  qub_lock(p, kLockGive);
  return db;
}

int ad9082_dac_nco_tone_enable(QUBSTRUCT* p, int value1, int value2) {
  constexpr int kSettleUs = 100;
  // The switch is done by hand here, without SpiRoute's read-back, and with 100 us of waiting
  // after each change of the bus.
  const uint32_t saved = spi_select(p);
  set_spi_select(p, ev::kSpiConv);
  udelay(kSettleUs);
  conv_wr(p, ev::kAdNcoTone1, uint8_t(value1));
  conv_wr(p, ev::kAdNcoTone2, uint8_t(value2));
  set_spi_select(p, saved);
  udelay(kSettleUs);
  return 0;
}

int elvon_gettemp(QUBSTRUCT* p, int*) {
  constexpr int kClient = 10;
  qub9_getmbx(p, 0, kClient, hw::kMbxTemperature);
  return 0;
}

} // extern "C"
