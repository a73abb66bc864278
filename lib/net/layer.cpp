/*
 * Registers the network layer by adding its module families' driver records.
 */
#include "net/layer.h"

#include "net/drivers.h"

namespace qor::net {

void register_layer() { register_drivers(); }

} // namespace qor::net
