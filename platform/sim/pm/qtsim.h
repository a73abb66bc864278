// Tuner, QT tuner and up-converter cores of a simulated card as the tuner
// tests read them back: every register word written to a processor
// module's bus node (or, for the card's main FPGA, to its core windows
// through card memory), in order, by window, channel and register; the
// identity registers of an up-converter core; and the tuner-bank record in
// a PM's memory.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/sim/card.h"
#include "platform/sim/pm/pmsim.h"

namespace qor::sim {

class CoreRegLog {
public:
  // A word written to bus address `addr` (window | channel << 16 | register).
  void add(uint32_t addr, uint32_t value);
  // Every value written to addr, oldest first; the last one.
  std::vector<uint32_t> values(uint32_t addr) const;
  std::optional<uint32_t> last(uint32_t addr) const;
  // All writes (address, value), oldest first.
  std::vector<std::pair<uint32_t, uint32_t>> all() const;
  void clear();

private:
  mutable std::mutex m_;
  std::vector<std::pair<uint32_t, uint32_t>> writes_;
};

// Logs the words written to the bus node on `chain` (messages of types 2
// and 4); the node serves them as before.
std::shared_ptr<CoreRegLog> log_pm_writes(PmBus& bus, uint32_t chain);

// The core-window writes of the card's main FPGA among the events of a
// trace: card command 1 at word address (bus address >> 2) of a window.
std::shared_ptr<CoreRegLog> card_core_writes(const std::vector<Event>& trace, int devno = 0);

// An up-converter core in window `base` of a bus space: its signature and
// its clock in MHz.
void fit_duc_core(std::map<uint32_t, uint32_t>& space, uint32_t base, uint32_t sig, uint32_t clock_mhz);

// n words of PM memory from address `addr` of a bus space.
std::vector<int32_t> pm_words(const std::map<uint32_t, uint32_t>& space, uint32_t addr, int n);

} // namespace qor::sim
