// Wall clock of the library: the host clock in the Unix and 1950 epochs, and
// as text. The time comes from the library clock, so tests can set it.
#include "qub.h"

#include <cmath>
#include <ctime>

#include "datapath/tcframe.h"
#include "os/clock.h"

extern "C" {

double gettime(void) { return qor::clock().wall(); }

double qub_time(void) { return gettime() + qor::tc::kEpoch1950To1970; }

const char *qub_time_str(double t) {
  static char text[80];
  const double when = t == 0.0 ? gettime() : t;
  if (!std::isfinite(when)) {
    text[0] = '\0';
    return text;
  }
  const time_t secs = time_t(std::floor(when));
  struct tm local {};
  if (localtime_r(&secs, &local) == nullptr ||
      strftime(text, sizeof text, "%Y:%m:%d::%H:%M:%S", &local) == 0)
    text[0] = '\0';
  return text;
}

} // extern "C"
