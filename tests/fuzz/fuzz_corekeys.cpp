// Core-model key files and key tables: lines (or items) KEY=VALUE with
// comments, groups and typed names, handed to a core's set operation. The
// first byte picks the form (bit 0: a key file, else a key table); the rest
// is the text. Every key the core is handed is a short zero-terminated name
// with a value of the size it says.
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "qub.h"

namespace {

int check_key(ZIDA*, const char* name, CORE_KEY* key, int bytes) {
  QUB_FUZZ_CHECK(name != nullptr && key != nullptr);
  QUB_FUZZ_CHECK(std::strlen(name) < 128);
  QUB_FUZZ_CHECK(bytes >= 0 && bytes <= 4096);
  if (bytes > 0) {
    QUB_FUZZ_CHECK(key->value != nullptr);
    volatile uint8_t sum = 0;
    for (int i = 0; i < bytes; ++i) sum = uint8_t(sum + static_cast<const uint8_t*>(key->value)[i]);
  }
  return 1;
}

} // namespace

QUB_FUZZ_QUIET_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const uint8_t how = in.byte();
  ZIDA core;
  std::memset(&core, 0, sizeof core);
  core.set = &check_key;
  core.get = &check_key;
  if (how & 1) {
    const std::string path = qorfuzz::put_file("keys.txt", in.bytes());
    QUB_FUZZ_CHECK(core_setkeyfile(&core, path.c_str()) >= 0);
  } else {
    const std::vector<char> text = qorfuzz::cstr(in.rest());
    core_setkeytable(&core, text.data());
  }
  return 0;
}
