// The I/O controller's byte port (an address phase, then data bytes), the
// test-point selection, and the IOC signature with the per-side flag words
// derived from it.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bus/ioc.h"
#include "bus/modclass.h"
#include "device/cardport.h"
#include "device/jtag.h"
#include "hw/bridge.h"
#include "hw/classcodes.h"
#include "hw/commands.h"
#include "hw/drvfunc.h"
#include "hw/ioc.h"
#include "hw/iocport.h"
#include "hw/keys_hw.h"
#include "hw/modfacts.h"
#include "hw/pm_hw.h"

namespace hw = qor::hw;

namespace qor::bus {

int32_t port_write(QUBSTRUCT* p, uint32_t w) {
  int32_t v = int32_t(w);
  return io_ctl(p, hw::kDrvRegWrite, hw::kRegIocByte, &v, 4);
}

uint32_t port_read(QUBSTRUCT* p) {
  // Starts at zero so that the result is defined even if the read stores nothing.
  int32_t v = 0;
  io_ctl(p, hw::kDrvRegRead, hw::kRegIocByte, &v, 4);
  return uint32_t(v);
}

void set_fiber_gain(QUBSTRUCT* p, int side, int db) {
  p->nfgain = uint8_t(db);
  // The clamp matters at 0 dB, where the factor 1.0 would be 32768, one more than 0x7FFF. At -6 dB
  // the word is 16384.
  int w = std::min(0x7FFF, int(std::pow(2.0, db / 6.0) * 32768.0));
  qub_acmd(p, hw::kCmdIocWrite, (side == 1 ? hw::kIocSide1 : hw::kIocSide2) | 0x17, w, 0);
}

} // namespace qor::bus

namespace {

using qor::bus::port_read;
using qor::bus::port_write;

// The write, then (unless the card is reached over the USB JTAG link) a
// register read that flushes it to the controller.
int32_t write_flushed(QUBSTRUCT* p, uint32_t w) {
  // The result handed back is that of the write; the outcome of the flushing read is dropped.
  const int32_t r = port_write(p, w);
  if (!qub_usblink_isopen()) {
    int32_t f = 0;
    io_ctl(p, hw::kDrvRegRead, hw::kRegFlush, &f, 4);
  }
  return r;
}

// Flag bits of a side's IOC flag word.
enum : uint32_t {
  kFlagIn = 1u << 0,
  kFlagOut = 1u << 1,
  kFlagModeS = 1u << 3,
  kFlagModeR = 1u << 4,
  kFlagModeW = 1u << 5,
  kFlagTwoSided = 1u << 6,
  kFlagModule = 1u << 7,
  kFlagModuleCpu = 1u << 8,
  kFlagIrbf = 1u << 10,
  kFlagQdr = 1u << 11,
  kFlagTout = 1u << 12,
  kFlagOhos = 1u << 13,
  kFlagZarvik = 1u << 14,
  kFlagNofc = 1u << 16,
  kFlagGgo = 1u << 18,
  kFlagZfill = 1u << 19,
  kFlagType8 = 1u << 21,
  kFlagSelvik = 1u << 22,
  kFlagSeqf = 1u << 23,
};
constexpr uint32_t kHandleFlagType8 = 1u << 16; // handle flags bit that clears kFlagType8

int flag(const QUBSTRUCT* p, const char* name) { return findintflag(name, p->config ? p->config : ""); }

// The flag word of side s (0 or 1) from the signature just set.
uint32_t side_flags(QUBSTRUCT* p, int s) {
  const char* c = p->ioccode;
  const int port = s + 1, code = p->mtype[s], rev = p->mrev[s];
  uint32_t f = 0;
  const char cs = c[s];
  // Each side is described by its own letter, and 'U' sets both directions.
  if (cs == 'I' || cs == 'U') f |= kFlagIn;
  if (cs == 'O' || cs == 'U') f |= kFlagOut;
  // A test module always gets the input flag, and the output flag too unless its letter is 'I'.
  if (hw::module_is_test(code)) f |= cs == 'I' ? kFlagIn : kFlagIn | kFlagOut;
  const bool two = c[0] == 'T';
  // With 'T' in front, the second letter sets the directions for both sides. "T1" makes side 0 the
  // input and side 1 the output; anything else in that place swaps them.
  if (two) f |= s == 0 ? (c[1] == '1' ? 1u : 2u) : (c[1] == '1' ? 2u : 1u);
  // Side 1 has its own mode letter in the fourth place and falls back to the third when that is
  // blank, so "IOS " puts both sides in mode S.
  const char m = s == 0 ? c[2] : (c[3] != ' ' ? c[3] : c[2]);
  if (m == 'S') f |= kFlagModeS;
  if (m == 'R') f |= kFlagModeR;
  if (m == 'W') f |= kFlagModeW;
  if (two) f |= kFlagTwoSided;
  if (hw::module_fitted(code) && checkModuleMode(p, port) == 0) f |= kFlagModule;
  if (qor::device::jtag::site_has_processor(*p, port)) f |= kFlagModuleCpu;
  if (flag(p, "IRBF") > 0) f |= kFlagIrbf;
  // Has to follow the mode and two-sided tests, since any of those flags rules this one out.
  if ((p->qdrx & (1u << s)) && !(f & (kFlagModeR | kFlagModeW | kFlagTwoSided))) f |= kFlagQdr;
  if (flag(p, "TOUT") > 0) f |= kFlagTout;
  if (flag(p, "OHOS") > 0 || hw::module_half_sample(code, rev)) f |= kFlagOhos;
  const bool selvik = hw::module_wide_a2d(code, rev);
  if (s == 1 && selvik && isZarvik(p) == 1) f |= kFlagZarvik;
  if (flag(p, "NOFC") > 0) f |= kFlagNofc;
  if (selvik) f |= kFlagNofc | kFlagSelvik;
  // Set when the value is exactly 0, unlike the neighbouring switches, which need a value above 0.
  if (flag(p, "GGO") == 0) f |= kFlagGgo;
  if (flag(p, "ZFILL") > 0) f |= kFlagZfill;
  if (p->type == 8 && !(p->flags & kHandleFlagType8)) f |= kFlagType8;
  const int seqf = flag(p, "SEQF");
  // Must come after the wide-converter test that sets kFlagSelvik. Only that bit is withdrawn; the
  // kFlagNofc set with it stays.
  if (flag(p, "QDRM") == 0 || seqf > 0) f &= ~kFlagSelvik;
  if (seqf > 0) f |= kFlagSeqf;
  return f;
}

} // namespace

extern "C" {

int32_t wrioc(QUBSTRUCT* p, int32_t address, int32_t value, int bytes) {
  int32_t r = 0;
  // A negative address skips the address phase, so the data bytes carry on from the register
  // selected earlier.
  if (address >= 0) r = write_flushed(p, hw::kIocSelect | uint32_t(address));
  uint32_t v = uint32_t(value);
  // Low byte first, at most four: 0x1234 with two bytes writes 0x34, then 0x12. rdioc puts its
  // bytes together in the same order.
  for (int i = 0; i < bytes && i < 4; ++i, v >>= 8) r = write_flushed(p, v & 0xFFu);
  return r;
}

int32_t rdioc(QUBSTRUCT* p, int32_t address, int bytes) {
  if (address >= 0) port_write(p, hw::kIocSelect | uint32_t(address));
  uint32_t v = 0;
  for (int i = 0; i < bytes && i < 4; ++i) v |= (port_read(p) & 0xFFu) << (8 * i);
  return int32_t(v);
}

int32_t ioc_wr(QUBSTRUCT* p, int32_t address, int32_t value) {
  if (!p->isY5) return 0;
  // Held across both port accesses, because another address phase in between would redirect the
  // data byte. The same applies in ioc_rd.
  qor::CardLock lock(p);
  port_write(p, hw::kIocSelect | uint32_t(address));
  port_write(p, uint32_t(value) & 0xFFu);
  return value & 0xFF;
}

int32_t ioc_rd(QUBSTRUCT* p, int32_t address) {
  if (!p->isY5) return 0;
  qor::CardLock lock(p);
  port_write(p, hw::kIocSelect | uint32_t(address));
  return int32_t(port_read(p) & 0xFFu);
}

int setTpMpc(QUBSTRUCT* p, int value) {
  port_write(p, hw::kIocSelect | hw::kIocTpMpc);
  const uint32_t v = uint32_t(value);
  for (uint32_t i = 0; i < 8; i += 2) {
    const uint32_t t = v >> i;
    // Each write carries the index in bits 5-6, two bits of the low value byte in bits 0-1 and the
    // matching two of the high byte in bits 2-3. For value 0x0201 the first write is 0x09 and the
    // second 0x20.
    port_write(p, ((t >> 6) & 0xCu) | (i << 4) | (t & 3u));
  }
  // Leaves register 0 selected, so later data bytes no longer reach the multiplexer.
  port_write(p, hw::kIocSelect);
  return 0;
}

void setIOCsig(QUBSTRUCT* p, int extra, const char* text) {
  // Short or null text is padded with blanks, so "io" becomes "IO  " and no letter of an earlier
  // signature survives.
  char sig[4] = {' ', ' ', ' ', ' '};
  for (int i = 0; text != nullptr && i < 4 && text[i] != '\0'; ++i)
    sig[i] = char(std::toupper(static_cast<unsigned char>(text[i])));
  // side_flags reads the signature from the handle, so it has to be stored before the loop below.
  std::memcpy(p->ioccode, sig, 4);
  int32_t w;
  std::memcpy(&w, sig, 4);
  qub_acmd(p, hw::kCmdWrite, int32_t(uint32_t(p->cbase) | hw::kIocTypeWord), w, -1);
  if (!p->isY5) return;
  for (int s = 0; s < 2; ++s) {
    const uint32_t flags = side_flags(p, s);
    const int32_t reg = s == 0 ? hw::kIocFlags1 : hw::kIocFlags2;
    const uint32_t first = flags | uint32_t(extra);
    if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "IOC port=%d flags=%08x\n", s + 1, first);
    qub_acmd(p, hw::kCmdIocWrite, reg, int32_t(first), 0);
    // Extra bits are normally a pulse: written once together with the flags, then taken away by
    // this second write. kIocFlagsOnce is the exception and stays as first written.
    if (extra != 0 && extra != hw::kIocFlagsOnce) qub_acmd(p, hw::kCmdIocWrite, reg, int32_t(flags), 0);
  }
}

} // extern "C"
