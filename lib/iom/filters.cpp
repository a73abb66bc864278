// The filter designer's entry points: the module families, the tuners and
// the cores design through them, and they print what the designer refused.
#include "iom/filters.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "part/filter_design.h"

namespace {
// Room for any one refusal of the designers.
constexpr size_t kMessageBytes = 128;
} // namespace

extern "C" {

int firkais_generate(int type, float* taps, int ntaps, int /*flags*/, double fc, double bw, double tw, double att) {
  char msg[kMessageBytes] = {};
  const int n = qor::part::kaiser_design(type, taps, ntaps, fc, bw, tw, att, msg, sizeof msg);
  std::fputs(msg, stderr);
  return n;
}

int firwind_generate(const char* name, float* values, int n, double scale) {
  // The refusal of a name holds the whole name.
  std::vector<char> msg(kMessageBytes + (name ? std::strlen(name) : 0), '\0');
  const int r = qor::part::window_design(name, values, n, scale, msg.data(), msg.size());
  std::fputs(msg.data(), r < 0 ? stdout : stderr);
  return r < 0 ? 0 : r;
}

} // extern "C"
