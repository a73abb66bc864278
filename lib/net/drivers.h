// The network module families' records, added to the module-driver table
// at start-up by the network layer's registration.
#pragma once

namespace qor::net {

void register_drivers();

} // namespace qor::net
