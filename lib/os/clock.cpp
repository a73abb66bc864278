#include "os/clock.h"

#include <atomic>
#include <ctime>
#include <sys/time.h>

namespace qor {
namespace {

class HostClock final : public Clock {
public:
  uint64_t now_us() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
  }
  void sleep_us(uint64_t us) override {
    timespec ts{time_t(us / 1000000u), long(us % 1000000u) * 1000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
  }
  double wall() override {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
  }
};

HostClock host_clock;
std::atomic<Clock*> current{&host_clock};

} // namespace

Clock& clock() { return *current.load(std::memory_order_acquire); }

void set_clock(Clock* c) { current.store(c ? c : &host_clock, std::memory_order_release); }

uint64_t VirtualClock::now_us() {
  advance(1);
  return t_.load();
}

void VirtualClock::sleep_us(uint64_t us) { advance(us); }

double VirtualClock::wall() { return wall0_ + double(t_.load()) * 1e-6; }

void VirtualClock::set_wall(double seconds) { wall0_ = seconds - double(t_.load()) * 1e-6; }

void VirtualClock::advance(uint64_t us) {
  uint64_t now = t_.fetch_add(us) + us;
  if (on_advance) on_advance(now);
}

} // namespace qor
