// One key call as a module family sees it: the card's key dispatch has
// resolved the channel to a port and side; the caller's value is read
// within its byte count and a read-back is cut to it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bus/iomblock.h"
#include "bus/iomstate.h"
#include "qub.h"

namespace qor::iom {

// The caller's value and the room for a read-back.
struct KeyValue {
  void* data = nullptr;
  int bytes = 0;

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
};

// A key handed to the family of the side's module.
struct KeyArgs : KeyValue {
  QUBSTRUCT* p = nullptr;
  int dmac = 0;
  int port = 0;
  int side = 0;
  int key = 0;
  int32_t* blk = nullptr; // host copy of the channel block (may be null)
  mutable int result = 1; // the key's result where the family answers it
};

// The port number a family's multi-channel module takes for a key: the
// handle's module channel index when set, else the side.
inline int module_channel(const KeyArgs& k) { return k.p->mci >= 1 ? k.p->mci : k.side; }

// The RF keys a family reads.
inline bool rf_read_key(int key) {
  return key == KEY_RFFREQ || key == KEY_RFBW || key == KEY_RFGAIN || key == KEY_RFATTN || key == KEY_RFOPTS ||
         key == KEY_RFPWR;
}

// An RF key's read-back: a double for frequency and bandwidth, a word
// (the value truncated) for the others. True: the family answered.
inline bool put_rf(const KeyArgs& k, double v) {
  if (k.key == KEY_RFFREQ || k.key == KEY_RFBW) k.putd(v);
  else k.putl(int32_t(v));
  return true;
}

// A temperature reading: the raw word and its degrees. True: there is one.
inline bool reading(int32_t word, double t, uint32_t* raw, double* deg) {
  *raw = uint32_t(word);
  *deg = t;
  return true;
}

// Frequency offset of an external transceiver (XCVR set): XCF less XCFB.
double xcvr_offset(const QUBSTRUCT* p);

// The voltage-controlled oscillator's trim of a waveform generator module,
// -1.0 to 1.0: 1; a message, nothing else and -1 outside that range (or
// for a value that is not a number).
int set_vctcxo(QUBSTRUCT* p, int side, double v);

// A field of a module state record, read or written by its bytes.
template <class T> T state_field(const int32_t* rec, int off) {
  T x;
  std::memcpy(&x, reinterpret_cast<const char*>(rec) + off, sizeof x);
  return x;
}
template <class T> void set_state_field(int32_t* rec, int off, T x) {
  std::memcpy(reinterpret_cast<char*>(rec) + off, &x, sizeof x);
}

// Runs fn on the module state record of a side and writes the record back;
// nothing when the side has none.
template <class Fn> void with_state(QUBSTRUCT* p, int side, Fn fn) {
  int32_t* rec = iom_get_state(p, side);
  if (rec == nullptr) return;
  fn(rec);
  iom_set_state(p, side);
}

} // namespace qor::iom
