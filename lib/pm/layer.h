// The handlers this layer serves to the layers below it, registered once at
// start-up (the card layer calls register_layer; device/hooks.h).
#pragma once

#include "qub.h"

namespace qor::pm {

void register_layer();

} // namespace qor::pm
