// The handlers this layer serves to the layers below it, registered once at
// start-up (the card layer calls register_layer; device/hooks.h).
#pragma once

namespace qor::iom {

void register_layer();

} // namespace qor::iom
