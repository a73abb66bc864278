// Register logs of the tuner and up-converter cores of a simulated card.
#include "platform/sim/pm/qtsim.h"

#include "hw/commands.h"
#include "hw/tunerbank_hw.h"

namespace qor::sim {

// The lock here and in the readers lets writes be logged on one thread while another looks at
// them.
void CoreRegLog::add(uint32_t addr, uint32_t value) {
  std::lock_guard<std::mutex> g(m_);
  writes_.emplace_back(addr, value);
}

std::vector<uint32_t> CoreRegLog::values(uint32_t addr) const {
  std::lock_guard<std::mutex> g(m_);
  std::vector<uint32_t> out;
  for (const auto& [a, v] : writes_)
    if (a == addr) out.push_back(v);
  return out;
}

std::optional<uint32_t> CoreRegLog::last(uint32_t addr) const {
  std::lock_guard<std::mutex> g(m_);
  // Searched from the newest write back, so the first match is the last value written.
  for (auto it = writes_.rbegin(); it != writes_.rend(); ++it)
    if (it->first == addr) return it->second;
  return std::nullopt;
}

std::vector<std::pair<uint32_t, uint32_t>> CoreRegLog::all() const {
  std::lock_guard<std::mutex> g(m_);
  // Returns a copy made under the lock; later writes do not show in it.
  return writes_;
}

void CoreRegLog::clear() {
  std::lock_guard<std::mutex> g(m_);
  writes_.clear();
}

std::shared_ptr<CoreRegLog> log_pm_writes(PmBus& bus, uint32_t chain) {
  auto log = std::make_shared<CoreRegLog>();
  // Only looks: every message goes on to the node.
  wrap_node(bus, chain, [log](const NodeRequest& r) -> std::optional<NodeReply> {
    // Addresses are worked out as the node does it: type 4 moves on 4 bytes per word, type 2
    // repeats the address. Two words at 0x100 log as 0x100 and 0x104 for type 4.
    const uint32_t type = r.hdr[0] & 0xFFFF;
    if (r.has_hdr && (type == 2 || type == 4))
      for (size_t i = 0; i < r.payload.size(); ++i)
        log->add(r.hdr[1] + (type == 4 ? 4 * uint32_t(i) : 0), r.payload[i]);
    return std::nullopt;
  });
  return log;
}

std::shared_ptr<CoreRegLog> card_core_writes(const std::vector<Event>& trace, int devno) {
  auto log = std::make_shared<CoreRegLog>();
  for (const Event& e : trace) {
    if (e.kind != Event::Command || e.devno != devno || e.cmd[0] != uint32_t(hw::kCmdWrite)) continue;
    // Card commands address words and the log addresses bytes: word 0x40 is logged as 0x100.
    log->add(e.cmd[1] << 2, e.cmd[2]);
  }
  return log;
}

// The offsets are joined by OR, so base must have those low bits clear.
void fit_duc_core(std::map<uint32_t, uint32_t>& space, uint32_t base, uint32_t sig, uint32_t clock_mhz) {
  space[base | 0x7E0u] = sig;
  space[base | hw::kDucClock] = clock_mhz;
}

// Words never written come back as 0, and find() avoids adding them to the space.
std::vector<int32_t> pm_words(const std::map<uint32_t, uint32_t>& space, uint32_t addr, int n) {
  std::vector<int32_t> out;
  for (int i = 0; i < n; ++i) {
    auto it = space.find(addr + 4 * uint32_t(i));
    out.push_back(it == space.end() ? 0 : int32_t(it->second));
  }
  return out;
}

} // namespace qor::sim
