// The belmir module's Si5344 default register image (no card access). No
// driver of this system sends it.
#pragma once

#include <cstddef>
#include <span>

#include "part/si5344.h"

extern "C" {
// image: kSi5344Entries triples. The belmir defaults for module type code
// 4. -1 with a message in msg (cut at size) for other codes or while the
// table of defaults is incomplete, -1 for a missing image (image untouched).
int pt_si5344_rgc_default(si5344_reg* image, int mtype, char* msg, size_t size);
}

namespace qor::iom::belmir {
// The default triples this build holds, in chip write order.
std::span<const si5344_reg> si5344_belmir_reg_defaults();
} // namespace qor::iom::belmir
