// The runner's command line as the framework takes it: the input is the
// primitive's arguments, separated by zero bytes, each an argument or a
// switch ("/NAME" or "/NAME=value"). The framework starts a primitive of
// its own (fuzz_runner_prim, next to this program) with them, which reads
// every switch and argument back and checks them; the run ends with a
// status of 0 or 1, and one that ends by a bad value says why.
#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz_input.h"
#include "qorfw.h"

namespace {

const std::string& primitive() {
  static const std::string path = [] {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string();
    dir = dir.substr(0, dir.rfind('/') + 1);
    return dir + "fuzz_runner_prim.so";
  }();
  return path;
}

} // namespace

// The framework keeps every primitive it started (its end code and error
// text stay readable by its number), so each input leaves what it
// allocated, and libFuzzer would scan the whole heap for leaks after every
// input (a tenth of the inputs a second). The leak check is left to the
// end of the run.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qorfuzz::no_per_input_leak_scan(argc, argv);
  qorfuzz::quiet_stdout();
  qorfuzz::small_thread_stacks(); // a primitive runs in a thread of its own
  QUB_FUZZ_CHECK(::access(primitive().c_str(), R_OK) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  std::vector<std::string> words{"fuzzprim"};
  while (in.left() > 0 && words.size() < 64) words.push_back(in.text());
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  qorfw_options opt{};
  const int id = qorfw_start(primitive().c_str(), int(argv.size()), argv.data(), &opt);
  QUB_FUZZ_CHECK(id > 0);
  const int status = qorfw_join(id);
  QUB_FUZZ_CHECK(status == 0 || status == 1);
  char why[256];
  if (status == 1) QUB_FUZZ_CHECK(qorfw_error_text(id, why, int(sizeof why)) >= 0 && why[0] != '\0');
  return 0;
}
