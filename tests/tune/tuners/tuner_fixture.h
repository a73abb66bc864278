// A simulated card with tuner chips for the tuner tests: the handle, closed
// after each test, and the tuner entry called with its output captured.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datapath/dmaaddr.h"
#include "platform/sim/pm/tunerchip.h"
#include "platform/sim/pm/tunersim.h"
#include "pm/pm_card_fixture.h"
#include "tune/tuners/tuners.h"
#include "support/capture.h"

namespace tunertest {

class TunerCard : public pmtest::PmCard {
protected:
  // A card of type 4 with its GC4016 chips fitted.
  void open_gc4016(const std::string& extra = "", int devno = 0) {
    open_card(4, extra, devno);
    if (HasFatalFailure()) return;
    chips = qor::sim::fit_gc4016(*card, {});
  }
  // A processor module of type hestra that carries eight GC4016 chips.
  static qor::sim::PmFit gc4016_module() {
    constexpr uint32_t kHestraId = 0x124A093;
    constexpr int kHestra = 1;
    qor::sim::PmFit pm(kHestraId, kHestra, kHestra);
    pm.gc4016 = true;
    return pm;
  }
  // A series-5 card (type 6) with `modules` (1 or 2) such modules in sites
  // 1.., PM 1 selected: tuner kind 2 with the module's register-address
  // table; `chips` are those of the module in site `modules`; the trace
  // starts empty.
  void open_gc4016_pm(const std::string& extra = "", int devno = 0, int modules = 1) {
    open_with_pms(std::vector<qor::sim::PmFit>(size_t(modules), gc4016_module()), ",PMI=1" + extra, 6, devno);
    if (HasFatalFailure()) return;
    ASSERT_EQ(h->pmsel, 1); // PMI=1
    {
      qor::test::Capture quiet;
      ASSERT_GE(qub_tuner_config(h.get()), 0);
    }
    ASSERT_EQ(bus->gc4016.count(modules - 1), 1u);
    chips = bus->gc4016.at(modules - 1);
    sim.clear_trace();
  }
  // A card of type 12 (card `devno`, opened with `extra`) with its GC4014
  // chip (one chip at register address 0, four channels) fitted; the trace
  // starts empty.
  void open_gc4014(const std::string& extra = "", int devno = 0) {
    open_card(12, extra, devno);
    if (HasFatalFailure()) return;
    ASSERT_EQ(h->tkind, 1);
    qor::sim::Gc4016Fit fit;
    fit.match_mask = 0xFFFFFFE0u;
    fit.match = 0;
    fit.chip_bits = {0};
    fit.reg_mask = 0x1F;
    fit.out_reg = 0xFF;
    fit.page_reg = 0xD;
    chips = qor::sim::fit_gc4016(*card, fit);
    sim.clear_trace();
  }
  // The last value written to chip register r by card command 16 (-1: none).
  int64_t last_chip_write(uint32_t r) {
    int64_t v = -1;
    for (const auto& e : commands(16))
      if (e.cmd[1] == r) v = e.cmd[2];
    return v;
  }
  // Chip register writes (address, value) of card command 16 since the
  // trace was cleared, in order.
  pmtest::Writes chip_writes() {
    pmtest::Writes w;
    for (const auto& e : commands(16)) w.push_back({e.cmd[1], e.cmd[2]});
    return w;
  }
  // A TUNER port set up through the port layer: 16-bit samples at 10 MHz,
  // frequency 0.25, decimation 64; its output captured into `out`.
  int tuner_port(int port, std::string& out) {
    qor::test::Capture c;
    const int r = qub_ioport(h.get(), qor::datapath::PT_TUNER, port, -1, -1, 16, 10000000, 0.25, 64, 0, 0);
    out = c.text();
    return r;
  }
  int tune(int port, int bits, int dec, int gain, double f, int flags, std::string* out = nullptr) {
    qor::test::Capture c;
    const int r = qub_tuner(h.get(), port, bits, 10000000, dec, gain, f, flags);
    if (out) *out = c.text();
    return r;
  }
  // Fits `core` to core windows 1 and 2 of the opened card's main FPGA, reads
  // the tuner configuration and follows the cores' channels (one each).
  void fit_card_cores(const qor::sim::TunerCoreDesc& core) {
    qor::test::Capture quiet;
    qor::sim::fit_card_tuner_core(*card, 0x10000000, core);
    qor::sim::fit_card_tuner_core(*card, 0x20000000, core);
    set_tcfg(h.get(), 0, 0, 0x10000000);
    ASSERT_GE(qub_tuner_config(h.get()), 0);
    cores = qor::sim::fit_card_tuner_cores(*card, {0x10000000, 0x20000000}, 1);
  }
  // A series-5 card opened with PMI=1 (then `extra`) as card `devno` and
  // one processor module selected, `core` fitted to each of `windows` of the
  // module's FPGA; reads the tuner configuration and follows the channels of
  // windows 3 and 4 (`chans` each).
  void open_pm_cores(const qor::sim::TunerCoreDesc& core, const std::vector<uint32_t>& windows,
                     const std::string& extra = "", int devno = 0, int chans = 4) {
    open_with_pms({{0x4250093, 1, 6}}, ",PMI=1" + extra, 6, devno);
    if (HasFatalFailure()) return;
    ASSERT_EQ(h->pmsel, 1); // PMI=1
    qor::test::Capture quiet;
    const uint32_t chain = qor::sim::pm_chain_code(6, 0);
    for (const uint32_t w : windows) qor::sim::fit_tuner_core(bus->space(chain), w, core);
    set_tcfg(h.get(), 2, 1, windows.front());
    ASSERT_GE(qub_tuner_config(h.get()), 0);
    cores = qor::sim::fit_pm_tuner_cores(*bus, chain, {0x40000000, 0x80000000}, chans);
  }
  std::shared_ptr<qor::sim::Gc4016Chips> chips;
  std::shared_ptr<qor::sim::TunerCores> cores;
};

} // namespace tunertest
