// The hardware alias table (<root>/cfg/qorhw.tbl) as the framework reads
// it: one "ALIAS flag text" a line. The first byte gives the room of the
// answer (1-256 bytes), then an alias up to a zero byte, then the table.
// An answer always fits its room with its zero.
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "fuzz_input.h"
#include "qorfw.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  const std::string root = qorfuzz::scratch() + "/root";
  ::mkdir(root.c_str(), 0700);
  ::mkdir((root + "/cfg").c_str(), 0700);
  setenv("QORROOT", root.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const int room = 1 + in.byte();
  const std::vector<char> alias = qorfuzz::cstr(in.text());
  qorfuzz::put_file("root/cfg/qorhw.tbl", in.bytes());
  CPHEADER table;
  if (m_hwf_open(&table) != 1) return 0;
  // Exactly room bytes and a guard byte that must stay as it is.
  std::vector<char> out(size_t(room) + 1, '\x5A');
  const int r = m_hwf_alias(&table, alias.data(), out.data(), room);
  QUB_FUZZ_CHECK(r >= -1 && r <= 1);
  if (r == 1) QUB_FUZZ_CHECK(std::memchr(out.data(), '\0', size_t(room)) != nullptr);
  QUB_FUZZ_CHECK(out[size_t(room)] == '\x5A');
  m_hwf_close(&table);
  return 0;
}
