// Opened cards for the DMA planning tests, one per card series: a 32-bit
// PCI bus at 33 MHz for series 1-3 (type 3) and series 4 (type 4), a PCIe
// link of the first generation with four lanes for series 5 (type 6).
#pragma once

#include "qub.h"
#include "sim_fixture.h"

namespace dmatest {

enum class Series { S13, S4, S5 };

inline qor::sim::CardDesc cardOf(Series s) {
  switch (s) {
  case Series::S13: return simtest::data_path_card(3, 33);
  case Series::S4: return simtest::data_path_card(4, 33);
  case Series::S5: break;
  }
  return simtest::data_path_card(6, 33);
}

// A card of series s opened through a driver of version drvver.
inline qor::test::OpenedHandle makeHandle(Series s, int32_t drvver = simtest::kDriverWithoutRingIndex) {
  return qor::test::OpenedHandle(cardOf(s), {}, simtest::driver_of_version(drvver));
}

} // namespace dmatest
