#include "chan/chan.h"
#include "device/upcalls.h"

namespace qor::chan {

void register_layer() {
  // Stopping a channel, for the card's services below that end a channel
  // before they unmap its buffer.
  qor::up::datapath.stop_channel.set(&::qub_dmafunc);
}

} // namespace qor::chan
