// Si5344 clock generator of the belmir module: its default register image
// (no card access). No driver of this system sends it.
#pragma once

#include <cstdint>
#include <span>

namespace qor::part {
// Triples in an image.
inline constexpr int kSi5344Entries = 448;
} // namespace qor::part

extern "C" {
struct si5344_reg {
  uint8_t page, reg, value;
};

// image: kSi5344Entries triples. The belmir defaults for module type code
// 4. -1 with a message for other codes, a missing image, or while the
// table of defaults is incomplete (image untouched).
int pt_si5344_rgc_default(si5344_reg* image, int mtype);
}

namespace qor::part {
// The default triples this build holds, in chip write order.
std::span<const si5344_reg> si5344_belmir_reg_defaults();
} // namespace qor::part
