// The kalvan SONET modules (SONET revisions 0 and 1): one configuration word
// in register 0 selects the OC-12 line and an OC-3 tributary out of it.
#include "qub.h"

#include <cstdio>

#include "net/sonet.h"

namespace {

using namespace qor::net::sonet;

constexpr int32_t kConfig = 0;
constexpr uint32_t kPlain = 1, kScramOff = 5, kOc12 = 8, kRm3 = 0x10, kInput = 0x180, kRxClock = 0x100;
// OC3NUM=1, 2, 3 select the tributary along with the removal bit.
constexpr uint32_t kRm3Num[] = {0x30, 0x50, 0x70};

} // namespace

extern "C" {

int qub_reset_kalvan(QUBSTRUCT* p, int site) { return clear_config(p, site); }

int qub_setup_sonet(QUBSTRUCT* p, int site, int dir, int, int, int) {
  if (!p) return -1;
  wr(p, site, kConfig, 0);
  uint32_t w = has(p, "SCRAMOFF") ? kScramOff : kPlain;
  if (has(p, "OC12")) w |= kOc12;
  if (has(p, "OC3FROMOC12") || has(p, "OC3FROMOCX")) {
    const int n = num(p, "OC3NUM", 0);
    w |= n >= 1 && n <= 3 ? kRm3Num[n - 1] : kRm3;
  }
  if (dir <= 0) w |= kInput;
  else if (has(p, "RXCLKFORTX")) w |= kRxClock;
  if ((w & kRm3) && !(w & kOc12)) std::printf("qorlib, qub_setup_sonet():OC12 Must Be Enabled For OC3 Removal");
  if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "Setup SONET port=%d cfgbits=%d\n", site, w);
  wr(p, site, kConfig, w);
  return 0;
}

} // extern "C"
