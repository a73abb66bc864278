// The simulated platform's host programs and host clock: requests recorded
// and answered as the test chose; nothing of the host is run or set.
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "os/program.h"
#include "platform/sim/platform.h"

namespace qor::sim {

void Platform::answer_programs(ProgramAnswer a, int status) {
  std::lock_guard lk(m_);
  program_answer_ = a;
  program_status_ = status;
}

std::vector<Platform::ProgramRun> Platform::programs() const {
  std::lock_guard lk(m_);
  return programs_;
}

int Platform::run_program(const std::vector<std::string>& argv, uint64_t timeout_us) {
  if (!os::program_vector_ok(argv)) {
    errno = EINVAL;
    return -1;
  }
  ProgramAnswer a;
  int status;
  {
    std::lock_guard lk(m_);
    programs_.push_back({argv, clock_.time_us(), clock_.wall()});
    if (!program_log_.empty()) {
      // the virtual time ("at=<us>"), then one argument a line, a blank
      // line after each vector
      if (std::FILE* f = std::fopen(program_log_.c_str(), "ab")) {
        std::fprintf(f, "at=%llu\n", static_cast<unsigned long long>(clock_.time_us()));
        for (const auto& a : argv) std::fprintf(f, "%s\n", a.c_str());
        std::fprintf(f, "\n");
        std::fclose(f);
      }
    }
    a = program_answer_;
    status = program_status_;
  }
  switch (a) {
  case ProgramAnswer::CannotStart: errno = ENOENT; return -1;
  case ProgramAnswer::NeverEnds:
    clock_.sleep_us(timeout_us);
    errno = ETIMEDOUT;
    return -1;
  case ProgramAnswer::Status: break;
  }
  return status;
}

void Platform::refuse_clock(bool refuse) {
  std::lock_guard lk(m_);
  clock_refused_ = refuse;
}

std::vector<double> Platform::clock_settings() const {
  std::lock_guard lk(m_);
  return clock_settings_;
}

int Platform::set_system_clock(double seconds_since_1970) {
  std::lock_guard lk(m_);
  if (clock_refused_) {
    errno = EPERM;
    return -1;
  }
  if (!std::isfinite(seconds_since_1970) || seconds_since_1970 < 0) {
    errno = EINVAL;
    return -1;
  }
  clock_settings_.push_back(seconds_since_1970);
  clock_.set_wall(seconds_since_1970);
  return 0;
}

} // namespace qor::sim
