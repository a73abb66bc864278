// Parts of sourcequb not built yet: messages, widget changes and the
// real-time archive (update). Each says once per run that it is not
// available; the run goes on without it.
#include <cstdio>

#include "sourcequb.h"

namespace sourcequb {
namespace {

void say(bool& said, const char* what) {
  if (said) return;
  said = true;
  std::printf("Err: sourcequb %s not available in this build\n", what);
}

} // namespace

void SourceQub::update(int) { say(said_update_, "messages, widget changes and archive (update) are"); }

void SourceQub::archive_pass_end() { say(said_archive_, "real-time archive and FLUSH are"); }

} // namespace sourcequb
