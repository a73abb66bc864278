// Data files as the framework opens them: the 512-byte header (data offset
// and length, element format, frame length, keywords) of a file given as
// input, read with its data into memory or header only. The first byte
// picks the mode; the rest is the file. An open that succeeds describes
// data that lies inside the file.
#include <string>
#include <sys/stat.h>

#include "fuzz_input.h"
#include "qorfw.h"

QUB_FUZZ_QUIET_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const uint8_t how = in.byte();
  const std::vector<uint8_t> file = in.bytes();
  const std::string path = qorfuzz::put_file("input.tmp", file);
  CPHEADER h;
  if (m_init(&h, path.c_str(), "", "") != 1) return 0;
  const int mode = (how & 1) ? QORFW_INPUT | QORFW_MAPPED : QORFW_INPUT;
  if (m_open(&h, mode) == 1) {
    if (mode & QORFW_MAPPED) {
      QUB_FUZZ_CHECK(h.data_start >= 0 && h.data_end >= h.data_start);
      QUB_FUZZ_CHECK(h.data_end <= double(file.size()));
    }
    m_close(&h);
  }
  return 0;
}
