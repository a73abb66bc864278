// Data files of arbitrary content through the fio calls: a flag byte (read,
// header, ring), then the file's bytes (its header first). Opens, reads in
// steps and closes; whatever the header says, reads stay within their
// buffer and nothing stays open.
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz_input.h"
#include "qub.h"

namespace {
std::string path;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  path = "/tmp/qub_fuzz_fio_" + std::to_string(getpid()) + ".tmp";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const int flags = FIO_READ | (in.byte() & (FIO_HEADER | FIO_RING));
  const long step = 1 + in.byte() * 64;
  const std::string bytes = in.rest();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  fioHandle* h = fioOpen(path.c_str(), flags);
  if (h != nullptr) {
    std::vector<char> buf(size_t(step) + 16, 'x');
    for (int i = 0; i < 8; ++i) {
      const long n = fioRead(h, buf.data(), step);
      QUB_FUZZ_CHECK(n >= -1 && n <= step);
      if (n <= 0) break;
    }
    QUB_FUZZ_CHECK(buf[size_t(step)] == 'x');
    QUB_FUZZ_CHECK(fioClose(h) == 0);
  }
  std::remove(path.c_str());
  return 0;
}
