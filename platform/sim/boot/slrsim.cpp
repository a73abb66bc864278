/*
 * A generator description becomes a preloaded I2C register file. The device constant supplies bus
 * and address, the signature is split low byte first, and an absent clock or lock sets its status
 * bit.
 */
#include "platform/sim/boot/slrsim.h"

#include "hw/firmware_hw.h"

namespace qor::sim {

I2cDeviceDesc slr_generator(const SlrGenDesc& d) {
  I2cDeviceDesc g;
  g.kind = I2cDeviceDesc::Clock;
  g.bus = int(hw::kSlrDevice >> 24);
  g.address = uint8_t(hw::kSlrDevice >> 16);
  g.regs[hw::kSlrId] = uint8_t(d.signature);
  g.regs[hw::kSlrId + 1] = uint8_t(d.signature >> 8);
  g.regs[hw::kSlrStatus] = uint8_t((d.input_clock ? 0 : hw::kSlrNoInput) | (d.locks ? 0 : hw::kSlrNoLock));
  g.regs[hw::kSlrFcal0] = d.fcal[0];
  g.regs[hw::kSlrFcal1] = d.fcal[1];
  g.regs[hw::kSlrFcal2] = d.fcal[2];
  return g;
}

} // namespace qor::sim
