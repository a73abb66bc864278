// Parts of sourcequb not built yet: messages, widget changes and the
// real-time archive (update), time-code tracking and packet records. Each
// says once per run that it is not available; the run goes on without it.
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

void SourceQub::time_code() { say(said_tc_, "time-code tracking is"); }

void SourceQub::packet_record(int, const void*, int) {
  if (packet_form_ >= 0) say(said_packet_, "packet records are");
}

void SourceQub::archive_pass_end() { say(said_archive_, "real-time archive and FLUSH are"); }

} // namespace sourcequb
