// A handle on a simulated card, filled the way opening the card leaves it
// for the port code: no clock source, not a network card, a configuration
// string of the test's choosing.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datapath/ports.h"
#include "platform/sim/handle.h"
#include "platform/sim/platform.h"
#include "qub.h"

namespace qor::ports::test {

// Card types the port tests run on: series 1-3, series 4, series 5.
inline const std::vector<int> kCardTypes = {3, 4, 5};

class PortCard {
public:
  explicit PortCard(int type) : card(&sim.add_card(0, qor::sim::CardDesc::of_type(type))) {
    EXPECT_TRUE(qor::sim::attach(h, sim, 0, qor::sim::Access::Driver));
    h.muxclk = 255;
    h.nic = -1;
    h.iocclk = 40000000;
    h.cclk = h.isY5 ? 100000000 : 40000000;
    h.hunit = h.isY5 ? 64 : 4;
    h.hshift = h.isY5 ? 6 : 2;
    h.ntcb = h.isY5 ? 12 : h.isY4 ? 10 : 8;
    h.buswidth = 4;
    h.busclock = h.isY5 ? 250 : 33;
    h.drvver = 300;
    set_config("");
    sim.clear_trace();
  }
  ~PortCard() { qor::sim::detach(h); }

  // The normalised form: upper case, a trailing comma.
  void set_config(const std::string& items) {
    config = items + ",";
    h.config = config.data();
  }
  int32_t* blk(int ch) { return h.dmac[ch - 1]; }

  // Card commands since the trace was last cleared, as {function, address, data, length}.
  std::vector<std::array<uint32_t, 4>> commands() const {
    std::vector<std::array<uint32_t, 4>> out;
    for (const auto& e : sim.commands()) out.push_back({e.cmd[0], e.cmd[1], e.cmd[2], e.cmd[3]});
    return out;
  }
  std::vector<std::array<uint32_t, 4>> commands(uint32_t function) const {
    std::vector<std::array<uint32_t, 4>> out;
    for (const auto& c : commands())
      if (c[0] == function) out.push_back(c);
    return out;
  }

  qor::sim::Platform sim;
  qor::sim::Card* card;
  std::unique_ptr<QUBSTRUCT> hp = std::make_unique<QUBSTRUCT>();
  QUBSTRUCT& h = *hp;
  std::string config;
};

inline std::string series_name(const testing::TestParamInfo<int>& info) {
  return "type" + std::to_string(info.param);
}

} // namespace qor::ports::test
