// The library's one clock. Every wait of the library (udelay, the 10 ms
// polls, time-outs) goes through it, so the simulated platform can run the
// library in virtual time: there sleeping advances the clock instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace qor {

class Clock {
public:
  virtual ~Clock() = default;
  // Monotonic microseconds.
  virtual uint64_t now_us() = 0;
  // Waits at least us microseconds.
  virtual void sleep_us(uint64_t us) = 0;
  // Host wall clock, seconds since 1970-01-01.
  virtual double wall() = 0;
  virtual bool is_virtual() const { return false; }
};

// Virtual time: now_us() moves one microsecond per look (so busy waits end),
// sleep_us() moves by the time asked and then lets the simulation act.
class VirtualClock final : public Clock {
public:
  explicit VirtualClock(double wall_start = 2366841600.0 /* 2045-01-01 */)
      : wall0_(wall_start) {}
  uint64_t now_us() override;
  void sleep_us(uint64_t us) override;
  double wall() override;
  bool is_virtual() const override { return true; }
  void advance(uint64_t us);
  void set_wall(double seconds_since_1970);
  // Called after every advance with the new time; the simulated card runs here.
  std::function<void(uint64_t now_us)> on_advance;

private:
  std::atomic<uint64_t> t_{0};
  double wall0_;
};

Clock& clock();
// Installs a clock (nullptr restores the host clock). Not thread-safe with
// running waits: install before the library is used.
void set_clock(Clock* c);

} // namespace qor
