// Core windows on the processor-module bus and the number reader of core
// key values.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tune/cores/cores.h"

extern "C" {

uint32_t core_addr(int n) {
  switch (n) {
  case 2: return 0x20000000u;
  case 3: return 0x40000000u;
  case 4: return 0x80000000u;
  case 5: return 0xC0000000u;
  default: return 0x10000000u;
  }
}

// A number from the start of the text, scaled by a trailing K, M or G
// (binary multiples). A text that holds no number reads as 0.
double core_s2d(const char* text) {
  if (text == nullptr) text = "";
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text) {
    std::printf("Problem converting [%s] to a number\n", text);
    return 0.0;
  }
  size_t n = std::strlen(text);
  if (n > 0) {
    switch (text[n - 1]) {
    case 'K': v *= 1024.0; break;
    case 'M': v *= 1048576.0; break;
    case 'G': v *= 1073741824.0; break;
    default: break;
    }
  }
  return v;
}

} // extern "C"
