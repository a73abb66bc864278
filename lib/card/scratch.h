// A temporary open of another handle (a probe) must not change what the
// process's own open left behind: the last-opened handle psave and the USB
// JTAG link. Declared before the temporary handle is opened, this puts both
// back when it goes out of scope.
#pragma once

#include <cstdint>
#include <memory>

#include "device/handle.h"
#include "device/usbjtag.h"
#include "qub.h"

namespace qor::card {

class KeepOpenState {
public:
  KeepOpenState() = default;
  KeepOpenState(const KeepOpenState&) = delete;
  KeepOpenState& operator=(const KeepOpenState&) = delete;
  ~KeepOpenState() {
    psave = psave_;
    usb_link_close();
    if (link_ >= 0) usb_link_attach(link_);
  }

private:
  QUBSTRUCT* psave_ = psave;
  int link_ = usb_link_release();
};

// A scratch handle of its own, opened with a configuration string; closed
// when it goes out of scope (also after a failed open, which leaves the
// handle's own allocations behind), and then the process's open state is
// put back.
class Scratch {
public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (h_->magic == QUB_MAGIC) qub_close(h_.get());
  }
  // qub_open of the scratch handle.
  int open(const char* config, int mode) { return qub_open(h_.get(), config, &brk_, mode); }
  QUBSTRUCT* get() const { return h_.get(); }

private:
  KeepOpenState keep_; // restored last, after the close
  std::unique_ptr<QUBSTRUCT> h_ = std::make_unique<QUBSTRUCT>();
  int32_t brk_ = 0;
};

} // namespace qor::card
