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
#include "card/keys/openreads.h"
#include "datapath/dmaaddr.h"
#include "device/dmac.h"
#include "hw/ioc.h"
#include "hw/modfacts.h"
#include "iom/keyargs.h"
#include "qub.h"
#include "tune/cores/corereg.h"

namespace qor::card::keys {

using namespace qor::datapath;

// Tuner option bits of the handle's topts word.
inline constexpr uint32_t kItdec = 0x40, kResamp = 0x80, kPresamp = 0x4000, kFironly = 0x100000;

struct KeyCall : iom::KeyValue {
  QUBSTRUCT* p = nullptr;
  int dmac = 0;
  int key = 0;
  DmacTarget t;
  int32_t* blk = nullptr; // host copy of the channel block
  ZIDA* core0 = nullptr;  // first core object of the plan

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

  // Module model of the side.
  int mclass() const { return t.mtype; }
  int mrev() const { return t.mrev; }
};

// The family of the side's module (the module-driver table) answering a
// key: true where it did, its result in *result when given. The key may be
// another than the call's (GAIN for the module's part of a port's gain);
// the value is the call's unless data is given.
bool moduleSet(const KeyCall& c, int key, int* result = nullptr, void* data = nullptr, int bytes = 0);
bool moduleGet(const KeyCall& c, int key);

// The card lock around one dispatch. While a handle is being opened and
// another process holds the card (open state 2), the open's own key reads do
// not wait for that holder; once the open is done every locked key takes the
// lock like any other.
class KeyLock {
public:
  explicit KeyLock(QUBSTRUCT* p) : p_(p) {
    if (OpenReads::active(p) && p->state == QUB_LOCKBUSY && p->lcount == 0 && qub_lock(p, 5) == 1) return;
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

// The MCS value, the core slot of the call's core port and the node of its
// processor module (tune/cores/corereg.h).
inline int mcsValue(const QUBSTRUCT* p) { return tune::mcs_value(p); }
inline int coreSlot(const KeyCall& c) { return tune::core_slot(c.port()); }
inline int pmNode(const KeyCall& c) { return tune::core_pm_node(c.p, c.port()); }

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
int setRegisters(KeyCall& c); // CORE, MCORE and the ranges above 408
int getRegisters(KeyCall& c);
int setCardKey(KeyCall& c, bool& handled); // keys 101-408
int getCardKey(KeyCall& c, bool& handled); // keys 101-380
int getTemperature(KeyCall& c);            // SYSMON and TEMP
int eyeScan(KeyCall& c);                   // EYESCAN

} // namespace qor::card::keys
