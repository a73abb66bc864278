// The network module families' records, added to the module-driver table
// at start-up (the card layer's registration calls this once).
#pragma once

namespace qor::net {

void register_drivers();

} // namespace qor::net
