// The mavrin SONET module (SONET revision 4): module port 1 takes the
// high-rate line (OC-96 or OC-192), module port 2 the low-rate one (OC-3 to
// OC-48); one configuration word in register 0 selects the line, the
// tributary removal and the framing.
#include "qub.h"

#include <cstdio>

#include "net/sonet.h"

namespace {

using namespace qor::net::sonet;

constexpr int32_t kConfig = 0;
constexpr int kCardType4 = 4;
constexpr uint32_t kFullRateImage = 0xAA55AA55u; // register 0 of port 1 with the full-rate OC-192 image

constexpr uint32_t kOn = 1u << 0, kErrDet = 1u << 2, kScram = 1u << 3, kIn = 1u << 4, kSlave = 1u << 5;
constexpr uint32_t kFramingOff = 1u << 6, kFec2 = 1u << 7, kFec1 = 1u << 8, kRemoval = 1u << 9;
constexpr uint32_t kRate10 = 1u << 10, kRate11 = 1u << 11, kRate12 = 1u << 12, kRate13 = 1u << 13;
constexpr uint32_t kRm3 = 1u << 14, kRm12 = 1u << 15, kRm24 = 1u << 16, kRm48 = 1u << 17;
constexpr int kNumShift = 19;

void trace(const QUBSTRUCT* p, int site, uint32_t w) {
  if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "Setup MAVRIN port=%d cfgbits=%08x\n", site, w);
}

// The full-rate OC-192 mode of port 1: 2, or -1 without its image.
int full_rate(QUBSTRUCT* p, bool input) {
  if (rd(p, 1, kConfig) != kFullRateImage)
    return refuse("Mavrin: Wrong Firmware Download For OC192 Signal",
                  "Use Flags 'IOMFPGA=_192full' AND 'FORCE' For Correct Download");
  uint32_t w = kOn;
  if (has(p, "G709FEC")) w |= kFec1;
  if (input) w |= kIn;
  trace(p, 1, w);
  wr(p, 1, kConfig, w);
  return 2;
}

// The line of a port and its rate bit: port 1 OC-96 or OC-192, port 2
// OC-12, OC-24, OC-48, else OC-3.
int line_of(const QUBSTRUCT* p, int site, uint32_t& w) {
  int line = 3;
  if (site == 1) line = has(p, "OC96") ? 96 : 192;
  else if (has(p, "OC12")) line = 12;
  else if (has(p, "OC24")) line = 24;
  else if (has(p, "OC48")) line = 48;
  w |= line == 96 || line == 3 ? kRate10 : line == 192 || line == 12 ? kRate11 : line == 24 ? kRate12 : kRate13;
  return line;
}

// The upper limits of a tributary number by line (-1: none).
int max3(int line) { return line == 12 ? 3 : line == 24 ? 7 : line == 48 ? 15 : line == 192 ? 63 : -1; }
int max12(int line) { return line == 24 ? 1 : line == 48 ? 3 : line == 192 ? 15 : -1; }

} // namespace

extern "C" {

int qub_enable_mavrin(QUBSTRUCT* p, int site, int on) { return enable_word(p, site, on); }

int qub_setup_mavrin(QUBSTRUCT* p, int site, int dir) {
  if (!p) return -1;
  const bool input = dir <= 0;
  clear_both(p, site);
  if (site == 1 && has(p, "OC192FULL")) return full_rate(p, input);
  uint32_t w = kOn;
  if (has(p, "G709FEC")) w |= site == 1 ? kFec1 : kFec2;
  if (has(p, "ERRDETON")) w |= kErrDet;
  if (has(p, "SCRAMOFF")) w |= kScram;
  if (has(p, "FRAMINGOFF")) w |= kScram | kFramingOff;
  const int line = line_of(p, site, w);
  if (has(p, "OC3FROMOCX") || has(p, "OC3NUM")) {
    if (site == 2 && line == 3) return refuse(kOc3NeedsLine);
    const int n = tributary(p, 3, line, max3(line));
    if (n < 0) return -1;
    if (has(p, "OC12FROMOCX") || has(p, "OC24FROMOCX")) return refuse(kOnlyOneDemux);
    w |= kRemoval | kRm3 | (uint32_t(n) & 0x3Fu) << kNumShift;
  } else if (has(p, "OC12FROMOCX")) {
    const int n = tributary(p, 12, line, max12(line));
    if (n < 0) return -1;
    if (has(p, "OC24FROMOCX") || has(p, "OC48FROMOCX")) return refuse(kOnlyOneDemux);
    w |= kRemoval | kRm12 | (uint32_t(n) & 0x3Fu) << kNumShift;
  } else if (has(p, "OC24FROMOCX")) {
    const int n = tributary(p, 24, 48, 1);
    if (n < 0) return -1;
    if (has(p, "OC48FROMOCX")) return refuse(kOnlyOneDemux);
    w |= kRemoval | kRm24 | uint32_t(n) << kNumShift;
  }
  if (!(w & kRm24) && has(p, "OC48FROMOCX")) {
    if (w & kRemoval) return refuse(kOnlyOneDemux);
    const int n = tributary(p, 48, 48, 3);
    if (n < 0) return -1;
    w |= kRemoval | kRm48 | uint32_t(n) << kNumShift;
    if (input) w |= has(p, "SLVENABLE") ? kIn | kSlave : kIn;
    wr(p, site, kConfig, w);
    return 0;
  }
  if (!(w & kRemoval) && p->type == kCardType4 && line == 48) return refuse_raw_oc48();
  if (input) w |= has(p, "SLVENABLE") && (w & kRemoval) ? kIn | kSlave : kIn;
  trace(p, site, w);
  wr(p, site, kConfig, w);
  return 0;
}

} // extern "C"
