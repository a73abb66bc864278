// A simulated card opened for the port code, with a configuration string of
// the test's choosing.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datapath/portblock.h"
#include "qub.h"
#include "sim_fixture.h"

namespace qor::datapath::test {

// Card types the port tests run on: series 1-3, series 4, series 5.
inline const std::vector<int> kCardTypes = {3, 4, 5};

class PortCard : public simtest::SimCard {
public:
  explicit PortCard(int type, std::string items = "IOM=TEST")
      : PortCard(simtest::data_path_card(type, 33), std::move(items)) {}
  // A card of that kind described further (its IOC signature ...).
  PortCard(const qor::sim::CardDesc& desc, std::string items) : SimCard(desc, std::move(items)) {
    set_config("");
    sim.clear_trace();
  }

  // The normalised form: upper case, a trailing comma.
  void set_config(const std::string& items) { use_config(items + ","); }
  int32_t* blk(int ch) { return h.dmac[ch - 1]; }

  // Card commands since the trace was last cleared, as {function, address, data, length}.
  std::vector<std::array<uint32_t, 4>> commands(int function = -1) const {
    std::vector<std::array<uint32_t, 4>> out;
    for (const auto& e : qor::test::commands(sim, function)) out.push_back({e.cmd[0], e.cmd[1], e.cmd[2], e.cmd[3]});
    return out;
  }
};

inline std::string series_name(const testing::TestParamInfo<int>& info) { return "type" + std::to_string(info.param); }

} // namespace qor::datapath::test
