// Parts of sourcequb not built yet: time-code tracking (with the answer to
// a TC message), packet records and the archive's packet records. Each says
// once per run that it is not available; the run goes on without it.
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

void SourceQub::time_code() { say(said_tc_, "time-code tracking is"); }

void SourceQub::packet_record(int, const void*, int) {
  if (packet_form_ >= 0) say(said_packet_, "packet records are");
}

SourceQub::TcReply SourceQub::tc_reply(double u) {
  say(said_tc_, "time-code tracking is");
  TcReply r;
  r.u = u;
  r.status = -1;
  return r;
}

void SourceQub::archive_packets_open() { say(said_archive_, "archive packet records are"); }

} // namespace sourcequb
