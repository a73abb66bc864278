// The largest magnitude among packed complex samples: each 32-bit word holds
// I in its low 16 bits and Q in its high 16 bits, both signed. Q is the
// signed high half itself: the word divided by 65536 would round a negative
// Q with any I bits set one step towards zero.
#pragma once

#include <cmath>
#include <cstdint>

inline int maxamp(const int32_t* words, int n) {
  double most = 0;
  for (int i = 0; i < n; ++i) {
    const double re = double(int16_t(uint32_t(words[i]) & 0xFFFFu));
    const double im = double(int16_t(uint32_t(words[i]) >> 16));
    const double m = std::sqrt(re * re + im * im);
    if (m > most) most = m;
  }
  return int(most);
}
