// A simulated card of one type with a handle attached to it through the
// driver and filled the way opening the card leaves it for the data path.
// The DMA, flow, port and time-code rigs build on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/handle.h"
#include "platform/sim/platform.h"
#include "qub.h"

namespace simtest {

struct SimCard {
  qor::sim::Platform sim;
  qor::sim::Card* card;
  std::unique_ptr<QUBSTRUCT> hp = std::make_unique<QUBSTRUCT>();
  QUBSTRUCT& h = *hp;
  std::string config;

  // busclock: the bus clock in MHz of series 1-4 cards (series 5: 250).
  explicit SimCard(int type, int busclock = 66) : card(&sim.add_card(0, qor::sim::CardDesc::of_type(type))) {
    EXPECT_TRUE(qor::sim::attach(h, sim, 0, qor::sim::Access::Driver));
    h.ntcb = uint8_t(h.isY5 ? 12 : h.isY4 ? 10 : 8);
    h.hunit = h.isY5 ? 64 : 4;
    h.hshift = h.isY5 ? 6 : 2;
    h.buswidth = 4;
    h.busclock = h.isY5 ? 250 : busclock;
    h.drvver = 300;
  }
  ~SimCard() {
    h.config = nullptr;
    qor::sim::detach(h);
  }
  SimCard(const SimCard&) = delete;
  SimCard& operator=(const SimCard&) = delete;

  // The configuration string the handle reads.
  void use_config(std::string c) {
    config = std::move(c);
    h.config = config.data();
  }
  // Card commands of function fn since the trace was last cleared.
  std::vector<qor::sim::Event> commands(uint32_t fn) const {
    std::vector<qor::sim::Event> out;
    for (const auto& e : sim.commands())
      if (e.cmd[0] == fn) out.push_back(e);
    return out;
  }
};

} // namespace simtest
