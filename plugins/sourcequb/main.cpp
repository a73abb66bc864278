// The entry the framework calls: one sourcequb object per run.
#include "sourcequb.h"

namespace {

// The files of a run, for the framework's check of a command line whose
// primitives might name one file twice.
[[maybe_unused]] const bool kFilesNamed = (qorfw_files_routine(sourcequb::name_files), true);

} // namespace

extern "C" void mainroutine_(void) {
  sourcequb::SourceQub q;
  q.run();
}
