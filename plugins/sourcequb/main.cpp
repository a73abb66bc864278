// The entry the framework calls: one sourcequb object per run.
#include "sourcequb.h"

extern "C" void mainroutine_(void) {
  sourcequb::SourceQub q;
  q.run();
}
