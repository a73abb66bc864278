// The simulated RAM disk: host memory at the RAM-disk base that windows of
// the RAM-disk node map (it is kept with the driver's buffers, so the same
// mapping path serves both).
#include "platform/sim/platform.h"

namespace qor::sim {

std::span<uint8_t> Platform::add_ramdisk(size_t bytes) {
  std::lock_guard lk(m_);
  bytes = (bytes + 4095) & ~size_t(4095);
  auto it = buffers_.find(opt_.ramdisk_base);
  if (it == buffers_.end()) it = buffers_.emplace(opt_.ramdisk_base, Buffer{opt_.ramdisk_base, {}}).first;
  it->second.mem.assign(bytes, 0);
  return {it->second.mem.data(), it->second.mem.size()};
}

} // namespace qor::sim
