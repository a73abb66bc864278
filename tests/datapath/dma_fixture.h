// Opened cards for the DMA planning tests, one per card series: a 32-bit
// PCI bus at 33 MHz for series 1-3 (type 3) and series 4 (type 4), a PCIe
// link of the first generation with four lanes for series 5 (type 6).
#pragma once

#include "support/opened_card.h"
#include "qub.h"

namespace dmatest {

enum class Series { S13, S4, S5 };

inline qor::sim::CardDesc cardOf(Series s) {
  switch (s) {
  case Series::S13: return qor::sim::CardDesc::pci(3, 0, false, false);
  case Series::S4: return qor::sim::CardDesc::pci(4, 0, false, false);
  case Series::S5: break;
  }
  return qor::sim::CardDesc::pcie_card(6, 0, 1, 4);
}

inline qor::test::OpenedHandle makeHandle(Series s) {
  qor::test::OpenedHandle p(cardOf(s));
  // The driver version comes through the key dispatch, which is not built:
  // a driver without the ring-index registers.
  p->drvver = 300;
  return p;
}

} // namespace dmatest
