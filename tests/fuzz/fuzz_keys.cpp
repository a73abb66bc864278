// Key names: the text of a key name (with an offset) to its number, and a
// number back to its name.
#include <cstring>

#include "fuzz_input.h"
#include "qub.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const int32_t number = in.i32();
  const std::vector<char> text = qorfuzz::cstr(in.rest());
  qub_name2key(nullptr, text.data());
  const char* name = qub_key2name(nullptr, number);
  QUB_FUZZ_CHECK(name != nullptr && std::strlen(name) < 32);
  // Every name but the spelled-out unknown ones reads back as its number.
  if (std::strncmp(name, "UNKNOWN:", 8) != 0) QUB_FUZZ_CHECK(qub_name2key(nullptr, name) == number);
  return 0;
}
