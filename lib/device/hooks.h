// A lower layer never includes a higher layer's header. Where it must reach
// a higher layer (the sequencer enabling a module, a node message to a
// processor module's memory), it calls a Hook: the higher layer's handler,
// registered once at start-up by the card layer. Hooks are grouped into
// interfaces named for the need they serve; each higher layer registers its
// handlers in one registration function (the card layer registers them all
// before main). A hook whose handler is not registered answers with one
// message naming the need, and failure.
//
// Every hook enlists itself when it is constructed, so that a test can list
// the hooks still unregistered after start-up (upcalls()).
#pragma once

#include <atomic>
#include <vector>

namespace qor::device {

class Upcall {
public:
  Upcall(const Upcall&) = delete;
  Upcall& operator=(const Upcall&) = delete;
  const char* name() const { return name_; }
  virtual bool is_set() const = 0;

protected:
  explicit Upcall(const char* name);
  ~Upcall();

private:
  const char* name_;
};

// Every hook constructed so far, in the order they were.
std::vector<const Upcall*> upcalls();

// The message of a hook called while nobody has registered its handler.
void unregistered(const char* name);

template <class Sig> class Hook;

template <class R, class... A> class Hook<R(A...)> final : public Upcall {
public:
  using Fn = R (*)(A...);
  explicit Hook(const char* name, R fallback = R(-1)) : Upcall(name), fallback_(fallback) {}

  void set(Fn f) { fn_.store(f, std::memory_order_release); }
  bool is_set() const override { return fn_.load(std::memory_order_acquire) != nullptr; }
  Fn get() const { return fn_.load(std::memory_order_acquire); }

  R operator()(A... a) const {
    if (Fn f = fn_.load(std::memory_order_acquire)) return f(a...);
    unregistered(name());
    return fallback_;
  }

private:
  R fallback_;
  std::atomic<Fn> fn_{nullptr};
};

} // namespace qor::device
