// The simulated platform registers itself with the library's backend table
// when the program starts, so that a QORSIM setting finds it. Nothing in
// the library refers to this file: the library's link options make every
// program take it in through the symbol below.
#include <memory>
#include <string_view>

#include "os/backend.h"
#include "platform/sim/platform.h"

extern "C" {
extern const int qor_sim_link_anchor;
const int qor_sim_link_anchor = 1;
}

namespace qor::sim {
namespace {

std::unique_ptr<os::Backend> from_setting(std::string_view setting) { return Platform::from_env(setting); }

[[maybe_unused]] const bool registered = (os::register_simulation(&from_setting), true);

} // namespace
} // namespace qor::sim
