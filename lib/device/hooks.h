// A lower layer never includes a higher layer's header. Where it must reach
// a higher layer (the sequencer enabling a module, a node message to a
// processor module's memory), it calls a Hook: the higher layer's handler,
// registered once at start-up by the card layer. A hook not registered yet
// answers like an interim (one message naming the function, and failure).
#pragma once

#include <atomic>

#include "device/interim.h"

namespace qor {

template <class Sig>
class Hook;

template <class R, class... A>
class Hook<R(A...)> {
public:
  using Fn = R (*)(A...);
  constexpr explicit Hook(const char* name, R fallback = R(-1)) : name_(name), fallback_(fallback) {}
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;

  void set(Fn f) { fn_.store(f, std::memory_order_release); }
  bool is_set() const { return fn_.load(std::memory_order_acquire) != nullptr; }
  Fn get() const { return fn_.load(std::memory_order_acquire); }
  const char* name() const { return name_; }

  R operator()(A... a) const {
    if (Fn f = fn_.load(std::memory_order_acquire)) return f(a...);
    interim(name_);
    return fallback_;
  }

private:
  const char* name_;
  R fallback_;
  std::atomic<Fn> fn_{nullptr};
};

} // namespace qor
