#include "card/layers.h"

#include <memory>
#include <mutex>

#include "boot/boot.h"
#include "bus/iomblock.h"
#include "bus/modclass.h"
#include "bus/pmident.h"
#include "bus/upcalls.h"
#include "card/ramdisk.h"
#include "datapath/dmacard.h"
#include "datapath/upcalls.h"
#include "device/upcalls.h"
#include "iom/iom.h"
#include "iom/rovald/rovald.h"
#include "iom/upcalls.h"
#include "net/drivers.h"
#include "net/net.h"
#include "pm/pm.h"
#include "pm/upcalls.h"

namespace qor::card {
namespace {

void* stage_lease(QUBSTRUCT* p, int words) {
  auto lease = std::make_unique<dma::StagingLease>(p, words);
  return *lease ? lease.release() : nullptr;
}

int stage_release(void* lease) {
  std::unique_ptr<dma::StagingLease> owned(static_cast<dma::StagingLease*>(lease));
  return 0;
}

void register_all() {
  // The device layer.
  up::getIomName.set(&::getIomName);
  up::qub_setkey.set(&::qub_setkey);
  up::qub_getkey.set(&::qub_getkey);
  up::getPmName.set(&::getPmName);
  up::getPortName.set(&::getPortName);
  up::calibMem.set(&::calibMem);
  up::iom_exec.set(&::iom_exec);
  up::qub_sniff.set(&::qub_sniff);
  up::qub_reset.set(&::qub_reset);
  up::qub_dmafunc.set(&::qub_dmafunc);
  up::ramdisk_base.set(&ramdisk_base);
  up::qub_transfer.set(&::qub_transfer);
  up::stage_lease.set(&stage_lease);
  up::stage_release.set(&stage_release);
  // The data path.
  dma::up::qub_enable_module.set(&::qub_enable_module);
  dma::up::qub_enable_qsfp.set(&::qub_enable_qsfp);
  dma::up::qub_tcupx_qsfp.set(&::qub_tcupx_qsfp);
  dma::up::qub_send_vctl.set(&::qub_send_vctl);
  dma::up::qub_dmafunc_stream.set(&::qub_dmafunc_stream);
  dma::up::core_enable.set(&::core_enable);
  dma::up::core_poll.set(&pm::poll_cores);
  dma::up::core_startup.set(&pm::core_startup);
  dma::up::qub_tuner.set(&::qub_tuner);
  dma::up::port2chip.set(&::port2chip);
  dma::up::chip2tadr.set(&::chip2tadr);
  dma::up::port2pmi.set(&::port2pmi);
  dma::up::port2chan.set(&::port2chan);
  dma::up::upconverter_enable.set(&pm::upconverter_enable);
  dma::up::qub_log.set(&::qub_log);
  dma::up::qub_mport.set(&::qub_mport);
  dma::up::qub_cport.set(&::qub_cport);
  dma::up::qub_mcport.set(&::qub_mcport);
  dma::up::qub_tbport.set(&::qub_tbport);
  dma::up::tuner_port.set(&pm::tuner_port);
  dma::up::qub_setup_qsfp.set(&::qub_setup_qsfp);
  dma::up::qub_test.set(&::qub_test);
  dma::up::activatePM.set(&::activatePM);
  dma::up::qub_setup_ioc_clk.set(&::qub_setup_ioc_clk);
  dma::up::qub_tuner_ratio.set(&::qub_tuner_ratio);
  dma::up::qub_tuner_gcfpga.set(&::qub_tuner_gcfpga);
  dma::up::pretuner_running.set(&pm::pretuner_running);
  dma::up::resampler_ratio.set(&pm::resampler_ratio);
  dma::up::tuner_entry.set(&pm::tuner_entry);
  // The bus layer.
  bus::up::core_sysrd.set(&::FPGA_sysrd);
  bus::up::core_syswr.set(&::FPGA_syswr);
  // The processor-module layer.
  pm::up::qub_active.set(&::qub_active);
  pm::up::iom_wr.set(&::iom_wr);
  pm::up::iom_rd.set(&::iom_rd);
  pm::up::iom_dly.set(&::iom_dly);
  pm::up::iom_exec.set(&::iom_exec);
  pm::up::rovald_reset.set(&::rovald_reset);
  pm::up::qub_setkey_module.set(&::qub_setkey_module);
  pm::up::qub_open.set(&::qub_open);
  pm::up::qub_close.set(&::qub_close);
  pm::up::load_filter.set([](QUBSTRUCT* p, const char* name, int port) {
    return ::qub_loadfile(p, name, LOAD_FILTER | (port & 0xFF));
  });
  pm::up::qub_mport.set(&::qub_mport);
  pm::up::load_file.set(&::qub_loadfile);
  // The module layer.
  iom::up::qub_loadfile.set(&::qub_loadfile);
  iom::up::sdds_vlan.set(&::sdds_vlan);
  iom::up::qub_setup_sdds.set(&::qub_setup_sdds);
  iom::up::qub_setup_tgsdds_clks.set(&::qub_setup_tgsdds_clks);
  iom::up::qub_initAMCC_tgsdds.set(&::qub_initAMCC_tgsdds);
  iom::up::qub_setup_tgvita_clks.set(&::qub_setup_tgvita_clks);
  // The network module families' driver records.
  net::register_drivers();
}

// Registered before main, so that a program's first call into any layer
// already finds the handlers (qub_open refers to register_layers, so this
// file is always linked in).
[[maybe_unused]] const bool registered = (register_layers(), true);

} // namespace

void register_layers() {
  static std::once_flag once;
  std::call_once(once, register_all);
}

} // namespace qor::card
