#include "pm/layer.h"

#include "bus/upcalls.h"
#include "datapath/upcalls.h"
#include "device/upcalls.h"
#include "pm/cores/cores.h"
#include "pm/pm.h"
#include "pm/tuners/bank.h"
#include "pm/tuners/tuners.h"

namespace qor::pm {

int locate_tuner(QUBSTRUCT* p, int port, int* pm, int* chip, int* chan) {
  *pm = ::port2pmi(p, &port);
  *chip = ::port2chip(p, port);
  *chan = ::port2chan(p, port);
  if (*chip < 0 || *chan < 0) *chip = -1;
  return *chip;
}

namespace {

// The sequencer's stages in processor modules: the enables of the core and
// up-converter paths, the cores' poll and start time, a tuner's restart and
// the sync of its chips, and a channel's crossbar route.
void register_sequencer_stages() {
  auto& s = qor::dma::up::sequencer;
  s.enable_core.set(&::core_enable);
  s.enable_upconverter.set(&upconverter_enable);
  s.poll_cores.set(&poll_cores);
  s.start_cores.set(&core_startup);
  s.restart_tuner.set(&::qub_tuner);
  s.locate_tuner.set(&locate_tuner);
  s.tuner_chip_address.set(&::chip2tadr);
  s.activate_route.set(&::activatePM);
}

} // namespace

void register_layer() {
  register_sequencer_stages();
  qor::up::node_messages.calibrate_memory.set(&::calibMem);

  auto& c = qor::bus::up::core_registers;
  c.read.set(&::FPGA_sysrd);
  c.write.set(&::FPGA_syswr);

  auto& k = qor::dma::up::port_kinds;
  k.core.set(&::qub_cport);
  k.multi_core.set(&::qub_mcport);
  k.tuner.set(&tuner_port);
  k.tuner_bank.set(&::qub_tbport);

  auto& m = qor::dma::up::processor_modules;
  m.set_ioc_clock.set(&::qub_setup_ioc_clk);
  m.set_tuner_ratio.set(&::qub_tuner_ratio);
  m.start_pretuner.set(&::qub_tuner_gcfpga);
  m.pretuner_running.set(&pretuner_running);
  m.resampler_ratio.set(&resampler_ratio);
  m.tuner_entry.set(&tuner_entry);
}

} // namespace qor::pm
