// The lorvik SONET module (SONET revision 2): one configuration word in
// register 0 selects the line rate, the tributary removal and the framing.
#include "qub.h"

#include <cstdio>

#include "net/sonet.h"

namespace {

using namespace qor::net::sonet;

// Gathers the options on p into one 32-bit word and writes it to register 0. The register is
// cleared first; option and line bits follow, then at most one tributary removal, then the
// direction bits. A conflicting option ends the set-up early and leaves the register at zero.
constexpr int32_t kConfig = 0;
constexpr int kCardType4 = 4, kCardType12 = 12;

constexpr uint32_t kOn = 1u << 0, kErrDet = 1u << 1, kFraming = 1u << 2, kIn3 = 1u << 3, kIn4 = 1u << 4;
constexpr uint32_t kOc3 = 1u << 5, kOc12 = 1u << 6, kOc24 = 1u << 7, kOc48 = 1u << 8;
constexpr uint32_t kRemoval = 1u << 9, kRm3 = 1u << 10, kRm12 = 1u << 15, kRm24 = 1u << 18;
constexpr int kNum3Shift = 11, kNum12Shift = 16, kNum24Shift = 19;
constexpr uint32_t kB20 = 1u << 20, kB21 = 1u << 21, kFec = 1u << 22;

// The line and its word bit: OC-12, OC-24, OC-48, else OC-3.
int line_of(const QUBSTRUCT* p, uint32_t& w) {
  // The first match wins, so a line option earlier in this chain hides a later one.
  const int line = has(p, "OC12") ? 12 : has(p, "OC24") ? 24 : has(p, "OC48") ? 48 : 3;
  w |= line == 12 ? kOc12 : line == 24 ? kOc24 : line == 48 ? kOc48 : kOc3;
  return line;
}

} // namespace

extern "C" {

int qub_reset_lorvik(QUBSTRUCT* p, int site) { return clear_config(p, site); }

int qub_setup_lorvik(QUBSTRUCT* p, int site, int dir) {
  if (!p) return -1;
  wr(p, site, kConfig, 0);
  const bool input = dir <= 0;
  uint32_t w = kOn;
  if (has(p, "ERRDETON")) w |= kErrDet;
  if (has(p, "FRAMINGOFF")) w |= kFraming | kB21;
  if (has(p, "SCRAMOFF")) w |= kFraming;
  if (has(p, "FECENABLE")) w |= kFec;
  if (p->type == kCardType12) w |= kB20 | kB21;
  const int line = line_of(p, w);
  const bool rm3 = has(p, "OC3FROMOCX") || has(p, "OC3FROMOC12");
  if (line == 3 && rm3) return refuse(kOc3NeedsLine);
  if (line != 3 && rm3) {
    // The limit is the line's count of OC-3 tributaries less one: 12/3-1 = 3, 24/3-1 = 7, 48/3-1 =
    // 15. Number 5 of an OC-24 line gives 5 << 11 = 0x2800, inside bits 11 to 14.
    const int n = tributary(p, 3, line, line == 12 ? 3 : line == 24 ? 7 : 15);
    if (n < 0) return -1;
    w |= kRemoval | kRm3 | (uint32_t(n) & 0xFu) << kNum3Shift;
  }
  if (has(p, "OC12FROMOCX")) {
    if (line == 3 || line == 12) return refuse("\n Error-OC24 or OC48 Must Be Enabled For OC12 Removal");
    if (w & kRemoval) return refuse(kOnlyOneDemux);
    const int n = tributary(p, 12, line, line == 24 ? 1 : 3);
    if (n < 0) return -1;
    w |= kRemoval | kRm12 | (uint32_t(n) & 3u) << kNum12Shift;
  }
  if (has(p, "OC24FROMOCX")) {
    if (line != 48) return refuse("\n Error-OC48 Must Be Enabled For OC24 Removal");
    if (w & kRemoval) return refuse(kOnlyOneDemux);
    const int n = tributary(p, 24, 48, 1);
    if (n < 0) return -1;
    // With a limit of 1 the number fills bit 19 alone and stays clear of kB20 just above it.
    w |= kRemoval | kRm24 | uint32_t(n) << kNum24Shift;
    // Set here because taking this branch skips the SLVENABLE test at the end of the chain, which
    // serves the OC-3 and OC-12 removals.
    if (has(p, "SLVENABLE") && input) w |= kB20;
  } else if (p->type == kCardType4 && line == 48 && !(w & kRemoval)) {
    return refuse_raw_oc48();
  } else if (has(p, "SLVENABLE") && (w & kRemoval) && input) {
    w |= kB20;
  }
  if (!input && has(p, "RXCLKFORTX")) w |= kIn4;
  if (input) w |= kIn3 | kIn4;
  if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "Setup LORVIK port=%d cfgbits=%08x\n", site, w);
  wr(p, site, kConfig, w);
  return 0;
}

} // extern "C"
