// An object ahead of the hook's with start-up code of its own, as the
// library's first objects have.
#include <cstdlib>

namespace {

const char* const home = std::getenv("HOME");

} // namespace

const char* start_home() { return home; }
