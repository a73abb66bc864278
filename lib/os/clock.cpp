#include "os/clock.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <sys/time.h>
#include <utility>

namespace qor::os {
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
    while (nanosleep(&ts, &ts) != 0) {}
  }
  double wall() override {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
  }
};

HostClock host_clock;
std::atomic<Clock*> current{&host_clock};

// Set while this thread runs timer actions: an action that looks at the
// clock moves it but runs no other action inside itself.
thread_local bool running_actions = false;

// The input this thread last looked at (await_input), for its next sleep,
// and the real wait of that sleep while no input comes.
thread_local AwaitedInput awaited;
thread_local int idle_wait_ms = 1;
thread_local const void* idle_wait_key = nullptr; // the input idle_wait_ms is for

} // namespace

Clock& clock() { return *current.load(std::memory_order_acquire); }

void set_clock(Clock* c) { current.store(c ? c : &host_clock, std::memory_order_release); }

void await_input(const AwaitedInput& input) { awaited = input; }

VirtualClock::Timer::Timer(VirtualClock& clock, Action action) : clock_(clock), action_(std::move(action)) {}

VirtualClock::Timer::~Timer() {
  // Waits for an action of this timer running in another thread.
  std::lock_guard run(clock_.run_);
  std::lock_guard lk(clock_.q_);
  clock_.unset(*this);
}

void VirtualClock::Timer::at(uint64_t due_us) {
  std::lock_guard lk(clock_.q_);
  clock_.set(*this, due_us);
}

void VirtualClock::Timer::by(uint64_t due_us) {
  std::lock_guard lk(clock_.q_);
  if (due_ > due_us) clock_.set(*this, due_us);
}

void VirtualClock::Timer::cancel() {
  std::lock_guard lk(clock_.q_);
  clock_.unset(*this);
}

uint64_t VirtualClock::Timer::due() const {
  std::lock_guard lk(clock_.q_);
  return due_;
}

VirtualClock::~VirtualClock() = default;

void VirtualClock::set(Timer& t, uint64_t due) {
  // Already set to that time (passed or not): it stays where it is queued.
  if (t.due_ == due) return;
  unset(t);
  if (due == kNever) return;
  t.due_ = due;
  t.seq_ = ++seq_;
  queue_.emplace(std::make_pair(due, t.seq_), &t);
  if (due < next_.load(std::memory_order_relaxed)) next_.store(due, std::memory_order_release);
}

void VirtualClock::unset(Timer& t) {
  if (t.due_ == kNever) return;
  queue_.erase(std::make_pair(t.due_, t.seq_));
  t.due_ = kNever;
  next_.store(queue_.empty() ? kNever : queue_.begin()->first.first, std::memory_order_release);
}

size_t VirtualClock::pending() const {
  std::lock_guard lk(q_);
  return queue_.size();
}

uint64_t VirtualClock::now_us() {
  if (awaited.wait != nullptr) awaited = AwaitedInput{};
  const uint64_t t = t_.fetch_add(1, std::memory_order_acq_rel) + 1;
  moved(t);
  return t;
}

void VirtualClock::sleep_us(uint64_t us) {
  if (!wait_for_input(us)) advance(us);
}

bool VirtualClock::wait_for_input(uint64_t us) {
  const AwaitedInput input = std::exchange(awaited, AwaitedInput{});
  if (input.wait == nullptr || running_actions) return false;
  const bool due = something_due();
  if (due || input.key != idle_wait_key) {
    idle_wait_key = input.key;
    idle_wait_ms = 1;
  }
  if (due) return false;
  const int ms = int(std::min<uint64_t>(uint64_t(idle_wait_ms), std::max<uint64_t>(1, us / 1000)));
  const int came = input.wait(input.key, input.mark, ms);
  if (came < 0) return false;
  input_waits_.fetch_add(1, std::memory_order_relaxed);
  idle_wait_ms = came > 0 ? 1 : std::min(2 * idle_wait_ms, kIdleWaitMaxMs);
  // Input came: the sleep's time passes on the clock as for any sleep. A
  // reader that judges by the time since its last look how far the input
  // could have gone (a whole ring pass, say) would otherwise find no time
  // passed while the input moved on.
  return came == 0;
}

double VirtualClock::wall() { return wall0_.load(std::memory_order_relaxed) + double(time_us()) * 1e-6; }

void VirtualClock::set_wall(double seconds) {
  wall0_.store(seconds - double(time_us()) * 1e-6, std::memory_order_relaxed);
}

void VirtualClock::advance(uint64_t us) { moved(t_.fetch_add(us, std::memory_order_acq_rel) + us); }

void VirtualClock::moved(uint64_t now) {
  if (now >= next_.load(std::memory_order_acquire)) run_due(now);
}

void VirtualClock::run_due(uint64_t now) {
  if (running_actions) return;
  std::lock_guard run(run_);
  running_actions = true;
  for (;;) {
    Timer* t = nullptr;
    {
      std::lock_guard lk(q_);
      auto it = queue_.begin();
      if (it == queue_.end() || it->first.first > now) break;
      t = it->second;
      unset(*t);
    }
    fired_.fetch_add(1, std::memory_order_relaxed);
    t->action_(now);
  }
  running_actions = false;
}

} // namespace qor::os
