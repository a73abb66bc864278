// The card layer joins the layers: at start-up it registers with each lower
// layer the handlers it reaches in higher ones, and the simulated platform
// (when built in) with the backend table.
#pragma once

namespace qor::card {

// Registers everything once; safe to call again.
void register_layers();

} // namespace qor::card
