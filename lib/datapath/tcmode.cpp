// The time-code mode text of a card handle (TC flag, TCMODE key).
#include "qub.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "datapath/tcframe.h"

namespace {

using namespace qor::datapath::tc;

constexpr int kGiven = 0x1000000; // flags: re-parse the text kept in the handle

int flag_int(QUBSTRUCT* p, const char* name, int def) { return qub_getintflagdef(p, name, def); }

} // namespace

extern "C" int qub_parsetc(QUBSTRUCT* p, const char* text, int flags) {
  if (p == nullptr) return -2;
  // With neither the flag nor a text, this stays empty and parse reads a blank at each position.
  std::string_view t;
  char kept[kTextLen + 1];
  if (flags & kGiven) {
    std::memcpy(kept, p->tctext, kTextLen);
    kept[kTextLen] = '\0';
    t = std::string_view(kept, strnlen(kept, kTextLen));
  } else if (text != nullptr) {
    t = std::string_view(text, strnlen(text, kTextLen));
  }
  Parsed ps;
  ParseError err;
  const int mode = parse(t, flag_int(p, "VFT", 0), flag_int(p, "NOTCFILL", 0), ps, err);
  if (mode < 0) {
    if (err == ParseError::Bit) std::printf("Illegal TC bit specified in mode [%.7s]\n", std::string(t).c_str());
    else std::printf("Illegal TC mode [%.7s]\n", std::string(t).c_str());
    return -2;
  }
  // The handle changes only from here on, so a refused text leaves its earlier mode, flags and
  // text in force.
  std::memcpy(p->tctext, ps.text, sizeof p->tctext);
  p->tcmode = uint8_t(mode);
  p->tcflags = ps.flags;
  // A text that picks no BIT leaves the field as it was. Otherwise the old value is masked out
  // first: flags 0x10000000 with bits 0x20000000 become 0x20000040.
  if (ps.bits != 0) p->flags = (p->flags & ~kBitField) | ps.bits | kBitByTc;
  return mode;
}
