// The device text of core_alloc_vq: the room of the answer (1-256 bytes) in
// the first byte, a mode up to a zero byte, then the device text. The
// answer always fits its room with its zero; the alias table is empty.
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "fuzz_input.h"
#include "wrappers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  // One alias, T, in the table of a root of the scratch folder.
  for (const char* sub : {"/root", "/root/cfg"}) ::mkdir((qorfuzz::scratch() + sub).c_str(), 0700);
  const std::string table = "T A=1\n";
  qorfuzz::put_file("root/cfg/qorhw.tbl", std::vector<uint8_t>(table.begin(), table.end()));
  setenv("QORROOT", (qorfuzz::scratch() + "/root").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const int room = 1 + in.byte();
  const std::vector<char> mode = qorfuzz::cstr(in.text());
  const std::vector<char> device = qorfuzz::cstr(in.rest());
  std::vector<char> out(size_t(room) + 1, '\x5A');
  const int r = core_vq_config(mode.data(), device.data(), out.data(), room);
  QUB_FUZZ_CHECK(r >= -1 && r < room);
  QUB_FUZZ_CHECK(std::memchr(out.data(), '\0', size_t(room)) != nullptr);
  if (r >= 0) QUB_FUZZ_CHECK(std::strlen(out.data()) == size_t(r));
  QUB_FUZZ_CHECK(out[size_t(room)] == '\x5A');
  return 0;
}
