#include "net/layer.h"

#include "datapath/upcalls.h"
#include "net/drivers.h"
#include "net/net.h"

namespace qor::net {
namespace {

// The sequencer's stages in the network engine: a channel's QSFP stream
// enabled or stopped, the time code of its stream, the network context's
// level, and the stream channel functions of a network card.
void register_sequencer_stages() {
  auto& s = qor::dma::up::sequencer;
  s.enable_qsfp.set(&::qub_enable_qsfp);
  s.update_time_code.set(&::qub_tcupx_qsfp);
  s.update_network_context.set(&::qub_send_vctl);
  s.stream_function.set(&::qub_dmafunc_stream);
}

} // namespace

void register_layer() {
  qor::dma::up::port_kinds.network.set(&::qub_setup_qsfp);
  register_sequencer_stages();
  register_drivers();
}

} // namespace qor::net
