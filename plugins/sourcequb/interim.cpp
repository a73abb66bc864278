// Parts of sourcequb not built yet: they fail loudly and end the primitive.
#include <cstdio>

#include "sourcequb.h"

namespace sourcequb {

void SourceQub::channels_and_replay() {
  std::printf("Err: sourcequb channel set-up and replay loop are not available in this build\n");
  m_error("sourcequb channel set-up and replay loop are not available in this build");
}

} // namespace sourcequb
