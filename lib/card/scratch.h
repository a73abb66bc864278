// A temporary open of another handle (a probe, the RAM-disk base) must not
// change what the process's own open left behind: the last-opened handle
// psave and the USB JTAG link. Declared before the temporary handle is
// opened, this puts both back when it goes out of scope.
#pragma once

#include "device/handle.h"
#include "device/usbjtag.h"

namespace qor {

class KeepOpenState {
public:
  KeepOpenState() = default;
  KeepOpenState(const KeepOpenState &) = delete;
  KeepOpenState &operator=(const KeepOpenState &) = delete;
  ~KeepOpenState() {
    psave = psave_;
    usb_link_close();
    if (link_ >= 0) usb_link_attach(link_);
  }

private:
  QUBSTRUCT *psave_ = psave;
  int link_ = usb_link_release();
};

} // namespace qor
