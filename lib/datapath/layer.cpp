/*
 * Registers two functions through which the device layer borrows a StagingLease as an opaque
 * pointer, null on failure; each non-null pointer must be released exactly once.
 */
#include "datapath/layer.h"

#include <memory>

#include "datapath/dmacard.h"
#include "device/upcalls.h"

namespace qor::dma {
namespace {

void* stage_lease(QUBSTRUCT* p, int words) {
  auto lease = std::make_unique<StagingLease>(p, words);
  return *lease ? lease.release() : nullptr;
}

int stage_release(void* lease) {
  std::unique_ptr<StagingLease> owned(static_cast<StagingLease*>(lease));
  return 0;
}

} // namespace

void register_layer() {
  auto& d = qor::up::datapath;
  d.stage_lease.set(&stage_lease);
  d.stage_release.set(&stage_release);
}

} // namespace qor::dma
