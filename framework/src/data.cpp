// Data moves of the primitives: copies, format conversion, block averages
// and strided copies.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "qorfw.h"

namespace {

// Callers check a type code here before using it, because load and store treat any code they have
// no case for as an 8-byte double while scalar_bytes gives 0 for it.
bool known(char t) { return t == 'B' || t == 'I' || t == 'L' || t == 'X' || t == 'F' || t == 'D'; }

int scalar_bytes(char t) {
  switch (t) {
  case 'B': return 1;
  case 'I': return 2;
  case 'L': return 4;
  case 'X':
  case 'D': return 8;
  case 'F': return 4;
  default: return 0;
  }
}

// Copies through memcpy, so p needs no alignment. An 'X' value beyond 2^53 in magnitude may lose
// its low bits in the double.
double load(const uint8_t* p, char t) {
  switch (t) {
  case 'B': {
    int8_t v;
    std::memcpy(&v, p, 1);
    return v;
  }
  case 'I': {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  case 'L': {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  case 'X': {
    int64_t v;
    std::memcpy(&v, p, 8);
    return double(v);
  }
  case 'F': {
    float v;
    std::memcpy(&v, p, 4);
    return v;
  }
  default: {
    double v;
    std::memcpy(&v, p, 8);
    return v;
  }
  }
}

template <class T> void store_int(uint8_t* p, double v) {
  // Rounded to the nearest and held to the type's range.
  constexpr double lo = double(std::numeric_limits<T>::min());
  // For int64_t this rounds up to 2^63, so the >= test below also keeps llround from a value it
  // cannot hold.
  constexpr double hi = double(std::numeric_limits<T>::max());
  T out;
  // NaN compares false with both limits and would reach llround, so it is caught first and stored
  // as 0.
  if (std::isnan(v)) out = 0;
  else if (v <= lo) out = std::numeric_limits<T>::min();
  else if (v >= hi) out = std::numeric_limits<T>::max();
  else out = T(std::llround(v));
  std::memcpy(p, &out, sizeof out);
}

void store(uint8_t* p, char t, double v) {
  switch (t) {
  case 'B': store_int<int8_t>(p, v); break;
  case 'I': store_int<int16_t>(p, v); break;
  case 'L': store_int<int32_t>(p, v); break;
  case 'X': store_int<int64_t>(p, v); break;
  case 'F': {
    float f = float(v);
    std::memcpy(p, &f, 4);
    break;
  }
  default: std::memcpy(p, &v, 8); break;
  }
}

// Averages blocks of `block` elements of `scalars` scalars each.
int average(const void* in, void* out, int n, int block, char type, int scalars) {
  // An empty input may come with null buffers and gives 0 blocks, not an error.
  if (!known(type) || n < 0 || block < 1 || (n > 0 && (!in || !out))) return -1;
  const int w = scalar_bytes(type);
  const uint8_t* src = static_cast<const uint8_t*>(in);
  uint8_t* dst = static_cast<uint8_t*>(out);
  int made = 0;
  for (int first = 0; first < n; first += block, ++made) {
    // The last block may be short and is divided by its own count: n = 10 with block = 4 averages
    // 4, 4 and 2 elements and returns 3.
    const int count = n - first < block ? n - first : block;
    for (int s = 0; s < scalars; ++s) {
      double sum = 0;
      for (int k = 0; k < count; ++k) sum += load(src + (size_t(first + k) * scalars + s) * w, type);
      // The result lands no later than the scalars just read, so averaging in place (out equal to
      // in) overwrites nothing still needed.
      store(dst + (size_t(made) * scalars + s) * w, type, sum / count);
    }
  }
  return made;
}

} // namespace

extern "C" {

void m_move(const void* from, void* to, int64_t bytes) {
  if (from && to && bytes > 0) std::memmove(to, from, size_t(bytes));
}

int m_reformat(const void* in, const char* in_format, void* out, const char* out_format, int n) {
  if (!in_format || !out_format || std::strlen(in_format) < 2 || std::strlen(out_format) < 2) return -1;
  const char im = in_format[0], om = out_format[0], it = in_format[1], ot = out_format[1];
  // Only the type may change: both modes must be the same, 'S' or 'C', so "SI" to "SF" passes and
  // "SI" to "CF" is refused.
  if (im != om || (im != 'S' && im != 'C') || !known(it) || !known(ot) || n < 0) return -1;
  // Tested before the buffers, so zero elements succeed even with null pointers.
  if (n == 0) return 1;
  if (!in || !out) return -1;
  const int scalars = im == 'C' ? 2 : 1;
  const size_t total = size_t(n) * size_t(scalars);
  const int wi = scalar_bytes(it), wo = scalar_bytes(ot);
  const uint8_t* src = static_cast<const uint8_t*>(in);
  uint8_t* dst = static_cast<uint8_t*>(out);
  if (wo > wi) {
    // Widening in place runs from the end, so no scalar is read after it was overwritten.
    for (size_t i = total; i-- > 0;) store(dst + i * wo, ot, load(src + i * wi, it));
  } else {
    // Equal or narrower output runs forward: in place from 'D' to 'I', scalar 1 goes to bytes 2-3,
    // inside scalar 0, which was already read.
    for (size_t i = 0; i < total; ++i) store(dst + i * wo, ot, load(src + i * wi, it));
  }
  return 1;
}

int m_vblk(const void* in, void* out, int n, int block, char type) { return average(in, out, n, block, type, 1); }
// Each element is a pair of scalars, and the two are averaged separately.
int m_cvblk(const void* in, void* out, int n, int block, char type) { return average(in, out, n, block, type, 2); }

// Steps count elements of width bytes, not bytes: in_step = 2 with width = 4 reads at bytes 0, 8,
// 16. A step of 0 stays on the first element.
void m_vmovn(const void* in, int in_step, void* out, int out_step, int n, int width) {
  if (!in || !out || n <= 0 || width <= 0) return;
  const uint8_t* src = static_cast<const uint8_t*>(in);
  uint8_t* dst = static_cast<uint8_t*>(out);
  // Elements move in ascending order, and memmove allows for overlap only within a single
  // element's move.
  for (int i = 0; i < n; ++i)
    std::memmove(dst + size_t(i) * size_t(out_step) * size_t(width), src + size_t(i) * size_t(in_step) * size_t(width),
                 size_t(width));
}

} // extern "C"
