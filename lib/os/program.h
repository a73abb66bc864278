// Host programs and the host clock, as the system backend reaches them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qor::os {

// An argument vector a program may be run with: a first element that is
// an absolute path, and no argument holding a NUL.
bool program_vector_ok(const std::vector<std::string>& argv);
// The system's run_program and set_system_clock (os/backend.h).
int run_host_program(const std::vector<std::string>& argv, uint64_t timeout_us);
int set_host_clock(double seconds_since_1970);

} // namespace qor::os
