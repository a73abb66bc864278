// The quovin modules' destination MAC text ("xx:xx:xx:xx:xx:xx"): the
// input is the text. A text that reads is six groups of one or two
// hexadecimal digits joined by colons, and writes back as the same bytes.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "fuzz_input.h"
#include "net/quovin/quovin.h"

QUB_FUZZ_QUIET_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const std::vector<char> text = qorfuzz::cstr(in.rest());
  uint8_t mac[6];
  if (!qor::net::parse_mac(text.data(), mac)) return 0;
  const size_t n = std::strlen(text.data());
  QUB_FUZZ_CHECK(n >= 11 && n <= 17);
  int colons = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    QUB_FUZZ_CHECK(c == ':' || std::isxdigit(static_cast<unsigned char>(c)));
    colons += c == ':';
  }
  QUB_FUZZ_CHECK(colons == 5);
  unsigned b[6];
  QUB_FUZZ_CHECK(std::sscanf(text.data(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6);
  for (int i = 0; i < 6; ++i) QUB_FUZZ_CHECK(b[i] == mac[i]);
  return 0;
}
