// The memory clock generator of card type 7 on the controller's I2C master:
// a register file at bus 2, device 0xE0, holding its signature, the PLL's
// calibration and a status register whose input-clock and lock bits stay as
// described (faults: no input clock, no lock, a wrong device).
#pragma once

#include <cstdint>

#include "platform/sim/pm/iocport.h"

namespace qor::sim {

struct SlrGenDesc {
  uint16_t signature = 0x0026; // register 2 (low) and 3
  bool input_clock = true;     // status bit 2 clear
  bool locks = true;           // status bit 4 clear
  uint8_t fcal[3] = {0, 0, 0}; // registers 235, 236, 237
};

I2cDeviceDesc slr_generator(const SlrGenDesc& d);

} // namespace qor::sim
