// Identity registers of the tuner cores of a simulated card: in a core
// window of a processor module's bus space, or of the card's main FPGA,
// whose core windows the host reads as card memory words (bus address >> 2).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/sim/card.h"
#include "platform/sim/pm/pmsim.h"

namespace qor::sim {

struct TunerCoreDesc {
  uint32_t sig = 0x44444654; // "TFDD"
  uint32_t mc_sig = 0;       // multi-core signature (0x434D in a half: multi-core)
  uint32_t mc_chans = 0;     // channels per core of a multi-core FPGA
  uint32_t clock_mhz = 0;
  uint32_t o = 0, mdw = 0, nres = 0, nps = 0, cfxo = 0;
};

// Writes the core's registers at window `base` of a PM bus space.
void fit_tuner_core(std::map<uint32_t, uint32_t>& space, uint32_t base, const TunerCoreDesc& d);
// The same for a core window of the card's main FPGA (node 0).
void fit_card_tuner_core(Card& card, uint32_t base, const TunerCoreDesc& d);

// The channels of FPGA tuner cores behind core windows (0x10000000,
// 0x20000000, 0x40000000, 0x80000000) of one bus node. An address is
// window | channel select << 16 | register; a window code with two window
// bits (0x30000000, 0xC0000000) reaches both cores, a select with bit 0x40
// set reaches several channels of a core: 0x41 all, 0x42 the even channels and
// 0x44 the odd ones (the two channel groups of a tuner-bank stage, whose
// sub-ports 1 and 2 take channels 2v - 2 and 2v - 1); other codes from
// 0x40 reach none.
// Registers below 0x100 of a channel are kept (the last value written); the
// filter, resampler and sequence ports (0x28 ... 0x3C) keep every word in
// the order written; register 0x40 is the core's sample counter, which
// reads the count the core has taken (set_sample_count) whatever was
// written. Select 0x80 holds the core's option registers. Other addresses
// (the identity registers) are left to the node's plain space.
class TunerCores {
public:
  struct Write {
    uint32_t address, value;
  };
  // Adds a core of `chans` channels at window base.
  void add_window(uint32_t base, int chans);
  // Last value of register r of channel ch of the core at base (0 unwritten).
  uint32_t reg(uint32_t base, int ch, uint32_t r) const;
  // Every word written to port r of channel ch, in order.
  std::vector<uint32_t> port(uint32_t base, int ch, uint32_t r) const;
  // The core's option register r (select 0x80; r 0 the multi-channel option word).
  uint32_t option(uint32_t base, uint32_t r = 0) const;
  // The samples the core at base has taken: what its sample counter reads.
  void set_sample_count(uint32_t base, uint32_t count);
  // Writes that reached a core, in order (full bus addresses).
  std::vector<Write> writes() const;
  void clear_writes();

  // A bus access: the value stored or read, or nothing when the address is
  // not a tuner core register.
  std::optional<uint32_t> access(uint32_t address, bool write, uint32_t value);

private:
  struct Channel {
    std::map<uint32_t, uint32_t> regs;
    std::map<uint32_t, std::vector<uint32_t>> ports;
  };
  struct Window {
    std::vector<Channel> chans;
    std::map<uint32_t, uint32_t> options;
    uint32_t samples = 0;
  };
  mutable std::mutex m_;
  std::map<uint32_t, Window> windows_;
  std::vector<Write> writes_;
};

// Tuner cores behind the card's main FPGA (node 0, reached through card
// commands 1 and 2 at word address = bus address >> 2), one core of `chans`
// channels per window given.
std::shared_ptr<TunerCores> fit_card_tuner_cores(Card& card, const std::vector<uint32_t>& windows, int chans);
// Tuner cores on the bus node of chain code `chain` of a PM bus.
std::shared_ptr<TunerCores> fit_pm_tuner_cores(PmBus& bus, uint32_t chain, const std::vector<uint32_t>& windows,
                                               int chans);

} // namespace qor::sim
