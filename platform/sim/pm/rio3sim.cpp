// The gen3 link window of simulated bus nodes.
#include "platform/sim/pm/rio3sim.h"

#include "hw/pm_hw.h"

namespace qor::sim {

namespace hw = qor::hw;

namespace {
// The window: control words to the last training word of lane 1.
constexpr uint32_t lo = hw::kRio3Base, hi = hw::kRio3Base + hw::kRio3Words + 2 * hw::kRio3WordsLaneStep;
} // namespace

// Filters by node and register offset, keeping the order of writing.
std::vector<uint32_t> Rio3Link::written(uint32_t chain, uint32_t reg) const {
  std::vector<uint32_t> out;
  for (const Write& w : writes)
    if (w.chain == chain && w.reg == reg) out.push_back(w.value);
  return out;
}

// reg is an offset from the window's base. All writes are logged, but only those to the control
// words of lanes 0 and 1 change the link's state.
void Rio3Link::on_write(uint32_t chain, std::map<uint32_t, uint32_t>& space, uint32_t reg, uint32_t value) {
  writes.push_back({chain, reg, value});
  if (reg != uint32_t(hw::kRio3Ctl) && reg != uint32_t(hw::kRio3Ctl + hw::kRio3LaneStep)) return;
  const uint32_t lane = reg / hw::kRio3LaneStep;
  const uint32_t stat = hw::kRio3Base + hw::kRio3Stat + hw::kRio3LaneStep * lane;
  const uint32_t words = hw::kRio3Base + hw::kRio3Words + hw::kRio3WordsLaneStep * lane;
  const Rio3End end = ends.count(chain) ? ends.at(chain) : Rio3End{};
  auto& seq = recent_[{chain, lane}];
  seq.push_back(value);
  // Only the last four control values of this node and lane are kept, so training counts only when
  // its four values arrive in a row.
  if (seq.size() > 4) seq.erase(seq.begin());
  const std::vector<uint32_t> attempt = {uint32_t(hw::kRio3Train[0]), uint32_t(hw::kRio3Train[1]),
                                         uint32_t(hw::kRio3Train[2]), uint32_t(hw::kRio3TrainGo)};
  if (seq == attempt) {
    // Attempts are counted per node, both lanes together. With fail_first at 2, the first two
    // attempts fail and the third trains, unless the end is dead.
    const int n = ++attempts[chain];
    const bool trained = !end.dead && n > end.fail_first;
    space[stat] = trained ? hw::kRio3Trained << 24 | 0x000404 : 0;
    for (uint32_t k = 0; k < 4; ++k) space[words + 4 * k] = trained ? end.pattern : 0;
  } else if (value == uint32_t(hw::kRio3Scramble)) {
    // A failing end still reports itself trained, but without the scrambled status.
    space[stat] = end.scramble_fails ? hw::kRio3Trained << 24 : hw::kRio3Scrambled;
  } else if (value == uint32_t(hw::kRio3Reset[0])) {
    space[stat] = 0;
  }
}

std::shared_ptr<Rio3Link> fit_rio3(PmBus& bus) {
  auto link = std::make_shared<Rio3Link>();
  for (auto& [code, space] : bus.spaces) {
    auto& node = bus.jtag->nodes.at(code);
    auto serve = node.handler;
    node.handler = [serve, link, code = code, space = space](const NodeRequest& r) {
      // The node stores the write first; on_write then sets the status and training words in the
      // same space, so its values are the ones that remain.
      NodeReply a = serve(r);
      const uint32_t type = r.hdr[0] & 0xFFFF, addr = r.hdr[1];
      if (r.has_hdr && type == uint32_t(hw::kMsgWriteFixed) && addr >= lo && addr < hi && !r.payload.empty())
        link->on_write(code, *space, addr - lo, r.payload[0]);
      return a;
    };
  }
  return link;
}

} // namespace qor::sim
