// Table text from a peer and the address text of a caller: a size byte, a
// key, then the table (or address) text, through the table readers, the
// table former, the GET value rules, the address parser and the dotted-quad
// reader.
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "net/nio/ipaddr.h"
#include "net/nio/nio.h"
#include "net/nio/table.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const int room = in.byte() % 72; // 0: the default 56 bytes
  const std::vector<char> key = qorfuzz::cstr(in.text());
  const std::string rest = in.rest();
  const std::vector<char> table = qorfuzz::cstr(rest);
  const char *k = key.data(), *t = table.data();

  // A value is NUL-terminated inside the buffer given and its length returned.
  std::vector<char> value(room == 0 ? 56 : size_t(room), 'x');
  const int n = fioGetKey(t, k, value.data(), room);
  QUB_FUZZ_CHECK(value[0] == '\0' || n > 0);
  if (n >= 0) QUB_FUZZ_CHECK(size_t(n) < value.size() && std::strlen(value.data()) == size_t(n));
  const int state = fioGetKeyState(t, k, 7);
  QUB_FUZZ_CHECK(state == 7 || (state >= -1 && state <= 1));
  fioGetKeyL(t, k, 0);
  fioGetKeyX(t, k, 0);
  fioGetKeyD(t, k, 0);
  fioGetKeyCmp(t, k, "on");

  // The table of n bytes takes n + 2 at the most, braced.
  std::vector<char> formed(rest.size() + 2);
  const int f = formTable(rest.data(), int(rest.size()), formed.data());
  QUB_FUZZ_CHECK(f >= 2 && size_t(f) <= formed.size() && formed[size_t(f) - 1] == '}');
  char want[48];
  const int w = needMatch(rest.data(), int(rest.size()), want);
  QUB_FUZZ_CHECK(w >= 0 && w <= 47 && want[w] == '\0');
  const int m = hasMatch(rest.data(), int(rest.size()), want, w);
  QUB_FUZZ_CHECK(m == 1 || m == -1);

  char lh[64], rh[64];
  int lp = 0, rp = 0;
  const int proto = parseAddr(t, lh, &lp, rh, &rp, 1);
  if (proto > 0) QUB_FUZZ_CHECK(std::strlen(lh) < 64 && std::strlen(rh) < 64 && lp >= 0 && rp >= 0);
  uint32_t ip = 0;
  int port = -1;
  const int kind = numeric_ip(t, &ip, &port);
  QUB_FUZZ_CHECK(kind >= 0 && kind <= 2);
  if (kind == 2) QUB_FUZZ_CHECK(port >= 0 && port <= 65535);
  return 0;
}
