// Wall clock of the library: the host clock in the Unix and 1950 epochs, and
// as text. The time comes from the library clock, so tests can set it.
#include "qub.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "datapath/tcframe.h"
#include "os/clock.h"

extern "C" {

double gettime(void) { return qor::clock().wall(); }

double qub_time(void) { return gettime() + qor::datapath::tc::kEpoch1950To1970; }

const char* qub_time_str(double t) {
  static char text[80];
  const double when = t == 0.0 ? gettime() : t;
  // Only a time that the host's seconds count holds is converted.
  constexpr double kLow = double(std::numeric_limits<time_t>::min());
  constexpr double kHigh = double(std::numeric_limits<time_t>::max()); // rounds up to a power of 2
  if (!(when >= kLow && when < kHigh)) {
    std::printf("Err: qub_time_str time %g is out of range\n", when);
    text[0] = '\0';
    return text;
  }
  const time_t secs = time_t(std::floor(when));
  struct tm local {};
  if (localtime_r(&secs, &local) == nullptr || strftime(text, sizeof text, "%Y:%m:%d::%H:%M:%S", &local) == 0)
    text[0] = '\0';
  return text;
}

} // extern "C"
