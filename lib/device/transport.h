// How a handle's driver requests reach its card: through the kernel driver,
// emulated on a directly mapped register window, or over the USB JTAG link
// of a USB-attached card. io_ctl asks transport() which one serves a request.
#pragma once

#include "hw/drvfunc.h"
#include "qub.h"

namespace qor {

// The descriptor of a handle whose registers are a mapped window ("PCI-MEM,").
inline constexpr int kWindowFd = -99;

class Transport {
public:
  virtual ~Transport() = default;
  // False when the request cannot reach this handle's card (nothing is
  // done and io_ctl gives 0).
  virtual bool reaches(const QUBSTRUCT* p, int function) const = 0;
  // Runs the request; the status (bytes moved, or the function's word).
  virtual int request(QUBSTRUCT* p, int function, int offset, void* buffer, int bytes) const = 0;
};

const Transport& transport(const QUBSTRUCT* p, int function);

// One request of the driver's block on its RAM-disk node, opened for the
// request alone (no card handle): the request's return, -2 when the node
// does not open.
int ramdisk_request(hw::DriverBlock& b);

} // namespace qor
