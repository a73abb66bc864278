// HandlePort: the card services of the JTAG and node-message code on the
// handle's own card.
#include "device/cardport.h"

#include "device/interim.h"
#include "device/usbjtag.h"

namespace qor {

uint32_t HandlePort::acmd(int, uint32_t, uint32_t, uint32_t) {
  interim("qub_acmd");
  return ACMD_TIMEOUT;
}
int HandlePort::lock() { return interim("qub_lock"); }
void HandlePort::unlock() {}
int HandlePort::wfifo(const void *, int, int) { return interim("qub_wfifo"); }
int HandlePort::transfer(void *, int, uint32_t, int, int) { return interim("qub_transfer"); }
uint32_t HandlePort::rreg(int) { return uint32_t(interim("io_ctl")); }
void HandlePort::wreg(int, uint32_t) { interim("io_ctl"); }
bool HandlePort::usb_open() { return usb_link_is_open(); }
bool HandlePort::usb(int type, uint32_t first, uint32_t second, uint32_t third,
                     std::span<uint32_t> data, uint32_t &status) {
  return usb_request(p_, type, first, second, third, data, status);
}

} // namespace qor
