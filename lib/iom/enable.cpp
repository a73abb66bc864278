// Module enables (data flow on and off, or a reset, by the family's record)
// and the status word of the health record.
#include "bus/ioc.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/iom.h"

namespace {

using namespace qor::hw;

// One site through its family's record; a family whose enable reports
// (the 10 GbE modules) leaves its answer in *result.
void enable_site(QUBSTRUCT* p, int site, int on, int* result) {
  const qor::iom::Driver* d = qor::iom::site_driver(p, site);
  if (!d || !d->enable) return;
  const int r = d->enable(p, site, on);
  if (d->enable_result) *result = r;
}

// The clock status nibble of a site, from its family's record.
int site_status(QUBSTRUCT* p, int site) {
  const qor::iom::Driver* d = qor::iom::site_driver(p, site);
  return d && d->clock_status ? d->clock_status(p, site) : 0;
}

} // namespace

extern "C" {

int qub_enable_module(QUBSTRUCT* p, int port, int on) {
  if (!p) return -1;
  if (p->nxcvr > 0) doXcvrPrep(p, on);
  const int first = port == 2 ? 2 : 1, last = port == 1 ? 1 : 2;
  int result = 0;
  for (int site = first; site <= last; ++site) {
    if (p->flags & kHandleNoModules) continue;
    enable_site(p, site, on, &result);
  }
  return result;
}

int32_t status_flags(QUBSTRUCT* p) {
  if (!p) return 0;
  const uint32_t ioc = uint32_t(ioc_rd(p, kIocStatusFlags));
  uint32_t w = ((ioc >> 1) & 1u) | ((ioc & 1u) << 2);
  for (int site = 1; site <= 2; ++site)
    w |= (uint32_t(site_status(p, site)) & 0xFu) << (kStatusSiteShift + 4 * (site - 1));
  return int32_t(w);
}

} // extern "C"
