/*
 * Keeps one list of live hooks under a mutex: constructors add themselves, destructors remove
 * themselves, and upcalls() returns a copy that callers can walk without the lock.
 */
#include "device/hooks.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace qor::device {
namespace {

std::mutex& enlisted_mutex() {
  static std::mutex m;
  return m;
}
std::vector<const Upcall*>& enlisted() {
  // Built on first use, so hooks constructed before main find it ready.
  static std::vector<const Upcall*> all;
  return all;
}

} // namespace

Upcall::Upcall(const char* name) : name_(name) {
  std::lock_guard<std::mutex> g(enlisted_mutex());
  enlisted().push_back(this);
}

Upcall::~Upcall() {
  std::lock_guard<std::mutex> g(enlisted_mutex());
  auto& all = enlisted();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

std::vector<const Upcall*> upcalls() {
  std::lock_guard<std::mutex> g(enlisted_mutex());
  return enlisted();
}

void unregistered(const char* name) {
  std::fprintf(stdout, "Err: %s is not available in this build of the card library\n", name);
  std::fflush(stdout);
}

} // namespace qor::device
