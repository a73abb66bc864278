#include "device/interim.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace qor::device {
namespace {

std::mutex reached_mutex;
std::set<std::string>& reached() {
  static std::set<std::string> names;
  return names;
}

} // namespace

int interim(const char* what) {
  std::fprintf(stdout, "Err: %s is not available in this build of the card library\n", what);
  std::fflush(stdout);
  std::lock_guard<std::mutex> g(reached_mutex);
  reached().insert(what);
  return -1;
}

std::vector<std::string> interims_reached() {
  std::lock_guard<std::mutex> g(reached_mutex);
  return {reached().begin(), reached().end()};
}

void clear_interims_reached() {
  std::lock_guard<std::mutex> g(reached_mutex);
  reached().clear();
}

} // namespace qor::device
