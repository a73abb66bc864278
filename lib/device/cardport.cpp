// HandlePort: the card services of the JTAG and node-message code on the
// handle's own card.
#include "device/cardport.h"

#include <cstdio>

#include "device/stage.h"
#include "device/usbjtag.h"
#include "hw/drvfunc.h"

namespace qor {

HandlePort::HandlePort(QUBSTRUCT* p) : p_(p) {}
// Defined here, where StagingLease is a complete type, as the unique_ptr needs that to delete it.
HandlePort::~HandlePort() { release_stage(); }

uint32_t HandlePort::acmd(int fn, uint32_t addr, uint32_t data, uint32_t len) {
  return uint32_t(qub_acmd(p_, fn, int32_t(addr), int32_t(data), int32_t(len)));
}
int HandlePort::lock() { return qub_lock(p_, 3); }
void HandlePort::unlock() { qub_lock(p_, 4); }
int HandlePort::wfifo(const void* buf, int bytes, int flags) { return qub_wfifo(p_, buf, bytes, flags); }
// A partial move counts as a failure: 60 of 64 bytes gives -1, so callers never see a short count.
int HandlePort::transfer(void* buf, int bytes, uint32_t addr, int dir, int type) {
  const int moved = ::qub_transfer(p_, buf, bytes, int32_t(addr), dir, type);
  if (moved == bytes) return moved;
  std::printf("Err: card memory block at %x moved %d of %d bytes\n", addr, moved, bytes);
  return -1;
}
uint32_t HandlePort::rreg(int off) {
  // The result of io_ctl is dropped, so a read that stores nothing yields 0.
  uint32_t v = 0;
  io_ctl(p_, hw::kDrvRegRead, off, &v, 4);
  return v;
}
void HandlePort::wreg(int off, uint32_t v) { io_ctl(p_, hw::kDrvRegWrite, off, &v, 4); }
bool HandlePort::usb_open() { return usb_link_is_open(); }
bool HandlePort::usb(int type, uint32_t first, uint32_t second, uint32_t third, std::span<uint32_t> data,
                     uint32_t& status) {
  return usb_request(p_, type, first, second, third, data, status);
}
bool HandlePort::lease_stage(int words) {
  // The old lease goes back before the new one is requested, so the port holds one at most. If the
  // request fails, none is held, even if there was one before.
  release_stage();
  auto lease = std::make_unique<device::StagingLease>(p_, words);
  if (*lease) lease_ = std::move(lease);
  return lease_ != nullptr;
}
void HandlePort::release_stage() { lease_.reset(); }

} // namespace qor
