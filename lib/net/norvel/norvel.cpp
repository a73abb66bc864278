// The norvel SONET module (SONET revision 5): register 1 enables it, one
// configuration word in register 0 selects the line (OC-3 to OC-48), the
// tributary removal, G.709 FEC and the framing.
#include "qub.h"

#include <cstdio>

#include "net/sonet.h"

namespace {

using namespace qor::net::sonet;

// Gathers the port's options into one configuration word and writes it as the last step of the
// setup. qub_setup_norvel first calls clear_both, then collects the framing options, the line and
// at most one tributary removal. A refused combination returns before the write, so no partial
// configuration word goes out.
constexpr int32_t kConfig = 0;
constexpr int kCardType4 = 4;

// Some values contain others: kG709 includes kOn, and kFramingOff includes kScramOff, so switching
// framing off sets the scrambler bit too.
constexpr uint32_t kOn = 1, kG709 = 129, kErrDet = 4, kScramOff = 8, kFramingOff = 0x48, kInput = 0x10;
constexpr uint32_t kSlave = 0x20, kOc3 = 0x400, kOc12 = 0x800, kOc24 = 0x1000, kOc48 = 0x2000, kRemoval = 0x200;
// Each of these includes kRemoval, which is what the later checks test.
constexpr uint32_t kRm3 = 0x4200, kRm12 = 0x8200, kRm24 = 0x10200;
constexpr int kNumShift = 16, kNum24Shift = 19;

// The highest tributary index, counted from 0: an OC-48 line holds 16 OC-3, so 15.
int max3(int line) { return line == 12 ? 3 : line == 24 ? 7 : 15; }
int max12(int line) { return line == 24 ? 1 : line == 48 ? 3 : -1; }

} // namespace

extern "C" {

int qub_enable_norvel(QUBSTRUCT* p, int site, int on) { return enable_word(p, site, on); }

int qub_setup_norvel(QUBSTRUCT* p, int site, int dir, int, int, int) {
  if (!p) return -1;
  const bool input = dir <= 0;
  clear_both(p, site);
  uint32_t c = has(p, "G709FEC") ? kG709 : kOn;
  if (has(p, "ERRDETON")) c |= kErrDet;
  if (has(p, "SCRAMOFF")) c |= kScramOff;
  if (has(p, "FRAMINGOFF")) c |= kFramingOff;
  // If several are given, the first in this order wins; with none, line stays 0 and OC-3 is set.
  const int line = has(p, "OC12") ? 12 : has(p, "OC24") ? 24 : has(p, "OC48") ? 48 : 0;
  const bool rm3 = has(p, "OC3FROMOCX") || has(p, "OC3FROMOC12");
  if (line == 0 && rm3) return refuse(kOc3NeedsLine);
  c |= line == 12 ? kOc12 : line == 24 ? kOc24 : line == 48 ? kOc48 : kOc3;
  bool slave_check = true, raw_check = true;
  if (rm3) {
    const int n = tributary(p, 3, line, max3(line));
    if (n < 0) return -1;
    if (has(p, "OC12FROMOCX") || has(p, "OC24FROMOCX")) return refuse(kOnlyOneDemux);
    // Multiplying by 8 before the shift by 16 equals the shift by 19 used for OC-24: index 5 gives
    // 0x280000.
    c |= kRm3 | (uint32_t(n & 0x3F) * 8) << kNumShift;
  } else if (has(p, "OC12FROMOCX")) {
    const int n = tributary(p, 12, line, max12(line));
    if (n < 0) return -1;
    if (has(p, "OC24FROMOCX")) return refuse(kOnlyOneDemux);
    c |= kRm12 | (uint32_t(n & 0x3F) * 8) << kNumShift;
    raw_check = false;
  } else if (has(p, "OC24FROMOCX")) {
    const int n = tributary(p, 24, 48, 1);
    if (n < 0) return -1;
    c |= kRm24 | uint32_t(n) << kNum24Shift;
    if (has(p, "SLVENABLE") && input) c |= kSlave;
    raw_check = slave_check = false;
  }
  if (raw_check && p->type == kCardType4 && (c & kOc48) && !(c & kRemoval)) return refuse_raw_oc48();
  if (slave_check && has(p, "SLVENABLE") && (c & kRemoval) && input) c |= kSlave;
  if (input) c |= kInput;
  if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "Setup norvel port=%d cfgbits=%08x\n", site, c);
  wr(p, site, kConfig, c);
  return 0;
}

} // extern "C"
