// The simulated card's state file (QORSIMSTATE): the text a program leaves
// for the next. The input is the file's text. A text read whole writes back
// as a text that reads the same again.
#include <string>

#include "fuzz_input.h"
#include "platform/sim/keptstate.h"

QUB_FUZZ_QUIET_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto cards = qor::sim::read_kept(text);
  if (!cards) return 0;
  const std::string again = qor::sim::kept_text(*cards);
  const auto back = qor::sim::read_kept(again);
  QUB_FUZZ_CHECK(back.has_value());
  QUB_FUZZ_CHECK(qor::sim::kept_text(*back) == again);
  return 0;
}
