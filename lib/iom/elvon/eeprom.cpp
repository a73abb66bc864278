// The ZL30265 clock chip's EEPROM on the elvon module: programming and
// checking it against the image of one of its two variants.
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "hw/elvon_hw.h"
#include "iom/elvon/elvon.h"

namespace ev = qor::hw::elvon;
using namespace qor::iom::elvon;

namespace {

// Entries are looked up by index, so the image may be in any order and may have gaps; when an
// index occurs twice, the first entry counts.
struct Known {
  int index;
  uint8_t v0, v1; // the byte in variants 0 and 1
};

constexpr Known kImage[] = {
#include "iom/elvon/zl30265_image.inc"
};

// Byte i of the variant, when the image knows it.
std::optional<uint8_t> image_byte(int i, int variant) {
  for (const Known& k : kImage)
    if (k.index == i) return variant ? k.v1 : k.v0;
  return std::nullopt;
}

constexpr int kKnown = int(std::size(kImage));
// The wait is 10 ms. Programming waits twice per byte, so 100 bytes take at least 2 s.
constexpr int kStepUs = 10000;

bool variant_ok(int variant) {
  if (variant == 0 || variant == 1) return true;
  std::printf("ZL30265 EEPROM: image variant %d does not exist (0 or 1)\n", variant);
  return false;
}

void enter(QUBSTRUCT* p) {
  std::printf("Put in EEPROM MODE: 0x%x = 0x%x\n", unsigned(ev::kEeMode), ev::kEeEnter);
  wr(p, ev::kEeprom, ev::kFnWrite, ev::kEeMode, ev::kEeEnter);
  udelay(kStepUs);
}

void leave(QUBSTRUCT* p, const char* lead) {
  std::printf("%sTake out of EEPROM MODE: 0x%x = 0x%x\n", lead, unsigned(ev::kEeMode), ev::kEeLeave);
  wr(p, ev::kEeprom, ev::kFnWrite, ev::kEeMode, ev::kEeLeave);
  udelay(kStepUs);
}

} // namespace

extern "C" {

int zl3026x_eeprom_config(QUBSTRUCT* p, int variant) {
  std::printf("TQZ: in ZL30265 EEPROM Program\n");
  if (!variant_ok(variant)) return -1;
  // All refusals come before enter, so a return with -1 leaves both the EEPROM and the chip's mode
  // as they were.
  if (kKnown < ev::kEeBytes) {
    std::printf("ZL30265 EEPROM: the image knows %d of its %d bytes - not programmed\n", kKnown, ev::kEeBytes);
    return -1;
  }
  enter(p);
  for (int i = 0; i < ev::kEeBytes; ++i) {
    // Each byte is a cycle of its own, a strobe write and then the byte, with a wait after both.
    wr(p, ev::kEeprom, ev::kFnWrite, ev::kEeStrobe, 0);
    udelay(kStepUs);
    wr(p, ev::kEeprom, ev::kFnWrite, i, image_byte(i, variant).value_or(0));
    udelay(kStepUs);
    std::printf(".");
  }
  udelay(kStepUs);
  leave(p, "\n");
  return 0;
}

// Unlike programming, the check accepts an incomplete image: bytes without an entry are counted
// and left out. Differences are only printed; 0 means that the check ran to its end, not that the
// contents match.
int zl3026x_eeprom_check(QUBSTRUCT* p, int variant) {
  std::printf("TQZ: in ZL30265 EEPROM Check\n");
  if (!variant_ok(variant)) return -1;
  enter(p);
  int unknown = 0;
  for (int i = 0; i < ev::kEeBytes; ++i) {
    // Without the mask, higher bits of the word read would show up as differences.
    const uint32_t got = rd(p, ev::kEeprom, ev::kFnRead, i) & 0xFF;
    udelay(kStepUs);
    const std::optional<uint8_t> want = image_byte(i, variant);
    if (!want) {
      ++unknown;
    } else if (got != *want) {
      std::printf("EEPROM Error at 0x%x: Read 0x%x, Should be 0x%x\n", unsigned(i), got, unsigned(*want));
    }
  }
  if (unknown) std::printf("ZL30265 EEPROM: %d bytes of the image not known - not checked\n", unknown);
  leave(p, "");
  return 0;
}

} // extern "C"
