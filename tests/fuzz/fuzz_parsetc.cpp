// qub_parsetc: the time-code mode text of the TC flag and TCMODE, with the
// handle's configuration string (VFT, NOTCFILL) from the input as well.
#include <algorithm>
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "qub.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const uint8_t how = in.byte();
  std::vector<char> config = qorfuzz::cstr(in.text());
  const std::string text = in.rest();
  auto h = std::make_unique<QUBSTRUCT>();
  h->magic = QUB_MAGIC;
  h->config = config.data();
  h->flags = how & 1 ? 0x30000000u : 0;

  int mode;
  if (how & 2) {
    // The text kept in the handle: eight bytes, not necessarily terminated.
    std::memcpy(h->tctext, text.data(), std::min(text.size(), sizeof h->tctext));
    mode = qub_parsetc(h.get(), nullptr, 0x1000000);
  } else {
    const std::vector<char> t = qorfuzz::cstr(text);
    mode = qub_parsetc(h.get(), t.data(), 0);
  }
  QUB_FUZZ_CHECK(mode == -2 || (mode >= 0 && mode == h->tcmode));
  h->config = nullptr;
  return 0;
}
