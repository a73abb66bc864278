// One call of the key dispatch: the DMAC resolved to a channel, port and
// side, the caller's value read within its byte count, and the bounded
// writes of a read-back. Shared by the setter, the getter and the text keys.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "bus/iomblock.h"
#include "bus/iomstate.h"
#include "datapath/dmaaddr.h"
#include "device/dmac.h"
#include "hw/ioc.h"
#include "hw/modclass.h"
#include "qub.h"

namespace qor::keys {

using namespace qor::dma;

// Module class codes the dispatch routes by.
using enum hw::ModClass;

// Tuner option bits of the handle's topts word.
inline constexpr uint32_t kItdec = 0x40, kResamp = 0x80, kPresamp = 0x4000, kFironly = 0x100000;

struct KeyCall {
  QUBSTRUCT* p = nullptr;
  int dmac = 0;
  int key = 0;
  void* data = nullptr;
  int bytes = 0;
  DmacTarget t;
  int32_t* blk = nullptr;  // host copy of the channel block
  ZIDA* core0 = nullptr;   // first core object of the plan

  // The call as the caller made it; what it resolves to is filled later.
  static KeyCall of(QUBSTRUCT* p, int dmac, int key, void* data, int bytes) {
    KeyCall c;
    c.p = p;
    c.dmac = dmac;
    c.key = key;
    c.data = data;
    c.bytes = bytes;
    return c;
  }

  int port() const { return t.port; }
  int side() const { return t.side; }
  int type() const { return blk[Type]; }

  // The caller's value, never read past its byte count (missing bytes 0).
  int32_t word() const {
    int32_t v = 0;
    if (data != nullptr && bytes > 0) std::memcpy(&v, data, size_t(std::min(bytes, 4)));
    return v;
  }
  double dbl() const {
    double v = 0.0;
    if (data != nullptr && bytes > 0) std::memcpy(&v, data, size_t(std::min(bytes, 8)));
    return v;
  }
  // Writes n bytes of a read-back value, cut to the caller's byte count.
  void put(const void* src, int n) const {
    if (data != nullptr && bytes > 0 && n > 0) std::memcpy(data, src, size_t(std::min(bytes, n)));
  }
  void putl(int32_t v) const { put(&v, 4); }
  void putd(double v) const { put(&v, 8); }
  // Text of at most bytes - 1 characters and its zero.
  void puts(const char* s) const {
    if (data == nullptr || bytes <= 0 || s == nullptr) return;
    size_t n = std::min(std::strlen(s), size_t(bytes - 1));
    std::memcpy(data, s, n);
    static_cast<char*>(data)[n] = '\0';
  }

  // Module models of the side.
  int mclass() const { return t.mtype; }
  int mrev() const { return t.mrev; }
  bool rovald() const { return t.mtype == kA2d && t.mrev >= 15 && t.mrev <= 18; }
  bool selvik() const { return t.mtype == kA2d && t.mrev == 20; }
  bool velmor() const { return t.mtype == kA2d && t.mrev == 9; }
  bool ostrel() const { return t.mtype == kA2d && t.mrev == 13; }
  bool pavik() const { return t.mtype == kA2d && t.mrev == 14; }
  bool corvil() const { return t.mtype == kLb2d && t.mrev == 3; }
  bool belmir() const { return t.mtype == kD2awg && t.mrev == 3; }
  bool elvon() const { return t.mtype == kAxd && t.mrev == 6; }
};

// The card lock around one dispatch. A handle opened while another process
// held the card (open state 2) does not wait for that holder: the open reads
// its own keys from the handle and must not block behind a foreign process.
class KeyLock {
public:
  explicit KeyLock(QUBSTRUCT* p) : p_(p) {
    if (p->state == QUB_LOCKBUSY && p->lcount == 0 && qub_lock(p, 5) == 1) return;
    held_ = qub_lock(p, 3) >= 0;
  }
  ~KeyLock() {
    if (held_) qub_lock(p_, 4);
  }
  KeyLock(const KeyLock&) = delete;
  KeyLock& operator=(const KeyLock&) = delete;

private:
  QUBSTRUCT* p_;
  bool held_ = false;
};

// Fills the call's target; -1 for a DMAC beyond the card's channels.
int resolve(KeyCall& c);

// Word of a block written back to the card.
inline void writeBack(KeyCall& c, int w) { qub_stkupd(c.p, &c.blk[w], 1, 1); }

// Fcyn word of a frequency (fraction of the rate): round to nearest, ties
// to even, kept to 32 bits.
inline int32_t fcyn(double f) { return int32_t(uint32_t(int64_t(std::nearbyint(f * 2147483648.0)))); }

// The MCS value: -99 is kept as 157 in its byte.
inline int mcsValue(const QUBSTRUCT* p) { return p->mcs == 157 ? -99 : int(p->mcs); }

// Core slot of a core port (1-10 within its processor module) and the node
// of that processor module: ports 1-10 the selected one, 11-20 the first and
// so on; the fourth is addressed as node 0.
inline int coreSlot(const KeyCall& c) { return c.port() - 10 * ((c.port() - 1) / 10); }
inline int pmNode(const KeyCall& c) {
  const int q = (c.port() - 1) / 10;
  const int pm = q != 0 ? q : c.p->pmsel;
  return pm == 4 ? 0 : pm;
}

// Module state record of a side: byte offsets of the fields the keys read
// and write, by module model.
namespace modstate {
// corvil: rate (double, MHz), tuner frequency, bandwidth and gain (doubles),
// options word, DCS byte.
inline constexpr int kCorvilRate = 0x08, kCorvilRfFreq = 0x18, kCorvilRfBw = 0x20, kCorvilRfGain = 0x28,
                     kCorvilRfOpts = 0x30, kCorvilDcsbn = 0x3C;
// belmir: rate and bandwidth (64-bit, Hz), frequency (double), gain and
// extended attenuation words, time offset word, attenuation and module gain bytes.
inline constexpr int kBelmirRate = 0x08, kBelmirRfBw = 0x10, kBelmirRfFreq = 0x18, kBelmirRfGain = 0x20,
                     kBelmirAttnX = 0x24, kBelmirMtoff = 0x2C, kBelmirAttn = 0x35, kBelmirMgain = 0x36;
// pavik: gain byte.
inline constexpr int kPavikGain = 0x1A;
// selvik (one record, on side 1): bandwidth (double), frequency per side
// (doubles 16 bytes apart), gain per port and attenuation per side (words).
inline constexpr int kSelvikRfBw = 0x08, kSelvikRfFreq = 0x10, kSelvikFreqStride = 16, kSelvikGain = 0x8C,
                     kSelvikAttn = 0x94;
} // namespace modstate

// A field of a module state record, read or written by its bytes.
template <class T>
T stateField(const int32_t* rec, int off) {
  T x;
  std::memcpy(&x, reinterpret_cast<const char*>(rec) + off, sizeof x);
  return x;
}
template <class T>
void setStateField(int32_t* rec, int off, T x) {
  std::memcpy(reinterpret_cast<char*>(rec) + off, &x, sizeof x);
}

// Runs fn on the module state record of a side and writes the record back;
// nothing when the side has none.
template <class Fn>
void withState(const KeyCall& c, int side, Fn fn) {
  int32_t* rec = iom_get_state(c.p, side);
  if (rec == nullptr) return;
  fn(rec);
  iom_set_state(c.p, side);
}

// I/O controller registers of a port: side 1 for odd ports, side 2 for even.
inline int iocSide(int port) { return (port & 1) ? hw::kIocSide1 : hw::kIocSide2; }

// Word of an application-block key (300-315) of the channel: words 8-15 of
// its block, then words 0-7 of the next block. nullptr with the result to
// return (1: the channel has no block; -1: no block follows) after its message.
int32_t* appWord(KeyCall& c, int& result);

// Illegal keys of the setter and the getter.
int illegalSet(const KeyCall& c);
int illegalGet(const KeyCall& c);

// Parts of the dispatch kept in their own files.
int setRegisters(KeyCall& c);   // CORE, MCORE and the ranges above 408
int getRegisters(KeyCall& c);
int setCardKey(KeyCall& c, bool& handled);  // keys 101-408
int getCardKey(KeyCall& c, bool& handled);  // keys 101-380
int getTemperature(KeyCall& c);             // SYSMON and TEMP
int eyeScan(KeyCall& c);                    // EYESCAN

} // namespace qor::keys
