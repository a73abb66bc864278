// Si5344 default register image of the belmir module.
#include "part/si5344.h"

#include <cstdio>
#include <iterator>

namespace {

constexpr si5344_reg kBelmir[] = {
#include "part/si5344_belmir.inc"
};
static_assert(std::size(kBelmir) <= qor::part::kSi5344Entries, "too many Si5344 defaults");

} // namespace

namespace qor::part {
std::span<const si5344_reg> si5344_belmir_reg_defaults() { return kBelmir; }
} // namespace qor::part

extern "C" {

int pt_si5344_rgc_default(si5344_reg* image, int mtype) {
  if (image == nullptr) return -1;
  if (mtype != 4) {
    std::printf("ERROR: Unknown module type: pt_si5344_rgc_default ");
    return -1;
  }
  const int known = int(std::size(kBelmir));
  if (known != qor::part::kSi5344Entries) {
    std::printf("ERROR: Si5344 defaults incomplete (%d of %d registers known): pt_si5344_rgc_default ", known,
                qor::part::kSi5344Entries);
    return -1;
  }
  for (int i = 0; i < known; ++i) image[i] = kBelmir[i];
  return 0;
}

} // extern "C"
