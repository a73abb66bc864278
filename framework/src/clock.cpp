// Time of the framework: the card library's clock when the process holds the
// library (so a simulated card's virtual time is the primitives' time too),
// else the host clock. 1950 epoch.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>

#include "internal.h"

namespace qorfw {
namespace {

constexpr double kEpoch1950To1970 = 631152000.0;
constexpr double kDay = 86400.0;
// 1e12 seconds either side of 1950 reach beyond 31,688 years: the whole
// years inside that.
constexpr int kFirstYear = 1950 - 31687;
constexpr int kLastYear = 1950 + 31687;

// A symbol of the process, looked up until found, then kept.
template <class F> F lookup(std::atomic<F>& cache, const char* name) {
  F f = cache.load(std::memory_order_acquire);
  if (f) return f;
  f = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
  if (f) cache.store(f, std::memory_order_release);
  return f;
}

std::atomic<TimeFn> time_fn{nullptr};
std::atomic<SleepFn> sleep_fn{nullptr};
std::atomic<MapRamFn> mapram_fn{nullptr};
std::atomic<UnmapRamFn> unmapram_fn{nullptr};
std::atomic<RamBaseFn> rambase_fn{nullptr};

double host_time() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9 + kEpoch1950To1970;
}

// Sleeps us microseconds on the library's clock, else on the host's. (The
// library's udelay is a timed wait that spins below 20 ms; a pause sleeps.)
void sleep_us(int64_t us) {
  if (SleepFn d = lib_sleep()) {
    d(us);
    return;
  }
  timespec ts{time_t(us / 1000000), long(us % 1000000) * 1000};
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {}
}

} // namespace

TimeFn lib_time() { return lookup(time_fn, "qub_time"); }
SleepFn lib_sleep() { return lookup(sleep_fn, "qub_sleep"); }
MapRamFn lib_mapram() { return lookup(mapram_fn, "qub_mapram"); }
UnmapRamFn lib_unmapram() { return lookup(unmapram_fn, "qub_unmapram"); }
RamBaseFn lib_rambase() { return lookup(rambase_fn, "qub_ramdisk_base"); }

} // namespace qorfw

using namespace qorfw;

extern "C" {

void m_now(double* whole, double* fraction) {
  TimeFn t = lib_time();
  const double now = t ? t() : host_time();
  const double w = std::floor(now);
  if (whole) *whole = w;
  if (fraction) *fraction = now - w;
}

double m_secnds(double offset) {
  double w = 0, f = 0;
  m_now(&w, &f);
  // Seconds since midnight (UTC; the 1950 epoch begins a day), which a
  // float holds to a few milliseconds, less the offset; an offset taken
  // before the last midnight gives the time since it all the same.
  double t = std::fmod(w, kDay) + f - offset;
  if (t < -kDay / 2) t += kDay;
  return t;
}

int m_times2tod(double whole, double fraction, char* text, int size) {
  if (!text || size < 28) return -1;
  if (!std::isfinite(whole) || !std::isfinite(fraction) || std::fabs(whole) > 1e12) {
    std::snprintf(text, size_t(size), "%s", "");
    return -1;
  }
  double w = std::floor(whole);
  double f = fraction + (whole - w);
  if (f >= 1.0 || f < 0.0) {
    w += std::floor(f);
    f -= std::floor(f);
  }
  time_t t = time_t(w - kEpoch1950To1970);
  tm u{};
  gmtime_r(&t, &u);
  long micro = std::lround(f * 1e6);
  if (micro > 999999) micro = 999999;
  int n = std::snprintf(text, size_t(size), "%5d:%02d:%02d::%02d:%02d:%02d.%06ld", u.tm_year + 1900, u.tm_mon + 1,
                        u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec, micro);
  return n < size ? n : -1;
}

int m$tod2times_(const char* text, double* whole, double* fraction, size_t text_len) {
  if (!text || text_len == 0) return -1;
  char buf[64];
  const int len = m$length_(text, int(std::min<size_t>(text_len, 1 << 20)));
  if (len >= int(sizeof buf)) {
    std::printf("Err: time text too long\n");
    return -1;
  }
  std::memcpy(buf, text, size_t(len));
  buf[len] = '\0';
  long long y = 0;
  int mo = 0, d = 0, h = 0, mi = 0, used = 0;
  double s = 0;
  if (std::sscanf(buf, "%lld:%d:%d::%d:%d:%lf%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 || used != len || mo < 1 ||
      mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s >= 61) {
    std::printf("Err: bad time text \"%s\"\n", buf);
    return -1;
  }
  // The years the calendar calls and m_times2tod both take: those within
  // its 1e12 seconds of 1950.
  if (y < kFirstYear || y > kLastYear) {
    std::printf("Err: time text \"%s\": year %lld outside %d to %d\n", buf, y, kFirstYear, kLastYear);
    return -1;
  }
  tm u{};
  u.tm_year = int(y) - 1900;
  u.tm_mon = mo - 1;
  u.tm_mday = d;
  u.tm_hour = h;
  u.tm_min = mi;
  u.tm_sec = 0;
  const double unix_secs = double(timegm(&u));
  const double sw = std::floor(s);
  if (whole) *whole = unix_secs + kEpoch1950To1970 + sw;
  if (fraction) *fraction = s - sw;
  return 1;
}

int m_pause(double seconds) {
  if (!(seconds > 0)) return break_set() ? 0 : 1;
  if (seconds > 1e7) seconds = 1e7;
  // In 10 ms steps, so a break ends the wait within one step.
  // Any pause moves the clock: a positive pause below the step is one step.
  int64_t left = std::max<int64_t>(1, int64_t(seconds * 1e6 + 0.5));
  while (left > 0) {
    if (break_set()) return 0;
    const int64_t step = left > 10000 ? 10000 : left;
    sleep_us(step);
    left -= step;
  }
  return break_set() ? 0 : 1;
}

} // extern "C"
