#include "card/layers.h"

#include <mutex>

#include "boot/boot.h"
#include "boot/layer.h"
#include "bus/layer.h"
#include "card/ramdisk.h"
#include "datapath/layer.h"
#include "datapath/upcalls.h"
#include "device/upcalls.h"
#include "iom/iom.h"
#include "iom/layer.h"
#include "iom/upcalls.h"
#include "net/layer.h"
#include "pm/cores/cores.h"
#include "pm/layer.h"
#include "pm/pm.h"
#include "pm/tuners/tuners.h"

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
  auto& c = up::card;
  c.set_key.set(&::qub_setkey);
  c.get_key.set(&::qub_getkey);
  c.bridge_dump.set(&::qub_sniff);
  c.boot_card.set(&::qub_reset);
  c.ramdisk_base.set(&ramdisk_base);
  c.card_active.set(&::qub_active);
  c.open_core_card.set(&::qub_open);
  c.close_core_card.set(&::qub_close);
}

// The sequencer's stages in the module, processor-module and card layers
// (the network layer registers its own).
void register_sequencer() {
  auto& s = dma::up::sequencer;
  s.enable_module.set(&::qub_enable_module);
  s.enable_core.set(&::core_enable);
  s.enable_upconverter.set(&pm::upconverter_enable);
  s.poll_cores.set(&pm::poll_cores);
  s.start_cores.set(&pm::core_startup);
  s.restart_tuner.set(&::qub_tuner);
  s.locate_tuner.set(&pm::locate_tuner);
  s.tuner_chip_address.set(&::chip2tadr);
  s.activate_route.set(&::activatePM);
  s.log.set(&::qub_log);
}

void register_all() {
  bus::register_layer();
  dma::register_layer();
  pm::register_layer();
  iom::register_layer();
  net::register_layer();
  boot::register_layer();
  register_card();
  register_sequencer();
  // The module layer.
  iom::up::qub_loadfile.set(&::qub_loadfile);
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
