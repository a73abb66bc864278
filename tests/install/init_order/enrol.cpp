// A later object: sets the hook at start-up, as the card layer registers
// its handlers.
#include "hook.h"

namespace {

int answer() { return 42; }

const bool enrolled = (hook.fn = answer, true);

} // namespace

bool hook_enrolled() { return enrolled; }
