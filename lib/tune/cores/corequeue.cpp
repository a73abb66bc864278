// The command queue of a hardware core and its replay into the core's
// system registers (whose paths are the device layer's, device/coreregs.h),
// the run bit of the core behind a DMA channel, core registers by core
// number and the core dump.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/modclass.h"
#include "bus/pmbus.h"
#include "datapath/dmaaddr.h"
#include "device/dmac.h"
#include "hw/blocks.h"
#include "hw/core_hw.h"
#include "hw/pm_hw.h"
#include "tune/cores/corereg.h"
#include "tune/cores/cores.h"

using qor::datapath::PT_CORE;
using qor::datapath::PT_MCORE;
using qor::datapath::PT_TUNER;

namespace qor::tune {
namespace {

using namespace qor::hw;

// A null core counts as local too: the loaders then queue nothing and return 0, the unloaders
// return 1 and HW_push does nothing.
bool local(const ZIDA* core) { return core == nullptr || core->mode <= 4; }

// Two words of an int64, low first.
int put64(ZIDA* core, int64_t v) {
  // Room for the header and both words is checked together, so a full queue never ends in a header
  // without its data, which would stop the replay. On success the result is the queue index of the
  // high word.
  if (core->qcount < 0 || core->qcount + 3 > kQueueWords) {
    std::printf("HW queue of %d words is full. Skipping load.\n", kQueueWords);
    return -1;
  }
  HW_putWord(core, int32_t(kQData | 2));
  HW_putWord(core, int32_t(uint64_t(v) & 0xFFFFFFFFu));
  return HW_putWord(core, int32_t(uint64_t(v) >> 32));
}

int put1(ZIDA* core, int32_t v) {
  if (core->qcount < 0 || core->qcount + 2 > kQueueWords) {
    std::printf("HW queue of %d words is full. Skipping load.\n", kQueueWords);
    return -1;
  }
  HW_putWord(core, int32_t(kQData | 1));
  return HW_putWord(core, v);
}

// Reads top-level entries only, 4 bytes apart: i=3, dw=1 reads kCoreTop + 16.
int32_t unload(ZIDA* core, int i, int dw) { return FPGA_sysrd(core, kCoreTop + 4 * (i + dw)); }

// The replay of a queue into the table tree of the core's system registers.
class Replay {
public:
  Replay(ZIDA* core, bool verify) : core_(core), verify_(verify) {}

  // The top level already open with unlimited size (an update).
  void open_top() {
    // Unlike level(), this writes neither the size nor the pointer register, and the unlimited
    // size keeps complete() from ever closing the level.
    level_ = 0;
    pos_[0] = 0;
    size_[0] = kUnlimited;
  }

  // Walks the queue entry by entry: a tagged word, then the data words it announces. Tables nest
  // through level_, and complete() after each entry closes those that are full. A malformed entry
  // ends the replay at once, leaving the words already written in place.
  void run() {
    const int count = std::min(core_->qcount, kQueueWords);
    const int32_t* q = core_->queue;
    int i = 0;
    while (i < count) {
      const uint32_t w = uint32_t(q[i++]);
      const uint32_t tag = (w >> kQTagShift) << kQTagShift;
      if (tag == kQLevel) {
        if (!level(int(w & 0xFF), i, count, w)) return;
      } else if (tag == kQPos) {
        top_if_none();
        // The position is absolute within the open table. One at or past the table's size closes
        // it through complete(): position 4 in a table of 4 ends that table.
        pos_[level_] = int(w & 0xFF);
      } else if (tag == kQData) {
        const int n = int(w & 0xFF);
        if (n > count - i) {
          past_end(i, count, w);
          return;
        }
        top_if_none();
        // The size is tested only after the whole entry, so both halves of a 64-bit value go to
        // the same table; the position limit is tested before each word.
        for (int k = 0; k < n; ++k) {
          if (!room(i, count, w)) return;
          data(q[i + k]);
        }
        i += n;
      } else if (tag == kQBlock) {
        const int c = int(w & kQBlockCount);
        if (c > count - i) {
          past_end(i, count, w);
          return;
        }
        top_if_none();
        if (!room(i, count, w)) return;
        // A block takes a single position whatever its length: 100 words queued at position 3
        // leave the table at position 4. Its kind goes into the pointer word, which is written
        // before the contents.
        const int32_t base = entry_base();
        pointer(level_, base, int32_t(w & kQBlockKind));
        FPGA_syswrblk(core_, base | kTabBlock, q + i, c);
        ++pos_[level_];
        i += c;
      } else {
        // Only this word is skipped; the next one is again read as a tagged word.
        std::printf("HW push queue index=%d of %d cmd=%08x not recognized\n", i, count, w);
      }
      complete();
    }
  }

private:
  static constexpr int kUnlimited = 0x7FFFFFFF;

  // Only the top level carries the kCoreTop offset: position 3 is kCoreTop + 12 there and plain 12
  // in a nested table.
  int32_t entry_base() const { return (level_ == 0 ? kCoreTop : 0) + 4 * pos_[level_]; }

  // A level holds positions 0-255 (address bits 2-9).
  bool room(int i, int count, uint32_t w) const {
    // A higher position would carry into the address bits above the position field, where the
    // level mask and the register selectors are combined.
    if (pos_[level_] <= kTabMaxPos) return true;
    std::printf("HW push queue index=%d of %d cmd=%08x passes position %d of level %d. Stopping push.\n", i, count, w,
                kTabMaxPos, level_);
    return false;
  }

  void pointer(int level, int32_t base, int32_t data) {
    // The level is coded as a run of ones: level 0 gives 0, level 1 gives 1, level 2 gives 3.
    const uint32_t mask = (1u << level) - 1;
    FPGA_syswr(core_, int32_t(mask << kTabLevelShift | uint32_t(base) | kTabPointer), data);
  }

  // Words outside any table go to the top level.
  void top_if_none() {
    if (level_ < 0) open_top();
  }

  // The first level word opens the top table and writes its size to the core. Later ones open a
  // table inside the current entry; the parent's position moves on only when complete() closes the
  // child.
  bool level(int n, int i, int count, uint32_t w) {
    if (level_ < 0) {
      level_ = 0;
      pos_[0] = 0;
      size_[0] = n;
      FPGA_syswr(core_, kCoreTopSize, n);
      pointer(0, 0, 0);
      return true;
    }
    // pos_ and size_ hold kTabLevels entries, so a deeper level would index past them.
    if (level_ + 1 >= kTabLevels) {
      std::printf("HW push queue index=%d of %d cmd=%08x opens a table level past %d. Stopping push.\n", i, count, w,
                  kTabLevels - 1);
      return false;
    }
    if (!room(i, count, w)) return false;
    // Taken before level_ changes, since the new table hangs off the parent's current entry.
    const int32_t base = entry_base();
    ++level_;
    pos_[level_] = 0;
    size_[level_] = n;
    pointer(level_, base, 0);
    return true;
  }

  void data(int32_t v) {
    const int32_t a = entry_base();
    FPGA_syswr(core_, a | kTabData, v);
    // Only top-level words are read back, and a mismatch is reported without stopping the replay.
    if (verify_ && level_ == 0) {
      const int32_t r = FPGA_sysrd(core_, a);
      if (r != v)
        std::printf("Err reading plan level=%d register=%d wrote=%08x read=%08x\n", 0, a, uint32_t(v), uint32_t(r));
    }
    ++pos_[level_];
  }

  void complete() {
    // Closing a table fills one entry of its parent, which may then be full as well, hence the
    // loop. With a top level of 2 entries and a table of 3 opened at position 1, the table's third
    // word closes both and level_ becomes -1.
    while (level_ >= 0 && pos_[level_] >= size_[level_]) {
      --level_;
      if (level_ >= 0) {
        ++pos_[level_];
        pointer(level_, pos_[level_] << 2, 0);
      }
    }
  }

  void past_end(int i, int count, uint32_t w) {
    std::printf("HW push queue index=%d of %d cmd=%08x runs past the queue. Stopping push.\n", i, count, w);
  }

  ZIDA* core_;
  bool verify_;
  int level_ = -1;
  int pos_[kTabLevels] = {};
  int size_[kTabLevels] = {};
};

// Undoes what stage 5 of HW_push set up: clears the scid register if it was written, then releases
// the lock.
void push_end(ZIDA* core) {
  if (core->scid > 0) FPGA_syswr(core, kCoreScid, 0);
  FPGA_lock(core, -1);
}

} // namespace

// One word unloaded from the core's output, stored through out as the
// caller's type (by conv); 1 for a core run on the host.
template <class T, class Conv> int32_t unload_as(ZIDA* core, int i, T* out, Conv conv) {
  // On a local core out is left untouched. Otherwise the return value is the raw register word,
  // not the converted one.
  if (local(core)) return 1;
  const int32_t v = unload(core, i, 0);
  if (out) *out = conv(v);
  return v;
}

// The start time of the handle's first core, when it asks for one.
int core_startup(QUBSTRUCT* p, double unix_seconds) {
  // The time is set only if the core answers the STARTUP? query with a positive result; otherwise,
  // or without a core, the answer is 0.
  ZIDA* core = p != nullptr ? static_cast<ZIDA*>(p->cores[0]) : nullptr;
  if (core == nullptr) return 0;
  double now = 0.0;
  if (core_getkey(core, "D:STARTUP?", &now, 8) <= 0) return 0;
  return core_setkey(core, "D:STARTUP", &unix_seconds, 8);
}

int poll_cores(QUBSTRUCT* p) {
  ZIDA* core = p != nullptr ? static_cast<ZIDA*>(p->cores[0]) : nullptr;
  return core_poll(core);
}

} // namespace qor::tune

using namespace qor::hw;
using qor::tune::local;

extern "C" {

// To 16.16 fixed point, truncating toward zero: 1.5 becomes 98304. Out-of-range values saturate
// (40000.0 gives 2147483647) and NaN gives 0. The work is done in double because a float can't
// hold the upper limit exactly.
int32_t f2fptx(float x) {
  const double v = std::trunc(double(x) * 65536.0);
  if (std::isnan(v)) return 0;
  return int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
}

float fptx2f(int32_t v) { return float(double(v) / 65536.0); }

// To 32.32 fixed point, truncating toward zero: 1.5 becomes 6442450944, and NaN gives 0.
int64_t d2dptx(double x) {
  const double v = std::trunc(x * 4294967296.0);
  if (std::isnan(v)) return 0;
  // The literal rounds to 2^63 as a double, one more than INT64_MAX, so the test must be >=;
  // casting that value would be undefined.
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return int64_t(v);
}

// Values needing more than 53 significant bits are rounded on the way to double.
double dptx2d(int64_t v) { return std::ldexp(double(v), -32); }

// Answers 0 for a null core, whereas local() treats null as local.
int HW_isLocal(ZIDA* core) { return core != nullptr && core->mode <= 4 ? 1 : 0; }

int HW_needsPut(ZIDA* core) { return core != nullptr && core->mode > 4 && core->put == 1 ? 1 : 0; }

// Returns the index at which the word was stored, or -1. The queue is allocated on the first word
// and reused afterwards; stage 5 of HW_push only resets its count.
int HW_putWord(ZIDA* core, int32_t w) {
  if (core == nullptr) return -1;
  if (core->queue == nullptr) {
    core->queue = static_cast<int32_t*>(std::calloc(size_t(kQueueWords), sizeof(int32_t)));
    core->qcount = 0;
    if (core->queue == nullptr) {
      std::printf("Err allocating HW queue of %d words\n", kQueueWords);
      return -1;
    }
  }
  if (core->qcount < 0 || core->qcount >= kQueueWords) {
    std::printf("HW queue of %d words is full. Skipping word=%08x.\n", kQueueWords, uint32_t(w));
    return -1;
  }
  core->queue[core->qcount] = w;
  return core->qcount++;
}

// An index outside the filled part reads as 0, which can't be told from a stored 0.
int32_t HW_getWord(ZIDA* core, int i) {
  if (core == nullptr || core->queue == nullptr || i < 0 || i >= std::min(core->qcount, kQueueWords)) return 0;
  return core->queue[i];
}

// The replay takes the position from the low 8 bits and nothing is masked here, so v must lie in
// 0-255.
int HW_loadAddr(ZIDA* core, int32_t v) { return local(core) ? 0 : HW_putWord(core, int32_t(kQPos | uint32_t(v))); }

// Opens a table of n entries, with n in the low 8 bits as for HW_loadAddr.
int HW_loadHdr(ZIDA* core, int32_t n) { return local(core) ? 0 : HW_putWord(core, int32_t(kQLevel | uint32_t(n))); }

// The sub mark travels as the payload of a data entry, so the replay writes it into the table like
// any other value.
int HW_loadSub(ZIDA* core, int32_t s) { return local(core) ? 0 : qor::tune::put1(core, int32_t(kQSub | uint32_t(s))); }

int HW_loadInt(ZIDA* core, int32_t v) { return local(core) ? 0 : qor::tune::put1(core, v); }
int HW_loadInt4(ZIDA* core, int32_t v) { return HW_loadInt(core, v); }
// Keeps the low 16 bits with their sign: 65535 is loaded as -1.
int HW_loadInt2(ZIDA* core, int32_t v) { return HW_loadInt(core, int16_t(v)); }
int HW_loadInt1(ZIDA* core, int32_t v) { return HW_loadInt(core, int8_t(v)); }
int HW_loadFlt(ZIDA* core, float x) { return HW_loadInt(core, f2fptx(x)); }
int HW_loadInt8(ZIDA* core, int64_t v) { return local(core) ? 0 : qor::tune::put64(core, v); }
int HW_loadDbl(ZIDA* core, double x) { return HW_loadInt8(core, d2dptx(x)); }
int HW_loadObj(ZIDA*) { return 0; }
int HW_dump(ZIDA*) { return 0; }

// Queues an array as one block and returns the index of its header. The length comes from the two
// words stored ahead of the array, a mark and a byte size; n only tells whether there is anything
// to load. A refused array is replaced by a single 0, which takes one table position just as a
// block does, so later entries keep their places.
int HW_loadBuf(ZIDA* core, const void* array, int type, int n) {
  if (local(core)) return 0;
  if (n <= 0 || array == nullptr) return HW_loadInt(core, 0);
  const int32_t* w = static_cast<const int32_t*>(array);
  int32_t mark = 0, size = 0;
  // Reads the 8 bytes before the array, so the pointer must be the start of an array laid out this
  // way, not a place inside one.
  std::memcpy(&mark, w - 2, 4);
  std::memcpy(&size, w - 1, 4);
  if (uint32_t(mark) != kBufMark) {
    std::printf("Bad loadBuf memory sig=%08x. Skipping loadBuf.\n", uint32_t(mark));
    return HW_loadInt(core, 0);
  }
  if (size < 0) {
    std::printf("Negative array size=%d. Skipping loadBuf.\n", size);
    return HW_loadInt(core, 0);
  }
  if (size % 4 != 0) {
    std::printf("Array size=%d must be multiple of 4by. Skipping loadBuf.\n", size);
    return HW_loadInt(core, 0);
  }
  // A size of 0x50000 bytes, for example, is cut to 0x40000, or 65536 words, which must still pass
  // the queue check below.
  if (size > 0x3FFFF) {
    std::printf("Array too large. Only loading first 256 Kby of %d byte type %c array\n", size, type);
    size = 0x40000;
  }
  const int words = size / 4;
  // The block header takes a word of the queue too.
  if (core->qcount < 0 || words + 1 > kQueueWords - core->qcount) {
    std::printf("Too large loadBuf=%d for maxBuf=%d. Skipping loadBuf.\n", words, kQueueWords);
    return HW_loadInt(core, 0);
  }
  uint32_t hdr = kQBlock | uint32_t(words);
  // Bytes and shorts stay packed in their words; only the kind in the header tells the core how to
  // split them.
  if (type == 'b') hdr |= kQKind8;
  else if (type == 's') hdr |= kQKind16;
  // Room for the whole block is already checked, so only this first put can fail, when the queue
  // can't be allocated; the later ones go unchecked.
  const int r = HW_putWord(core, int32_t(hdr));
  if (r < 0) return r;
  if (type == 'f') {
    for (int k = 0; k < words; ++k) {
      float x;
      std::memcpy(&x, w + k, 4);
      HW_putWord(core, f2fptx(x));
    }
  } else if (type == 'd') {
    // Each double becomes a 32.32 value of two words, low first as in put64, so the word count in
    // the header holds for sizes that are multiples of 8.
    for (int k = 0; k + 1 < words; k += 2) {
      double x;
      std::memcpy(&x, w + k, 8);
      const uint64_t v = uint64_t(d2dptx(x));
      HW_putWord(core, int32_t(v & 0xFFFFFFFFu));
      HW_putWord(core, int32_t(v >> 32));
    }
  } else {
    for (int k = 0; k < words; ++k) HW_putWord(core, w[k]);
  }
  return r;
}

int32_t HW_unloadInt(ZIDA* core, int i, int32_t* out) {
  return qor::tune::unload_as(core, i, out, [](int32_t v) { return v; });
}

int32_t HW_unloadInt4(ZIDA* core, int i, int32_t* out) { return HW_unloadInt(core, i, out); }

int32_t HW_unloadInt2(ZIDA* core, int i, int16_t* out) {
  return qor::tune::unload_as(core, i, out, [](int32_t v) { return int16_t(v); });
}

int32_t HW_unloadInt1(ZIDA* core, int i, int8_t* out) {
  return qor::tune::unload_as(core, i, out, [](int32_t v) { return int8_t(v); });
}

int32_t HW_unloadFlt(ZIDA* core, int i, float* out) {
  return qor::tune::unload_as(core, i, out, [](int32_t v) { return fptx2f(v); });
}

int64_t HW_unloadInt8(ZIDA* core, int i, int64_t* out) {
  if (local(core)) return 1;
  // Unsigned halves keep a low word with its top bit set from sign-extending over the high word.
  const uint32_t lo = uint32_t(qor::tune::unload(core, i, 0));
  const uint32_t hi = uint32_t(qor::tune::unload(core, i, 1));
  const int64_t v = int64_t(uint64_t(hi) << 32 | lo);
  if (out) *out = v;
  return v;
}

// The return value is the raw 32.32 number; the converted double goes only through out.
int64_t HW_unloadDbl(ZIDA* core, int i, double* out) {
  if (local(core)) return 1;
  int64_t v = 0;
  HW_unloadInt8(core, i, &v);
  if (out) *out = dptx2d(v);
  return v;
}

// A load runs in steps: stage 5 opens it, the HW_load calls fill the queue, then stage 3 loads and
// starts the core or stage 6 updates its top-level entries. Stage 4 stops the core. Other stages
// do nothing.
int HW_push(ZIDA* core, int stage) {
  if (local(core)) return 0;
  switch (stage) {
  case 5:
    // The lock is held while the queue is filled and is released by push_end, so each stage 5
    // needs a stage 3 or 6 after it.
    FPGA_lock(core, 1);
    if (core->scid > 0) FPGA_syswr(core, kCoreScid, core->scid);
    core->qcount = 0;
    break;
  case 3: {
    // The shadow never holds the reset or load bit, so the final control write below drops both.
    uint32_t shadow = uint32_t(getFmts(core->fmts)) | uint32_t(core->enables);
    core->ctl = int32_t(shadow);
    for (int k = 0; k < kCtlResetPulses; ++k) FPGA_syswr(core, kCoreCtl, int32_t(shadow | kCtlReset));
    FPGA_syswr(core, kCoreCtl, int32_t(shadow | kCtlLoad));
    // The tables are replayed after the reset and before the run bit is set, so the core doesn't
    // start on a half-written plan.
    if (core->qcount > 0 && core->queue != nullptr) qor::tune::Replay(core, true).run();
    // The top byte of enables goes to its own register, cleared first so that each wanted bit goes
    // from 0 to 1: 0x05000000 writes 0, then 5.
    const uint32_t en = uint32_t(core->enables) >> 24;
    if (en != 0) {
      FPGA_syswr(core, kCoreEnable, 0);
      FPGA_syswr(core, kCoreEnable, int32_t(en));
    }
    shadow |= uint32_t(core->ctlx) << kCtlExtShift;
    // A core in mode 6 is loaded but not started here.
    if (core->mode != 6) shadow |= kCtlRun;
    core->ctl = int32_t(shadow);
    FPGA_syswr(core, kCoreCtl, core->ctl);
    qor::tune::push_end(core);
    break;
  }
  case 6:
    if (core->qcount > 0 && core->queue != nullptr) {
      // An update keeps the table size set by the full load, so the top level is opened without a
      // level word. The control word isn't touched and a running core keeps running.
      qor::tune::Replay r(core, false);
      r.open_top();
      r.run();
    }
    qor::tune::push_end(core);
    break;
  case 4:
    // Works from the control word kept by stage 3, not from a read of the register.
    core->ctl = int32_t(uint32_t(core->ctl) & ~kCtlRun);
    FPGA_syswr(core, kCoreCtl, core->ctl);
    break;
  default: break;
  }
  return 0;
}

// Sets or clears the run bit of the core behind a channel. Channels with no core to switch return
// 0 untouched, and an on value other than 0 or 1 changes nothing.
int core_enable(QUBSTRUCT* p, int chan, int on) {
  if (p == nullptr) return -1;
  if (chan > qor::device::dmac_channels(p)) {
    std::printf("Err: core_enable channel=%d beyond the card's %d channels\n", chan, qor::device::dmac_channels(p));
    return -1;
  }
  // Channels count from 1; 0 and negative numbers fall back to the first block.
  const int32_t* b = p->dmac[std::max(chan - 1, 0)];
  const int type = b[Type], port = b[Port], dir = b[Dir];
  const int mcs = qor::tune::mcs_value(p);
  // The control word is register 0 of the core, or of the multi-core bank.
  bool multi = false;
  int cport = 0;
  if (type == PT_MCORE) {
    multi = true;
    cport = port;
  } else if (type == PT_CORE) {
    const int icsel = qub_getintflagdef(p, "ICSEL", 0);
    if (dir > 0 && mcs > 0 && p->mci == 0 && icsel > 0) return 0;
    cport = port;
  } else if (type == PT_TUNER && dir > 0) {
    if (mcs == 0) cport = port;
    else if (p->mci > 0) cport = 10 * p->pmindex + 4 - (port & 1);
    else return 0;
  } else {
    return 0;
  }
  const auto set = [&](uint32_t v) {
    // The port goes in negated, naming the core by number rather than by DMA channel.
    if (multi) qor::tune::write_mcore(p, -cport, 0, int32_t(v));
    else qor::tune::write_core(p, -cport, 0, int32_t(v));
  };
  // The word is read first so that only the run and reset bits change; a stop also pulses reset
  // before leaving both clear.
  const uint32_t c = uint32_t(multi ? qor::tune::read_mcore(p, -cport, 0) : qor::tune::read_core(p, -cport, 0));
  if (on == 1) {
    set(c | kCtlRun);
  } else if (on == 0) {
    set((c & ~kCtlRun) | kCtlReset);
    set(c & ~kCtlRun);
  }
  return 0;
}

int32_t qub_setcorel(QUBSTRUCT* p, int core, int32_t address, int32_t value) {
  if (p == nullptr) return -1;
  // Negative numbers are counted on from 40: -1 becomes 41 (module 4, core 1) and -11 becomes 51.
  // Tens digits 5 and 6 stand for I/O module sites 1 and 2.
  const int n = core < 0 ? 40 - core : core;
  const int pm = n / 10;
  int32_t r;
  if (pm == 5 || pm == 6) {
    const int site = pm - 4;
    if (isIOMx(p, site) > 0) r = qub_jpmemwr(p, site, address | int32_t(kCoreRegForm), value, 4);
    else r = ::qub_setkey_module(p, site, address | int32_t(kCoreModuleForm), value);
    if (p->verbose & QUBV_DETAIL)
      std::printf("Key CORE=%d IOM=%d addr=%08x data=%08x stat=%d\n", n, site, uint32_t(address), uint32_t(value), r);
    return r;
  }
  r = qub_wpb(p, pm, int32_t(uint32_t(address) | core_addr(n % 10)), value);
  if (p->verbose & QUBV_DETAIL)
    std::printf("Key CORE=%d PM=%d addr=%08x data=%08x stat=%d\n", n, pm, uint32_t(address), uint32_t(value), r);
  return r;
}

int32_t qub_setcore(QUBSTRUCT* p, int core, int32_t address, const void* values, int bytes) {
  if (p == nullptr || values == nullptr || bytes < 4) return -1;
  const int n = core < 0 ? 40 - core : core;
  const int pm = n / 10;
  // Trailing bytes short of a full word are dropped: 10 bytes write 2 words.
  const int words = bytes / 4;
  const int32_t* w = static_cast<const int32_t*>(values);
  if (pm == 5 || pm == 6) {
    int32_t r = -1;
    // Module sites are written word by word, and only the last write's status is returned. n is
    // already non-negative, so qub_setcorel doesn't remap it.
    for (int k = 0; k < words; ++k) r = qub_setcorel(p, n, address + 4 * k, w[k]);
    return r;
  }
  return qub_msg(p, pm, kMsgWriteFixed, int32_t(uint32_t(address) | core_addr(n % 10)), const_cast<int32_t*>(w),
                 words * 4, 0, -1);
}

int dump_core(QUBSTRUCT* p, int core) {
  if (p == nullptr) return -1;
  const int cpn = qub_getintflagdef(p, "CPN", 8), cpo = qub_getintflagdef(p, "CPO", 0);
  const int cpw = qub_getintflagdef(p, "CPW", 4), cps = qub_getintflagdef(p, "CPS", 4);
  const int dbg = qub_getintflagdef(p, "DBG", 0);
  const int pmi = p->pmindex;
  // Core 2 gives port 42 with pmindex 0 and port 12 with pmindex 1; multi-core numbers run in
  // banks of 32, so core 3 of module 2 is 35.
  const int cport = pmi == 0 ? core + 40 : core + 10 * pmi;
  const int mbase = pmi > 0 ? 32 * (pmi - 1) : 0;
  // A positive DBG replaces both the register count and the start offset, overriding CPN and CPO.
  const int count = dbg > 0 ? dbg : cpn;
  const int start = dbg > 0 ? kCoreDebug : cpo;
  if (p->ptype == PT_CORE) {
    const int mc = qub_getkeyl(p, -cport, KEY_MCORES);
    std::printf("dumpCore ptype=%d pmi=%d port=%d cport=%d mc=%d\n", p->ptype, pmi, p->pindex, cport, mc);
    if (mc >= 1) {
      int32_t m[kCoreParams];
      // Subtracting KEY_CORE turns the key number into the register offset that read_core takes.
      for (int k = 0; k < kCoreParams; ++k) m[k] = qor::tune::read_core(p, -cport, kMcoreSigKey - KEY_CORE + 4 * k);
      std::printf("Core=%d MCsig=%.4s NC=%d IC=%d UPS=%d CLKX=%d CLKF=%d\n", core, reinterpret_cast<const char*>(&m[0]),
                  m[1], m[2], m[4], m[6], m[7]);
    }
    for (int k = 0; k < kCoreParams; ++k) {
      int32_t v = qor::tune::read_core(p, -cport, kCoreSig + 4 * k);
      if (k == 0)
        std::printf("Core=%d Param=%d Value=0x%08x Sig=%.4s\n", core, k, uint32_t(v),
                    reinterpret_cast<const char*>(&v));
      else std::printf("Core=%d Param=%d Value=0x%08x Int=%d\n", core, k, uint32_t(v), v);
    }
    for (int r = 0; r < count; ++r) {
      // With CPW=8 the registers are read as pairs, low word first, at a fixed step of 8 bytes;
      // CPS isn't used.
      if (cpw == 8) {
        const int32_t lo = qor::tune::read_core(p, -cport, start + 8 * r);
        const int32_t hi = qor::tune::read_core(p, -cport, start + 8 * r + 4);
        std::printf("Core=%d Register=%d:%d Value=0x%08x:%08x\n", core, r, start + 8 * r, uint32_t(hi), uint32_t(lo));
      } else {
        const int a = start + cps * r;
        const int32_t v = qor::tune::read_core(p, -cport, a);
        std::printf("Core=%d Register=%d:%d Value=0x%08x %d\n", core, r, a, uint32_t(v), v);
      }
    }
    return 0;
  }
  std::printf("dumpCore ptype=%d pmi=%d port=%d cport=%d mc=%d\n", p->ptype, pmi, p->pindex, cport, 0);
  for (int m = 0; m < count; ++m) {
    const int a = start + cps * m;
    const int32_t v = qor::tune::read_mcore(p, -(mbase + core), a);
    std::printf("MCore=%d Register=%d:%d Value=0x%08x %d\n", core, m, a, uint32_t(v), v);
  }
  return 0;
}

} // extern "C"
