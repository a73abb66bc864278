// Clock sources of a simulated card: the CY22150 clock chip on card command
// 21, whose output follows from its registers; the port clock measurement of
// card command 18, which leaves the two raw counters in bridge registers 116
// and 120 for a set port clock; the output of an Si514 oscillator fitted as
// an I2C device.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "platform/sim/card.h"
#include "platform/sim/pm/iocport.h"
#include "platform/sim/pm/pmsim.h"

namespace qor::sim {

class Cy22150 {
public:
  std::map<uint32_t, uint8_t> regs;
  int writes = 0;
  // The output from a 10 MHz reference (0 until programmed).
  int64_t output() const;
};
std::shared_ptr<Cy22150> fit_cy22150(Card& card);

struct PortClockDesc {
  double port_hz = 50e6;    // the port clock being measured
  double proc_hz = 100e6;   // the processor clock the card counts it against
  uint32_t c1 = 0x0FFFF000; // counter at the start (the count wraps at 2^28)
  bool silent = false;      // fault: no answer
  bool overrange = false;   // fault: the answer says the count ran over
};
class PortClock {
public:
  explicit PortClock(const PortClockDesc& d) : desc(d) {}
  PortClockDesc desc;
  int measurements = 0;
};
std::shared_ptr<PortClock> fit_port_clock(Card& card, const PortClockDesc& d);

// The rate meter of a bus node (0x1008014): a write selects the channel to
// count, a read gives the selected channel's word (e << 28 | n: (64 << e)
// bytes n times).
class RateMeter {
public:
  std::map<int, uint32_t> counts; // word by channel
  int selected = -1;
  int selects = 0;
};
std::shared_ptr<RateMeter> fit_rate_meter(PmBus& bus, uint32_t chain);
// The crossbar's rate meter in the card's main FPGA: bus node 0 serves its
// registers from 0x1000000 up as card memory words, so the meter is card
// word 0x1008014 / 4, read and written by card commands 2 and 1 (cards
// other than family 8, whose node 0 takes PM bus commands).
std::shared_ptr<RateMeter> fit_card_rate_meter(Card& card);

// The output (MHz) of an Si514 from its registers.
double si514_output(const I2cDevice& d);

} // namespace qor::sim
