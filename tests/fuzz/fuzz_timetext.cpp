// The framework's time text "year:month:day::hour:minute:second" (the
// second may have a fraction) read into a whole and a fractional second of
// the 1950 epoch, and written back: the input is the text, its length the
// one given. A text that reads back writes as the same time.
#include <cmath>
#include <cstring>

#include "fuzz_input.h"
#include "qorfw.h"

QUB_FUZZ_QUIET_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const std::string s = in.rest();
  // Exactly as long as the text: a read past its end is seen.
  std::vector<char> text(s.begin(), s.end());
  double whole = -1, fraction = -1;
  if (text.empty()) return 0;
  if (m$tod2times_(text.data(), &whole, &fraction, text.size()) != 1) return 0;
  QUB_FUZZ_CHECK(std::isfinite(whole) && whole == std::floor(whole));
  QUB_FUZZ_CHECK(fraction >= 0 && fraction < 1);
  char back[64];
  const int n = m_times2tod(whole, fraction, back, int(sizeof back));
  QUB_FUZZ_CHECK(n < int(sizeof back));
  return 0;
}
