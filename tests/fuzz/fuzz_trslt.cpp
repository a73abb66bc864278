// qornet's reply table as results: a prefix up to a zero byte, then the
// reply text. Every result it sets has a name of at most 55 characters and
// a value of at most 127.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "qorfw.h"
#include "qornet.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const std::vector<char> prefix = qorfuzz::cstr(in.text());
  const std::vector<char> table = qorfuzz::cstr(in.rest());
  qorfw_clear_results();
  set_trslt(prefix.data(), table.data());
  // The longest value fits 127 characters: a larger room shows no more.
  std::vector<char> value(512);
  const std::string t(table.data());
  for (size_t at = t.find('='); at != std::string::npos; at = t.find('=', at + 1)) {
    const size_t start = t.find_last_of("{,", at);
    if (start == std::string::npos) continue;
    std::string name = std::string(prefix.data()) + "_" + t.substr(start + 1, at - start - 1);
    if (m_rfind(name.c_str(), value.data(), int(value.size()), nullptr) == 'A')
      QUB_FUZZ_CHECK(name.size() <= 55 && std::string(value.data()).size() <= 127);
  }
  return 0;
}
