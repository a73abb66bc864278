// Si5344 default image loading.
#include "part/si5344.h"

#include "part/msgf.h"

namespace qor::part {

// Checks the table's length before the first write, so the image is replaced whole or not at all.
int si5344_load_defaults(si5344_reg* image, std::span<const si5344_reg> defaults, char* msg, size_t size) {
  if (image == nullptr) return -1;
  const int known = int(defaults.size());
  // A longer table is refused too, as 449 triples would overrun an image of 448.
  if (known != kSi5344Entries) {
    msgf(msg, size, "ERROR: Si5344 defaults incomplete (%d of %d registers known): pt_si5344_rgc_default ", known,
         kSi5344Entries);
    return -1;
  }
  for (int i = 0; i < known; ++i) image[i] = defaults[size_t(i)];
  return 0;
}

} // namespace qor::part
