// Memories and links of simulated bus nodes.
#include "platform/sim/pm/memsim.h"

#include <functional>

#include "hw/pm_hw.h"

namespace qor::sim {

namespace hw = qor::hw;

namespace {

constexpr uint32_t kMemFar = 16, kLinkFar = 5;
constexpr int kSweepWords = hw::kMemTaps;

// Echoes the request's header. The byte count has to be taken before words is moved away.
NodeReply answer(const NodeRequest& r, std::vector<uint32_t> words) {
  NodeReply a;
  a.hdr[0] = r.hdr[0];
  a.hdr[1] = r.hdr[1];
  a.bytes = int(4 * words.size());
  a.payload = std::move(words);
  return a;
}

// A step answers for the tap it leaves, then moves up. With a clean window of 2 to 4, pre followed
// by seven steps answers 5, 1, 0, 0, 0, 1, 5.
uint32_t apply_link(MemSim::Link& l, uint32_t cmd) {
  l.commands.push_back(cmd);
  if (cmd == l.d.pre) {
    l.tap = 0;
  } else if (cmd == l.d.back) {
    --l.tap;
  } else if (cmd == l.d.step) {
    const uint32_t e = MemSim::errors(l.tap, l.d.lo, l.d.hi, kLinkFar);
    ++l.tap;
    return e;
  }
  return 0;
}

// Entries beyond the requested taps keep all bits set, so they cannot pass for a clean tap, which
// reads 0.
std::vector<uint32_t> sweep(const MemSim::Node& n, int taps) {
  std::vector<uint32_t> e(kSweepWords, 0xFFFFFFFFu);
  for (int j = 0; j < taps && j < kSweepWords; ++j) e[size_t(j)] = MemSim::errors(j, n.d.lo, n.d.hi, kMemFar);
  return e;
}

// Handles the calibration messages itself and passes the others to plain, the handler the node had
// before. The high half of the first header word is a length in bytes, hence the division by 4.
NodeReply serve(MemSim::Node& n, std::map<uint32_t, uint32_t>& space,
                const std::function<NodeReply(const NodeRequest&)>& plain, const NodeRequest& r) {
  const uint32_t type = r.hdr[0] & 0xFFFF, count = (r.hdr[0] >> 16) / 4, addr = r.hdr[1];
  if (!r.has_hdr) return plain(r);
  switch (type) {
  case hw::kMsgWriteFixed:
    if (addr == uint32_t(hw::kClkAdj) && !r.payload.empty()) {
      n.adj_writes.push_back(r.payload[0]);
      // Stored in the node's own bus space, so a later status read through plain finds it.
      if (r.payload[0] == uint32_t(hw::kAdjPulse)) space[hw::kMemStatus] = n.d.never_done ? 0 : hw::kMemCalDone | 1;
    }
    return plain(r);
  case hw::kMsgReadFixed:
  case hw::kMsgReadInc: {
    if (addr == uint32_t(hw::kMemStatus)) ++n.status_reads;
    NodeReply a = plain(r);
    if (type == hw::kMsgReadInc && addr == uint32_t(hw::kMemWindow)) {
      // Only the reply is corrupted; the memory keeps its contents and reads back clean once the
      // tap is in the window.
      const uint32_t bad = MemSim::errors(n.tap, n.d.lo, n.d.hi, kMemFar);
      for (uint32_t i = 0; i < bad && i < a.payload.size(); ++i) a.payload[i] = ~a.payload[i];
    }
    return a;
  }
  case hw::kMsgPair: {
    if (r.payload.size() < 2) return answer(r, {});
    std::vector<uint32_t> out;
    const uint32_t reg = r.payload[0], cmd = r.payload[1];
    if (addr == 0) {
      // The command is applied count times with one answer word for each, so a single message can
      // move the tap several steps.
      for (uint32_t i = 0; i < count; ++i) {
        n.clkadj.push_back(cmd);
        if (cmd == uint32_t(hw::kAdjTapReset)) n.tap = 0;
        else if (cmd == uint32_t(hw::kAdjAdvance)) ++n.tap;
        out.push_back(0);
      }
      return answer(r, out);
    }
    MemSim::Link* link = nullptr;
    for (auto& l : n.links)
      if (l.d.address == addr && l.d.reg == reg) link = &l;
    for (uint32_t i = 0; i < count; ++i) out.push_back(link ? apply_link(*link, cmd) : 0);
    return answer(r, out);
  }
  case hw::kMsgInitTable: n.tables.push_back(r.payload); return answer(r, {});
  case hw::kMsgRestart: ++n.restarts; return answer(r, {});
  case hw::kMsgMemCal: return answer(r, sweep(n, int((addr >> 8) & 0xFF)));
  case hw::kMsgMemSweep4: return answer(r, sweep(n, kSweepWords));
  case hw::kMsgMemTest: {
    // The answer always has the length asked for: the test words are cut or padded with zeros.
    std::vector<uint32_t> w(n.d.memtest.begin(), n.d.memtest.end());
    w.resize(count, 0);
    return answer(r, w);
  }
  default: return plain(r);
  }
}

} // namespace

// An empty window (hi below lo) has no neighbours either, so every tap answers far.
uint32_t MemSim::errors(int tap, int lo, int hi, uint32_t far) {
  if (hi >= lo && tap >= lo && tap <= hi) return 0;
  if (hi >= lo && (tap == lo - 1 || tap == hi + 1)) return 1;
  return far;
}

std::shared_ptr<MemSim> fit_memory(PmBus& bus, const std::map<uint32_t, MemNodeDesc>& nodes) {
  auto sim = std::make_shared<MemSim>();
  // Run fit_pms first: at() throws for a code without a bus space or node. Spaces and simulated
  // nodes go by the low 13 bits of the code, node buffers by the full code.
  for (const auto& [code, d] : nodes) {
    MemSim::Node& n = sim->nodes[code & 0x1FFF];
    n.d = d;
    for (const auto& l : d.links) n.links.push_back({l, 0, {}});
    auto space = bus.spaces.at(code & 0x1FFF);
    auto& node = bus.jtag->nodes.at(code);
    auto plain = node.handler;
    MemSim* s = sim.get();
    // The handler does not own the simulation. Once the caller drops the returned pointer, the
    // node answers as it did before the fitting.
    node.handler = [s, sim_keep = std::weak_ptr<MemSim>(sim), code = code & 0x1FFF, space,
                    plain](const NodeRequest& r) {
      if (sim_keep.expired()) return plain(r);
      return serve(s->nodes.at(code), *space, plain, r);
    };
  }
  return sim;
}

} // namespace qor::sim
