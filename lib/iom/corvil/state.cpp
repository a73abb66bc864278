// The corvil module's state block dump and preselector choice.
#include <cstdio>

#include "hw/modstate.h"
#include "iom/corvil/corvil.h"
#include "iom/keyargs.h"

using namespace qor::hw::corvil_state;
using qor::iom::state_field;

namespace {

// Prints the state block field by field and turns the preselector setting into a pair of control
// values. The pair comes from one of two tables, chosen by hardware version, at the row of a band
// number 1-5. The band is 4 unless the preselector toggle is set; then it is the fixed choice in
// the state or follows the RF frequency. Both entry points only read the state block and return -1
// when it is null.
struct Pair {
  int p, q;
};
// Preselector control pairs of bands 1-5: hardware version 7, and the others.
constexpr Pair kPairsV7[5] = {{1, 2}, {0, 3}, {1, 0}, {2, 1}, {3, 0}};
constexpr Pair kPairs[5] = {{0, 3}, {1, 0}, {0, 1}, {2, 2}, {3, 0}};

// The band of a frequency in MHz.
int band_of(double mhz) {
  // A limit belongs to the band above it: 1100 MHz exactly is band 2. Band 5 is not reachable by
  // frequency, only as a fixed choice.
  if (mhz < 1100) return 1;
  if (mhz < 1705) return 2;
  if (mhz < 3000) return 3;
  return 4;
}

} // namespace

extern "C" {

int corvil_dump_state(QUBSTRUCT*, int, const int32_t* state) {
  if (state == nullptr) return -1;
  std::printf("SS.chksum:    %08X   \n", unsigned(state_field<uint32_t>(state, kChksum)));
  std::printf("SS.refclk:    %i     \n", int(state_field<int32_t>(state, kRefclk)));
  std::printf("SS.samprate:  %lf    \n", state_field<double>(state, kSamprate));
  std::printf("SS.vcoref:    %lf    \n", state_field<double>(state, kVcoref));
  std::printf("SS.rffreq:    %lf    \n", state_field<double>(state, kRfFreq));
  std::printf("SS.rfbw:      %lf    \n", state_field<double>(state, kRfBw));
  std::printf("SS.rfgain:    %lf    \n", state_field<double>(state, kRfGain));
  std::printf("SS.rfopts:    %08X   \n", unsigned(state_field<uint32_t>(state, kRfOpts)));
  std::printf("SS.toggles:   %08X   \n", unsigned(state_field<uint32_t>(state, kToggles)));
  std::printf("SS.bits:      %i     \n", int(state_field<int8_t>(state, kBits)));
  std::printf("SS.hw_ver:    %02X   \n", unsigned(state_field<uint8_t>(state, kHwVer)));
  return 0;
}

int corvil_presel_decode(QUBSTRUCT* p, int, int* p1, int* q, const int32_t* state) {
  if (state == nullptr || p1 == nullptr || q == nullptr) return -1;
  // Only the low four bits of the version count, so 0x17 also selects the version 7 table.
  const Pair* table = (state_field<uint8_t>(state, kHwVer) & 0xF) == 7 ? kPairsV7 : kPairs;
  int band = 4;
  if (state_field<uint32_t>(state, kToggles) & kPreselToggle) {
    // A fixed band 1-5, else (0, above 5, or below 0) by frequency.
    const int presel = state_field<int8_t>(state, kPresel);
    // With presel 0 and 1500 MHz the band is 2, giving the pair 0, 3 on version 7 and 1, 0 on the
    // others.
    band = presel >= 1 && presel <= 5 ? presel : band_of(state_field<double>(state, kRfFreq));
  }
  *p1 = table[band - 1].p;
  *q = table[band - 1].q;
  if (p != nullptr && (p->verbose & QUBV_DUMP))
    std::fprintf(stderr, "-------PRESEL: %4.4i  0x%8.8X  0x%8.8X \n", band, unsigned(*p1), unsigned(*q));
  return 0;
}

} // extern "C"
