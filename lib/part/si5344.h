// Si5344 clock generator: its register triples and the loading of a
// module's default image (no card access). The belmir module holds its
// defaults (iom/belmir/si5344_belmir.h).
#pragma once

#include <cstddef>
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
}

namespace qor::part {
// Copies a module's default triples into image (kSi5344Entries triples). 0;
// -1 for a missing image, or with a message in msg (cut at size) and the
// image untouched while the defaults do not fill the whole table.
int si5344_load_defaults(si5344_reg* image, std::span<const si5344_reg> defaults, char* msg, size_t size);
} // namespace qor::part
