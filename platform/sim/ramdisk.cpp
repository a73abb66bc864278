// The simulated RAM disk: host memory at the RAM-disk base that windows of
// the RAM-disk node map (it is kept with the driver's buffers, so the same
// mapping path serves both).
#include "platform/sim/platform.h"

namespace qor::sim {

std::span<uint8_t> Platform::add_ramdisk(size_t bytes) {
  std::lock_guard lk(m_);
  bytes = (bytes + 4095) & ~size_t(4095);
  // Fresh memory, zeroed by the system, in place of any disk before.
  Buffer disk = Buffer::zeroed(opt_.ramdisk_base, bytes);
  auto it = buffers_.find(opt_.ramdisk_base);
  if (it == buffers_.end()) it = buffers_.emplace(opt_.ramdisk_base, std::move(disk)).first;
  else it->second = std::move(disk);
  return it->second.mem;
}

} // namespace qor::sim
