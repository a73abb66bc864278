#include "net/layer.h"

#include "datapath/upcalls.h"
#include "net/drivers.h"
#include "net/net.h"

namespace qor::net {

void register_layer() {
  qor::dma::up::port_kinds.network.set(&::qub_setup_qsfp);
  register_drivers();
}

} // namespace qor::net
