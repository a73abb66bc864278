// Functions of the library that are not built yet are reached through an
// interim that fails loudly: one message naming the function, and -1.
// Interims sit in the folder of the layer that will own the function, under
// the function's own name, so the real function cannot land beside its
// interim without a link error. Every interim reached is recorded, so that a
// test can list which interims the library's main paths still reach.
#pragma once

#include <string>
#include <vector>

namespace qor::device {

int interim(const char* what);

// The names of the interims reached since the last clear, sorted, once each.
std::vector<std::string> interims_reached();
void clear_interims_reached();

} // namespace qor::device
