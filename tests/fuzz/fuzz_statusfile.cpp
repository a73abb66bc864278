// The driver's status file (the RAM disk's start, size, mapped part, page
// size and allocation) as the simulated host gives it: the input is the
// file's text. A record that reads has no negative number and a page size
// that an int holds; one that does not is all zeros.
#include <climits>

#include "device/map.h"
#include "fuzz_input.h"
#include "platform/sim/platform.h"
#include "qub.h"

namespace {

qor::sim::Platform& platform() {
  static qor::sim::Platform* p = new qor::sim::Platform;
  return *p;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  platform();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  platform().set_status_file(in.rest());
  qor::device::map::reset_ram_status();
  const QUBRAMSTRUCT* r = getramstruct();
  QUB_FUZZ_CHECK(r->ramalloc >= 0 && r->ramstart >= 0 && r->ramdisk >= 0 && r->rammapped >= 0 && r->rampage >= 0);
  const int page = getrampagesize();
  QUB_FUZZ_CHECK(page > 0 && page % 1024 == 0);
  return 0;
}
