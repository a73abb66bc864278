// The library's one clock. Every wait of the library (udelay, the 10 ms
// polls, time-outs) goes through it, so the simulated platform can run the
// library in virtual time: there sleeping advances the clock instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace qor::os {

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
  // Whether anything is set to happen as time passes, beyond the time
  // itself: on the host's clock the world goes on anyway; in virtual time
  // only what a timer is set for happens.
  virtual bool something_due() const { return true; }
};

// Input that only another thread of the process brings (a network stream's
// receiving thread): a look at it that may have found nothing new names it
// with the mark it saw, and the thread's next sleep may wait for it.
struct AwaitedInput {
  // Waits up to ms milliseconds of real time for the input of key to move
  // past mark: 1 when it has, 0 when nothing came, -1 (at once) when that
  // input is no longer there to wait for.
  int (*wait)(const void* key, uint64_t mark, int ms) = nullptr;
  const void* key = nullptr;
  uint64_t mark = 0;
};
// Names the input this thread last looked at, for its next sleep only; a
// look at the clock's time (now_us) in between forgets it, as a wait with
// a time-out of its own looks at the time before it sleeps.
void await_input(const AwaitedInput& input);

// Virtual time: now_us() moves one microsecond per look (so busy waits end),
// sleep_us() moves by the time asked. Whatever acts in time (a simulated
// card's heartbeat answer, its DMA engine) sets a Timer for the next moment
// it has something to do; moving the clock runs the timers that have come
// due, oldest due time first, and nothing else. So a look at the clock costs
// the same however many cards are simulated.
// A sleep that follows a look at input from another thread (await_input),
// while no timer is set, waits for that input for real and, while none
// comes, leaves the clock alone: the sleeper waits for data nothing in the
// simulation will bring, so moving the clock would only keep a core busy
// and run virtual time away. When the input comes, the sleep's time passes
// on the clock as for any other sleep. The wait ends when the input moves,
// after the time asked at most,
// and at first after a millisecond, twice as long at each such sleep of the
// thread for the same input in a row without it, up to kIdleWaitMaxMs.
class VirtualClock final : public Clock {
public:
  static constexpr uint64_t kNever = UINT64_MAX;
  static constexpr int kIdleWaitMaxMs = 16;
  // What a timer does when it comes due: called with the clock's time.
  using Action = std::function<void(uint64_t now_us)>;

  // One event source. Its action runs once the clock has reached the due
  // time it was last set to; then it is idle until set again. The clock
  // must outlive it.
  class Timer {
  public:
    Timer(VirtualClock& clock, Action action);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    // Due at due_us (a time already passed: on the next move of the clock),
    // in place of any earlier setting; set again to the time it has, it
    // keeps its place among the timers due then.
    void at(uint64_t due_us);
    // Due at due_us unless it is already due no later.
    void by(uint64_t due_us);
    void cancel();
    // The time it is due at, or kNever.
    uint64_t due() const;

  private:
    friend class VirtualClock;
    VirtualClock& clock_;
    Action action_;
    uint64_t due_ = kNever; // under clock_.q_
    uint64_t seq_ = 0;      // under clock_.q_
  };

  explicit VirtualClock(double wall_start = 2366841600.0 /* 2045-01-01 */) : wall0_(wall_start) {}
  ~VirtualClock() override;
  uint64_t now_us() override;
  void sleep_us(uint64_t us) override;
  double wall() override;
  bool is_virtual() const override { return true; }
  // Some timer is set (to a time to come or one passed and not yet run).
  bool something_due() const override { return next_.load(std::memory_order_acquire) != kNever; }
  // Moves the clock by us and runs the timers that came due.
  void advance(uint64_t us);
  // The time, without moving the clock.
  uint64_t time_us() const { return t_.load(std::memory_order_acquire); }
  void set_wall(double seconds_since_1970);
  // Timers set and not yet run, and actions run so far.
  size_t pending() const;
  uint64_t fired() const { return fired_.load(std::memory_order_relaxed); }
  // Sleeps spent waiting for input for real (the clock left alone).
  uint64_t input_waits() const { return input_waits_.load(std::memory_order_relaxed); }

private:
  // A sleep of us for the input the thread awaits: true when it waited.
  bool wait_for_input(uint64_t us);
  void moved(uint64_t now);
  void run_due(uint64_t now);
  void set(Timer& t, uint64_t due); // q_ held
  void unset(Timer& t);             // q_ held

  std::atomic<uint64_t> t_{0};
  std::atomic<uint64_t> next_{kNever}; // earliest due time set
  std::atomic<uint64_t> fired_{0};
  std::atomic<uint64_t> input_waits_{0};
  std::atomic<double> wall0_;
  mutable std::mutex q_;
  std::map<std::pair<uint64_t, uint64_t>, Timer*> queue_; // (due, order of setting)
  uint64_t seq_ = 0;
  // Held while actions run: one thread runs them at a time, and a timer is
  // not destroyed under its running action.
  std::recursive_mutex run_;
};

Clock& clock();
// Installs a clock (nullptr restores the host clock). Not thread-safe with
// running waits: install before the library is used.
void set_clock(Clock* c);

} // namespace qor::os
