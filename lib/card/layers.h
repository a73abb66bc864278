// The card layer joins the layers: at start-up it registers with each lower
// layer the handlers it reaches in higher ones. (The simulated platform
// registers itself with the backend table: platform/sim/register.cpp.)
#pragma once

namespace qor::card {

// Registers everything once; safe to call again.
void register_layers();

} // namespace qor::card
