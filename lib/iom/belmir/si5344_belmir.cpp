// The belmir module's Si5344 default register image.
#include "iom/belmir/si5344_belmir.h"

#include <iterator>

#include "part/msgf.h"

namespace {

// Compiles the register defaults into one constant table, handed out as a read-only span or loaded
// into a caller's image for module type 4.
constexpr si5344_reg kBelmir[] = {
#include "iom/belmir/si5344_belmir.inc"
};
// A shorter table still compiles; si5344_load_defaults gets the table's real length with it.
static_assert(std::size(kBelmir) <= qor::part::kSi5344Entries, "too many Si5344 defaults");

} // namespace

namespace qor::iom::belmir {
std::span<const si5344_reg> si5344_belmir_reg_defaults() { return kBelmir; }
} // namespace qor::iom::belmir

extern "C" {

int pt_si5344_rgc_default(si5344_reg* image, int mtype, char* msg, size_t size) {
  if (image == nullptr) return -1;
  if (mtype != 4) {
    qor::part::msgf(msg, size, "ERROR: Unknown module type: pt_si5344_rgc_default ");
    return -1;
  }
  return qor::part::si5344_load_defaults(image, kBelmir, msg, size);
}

} // extern "C"
