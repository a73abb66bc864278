#include "card/layers.h"

#include <mutex>

#include "boot/boot.h"
#include "boot/layer.h"
#include "bus/layer.h"
#include "iom/layer.h"
#include "net/layer.h"
#include "pm/layer.h"
// Every layer's hook interfaces, defined in this file before `registered`
// below: an inline variable defined before another in every file that
// defines the second is constructed first, so no registration reaches a hook
// before its constructor (which would also clear it afterwards), whatever
// order the program's files are initialised in.
#include "device/upcalls.h"
#include "iom/upcalls.h"
#include "pm/upcalls.h"

#if QUB_LINKS_SIMULATION
// The simulated platform's registration (platform/sim/register.cpp): the
// open path refers to it, so that every program that links the library,
// however it names the archive, has the platform a QORSIM setting asks for.
extern "C" const int qor_sim_link_anchor;
#endif

namespace qor::card {
namespace {

// What the card layer serves to the layers below it.
void register_card() {
  auto& c = device::up::card;
  c.set_key.set(&::qub_setkey);
  c.get_key.set(&::qub_getkey);
  c.bridge_dump.set(&::qub_sniff);
  c.boot_card.set(&::qub_reset);
}

void register_all() {
  bus::register_layer();
  pm::register_layer();
  iom::register_layer();
  net::register_layer();
  boot::register_layer();
  register_card();
}

// Registered before main, so that a program's first call into any layer
// already finds the handlers (qub_open refers to register_layers, so this
// file is always linked in).
[[maybe_unused]] const bool registered = (register_layers(), true);

} // namespace

void register_layers() {
#if QUB_LINKS_SIMULATION
  [[maybe_unused]] static const volatile int simulation = qor_sim_link_anchor;
#endif
  static std::once_flag once;
  std::call_once(once, register_all);
}

} // namespace qor::card
